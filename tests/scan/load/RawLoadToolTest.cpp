// `kelvo raw-load` on a fixture folder, on a folder without a raw scan, and on lines of the
// wrong length.
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(RawLoadTool, ReportsTheFixtureAsJson)
{
    kelvo::test::TempFolder folder;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), {});
    kelvo::test::TempFolder out;
    const std::string json = out.path().string() + "/out.json";
    const std::string cmd = std::string(KELVO_TOOL_FILE) + " raw-load " + kelvo::test::quote(folder.path()) +
                            " --threads 4 --json > " + kelvo::test::quote(json) + " 2>/dev/null";
    ASSERT_EQ(kelvo::test::shell(cmd), 0);
    EXPECT_EQ(kelvo::test::shell("python3 -m json.tool " + kelvo::test::quote(json) + " > /dev/null"), 0);
    std::ifstream in(json);
    Json::Value doc;
    in >> doc;
    const Json::Value& r = doc.isMember("result") && doc["result"].isObject() ? doc["result"] : doc;
    EXPECT_EQ(r["rows"].asInt(), f.rows);
    EXPECT_EQ(r["columns"].asInt(), f.cols);
    EXPECT_EQ(r["loadedColumns"].asInt(), f.cols);
    EXPECT_GT(r["recordingRateRatio"].asDouble(), 0.0);
    // The plug-in's attach put the load's protection hook in place.
    EXPECT_EQ(r["writeProtections"].asInt(), 3);
    // The stored statistics keep their counts: the fixture's points with a distance.
    uint64_t withDistance = 0;
    for (const kelvo::test::FixtureCell& c : f.cells)
        withDistance += c.written && std::round(c.distance * 100000.0) != 0.0 ? 1 : 0;
    for (const Json::Value& s : r["statistics"])
        EXPECT_EQ(s["count"].asUInt64(), withDistance) << s["kind"];
    EXPECT_EQ(r["parser"]["filteredLines"].asUInt64(), 0u);
    EXPECT_TRUE(r["parser"]["messages"].empty());
}

TEST(RawLoadTool, NoRawScanIsExitTwo)
{
    kelvo::test::TempFolder folder;
    const std::string cmd =
        std::string(KELVO_TOOL_FILE) + " raw-load " + kelvo::test::quote(folder.path()) + " > /dev/null 2>&1";
    EXPECT_EQ(kelvo::test::shell(cmd), 2);
}

} // namespace

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Lines `extra` points too long: the parser logs every surplus point. Standard error shows
// each run of the same record once with its repeat count, the JSON counts every record by
// message, and the model log keeps them all.
TEST(RawLoadTool, ARunOfOneRecordIsShownOnceWithItsCount)
{
    constexpr uint32_t LINES = 6;
    const std::string surplus = "[error] Number of scanpoints exceeds expected";
    for (const uint32_t extra : {1u, 30u}) {
        SCOPED_TRACE(extra);
        kelvo::test::TempFolder folder;
        kelvo::test::RawScanFixtureOptions o;
        o.lines = LINES;
        o.pointsPerHalfLine = 20;
        for (uint32_t l = 0; l < o.lines; ++l)
            o.events.emplace_back(kelvo::test::StreamEvent::SURPLUS, l, 2 * o.pointsPerHalfLine, extra);
        const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), o);
        {
            host::testkit::AppSettingsScope settings;
            host::testkit::LogCapture log;
            auto scan = kelvo::test::makeFixtureScan(f);
            scan->loadData(0);
            size_t records = 0;
            for (const host::LogRecord& r : log.records())
                records += r.text == Kr_1_1::String(L"Number of scanpoints exceeds expected") ? 1 : 0;
            EXPECT_EQ(records, LINES * extra);
        }

        kelvo::test::TempFolder out;
        const std::string json = (out.path() / "out.json").string(), err = (out.path() / "err").string();
        kelvo::test::shell(std::string(KELVO_TOOL_FILE) + " --json raw-load " + kelvo::test::quote(folder.path()) +
                           " > " + kelvo::test::quote(json) + " 2> " + kelvo::test::quote(err));
        const std::vector<std::string> lines = linesOf(kelvo::test::readText(err));
        size_t shown = 0, counted = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != surplus)
                continue;
            ++shown;
            if (extra > 1) {
                ASSERT_LT(i + 1, lines.size());
                EXPECT_EQ(lines[i + 1], "[error] (repeated " + std::to_string(extra - 1) + " times)");
                counted += i + 1 < lines.size() && lines[i + 1].starts_with("[error] (repeated") ? 1 : 0;
            }
        }
        EXPECT_EQ(shown, LINES) << kelvo::test::readText(err);
        EXPECT_EQ(counted, extra > 1 ? LINES : 0u);
        std::ifstream in(json);
        Json::Value doc;
        in >> doc;
        const Json::Value& parser = doc["result"]["parser"];
        EXPECT_EQ(parser["messages"]["Number of scanpoints exceeds expected"].asUInt64(), LINES * extra);
        // One point more is dropped and the line kept; more than ten points more drop it.
        EXPECT_EQ(parser["filteredLines"].asUInt64(), extra > 10 ? LINES : 0u);
    }
}

} // namespace
