/*
 * Parses JSON text under size and depth limits and checks values against a subset of JSON Schema.
 * Validation takes two passes: SchemaCheck walks the whole schema, then Validator walks value and
 * schema together and relies on the shapes the first pass established, such as "required" being an
 * array of strings. Each pass stops at its first failure, stores it in a public member and returns
 * false up the recursion. validateJson loads the schema from a module's resource and then takes
 * the same path. An untouched JsonResult stands for success.
 */
#include "host/services/Json.h"

#include "host/base/Faults.h"
#include "host/services/JsonPattern.h"

#include <json/reader.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tz {

namespace {

constexpr int RESULT_INVALID = 248;

// The description holds just a message; a value that breaks the schema is reported by
// Validator::violation, which adds the keyword and both paths.
JsonResult failure(const std::string& message)
{
    JsonResult r;
    r.code = RESULT_INVALID;
    r.description = Json::Value(Json::objectValue);
    r.description["message"] = message;
    return r;
}

JsonResult parseText(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, duplicate names, text after the document and a root that is
    // neither object nor array. It writes the settings itself, so the depth limit has to be set
    // after it.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = 1000;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return failure(errors.empty() ? std::string("The document does not parse.") : errors);
    } catch (const Json::Exception& e) {  // nested too deep
        return failure(e.what());
    }
    // Assigned only on success, so a failed parse leaves the caller's value as it was.
    value = std::move(parsed);
    return {};
}

// --- JSON Schema ------------------------------------------------------------------------

const std::set<std::string> ANNOTATIONS = {"$schema", "$id", "$comment", "title", "description"};
// A keyword added here also needs a check in SchemaCheck and a rule in Validator; otherwise
// schemas may use it and it has no effect.
const std::set<std::string> ASSERTIONS = {"type", "required", "properties", "patternProperties",
                                          "additionalProperties", "items", "enum", "const"};
// Keep in step with hasType, which treats a name it does not test for as "integer".
const std::set<std::string> TYPES = {"null", "boolean", "object", "array", "number", "string", "integer"};

// Escapes a member name for use in a JSON Pointer: "a/b~c" becomes "a~1b~0c". One pass over the
// input keeps the added tildes from being escaped again.
std::string pointerToken(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

bool isNumber(const Json::Value& v)
{
    return v.type() == Json::intValue || v.type() == Json::uintValue || v.type() == Json::realValue;
}

bool isInteger(const Json::Value& v)
{
    if (v.type() == Json::intValue || v.type() == Json::uintValue)
        return true;
    if (v.type() != Json::realValue)
        return false;
    // A real without a fraction counts as an integer: 2.0 does, 2.5 does not. Infinity equals its
    // own floor, hence the finite test.
    const double d = v.asDouble();
    return std::isfinite(d) && std::floor(d) == d;
}

bool hasType(const Json::Value& v, const std::string& type)
{
    if (type == "null")
        return v.isNull();
    if (type == "boolean")
        return v.isBool();
    if (type == "object")
        return v.isObject();
    if (type == "array")
        return v.isArray();
    if (type == "number")
        return isNumber(v);
    if (type == "string")
        return v.isString();
    return isInteger(v);  // "integer"
}

bool jsonEqual(const Json::Value& a, const Json::Value& b)
{
    if (isNumber(a) && isNumber(b)) {
        // Two integers are not compared as doubles, which would make 9007199254740992 and
        // 9007199254740993 equal. An integer and a real are, so 1 equals 1.0.
        if (a.type() != Json::realValue && b.type() != Json::realValue) {
            // isUInt64 is asked first because asUInt64 throws on a negative number; -1 against an
            // unsigned value is simply unequal.
            if (a.type() == Json::uintValue || b.type() == Json::uintValue)
                return a.isUInt64() && b.isUInt64() && a.asUInt64() == b.asUInt64();
            return a.asInt64() == b.asInt64();
        }
        return a.asDouble() == b.asDouble();
    }
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::nullValue: return true;
    case Json::booleanValue: return a.asBool() == b.asBool();
    case Json::stringValue: return a.asString() == b.asString();
    case Json::arrayValue:
        if (a.size() != b.size())
            return false;
        for (Json::ArrayIndex i = 0; i < a.size(); ++i)
            if (!jsonEqual(a[i], b[i]))
                return false;
        return true;
    case Json::objectValue: {
        if (a.size() != b.size())
            return false;
        // With equal sizes, finding each name of a in b shows that b has no extra ones.
        for (const std::string& name : a.getMemberNames())
            if (!b.isMember(name) || !jsonEqual(a[name], b[name]))
                return false;
        return true;
    }
    default: return false;
    }
}

// The whole schema is checked before any document meets it, so a keyword outside the subset
// is refused whatever the document holds.
class SchemaCheck {
public:
    std::string problem;

    bool schema(const Json::Value& s, const std::string& path)
    {
        if (s.isBool())
            return true;
        if (!s.isObject())
            return fail(path, "a schema is an object or a boolean");
        for (const std::string& key : s.getMemberNames()) {
            const Json::Value& v = s[key];
            const std::string at = path + "/" + pointerToken(key);
            // Annotations may hold a value of any type, since Validator does not read them.
            if (ANNOTATIONS.count(key))
                continue;
            if (!ASSERTIONS.count(key))
                return fail(at, "the keyword \"" + key + "\" is not supported");
            if (key == "type" && !typeValue(v, at))
                return false;
            if (key == "required") {
                if (!v.isArray())
                    return fail(at, "\"required\" is an array of names");
                for (const Json::Value& n : v)
                    if (!n.isString())
                        return fail(at, "\"required\" is an array of names");
            }
            if (key == "properties" || key == "patternProperties") {
                if (!v.isObject())
                    return fail(at, "\"" + key + "\" is an object of schemas");
                for (const std::string& name : v.getMemberNames()) {
                    // Compiled here, before any document is checked, so a bad pattern is refused
                    // even when no member name would be tested against it.
                    if (key == "patternProperties" && !pattern(name, at))
                        return false;
                    if (!schema(v[name], at + "/" + pointerToken(name)))
                        return false;
                }
            }
            // "items" takes a single schema; an array of schemas is refused by the recursive call
            // as neither object nor boolean.
            if ((key == "additionalProperties" || key == "items") && !schema(v, at))
                return false;
            if (key == "enum" && !v.isArray())
                return fail(at, "\"enum\" is an array");
        }
        return true;
    }

private:
    bool fail(const std::string& at, const std::string& what)
    {
        // The root's path is empty and is shown as "/".
        problem = "Schema error at " + (at.empty() ? std::string("/") : at) + ": " + what;
        return false;
    }
    bool typeValue(const Json::Value& v, const std::string& at)
    {
        // fail() returns false, so the expression records the problem and gives the result in one
        // step.
        if (v.isString())
            return TYPES.count(v.asString()) || fail(at, "unknown type");
        if (!v.isArray())
            return fail(at, "\"type\" is a name or an array of names");
        for (const Json::Value& t : v)
            if (!t.isString() || !TYPES.count(t.asString()))
                return fail(at, "unknown type");
        return true;
    }
    bool pattern(const std::string& p, const std::string& at)
    {
        return json::patternCompiles(p) || fail(at, "the pattern \"" + p + "\" does not compile");
    }
};

class Validator {
public:
    JsonResult result;

    // vpath and spath grow in parallel with the recursion. For the value {"a":[1,"x"]} and the
    // schema {"properties":{"a":{"items":{"type":"integer"}}}}, the first item passes and the
    // second gives instancePath "/a/1" and schemaPath "#/properties/a/items/type".
    bool check(const Json::Value& v, const Json::Value& s, const std::string& vpath, const std::string& spath)
    {
        if (s.isBool())
            return s.asBool() || violation("false", vpath, spath, "no value is valid here");
        if (s.isMember("type") && !checkType(v, s["type"]))
            return violation("type", vpath, spath + "/type", "the value has the wrong type");
        if (s.isMember("enum")) {
            // Stays false for an empty "enum", which therefore accepts no value.
            bool found = false;
            for (const Json::Value& e : s["enum"])
                found = found || jsonEqual(v, e);
            if (!found)
                return violation("enum", vpath, spath + "/enum", "the value is none of the listed ones");
        }
        if (s.isMember("const") && !jsonEqual(v, s["const"]))
            return violation("const", vpath, spath + "/const", "the value differs from the constant");
        // Object keywords bind objects only: {"required":["a"]} accepts the number 5. The same
        // holds for "items" and arrays.
        if (v.isObject() && !checkObject(v, s, vpath, spath))
            return false;
        if (v.isArray() && s.isMember("items")) {
            for (Json::ArrayIndex i = 0; i < v.size(); ++i)
                if (!check(v[i], s["items"], vpath + "/" + std::to_string(i), spath + "/items"))
                    return false;
        }
        return true;
    }

private:
    bool checkType(const Json::Value& v, const Json::Value& type)
    {
        if (type.isString())
            return hasType(v, type.asString());
        for (const Json::Value& t : type)
            if (hasType(v, t.asString()))
                return true;
        return false;
    }

    bool checkObject(const Json::Value& v, const Json::Value& s, const std::string& vpath, const std::string& spath)
    {
        if (s.isMember("required"))
            for (const Json::Value& n : s["required"])
                if (!v.isMember(n.asString()))
                    return violation("required", vpath, spath + "/required",
                                     "the member \"" + n.asString() + "\" is missing");
        // On a const value, operator[] gives a null value for a missing member and inserts
        // nothing, hence the isObject tests below.
        const Json::Value& props = s["properties"];
        const Json::Value& patterns = s["patternProperties"];
        const bool hasAdditional = s.isMember("additionalProperties");
        for (const std::string& name : v.getMemberNames()) {
            const std::string at = vpath + "/" + pointerToken(name);
            // A member must satisfy its "properties" schema and that of each pattern found in its
            // name. "additionalProperties" applies only when neither matched; if it is false, such
            // a member is a violation of keyword "false" at its own path.
            bool matched = false;
            if (props.isObject() && props.isMember(name)) {
                matched = true;
                if (!check(v[name], props[name], at, spath + "/properties/" + pointerToken(name)))
                    return false;
            }
            if (patterns.isObject())
                for (const std::string& p : patterns.getMemberNames()) {
                    if (!json::patternFound(p, name))
                        continue;
                    matched = true;
                    if (!check(v[name], patterns[p], at, spath + "/patternProperties/" + pointerToken(p)))
                        return false;
                }
            if (!matched && hasAdditional && !check(v[name], s["additionalProperties"], at, spath + "/additionalProperties"))
                return false;
        }
        return true;
    }

    // Returns false so that callers can return it directly. They all stop then, so a reported
    // violation is not overwritten by a later one.
    bool violation(const char* keyword, const std::string& vpath, const std::string& spath, const std::string& message)
    {
        result.code = RESULT_INVALID;
        result.description = Json::Value(Json::objectValue);
        result.description["keyword"] = keyword;
        result.description["instancePath"] = vpath;
        result.description["schemaPath"] = "#" + spath;
        result.description["message"] = message;
        return false;
    }
};

} // namespace

JsonResult JSONReader::parseStream(std::istream& is, Json::Value& value)
{
    if (host::faults().hit("json.parse"))
        return failure("The document could not be read (fault point).");
    std::string text;
    char block[65536];
    // The last, short read sets the fail bit but still delivers bytes, so gcount is appended
    // before the stream is tested again: 100000 bytes arrive as 65536 and 34464. Stopping past the
    // limit keeps the text at most one block over it, however long the stream is.
    while (is && text.size() <= MAX_DOCUMENT_BYTES) {
        is.read(block, sizeof block);
        text.append(block, static_cast<size_t>(is.gcount()));
    }
    if (text.size() > MAX_DOCUMENT_BYTES)
        return failure("The document is larger than 16 MiB.");
    // Only bad() means a read error here; reaching the end sets the eof and fail bits as a matter
    // of course.
    if (is.bad())
        return failure("The document could not be read.");
    return parseText(text, value);
}

JsonResult validateJsonWithSchema(const Json::Value& value, const Json::Value& schema)
{
    SchemaCheck check;
    if (!check.schema(schema, ""))
        return failure(check.problem);
    Validator v;
    // The return value is not needed: v.result keeps its default unless a violation filled it in.
    v.check(value, schema, "", "");
    return v.result;
}

JsonResult validateJson(const Json::Value& value, const Kr_1_1::String& resourceName, const Kr_1_1::Module& module)
{
    const std::vector<uint8_t>* bytes = module.findResource(Kr_1_1::String(JSON_SCHEMA_RESOURCE_TYPE), resourceName);
    if (!bytes)
        return failure("Schema error: no schema resource " + resourceName.toUtf8());
    Json::Value schema;
    // The resource passes through the same strict parser as documents, but without the size limit
    // of parseStream. The "Schema error" prefix, also used by SchemaCheck, tells a faulty schema
    // from a faulty value.
    if (JsonResult r = parseText(std::string(bytes->begin(), bytes->end()), schema); !r)
        return failure("Schema error: the schema resource does not parse: " + r.description["message"].asString());
    return validateJsonWithSchema(value, schema);
}

} // namespace Tz
