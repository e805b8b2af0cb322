// raw-record --orvix and orvix-info of its folder, with the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run side by side out of each other's
// folder. Tests within one process share the name, which works because the destructor removes the
// whole tree before the next test creates it again.
struct Scratch {
    fs::path dir = fs::path(KELVO_BINARY_DIR) / ("orvix_info_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// Returns the command's own part of the JSON document. The stream operator throws on malformed
// output, so a broken document ends the test instead of passing as null.
Json::Value result(const kelvo::test::Run& run)
{
    Json::Value v;
    std::istringstream in(run.out);
    in >> v;
    return v["result"];
}

} // namespace

TEST(OrvixInfoCommand, EightImagesFortyFiveDegreesApart)
{
    Scratch s;
    const std::string scan = s.at("scan");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", scan, "--rows", "250", "--cols", "500", "--orvix", "8"}).exitCode, 0);
    const auto run = kelvo::test::runKelvo({"--json", "orvix-info", scan});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = result(run);
    EXPECT_TRUE(r["orvixScan"].asBool());
    EXPECT_FALSE(r["calibrationScan"].asBool());
    EXPECT_EQ(r["sourceKind"].asString(), "StationaryScan");
    EXPECT_EQ(r["device"]["serialNumber"].asString(), "ORVIX-0001");
    EXPECT_EQ(r["device"]["mountId"].asString(), "mount-1");
    EXPECT_EQ(r["indexResult"].asInt(), 0);
    // A fatal check, because the loop below indexes eight images and would otherwise report a
    // string of follow-up failures.
    ASSERT_EQ(r["images"].size(), 8u);
    for (Json::ArrayIndex k = 0; k < 8; ++k) {
        const Json::Value& image = r["images"][k];
        EXPECT_TRUE(image["stream"].asBool());
        EXPECT_TRUE(image["decoded"].asBool()) << image["why"].asString();
        EXPECT_EQ(image["width"].asInt(), 800);
        EXPECT_EQ(image["height"].asInt(), 600);
        // The pose's first row is (cos, sin, 0, 0) of the image's angle: 45 degrees a step.
        const double theta = std::atan2(image["pose"][1].asDouble(), image["pose"][0].asDouble());
        // Brings the angle into the range atan2 gives: image 6 stands at 270 degrees, which
        // becomes -90.
        const double expected = std::remainder(k * std::numbers::pi / 4.0, 2.0 * std::numbers::pi);
        // The difference is wrapped again because of image 4, at 180 degrees: atan2 may give
        // either +pi or -pi there, and a raw difference of 2 pi has to count as 0.
        EXPECT_NEAR(std::remainder(theta - expected, 2.0 * std::numbers::pi), 0.0, 1e-12) << k;
        EXPECT_EQ(image["steps"].asInt(), static_cast<int>(k));
    }
    EXPECT_EQ(r["calibrations"]["treeResult"].asInt(), 0);
    // Having no calibration is not an error: the tree result stays 0 and the best one is null.
    EXPECT_TRUE(r["calibrations"]["best"].isNull());
    EXPECT_EQ(r["imagingLibrary"]["longString"].asString(), "0.0.0-standin");
}

TEST(OrvixInfoCommand, CalibrationScansInBothRawForms)
{
    Scratch s;
    // The store has to exist before the command runs, as a missing one ends it with 2.
    fs::create_directories(s.dir / "store");
    // The loop variable is a std::string, not a pointer to characters, so that it can be appended
    // to "cal-" for a separate folder per form.
    for (const std::string raw : {"rgb", "cfa"}) {
        const std::string scan = s.at("cal-" + raw);
        ASSERT_EQ(kelvo::test::runKelvo({"raw-record", scan, "--rows", "20", "--cols", "30", "--orvix", "3",
                                         "--orvix-calibration", "--orvix-raw", raw, "--orvix-mount", "m 7"})
                      .exitCode,
                  0);
        const auto run = kelvo::test::runKelvo({"--json", "orvix-info", scan, "--store", s.at("store")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value r = result(run);
        EXPECT_TRUE(r["calibrationScan"].asBool()) << raw;
        // The blank in the mount id shows that the value survives recording and reading in one
        // piece.
        EXPECT_EQ(r["device"]["mountId"].asString(), "m 7");
        for (const Json::Value& image : r["images"])
            EXPECT_TRUE(image["decoded"].asBool()) << raw << " " << image["why"].asString();
    }
}

TEST(OrvixInfoCommand, ExitCodes)
{
    Scratch s;
    const std::string plain = s.at("plain");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", plain, "--rows", "8", "--cols", "4"}).exitCode, 0);
    // A scan recorded without --orvix gives exit code 1, yet the JSON result is still written and
    // tells why: no Orvix scan, no device, index result 27.
    const auto none = kelvo::test::runKelvo({"--json", "orvix-info", plain});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(result(none)["orvixScan"].asBool());
    EXPECT_TRUE(result(none)["device"].isNull());
    EXPECT_EQ(result(none)["indexResult"].asInt(), 27);

    // An index that breaks its schema: still images, but an index error.
    const std::string bad = s.at("bad");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", bad, "--rows", "8", "--cols", "4", "--orvix", "2"}).exitCode, 0);
    // The temporary stream replaces the recorded index and closes at the end of the statement, so
    // the next process reads the complete new content.
    std::ofstream(fs::path(bad) / "Orvix" / "index.json") << R"({"_version": "1", "horAngles": {}})";
    const auto invalid = kelvo::test::runKelvo({"--json", "orvix-info", bad});
    EXPECT_EQ(invalid.exitCode, 1);
    // A broken index is told apart from the plain scan's 27, though both runs exit with 1.
    EXPECT_EQ(result(invalid)["indexResult"].asInt(), 95);
    EXPECT_TRUE(result(invalid)["device"].isNull());

    // An existing folder that holds no scan counts as wrong input, 2, not as a scan with a
    // negative finding, 1.
    fs::create_directories(s.dir / "empty");
    EXPECT_EQ(kelvo::test::runKelvo({"orvix-info", s.at("empty")}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"orvix-info"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"orvix-info", plain, "--bogus"}).exitCode, 2);
    // This scan alone would give 1 because of its broken index; the 2 shows that the missing store
    // decides the exit code.
    const auto noStore = kelvo::test::runKelvo({"orvix-info", bad, "--store", s.at("missing")});
    EXPECT_EQ(noStore.exitCode, 2);
    EXPECT_NE(noStore.err.find("no such folder"), std::string::npos) << noStore.err;
    // The four refused recordings that start here have an image count of 0, a yaw without --orvix,
    // a yaw that is not a number, and an unknown raw form.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--orvix", "0"}).exitCode,
              2);
    EXPECT_EQ(kelvo::test::runKelvo({"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--orvix-yaw", "0.1"})
                  .exitCode,
              2);
    EXPECT_EQ(kelvo::test::runKelvo(
                  {"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--orvix", "2", "--orvix-yaw", "nan"})
                  .exitCode,
              2);
    EXPECT_EQ(kelvo::test::runKelvo(
                  {"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--orvix", "2", "--orvix-raw", "dng"})
                  .exitCode,
              2);
    // The refused recordings all named this folder, so its absence shows that options are checked
    // before anything is written.
    EXPECT_FALSE(fs::exists(s.dir / "x"));
}
