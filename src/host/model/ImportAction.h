#pragma once
// The host's import of a file into the project. Writing the attribute string 64 into the
// root's attribute 1 while an InfoStringMap with ActionImport::ImportFilePath is attached to
// that attribute imports the named file: at the end of the enclosing SyncAll, or at once
// when there is none.
//
// The import (unless a test scripted another, host::setImportAction): each type of the
// point-set factory in turn makes a point set and imports a FileInfo of the path; the first
// that gives 0 goes into a new PtSetObject (a new scan id, the recording time now), filed by
// its class's add-to-tree entry (PointSetImportDataHandler::addToTreeOperation), or appended
// to ModelStorage::inquireScanFolder(root) (mode 32) when its class has none. A non-zero
// result of the entry or an exception is logged at level 1 and nothing is added.
#include "host/base/String.h"
#include "host/model/ObserverInfo.h"
#include "host/model/TreeObjects.h"

#include <functional>
#include <map>

namespace Tz {
class RootObject;
}

namespace Kr_1_1 {

// Texts by key, attached to an observer while a change runs.
class InfoStringMap : public ObserverInfo {
public:
    TZ_HOST_CLASS();
    void set(const String& key, const String& value) { entries_[key.toUtf8()] = value; }
    // The null String when the key is missing.
    String get(const String& key) const;
    bool has(const String& key) const { return entries_.count(key.toUtf8()) != 0; }

private:
    std::map<std::string, String> entries_;
};

} // namespace Kr_1_1

namespace Tz {

struct ActionImport {
    // The key of the file to import.
    static const Kr_1_1::String ImportFilePath;
};

class ModelStorage {
public:
    // The project's scan folder: the one a test set (host::testkit::setScanFolder), else the
    // root's folder "Scans", made (mode 16) on first use. Null without a root.
    static Kr_1_1::SmartPtr<PtSetFolder> inquireScanFolder(RootObject* root);
};

} // namespace Tz

namespace host {

// Replaces the import (an empty function restores the default); it runs with the root and
// the path.
void setImportAction(std::function<void(Tz::RootObject&, const Kr_1_1::String&)> action);
// The scan folder inquireScanFolder gives; null restores the default.
void setScanFolder(Kr_1_1::SmartPtr<Tz::PtSetFolder> folder);
// The default import, for an action that adds to it.
void defaultImport(Tz::RootObject& root, const Kr_1_1::String& path);

} // namespace host
