// `kelvo raw-load` on a fixture folder and on a folder without a raw scan.
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>
#include <sstream>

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
}

TEST(RawLoadTool, NoRawScanIsExitTwo)
{
    kelvo::test::TempFolder folder;
    const std::string cmd =
        std::string(KELVO_TOOL_FILE) + " raw-load " + kelvo::test::quote(folder.path()) + " > /dev/null 2>&1";
    EXPECT_EQ(kelvo::test::shell(cmd), 2);
}

} // namespace
