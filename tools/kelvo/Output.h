#pragma once
// The result of a run on standard output: human text, or with --json one JSON document.
#include <json/json.h>

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

namespace kelvo::cli {

// A handler fills result() with its findings and may write its own text. In text mode the
// text is printed, or the result as "key: value" lines when the handler wrote none. With
// --json the text is dropped and the result goes into the document:
//   {"command": NAME, "ok": BOOL, "exitCode": N, "result": {...}, "error": TEXT}
// ("error" only when the run failed).
class Output {
public:
    explicit Output(bool json) : json_(json) {}

    bool json() const { return json_; }
    Json::Value& result() { return result_; }
    std::ostream& text() { return text_; }

    // Writes the finished run.
    void write(std::ostream& out, std::string_view command, int exitCode,
               std::string_view error) const;

private:
    bool json_;
    Json::Value result_{Json::objectValue};
    std::ostringstream text_;
};

// The document of a run (see Output).
Json::Value runDocument(std::string_view command, int exitCode, std::string_view error,
                        const Json::Value& result);

// Indented, UTF-8, ending in a newline.
void writeJson(std::ostream& out, const Json::Value& value);

// A value as "key: value" lines; nested objects and arrays are indented below their key.
std::string renderText(const Json::Value& value);

} // namespace kelvo::cli
