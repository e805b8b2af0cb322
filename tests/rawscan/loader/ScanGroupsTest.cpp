// Scan groups: which folder is one, finding a group's present scan, and gathering a new scan
// and the present one into a group folder, with the faults of each step.
#include "rawscan/loader/Scan2DataScanGroups.h"

#include "scan/stores/Scan2DataR.h"

#include "host/model/CustAttr.h"
#include "host/model/RootObject.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

using namespace Tz;
namespace groups = Tz::Scan2DataScanGroups;
using host::testkit::FaultScope;
using Kr_1_1::Mat4d;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// A scan object with a scan point set of the group (NIL: none) and name, recorded at `time`.
SmartPtr<PtSetObject> scanOf(const Uuid& group, const char* name = nullptr, double time = 0.0)
{
    SmartPtr<Scan2DataR> data(new Scan2DataR(String(L"s")));
    const SmartPtr<ScannerParam> param = data->getScannerParamNonConst();
    // A nil group leaves the attribute unset instead of storing a nil id, which gives a scan that
    // belongs to no group.
    if (!group.isNil())
        param->set<Uuid>(groups::GROUP_ID_ATTR, group);
    if (name)
        param->set<String>(groups::GROUP_NAME_ATTR, String(name));
    SmartPtr<PtSetObject> o(new PtSetObject);
    // A second smart pointer made from the raw pointer is fine because the reference count lives
    // in the object itself. The point set stays alive when data goes out of scope.
    o->setPointSet(SmartPtr<PointSet>(data.get()));
    o->setRecordingTime(time);
    return o;
}

SmartPtr<PtSetFolder> folder(Object* parent, const Uuid& id = Uuid())
{
    SmartPtr<PtSetFolder> f(new PtSetFolder);
    // Without an id the folder keeps whatever id it was created with; with one, tests can make it
    // equal to the group id of its scans.
    if (!id.isNil())
        f->setUuid(id);
    if (parent)
        parent->addChild(SmartPtr<Object>(f.get()), Object::ADD_CHILD);
    return f;
}

void add(Object& parent, const SmartPtr<PtSetObject>& o) { parent.addChild(SmartPtr<Object>(o.get()), Object::ADD_CHILD); }

Mat4d<double> translation(double x)
{
    Mat4d<double> m = Mat4d<double>::identity();
    m.m[12] = x;
    return m;
}

template <class T>
size_t childrenOf(const Object& o)
{
    // Counts by dynamic_cast, so classes derived from T count too, and a null child does not.
    size_t n = 0;
    for (const auto& c : o.getChildList())
        n += dynamic_cast<const T*>(c.get()) != nullptr;
    return n;
}

// Plain folder F under the root with the present scan A (placed by T) and the new scan B.
struct Scene {
    // The order matters: f is hung under root, and both scans take the group id made before them.
    SmartPtr<RootObject> root{new RootObject};
    Uuid id = Uuid::generate();
    SmartPtr<PtSetFolder> f = folder(root.get());
    SmartPtr<PtSetObject> a = scanOf(id, "Old", 1.0);
    SmartPtr<PtSetObject> b = scanOf(id, nullptr, 2.0);
    Scene()
    {
        add(*f, a);
        add(*f, b);
        a->setTrafo(translation(3.0));
    }
    int group()
    {
        // createScanGroupFolder takes the parent by reference and may put another folder in it.
        // The local copy keeps f pointing at F for the checks afterwards.
        SmartPtr<PtSetFolder> parent = f;
        return groups::createScanGroupFolder(b, parent, a);
    }
};

} // namespace

TEST(ScanGroups, WhichFolderIsAGroupAndWhichScanIsPresent)
{
    const Uuid id = Uuid::generate();
    SmartPtr<PtSetFolder> g = folder(nullptr, id);
    EXPECT_FALSE(groups::isPtSetFolderAScanGroup(g));  // empty
    EXPECT_FALSE(groups::isPtSetFolderAScanGroup(nullptr));
    // The folder has a scan now, but with a foreign group id. It becomes a group with the next
    // add, when one scan carries the folder's own id; the foreign one does not spoil that.
    add(*g, scanOf(Uuid::generate()));
    EXPECT_FALSE(groups::isPtSetFolderAScanGroup(g));
    add(*g, scanOf(id));
    EXPECT_TRUE(groups::isPtSetFolderAScanGroup(g));
    // A scan object without a scan point set is no member.
    SmartPtr<PtSetFolder> plain = folder(nullptr, id);
    add(*plain, SmartPtr<PtSetObject>(new PtSetObject));
    EXPECT_FALSE(groups::isPtSetFolderAScanGroup(plain));

    SmartPtr<RootObject> root(new RootObject);
    // The member lies two folders below the root, so the search has to descend. The temporary
    // pointer to the upper folder may go, as the root holds that folder.
    SmartPtr<PtSetFolder> deep = folder(folder(root.get()).get());
    const SmartPtr<PtSetObject> member = scanOf(id);
    // A scan without a group stands before the member. The search must pass over it, and a search
    // for the nil id must not take it as a match.
    add(*deep, scanOf(Uuid()));
    add(*deep, member);
    EXPECT_EQ(groups::findScanOfGroup(SmartPtr<Object>(root.get()), id), member);
    EXPECT_EQ(groups::findScanOfGroup(SmartPtr<Object>(root.get()), Uuid()), nullptr);
    EXPECT_EQ(groups::findScanOfGroup(SmartPtr<Object>(root.get()), Uuid::generate()), nullptr);
}

TEST(ScanGroups, GroupFolderGathersBothScans)
{
    // The folder's name: newest named scan first, else "ScanGroup".
    const struct {
        const char* oldName;
        const char* newName;
        const char* expected;
    } names[] = {{nullptr, nullptr, "ScanGroup"}, {"Old", nullptr, "Old"}, {"Old", "New", "New"}};
    for (const auto& n : names) {
        Scene s;
        s.a = scanOf(s.id, n.oldName, 1.0);
        s.b = scanOf(s.id, n.newName, 2.0);
        // A new, empty F replaces the scene's own, whose unnamed scans stay behind under the root.
        // Otherwise the child count after grouping would include them.
        s.f = folder(s.root.get());
        add(*s.f, s.a);
        add(*s.f, s.b);
        s.a->setTrafo(translation(3.0));
        ASSERT_EQ(s.group(), 0) << n.expected;
        // The group folder is all that is left in F, so both scans were moved and not copied.
        ASSERT_EQ(s.f->getNumChildren(), 1u);
        auto* g = dynamic_cast<PtSetFolder*>(s.f->getChild(0).get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getName(), String(n.expected));
        EXPECT_EQ(g->getUuid(), s.id);
        EXPECT_EQ(s.a->getParent(), g);
        EXPECT_EQ(s.b->getParent(), g);
        EXPECT_TRUE(groups::isPtSetFolderAScanGroup(SmartPtr<PtSetFolder>(g)));
        for (const auto& scan : {s.a, s.b}) {
            // A's shift of 3 moves up to the group folder and A itself becomes identity, so A
            // stays where it was: 3 + 0 = 3.
            EXPECT_EQ(scan->getTrafo(), (Mat4d<double>::identity()));
            EXPECT_EQ(childrenOf<ScanFit>(*scan), 1u);
            EXPECT_TRUE(scan->getChild(0)->getObjectFlag());
            EXPECT_TRUE(groups::hasGroupMarker(*scan));
        }
        EXPECT_EQ(g->getTrafo(), translation(3.0));
        EXPECT_TRUE(groups::hasGroupMarker(*g));
        // Reads the attribute by its literal name and value as well, so a change to the stored
        // text is noticed even if hasGroupMarker changes along with it.
        const auto* marker = CustAttr<String>::find(*g, String(L"AttrName3"));
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->getValue(), String(L"AttrString211"));
        ASSERT_EQ(childrenOf<ScanManager>(*g), 1u);
        for (const auto& c : g->getChildList())
            if (auto* m = dynamic_cast<ScanManager*>(c.get())) {
                EXPECT_TRUE(m->isMarkedAsFinished());
                EXPECT_TRUE(m->isLocked());
                EXPECT_TRUE(m->getObjectFlag());
            }
    }
}

TEST(ScanGroups, AGroupInsideGroupsGoesUnderTheFirstPlainAncestor)
{
    SmartPtr<RootObject> root(new RootObject);
    SmartPtr<PtSetFolder> p = folder(root.get());
    const Uuid outer = Uuid::generate(), inner = Uuid::generate(), id = Uuid::generate();
    // The nesting is root, p, g1, g2. g1 and g2 count as groups because each holds a scan with the
    // folder's own id; p holds none and is the first plain folder going up.
    SmartPtr<PtSetFolder> g1 = folder(p.get(), outer);
    add(*g1, scanOf(outer));
    SmartPtr<PtSetFolder> g2 = folder(g1.get(), inner);
    add(*g2, scanOf(inner));
    SmartPtr<PtSetObject> a = scanOf(id), b = scanOf(id);
    add(*g2, a);
    add(*g2, b);
    SmartPtr<PtSetFolder> parent = g2;
    ASSERT_EQ(groups::createScanGroupFolder(b, parent, a), 0);
    // The caller's pointer is changed to the folder that really took the new group, here p instead
    // of g2.
    EXPECT_EQ(parent, p);
    ASSERT_NE(a->getParent(), nullptr);
    EXPECT_EQ(a->getParent()->getParent(), p.get());
    EXPECT_EQ(b->getParent(), a->getParent());
}

TEST(ScanGroups, FaultsPutTheScansBack)
{
    // The hits of object.addChild: 1 B into G, 2 B's fit, 3 A into G, 4 A's fit, 5 G into F.
    {
        Scene s;
        // The first number is how many hits pass, the second how many then fail. The scene must be
        // built before the scope, or its own addChild calls would use up the hits.
        FaultScope fault("object.addChild", {0, 1});
        EXPECT_EQ(s.group(), 28);
        EXPECT_EQ(s.b->getParent(), s.f.get());
        // The fault hits before B gets its fit, so B must come back without a child and without
        // the marker.
        EXPECT_EQ(s.b->getNumChildren(), 0u);
        EXPECT_FALSE(groups::hasGroupMarker(*s.b));
    }
    {
        Scene s;
        FaultScope fault("object.removeChild", {0, 1});
        EXPECT_EQ(s.group(), 28);
        EXPECT_EQ(s.a->getParent(), s.f.get());
        EXPECT_EQ(s.b->getParent(), s.f.get());
    }
    {
        Scene s;
        // Four hits pass and the fifth, hanging G into F, fails. Both scans are already complete
        // inside G by then, so this is the longest way back.
        FaultScope fault("object.addChild", {4, 1});
        EXPECT_EQ(s.group(), 28);
        EXPECT_EQ(s.a->getParent(), s.f.get());
        EXPECT_EQ(s.b->getParent(), s.f.get());
        EXPECT_EQ(s.a->getAddMode(), Object::ADD_CHILD_48);
        // Exactly A and B: no half-made group folder stays in F.
        EXPECT_EQ(s.f->getNumChildren(), 2u);
    }
    {
        Scene s;
        FaultScope fault("object.addChild", {4, 2});  // G, then A's way back by mode 48
        // The sixth hit fails as well, so A's first way back is lost and it returns by plain
        // ADD_CHILD. The result 3 instead of 28 tells that the way back did not go as planned.
        EXPECT_EQ(s.group(), 3);
        EXPECT_EQ(s.a->getParent(), s.f.get());
        EXPECT_EQ(s.a->getAddMode(), Object::ADD_CHILD);
        EXPECT_EQ(s.b->getParent(), s.f.get());
    }
    {
        // A new scan without scanner parameters: nothing happens.
        Scene s;
        s.b = SmartPtr<PtSetObject>(new PtSetObject);
        add(*s.f, s.b);
        EXPECT_EQ(s.group(), 0);
        // The old B is still a child of F although s.b now points elsewhere, so with A and the new
        // object there are three.
        EXPECT_EQ(s.f->getNumChildren(), 3u);
        EXPECT_EQ(s.a->getParent(), s.f.get());
    }
}
