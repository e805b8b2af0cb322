#pragma once
// The reader of compensation data files. For now its runtime class and the first line a
// compensation data file starts with.
#include "frame/LibraryClass.h"

#include "host/base/String.h"

namespace Tz {

class Scan2DataDistCalibStreamReader : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    // "# Varnel Compensation Data"; built when the library loads.
    static const Kr_1_1::String exportHeader;
};

} // namespace Tz
