// kelvo bus-pictures on frames of the independent script framer, split over two files, and on
// a recording's data streams.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("bus_pictures_" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    // A missing result becomes a null value of size 0, so the check of the picture count stops the
    // test before its entries are read.
    return v["result"];
}

TEST(BusPictures, FramesOfTheScriptFramer)
{
    Scratch s;
    const std::string script = std::string(KELVO_SOURCE_DIR) + "/tests/support/bus_frames.py";
    // The script writes the frames of 6 pictures over a.bin and b.bin, and the source pictures to
    // src, where they serve as the reference for the extracted files.
    ASSERT_EQ(std::system(("python3 " + script + " camera " + s.at("a.bin") + " " + s.at("b.bin") + " " +
                           s.at("src") + " 6")
                              .c_str()),
              0);
    const auto run = kelvo::test::runKelvo({"bus-pictures", s.at("a.bin"), s.at("b.bin"), "--out", s.at("out"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value r = parse(run.out);
    ASSERT_EQ(r["pictures"].size(), 6u) << run.out;
    EXPECT_EQ(r["received"].asUInt(), 6u);
    EXPECT_EQ(r["errors"].asUInt(), 0u);
    EXPECT_EQ(r["bytesLeft"].asUInt(), 0u);
    EXPECT_EQ(r["counting"]["sensor"].asInt(), 2);
    EXPECT_NE(run.err.find("6 pictures"), std::string::npos) << run.err;
    bool bothFiles[2] = {false, false};
    for (Json::ArrayIndex k = 0; k < 6; ++k) {
        const Json::Value& p = r["pictures"][k];
        // The expected numbers follow from the index: the last picture, k = 5, has id 2005,
        // horizontal encoder 1035 and vertical encoder 305.
        EXPECT_EQ(p["id"].asUInt(), 2000 + k);
        EXPECT_EQ(p["horizontalEncoder"].asUInt(), 1000 + 7 * k);
        EXPECT_EQ(p["verticalEncoder"].asUInt(), 300 + k);
        EXPECT_FALSE(p["broken"].asBool());
        char name[16];
        std::snprintf(name, sizeof name, "Picture%03u", k);
        EXPECT_EQ(p["name"].asString(), name);
        // The comparison is the index: a picture reported for b.bin sets element 1, any other sets
        // element 0. Both must be set at the end, so each file has to yield a picture.
        bothFiles[p["file"].asString() == s.at("b.bin")] = true;
        EXPECT_EQ(kelvo::test::readAll(s.dir / "out" / (std::string(name) + ".jpg")),
                  kelvo::test::readAll(s.dir / "src" / ("src_" + std::to_string(k) + ".jpg")));
    }
    EXPECT_TRUE(bothFiles[0] && bothFiles[1]);

    // The first file alone: the picture it cuts is not there, which is no failure, but the
    // frame it ends in is named.
    const auto half = kelvo::test::runKelvo({"bus-pictures", s.at("a.bin"), "--json"});
    ASSERT_EQ(half.exitCode, 0) << half.err;
    EXPECT_NE(half.err.find("the input ends inside a frame"), std::string::npos) << half.err;
    // With both files given the message must be absent, because the frame cut at the end of a.bin
    // goes on in b.bin.
    EXPECT_EQ(run.err.find("ends inside a frame"), std::string::npos) << run.err;
    const Json::Value h = parse(half.out);
    // The cut costs at least one of the 6 pictures, but those complete before it are still
    // delivered.
    EXPECT_LT(h["pictures"].size(), 6u);
    EXPECT_GT(h["pictures"].size(), 0u);
}

} // namespace
