/*
 * Collects a handler's text and JSON result and prints one of them when the run ends.
 * Output::write picks the form: with JSON on, runDocument wraps the result and writeJson prints
 * it; otherwise the handler's text wins, and renderText is the fallback. The fallback walks the
 * value recursively, two spaces deeper per level.
 */
#include "kelvo/Output.h"

#include "kelvo/Command.h"

#include <memory>
#include <ostream>

namespace kelvo::cli {
namespace {

std::string scalarText(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Empty objects and arrays count as scalars, so they show as {} or [] beside their key instead of
// leaving it bare.
bool isCompound(const Json::Value& v)
{
    return (v.isObject() || v.isArray()) && !v.empty();
}

// {"a":{"b":1},"c":[2]} becomes the lines "a:", "  b: 1", "c:" and "  - 2". An empty object at the
// top adds nothing.
void render(std::string& out, const Json::Value& v, const std::string& indent)
{
    if (v.isObject()) {
        for (const auto& name : v.getMemberNames()) {
            const Json::Value& m = v[name];
            out += indent + name + ":";
            if (isCompound(m)) {
                out += "\n";
                render(out, m, indent + "  ");
            } else {
                out += " " + scalarText(m) + "\n";
            }
        }
    } else if (v.isArray()) {
        for (const auto& e : v) {
            if (isCompound(e)) {
                out += indent + "-\n";
                render(out, e, indent + "  ");
            } else {
                out += indent + "- " + scalarText(e) + "\n";
            }
        }
    } else {
        out += indent + scalarText(v) + "\n";
    }
}

} // namespace

Json::Value runDocument(std::string_view command, int exitCode, std::string_view error,
                        const Json::Value& result)
{
    Json::Value doc(Json::objectValue);
    doc["command"] = std::string(command);
    doc["ok"] = exitCode == EXIT_OK;
    doc["exitCode"] = exitCode;
    // A null result becomes {}, so "result" is present in refusals too.
    doc["result"] = result.isNull() ? Json::Value(Json::objectValue) : result;
    if (exitCode != EXIT_OK)
        doc["error"] = std::string(error);
    return doc;
}

void writeJson(std::ostream& out, const Json::Value& value)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    std::unique_ptr<Json::StreamWriter> w(b.newStreamWriter());
    w->write(value, &out);
    out << '\n';
}

std::string renderText(const Json::Value& value)
{
    std::string out;
    if (!value.isNull())
        render(out, value, "");
    return out;
}

void Output::write(std::ostream& out, std::string_view command, int exitCode,
                   std::string_view error) const
{
    if (json_) {
        writeJson(out, runDocument(command, exitCode, error, result_));
        return;
    }
    // Any text at all replaces the result. The exit code and error are not printed in this mode;
    // runCommand reports them on standard error.
    std::string text = text_.str();
    out << (text.empty() ? renderText(result_) : text);
}

} // namespace kelvo::cli
