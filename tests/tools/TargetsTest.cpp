// targets-detect and sphere-correct: the scenes end to end, a raw folder, and the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The process id keeps test processes that run side by side in one build tree apart.
fs::path scratchDir() { return fs::path(KELVO_BINARY_DIR) / ("targets_" + std::to_string(::getpid())); }

Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

TEST(TargetsDetect, TheSceneGivesEveryCrossing)
{
    const auto run = kelvo::test::runKelvo({"targets-detect", "--scene", "targets", "--crosscheck", "--json"});
    // The exit code is checked last, so a scene that misses its tolerance still shows which of the
    // figures is off.
    const Json::Value r = parse(run.out)["result"];
    const Json::Value& t = r["truth"];
    EXPECT_EQ(t["count"].asInt(), 38);
    EXPECT_EQ(t["matched"].asInt(), 38);
    EXPECT_EQ(t["falseTargets"].asInt(), 0);
    EXPECT_TRUE(t["withinTolerance"].asBool());
    // The size equals the 38 matched crossings plus 0 false ones, so a duplicate target would show
    // up here.
    EXPECT_EQ(r["targets"].size(), 38u);
    EXPECT_TRUE(r["messages"].empty());
    EXPECT_EQ(r["crossCheck"]["corners"].asInt(), 35);
    // Every board corner OpenCV finds has a target within a quarter cell of it.
    EXPECT_EQ(r["crossCheck"]["matched"].asInt(), 35);
    EXPECT_LE(r["crossCheck"]["maxDifferenceCells"].asDouble(), 0.25);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The same scene with its own step and three threads, without the cross-check and without
    // JSON; only the exit code is judged.
    const auto plain = kelvo::test::runKelvo({"targets-detect", "--scene", "targets", "--step", "0.2", "--threads", "3"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
}

TEST(TargetsDetect, ExitCodes)
{
    // The folder is cleared by hand at both ends of this test, as no object here does it.
    fs::remove_all(scratchDir());
    fs::create_directories(scratchDir());
    const std::string folder = (scratchDir() / "room").string();
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", folder, "--rows", "64", "--cols", "64"}).exitCode, 0);
    const auto raw = kelvo::test::runKelvo({"targets-detect", folder, "--json"});
    // Finding no target is a valid outcome: the recorded room gives an empty list and still exits
    // with 0.
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(parse(raw.out)["result"]["targets"].size(), 0u);
    struct Row {
        std::vector<std::string> args;
        int exit;
        const char* said;
    };
    // All rows are refused with 2, whether the scene, an option's value or the folder is at fault,
    // and the text must appear on standard error.
    const std::vector<Row> rows = {
        {{}, 2, "FOLDER or --scene targets"},
        {{"--scene", "sphere"}, 2, "'targets'"},
        {{"--scene", "targets", folder}, 2, "FOLDER or --scene"},
        {{folder, "--crosscheck"}, 2, "go with --scene"},
        {{"--scene", "targets", "--step", "5"}, 2, "--step"},
        {{"--scene", "targets", "--noise", "x"}, 2, "--noise"},
        {{"--scene", "targets", "--threads", "-1"}, 2, "--threads"},
        {{(scratchDir() / "none").string()}, 2, "raw scan"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args{"targets-detect"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto run = kelvo::test::runKelvo(args);
        // The row without arguments leaves only the subcommand in args, so args[1] may be read
        // only after the size check.
        EXPECT_EQ(run.exitCode, r.exit) << (args.size() > 1 ? args[1] : "") << "\n" << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    }
    fs::remove_all(scratchDir());
}

TEST(SphereCorrect, BiasAndExitCodes)
{
    const auto run = kelvo::test::runKelvo({"sphere-correct", "--scene", "sphere", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = parse(run.out)["result"];
    EXPECT_EQ(r["resultCode"].asInt(), 0);
    // The two bounds together demand at least a tenfold gain: more than 0.5 mm of radius bias
    // before, less than 0.05 mm after.
    EXPECT_LT(std::fabs(r["after"]["radiusBiasMm"].asDouble()), 0.05);
    EXPECT_GT(std::fabs(r["before"]["radiusBiasMm"].asDouble()), 0.5);
    EXPECT_GT(r["corrected"].asInt(), 1000);
    // One pass leaves the first fit's bias in the sphere it corrects for.
    EXPECT_EQ(kelvo::test::runKelvo({"sphere-correct", "--scene", "sphere", "--passes", "1"}).exitCode, 1);
    EXPECT_EQ(kelvo::test::runKelvo({"sphere-correct", "--scene", "sphere", "--smear", "4", "--distance", "4"}).exitCode, 0);
    // The first element spells out its type, from which the compiler deduces the type of the list;
    // the plain braces after it then convert. These calls check the exit code alone, not the
    // message.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"sphere-correct"}, {"sphere-correct", "--scene", "targets"},
          {"sphere-correct", "--scene", "sphere", "--radius", "0.3", "--distance", "2"},
          {"sphere-correct", "--scene", "sphere", "--smear", "0"}, {"sphere-correct", "--scene", "sphere", "--x"}}) {
        const auto b = kelvo::test::runKelvo(bad);
        EXPECT_EQ(b.exitCode, 2) << bad.back() << "\n" << b.err;
    }
}

} // namespace
