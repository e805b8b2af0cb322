/*
 * Turns one scanner parameter record into four text entries of a raw scan folder. The record is
 * split, each part is serialised to a string, and only then are the strings written one by one to
 * the paths of the format.
 */
#include "synthetic/RawParametersWriter.h"

#include "core/RawScanPaths.h"

#include "host/scanner/RawScanRecords.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ZipExtStream.h"

#include <sstream>

namespace kelvo::test {

namespace {

std::string textOf(const Tz::AttrContainer& record)
{
    std::ostringstream os;
    Tz::WriteContextBase ctx;
    record.writeTo(os, ctx);
    return os.str();
}

bool writeEntry(const Kr_1_1::String& folder, const std::filesystem::path& entry, const std::string& bytes)
{
    Tz::ZipExtOStream out(folder, Tz::StgName(entry), 0);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An entry counts as written only if the stream opened and its close succeeded; a stream that
    // is not open is not closed.
    return out.isOpen() && out.close();
}

} // namespace

RawParameterTexts rawParameterTexts(const Tz::ScannerParam& record, int32_t linesPerHalf)
{
    const host::scanner::RawScanRecords r = host::scanner::splitRawScanRecords(record, linesPerHalf);
    return {textOf(*r.start), textOf(*r.end), textOf(*r.hardware), textOf(*r.info)};
}

bool writeRawParameters(const Kr_1_1::String& folder, const Tz::ScannerParam& record, int32_t linesPerHalf)
{
    const auto paths = Tz::RawScanPaths::fromFormatNumber(2);
    const RawParameterTexts t = rawParameterTexts(record, linesPerHalf);
    // Stops at the first failure: if the second entry fails, the first stays in the folder and the
    // last two are not tried.
    return writeEntry(folder, paths->getScanStartParametersPath(), t.start) &&
           writeEntry(folder, paths->getScanEndParametersPath(), t.end) &&
           writeEntry(folder, paths->getScannerHardwareParametersPath(), t.hardware) &&
           writeEntry(folder, paths->getScannerInfoParametersPath(), t.info);
}

} // namespace kelvo::test
