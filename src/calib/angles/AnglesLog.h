#pragma once
// Entries of the angular model in the host's model log.
#include "host/model/Models.h"

namespace Tz::angles {

inline constexpr int LOG_ERROR = 1;
inline constexpr int LOG_WARNING = 3;
inline constexpr int LOG_STATE = 5;

inline void log(int level, const Kr_1_1::String& text, const char* source, int line, const char* function = nullptr)
{
    Models::appendLogMsgExt(text, level, source, line, function);
}

} // namespace Tz::angles
