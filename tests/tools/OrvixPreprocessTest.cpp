// orvix-preprocess through the binary: a calibration scan calibrated, stored and attached, the
// accessory scan coloured better with the stored calibration, a second run, the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The shared scratch folder, with the store the command writes to.
struct Scratch {
    kelvo::test::ScratchFolder folder{"orvix_preprocess"};
    // The folder member is ready before this body runs, so the store can be created inside it. The
    // command does not create a missing store; it exits with 2.
    Scratch() { fs::create_directories(folder.path() / "store"); }
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }
};

Json::Value result(const kelvo::test::Run& run) { return kelvo::test::parseJson(run.out)["result"]; }

} // namespace

TEST(OrvixCommand, CalibrateStoreAttachAndColourBetter)
{
    Scratch s;
    const std::string calib = s.at("calib"), scan = s.at("scan"), store = s.at("store");
    // Both scans are recorded with the same grid and the same yaw offset of 0.05. That offset is
    // what the calibration has to find, and sharing it is what lets a calibration from one scan
    // improve the colours of the other.
    const std::vector<std::string> grid = {"--rows", "500", "--cols", "1000", "--orvix", "8", "--orvix-yaw", "0.05"};
    // ASSERT_EQ needs a function that returns void, which this lambda is. On a failed recording it
    // leaves the lambda and marks the test as failed, but does not end the test body.
    auto record = [&](const std::string& folder, std::vector<std::string> extra) {
        std::vector<std::string> args = {"raw-record", folder};
        args.insert(args.end(), grid.begin(), grid.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = kelvo::test::runKelvo(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    // Only the calibration scan gets built-in pictures; its panorama depends on them, and without
    // one the calibration fails, as the next test shows.
    record(calib, {"--pictures", "24", "--orvix-calibration"});
    record(scan, {});

    // The baseline has to be taken without a store, so that no calibration is applied; its texture
    // error is compared with the later run's.
    const auto before = kelvo::test::runKelvo({"--json", "colorize", scan, "--texture-error"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(result(before)["calibrationMode"].asInt(), 1);
    EXPECT_EQ(result(before)["calibrations"].asInt(), 0);

    const auto run = kelvo::test::runKelvo({"--json", "orvix-preprocess", calib, scan, "--store", store});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = result(run);
    EXPECT_TRUE(r["error"].isNull()) << r["error"];
    EXPECT_EQ(r["stored"].asInt(), 1);
    // Two scans went in, but only the one recorded as a calibration scan is listed here.
    ASSERT_EQ(r["calibrationScans"].size(), 1u);
    EXPECT_EQ(r["calibrationScans"][0]["name"].asString(), "calib");
    EXPECT_EQ(r["calibrationScans"][0]["attached"].asInt(), 1);
    // The recorded yaw has to come back within a tenth of its size, so between 0.045 and 0.055.
    EXPECT_NEAR(r["calibration"]["yawOffset"].asDouble(), 0.05, 0.005);
    // Progress goes to standard error, which leaves standard output parseable as JSON.
    EXPECT_NE(run.err.find("%"), std::string::npos);

    // The raw folder keeps no attachment; the store has it, so a second run attaches the
    // stored one and computes nothing new.
    const auto again = kelvo::test::runKelvo({"--json", "orvix-preprocess", calib, scan, "--store", store});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(result(again)["stored"].asInt(), 1);

    // Has to follow the preprocessing, which fills the store. The scan and the options are those
    // of the baseline plus --store, so a lower error comes from the stored calibration.
    const auto after =
        kelvo::test::runKelvo({"--json", "colorize", scan, "--store", store, "--texture-error"});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(result(after)["calibrations"].asInt(), 1);
    EXPECT_LT(result(after)["textureError"]["meanAbsolute"].asDouble(), result(before)["textureError"]["meanAbsolute"].asDouble());
    // The calibration scan can be coloured itself, here without naming a store.
    const auto calibColour = kelvo::test::runKelvo({"--json", "colorize", calib});
    ASSERT_EQ(calibColour.exitCode, 0) << calibColour.err;
    EXPECT_EQ(result(calibColour)["colorizer"].asString(), "Orvix");
}

TEST(OrvixCommand, FailuresAndUsage)
{
    Scratch s;
    const std::string calib = s.at("calib"), store = s.at("store");
    // A calibration scan without built-in pictures has no panorama: 249, exit 1.
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", calib, "--rows", "40", "--cols", "80", "--orvix", "2",
                                     "--orvix-calibration"})
                  .exitCode,
              0);
    const auto failed = kelvo::test::runKelvo({"--json", "orvix-preprocess", calib, "--store", store});
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    // The exit code says only that something failed; the cause is kept per scan, with its name and
    // its own error code.
    const Json::Value e = result(failed)["error"];
    EXPECT_EQ(e["Type"].asString(), "OrvixPreProcessingError");
    ASSERT_EQ(e["Failed"].size(), 1u);
    EXPECT_EQ(e["Failed"][0]["ErrorCode"].asInt(), 249);
    EXPECT_EQ(e["Failed"][0]["Name"].asString(), "calib");

    // A request of the caller's: an empty list is no work.
    const std::string request = s.at("request.json");
    std::ofstream(request) << "{\"selectedScansUuids\": []}";
    // No work is a success: exit code 0 and no error, although this same scan failed just above
    // when no request narrowed the selection.
    const auto none = kelvo::test::runKelvo({"--json", "orvix-preprocess", calib, "--store", store, "--request", request});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_TRUE(result(none)["error"].isNull());
    // Well-formed JSON of the wrong shape: an array has no selectedScansUuids member, so the
    // command reports a missing element and exits with 1.
    std::ofstream(request, std::ios::trunc) << "[]";
    const auto missing = kelvo::test::runKelvo({"--json", "orvix-preprocess", calib, "--store", store, "--request", request});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(result(missing)["error"]["Type"].asString(), "MissingElementError");

    // Text cut off in the middle is not JSON at all. It serves the row below that passes this
    // request file, and gives 2 where the wrong shape gave 1.
    std::ofstream(request, std::ios::trunc) << "{\"selectedScansUuids\": [";
    // The first row spells out its type so that the loop can deduce the element type for the bare
    // braces after it. The rows are: no store, no scan, a missing store folder, a missing scan, an
    // unparseable request, an absent request file and an unknown option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"orvix-preprocess", calib},
          {"orvix-preprocess", "--store", store},
          {"orvix-preprocess", calib, "--store", s.at("nostore")},
          {"orvix-preprocess", s.at("nothing"), "--store", store},
          {"orvix-preprocess", calib, "--store", store, "--request", request},
          {"orvix-preprocess", calib, "--store", store, "--request", s.at("absent.json")},
          {"orvix-preprocess", calib, "--store", store, "--bogus"}}) {
        const auto r = kelvo::test::runKelvo(args);
        // Prints the last argument, which tells the rows apart in a failure message.
        EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
    }
}
