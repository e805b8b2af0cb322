/*
 * Makes host strings from narrow texts and looks for parent steps in paths.
 */
#include "core/Strings.h"

namespace Tz {

void stringFromAscii(Kr_1_1::String& s, const char* text)
{
    s = text ? Kr_1_1::String::adopt(Kr_1_1::StringVal::construct(text, -1, -1))
             : Kr_1_1::String();
}

bool hasParentComponent(std::wstring_view path)
{
    // "a/../b" splits into "a", ".." and "b" and matches; "a..b" is one component and does not.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find_first_of(L"/\\", start);
        if (path.substr(start, (end == std::wstring_view::npos ? path.size() : end) - start) == L"..")
            return true;
        if (end == std::wstring_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace Tz
