// The scanner parameter backup into a temporary storage folder: the files and their content,
// the path check before it, and the records and folders it refuses.
#include "core/ParameterBackuper.h"
#include "core/PathChecker.h"

#include "host/model/AttrVisitors.h"
#include "host/platform/Threads.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelFormat.h"
#include "host/testkit/FakeClock.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ThreadStartGate.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using host::scanner::RecordBuilder;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::ParameterBackuper;

namespace {

// Returns what the command prints, without its trailing line ends, or an empty string if the
// command cannot be started.
std::string shellLine(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    // The output ends with a newline, which would otherwise end up in the expected file names.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

const std::string USER = shellLine("id -un");
// The fixture's fake clock, 2024-05-06 07:08:09, in the form used in the history file names. The
// two must be changed together.
const char* const STAMP = "20240506_070809";
// The record's module records (its fields) go by their class names.
std::vector<std::string> modulesOf(const Tz::ScannerParam& record)
{
    std::vector<std::string> names;
    // Fields that hold no container are skipped.
    for (const uint32_t i : record.getFieldIndices())
        if (const Tz::AttrContainer* c = record.getContainer(i))
            names.push_back(c->getClassType()->getName().toUtf8());
    return names;
}

// Lists regular files by their path relative to root, as a set, so that the order of the directory
// walk does not matter. Empty folders do not show up, and a missing root gives an empty set.
std::set<std::string> filesUnder(const fs::path& root)
{
    std::set<std::string> files;
    if (fs::exists(root))
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                files.insert(fs::relative(e.path(), root).string());
    return files;
}

std::string contents(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A backuper whose path check has finished.
ParameterBackuper checked(const String& path)
{
    ParameterBackuper b(path);
    // The path check runs on a detached thread, and a backup is refused until it is done, so the
    // helper waits for it, at most 10 seconds.
    EXPECT_TRUE(host::detachedThreadsIdle(10.0));
    return b;
}

// A new fixture is made for each test, so each starts with its own storage folder, the same record
// and the same fixed time.
class ParameterBackup : public ::testing::Test {
protected:
    SmartPtr<const Tz::ScannerParam> record = RecordBuilder::v6().build();
    // Members are initialised in the order of declaration, so this one has to stay below the
    // record it reads.
    const std::vector<std::string> MODULES = modulesOf(*record);
    kelvo::test::TempFolder storage;
    host::testkit::FakeClock clock{2024, 5, 6, 7, 8, 9};
};

} // namespace

TEST_F(ParameterBackup, WritesTheScannerAndEveryModuleWithCopiesOnceTheCheckHasRun)
{
    ASSERT_FALSE(USER.empty());
    // The expected files are derived from MODULES, so a record that lacked modules would shrink
    // the expectation unnoticed. These names guard against that.
    for (const char* m : {"InclinometerField", "SensorFieldPhaseShift", "BasisField", "MirrorField", "PcField",
                          "CmosCameraField"})
        EXPECT_NE(std::find(MODULES.begin(), MODULES.end(), m), MODULES.end()) << m;
    // The check must neither change nor remove a file of this name that was there before it; the
    // content is compared again after the backup.
    std::ofstream(storage.path() / "VarnelAccessTestFile.tst") << "the user's own";
    // Has to exist before the backuper, whose constructor starts the check: the gate keeps that
    // thread from running until it is released.
    host::testkit::ThreadStartGate gate;
    ParameterBackuper backuper(storage.str());
    EXPECT_EQ(backuper.getStoragePath(), storage.str());
    EXPECT_FALSE(backuper.tryBackupParameter(record)) << "the check has not run";
    // The refused backup wrote nothing; the one file is the user's own.
    EXPECT_EQ(filesUnder(storage.path()).size(), 1u);
    gate.release();
    ASSERT_TRUE(host::detachedThreadsIdle(10.0));
    ASSERT_TRUE(backuper.tryBackupParameter(record));

    // Each folder gets three files: the latest state, one per user and one per point in time under
    // History. The serial number names the folder.
    std::set<std::string> expected = {"VarnelAccessTestFile.tst",
                                      "Scanner/SYN0000001/LastScannerParameter.txt",
                                      "Scanner/SYN0000001/ScannerParameter_" + USER + ".txt",
                                      "Scanner/SYN0000001/History/ScannerParameter_" + USER + "_" + STAMP + ".txt"};
    for (const std::string& m : MODULES) {
        const std::string dir = "Modules/" + m + "/SYN0000001/";
        expected.insert(dir + "Last" + m + "Parameter.txt");
        expected.insert(dir + m + "Parameter_" + USER + ".txt");
        expected.insert(dir + "History/" + m + "Parameter_" + USER + "_" + STAMP + ".txt");
    }
    EXPECT_EQ(filesUnder(storage.path()), expected);
    EXPECT_EQ(contents(storage.path() / "VarnelAccessTestFile.tst"), "the user's own");

    const fs::path scanner = storage.path() / "Scanner" / "SYN0000001";
    const std::string last = contents(scanner / "LastScannerParameter.txt");
    // The three files are copies of one another, so reading back one of them is enough.
    EXPECT_EQ(contents(scanner / ("ScannerParameter_" + USER + ".txt")), last);
    EXPECT_EQ(contents(scanner / "History" / ("ScannerParameter_" + USER + "_" + STAMP + ".txt")), last);
    // Read into an initialised record, which has the same attributes without values.
    SmartPtr<Tz::ScannerParam> back(new Tz::ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    back->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    back->initAttributes();
    std::ifstream in(scanner / "LastScannerParameter.txt");
    Tz::ReadContextBase ctx;
    // Reading returns 0 on success; the comparison after it then shows that no attribute was lost
    // or changed on the way through the text file.
    ASSERT_EQ(back->readFrom(in, ctx), 0);
    EXPECT_EQ(Tz::AttrContComparerMarkDiffs::countDifferences(*back, *record), 0);

    // A module file holds a container named like the record with just that module.
    const fs::path mirror = storage.path() / "Modules" / "MirrorField" / "SYN0000001";
    const std::string module = contents(mirror / "LastMirrorFieldParameter.txt");
    EXPECT_EQ(contents(mirror / "History" / ("MirrorFieldParameter_" + USER + "_" + STAMP + ".txt")), module);
    EXPECT_NE(module.find("MirrorField"), std::string::npos);
    EXPECT_EQ(module.find("SensorFieldPhaseShift"), std::string::npos);

    // A later backup in the same second replaces its history file.
    EXPECT_TRUE(backuper.tryBackupParameter(record));
    // The clock stands still, so the second backup builds the same names and the set of files does
    // not grow.
    EXPECT_EQ(filesUnder(storage.path()), expected);
}

TEST_F(ParameterBackup, StoragePathsAndCheckers)
{
    ParameterBackuper none;
    EXPECT_EQ(none.getStoragePath(), String(L""));
    EXPECT_FALSE(none.tryBackupParameter(record));

    // Trailing slashes are cut off, so the stored path equals the one without them. The root is
    // the exception and keeps a single slash.
    const ParameterBackuper slashes = checked(String(storage.path().string() + "///"));
    EXPECT_EQ(slashes.getStoragePath(), storage.str());
    EXPECT_TRUE(slashes.tryBackupParameter(record));
    EXPECT_TRUE(fs::exists(storage.path() / "Scanner" / "SYN0000001" / "LastScannerParameter.txt"));
    EXPECT_EQ(Tz::PathChecker(String(L"///")).getPath(), String(L"/"));

    ParameterBackuper moved = checked(storage.str());
    ParameterBackuper target(std::move(moved));
    // Reading the moved-from object is intended: it must be left with an empty path and refuse
    // backups.
    EXPECT_EQ(moved.getStoragePath(), String(L""));
    EXPECT_FALSE(moved.tryBackupParameter(record));
    // The result of the finished check moves along with the path, so the new owner can write
    // without waiting again.
    EXPECT_TRUE(target.tryBackupParameter(record));
    ParameterBackuper assigned;
    assigned = std::move(target);
    EXPECT_EQ(target.getStoragePath(), String(L""));
    EXPECT_TRUE(assigned.tryBackupParameter(record));
    // Clearing the path also ends the permission that the earlier check had given.
    assigned.setStoragePath(String(L""));
    EXPECT_FALSE(assigned.tryBackupParameter(record));

    // Dropped while its check waits to start: the check still runs on its own reference.
    {
        // Declared before the backuper and therefore destroyed after it, so the backuper is gone
        // while its check is still held back.
        host::testkit::ThreadStartGate gate;
        ParameterBackuper dropped(storage.str());
        dropped.setStoragePath(storage.str());
    }
    EXPECT_TRUE(host::detachedThreadsIdle(10.0));
    EXPECT_TRUE(filesUnder(storage.path()).count("VarnelAccessTestFile.tst") == 0);
    // Whatever the check creates to test the folder must be gone again, including when its
    // backuper no longer exists.
    for (const std::string& f : filesUnder(storage.path()))
        EXPECT_EQ(f.find(".tst"), std::string::npos) << f;
}

TEST_F(ParameterBackup, FoldersThatCannotBeCheckedOrWritten)
{
    {
        // If the thread cannot be started, the path stays unchecked and backups are refused just
        // as they are before a check has finished.
        host::testkit::FaultScope fault("platform.beginThread");
        const ParameterBackuper b = checked(storage.str());
        EXPECT_FALSE(b.tryBackupParameter(record)) << "no thread, no check";
    }
    std::ofstream(storage.path() / "file") << "x";
    const ParameterBackuper onFile = checked(String((storage.path() / "file").string()));
    EXPECT_FALSE(onFile.tryBackupParameter(record));
    const ParameterBackuper missing = checked(String((storage.path() / "missing").string()));
    EXPECT_FALSE(missing.tryBackupParameter(record));
    // Neither a file in place of the folder nor a missing folder is replaced or created by the
    // check or by the refused backup.
    EXPECT_EQ(filesUnder(storage.path()), std::set<std::string>{"file"});
}

TEST_F(ParameterBackup, RecordsThatWouldLeaveTheFolderAndFailingCopies)
{
    const ParameterBackuper b = checked(storage.str());
    // The serial number becomes a folder name, so one like "../x" would place files outside the
    // intended folder and "a/b" would add a level. Such records are refused before anything is
    // written.
    for (const char* serial : {"../x", "a/b", "..", "c:d"}) {
        EXPECT_FALSE(b.tryBackupParameter(RecordBuilder::v6().serialNumber(String(serial)).build())) << serial;
        EXPECT_TRUE(filesUnder(storage.path()).empty()) << serial;
        // filesUnder does not list empty folders, so this also catches a folder created before the
        // refusal.
        EXPECT_TRUE(fs::is_empty(storage.path())) << serial;
    }
    EXPECT_FALSE(b.tryBackupParameter(nullptr));

    {
        // The fault is aimed at a single later copy, so the backup must report a failure even when
        // other copies succeed.
        host::testkit::FaultScope fault("platform.copyFile", {/*after=*/3, /*times=*/1});
        EXPECT_FALSE(b.tryBackupParameter(record)) << "a failed copy fails the backup";
    }
    {
        host::testkit::FaultScope fault("platform.createFile", {0, 1});
        EXPECT_FALSE(b.tryBackupParameter(record)) << "a failed write fails the backup";
    }
    // The earlier failures leave no lasting mark: the same backuper succeeds once the faults are
    // gone.
    EXPECT_TRUE(b.tryBackupParameter(record));
}

TEST_F(ParameterBackup, ARecordWithoutModulesAndAModuleThatCannotBeMade)
{
    const ParameterBackuper b = checked(storage.str());
    // This record has no serial number, so its files lie directly in Scanner, without a folder
    // level of their own.
    EXPECT_TRUE(b.tryBackupParameter(RecordBuilder::blank().build()));
    const std::set<std::string> scannerOnly = {"Scanner/LastScannerParameter.txt",
                                               "Scanner/ScannerParameter_" + USER + ".txt",
                                               "Scanner/History/ScannerParameter_" + USER + "_" + STAMP + ".txt"};
    EXPECT_EQ(filesUnder(storage.path()), scannerOnly);
    EXPECT_TRUE(fs::is_directory(storage.path() / "Modules"));

    fs::remove_all(storage.path() / "Scanner");
    // A plain file now has the name of the module's folder, so that folder cannot be created.
    std::ofstream(storage.path() / "Modules" / "MirrorField") << "in the way";
    // A module folder that cannot be made does not fail the backup, in contrast to a failed copy
    // or write, which does.
    EXPECT_TRUE(b.tryBackupParameter(record)) << "the other modules are written";
    const std::set<std::string> files = filesUnder(storage.path());
    EXPECT_EQ(files.count("Modules/MirrorField"), 1u);
    // MirrorField is expected to be missing, and each of the other modules must have its latest
    // file.
    for (const std::string& m : MODULES)
        EXPECT_EQ(files.count("Modules/" + m + "/SYN0000001/Last" + m + "Parameter.txt"), m == "MirrorField" ? 0u : 1u)
            << m;
}
