/*
 * These tests cover the object tree: adding and removing children, transforms along the tree, and
 * visitors and finders that walk it. A parent holds its children by counted references, while the
 * link back to the parent is weak. Most tests build a small tree with the helpers below and
 * compare names, counts or single matrix entries. The later ones check the exception list of the
 * root, picture data made by generators, the GPS reference and the file info of a picture.
 */
#include "host/model/GPSData.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/Picture.h"
#include "host/model/RootObject.h"
#include "host/model/SphereFit.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

using Kr_1_1::Mat4d;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Creates a node without a parent; the caller's pointer is its only reference until it is added
// somewhere.
template <class T = Object>
SmartPtr<T> make(const wchar_t* name)
{
    SmartPtr<T> o(new T(0, nullptr));
    o->setName(String(name));
    return o;
}

// The offsets sit in elements 12 to 14 of the flat array, which is where the tests below read them
// back.
Mat4d<double> translation(double x, double y, double z)
{
    auto m = Mat4d<double>::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// Lists direct children only, in their stored order and with single blanks between them.
std::string names(const Object& parent)
{
    std::string s;
    for (const auto& c : parent.getChildList())
        s += (s.empty() ? "" : " ") + c->getName().toUtf8();
    return s;
}

} // namespace

TEST(ObjectTree, AddChildModes)
{
    struct Case {
        int mode;
        bool hasParent;
        bool added;
    };
    // A child without a parent is accepted with 16, 32, 36 and 48. If it has one already, only 32
    // moves it; the others leave it where it was. Values outside these four, such as 17, are
    // refused even for a free child.
    const Case cases[] = {{16, false, true},  {32, false, true},  {36, false, true}, {48, false, true},
                          {16, true, false},  {32, true, true},   {36, true, false}, {48, true, false},
                          {0, false, false},  {17, false, false}, {64, false, false}};
    for (const auto& k : cases) {
        auto oldParent = make(L"old");
        auto parent = make(L"new");
        auto child = make(L"c");
        // A child that is to start out attached gets a first parent here; the ASSERT keeps a
        // failed setup from looking like a refusal.
        if (k.hasParent) {
            ASSERT_TRUE(oldParent->addChild(child, 16));
        }
        EXPECT_EQ(parent->addChild(child, k.mode), k.added) << "mode " << k.mode << " parent " << k.hasParent;
        if (k.added) {
            EXPECT_EQ(child->getParent(), parent.get());
            EXPECT_EQ(parent->getNumChildren(), 1u);
            EXPECT_EQ(oldParent->getNumChildren(), 0u);  // 32 detached it first
        } else {
            // A refusal must change nothing: the new parent stays empty and the child keeps the
            // parent it had.
            EXPECT_EQ(parent->getNumChildren(), 0u);
            EXPECT_EQ(child->getParent(), k.hasParent ? oldParent.get() : nullptr);
        }
    }
}

// The chain is a, b, c. Hanging a below c would close a ring, which walks down the tree and
// reference counts could not cope with.
TEST(ObjectTree, AddChildRefusesCyclesNullAndTheFaultPoint)
{
    auto a = make(L"a"), b = make(L"b"), c = make(L"c");
    ASSERT_TRUE(a->addChild(b, 16));
    ASSERT_TRUE(b->addChild(c, 16));
    EXPECT_FALSE(c->addChild(a, 32));  // an ancestor
    EXPECT_FALSE(b->addChild(b, 32));
    EXPECT_FALSE(a->addChild(nullptr, 16));
    {
        // While the fault is armed, an addition that is otherwise valid fails; the same call
        // succeeds once the scope has ended.
        host::testkit::FaultScope fault("object.addChild");
        EXPECT_FALSE(a->addChild(make(L"x"), 48));
    }
    EXPECT_TRUE(a->addChild(make(L"y"), 48));
    // Only direct children are listed, so c below b does not appear, and neither does the refused
    // x.
    EXPECT_EQ(names(*a), "b y");
}

TEST(ObjectTree, ChildrenKeepOrderAndAreRemovedByPointerOrIndex)
{
    auto root = make(L"r");
    for (const wchar_t* n : {L"a", L"b", L"c", L"d"})
        ASSERT_TRUE(root->addChild(make(n), 16));
    EXPECT_EQ(names(*root), "a b c d");
    // Keeps b alive after its removal, so that its parent link and reference count can still be
    // read.
    auto b = root->getChild(1);
    EXPECT_TRUE(root->removeChild(b.get(), false));
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_FALSE(root->removeChild(b.get(), false));
    // With b gone the list is a, c, d, so index 2 is d. The second call finds only two children
    // left and returns false for the index past the end.
    EXPECT_TRUE(root->removeChild(size_t(2)));
    EXPECT_FALSE(root->removeChild(size_t(2)));
    EXPECT_EQ(names(*root), "a c");
    EXPECT_EQ(b->getRefCount(), 1u);  // only the test holds it now

    // The parent link is weak: a child outlives its parent and loses the link.
    auto child = root->getChild(0);
    // Drops the last reference to the parent, which has to clear the link in the child that is
    // still held.
    root = nullptr;
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getRefCount(), 1u);

    // A node made with a parent is its last child and held by it.
    auto p = make(L"p");
    // A plain pointer is enough here because the parent takes the reference; t is valid as long as
    // p lives.
    auto* t = new Transform(0, p.get());
    EXPECT_EQ(p->getChild(0).get(), t);
    EXPECT_EQ(t->getParent(), p.get());
}

// The path from pics to the top adds up to (100 + 1 + 0, 2, 3 + 10) = (101, 2, 13), the root's own
// transform included. With scan as the target only the transform of pics counts.
TEST(ObjectTree, CalcTrafoToMultipliesUpTheTree)
{
    auto root = make(L"root"), scan = make(L"scan"), pics = make(L"pics"), other = make(L"other");
    root->setTrafo(translation(100, 0, 0));
    scan->setTrafo(translation(1, 2, 3));
    pics->setTrafo(translation(0, 0, 10));
    other->setTrafo(translation(0, 5, 0));
    root->addChild(scan, 16);
    scan->addChild(pics, 36);
    root->addChild(other, 16);

    auto toRoot = pics->calcTrafoTo(nullptr);
    EXPECT_EQ(toRoot.m[12], 101.0);
    EXPECT_EQ(toRoot.m[13], 2.0);
    EXPECT_EQ(toRoot.m[14], 13.0);
    auto toScan = pics->calcTrafoTo(scan.get());
    EXPECT_EQ(toScan.m[14], 10.0);
    EXPECT_EQ(toScan.m[12], 0.0);
    EXPECT_EQ(pics->calcTrafoTo(pics.get()).m[14], 0.0);
    // Into a frame beside the path: through the root.
    auto toOther = pics->calcTrafoTo(other.get());
    EXPECT_DOUBLE_EQ(toOther.m[12], 1.0);
    EXPECT_DOUBLE_EQ(toOther.m[13], -3.0);
    EXPECT_DOUBLE_EQ(toOther.m[14], 13.0);
    EXPECT_EQ(toOther.m[15], 1.0);
}

TEST(ObjectTree, ListsVisitorsAndFinders)
{
    // root { scanA { pics(Transform) { pic(Picture) } fit(ScanFit) } scanB(Transform) { pic2(Picture) } }
    SmartPtr<RootObject> root(new RootObject);
    root->setName(String(L"root"));
    auto scanA = make(L"scanA");
    auto fit = make<ScanFit>(L"fit");
    auto pics = make<Transform>(L"Pictures");
    auto scanB = make<Transform>(L"scanB");
    auto pic = make<Picture>(L"pic");
    auto pic2 = make<Picture>(L"pic2");
    root->addChild(scanA, 16);
    scanA->addChild(pics, 36);
    pics->addChild(pic, 48);
    scanA->addChild(fit, 16);
    root->addChild(scanB, 16);
    scanB->addChild(pic2, 48);

    CreateList<Object> all(0, 0xFFFFFFFF);
    root->classTypeVisitor(all, Object::Class(), 1);
    std::string order;
    for (const auto& o : all.objects())
        order += o->getName().toUtf8() + " ";
    EXPECT_EQ(order, "scanA Pictures pic fit scanB pic2 ");  // depth first, the start left out

    // The pair (1, 1) limits the list to the direct children, here scanA and scanB.
    CreateList<Object> oneLevel(1, 1);
    root->classTypeVisitor(oneLevel, Object::Class(), 1);
    EXPECT_EQ(oneLevel.getNumObjects(), 2u);
    CreateList<const Object> pictures(0, -1);
    root->classTypeVisitor(pictures, Picture::Class(), 1);
    EXPECT_EQ(pictures.getNumObjects(), 2u);
    CreateList<Picture> typed(1, -1);  // any pair but (1, 1) covers the subtree
    scanA->classTypeVisitor(typed, Picture::Class(), 1);
    ASSERT_EQ(typed.getNumObjects(), 1u);
    EXPECT_EQ(typed.getObject(0), pic);

    // The comparison is case-sensitive, so the node named Pictures is not taken, only pic and
    // pic2.
    ConstCreateFilterObjList filtered([](const Object& o) { return o.getName().toUtf8().starts_with("pic"); });
    root->structureVisitor(filtered, 1);
    EXPECT_EQ(filtered.getNumObjects(), 2u);

    // Pictures is a grandchild of the root, so the search from there fails and the same finder
    // succeeds from scanA.
    FindObject byName(String(L"Pictures"), 1, 1);  // among the children only
    EXPECT_FALSE(root->accept(byName, true));
    EXPECT_TRUE(scanA->search(byName));
    EXPECT_EQ(byName.getMatch(), pics);
    ConstFindObject typedName(String(L"scanB"), Transform::Class(), 1, 1);
    EXPECT_TRUE(typedName.search(root.get()));
    // The name exists among the children, but scanA is a plain Object; name and class must both
    // fit.
    ConstFindObject wrongClass(String(L"scanA"), Transform::Class(), 1, 1);
    EXPECT_FALSE(wrongClass.search(root.get()));

    // The walk goes depth first, so pic below scanA is met before pic2 below scanB.
    FindObject byClass(Picture::Class(), 0, -1);
    EXPECT_TRUE(byClass.search(root.get()));
    EXPECT_EQ(byClass.getMatch(), pic);
    FindObject self(Picture::Class(), 0, -1);
    EXPECT_TRUE(self.search(pic.get()));  // the start object counts without flag 1
    // Both pictures are two levels below the root, beyond the limit of 1.
    FindObject shallow(Picture::Class(), 0, 1);
    EXPECT_FALSE(shallow.search(root.get()));
    // Looks for one particular object; it is found from the root but not from scanA, whose subtree
    // does not hold it.
    FindObject exact(pic2.get(), 0, 0xFFFFFFFF);
    EXPECT_TRUE(exact.search(root.get()));
    EXPECT_FALSE(exact.search(scanA.get()));

    // Upwards from a picture to the object that holds it.
    FindObject up(RootObject::Class(), 0, -1);
    EXPECT_TRUE(up.searchUpwards(pic.get()));
    EXPECT_EQ(up.getMatch(), root);
    FindObject upNear(String(L"scanA"), 0, 1);
    EXPECT_FALSE(upNear.searchUpwards(pic.get()));  // two levels up

    // Identity: the context finds an object by its UUID in the tree of the root.
    const Uuid id = pic2->getUuid();
    // The context searches the tree of the registered root, so the root must be set first. An
    // unknown or a null UUID finds nothing, and neither does a valid one after the root is taken
    // away.
    Models::setTheRoot(root);
    EXPECT_EQ(Models::context(-1)->findObject(id), pic2);
    EXPECT_TRUE(Models::context(-1)->findObject(Uuid::generate()).isNull());
    EXPECT_TRUE(Models::context(-1)->findObject(Uuid()).isNull());
    Models::setTheRoot(nullptr);
    EXPECT_TRUE(Models::context(-1)->findObject(id).isNull());
}

// Entries are kept in the order they were added, with either value of the flag, until they are
// cleared.
TEST(ObjectTree, RootCollectsExceptions)
{
    SmartPtr<RootObject> root(new RootObject);
    root->addException(Exception{247, String(), String()}, false);
    root->addException(Exception{17, String(L"pic"), String()}, true);
    const auto e = root->getExceptions();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].code, 247);
    EXPECT_EQ(e[1].text1, String(L"pic"));
    root->clearExceptions();
    EXPECT_TRUE(root->getExceptions().empty());
}

TEST(ObjectTree, PictureCustomDataComesFromTheGeneratorOfItsOrientationType)
{
    auto& gen = Picture::CustomData::customDataGenerator;
    Picture* askedFor = nullptr;
    // The table is shared and the function refers to a local variable, so the entry has to be
    // erased before the test ends.
    gen[100] = [&](Picture* p) -> Picture::CustomData* {
        askedFor = p;
        return nullptr;  // a generator may decline
    };
    auto pic = make<Picture>(L"pic");
    EXPECT_EQ(pic->createCustomData(), nullptr);  // orientation 0: no generator
    EXPECT_EQ(askedFor, nullptr);
    // Selects the generator entered under 100. It is asked with this picture, and its null answer
    // leaves the picture without custom data.
    pic->setOrientationType(100);
    EXPECT_EQ(pic->createCustomData(), nullptr);
    EXPECT_EQ(askedFor, pic.get());
    EXPECT_EQ(pic->getCustomData(), nullptr);
    gen.erase(100);
    EXPECT_TRUE(Picture::colorMappingOperation.entries().empty());
    EXPECT_FALSE(Picture::NoProgressBar);
}

// Without a reference the call returns false and leaves the matrix alone. With one, the offset is
// added: 1 + 1000 = 1001 in x, while y stays 2.
TEST(ObjectTree, GpsFieldGivesTheOuterTrafoOnlyWithAReference)
{
    SmartPtr<GPSData> gps(new GPSData);
    auto m = translation(1, 2, 3);
    EXPECT_FALSE(gps->calcTrafoOutFor(m, nullptr));
    EXPECT_EQ(m.m[12], 1.0);
    gps->setReference(translation(1000, 0, 0));
    EXPECT_TRUE(gps->calcTrafoOutFor(m, nullptr));
    EXPECT_EQ(m.m[12], 1001.0);
    EXPECT_EQ(m.m[13], 2.0);
}

// Setting the info and announcing the change are separate calls, and the picture records them in
// the order they were made.
TEST(ObjectTree, PictureKeepsItsFileInfoAndRecordsBothCalls)
{
    SmartPtr<Picture> picture(new Picture(0, nullptr));
    EXPECT_TRUE(picture->fileInfoCalls().empty());
    FileInfo info(String(L"/data/scan"));
    info.givenPath = String(L"scan");
    picture->setFileInfo(info);
    picture->fileInfoChanged();
    EXPECT_EQ(picture->getFileInfo().stringPath, String(L"/data/scan"));
    EXPECT_EQ(picture->getFileInfo().givenPath, String(L"scan"));
    EXPECT_EQ(picture->fileInfoCalls(), (std::vector<std::string>{"setFileInfo", "fileInfoChanged"}));
}
