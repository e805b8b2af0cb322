#pragma once
// Getting a scan from a file into the project in one call: the host's import of the path,
// the one scan object it added, and, on request, its data loaded while a watcher thread
// passes a cancel request on to the scan.
#include "scan/Scan2DataBase.h"

#include "host/base/String.h"
#include "host/base/Uuid.h"
#include "host/model/PtSetObject.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <atomic>
#include <memory>
#include <set>

namespace Tz::ScanLoaderHelpers {

// Imports the file (a trailing '/' or '\' is dropped unless the path is "/"), finds the one
// new scan object and, with loadData, loads all its data: a warning result counts as success
// (a cancelled load too, 24). markContext sets the current model context's polar-store flag
// (the scan creator then makes Scan2DataR stores) and its import marker for the import. Every
// failure is a Tz::InternalErrorException: "Could not get model.", "No scan added." (none or
// more than one), "Did not find scan.", "Could not load scan A" (no scan object or point
// set), "Only works for scan2data.", "Loading skipped by user.", "Error loading scan, error
// code N."; an exception of the load itself passes through. Nothing the import added is
// removed on failure.
Kr_1_1::SmartPtr<PtSetObject> loadScan(const Kr_1_1::String& path, bool loadData, std::weak_ptr<IProgress> progress,
                                       std::weak_ptr<ICancelInfo> cancelInfo, bool markContext);

// The identities of every scan object of the project; throws "No root found." without a root.
std::set<Uuid> getAllScans();
// The scan object of that identity; throws "No root found." and "Did not find scan.".
Kr_1_1::SmartPtr<PtSetObject> getScanByUUID(const Uuid& id);

// What the watcher thread holds.
struct WatchArguments {
    std::weak_ptr<IProgress> progress;  // carried, not used
    std::weak_ptr<ICancelInfo> cancelInfo;
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    const std::atomic<bool>* done = nullptr;
};

// Every 100 ms until *done: when the cancel info still exists and asks to cancel, sets the
// scan's unload request (0x100 of its point-set flags) and ends.
void watchCancel(WatchArguments args);

} // namespace Tz::ScanLoaderHelpers
