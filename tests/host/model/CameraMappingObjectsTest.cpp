// The host objects the camera mapping uses: markers, picture fits, the picture's camera
// matrix, size and pixels, its state attribute, and the point set's default distance.
#include "host/model/BitmapPS.h"
#include "host/model/ObjectMarker.h"
#include "host/model/Observer.h"
#include "host/model/Picture.h"
#include "host/model/PictureFit.h"
#include "host/model/PointSet.h"
#include "host/model/TreeObjects.h"
#include "host/storage/ModelStrings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tz;

// The tests build small object trees, set state through typed setters and read it back through
// getters, attribute values or class searches. Parent links matter: a fit finds its picture
// through the object it was added to, and a search from a node collects matching objects below it,
// here also under a folder. Several cases pin what is returned when something is absent, such as a
// zero scan cell, a null picture or a zero pixel. The state test instead watches an attribute
// through an observer that must be detached before it goes away.
TEST(ObjectMarker, HoldsItsScanCellAndIsFoundByClass)
{
    Kr_1_1::SmartPtr<Transform> scan(new Transform);
    Kr_1_1::SmartPtr<ObjectMarker> a(new ObjectMarker), b(new ObjectMarker);
    Kr_1_1::SmartPtr<Transform> folder(new Transform);
    a->setScanCell(120, 45);
    ASSERT_TRUE(scan->addChild(a, 16));
    ASSERT_TRUE(scan->addChild(folder, 16));
    ASSERT_TRUE(folder->addChild(b, 16));
    EXPECT_EQ(a->getScanCell(), IntPair(120, 45));
    EXPECT_EQ(a->getAttrValue<IntPair>(ObjectMarker::ATTR_SCAN_CELL), IntPair(120, 45));
    EXPECT_EQ(b->getScanCell(), IntPair(0, 0));  // without the attribute
    CreateList<const Object> markers(0, -1);
    scan->classTypeVisitor(markers, ObjectMarker::Class(), 1);
    ASSERT_EQ(markers.getNumObjects(), 2u);
    EXPECT_EQ(markers.getObject(0), a.get());
    EXPECT_TRUE(markers.getObject(1)->isKindOf(ObjectMarker::Class()));
}

// Pair marks are kept by index, apart from the point and shift lists, so replacing a list or
// having fewer entries than an index does not disturb them. The picture is not stored in the fit
// but follows from its parent.
TEST(PictureFit, ListsMarksPictureAndCopies)
{
    Kr_1_1::SmartPtr<Picture> picture(new Picture);
    Kr_1_1::SmartPtr<PictureFit> fit(new PictureFit);
    // With no source object the fit starts with empty lists; the copy further down passes a fit
    // here to take over its contents.
    fit->init(0, nullptr);
    EXPECT_EQ(fit->getPicture(), nullptr);
    EXPECT_TRUE(fit->getScanPoints().empty());
    fit->setPicturePoints({{10.5, 20.25}, {30.0, 40.0}});
    // Three scan points stand against two picture points, and neither list is cut or padded to
    // match.
    fit->setScanPoints({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}});
    fit->setShifts({{1, -2}});
    ASSERT_TRUE(picture->addChild(fit, 32));
    EXPECT_EQ(fit->getPicture(), picture.get());
    EXPECT_EQ(fit->getScanPoints().size(), 3u);  // lengths may differ
    EXPECT_EQ(fit->getPicturePoints()[0], Kr_1_1::SVec2d<double>(10.5, 20.25));
    EXPECT_EQ(fit->getShifts()[0], Kr_1_1::SVec2d<int>(1, -2));

    EXPECT_TRUE(fit->isPairUsed(1));
    fit->setPairUsed(1, false);
    fit->setPairUsed(7, false);  // beyond the lists: kept all the same
    EXPECT_FALSE(fit->isPairUsed(1));
    EXPECT_EQ(fit->getUnusedPairs(), (std::vector<std::size_t>{1, 7}));
    // Storing lists back keeps the marks.
    fit->setPicturePoints({{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}});
    fit->setShifts({{0, 0}, {0, 0}, {0, 0}});
    EXPECT_FALSE(fit->isPairUsed(1));
    fit->setPairUsed(7, true);
    // Marking 7 as used again takes it off the list, while 1 stays unused through both the list
    // changes and this call.
    EXPECT_EQ(fit->getUnusedPairs(), (std::vector<std::size_t>{1}));

    Kr_1_1::SmartPtr<PictureFit> copy(new PictureFit);
    copy->init(0, fit.get());
    EXPECT_EQ(copy->getPicturePoints().size(), 3u);
    EXPECT_FALSE(copy->isPairUsed(1));
    // Points and pair marks are copied but the place in the tree is not, so the copy has no
    // picture until it is added to one.
    EXPECT_EQ(copy->getPicture(), nullptr);

    // A fit below something else than a picture has none.
    Kr_1_1::SmartPtr<Transform> scan(new Transform);
    Kr_1_1::SmartPtr<PictureFit> loose(new PictureFit);
    scan->addChild(loose, 16);
    EXPECT_EQ(loose->getPicture(), nullptr);
    CreateList<Object> fits(0, -1);
    picture->classTypeVisitor(fits, PictureFit::Class(), 1);
    // The copy has no parent and the loose fit hangs below the scan, so the search from the
    // picture finds just the first fit.
    EXPECT_EQ(fits.getNumObjects(), 1u);
}

// The attributes hold the latest matrices, while the list of stores grows by one entry per call,
// in call order, with the matrix, the reference and the flag of that call.
TEST(PictureCameraMapping, CameraMatrixStoresAreRecordedAndReadBack)
{
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    EXPECT_EQ(p->getCameraMatrix(), Kr_1_1::Mat4d<double>::identity());
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    // The two entries are not symmetric, so a matrix stored with rows and columns swapped would
    // not compare equal.
    m(0, 3) = 0.25;
    m(1, 0) = 0.5;
    p->setCameraMatrix(m, Kr_1_1::Mat4d<double>::identity(), false);
    EXPECT_EQ(p->getCameraMatrix(), m);
    EXPECT_EQ(p->getAttrValue<Kr_1_1::Mat4d<double>>(Picture::CAMERA_MATRIX_ATTR), m);
    EXPECT_EQ(p->getAttrValue<Kr_1_1::Mat4d<double>>(Picture::REFERENCE_MATRIX_ATTR),
              Kr_1_1::Mat4d<double>::identity());
    // Matrix and reference trade places compared with the first call, so mixing up the two
    // arguments would show in the second entry.
    p->setCameraMatrix(Kr_1_1::Mat4d<double>::identity(), m, true);
    const auto stores = p->cameraMatrixStores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].matrix, m);
    EXPECT_FALSE(stores[0].flag);
    EXPECT_EQ(stores[1].reference, m);
    EXPECT_TRUE(stores[1].flag);

    p->setHorizontalAngle(-0.5);
    // A negative angle comes back as given, not shifted into a positive range.
    EXPECT_EQ(p->getHorizontalAngle(), -0.5);
    EXPECT_EQ(p->getAttrValue<double>(Picture::HORIZONTAL_ANGLE_ATTR), -0.5);
}

TEST(PictureCameraMapping, SizePixelsAndTheUnloadedHook)
{
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    EXPECT_EQ(p->getWidth(), 0);
    // Without a bitmap the size and the pixel read as zero instead of failing.
    EXPECT_EQ(p->getPixelColor(0, 0), 0);
    Kr_1_1::SmartPtr<BitmapPS> b(new BitmapPS(1000, 800));
    // This is the last valid pixel of a 1000 by 800 bitmap, as both coordinates count from zero.
    b->setPixel(999, 799, BitmapPS::pack(10, 200, 30));
    b->setPixel(0, 0, BitmapPS::pack(255, 255, 255));
    p->setBitmap(b);
    p->setDataLoaded(true);
    EXPECT_EQ(p->getWidth(), 1000);
    EXPECT_EQ(p->getHeight(), 800);
    // The first component sits in the lowest byte: 10 + 200 * 256 + 30 * 65536 = 2017290.
    EXPECT_EQ(p->getPixelColor(999, 799), 10 | 200 << 8 | 30 << 16);
    EXPECT_EQ(p->getPixelColor(0, 0), 0xFFFFFF);
    EXPECT_EQ(p->getPixelColor(1000, 0), 0);
    // Coordinates outside are not clamped to the edge; that would return the coloured pixel at
    // 999, 799 instead of 0.
    EXPECT_EQ(p->getPixelColor(65535, 65535), 0);

    EXPECT_TRUE(p->isDataLoaded());
    // The switch hides the loaded state without erasing it. While it is on, loading returns 26 and
    // changes nothing; once it is off, the data counts as loaded again with no further load.
    p->setKeepUnloaded(true);
    EXPECT_FALSE(p->isDataLoaded());
    EXPECT_EQ(p->loadData(), 26);
    EXPECT_FALSE(p->isDataLoaded());
    p->setKeepUnloaded(false);
    EXPECT_TRUE(p->isDataLoaded());
}

TEST(PictureCameraMapping, StateSetFromAStringTellsTheObservers)
{
    struct Recorder : Observer {
        std::vector<Kr_1_1::String> seen;
        Action::ExecReturn changedNotify(Observer*, Observer* observed) override
        {
            // The text is read during the notification, so the recorded string shows that the new
            // value is already in place when observers are told. The cast holds because this
            // recorder is attached to an attribute and nothing else.
            seen.push_back(static_cast<Attribute*>(observed)->toString());
            return Action::EXEC_OK;
        }
    };
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    Attribute* state = p->getAttribute(Picture::STATE_ATTR);
    ASSERT_NE(state, nullptr);  // there from the start
    EXPECT_EQ(p->fieldAt(Picture::STATE_ATTR), state);
    Recorder r;
    Observer::addObserver(state, &r, 100, 0, false);
    ASSERT_TRUE(state->assignFrom(AttrStrings::key(62), nullptr));
    // Exactly one notification is expected per assignment, and stopping here on failure keeps the
    // next line from indexing an empty vector.
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0], AttrStrings::key(62));
    EXPECT_EQ(p->getAttrValue<Kr_1_1::String>(Picture::STATE_ATTR), AttrStrings::key(62));
    // The recorder is a local declared after the picture and is destroyed first, so it must be
    // detached while both still exist.
    Observer::removeObserver(state, &r);
}

TEST(PointSetDefaultDistance, TheHostKnowsNone)
{
    Kr_1_1::SmartPtr<PointSet> ps(new PointSet);
    EXPECT_EQ(ps->getDefaultDistance(), 0.0);
    // The base class answers 0.0; a subclass that knows a distance overrides the method, and the
    // call through the PointSet pointer reaches it.
    struct Known : PointSet {
        double getDefaultDistance() const override { return 4.5; }
    };
    Kr_1_1::SmartPtr<PointSet> k(new Known);
    EXPECT_EQ(k->getDefaultDistance(), 4.5);
}
