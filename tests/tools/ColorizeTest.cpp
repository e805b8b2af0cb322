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
TEST(ColorizeCommand, AnOlderSensorTypeIsRefused)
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
    const auto r = kelvo::test::runKelvo({"colorize", folder.string()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("sensor type 9"), std::string::npos) << r.err;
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
