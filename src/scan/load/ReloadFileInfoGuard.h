#pragma once
// Points a scan's file info at the storage its container keeps the data in for the length of
// a load, and puts the scan's own file info back afterwards: a save may have to load the
// scan first, from where the project holds it, whatever file the scan was last read from.
#include "host/storage/FileInfo.h"

namespace Tz {

class AllocMain;
class Scan2DataBase;

class ReloadFileInfoGuard {
public:
    // hold: the caller's hold of the current model context, which the container's path
    // operations ask for. A scan without a container keeps its file info.
    ReloadFileInfoGuard(Scan2DataBase& scan, AllocMain& hold);
    ~ReloadFileInfoGuard();
    ReloadFileInfoGuard(const ReloadFileInfoGuard&) = delete;
    ReloadFileInfoGuard& operator=(const ReloadFileInfoGuard&) = delete;

private:
    Scan2DataBase& scan_;
    FileInfo kept_;
};

} // namespace Tz
