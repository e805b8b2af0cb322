// The JSON reader, the schema validator against the public JSON Schema test suite, and the
// structured log message.
#include "host/services/EvlogMessage.h"
#include "host/services/Json.h"

#include "host/platform/Faults.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using Tz::JsonResult;

namespace {

// The location is fixed, so the suite test asserts that this directory exists before it reads from
// it.
const std::filesystem::path SUITE = "/usr/share/json-schema-test-suite/tests/draft7";

// Parses one suite file through the reader under test. A failure is recorded with the file name
// but does not stop the caller, because EXPECT is non-fatal; the value then goes back as
// parseStream left it.
Json::Value readJson(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    Json::Value v;
    EXPECT_EQ(Tz::JSONReader::parseStream(in, v).code, 0) << file;
    return v;
}

JsonResult parse(const std::string& text, Json::Value& v)
{
    std::istringstream in(text);
    return Tz::JSONReader::parseStream(in, v);
}

// Whether a schema stays inside the validator's keywords (items only as one schema); an
// independent walk over the schema positions.
bool inSubset(const Json::Value& s)
{
    // A keyword missing from this set puts the whole schema outside the subset, at whatever depth
    // it occurs.
    static const std::set<std::string> known = {"$schema", "$id", "$comment", "title", "description", "type",
                                                "required", "properties", "patternProperties",
                                                "additionalProperties", "items", "enum", "const"};
    // In draft 7 true and false are complete schemas, so they count as supported.
    if (s.isBool())
        return true;
    if (!s.isObject())
        return false;
    for (const std::string& k : s.getMemberNames()) {
        if (!known.count(k))
            return false;
        // The names here are property names or patterns, not keywords, so the walk skips them and
        // checks their values. A property called "$ref" is fine, while "$ref" as a keyword is not.
        if ((k == "properties" || k == "patternProperties"))
            for (const std::string& n : s[k].getMemberNames())
                if (!inSubset(s[k][n]))
                    return false;
        // The tuple form of items is an array, which is neither a bool nor an object, so the
        // recursive call returns false for it. The contents of enum and const are plain data and
        // are not walked.
        if ((k == "additionalProperties" || k == "items") && !inSubset(s[k]))
            return false;
    }
    return true;
}

} // namespace

// inSubset decides what is expected of each group: inside the subset the verdict must equal the
// suite's "valid" flag, outside it the schema must be refused whatever the data.
TEST(JsonSchema, AgreesWithTheDraft7SuiteWithinItsKeywords)
{
    ASSERT_TRUE(std::filesystem::is_directory(SUITE)) << "scripts/setup installs json-schema-test-suite";
    int checked = 0, refused = 0;
    for (const char* name : {"type", "required", "properties", "patternProperties", "additionalProperties", "items",
                             "enum", "const"}) {
        const Json::Value groups = readJson(SUITE / (std::string(name) + ".json"));
        for (const Json::Value& group : groups) {
            const bool subset = inSubset(group["schema"]);
            for (const Json::Value& test : group["tests"]) {
                const JsonResult r = Tz::validateJsonWithSchema(test["data"], group["schema"]);
                const std::string what = std::string(name) + ": " + group["description"].asString() + ": " +
                                         test["description"].asString();
                if (!subset) {
                    EXPECT_EQ(r.code, 248) << what;
                    // Violations and refusals share code 248. What tells them apart is the
                    // "keyword" member, which a violation carries and a refused schema must not.
                    EXPECT_FALSE(r.description.isMember("keyword")) << what;
                    ++refused;
                    continue;
                }
                EXPECT_EQ(r.code == 0, test["valid"].asBool()) << what << " " << r.description.toStyledString();
                ++checked;
            }
        }
    }
    // Both branches must have run, or the loops could pass without comparing anything.
    EXPECT_GT(checked, 100);
    EXPECT_GT(refused, 0);
}

TEST(JsonSchema, ViolationsAreDescribed)
{
    Json::Value schema, doc;
    ASSERT_EQ(parse(R"({"type": "object", "required": ["files"], "properties": {"files": {"type": "array",
        "items": {"type": "object", "required": ["path", "context"]}}}})",
                    schema)
                  .code,
              0);
    ASSERT_EQ(parse(R"({"files": [{"path": "a"}]})", doc).code, 0);
    const JsonResult r = Tz::validateJsonWithSchema(doc, schema);
    EXPECT_EQ(r.code, 248);
    EXPECT_EQ(r.description["keyword"].asString(), "required");
    // The instance path names the object that lacks the member, here the first entry of files,
    // while the schema path leads to the "required" keyword that was broken.
    EXPECT_EQ(r.description["instancePath"].asString(), "/files/0");
    EXPECT_EQ(r.description["schemaPath"].asString(), "#/properties/files/items/required");
    // Numbers: 1 equals 1.0, never true.
    ASSERT_EQ(parse(R"({"enum": [1, "x"]})", schema).code, 0);
    for (const auto& [text, ok] : {std::pair{"1.0", true}, {"1", true}, {"true", false}, {"\"x\"", true}, {"2", false}}) {
        ASSERT_EQ(parse("[" + std::string(text) + "]", doc).code, 0);  // a root is an array or object
        EXPECT_EQ(Tz::validateJsonWithSchema(doc[0], schema).code == 0, ok) << text;
    }
    // A resource that is missing is a schema error.
    Kr_1_1::Module module("json-test");
    // doc still holds [2] from the last row of the loop above, so doc[0] is an integer for the
    // successful check below.
    EXPECT_EQ(Tz::validateJson(doc, Kr_1_1::String(L"Nothing"), module).code, 248);
    const std::string text = R"({"type": "integer"})";
    // Registered as INTS and asked for as Ints: the resource lookup has to ignore case.
    module.addResource(Kr_1_1::String(L"METADATA"), Kr_1_1::String(L"INTS"), {text.begin(), text.end()});
    EXPECT_EQ(Tz::validateJson(doc[0], Kr_1_1::String(L"Ints"), module).code, 0);
}

TEST(JsonReader, StrictBoundedAndFaultable)
{
    // The last two rows sit on either side of the size limit. The brackets count too: 16777216
    // spaces make 16777218 bytes and are refused, two spaces fewer make exactly 16777216 and pass.
    // The row with 2000 nested arrays is small, so its refusal is about depth.
    const struct {
        std::string text;
        int code;
    } rows[] = {
        {R"({"a": 1})", 0},
        {R"({"a": 1, "a": 2})", 248},  // a duplicate member
        {R"({"a": 1} x)", 248},
        {"// c\n{}", 248},
        {"", 248},
        {"1", 248},  // the root is an object or an array
        {std::string(2000, '[') + std::string(2000, ']'), 248},
        {"[" + std::string(16u << 20, ' ') + "]", 248},  // above 16 MiB
        {"[" + std::string((16u << 20) - 2, ' ') + "]", 0},
    };
    for (const auto& r : rows) {
        Json::Value v;
        const JsonResult got = parse(r.text, v);
        // The text is cut to 40 characters so that a failure does not print 16 MiB.
        EXPECT_EQ(got.code, r.code) << r.text.substr(0, 40);
        if (got.code != 0) {
            EXPECT_TRUE(got.description.isMember("message"));
        }
    }
    // "{}" is a valid root, so the refusal comes from the armed fault. The checks in between are
    // non-fatal, which means the disarm is reached even when one fails.
    host::faults().arm("json.parse", {});
    Json::Value v;
    EXPECT_EQ(parse("{}", v).code, 248);
    host::faults().disarm("json.parse");
}

TEST(EvlogMessage, TreeAndCompactJson)
{
    Evlog::Message m = Evlog::Message::map();
    m.set("n", Evlog::Message::integer(-1)).set("t", Evlog::Message::text("é"));
    m.set("l", Evlog::Message::list({Evlog::Message::boolean(true), Evlog::Message(), Evlog::Message::real(0.5)}));
    // The keys were set as n, t, l but come out sorted. A default-constructed message prints as
    // null, and the accented letter stays UTF-8 instead of becoming an escape.
    EXPECT_EQ(m.toCompactJson(), R"({"l":[true,null,0.5],"n":-1,"t":"é"})");
    // Fatal on purpose, as the next line dereferences the pointer.
    ASSERT_NE(m.find("n"), nullptr);
    EXPECT_EQ(m.find("n")->asInt(), -1);
    EXPECT_EQ(m.find("x"), nullptr);
    EXPECT_EQ(m.find("l")->items().size(), 3u);
}
