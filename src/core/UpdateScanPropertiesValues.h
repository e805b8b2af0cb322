#pragma once
// Properties of a scan's target drive that the host shows before recording, and that the raw
// scan writer checks before each scan data stream.
#include "host/base/String.h"

namespace Tz {

class UpdateScanPropertiesValues {
public:
    // The space free to the caller on the volume of `path` (a folder, or a file whose folder is
    // taken), in MiB. False, with a level-1 log entry and `freeMiB` unchanged, when the path
    // names neither, is empty, or the volume cannot be asked.
    static bool calcFreeDiskSpace(const Kr_1_1::String& path, double& freeMiB);
    // The free space as a whole number of MiB (half away from zero) in the host's number
    // text; "?" when calcFreeDiskSpace fails.
    static Kr_1_1::String inqFreeDiskSpaceString(const Kr_1_1::String& path);
};

} // namespace Tz
