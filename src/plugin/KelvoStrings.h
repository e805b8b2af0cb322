#pragma once
// The plug-in's own key table (token <-> key), for the host's use.
#include "host/base/KeyTable.h"
#include "host/base/String.h"

#include <cstdint>

namespace Tz {

class KelvoStrings {
public:
    enum Token : uint32_t {
        OPTIMIZE_ANGULAR_COMPENSATION = 0,
        IMPORT_CALIB = 1,
    };

    // A miss gives what the host's key table gives: the null string, and 0xFFFFFFFF.
    static const Kr_1_1::String& key(uint32_t token);
    static uint32_t token(const Kr_1_1::String& key);

    // The entries of the table, closed by the null key with token 2.
    static const KeyTableEntry entries[3];
};

} // namespace Tz
