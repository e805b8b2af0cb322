// colorize through the binary: a recording with pictures coloured in two passes and in one, its
// PNG, a recording without pictures, the generated room with gain ramps, progress and usage.
// Before RunKelvo.h, whose system headers define LOCK_READ.
#include "support/RawFolderBuilder.h"
#include "support/RawScanFixture.h"

#include "host/scanner/ScannerParam.h"

#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvo::test::parseJson;
using kelvo::test::ScratchFolder;

} // namespace

TEST(ColorizeCommand, ARecordingWithPicturesInTwoPassesAndInOne)
{
    const ScratchFolder scratch("colorize");
    const fs::path& dir = scratch.path();
    const std::string folder = (dir / "scan").string();
    const auto rec = kelvo::test::runKelvo(
        {"raw-record", folder, "--rows", "500", "--cols", "1000", "--pictures", "24"});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;

    const std::string png = (dir / "out.png").string();
    const auto run = kelvo::test::runKelvo({"--json", "colorize", folder, "--png", png, "--visitors", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = parseJson(run.out)["result"];
    EXPECT_EQ(r["colorizer"].asString(), "V6");
    EXPECT_EQ(r["pictures"].asInt(), 24);
    EXPECT_EQ(r["passes"].asInt(), 2);
    EXPECT_TRUE(r["twoPass"].asBool());
    EXPECT_EQ(r["subsampling"].asInt(), 4);
    EXPECT_EQ(r["loadResult"].asInt(), 0);
    EXPECT_EQ(r["finishResult"].asInt(), 0);
    EXPECT_GT(r["seams"]["vertical"].asInt(), 0);
    EXPECT_GE(r["colouredFraction"].asDouble(), 0.5);
    const cv::Mat image = cv::imread(png, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.cols, r["png"]["width"].asInt());
    EXPECT_EQ(image.rows, r["png"]["height"].asInt());

    const auto one = kelvo::test::runKelvo({"--json", "colorize", folder, "--one-pass", "--progress"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(parseJson(one.out)["result"]["passes"].asInt(), 1);
    EXPECT_NE(one.err.find('%'), std::string::npos) << "progress on standard error";
}

TEST(ColorizeCommand, WithoutPicturesWrongInputAndUsage)
{
    const ScratchFolder scratch("colorize");
    const fs::path& dir = scratch.path();
    const std::string folder = (dir / "bare").string();
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", folder, "--rows", "40", "--cols", "60"}).exitCode, 0);
    const auto bare = kelvo::test::runKelvo({"--json", "colorize", folder});
    EXPECT_EQ(bare.exitCode, 1) << bare.err;
    EXPECT_EQ(parseJson(bare.out)["result"]["loadResult"].asInt(), 186);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"colorize"}, {"colorize", folder, "--generate", "10x10"},
          {"colorize", "--generate", "10by10"}, {"colorize", folder, "--ramp", "5"},
          {"colorize", folder, "--png", (dir / "x.jpg").string()}, {"colorize", folder, "--bogus"},
          {"colorize", (dir / "missing").string()}}) {
        const auto r = kelvo::test::runKelvo(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
    }
}

// A scan of an older scanner generation (sensor type 9) is not for this colorizer: usage.
// An earlier generation's recording gets the pre-V6 colorizer (here without pictures: 186);
// sensor type 0 has no colorizer at all.
TEST(ColorizeCommand, AnOlderSensorTypeGetsThePreV6ColorizerAndTypeZeroNone)
{
    const ScratchFolder scratch("colorize");
    const fs::path& dir = scratch.path();
    kelvo::test::RawScanFixtureOptions options;
    options.format = 2;
    options.lines = 20;
    options.pointsPerHalfLine = 30;
    const fs::path folder = dir / "Old.qsx";
    const auto fixture = kelvo::test::makeRawScanFolder(Kr_1_1::String(folder.string()), options);
    // The record says sensor type 9 once the folder is written.
    fixture.record->getContainer(2)->set<int32_t>(28, 9);
    kelvo::test::RawFolderBuilder(folder).writeParameters(*fixture.record, static_cast<int32_t>(options.lines));
    const auto old = kelvo::test::runKelvo({"--json", "colorize", folder.string()});
    EXPECT_EQ(old.exitCode, 1) << old.err;
    EXPECT_EQ(parseJson(old.out)["result"]["colorizer"].asString(), "PreV6");
    EXPECT_EQ(parseJson(old.out)["result"]["loadResult"].asInt(), 186);
    fixture.record->getContainer(2)->set<int32_t>(28, 0);
    kelvo::test::RawFolderBuilder(folder).writeParameters(*fixture.record, static_cast<int32_t>(options.lines));
    const auto none = kelvo::test::runKelvo({"colorize", folder.string()});
    EXPECT_EQ(none.exitCode, 2) << none.err;
    EXPECT_NE(none.err.find("sensor type 0"), std::string::npos) << none.err;
}

// The generated room with gain ramps along columns and rows: two passes come nearer the
// room's texture than one.
TEST(ColorizeCommand, GeneratedRoomWithGainRampsInBothModes)
{
    std::vector<double> errors;
    for (const bool onePass : {false, true}) {
        std::vector<std::string> args{"--json", "colorize", "--generate", "1000x2000", "--ramp", "10", "--texture-error"};
        if (onePass)
            args.push_back("--one-pass");
        const auto run = kelvo::test::runKelvo(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value r = parseJson(run.out)["result"];
        EXPECT_EQ(r["source"].asString(), "generated");
        EXPECT_EQ(r["passes"].asInt(), onePass ? 1 : 2);
        EXPECT_GT(r["textureError"]["points"].asInt(), 0);
        errors.push_back(r["textureError"]["meanAbsolute"].asDouble());
    }
    EXPECT_LT(errors[0], errors[1]) << "two passes " << errors[0] << ", one " << errors[1];
}

// The colorizer comes from the host's registry for the scan: the panoramic camera's for an
// accessory recording (ordinary or calibration scan), the earlier generation's and none for the
// generated room's other sensor types; the accessory's options and their errors.
TEST(ColorizeCommand, TheRegistrysColorizerForEachKindOfScan)
{
    const ScratchFolder scratch("colorize_kinds");
    const fs::path& dir = scratch.path();
    const std::string scan = (dir / "scan").string(), calib = (dir / "calib").string();
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", scan, "--rows", "200", "--cols", "400", "--orvix", "8",
                                     "--orvix-yaw", "0.05"})
                  .exitCode,
              0);
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", calib, "--rows", "200", "--cols", "400", "--orvix", "8",
                                     "--orvix-calibration", "--orvix-yaw", "0.05"})
                  .exitCode,
              0);
    std::vector<double> fractions;
    for (const std::string& folder : {scan, calib}) {
        const auto run = kelvo::test::runKelvo({"--json", "colorize", folder, "--texture-error"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value r = parseJson(run.out)["result"];
        EXPECT_EQ(r["colorizer"].asString(), "Orvix");
        EXPECT_EQ(r["calibrationMode"].asInt(), 1);
        EXPECT_EQ(r["calibrations"].asInt(), 0);
        EXPECT_EQ(r["attachResult"].asInt(), 0);
        EXPECT_EQ(r["payloadResult"].asInt(), 0);
        EXPECT_GT(r["colouredFraction"].asDouble(), 0.3);
        EXPECT_GT(r["textureError"]["points"].asInt(), 0);
        fractions.push_back(r["colouredFraction"].asDouble());
    }
    // The mask against the coverage byte: 0 and a bit the library never sets colour nothing.
    for (const char* mask : {"0", "0x100"}) {
        const auto run = kelvo::test::runKelvo({"--json", "colorize", scan, "--mask", mask});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(parseJson(run.out)["result"]["colouredFraction"].asDouble(), 0.0) << mask;
    }
    const auto all = kelvo::test::runKelvo({"--json", "colorize", scan, "--mask", "255"});
    EXPECT_EQ(parseJson(all.out)["result"]["colouredFraction"].asDouble(), fractions[0]);

    const auto preV6 = kelvo::test::runKelvo({"--json", "colorize", "--generate", "60x120", "--sensor", "9"});
    ASSERT_EQ(preV6.exitCode, 0) << preV6.err;
    EXPECT_EQ(parseJson(preV6.out)["result"]["colorizer"].asString(), "PreV6");
    EXPECT_GT(parseJson(preV6.out)["result"]["colouredFraction"].asDouble(), 0.5);

    // Without an index the accessory's colorizer makes no colorization: 1.
    const fs::path broken = dir / "broken";
    fs::copy(scan, broken, fs::copy_options::recursive);
    {
        std::ofstream(broken / "Orvix" / "index.json", std::ios::trunc) << "{}";
    }
    const auto noIndex = kelvo::test::runKelvo({"--json", "colorize", broken.string()});
    EXPECT_EQ(noIndex.exitCode, 1) << noIndex.err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"colorize", "--generate", "20x40", "--sensor", "0"},
          {"colorize", scan, "--sensor", "9"}, {"colorize", scan, "--mask", "zz"},
          {"colorize", scan, "--mask", "0x1FFFFFFFF"}, {"colorize", scan, "--store", (dir / "nostore").string()}}) {
        const auto r = kelvo::test::runKelvo(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
    }
}
