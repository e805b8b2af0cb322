#pragma once
// The ECMAScript patterns of the schema validator's patternProperties.
#include <string>

namespace Tz::json {

// Whether the pattern compiles.
bool patternCompiles(const std::string& pattern);
// Whether the pattern matches somewhere in the text (a search, not anchored).
bool patternFound(const std::string& pattern, const std::string& text);

} // namespace Tz::json
