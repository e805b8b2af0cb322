#pragma once
// Entries of the seam-line analysis in the host's model log: level 1 with the qualified
// function name for failures, 5 without for information.
#include "host/model/Models.h"

namespace Tz::seamline {

inline constexpr const char* SOURCE = "SeamLineBasedAngularCompensation";

inline void log(int level, const host::LogText& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

} // namespace Tz::seamline
