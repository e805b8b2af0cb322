// scan-estimate and param-backup as a user runs them: their results and every exit code.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvo::test::runKelvo;

// Parses all of standard output as one JSON document, so the run must have had --json. Malformed
// text makes the extraction throw, which fails the test; a document without "result" gives a null
// value, which then reads as 0, false or no text in the checks.
Json::Value resultOf(const kelvo::test::Run& r)
{
    Json::Value doc;
    std::istringstream in(r.out);
    in >> doc;
    return doc["result"];
}

// A folder of its own for each test process, named by the process id so that processes running
// side by side don't meet. Tests within one process reuse the same path one after the other, which
// is why the constructor clears it before creating it.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("estimate_backup_" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

} // namespace

TEST(ScanEstimateCommand, EyeSafetySizesAndTimes)
{
    Scratch s;
    const auto plain = runKelvo({"scan-estimate", "--json", "--set", "R.1101=1000", "--set", "R.1102=2000",
                                 "--free", s.dir.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Json::Value r = resultOf(plain);
    EXPECT_NEAR(r["eyeSafety"][0].asDouble(), 29.4, 1e-9);
    EXPECT_NEAR(r["eyeSafety"][1].asDouble(), 16.2, 1e-9);
    // Both expected sizes are exact in binary (301429/32768 and 15519/2048), so the comparison
    // allows only rounding in the last places. The colour size adds 30.4, which a double can't
    // hold exactly, and gets a tolerance instead.
    EXPECT_DOUBLE_EQ(r["fileSize"].asDouble(), 9.198883056640625);
    EXPECT_DOUBLE_EQ(r["fileSizeFlag"].asDouble(), 7.57763671875);
    EXPECT_NEAR(r["fileSizeColor"].asDouble(), 9.198883056640625 + 30.4, 1e-9);
    EXPECT_EQ(r["points"].asInt(), 20000);
    // The margin lets a total equal to the scan time pass.
    EXPECT_GT(r["totalTime"].asDouble(), r["scanTime"].asDouble() - 1e-9);
    EXPECT_FALSE(r["freeSpace"].asString().empty());
    // "?" is what the command reports for a path that isn't there, as the last check of this test
    // shows, so the existing folder must give something else.
    EXPECT_NE(r["freeSpace"].asString(), "?");

    const auto fast = runKelvo({"scan-estimate", "--json", "--set", "4.32=16", "--set", "2.1003=488281.25"});
    ASSERT_EQ(fast.exitCode, 0) << fast.err;
    // The first value is 2.7 here against 29.4 above, so settings given with --set do reach the
    // eye safety figures.
    EXPECT_NEAR(resultOf(fast)["eyeSafety"][0].asDouble(), 2.7, 1e-9);
    EXPECT_NEAR(resultOf(fast)["eyeSafety"][1].asDouble(), 0.1, 1e-9);
    EXPECT_EQ(resultOf(runKelvo({"scan-estimate", "--json", "--free", s.at("no/such/file")}))["freeSpace"].asString(),
              "?");
}

TEST(EstimateBackupCommands, ExitCodes)
{
    Scratch s;
    std::ofstream(s.at("empty.txt")) << "ScannerParam {\n}\n";  // no camera: no total time
    // The block is opened and never closed, so this record can't be parsed: exit code 2, where the
    // well-formed but empty record gives 1.
    std::ofstream(s.at("bad.txt")) << "ScannerParam {\n  Attr x\n";
    std::ofstream(s.at("a-file")) << "x";
    fs::create_directories(s.dir / "store");
    const std::string store = s.at("store");
    // Nothing exists at this path yet. The first param-backup case writes it, and the cases after
    // that one read it.
    const std::string last = store + "/Scanner/SYN0000001/LastScannerParameter.txt";
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // The order matters: the backup into the store has to come before the two cases that take its
    // file as a record. An unreadable record counts as bad input (2), while a backup destination
    // that is missing or is a file counts as a failed job (1).
    const std::vector<Case> cases = {
        {{"scan-estimate"}, 0},
        {{"scan-estimate", "--set", "9.9=1"}, 2},
        {{"scan-estimate", "--set", "4.32=sixteen"}, 2},
        {{"scan-estimate", "--set", "4.32"}, 2},
        {{"scan-estimate", "--bogus"}, 2},
        {{"scan-estimate", "--record", s.at("missing.txt")}, 2},
        {{"scan-estimate", "--record", s.at("bad.txt")}, 2},
        {{"scan-estimate", "--record", s.at("empty.txt")}, 1},
        {{"param-backup", store}, 0},
        {{"scan-estimate", "--record", last}, 0},  // a backup reads back as a record
        {{"param-backup", store, "--record", last}, 0},
        {{"param-backup", s.at("a-file")}, 1},
        {{"param-backup", s.at("missing")}, 1},
        {{"param-backup"}, 2},
        {{"param-backup", store, "--record", s.at("bad.txt")}, 2},
        {{"param-backup", store, "extra"}, 2},
    };
    for (const Case& c : cases) {
        const kelvo::test::Run r = runKelvo(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << ::testing::PrintToString(c.args) << "\n" << r.err.substr(0, 2000);
    }
}

TEST(ParamBackupCommand, ListsTheFilesItWrote)
{
    Scratch s;
    const auto r = runKelvo({"param-backup", s.dir.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value result = resultOf(r);
    EXPECT_TRUE(result["result"].asBool());
    std::set<std::string> listed, onDisk;
    for (const auto& f : result["files"])
        listed.insert(f.asString());
    // Folders are skipped because the command lists files only, and the paths are made relative
    // with forward slashes to match the form of its list.
    for (const auto& e : fs::recursive_directory_iterator(s.dir))
        if (e.is_regular_file())
            onDisk.insert(fs::relative(e.path(), s.dir).generic_string());
    EXPECT_EQ(listed, onDisk);
    EXPECT_EQ(listed.size() % 3, 0u) << "three files for the scanner and for each module";
    // At least 21 files: three for the scanner and three for each of six modules. More modules may
    // be added without touching this check, as long as each brings three files.
    EXPECT_GE(listed.size(), 3u + 6u * 3u);
    EXPECT_EQ(listed.count("Scanner/SYN0000001/LastScannerParameter.txt"), 1u);
    EXPECT_EQ(listed.count("Modules/MirrorField/SYN0000001/LastMirrorFieldParameter.txt"), 1u);
}
