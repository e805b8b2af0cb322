// seam-line: the synthetic room's offset recovered through its recording's load, a raw
// recording analysed by its own load, the recording kept, and the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path scratchDir() { return fs::path(KELVO_BINARY_DIR) / ("seam_line_" + std::to_string(::getpid())); }

// Only the parent folder is created, so a name below it is still free when --keep asks for a
// folder that does not exist yet.
struct Scratch {
    Scratch()
    {
        fs::remove_all(scratchDir());
        fs::create_directories(scratchDir());
    }
    ~Scratch() { fs::remove_all(scratchDir()); }
};

// Returns the "result" member directly, so the tests index its fields without a further step.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v["result"];
}

// True when the text of at least one log entry contains part; a result without log entries gives
// false.
bool logHas(const Json::Value& r, const std::string& part)
{
    for (const Json::Value& e : r["log"])
        if (e["text"].asString().find(part) != std::string::npos)
            return true;
    return false;
}

TEST(SeamLine, TheSyntheticOffsetIsFoundForParametersZeroAndFour)
{
    // Instrumented builds record and analyse a quarter of the cells (the same paths).
#ifdef KELVO_SANITIZER
    const std::string size = "360x150";
#else
    const std::string size = "720x300";
#endif
    // The same number is used for --dof and --axis, so the parameter that is put off is also the
    // one that is analysed.
    for (const std::string dof : {"0", "4"}) {
        const auto run = kelvo::test::runKelvo({"seam-line", "--synthetic", "--size", size, "--dof", dof, "--axis",
                                                dof, "--delta", "0.0005", "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value r = parse(run.out);
        EXPECT_EQ(r["runResult"].asInt(), 0);
        EXPECT_TRUE(r["accepted"].asBool());
        EXPECT_TRUE(r["withinTolerance"].asBool());
        EXPECT_EQ(r["axis"].asInt(), std::stoi(dof));
        EXPECT_EQ(r["candidates"].size(), 10u);
        // The correction has the opposite sign to the offset: a delta of 0.0005 must give a change
        // of about -0.0005, within 0.00002, which is 4 percent of it.
        EXPECT_NEAR(r["change"].asDouble(), -0.0005, 2e-5);
        EXPECT_LE(std::abs(r["error"].asDouble()), r["tolerance"].asDouble());
        EXPECT_FALSE(r["best"]["combined"].isNull());
        EXPECT_EQ(r["loadResult"].asInt(), 0);
        EXPECT_TRUE(r["applied"].asBool());
        // Without --keep the result names no recording.
        EXPECT_TRUE(r["recording"].isNull());
    }
}

// --keep: the recording stays, and its own load finds the offset again; a folder that exists is
// refused before anything is recorded.
TEST(SeamLine, KeepsTheRecording)
{
    Scratch s;
    const std::string kept = (scratchDir() / "kept").string();
    const auto run = kelvo::test::runKelvo(
        {"seam-line", "--synthetic", "--size", "256x128", "--delta", "0.0003", "--keep", kept, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = parse(run.out);
    EXPECT_EQ(r["recording"].asString(), kept);
    ASSERT_TRUE(fs::is_directory(kept));
    // This run gets only the folder, with neither --synthetic nor a delta, so its estimate can
    // come from nothing but the recording.
    const auto again = kelvo::test::runKelvo({"seam-line", kept, "--json"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The comparison is exact: the same recording must lead to the same number, not merely to a
    // close one.
    EXPECT_EQ(parse(again.out)["estimate"].asDouble(), r["estimate"].asDouble());

    // The kept folder is still there from the first run, which makes it the existing target this
    // call needs.
    const auto exists = kelvo::test::runKelvo({"seam-line", "--synthetic", "--size", "256x128", "--keep", kept});
    EXPECT_EQ(exists.exitCode, 2);
    EXPECT_NE(exists.err.find("exists"), std::string::npos) << exists.err;
    // Here the folder above the wanted one is absent, and the command refuses with 2 instead of
    // creating it.
    const auto noParent = kelvo::test::runKelvo(
        {"seam-line", "--synthetic", "--size", "256x128", "--keep", (scratchDir() / "none" / "kept").string()});
    EXPECT_EQ(noParent.exitCode, 2);
    EXPECT_NE(noParent.err.find("no folder"), std::string::npos) << noParent.err;
}

TEST(SeamLine, ExitCodes)
{
    Scratch s;
    const std::string raw = (scratchDir() / "raw").string();
    // One raw recording is shared by the analysis that is refused and by the usage rows that need
    // a folder.
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", raw, "--rows", "64", "--cols", "128"}).exitCode, 0);
    {
        // The raw recording's angular parameters are all 0: its load's analysis refuses it.
        const auto run = kelvo::test::runKelvo({"seam-line", raw, "--json"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const Json::Value r = parse(run.out);
        // Load and analysis report separately: the load succeeds with 0 while the run gives 1, and
        // the command's exit code follows the analysis.
        EXPECT_EQ(r["loadResult"].asInt(), 0);
        EXPECT_EQ(r["runResult"].asInt(), 1);
        EXPECT_TRUE(logHas(r, "Uncompensated scanner assumed"));
        EXPECT_TRUE(r["correctedAngles"].isNull());
        EXPECT_FALSE(r["applied"].asBool());
    }
    {
        // The setting's name and number pass the command line, and the analysis itself rejects the
        // value. That is why the exit code is 1 with a run result of -1 and a JSON log to read,
        // unlike the rows below, which end with 2.
        const auto run = kelvo::test::runKelvo({"seam-line", "--synthetic", "--size", "256x128", "--set", "costFunction=5", "--json"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const Json::Value r = parse(run.out);
        EXPECT_EQ(r["runResult"].asInt(), -1);
        EXPECT_TRUE(logHas(r, "Invalid cost function given."));
    }
    struct Row {
        std::vector<std::string> args;
        const char* said;
    };
    // Each row is refused as a usage error, so the table holds no exit code and the loop expects 2
    // throughout. A row's text need only be part of the message on standard error.
    const std::vector<Row> usage = {
        {{(scratchDir() / "none").string()}, "no raw scan"},
        {{}, "FOLDER or --synthetic"},
        {{raw, "--synthetic"}, "FOLDER or --synthetic"},
        {{raw, "--delta", "0.1"}, "go with --synthetic"},
        {{"--synthetic", "--axis", "3"}, "--axis takes 0, 1, 2 or 4"},
        {{"--synthetic", "--dof", "3"}, "--dof takes 0, 1, 2 or 4"},
        {{"--synthetic", "--set", "nosuch=1"}, "no seam-line setting 'nosuch'"},
        {{"--synthetic", "--size", "20x10"}, "--size"},
        {{raw, "--keep", "x"}, "go with --synthetic"},
        {{"--synthetic", "--keep", ""}, "--keep needs a folder name"},
        {{"--synthetic", "--bogus"}, "bogus"},
    };
    for (const Row& r : usage) {
        // The subcommand goes first, so the row without arguments still makes a valid call and
        // args.back() has an element to show.
        std::vector<std::string> args{"seam-line"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto run = kelvo::test::runKelvo(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << "\n" << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << args.back() << "\n" << run.err;
    }
}

} // namespace
