// camera-map: the earlier camera's matrices on the synthetic room, one picture by the host's
// operation and two together, a perturbation beyond the accepted change, and the refusals.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// The room is 3600 x 1500 cells: instrumented builds leave the whole runs to the plain ones
// (the unit tests of the steps run there on smaller scans).
#ifdef KELVO_SANITIZER
#define SKIP_INSTRUMENTED() GTEST_SKIP() << "whole room runs in plain builds only"
#else
#define SKIP_INSTRUMENTED() (void)0
#endif

TEST(CameraMap, OnePictureByTheHostsOperationAndTwoTogether)
{
    SKIP_INSTRUMENTED();
    const auto single = kelvo::test::runKelvo({"camera-map", "--scene", "room", "--pictures", "1", "--single", "--json"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    const Json::Value s = parse(single.out)["result"];
    EXPECT_EQ(s["resultCode"].asInt(), 0);
    EXPECT_EQ(s["mode"].asString(), "single");
    ASSERT_EQ(s["pictures"].size(), 1u);
    const Json::Value& p = s["pictures"][0];
    EXPECT_TRUE(p["accepted"].asBool());
    EXPECT_GT(p["pairs"].asInt(), 20);
    EXPECT_LT(p["reprojectionRmsPx"].asDouble(), 1.5);
    // The initial matrix was 0.5 degrees and 1 cm off; the final one is much nearer.
    EXPECT_LT(std::fabs(p["angleErrorDeg"]["phi"].asDouble()), 0.1);
    EXPECT_LT(s["crossCheck"]["solvePnPMaxPx"].asDouble(), 0.5);
    EXPECT_TRUE(s["withinTolerance"].asBool());

    const auto both = kelvo::test::runKelvo({"camera-map", "--scene", "room", "--pictures", "2", "--subsample", "2,1", "--json"});
    const Json::Value b = parse(both.out)["result"];
    EXPECT_EQ(b["resultCode"].asInt(), 0) << both.err;
    EXPECT_EQ(b["mode"].asString(), "all");
    ASSERT_EQ(b["pictures"].size(), 2u);
    EXPECT_EQ(both.exitCode, b["withinTolerance"].asBool() ? 0 : 1);
}

TEST(CameraMap, APerturbationBeyondTheAcceptedChangeFails)
{
    SKIP_INSTRUMENTED();
    // 3 degrees is more than the 2 a refinement may change: the picture keeps its matrix, or
    // takes one that stops short; the host's operation succeeds all the same, the run fails.
    const auto run = kelvo::test::runKelvo({"camera-map", "--scene", "room", "--pictures", "1", "--perturb-phi", "3", "--single", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const Json::Value r = parse(run.out)["result"];
    EXPECT_EQ(r["resultCode"].asInt(), 0);
    EXPECT_FALSE(r["pictures"][0]["withinTolerance"].asBool());
    EXPECT_GT(r["pictures"][0]["reprojectionRmsPx"].asDouble(), 1.5);
}

TEST(CameraMap, Refusals)
{
    struct Row {
        std::vector<std::string> args;
        std::string said;
    };
    const Row rows[] = {
        {{}, "--scene room is required"},
        {{"--scene", "hall"}, "unknown scene"},
        {{"--scene", "room", "--pictures", "7"}, "--pictures"},
        {{"--scene", "room", "--perturb-phi", "x"}, "--perturb-phi"},
        {{"--scene", "room", "--perturb-phi", "6"}, "--perturb-phi"},
        {{"--scene", "room", "--perturb-t", "0.5"}, "--perturb-t"},
        {{"--scene", "room", "--subsample", "2,,1"}, "--subsample"},
        {{"--scene", "room", "--bogus"}, "bogus"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args{"camera-map"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto run = kelvo::test::runKelvo(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    }
}

} // namespace
