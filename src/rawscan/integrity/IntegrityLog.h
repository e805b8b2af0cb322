#pragma once
// Entries of the signer and the verification in the host's model log.
#include "host/base/String.h"
#include "host/model/Models.h"

#include <cryptopp/cryptlib.h>

namespace Tz::integrity {

inline constexpr int LOG_ERROR = 1;
inline constexpr int LOG_WARNING = 3;
inline constexpr int LOG_DETAIL = 7;

inline constexpr const char* SOURCE = "RawScanIntegrity";

inline void log(int level, const Kr_1_1::String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

// "CryptoPP <what> failed with error type <n> and error message <text>". Crypto++ messages
// name the failing operation, never key material.
inline Kr_1_1::String cryptoFailure(const char* what, const CryptoPP::Exception& e)
{
    const Kr_1_1::String message(e.GetWhat());
    return Kr_1_1::String::format("CryptoPP %s failed with error type %d and error message %ls", what,
                                  static_cast<int>(e.GetErrorType()), message.wstr().c_str());
}

} // namespace Tz::integrity
