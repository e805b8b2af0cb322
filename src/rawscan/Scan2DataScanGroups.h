#pragma once
// Scan groups: scans recorded together, kept in one folder of the project. For now the
// default name of such a folder.
#include "host/base/String.h"

namespace Tz {

class Scan2DataScanGroups {
public:
    // "ScanGroup"; built when the library loads.
    static const Kr_1_1::String DEFAULT_SCANGROUP_FOLDERNAME;
};

} // namespace Tz
