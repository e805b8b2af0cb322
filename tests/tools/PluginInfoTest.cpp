// The binary loads the plug-in as the host does; plugin-info shows what it registered.
#include "RunKelvo.h"

#include <json/json.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

using kelvo::test::runKelvo;
using ::testing::HasSubstr;

namespace {

Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors << "\n" << text;
    return v;
}

} // namespace

TEST(PluginInfo, ListsTheLibrarysClassesCommandsAndScanEntries)
{
    auto r = runKelvo({"plugin-info", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value doc = parseJson(r.out);
    const Json::Value& result = doc["result"];
    EXPECT_EQ(result["hostModules"]["ViDir"].asString(), "ViDir");
    EXPECT_EQ(result["hostModules"]["VuVaz2"].asString(), "VuVaz2");
    // Every row of the class table is registered.
    EXPECT_EQ(result["classes"].size(), 58u);
    // Read with the count above: 58 classes are registered and no row of the table is left over.
    EXPECT_EQ(result["missingClassRows"].size(), 0u);
    EXPECT_EQ(result["classes"][0]["name"].asString(), "CBFit");
    // A set drops duplicates, so equal sizes after the loop prove that no class name was
    // registered twice.
    std::set<std::string> names;
    for (const auto& c : result["classes"]) {
        names.insert(c["name"].asString());
        EXPECT_EQ(c["version"].asInt(), 0);
    }
    EXPECT_EQ(names.size(), result["classes"].size());
    // Fatal, because the checks below index the first and the last of the five commands.
    ASSERT_EQ(result["commands"].size(), 5u);
    EXPECT_EQ(result["commands"][0].asString(), "PtSetObject:ApdArtifactsDetection");
    EXPECT_EQ(result["commands"][4].asString(), "DisableSeamLineAnalysisForModelContext");
    ASSERT_EQ(result["registries"].size(), 16u);
    for (const auto& reg : result["registries"])
        EXPECT_GE(reg["scanEntry"].asInt(), 0) << reg["registry"].asString();
    EXPECT_EQ(result["sourceSpecifications"][0].asString(), "StationaryScan");
    EXPECT_TRUE(result["pointSetType"].asBool());

    auto text = runKelvo({"plugin-info"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The text form gives the count in brackets and then one indented name a line, starting with
    // the same command as the JSON form.
    EXPECT_THAT(text.out, HasSubstr("commands (5):\n  PtSetObject:ApdArtifactsDetection\n"));
    EXPECT_EQ(text.err, "");
}

TEST(PluginInfo, APluginThatCannotServeEndsTheRun)
{
    // The refusal is compared as the whole of standard error: one line, without the usage text
    // that a wrong command line brings.
    auto refused = runKelvo({"--plugin", FAKE_PLUGIN_REFUSES_FILE, "plugin-info"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kelvo: plug-in refused to load\n");
    EXPECT_EQ(refused.out, "");
    // The macro has to expand to a string literal, since it is joined to "--plugin=" by literal
    // concatenation. With --json the same message also arrives in the document.
    auto json = runKelvo({"plugin-info", "--json", "--plugin=" FAKE_PLUGIN_REFUSES_FILE});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(parseJson(json.out)["error"].asString(), "plug-in refused to load");

    auto missing = runKelvo({"--plugin", "/nonexistent/libkelvoscan.so", "plugin-info"});
    EXPECT_EQ(missing.exitCode, 1);
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_THAT(missing.err, HasSubstr("kelvo: cannot load the plug-in: "));

    // A missing path is a mistake on the command line and gives 2, while a path that cannot be
    // loaded gives 1.
    auto noPath = runKelvo({"--plugin"});
    EXPECT_EQ(noPath.exitCode, 2);
    EXPECT_THAT(noPath.err, HasSubstr("--plugin needs a path"));
}
