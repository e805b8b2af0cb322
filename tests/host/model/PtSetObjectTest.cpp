/*
 * Exercises a scan object that reacts to attribute writes: one request key triggers a reload,
 * while other requests and states are just recorded for reading back. The reload runs during the
 * write, or when the outermost SyncAll closes if one is open. A hook shared by the whole process
 * can take the place of the reload, so a test can make it fail or throw; it has to be cleared
 * afterwards, or later tests would reload through it.
 */
#include "host/model/AllocMain.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Clears the hook on the way out of a test, also after a failed ASSERT. The hook may capture
// locals of the test by reference, so declare this after them: it must not outlive them.
struct HookScope {
    explicit HookScope(std::function<bool(PtSetObject&)> h) { host::setScanReloadHook(std::move(h)); }
    ~HookScope() { host::setScanReloadHook(nullptr); }
};

bool request(PtSetObject& o, const String& text) { return o.set<String>(PtSetObject::ATTR_REQUEST, text); }

} // namespace

TEST(PtSetObject, KeyFiveReloadsAtOnceOrAtTheEndOfTheOutermostSyncAll)
{
    SmartPtr<PtSetObject> scan(new PtSetObject);
    ASSERT_TRUE(request(*scan, AttrStrings::key(5)));
    EXPECT_EQ(scan->reloadCount(), 1);
    EXPECT_TRUE(scan->isLoaded());

    // Unload first, so that isLoaded() can tell a postponed reload from one that already ran when
    // the inner scope closed.
    scan->unloadData(false);
    {
        SyncAll outer(false);
        {
            SyncAll inner(false);
            ASSERT_TRUE(request(*scan, AttrStrings::key(5)));
        }
        EXPECT_EQ(scan->reloadCount(), 1);
        EXPECT_FALSE(scan->isLoaded());
    }
    EXPECT_EQ(scan->reloadCount(), 2);
    EXPECT_TRUE(scan->isLoaded());

    // Any other request is only recorded.
    ASSERT_TRUE(request(*scan, AttrStrings::key(6)));
    EXPECT_EQ(scan->reloadCount(), 2);
    const auto seen = scan->requestsSeen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], AttrStrings::key(6));
}

TEST(PtSetObject, TheNewCalibrationPatternAndAFailingReload)
{
    // The caller holds the context exclusively, writes the request inside a SyncAll, gives
    // the hold back before the scope ends, and reads the loaded state afterwards.
    bool hookHeldTheContext = false;
    HookScope hook([&](PtSetObject&) {
        AllocMain reloadHold(true);
        hookHeldTheContext = reloadHold.isHeld();
        return false;  // the reload fails
    });
    SmartPtr<PtSetObject> scan(new PtSetObject);
    AllocMain hold(true);
    {
        SyncAll sync(false);
        request(*scan, AttrStrings::key(5));
        // The reload runs when sync closes and its hook takes an AllocMain of its own, so this
        // hold is given back while sync is still open.
        hold.release();
    }
    hold.lock();
    EXPECT_TRUE(hookHeldTheContext);
    EXPECT_FALSE(scan->isLoaded());
    EXPECT_EQ(scan->loadDataAndUnloadUnusedData(), 27);

    // This replaces the failing hook; the HookScope above clears this one too.
    host::setScanReloadHook([](PtSetObject&) -> bool { throw std::runtime_error("disk gone"); });
    host::testkit::LogCapture log;
    // No SyncAll is open here, so the reload runs within this write.
    request(*scan, AttrStrings::key(5));  // a throwing reload ends in the log
    EXPECT_FALSE(scan->isLoaded());
    EXPECT_TRUE(log.find(String(L"disk gone")));
}

TEST(PtSetObject, PicturesFolderAndIdentity)
{
    SmartPtr<PtSetObject> scan(new PtSetObject);
    EXPECT_TRUE(scan->findPicturesFolder(false).isNull());
    auto made = scan->findPicturesFolder(true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getName(), ModelStrings::key(7));
    // The lookup must return the folder just made; making another would raise the child count to
    // 2.
    EXPECT_EQ(scan->findPicturesFolder(false), made);
    EXPECT_EQ(scan->getNumChildren(), 1u);

    SmartPtr<PtSetObject> other(new PtSetObject);
    SmartPtr<Object> byObjName(new Transform);
    byObjName->setName(ObjNames::key(13));
    // A folder that the caller added under this object name is accepted as well, without a create
    // step.
    other->addChild(byObjName, 36);
    EXPECT_EQ(other->findPicturesFolder(false), byObjName);

    EXPECT_TRUE(scan->getScanId().isNil());
    const Uuid id = Uuid::generate();
    scan->set<Uuid>(PtSetObject::ATTR_SCAN_ID, id);
    EXPECT_EQ(scan->getScanId(), id);
    scan->set<double>(PtSetObject::ATTR_RECORDING_TIME, 1.7e9);
    EXPECT_EQ(scan->getRecordingTime(), 1.7e9);
    EXPECT_FALSE(scan->hasRawStreams());
}

TEST(PtSetObject, StatesFileNameAndSavePreparationAreTheCallersToSetAndSee)
{
    SmartPtr<PtSetObject> scan(new PtSetObject);
    EXPECT_TRUE(scan->getFileName().isEmpty());
    scan->setFileName(String(L"/data/scan.fls"));
    EXPECT_EQ(scan->getFileName(), String(L"/data/scan.fls"));

    ASSERT_TRUE(scan->set<String>(PtSetObject::ATTR_STATE, AttrStrings::key(25)));
    // Writing the same state again must leave a second entry: states are recorded per write, not
    // per change, and apart from requests.
    ASSERT_TRUE(scan->set<String>(PtSetObject::ATTR_STATE, AttrStrings::key(25)));
    EXPECT_EQ(scan->statesSeen(), (std::vector<String>{AttrStrings::key(25), AttrStrings::key(25)}));
    EXPECT_TRUE(scan->requestsSeen().empty());

    FileInfo target(String(L"/data/project"));
    EXPECT_EQ(scan->prepareSave(target), 0);
    // The code set here comes back unchanged, and both calls record their target.
    scan->setPrepareSaveResult(18);
    EXPECT_EQ(scan->prepareSave(target), 18);
    ASSERT_EQ(scan->prepareSaveTargets().size(), 2u);
    EXPECT_EQ(scan->prepareSaveTargets()[1].stringPath, String(L"/data/project"));
}
