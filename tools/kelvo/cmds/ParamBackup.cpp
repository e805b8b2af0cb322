// param-backup: one backup of a scanner record into a storage folder's history.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RecordFile.h"

#include "core/ParameterBackuper.h"

#include "host/platform/Threads.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvo::cli {
namespace {

namespace fs = std::filesystem;

// How long the path check may take.
constexpr double CHECK_SECONDS = 5.0;

using Stamps = std::map<fs::path, fs::file_time_type>;

// The files of the folders a backup writes into, with their times.
Stamps filesOfBackup(const fs::path& storage)
{
    Stamps files;
    for (const char* top : {"Scanner", "Modules"}) {
        std::error_code ec;
        // With the error code overloads a missing top folder gives an empty walk instead of an
        // exception, so a storage folder without earlier backups yields an empty map. An error
        // part way ends the walk of that top folder and keeps what was found.
        for (fs::recursive_directory_iterator it(storage / top, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2))
                files[it->path()] = it->last_write_time(e2);
        }
    }
    return files;
}

} // namespace

int paramBackupCommand(Context& ctx)
{
    const std::optional<std::string> recordFile = ctx.args.value("record");
    const std::string dir = ctx.args.required("DIR");
    ctx.args.done();
    if (dir.empty())
        throw UsageError("DIR is empty");
    const Kr_1_1::SmartPtr<Tz::ScannerParam> record = loadRecord(recordFile);

    const fs::path storage = fs::absolute(dir);
    // Taken before the backuper exists, so that whatever it writes shows up as a difference later.
    const Stamps before = filesOfBackup(storage);
    const Tz::ParameterBackuper backuper{Kr_1_1::String(dir)};
    // The wait stands between construction and backup to give the path check time to end. Running
    // out of time does not stop the backup; it only decides which message a failed one gets.
    const bool checked = host::detachedThreadsIdle(CHECK_SECONDS);
    const bool ok = backuper.tryBackupParameter(Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get()));

    Json::Value& r = ctx.out.result();
    r["storage"] = backuper.getStoragePath().toUtf8();
    r["result"] = ok;
    r["files"] = Json::arrayValue;
    for (const auto& [path, time] : filesOfBackup(storage)) {
        // A file counts as written when it is new or its time changed: one that had 10:00 before
        // and has 10:05 now is listed, one still at 10:00 is not.
        const auto was = before.find(path);
        if (was == before.end() || was->second != time)
            r["files"].append(fs::relative(path, storage).generic_string());
    }
    std::ostream& out = ctx.out.text();
    out << "storage  " << r["storage"].asString() << "\n";
    out << "result   " << (ok ? "backed up" : "not backed up") << "\n";
    for (const auto& f : r["files"])
        out << "  " << f.asString() << "\n";
    // The result and the text are filled in by now, so a failed backup still reports the files it
    // wrote. The most specific cause is tested first, and the last message covers what is left.
    if (!ok) {
        std::error_code ec;
        if (!checked)
            throw std::runtime_error("the check of " + dir + " did not finish within 5 s");
        if (!fs::is_directory(storage, ec))
            throw std::runtime_error(dir + " is no folder");
        throw std::runtime_error("no complete backup: the folder is not writable, the record's serial number "
                                 "or the user name is no plain file name, or a file could not be written");
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
