// The scans' add-to-tree operation: unique identifiers, the payload of raw scans and the
// filing into scan group folders, with the faults of each add.
#include "plugin/KelvoDataOps.h"
#include "rawscan/loader/Scan2DataScanGroups.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawFolderBuilder.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include "host/model/AllocMain.h"
#include "host/model/ImportAction.h"
#include "host/model/RootObject.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/ImportControl.h"

#include <gtest/gtest.h>

using namespace Tz;
namespace groups = Tz::Scan2DataScanGroups;
using host::testkit::FaultScope;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// Builds a library scan and wraps it in an object. Group id and group name are attributes of the
// scanner record, and a nil id or a null name writes none, so the default call gives an ungrouped
// scan. The recording time matters where scans of one group compete over the folder's name. Each
// scan gets a freshly generated scan id, so identifiers clash only where a test copies one on
// purpose.
SmartPtr<PtSetObject> scanOf(const Uuid& group = Uuid(), const char* name = nullptr, double time = 0.0)
{
    SmartPtr<Scan2DataR> data(new Scan2DataR(String(L"s")));
    const SmartPtr<ScannerParam> param = data->getScannerParamNonConst();
    if (!group.isNil())
        param->set<Uuid>(groups::GROUP_ID_ATTR, group);
    if (name)
        param->set<String>(groups::GROUP_NAME_ATTR, String(name));
    SmartPtr<PtSetObject> o(new PtSetObject);
    o->setPointSet(SmartPtr<PointSet>(data.get()));
    o->setRecordingTime(time);
    o->setScanId(Uuid::generate());
    return o;
}

// A null parent leaves the folder outside the tree, and a nil id leaves it the UUID it was
// constructed with. Passing a scan group's id as the UUID makes the folder stand for that group,
// because the folder of a group carries the group id as its own UUID.
SmartPtr<PtSetFolder> folder(Object* parent, const Uuid& id = Uuid(), const char* name = nullptr)
{
    SmartPtr<PtSetFolder> f(new PtSetFolder);
    if (!id.isNil())
        f->setUuid(id);
    if (name)
        f->setName(String(name));
    if (parent)
        parent->addChild(SmartPtr<Object>(f.get()), Object::ADD_CHILD);
    return f;
}

void add(Object& parent, const SmartPtr<PtSetObject>& o) { parent.addChild(SmartPtr<Object>(o.get()), Object::ADD_CHILD); }

// Counts direct children only, not deeper descendants. The cast also accepts classes derived from
// T, so a count of 1 means one child that is a T or a subclass of it.
template <class T>
size_t childrenOf(const Object& o)
{
    size_t n = 0;
    for (const auto& c : o.getChildList())
        n += dynamic_cast<const T*>(c.get()) != nullptr;
    return n;
}

// A project with its scan folder "Scans".
struct Project {
    // Must stay declared before scans, whose initializer already hangs the folder below this root;
    // members are initialized in order of declaration.
    SmartPtr<RootObject> root{new RootObject};
    SmartPtr<PtSetFolder> scans = folder(root.get(), Uuid(), "Scans");
    // The scan folder is registered outside the project, so the destructor has to take it back;
    // otherwise the next test would start with this project's folder.
    Project() { host::testkit::setScanFolder(scans); }
    ~Project() { host::testkit::setScanFolder(nullptr); }
    int addToTree(const SmartPtr<PtSetObject>& o, SmartPtr<Object>& added)
    {
        AllocMain hold(true);
        return KelvoDataOps::addScanToTree(root.get(), o, added, hold);
    }
    int addToTree(const SmartPtr<PtSetObject>& o)
    {
        SmartPtr<Object> added;
        const int r = addToTree(o, added);
        // Ties the out parameter to the result. Codes 3 and 28 mean the scan did not get into the
        // tree, so nothing is handed back. Other codes hand back the scan itself, including 277,
        // where the scan is filed but its payload failed.
        EXPECT_EQ(added.get(), r == 3 || r == 28 ? nullptr : static_cast<Object*>(o.get()));
        return r;
    }
};

// A raw scan of the fixture, imported as the host imports it.
SmartPtr<PtSetObject> rawScan(const String& dir, bool index, const char* brokenIndex = nullptr)
{
    kelvo::test::RawScanFixtureOptions o;
    o.format = 2;
    o.index = index;
    o.lines = 8;
    o.pointsPerHalfLine = 20;
    kelvo::test::makeRawScanFolder(dir, o);
    // Overwrites the index the fixture has just written and does so before the import. The import
    // below still has to return 0, so a broken index shows up only once the scan is added to the
    // tree.
    if (brokenIndex)
        kelvo::test::RawFolderBuilder(std::filesystem::path(dir.wstr())).writeIndex(brokenIndex);
    SmartPtr<Scan2DataR> data(new Scan2DataR());
    EXPECT_EQ(data->importV9(dir), 0);
    data->fileInfo.stringPath = dir;
    SmartPtr<PtSetObject> obj(new PtSetObject);
    obj->setPointSet(SmartPtr<PointSet>(data.get()));
    return obj;
}

} // namespace

TEST(AddScanToTree, ClashingIdentifiersAreRenewed)
{
    Project p;
    const SmartPtr<PtSetObject> present = scanOf();
    add(*p.scans, present);
    // The same scan id: a new one, the object's UUID kept.
    SmartPtr<PtSetObject> b = scanOf();
    // Only the scan id is copied here. The two UUIDs differ from the start, so renewing the UUID
    // as well would break references to the object without need.
    b->setScanId(present->getScanId());
    const Uuid bUuid = b->getUuid();
    EXPECT_EQ(p.addToTree(b), 0);
    EXPECT_NE(b->getScanId(), present->getScanId());
    EXPECT_EQ(b->getUuid(), bUuid);
    // Both clash: both renewed.
    SmartPtr<PtSetObject> c = scanOf();
    c->setScanId(present->getScanId());
    c->setUuid(present->getUuid());
    EXPECT_EQ(p.addToTree(c), 0);
    EXPECT_NE(c->getScanId(), present->getScanId());
    EXPECT_NE(c->getUuid(), present->getUuid());
    EXPECT_EQ(c->getParent(), p.scans.get());
}

TEST(AddScanToTree, ScansWithoutGroupGoToTheScanFolder)
{
    Project p;
    // Without a record at all.
    SmartPtr<PtSetObject> bare = scanOf();
    // Takes the record away after construction. The lookup of the group id then meets a null
    // record and has to treat the scan as ungrouped.
    static_cast<Scan2DataBase*>(bare->getPointSet().get())->scannerParam = nullptr;
    EXPECT_EQ(p.addToTree(bare), 0);
    EXPECT_EQ(bare->getParent(), p.scans.get());

    // Not a library scan: not added.
    SmartPtr<PtSetObject> other(new PtSetObject);
    // A plain PointSet is not a library scan, so the add stops with 3 and leaves the object
    // without a parent.
    other->setPointSet(SmartPtr<PointSet>(new PointSet));
    EXPECT_EQ(p.addToTree(other), 3);
    EXPECT_EQ(other->getParent(), nullptr);

    // The scan folder refuses: 28.
    {
        // Makes addChild fail while the scope lives. It ends with the block because the folders
        // built further down need a working addChild.
        FaultScope refuse("object.addChild");
        EXPECT_EQ(p.addToTree(scanOf()), 28);
    }

    // The scan folder is a group in a group in the plain folder P: filed in P.
    const Uuid g1 = Uuid::generate(), g2 = Uuid::generate();
    const SmartPtr<PtSetFolder> plain = folder(p.root.get(), Uuid(), "P");
    const SmartPtr<PtSetFolder> outer = folder(plain.get(), g1);
    // A scan with the folder's own id is put inside, which makes the folder a real group folder.
    // The same is done for inner, so the search for a place climbs from inner (g2) over outer (g1)
    // to P, the first folder that is no group.
    add(*outer, scanOf(g1));
    const SmartPtr<PtSetFolder> inner = folder(outer.get(), g2);
    add(*inner, scanOf(g2));
    host::testkit::setScanFolder(inner);
    SmartPtr<PtSetObject> s = scanOf();
    EXPECT_EQ(p.addToTree(s), 0);
    EXPECT_EQ(s->getParent(), plain.get());
}

TEST(AddScanToTree, RawScansGetTheirPayload)
{
    kelvo::test::TempFolder tmp;
    Project p;
    SmartPtr<PtSetObject> good = rawScan(String((tmp.path() / "A.qsx").string()), true);
    EXPECT_EQ(p.addToTree(good), 0);
    // An intact index yields two binary payload children on the scan; the broken one below yields
    // none.
    EXPECT_EQ(childrenOf<GenericBinaryObjectV2>(*good), 2u);

    SmartPtr<PtSetObject> broken = rawScan(String((tmp.path() / "B.qsx").string()), true, "{\"files\": [");
    // The payload failure is reported after filing. The scan stays in the scan folder, so a caller
    // must not read 277 as "not added".
    EXPECT_EQ(p.addToTree(broken), 277);
    EXPECT_EQ(broken->getParent(), p.scans.get());
    EXPECT_EQ(childrenOf<GenericBinaryObjectV2>(*broken), 0u);
}

TEST(AddScanToTree, TheSecondScanOfAGroupMakesItsFolder)
{
    Project p;
    const Uuid g = Uuid::generate();
    const SmartPtr<PtSetObject> a = scanOf(g, "Old", 1.0);
    // Added directly and not through the operation, so the first scan of the group lies loose in
    // the scan folder and no group folder exists yet.
    add(*p.scans, a);
    SmartPtr<PtSetObject> b = scanOf(g, nullptr, 2.0);
    EXPECT_EQ(p.addToTree(b), 0);
    // The parent is read from the first scan, not the second, to show that it was moved too. The
    // new folder takes the group id as its UUID and sits where the scan used to be.
    auto* group = dynamic_cast<PtSetFolder*>(a->getParent());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(b->getParent(), group);
    EXPECT_EQ(group->getUuid(), g);
    EXPECT_EQ(group->getParent(), p.scans.get());
}

TEST(AddScanToTree, AScanJoinsItsGroupsFolder)
{
    Project p;
    const Uuid g = Uuid::generate();
    const SmartPtr<PtSetFolder> group = folder(p.scans.get(), g, "ScanGroup");
    add(*group, scanOf(g, "Old", 1.0));
    SmartPtr<PtSetObject> b = scanOf(g, "Station 7", 2.0);
    Kr_1_1::Mat4d<double> moved = Kr_1_1::Mat4d<double>::identity();
    // Element 12 is the x translation, so the scan arrives displaced by 5. Joining the group has
    // to reset this transformation to identity and leave exactly one ScanFit below the scan.
    moved[12] = 5.0;
    b->setTrafo(moved);
    EXPECT_EQ(p.addToTree(b), 0);
    EXPECT_EQ(b->getParent(), group.get());
    EXPECT_EQ(group->getParent(), p.scans.get());
    EXPECT_EQ(group->getName(), String(L"Station 7"));  // the newest scan's name
    EXPECT_EQ(b->getTrafo(), Kr_1_1::Mat4d<double>::identity());
    ASSERT_EQ(childrenOf<ScanFit>(*b), 1u);
    EXPECT_TRUE(groups::hasGroupMarker(*b));

    // The scan's add refused: 3, the folder and its scans back in the tree.
    {
        // The same refusal that gives 28 for an ungrouped scan gives 3 here, since it hits the
        // step that puts the scan into its group folder.
        FaultScope refuse("object.addChild");
        SmartPtr<PtSetObject> c = scanOf(g, nullptr, 3.0);
        EXPECT_EQ(p.addToTree(c), 3);
        EXPECT_EQ(c->getParent(), nullptr);
    }
    EXPECT_EQ(group->getParent(), p.scans.get());
    // The two are the scan placed by hand and b; the refused scan c must not be among them.
    EXPECT_EQ(childrenOf<PtSetObject>(*group), 2u);

    // A payload that fails while joining: 277.
    kelvo::test::TempFolder tmp;
    SmartPtr<PtSetObject> raw = rawScan(String((tmp.path() / "C.qsx").string()), true, "not json");
    // The group id is written after the import, into the record the import left in the scan. The
    // scan then takes the joining path, where the payload failure is again reported with the scan
    // left in place.
    static_cast<Scan2DataBase*>(raw->getPointSet().get())->scannerParam->set<Uuid>(groups::GROUP_ID_ATTR, g);
    EXPECT_EQ(p.addToTree(raw), 277);
    EXPECT_EQ(raw->getParent(), group.get());
}

TEST(AddScanToTree, APresentScanOutsideAFolderIsNoGroupToJoin)
{
    Project p;
    const Uuid g = Uuid::generate();
    // The present scan of the group hangs below a Transform and not below a PtSetFolder. Matching
    // the group id alone is therefore not enough to join, and the new scan goes to the scan
    // folder.
    const SmartPtr<Transform> t(new Transform(0, p.root.get()));
    add(*t, scanOf(g));
    SmartPtr<PtSetObject> b = scanOf(g);
    EXPECT_EQ(p.addToTree(b), 0);
    EXPECT_EQ(b->getParent(), p.scans.get());
}
