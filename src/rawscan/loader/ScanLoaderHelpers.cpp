/*
 * Brings one scan file into the open model and hands back its object. loadScan() notes which scan
 * identities exist, triggers the host's import by setting an attribute on the root, and takes the
 * one identity that is new afterwards as its result. On request it then loads the points while a
 * second thread polls for cancellation; the two threads meet in an atomic flag and in the scan's
 * point-set flags. Small guard classes take back the context marks and join the thread when an
 * exception leaves the function.
 */
#include "rawscan/loader/ScanLoaderHelpers.h"

#include "core/LibraryModule.h"
#include "core/Results.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/Attribute.h"
#include "host/model/ImportAction.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/RootObject.h"
#include "host/model/UiStubs.h"
#include "host/storage/ModelStrings.h"

#include <chrono>
#include <optional>
#include <thread>

namespace Tz::ScanLoaderHelpers {

namespace {

constexpr int WAIT_CURSOR = 0x7F02;
const char* const LOAD_SCAN = "Tz::ScanLoaderHelpers::loadScan";

[[noreturn]] void fail(const char* message, const char* function, int line)
{
    throw InternalErrorException(Kr_1_1::String(message), function, __FILE__, line);
}

// Takes off one separator at most: "a//" becomes "a/", and a path of a single character comes back
// unchanged.
Kr_1_1::String withoutTrailingSeparator(const Kr_1_1::String& path)
{
    const std::wstring& p = path.wstr();
    if (p.size() > 1 && (p.back() == L'/' || p.back() == L'\\'))
        return Kr_1_1::String(p.substr(0, p.size() - 1));
    return path;
}

// Sets the context's import flags for the import and clears them on every way out.
class ImportMarks {
public:
    // With on false, or with a null context, ctx_ stays null and both setting and clearing do
    // nothing.
    ImportMarks(const Kr_1_1::SmartPtr<ModelContext>& ctx, bool on) : ctx_(on ? ctx : nullptr)
    {
        if (ctx_) {
            ctx_->polarPointStores.store(true);
            ctx_->importMarker.store(true);
        }
    }
    ~ImportMarks() { clear(); }
    // loadScan() calls this as soon as the import is over, so the marks do not cover the look-up
    // that follows. Dropping ctx_ makes the destructor's second call do nothing.
    void clear()
    {
        if (ctx_) {
            ctx_->importMarker.store(false);
            ctx_->polarPointStores.store(false);
            ctx_ = nullptr;
        }
    }
    ImportMarks(const ImportMarks&) = delete;
    ImportMarks& operator=(const ImportMarks&) = delete;

private:
    Kr_1_1::SmartPtr<ModelContext> ctx_;
};

// Ends the watcher on every way out of the load: done, then the join.
class Watcher {
public:
    explicit Watcher(WatchArguments args)
    {
        done_.store(false);
        // The thread reads done_ through this pointer, so the object must stay in place until the
        // join; that is why it cannot be copied.
        args.done = &done_;
        thread_ = std::thread(&watchCancel, std::move(args));
    }
    ~Watcher()
    {
        // Set before the join, which would otherwise wait until a cancel request came. The thread
        // may be asleep, so the join can take about 100 ms.
        done_.exchange(true);
        if (thread_.joinable())
            thread_.join();
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The caller's function name and line are passed in so that the exception for a missing root names
// the caller, not this helper.
std::vector<Kr_1_1::SmartPtr<PtSetObject>> allScanObjects(const char* function, int line)
{
    const Kr_1_1::SmartPtr<RootObject> root = Models::theRoot();
    if (!root)
        fail("No root found.", function, line);
    AllocMain hold(true, Models::context(-1));
    CreateList<PtSetObject> list;
    root->classTypeVisitor(list, PtSetObject::Class(), 1);
    return list.objects();
}

} // namespace

std::set<Uuid> getAllScans()
{
    std::set<Uuid> ids;
    for (const auto& scan : allScanObjects("Tz::ScanLoaderHelpers::getAllScans", __LINE__))
        ids.insert(scan->getUuid());
    return ids;
}

Kr_1_1::SmartPtr<PtSetObject> getScanByUUID(const Uuid& id)
{
    for (const auto& scan : allScanObjects("Tz::ScanLoaderHelpers::getScanByUUID", __LINE__))
        if (scan->getUuid() == id)
            return scan;
    fail("Did not find scan.", "Tz::ScanLoaderHelpers::getScanByUUID", __LINE__);
}

void watchCancel(WatchArguments args)
{
    for (;;) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        // Looked at before the cancel info, so a request that arrives after the load has ended is
        // not put on the scan.
        if (args.done->load())
            return;
        // Locked anew in each round and let go at its end. If the owner has destroyed the cancel
        // info, the loop just runs on until done.
        const std::shared_ptr<ICancelInfo> cancel = args.cancelInfo.lock();
        if (cancel && cancel->isCancelled()) {
            args.scan->pointSetFlags.fetch_or(PointSet::PS_UNLOAD_REQUESTED);
            return;
        }
    }
}

Kr_1_1::SmartPtr<PtSetObject> loadScan(const Kr_1_1::String& givenPath, bool loadData, std::weak_ptr<IProgress> progress,
                                       std::weak_ptr<ICancelInfo> cancelInfo, bool markContext)
{
    const Kr_1_1::String path = withoutTrailingSeparator(givenPath);
    const Kr_1_1::SmartPtr<RootObject> root = Models::theRoot();
    if (!root)
        fail("Could not get model.", LOAD_SCAN, __LINE__);
    const CursorShape cursor(WAIT_CURSOR, theModule());
    const std::set<Uuid> before = getAllScans();

    Kr_1_1::SmartPtr<PtSetObject> scan;
    {
        const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
        AllocMain hold(true, ctx);
        ImportMarks marks(ctx, markContext);
        {
            std::optional<SyncAll> sync(std::in_place, false, ctx);
            // The host's import action: the file's path as notify information of the root's
            // attribute 1, then the attribute string 64 into it.
            Kr_1_1::SmartPtr<Kr_1_1::InfoStringMap> info(new Kr_1_1::InfoStringMap);
            info->set(ActionImport::ImportFilePath, path);
            if (Attribute* request = root->getAttribute(RootObject::ATTR_REQUEST))
                request->addNotifyInfo(info.get());
            root->set<Kr_1_1::String>(RootObject::ATTR_REQUEST, AttrStrings::key(64));
            // The hold is given up before the import starts and taken again after it, for the
            // comparison of identities below.
            hold.release();
            sync.reset();  // the import runs here
            hold.lock();
        }
        marks.clear();
        const std::set<Uuid> after = getAllScans();
        std::optional<Uuid> added;
        // With {A, B} before and {A, B, C} after, C is the result. The sizes must differ by
        // exactly one, so an import that adds one scan while another disappears also ends in the
        // failure below.
        if (after.size() == before.size() + 1)
            for (const Uuid& id : after)
                if (!before.count(id))
                    added = id;
        if (!added)
            fail("No scan added.", LOAD_SCAN, __LINE__);
        scan = getScanByUUID(*added);
    }
    const Kr_1_1::SmartPtr<PointSet> ps = scan ? scan->getPointSet() : nullptr;
    if (!ps)
        fail("Could not load scan A", LOAD_SCAN, __LINE__);
    if (!ps->isKindOf(Scan2DataBase::Class()))
        fail("Only works for scan2data.", LOAD_SCAN, __LINE__);
    const Kr_1_1::SmartPtr<Scan2DataBase> data(static_cast<Scan2DataBase*>(ps.get()));
    data->setLoadDataProgressReporter(progress);
    if (ProgressBar::isOperationSkipped())
        fail("Loading skipped by user.", LOAD_SCAN, __LINE__);
    if (!loadData)
        return scan;

    int result = 0;
    {
        const DlgBaseBlock dialogs;
        // Declared after dialogs and therefore destroyed first: the thread is joined before the
        // dialog block ends and before the result is judged. Its copy of data holds a reference to
        // the scan for as long as it polls.
        const Watcher watcher(WatchArguments{progress, cancelInfo, data, nullptr});
        result = toErrorResult(scan->loadData(-1));
    }
    if (result != 0)
        throw InternalErrorException(Kr_1_1::String::format("Error loading scan, error code %d.", result), LOAD_SCAN,
                                     __FILE__, __LINE__);
    return scan;
}

} // namespace Tz::ScanLoaderHelpers
