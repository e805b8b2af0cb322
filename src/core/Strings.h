#pragma once
// Host strings from the library's narrow texts.
#include "host/base/String.h"

#include <string_view>

namespace Tz {

// A null text gives the null (empty) string; any other text is decoded by the host with its
// default code page (UTF-8), up to the terminating zero. The old text of s is released.
void stringFromAscii(Kr_1_1::String& s, const char* text);

inline Kr_1_1::String stringFromAscii(const char* text)
{
    Kr_1_1::String s;
    stringFromAscii(s, text);
    return s;
}

// Whether a relative path has a ".." component, with '/' and '\' both separators.
bool hasParentComponent(std::wstring_view path);

} // namespace Tz
