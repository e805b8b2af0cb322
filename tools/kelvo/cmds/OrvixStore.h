#pragma once
// What the subcommands on panoramic camera accessory scans share: the data store of a run,
// the scan object of a raw scan folder.
#include "host/base/Uuid.h"
#include "host/model/DataStore.h"
#include "host/scanner/ScannerParam.h"

#include <memory>
#include <string>

namespace kelvo::cli {

// Installs the store as the data store service while it lives and puts the previous one back.
class StoreScope {
public:
    explicit StoreScope(std::shared_ptr<Tz::IDataStoreService> store);
    ~StoreScope();
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;

private:
    std::shared_ptr<Tz::IDataStoreService> previous_;
};

// A scan id that stays the same for the same folder, so that a store finds the scan's items
// again: the recording's sequence id (record attribute 34) when it has one, else one made
// from the folder's absolute path.
Tz::Uuid recordingScanId(const Tz::ScannerParam* record, const std::string& absoluteFolder);

} // namespace kelvo::cli
