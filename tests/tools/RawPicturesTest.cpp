// raw-pictures: the camera pictures of a raw load (the plug-in attached) against the
// recording's own list, their PNGs, and a load without pictures.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test processes that run at the same time apart. Within one
// process each call gives the same path, so the cleanup below can ask for it again instead of
// storing it, and the tests here use one folder in turn.
fs::path scratchDir() { return fs::path(KELVO_BINARY_DIR) / ("raw_pictures_" + std::to_string(::getpid())); }

// Removes the folder however the test is left, a failed ASSERT included, as that returns from the
// test body. A folder that was never created is no error for remove_all.
struct ScratchCleanup {
    ~ScratchCleanup() { fs::remove_all(scratchDir()); }
};

// Text that is not JSON makes the extraction throw, which fails the calling test.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

} // namespace

// raw-record reports what it put into each picture, and that report is the measure for
// raw-pictures. The same folder is then read under a pixel limit that its pictures exceed. Last
// come a recording without pictures, which gives exit 0 and an empty list, and a folder that does
// not exist, which gives exit 2.
TEST(RawPictures, ThePicturesOfARecordingWithTheirAttributesAndPngs)
{
    ScratchCleanup cleanup;
    const fs::path dir = scratchDir();
    // This makes the PNG folder and its parent. The folder "scan" is left for raw-record to
    // create.
    fs::create_directories(dir / "png");
    const std::string folder = (dir / "scan").string();
    const auto rec = kelvo::test::runKelvo({"--json", "raw-record", folder, "--rows", "40", "--cols", "30",
                                            "--pictures", "5", "--picture-size", "96x72"});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    std::map<std::string, Json::Value> recorded;
    // The document needs a name of its own: a loop over a member of the temporary that parse
    // returns would walk through destroyed values.
    const Json::Value recording = parse(rec.out);
    for (const Json::Value& p : recording["result"]["pictures"])
        recorded[p["name"].asString()] = p;
    // Two pictures of one name would share an entry and leave fewer than five here.
    ASSERT_EQ(recorded.size(), 5u);

    const auto run = kelvo::test::runKelvo({"--json", "raw-pictures", folder, "--out", (dir / "png").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value pictures = parse(run.out)["result"]["pictures"];
    ASSERT_EQ(pictures.size(), 5u);
    for (const Json::Value& p : pictures) {
        const std::string name = p["name"].asString();
        SCOPED_TRACE(name);
        // For an unknown name operator[] would quietly add a null value, and the comparisons would
        // then run against zeros.
        ASSERT_EQ(recorded.count(name), 1u);
        const Json::Value& r = recorded[name];
        EXPECT_EQ(p["horizontalEncoder"].asInt64(), r["horizontalEncoder"].asInt64());
        EXPECT_EQ(p["verticalEncoder"].asInt64(), r["verticalEncoder"].asInt64());
        // Exact equality, with no tolerance: the doubles have to come through the recording and
        // both JSON outputs unchanged.
        EXPECT_EQ(p["exposureTime"].asDouble(), r["exposureTime"].asDouble());
        EXPECT_EQ(p["gain"].asDouble(), r["gain"].asDouble());
        EXPECT_EQ(p["bytes"].asInt64(), r["bytes"].asInt64());
        EXPECT_EQ(p["format"].asString(), "jpg");
        EXPECT_EQ(p["orientation"].asInt(), 100);
        EXPECT_EQ(p["code"].asInt(), 0);
        EXPECT_EQ(p["width"].asInt(), r["width"].asInt());
        EXPECT_EQ(p["height"].asInt(), r["height"].asInt());
        // imread gives an empty image for a file it cannot read, so a missing PNG shows up as 0
        // columns and 0 rows.
        const cv::Mat png = cv::imread(p["file"].asString(), cv::IMREAD_COLOR);
        EXPECT_EQ(png.cols, 96);
        EXPECT_EQ(png.rows, 72);
    }

    // Pictures beyond the decoder's pixel limit do not decode: listed with code 18, exit 1.
    const char* limit = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string previous = limit ? limit : "";
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "1000", 1);
    const auto tooLarge = kelvo::test::runKelvo({"--json", "raw-pictures", folder});
    // The limit of 1,000 pixels, against 96 x 72 = 6,912 in a picture, is meant for one run. It is
    // undone before the checks, since a failed ASSERT would return and leave it set for later
    // tests.
    if (previous.empty())
        ::unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    else
        ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", previous.c_str(), 1);
    EXPECT_EQ(tooLarge.exitCode, 1);
    const Json::Value failed = parse(tooLarge.out);
    ASSERT_EQ(failed["result"]["pictures"].size(), 5u);
    for (const Json::Value& p : failed["result"]["pictures"])
        EXPECT_EQ(p["code"].asInt(), 18);
    EXPECT_NE(failed["error"].asString().find("Picture000"), std::string::npos) << tooLarge.out;

    const std::string none = (dir / "none").string();
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", none, "--rows", "20", "--cols", "10"}).exitCode, 0);
    const auto empty = kelvo::test::runKelvo({"--json", "raw-pictures", none});
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(parse(empty.out)["result"]["pictures"].size(), 0u);
    EXPECT_EQ(kelvo::test::runKelvo({"raw-pictures", (dir / "missing").string()}).exitCode, 2);
}

// --placement on 3 rings of 8 and one picture looking up: one topmost picture above the rest,
// neighbours found never two or three apart, mid points in the grid, and each ring's right
// neighbours around the turn in the order of azimuth. Cells of one angle in both directions.
TEST(RawPictures, PlacementOfRingsAndTheZenith)
{
    ScratchCleanup cleanup;
    const fs::path dir = scratchDir();
    fs::create_directories(dir);
    const std::string folder = (dir / "scan").string();
    const auto rec = kelvo::test::runKelvo({"raw-record", folder, "--rows", "240", "--cols", "314", "--pictures",
                                            "24", "--zenith", "--picture-size", "400x300"});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    const auto run = kelvo::test::runKelvo({"--json", "raw-pictures", folder, "--placement"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value result = parse(run.out)["result"];
    const Json::Value& pictures = result["pictures"];
    ASSERT_EQ(pictures.size(), 24u);
    const int n = result["grid"]["columnsPerTurn"].asInt();
    const int rows = result["grid"]["rows"].asInt();
    EXPECT_EQ(n, result["grid"]["columns"].asInt());
    EXPECT_EQ(rows, 240);

    int topmost = -1, topmostCount = 0;
    for (Json::ArrayIndex i = 0; i < pictures.size(); ++i)
        if (pictures[i]["topmost"].asBool()) {
            topmost = static_cast<int>(i);
            ++topmostCount;
        }
    // The checks below compare with this index, so the test stops unless exactly one picture is
    // marked.
    ASSERT_EQ(topmostCount, 1);
    // By mid-point row: the rings, each sorted by column.
    std::map<int, std::vector<std::pair<int, int>>> rings;
    for (Json::ArrayIndex i = 0; i < pictures.size(); ++i) {
        const Json::Value& p = pictures[i];
        SCOPED_TRACE(p["name"].asString());
        ASSERT_TRUE(p["placed"].asBool());
        const int col = p["midPoint"][0].asInt(), row = p["midPoint"][1].asInt();
        // The column may equal n, the far edge of the turn, while the row must be a valid index.
        EXPECT_GE(col, 0);
        EXPECT_LE(col, n);
        EXPECT_GE(row, 0);
        EXPECT_LT(row, rows);
        for (const char* kind : {"right", "upper"}) {
            const int k = p[kind].asInt();
            // The distance is counted in list positions: picture 5 may not name 2, 3, 7 or 8. A
            // neighbour of -1 means none.
            const int apart = std::abs(k - static_cast<int>(i));
            // The topmost picture is above every picture without another one: any index.
            if (k >= 0 && k != topmost) {
                EXPECT_TRUE(apart != 2 && apart != 3) << kind << " " << k;
            }
        }
        // It leaves the loop here so that its row adds no entry to the rings.
        if (static_cast<int>(i) == topmost) {
            EXPECT_EQ(p["right"].asInt(), -1);
            EXPECT_EQ(p["upper"].asInt(), -1);
            continue;
        }
        EXPECT_GE(p["upper"].asInt(), 0);
        // Rounds the row to the nearest multiple of 20, so that rows 110 to 129 all get key 6, the
        // ring of row 120. The map keeps its keys ascending, which makes its first entry the top
        // ring.
        rings[(row + 10) / 20].emplace_back(col, static_cast<int>(i));
    }
    ASSERT_EQ(rings.size(), 3u);
    for (auto& [key, ring] : rings) {
        std::sort(ring.begin(), ring.end());
        // The zenith picture counts among the 24, which leaves 23 for three rings, such as 8, 8
        // and 7.
        ASSERT_GE(ring.size(), 7u);
        // The modulo closes the turn: in a ring of 8 the picture at k = 7 has the one at 0 on its
        // right.
        for (size_t k = 0; k < ring.size(); ++k)
            EXPECT_EQ(pictures[ring[k].second]["right"].asInt(), ring[(k + 1) % ring.size()].second)
                << "ring of row " << key * 20 << ", column " << ring[k].first;
    }
    // The top ring's pictures have the topmost one above them.
    for (const auto& [col, i] : rings.begin()->second)
        EXPECT_EQ(pictures[i]["upper"].asInt(), topmost);
    // Seams name their pictures in the list.
    for (const Json::Value& p : pictures)
        for (const Json::Value& s : p["seams"]) {
            const int first = s["first"].asInt(), second = s["second"].asInt();
            // Checked before use as an index: a position past the end reads as null, whose asInt
            // is 0 and looks like a picture.
            ASSERT_TRUE(first >= 0 && first < 24 && second >= 0 && second < 24);
            const char* kind = s["kind"].asString() == "vertical" ? "right" : "upper";
            EXPECT_EQ(pictures[first][kind].asInt(), second);
        }
}
