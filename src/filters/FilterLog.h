#pragma once
// Log entries of the point filters: every entry names the source "KelvoFilters" and the
// function.
#include "host/base/String.h"
#include "host/model/Models.h"

namespace Tz::Kelvo::filterlog {

inline constexpr const char* SOURCE = "KelvoFilters";

inline void entry(int level, const Kr_1_1::String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

} // namespace Tz::Kelvo::filterlog
