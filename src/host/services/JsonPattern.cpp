// GCC 12 warns, wrongly, of an uninitialised std::function inside <regex> in sanitizer builds
// (-O1); the warning is the library's and not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "host/services/JsonPattern.h"

#include <regex>

namespace Tz::json {

bool patternCompiles(const std::string& pattern)
{
    try {
        std::regex r(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return false;
    }
    return true;
}

bool patternFound(const std::string& pattern, const std::string& text)
{
    return std::regex_search(text, std::regex(pattern, std::regex::ECMAScript));
}

} // namespace Tz::json
