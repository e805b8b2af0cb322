#pragma once
// Log entries of the point filters: every entry names the source "KelvoFilters" and the
// function.
#include "host/base/String.h"
#include "host/model/Models.h"

namespace Tz::Kelvo::filterlog {

inline constexpr const char* SOURCE = "KelvoFilters";

// "columns 3-5": what a log entry names of a block of lines.
inline Kr_1_1::String range(const wchar_t* what, int first, int last)
{
    return Kr_1_1::String(what) + Kr_1_1::String(L" ") + Kr_1_1::String::number(first) + Kr_1_1::String(L"-") +
           Kr_1_1::String::number(last);
}

inline void entry(int level, const Kr_1_1::String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

} // namespace Tz::Kelvo::filterlog
