/*
 * Swaps a scan's file info under its write lock. The constructor keeps the old info, asks the
 * container for the paths with that lock released, then installs the new info; the destructor
 * writes the kept copy back, also when no container was found and nothing had changed.
 */
#include "scan/load/ReloadFileInfoGuard.h"

#include "host/model/PtSetObject.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

namespace Tz {

ReloadFileInfoGuard::ReloadFileInfoGuard(Scan2DataBase& scan, AllocMain& hold) : scan_(scan)
{
    {
        ScanWriteLockGuard lock(&scan_);
        kept_ = scan_.fileInfo;
    }
    PtSetObject* container = scan_.getContainer();
    if (!container)
        return;
    const Kr_1_1::String nil;
    FileInfo reload;
    reload.stringPath = container->getDataStoragePath(hold, nil, 0);
    reload.givenPath = container->getDataGivenPath(hold, nil, 0);
    reload.writeAll = 1;
    reload.flag2 = 0;
    reload.uuid = Uuid();
    reload.index = -1;
    reload.streamName = reload.stringPath;
    reload.elementName = Kr_1_1::String(L"");
    ScanWriteLockGuard lock(&scan_);
    scan_.fileInfo = reload;
}

ReloadFileInfoGuard::~ReloadFileInfoGuard()
{
    ScanWriteLockGuard lock(&scan_);
    scan_.fileInfo = kept_;
}

} // namespace Tz
