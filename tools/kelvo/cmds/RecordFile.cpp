/*
 * Supplies a scanner parameter record, either built in memory or read from a file, and turns each
 * way the reading can fail into an InputError.
 */
#include "kelvo/cmds/RecordFile.h"

#include "kelvo/Command.h"

#include "host/storage/ModelFormat.h"
#include "host/testkit/RecordBuilder.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kelvo::cli {

Kr_1_1::SmartPtr<Tz::ScannerParam> loadRecord(const std::optional<std::string>& file)
{
    if (!file)
        return host::scanner::RecordBuilder::v6().build();
    // With an error code the test returns false on a file system error instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec))
        throw InputError("the record file " + *file + " is missing or no file");
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        throw InputError("cannot open the record file " + *file);
    Kr_1_1::SmartPtr<Tz::ScannerParam> record = host::scanner::RecordBuilder::blank().build();
    Tz::ReadContextBase ctx;
    // Starts non-zero, so that an exception swallowed below still ends as a failed read.
    int rc = 18;
    try {
        rc = record->readFrom(in, ctx);
    } catch (const std::exception&) {
        // a stream that fails below the reader counts as a failed read
    }
    if (rc != 0)
        throw InputError(*file + " is no scanner parameter record (result " + std::to_string(rc) + ")");
    return record;
}

} // namespace kelvo::cli
