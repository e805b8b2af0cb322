#pragma once
// Scripts the host's import (root attribute 1 with the attribute string 64) and its scan
// folder for a test.
#include "host/model/ImportAction.h"

namespace host::testkit {

// What an import does from now on: the function gets the root and the path (empty: the
// host's default import).
inline void setImportAction(std::function<void(Tz::RootObject&, const Kr_1_1::String&)> action)
{
    host::setImportAction(std::move(action));
}
// The folder ModelStorage::inquireScanFolder gives (null: the root's "Scans").
inline void setScanFolder(Kr_1_1::SmartPtr<Tz::PtSetFolder> folder) { host::setScanFolder(std::move(folder)); }

// Both for a scope.
class ImportScope {
public:
    explicit ImportScope(std::function<void(Tz::RootObject&, const Kr_1_1::String&)> action)
    {
        setImportAction(std::move(action));
    }
    ~ImportScope()
    {
        setImportAction({});
        setScanFolder(nullptr);
    }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;
};

} // namespace host::testkit
