// seam-errors: the error map of the synthetic room with a known angular error, at the stored
// value and at the truth, the map file, a raw folder with one half, and the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path scratchDir() { return fs::path(KELVO_BINARY_DIR) / ("seam_errors_" + std::to_string(::getpid())); }

// Clears the folder before use as well as after, so files left by an earlier process with the same
// id cannot be mistaken for this test's output.
struct Scratch {
    Scratch()
    {
        fs::remove_all(scratchDir());
        fs::create_directories(scratchDir());
    }
    ~Scratch() { fs::remove_all(scratchDir()); }
};

// Returns the whole document; callers pick "result" themselves.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

TEST(SeamErrors, TheTruthRemovesTheErrorOfAKnownAngularError)
{
    Scratch s;
    const std::string map = (scratchDir() / "map.csv").string();
    // No --value is given, so the map is judged at the stored value, which the check on "value"
    // and "stored" below confirms.
    const auto first = kelvo::test::runKelvo({"seam-errors", "--synthetic", "--size", "720x300", "--dof", "0", "--delta",
                                              "0.0005", "--map", map, "--json"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Json::Value a = parse(first.out)["result"];
    ASSERT_GT(a["cells"].asUInt64(), 1000u);
    EXPECT_DOUBLE_EQ(a["value"].asDouble(), a["truth"]["stored"].asDouble());
    // The stored value is the truth plus the --delta of 0.0005, so their difference gives the
    // delta back.
    EXPECT_DOUBLE_EQ(a["truth"]["stored"].asDouble() - a["truth"]["value"].asDouble(), 0.0005);
    EXPECT_EQ(a["truth"]["dof"].asInt(), 0);
    EXPECT_TRUE(a["filtered"].asBool());
    std::ifstream in(map);
    std::string line;
    uint64_t lines = 0;
    while (std::getline(in, line)) {
        int col = -1, row = -1;
        double e = 0.0;
        char c1 = 0, c2 = 0;
        std::istringstream ls(line);
        // Each line must read as column, comma, row, comma, error; a heading line would fail here.
        ASSERT_TRUE(ls >> col >> c1 >> row >> c2 >> e) << line;
        ASSERT_EQ(c1, ',');
        // With 720 columns, 360 is the first column of the second half, and no cell of the map may
        // lie before it.
        ASSERT_GE(col, 360);
        ++lines;
    }
    // One line for each cell, so the file and the JSON must agree on the count.
    EXPECT_EQ(lines, a["cells"].asUInt64());

    // std::to_string writes six decimals, so the truth is passed on with a rounding error of at
    // most 0.0000005, far below the 0.00002 allowed for the median.
    const std::string truth = std::to_string(a["truth"]["value"].asDouble());
    // Everything but --value repeats the first run, so the two medians differ only through the
    // value judged.
    const auto second = kelvo::test::runKelvo({"seam-errors", "--synthetic", "--size", "720x300", "--dof", "0", "--delta",
                                               "0.0005", "--value", truth, "--json"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const Json::Value b = parse(second.out)["result"];
    EXPECT_LT(b["medianAbs"].asDouble(), 2e-5);
    // Besides the fixed bound, the error at the truth must be no more than a tenth of that at the
    // stored value.
    EXPECT_LE(b["medianAbs"].asDouble(), 0.1 * a["medianAbs"].asDouble());

    // Every point, with the first half's uncovered cells.
    const auto all = kelvo::test::runKelvo({"seam-errors", "--synthetic", "--size", "360x200", "--all", "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_GT(parse(all.out)["result"]["uncovered"].asUInt64(), 0u);
    EXPECT_FALSE(parse(all.out)["result"]["filtered"].asBool());
}

TEST(SeamErrors, ExitCodes)
{
    Scratch s;
    const std::string half = (scratchDir() / "half").string();
    // This recording serves the rows below that name a folder; judged alone it has no seam lines.
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", half, "--rows", "64", "--cols", "64", "--mode", "1"}).exitCode, 0);
    struct Row {
        std::vector<std::string> args;
        int exit;
        const char* said;
    };
    // Exit code 1 stands for a valid request that leaves nothing to judge, and 2 for a command
    // line that is refused. The first row reaches 1 by asking for 100000 points per half where the
    // whole 256x128 grid has only 32768.
    const std::vector<Row> rows = {
        {{"--synthetic", "--size", "256x128", "--set", "minPointsPerScanHalf=100000"}, 1, "no seam-line cells to judge"},
        {{half}, 1, "No seam lines present."},
        {{(scratchDir() / "none").string()}, 2, "no raw scan"},
        {{}, 2, "FOLDER or --synthetic"},
        {{half, "--synthetic"}, 2, "FOLDER or --synthetic"},
        {{half, "--delta", "0.1"}, 2, "go with --synthetic"},
        {{"--synthetic", "--size", "7x3"}, 2, "--size"},
        {{"--synthetic", "--size", "720"}, 2, "--size takes CxR"},
        {{"--synthetic", "--delta", "x"}, 2, "--delta takes a number"},
        {{"--synthetic", "--delta", "1"}, 2, "within"},
        {{"--synthetic", "--dof", "5"}, 2, "--dof"},
        {{"--synthetic", "--value", "nan"}, 2, "finite"},
        {{"--synthetic", "--set", "nosuch=1"}, 2, "no seam-line setting 'nosuch'"},
        {{"--synthetic", "--set", "costFunction=3"}, 2, "Invalid cost function given."},
        {{"--synthetic", "--set", "costFunction=1.5"}, 2, "integer"},
        {{"--synthetic", "--set", "minDistance"}, 2, "NAME=VALUE"},
        {{"--synthetic", "--bogus"}, 2, "bogus"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args{"seam-errors"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto run = kelvo::test::runKelvo(args);
        // args starts with the subcommand, so back() is valid even for the row without arguments.
        // The messages are looked for on standard error, also for exit code 1.
        EXPECT_EQ(run.exitCode, r.exit) << args.back() << "\n" << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << args.back() << "\n" << run.err;
    }
}

} // namespace
