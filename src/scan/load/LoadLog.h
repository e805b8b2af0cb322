#pragma once
// Log helpers of the scan load: every entry names the source "TzScan2Data" and the function.
#include "host/base/String.h"
#include "host/model/Models.h"
#include "host/model/UiStubs.h"

namespace Tz::loadlog {

inline constexpr const char* SOURCE = "TzScan2Data";
inline constexpr const char* LOAD_DATA = "Tz::Scan2DataBase::loadData";

inline void entry(int level, const Kr_1_1::String& text, int line, const char* function = LOAD_DATA)
{
    Models::logMsgOnline(level, text, SOURCE, line, function);
}

// "Returns with Error Code: <code>" at level 2.
inline void resultCode(int code, int line, const char* function = LOAD_DATA)
{
    entry(host::log::ResultCode, Kr_1_1::String(L"Returns with Error Code: ") + Kr_1_1::String::number(code), line,
          function);
}

// A text of the host's main library.
inline Kr_1_1::String hostText(int id) { return Tz::hostText(static_cast<uint32_t>(id)); }

} // namespace Tz::loadlog
