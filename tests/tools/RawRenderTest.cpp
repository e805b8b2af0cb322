// raw-render: a signed recording rendered into a PNG, the same file for one band and eight,
// the overlap columns, and the refusals with their exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Only computes the path. Each test creates the folder, or a subfolder of it, before use.
std::filesystem::path scratchDir()
{
    return std::filesystem::path(KELVO_BINARY_DIR) / ("raw_render_" + std::to_string(::getpid()));
}

// Works from the path alone, so it also removes what the runs wrote, not just the files the test
// made.
struct ScratchCleanup {
    ~ScratchCleanup() { std::filesystem::remove_all(scratchDir()); }
};

// Throws on text that is not JSON, so a run that printed something else fails here and not at a
// later field.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

} // namespace

// The scan is recorded once and rendered several times, so differences between the PNGs come from
// the options and not from the data.
TEST(RawRender, RendersASignedRecordingTheSameWithOneBandOrEight)
{
    const std::filesystem::path keys = std::filesystem::path(KELVO_BINARY_DIR) / "test-keys";
    // Has to precede the copying below, which would throw if the key files were absent.
    if (!std::filesystem::exists(keys / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    ScratchCleanup cleanup;
    const std::filesystem::path dir = scratchDir();
    std::filesystem::create_directories(dir);
    for (const char* f : {"signer.pk8.der", "signer.pub.pem"})
        std::filesystem::copy_file(keys / f, dir / f, std::filesystem::copy_options::overwrite_existing);
    const std::string settings = (dir / "settings.json").string();
    // No trusted keys are listed, unlike in the settings of the grid test for raw-load; rendering
    // has to succeed with the signing pair alone.
    std::ofstream(settings) << R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem"})";
    // 20,000 rows in mode 0: the stand-in scanner's 40,000 points a line.
    const std::string folder = (dir / "scan").string();
    auto rec = kelvo::test::runKelvo(
        {"raw-record", folder, "--rows", "20000", "--cols", "12", "--sign", "--settings", settings});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;

    std::string files[2];
    const char* bands[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
        // One file for each band count, as both are needed after the loop for the comparison.
        files[i] = (dir / (std::string("bands") + bands[i] + ".png")).string();
        auto run = kelvo::test::runKelvo(
            {"--json", "raw-render", folder, files[i], "--bands", bands[i], "--settings", settings});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value r = parse(run.out)["result"];
        EXPECT_EQ(r["bands"].asInt(), std::stoi(bands[i]));
        EXPECT_EQ(r["height"].asInt(), 20000);
        EXPECT_GT(r["width"].asInt(), 0);
        // 12 --cols in mode 0 make 24 scan columns. Without the overlap the bitmap may be
        // narrower, so only the upper limit is fixed.
        EXPECT_LE(r["width"].asInt(), 24);
        // The default mode would convert any image to three channels, and the channel check below
        // would then prove nothing about the file.
        const cv::Mat png = cv::imread(files[i], cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(png.cols, r["width"].asInt());
        EXPECT_EQ(png.rows, r["height"].asInt());
        EXPECT_EQ(png.channels(), 3);
        // countNonZero takes a single channel only. The reshape views the same data as one channel
        // with three times the columns, so any non-zero colour value counts.
        EXPECT_GT(cv::countNonZero(png.reshape(1)), 0);
    }
    // Compares the files byte for byte, so the encoded PNG must not depend on the band count
    // either, not just the pixels.
    EXPECT_EQ(kelvo::test::readAll(files[0]), kelvo::test::readAll(files[1]));

    // With the overlap the bitmap has a column for every scan column; text output.
    const std::string wide = (dir / "wide.png").string();
    auto all = kelvo::test::runKelvo({"raw-render", folder, wide, "--include-overlap", "--settings", settings});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The three lines must follow each other in this order. The number of bands is left open
    // because --bands was not given.
    EXPECT_NE(all.out.find("width 24\nheight 20000\nbands "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\nseconds "), std::string::npos);
    EXPECT_EQ(cv::imread(wide).cols, 24);

    // Loaded without the first-load filter set: a picture of the same size.
    const std::string unfiltered = (dir / "unfiltered.png").string();
    auto plain = kelvo::test::runKelvo({"raw-render", folder, unfiltered, "--no-filter", "--settings", settings});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Only the sizes are compared, since the filters may change pixel values.
    EXPECT_EQ(cv::imread(unfiltered).size(), cv::imread(files[0]).size());

    // A PNG that cannot be written fails the job.
    std::filesystem::create_directories(dir / "taken.png");
    // A directory already has the output's name, which stops the write for every user, whatever
    // their permissions. This counts as a failed job, exit 1, not as a usage error.
    auto blocked = kelvo::test::runKelvo({"raw-render", folder, (dir / "taken.png").string(), "--settings", settings});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("cannot write"), std::string::npos) << blocked.err;
}

TEST(RawRender, Refusals)
{
    ScratchCleanup cleanup;
    const std::filesystem::path dir = scratchDir();
    std::filesystem::create_directories(dir / "empty");
    const std::string out = (dir / "out.png").string();
    // The message is a fragment that the error output must contain, which ties the refusal to its
    // cause.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The input folder is empty in all the cases and gives "no raw scan" when the rest is in
    // order. The other messages therefore also show that options and output path are checked
    // before the scan is looked for.
    const Case cases[] = {
        {{"raw-render", (dir / "empty").string(), out}, "no raw scan"},
        {{"raw-render", (dir / "empty").string(), out, "--stripes", "2"}, "--stripes"},
        {{"raw-render", (dir / "empty").string(), out, "--bands", "0"}, "--bands"},
        {{"raw-render", (dir / "empty").string(), (dir / "out.jpg").string()}, ".png"},
        {{"raw-render", (dir / "empty").string(), (dir / "missing" / "out.png").string()}, "no folder"},
        {{"raw-render", (dir / "empty").string()}, "OUT.png"},
    };
    for (const Case& c : cases) {
        auto run = kelvo::test::runKelvo(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}
