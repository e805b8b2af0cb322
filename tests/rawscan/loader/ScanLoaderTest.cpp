// The scan loader over scripted imports: what it finds, what it refuses, and the cancel
// watcher of the data load.
#include "rawscan/loader/ScanLoaderHelpers.h"

#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/base/Exceptions.h"
#include "host/model/ModelContext.h"
#include "host/model/RootObject.h"
#include "host/model/UiStubs.h"
#include "host/testkit/ImportControl.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace Tz;
namespace loader = Tz::ScanLoaderHelpers;
using host::testkit::ImportScope;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// A scan whose data load runs a script.
class ScriptedScan : public Scan2DataR {
public:
    std::function<int(ScriptedScan&)> load = [](ScriptedScan&) { return 0; };
    int loads = 0;
    int loadData(int) override
    {
        // Counted before the script runs, so a load that throws or fails counts too.
        ++loads;
        return load(*this);
    }
};

SmartPtr<PtSetObject> scanObject(SmartPtr<PointSet> ps)
{
    SmartPtr<PtSetObject> o(new PtSetObject);
    o->setPointSet(std::move(ps));
    return o;
}

std::string messageOf(const std::function<void()>& f)
{
    // An empty result means that nothing was thrown. Exceptions of other types are not caught and
    // fail the test.
    try {
        f();
    } catch (const InternalErrorException& e) {
        return e.getMessage().toUtf8();
    }
    return "";
}

class ScanLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is global state, so the earlier one is kept and put back in TearDown, even
        // after a test has set it to null.
        previous_ = Models::theRoot();
        Models::setTheRoot(root_);
    }
    void TearDown() override { Models::setTheRoot(previous_); }

    // Each import adds the given objects to the root and remembers the path.
    std::function<void(RootObject&, const String&)> adds(std::vector<SmartPtr<PtSetObject>> objects)
    {
        // The objects are captured by value: the smart pointers in the callback keep them alive
        // until the import runs, after the caller's initializer list is gone.
        return [this, objects](RootObject& root, const String& path) {
            paths_.push_back(path);
            for (const auto& o : objects)
                root.addChild(SmartPtr<Object>(o.get()), Object::ADD_CHILD);
        };
    }

    SmartPtr<RootObject> root_{new RootObject};
    SmartPtr<RootObject> previous_;
    std::vector<String> paths_;
};

} // namespace

TEST_F(ScanLoader, FindsTheOneNewScan)
{
    SmartPtr<ScriptedScan> data(new ScriptedScan);
    const SmartPtr<PtSetObject> object = scanObject(SmartPtr<PointSet>(data.get()));
    {
        ImportScope scope(adds({object}));
        EXPECT_EQ(loader::loadScan(String(L"/data/scan.fls/"), false, {}, {}, false), object);
    }
    // The root already holds the scan of the first import. The loader has to tell the new one from
    // it, so a plain count of the scans would not do.
    ImportScope scope(adds({scanObject(SmartPtr<PointSet>(new ScriptedScan))}));
    loader::loadScan(String(L"/data/scan.fls"), false, {}, {}, false);
    ASSERT_EQ(paths_.size(), 2u);
    EXPECT_EQ(paths_[0], String(L"/data/scan.fls"));  // a trailing '/' gives the same path
    EXPECT_EQ(paths_[1], paths_[0]);
    EXPECT_EQ(data->loads, 0);  // without loadData
    EXPECT_EQ(loader::getAllScans().size(), 2u);
    EXPECT_EQ(loader::getScanByUUID(object->getUuid()), object);
    EXPECT_EQ(messageOf([] { loader::getScanByUUID(Uuid::generate()); }), "Did not find scan.");
}

TEST_F(ScanLoader, RefusalsAreExceptions)
{
    const auto load = [] { loader::loadScan(String(L"/x"), true, {}, {}, false); };
    {
        ImportScope scope(adds({}));
        EXPECT_EQ(messageOf(load), "No scan added.");
    }
    {
        // Two new scans get the same message as none: the loader takes the result only when
        // exactly one was added.
        ImportScope scope(adds({scanObject(SmartPtr<PointSet>(new ScriptedScan)),
                                scanObject(SmartPtr<PointSet>(new ScriptedScan))}));
        EXPECT_EQ(messageOf(load), "No scan added.");
    }
    {
        // A plain point set of the base class is turned down by its type, before any data is
        // loaded.
        ImportScope scope(adds({scanObject(SmartPtr<PointSet>(new PointSet(String(L"p"))))}));
        EXPECT_EQ(messageOf(load), "Only works for scan2data.");
    }
    {
        ImportScope scope(adds({scanObject(nullptr)}));
        EXPECT_EQ(messageOf(load), "Could not load scan A");
    }
    {
        SmartPtr<ScriptedScan> data(new ScriptedScan);
        ImportScope scope(adds({scanObject(SmartPtr<PointSet>(data.get()))}));
        // The skip must take effect before the data load, which the count of 0 below confirms.
        host::testkit::SkipScope skip(0);
        EXPECT_EQ(messageOf(load), "Loading skipped by user.");
        EXPECT_EQ(data->loads, 0);
    }
    // Comes last because the cases above need the root for their imports.
    Models::setTheRoot(nullptr);
    EXPECT_EQ(messageOf(load), "Could not get model.");
    EXPECT_EQ(messageOf([] { loader::getAllScans(); }), "No root found.");
    EXPECT_EQ(messageOf([] { loader::getScanByUUID(Uuid::generate()); }), "No root found.");
}

TEST_F(ScanLoader, LoadResults)
{
    const struct {
        int code;
        std::string message;
    } rows[] = {{0, ""}, {209, ""}, {24, ""}, {18, "Error loading scan, error code 18."}};
    for (const auto& r : rows) {
        SmartPtr<ScriptedScan> data(new ScriptedScan);
        bool blocked = false;
        data->load = [&](ScriptedScan&) {
            // Read inside the load, because the block on dialogs matters while it runs and may be
            // lifted again by the time loadScan returns.
            blocked = DlgBaseBlock::isBlocked();
            return r.code;
        };
        const SmartPtr<PtSetObject> object = scanObject(SmartPtr<PointSet>(data.get()));
        ImportScope scope(adds({object}));
        // Stays null when loadScan throws, as the assignment is then never reached. That is what
        // the comparison for code 18 relies on.
        SmartPtr<PtSetObject> got;
        EXPECT_EQ(messageOf([&] { got = loader::loadScan(String(L"/x"), true, {}, {}, false); }), r.message) << r.code;
        EXPECT_EQ(got, r.message.empty() ? object : nullptr) << r.code;
        EXPECT_EQ(data->loads, 1);
        EXPECT_TRUE(blocked);
    }
}

TEST_F(ScanLoader, CancelReachesTheLoadAndThrowsPassThrough)
{
    auto cancel = std::make_shared<host::CancelFlag>();
    SmartPtr<ScriptedScan> data(new ScriptedScan);
    std::chrono::steady_clock::duration seen{};
    // The load cancels its own run and then waits for the unload request. This thread is busy in
    // the loop, so the request has to come from the watcher's thread; without it the loop would
    // not end.
    data->load = [&](ScriptedScan& s) {
        const auto asked = std::chrono::steady_clock::now();
        cancel->cancel();
        while (!(s.pointSetFlags.load() & PointSet::PS_UNLOAD_REQUESTED))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = std::chrono::steady_clock::now() - asked;
        return 24;
    };
    {
        ImportScope scope(adds({scanObject(SmartPtr<PointSet>(data.get()))}));
        loader::loadScan(String(L"/x"), true, {}, cancel, false);
    }
    // Bounds the time from the cancel to the request, which limits how slowly the watcher may look
    // at the flag.
    EXPECT_LT(seen, std::chrono::milliseconds(250));

    // A load that throws: the exception comes out, the watcher is joined.
    SmartPtr<ScriptedScan> throwing(new ScriptedScan);
    // The return type must be written out: a lambda that just throws is deduced as void and does
    // not fit a function returning int.
    throwing->load = [](ScriptedScan&) -> int { throw std::runtime_error("load broke"); };
    ImportScope scope(adds({scanObject(SmartPtr<PointSet>(throwing.get()))}));
    // The cancel flag is still set from the first part, so this also covers a load that starts
    // already cancelled. The exception must arrive with its own type.
    EXPECT_THROW(loader::loadScan(String(L"/x"), true, {}, cancel, false), std::runtime_error);
}

TEST_F(ScanLoader, MarkedContextMakesPolarStores)
{
    const SmartPtr<ModelContext> ctx = Models::context(-1);
    // The marked round comes first, so a mark that was left standing would show up in the unmarked
    // round.
    for (bool mark : {true, false}) {
        bool marker = false;
        const Kr_1_1::TzClass* made = nullptr;
        ImportScope scope([&](RootObject& root, const String&) {
            marker = ctx->importMarker.load();
            // The smart pointer adds its own reference to the one handed over. Releasing that one
            // leaves a count of one; without the release the point set would never be freed.
            SmartPtr<PointSet> ps(Scan2DataBase::createPointSetForFactory());
            ps->release();  // the creator hands over one reference
            made = ps->getClassType();
            root.addChild(SmartPtr<Object>(scanObject(ps).get()), Object::ADD_CHILD);
        });
        loader::loadScan(String(L"/x"), false, {}, {}, mark);
        EXPECT_EQ(made, mark ? Scan2DataR::Class() : Scan2DataXYZ::Class()) << mark;
        // The mark is read during the import, the flags below after it: the loader must set the
        // mark before importing and take it down before it returns.
        EXPECT_EQ(marker, mark);
        EXPECT_FALSE(ctx->polarPointStores.load());
        EXPECT_FALSE(ctx->importMarker.load());
    }
}
