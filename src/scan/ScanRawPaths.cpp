// The scan's raw scan data: the layout of the raw scan folder its storage holds.
#include "scan/RawScanDetection.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

namespace Tz {

std::shared_ptr<RawScanPaths> Scan2DataBase::getRawScanDataPaths() const
{
    Kr_1_1::String path;
    {
        ScanWriteLockGuard lock(this);
        path = fileInfo.stringPath;
    }
    if (path.isEmpty())
        return {};
    return std::shared_ptr<RawScanPaths>(detectRawScanPaths(path.wstr()));
}

bool Scan2DataBase::hasRawStreams() const { return getRawScanDataPaths() != nullptr; }

} // namespace Tz
