/*
 * Turns a file path into a scan object in the project tree. The root runs the installed action or,
 * when there is none, the default import, which tries the factory's point sets until one reads the
 * file and then files the resulting scan. The installed action and the preset scan folder are
 * process-wide and share one mutex, which is held only to read or replace them, not while an
 * import runs.
 */
#include "host/model/ImportAction.h"

#include "host/base/Clock.h"
#include "host/base/File.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/PointSet.h"
#include "host/model/PointSetFactory.h"
#include "host/model/PtSetObject.h"
#include "host/model/RootObject.h"

#include <mutex>

TZ_HOST_CLASS_DEFINE(Kr_1_1::InfoStringMap, Kr_1_1::ObserverInfo, "ViDir")

namespace Kr_1_1 {

String InfoStringMap::get(const String& key) const
{
    const auto it = entries_.find(key.toUtf8());
    return it == entries_.end() ? String() : it->second;
}

} // namespace Kr_1_1

namespace Tz {

const Kr_1_1::String ActionImport::ImportFilePath{L"ImportFilePath"};

} // namespace Tz

namespace host {

namespace {

std::mutex importMutex;

// Allocated once and never deleted, so no destructor runs for it at process exit. Callers lock
// importMutex before they use the reference.
std::function<void(Tz::RootObject&, const Kr_1_1::String&)>& importAction()
{
    static auto* a = new std::function<void(Tz::RootObject&, const Kr_1_1::String&)>;
    return *a;
}

Kr_1_1::SmartPtr<Tz::PtSetFolder>& scanFolder()
{
    static auto* f = new Kr_1_1::SmartPtr<Tz::PtSetFolder>;
    return *f;
}

void logImport(const Kr_1_1::String& text)
{
    Tz::Models::appendLogMsgExt(text, log::Error, __FILE__, __LINE__, "Tz::ActionImport");
}

// Wall time since the clock's epoch as fractional seconds: 1500 ms gives 1.5.
double secondsNow()
{
    const auto ms = clock().wall().time_since_epoch();
    return std::chrono::duration<double>(ms).count();
}

} // namespace

void setImportAction(std::function<void(Tz::RootObject&, const Kr_1_1::String&)> action)
{
    std::lock_guard lock(importMutex);
    importAction() = std::move(action);
}

void setScanFolder(Kr_1_1::SmartPtr<Tz::PtSetFolder> folder)
{
    std::lock_guard lock(importMutex);
    scanFolder() = std::move(folder);
}

void defaultImport(Tz::RootObject& root, const Kr_1_1::String& path)
{
    using namespace Tz;
    const Kr_1_1::SmartPtr<PointSetFactory> factory = Models::getPointSetFactory();
    if (!factory)
        return;
    // A null point set or a non-zero result moves on to the next key. An exception ends the whole
    // import instead, so the remaining keys are not tried.
    for (const Kr_1_1::String& key : factory->keys()) {
        try {
            const Kr_1_1::SmartPtr<PointSet> ps = factory->create(key);
            if (!ps)
                continue;
            FileInfo info;
            info.stringPath = path;
            info.givenPath = path;
            int result = 0;
            {
                // This hold covers the reading alone and ends with the block; a second one is
                // taken below for the change to the tree.
                AllocMain hold(true, Models::context(-1));
                result = ps->import(&info, hold);
            }
            if (result != 0)
                continue;
            Kr_1_1::SmartPtr<PtSetObject> scan(new PtSetObject(0, nullptr));
            scan->setName(getBaseName(path));
            scan->setPointSet(ps);
            scan->setScanId(Uuid::generate());
            scan->setRecordingTime(secondsNow());
            AllocMain hold(true, Models::context(-1));
            const auto& entries = PointSetImportDataHandler::addToTreeOperation;
            // The entry is found by the class of the point set, not by the factory key that made
            // it. The scan folder is used only when there is no entry: an entry that returns an
            // error is logged and does not fall back to the folder.
            if (auto fn = entries.findFunction(ps->getClassType())) {
                Kr_1_1::SmartPtr<Object> parent;
                if (const int r = fn(&root, scan, parent, hold); r != 0)
                    logImport(Kr_1_1::String(L"Adding the imported scan to the project gave ") +
                              Kr_1_1::String::number(r));
            } else if (auto folder = ModelStorage::inquireScanFolder(&root)) {
                folder->addChild(Kr_1_1::SmartPtr<Object>(scan.get()), Object::ADD_CHILD_DETACH);
            }
            return;
        } catch (const std::exception& e) {
            logImport(Kr_1_1::String(L"The import of ") + path + Kr_1_1::String(L" failed: ") +
                      Kr_1_1::String(std::string(e.what())));
            return;
        }
    }
}

} // namespace host

namespace Tz {

Kr_1_1::SmartPtr<PtSetFolder> ModelStorage::inquireScanFolder(RootObject* root)
{
    {
        // A preset folder is returned before the root is looked at, so it is given for a null root
        // as well.
        std::lock_guard lock(host::importMutex);
        if (host::scanFolder())
            return host::scanFolder();
    }
    if (!root)
        return nullptr;
    const Kr_1_1::String name(L"Scans");
    // The search is limited to PtSetFolder's class, which the static_cast below relies on.
    FindObject finder(name, PtSetFolder::Class(), 1, 1);
    if (finder.search(root))
        return Kr_1_1::SmartPtr<PtSetFolder>(static_cast<PtSetFolder*>(finder.getMatch().get()));
    Kr_1_1::SmartPtr<PtSetFolder> folder(new PtSetFolder(0, nullptr));
    folder->setName(name);
    root->addChild(Kr_1_1::SmartPtr<Object>(folder.get()), Object::ADD_CHILD);
    return folder;
}

void RootObject::runImport(const Kr_1_1::String& path)
{
    // The action is copied so that it runs without importMutex. The default import can reach
    // inquireScanFolder, which locks that non-recursive mutex again and would block on itself if
    // it were still held here.
    std::function<void(RootObject&, const Kr_1_1::String&)> action;
    {
        std::lock_guard lock(host::importMutex);
        action = host::importAction();
    }
    if (action)
        action(*this, path);
    else
        host::defaultImport(*this, path);
}

} // namespace Tz
