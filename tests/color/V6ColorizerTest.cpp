// The V6 colorizer: loading the pictures, its results, groups, HDR and LDR images, the
// colorizations with their passes and subsampling, and one picture's colorizer.
#include "support/LockBlocker.h"
#include "support/RecordingColorizeAdapter.h"

#include "color/V6Colorizer.h"
#include "synthetic/CameraScene.h"
#include "synthetic/SceneScan.h"

#include "host/model/AllocMain.h"
#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Tz::V6Colorizer;
using Colorization = V6Colorizer::V6Colorization;
using Adapter = kelvo::test::RecordingColorizeAdapter;

// A room scan with pictures of the room from its eye: 8 azimuths in 3 rings, the ring as the
// picture's group when asked.
struct Scene {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer builds scan 80 x 160 = 12800 cells instead of 120 x 240 = 28800. The tests express
    // their limits through ROWS and COLS or as a share of the covered cells, so both grids meet
    // them.
    static constexpr int ROWS = 80, COLS = 160;
#else
    static constexpr int ROWS = 120, COLS = 240;
#endif
    // Builds the scan first and then its pictures. With a pictureCount of 0 the scan, its object
    // and interf are ready, but placements and pictures stay empty.
    explicit Scene(int pictureCount = 24, bool groupsByRing = false,
                   const std::function<void(Tz::ScannerParam&)>& adjust = nullptr)
    {
        Tz::Scan2DataBase::initStatics();
        auto record = Tz::testsupport::sceneRecord(ROWS, COLS);
        kelvo::test::CameraScene::setNominalCameraField(*record, 0, 480, 270);
        // The record has to be changed before setScannerParam hands it to the scan, since the
        // camera field used for the pictures is read back from the scan afterwards.
        if (adjust)
            adjust(*record);
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        EXPECT_EQ(scan->setScannerParam(record), 0);
        Tz::testsupport::fillScene(*scan);
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        interf = object->getScanDataInterf();
        // interf is set before this return, so a scene without pictures can still be asked for its
        // points.
        if (pictureCount == 0)
            return;
        auto* field = scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
        Tz::ScannerHW* hardware = scan->getHardwareNonConst().get();
        placements = kelvo::test::CameraScene::placements(*hardware, pictureCount, 3, false, -0.45, 0.75);
        for (size_t k = 0; k < placements.size(); ++k) {
            // A copy for this picture, so its group number does not carry over into the shared
            // options or the next picture.
            kelvo::test::RenderOptions o = options;
            o.group = groupsByRing ? placements[k].ring : 0;
            auto p = kelvo::test::CameraScene::makePicture(placements[k], field, hardware, o, nullptr, int(k));
            EXPECT_TRUE(p);
            // When makePicture gave the picture no HDR parameters, the ring is stored as its
            // bracket here. A picture that already has such a field keeps it, with the group
            // passed in through the options.
            if (groupsByRing && !p->getHdrParamField()) {
                Kr_1_1::SmartPtr<Tz::HDRParameterField> hdr(new Tz::HDRParameterField());
                hdr->set<int32_t>(Tz::HDRParameterField::BRACKET, placements[k].ring);
                EXPECT_TRUE(p->setHdrParamField(Kr_1_1::SmartPtr<Tz::AttrContainer>(hdr.get())));
            }
            // The hold covers the change to the object tree and ends with each turn of the loop,
            // so it is not in force while the next picture is rendered.
            Tz::AllocMain hold(true);
            object->findPicturesFolder(true)->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48);
            pictures.push_back(p);
        }
    }
    // Detaches the scan from the object before the members are destroyed. Without this the object
    // would still refer to its point set while the scene is being taken down.
    ~Scene() { object->setPointSet(nullptr); }

    // Whether the picture covers the cell.
    bool covers(const Tz::Picture& picture, int row, int col) const
    {
        // Asks the picture itself whether the point falls into it, giving the distance from the
        // origin along with the position. The four null arguments leave out the details, as a yes
        // or no is enough. A picture without camera data covers nothing.
        const auto p = interf->getScanPt(row, col);
        const Kr_1_1::Vec3d<double> q(p.x, p.y, p.z);
        const double r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        const Tz::KelvoPicture* k = Tz::KelvoPicture::get(const_cast<Tz::Picture*>(&picture));
        return k && k->inqPositionForScanPoint(q, r, nullptr, nullptr, nullptr, nullptr);
    }

    // Every cell coloured by the colorization through the runner.
    Kr_1_1::SmartPtr<Adapter> colour(V6Colorizer& colorizer, int visitors, int group, int* result = nullptr)
    {
        // The adapter takes columns before rows, and its calls() is asked with (col, row) too,
        // while covers() takes (row, col). Swapping them would go unnoticed by the compiler
        // because both are plain integers.
        Kr_1_1::SmartPtr<Adapter> adapter(new Adapter(COLS, ROWS));
        auto run = colorizer.createRectColorization(visitors, group, true, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
        EXPECT_TRUE(run);
        // Without a colorization the adapter comes back untouched and result keeps its old value.
        // Callers start result at -1, so a run that did not happen cannot pass for a result of 0.
        if (!run)
            return adapter;
        const int r = host::runColorization(*scan, *run);
        if (result)
            *result = r;
        return adapter;
    }

    // Declared first, so the application settings are in place before the other members are made
    // and go away after they are destroyed.
    host::testkit::AppSettingsScope settings;
    kelvo::test::RenderOptions options;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<kelvo::test::CameraPlacement> placements;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

// The settings pointer is dereferenced unchecked, so this needs a Scene or another settings scope
// with a record. It must not be called under a scope made with nullptr.
Tz::AttrContainer& app() { return *Tz::Models::getApplicationSettings(); }

// The step shared by the visitors, with checks that it is the same in x and y and from one visitor
// to the next. Without visitors it is -1, which matches none of the expected steps.
int subsampling(const Colorization& c)
{
    int s = -1;
    for (const auto& v : c.getOwnedVisitors()) {
        EXPECT_EQ(v->getSubsampling().x, v->getSubsampling().y);
        if (s >= 0) {
            EXPECT_EQ(s, v->getSubsampling().x);
        }
        s = v->getSubsampling().x;
    }
    return s;
}

// Turns the simulated skip off when the scope ends, also when a failed ASSERT leaves the test
// early. Otherwise the skip would reach into later tests.
struct SkipReset {
    ~SkipReset() { host::setOperationSkippedAfter(-1); }
};

} // namespace

// The coarse first pass needs two passes, more than one visitor and a step above 1. With setting 3
// and 4 visitors the first pass runs at step 3 and the second at step 1. One visitor with the same
// setting has two passes, both at step 1.
TEST(V6Colorizer, PassesAndSubsamplingOfTheColorizations)
{
    Scene scene(0);
    struct Case {
        bool twoPass;
        int setting;  // -1: absent
        int visitors;
        int first;
        int passes;
    };
    for (const Case& c : {Case{false, 3, 1, 1, 1}, Case{false, 3, 4, 1, 1}, Case{true, 3, 4, 3, 2},
                          Case{true, 3, 1, 1, 2}, Case{true, 0, 4, 1, 2}, Case{true, -1, 4, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.twoPass << " " << c.setting << " " << c.visitors);
        // Both settings are written before the colorizer is made, so the case holds whether they
        // are read by its constructor or when the colorization is created.
        app().set<bool>(45, c.twoPass);
        if (c.setting >= 0)
            app().set<int32_t>(52, c.setting);
        else
            app().removeAttribute(52);
        V6Colorizer colorizer(scene.object.get());
        EXPECT_EQ(colorizer.isTwoPass(), c.twoPass);
        // The plain form is used for the case of one visitor and one pass, the rectangle form for
        // the others. Group -1 means the pictures of the whole scan, and the adapter may be null
        // because nothing is coloured here.
        auto made = c.visitors == 1 && !c.twoPass
                        ? colorizer.createColorization(true)
                        : colorizer.createRectColorization(c.visitors, -1, true, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>());
        ASSERT_TRUE(made);
        auto& run = static_cast<Colorization&>(*made);
        EXPECT_EQ(run.getVisitors().size(), size_t(c.visitors));
        EXPECT_EQ(run.getFlags(), 16);
        EXPECT_EQ(subsampling(run), c.first);
        // Starts at 1 because the first pass is active without a call of nextPass(). For a
        // two-pass case nextPass() is true once and then false, which gives 2.
        int passes = 1;
        while (run.nextPass()) {
            EXPECT_EQ(subsampling(run), 1);
            ++passes;
        }
        // The refused nextPass() must leave the visitors at full resolution. This also covers
        // single-pass cases, where the loop body does not run.
        EXPECT_EQ(subsampling(run), 1);
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(run.getPassCount(), c.passes);
        EXPECT_EQ(run.finish(), 0);
    }
    V6Colorizer colorizer(scene.object.get());
    // Zero visitors is a valid request and gives an empty colorization, unlike the requests below,
    // which give none at all: a group that does not exist, no object, or an object without a point
    // set.
    auto none = colorizer.createRectColorization(0, -1, true, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->getVisitors().empty());
    EXPECT_FALSE(colorizer.createRectColorization(1, 0, true, {})) << "no group before the pictures are loaded";
    EXPECT_FALSE(colorizer.createRectColorization(1, -2, true, {}));
    EXPECT_FALSE(V6Colorizer(nullptr).createColorization(true));
    Kr_1_1::SmartPtr<Tz::PtSetObject> empty(new Tz::PtSetObject());
    EXPECT_FALSE(V6Colorizer(empty.get()).createColorization(true));
}

TEST(V6Colorizer, ResultsOfAddingAndLoadingPictures)
{
    Scene scene(6);
    const int n = int(scene.pictures.size());
    ASSERT_EQ(n, 6);
    // Both calls fail without an object, but with different results: 3 for adding a picture and 27
    // for loading. An object that has no point set answers the same way in the next block.
    EXPECT_EQ(V6Colorizer(nullptr).addPicture(scene.pictures[0]), 3);
    EXPECT_EQ(V6Colorizer(nullptr).loadPictures(), 27);
    {
        Kr_1_1::SmartPtr<Tz::PtSetObject> bare(new Tz::PtSetObject());
        V6Colorizer c(bare.get());
        EXPECT_EQ(c.loadPictures(), 27);
        EXPECT_EQ(c.addPicture(scene.pictures[0]), 3);
    }
    {
        V6Colorizer c(scene.object.get());
        EXPECT_EQ(c.getPointColorizer(-1), nullptr);
        EXPECT_EQ(c.addPicture(scene.pictures[0]), 0);
        // Adding the same picture twice is refused with 95 and leaves the count at 1. The first
        // add is also what makes the main point colorizer available, which was null before it.
        EXPECT_EQ(c.addPicture(scene.pictures[0]), 95);
        EXPECT_EQ(c.getSharedState()->getPictureCount(), 1u);
        EXPECT_NE(c.getPointColorizer(-1), nullptr);
    }
    {
        Scene bare(0);
        // A valid scan that has no pictures gets its own result, distinct from the 27 for a
        // missing object or point set.
        EXPECT_EQ(V6Colorizer(bare.object.get()).loadPictures(), 186);
    }
    // The skip: during the progress loop, after it, while adding the first picture.
    for (const int after : {0, n - 1, n, n + 1}) {
        SCOPED_TRACE(after);
        SkipReset reset;
        V6Colorizer c(scene.object.get());
        // Armed after the colorizer is made and disarmed before its state is looked at, so the
        // skip applies to loadPictures() alone.
        host::setOperationSkippedAfter(after);
        EXPECT_EQ(c.loadPictures(), 24);
        host::setOperationSkippedAfter(-1);
        if (after <= n)
            EXPECT_FALSE(c.getSharedState());
        else
            EXPECT_EQ(c.getSharedState()->getPictureCount(), 0u);
    }
    {
        // Another thread holds the point data exclusively.
        V6Colorizer c(scene.object.get());
        // The lock is taken after the colorizer exists and released before it is destroyed.
        // Loading fails with the lock's status and leaves an existing but empty shared state, not
        // a half-filled one.
        Tz::testsupport::LockBlocker blocker(scene.scan->scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE);
        EXPECT_EQ(c.loadPictures(), Tz::PtDataAccessLock::STATUS_EXCEPTION);
        EXPECT_EQ(c.getSharedState()->getPictureCount(), 0u);
    }
    {
        // A picture with other custom data than the scanner camera's stops the loop.
        Kr_1_1::SmartPtr<Tz::Picture> plain(new Tz::Picture());
        plain->setName(Kr_1_1::String(L"plain"));
        // Custom data of another type than KelvoPicture. Its methods return plain failures, and
        // the test rests on the type alone.
        struct OtherData : Tz::Picture::CustomData {
            std::pair<int, Kr_1_1::SmartPtr<Tz::BitmapPS>> loadData(Kr_1_1::SVec2d<int>, bool) override { return {3, {}}; }
            std::unique_ptr<Tz::IColorizer> createPictureColorizer(Tz::PointSet*) override { return nullptr; }
        };
        plain->setCustomData(new OtherData);
        Scene other(0);
        {
            Tz::AllocMain hold(true);
            auto folder = other.object->findPicturesFolder(true);
            folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(plain.get()), Tz::Object::ADD_CHILD_48);
        }
        V6Colorizer c(other.object.get());
        EXPECT_EQ(c.loadPictures(), 27);
        EXPECT_EQ(c.getSharedState()->getPictureCount(), 0u);
    }
    // After the failures above the same scene must still load in full: a failed attempt may not
    // leave marks on the pictures or the scan that stop a later one.
    V6Colorizer c(scene.object.get());
    EXPECT_EQ(c.loadPictures(), 0);
    EXPECT_EQ(c.getSharedState()->getPictureCount(), size_t(n));
}

TEST(V6Colorizer, ExposureTimesAndHdrMode)
{
    struct Case {
        int mode;  // -1: absent
        bool hdr;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.mode);
        // The false is there to reach the third argument. The lambda edits the camera field, whose
        // attribute 52 is the HDR mode and has nothing to do with application setting 52.
        Scene scene(0, false, [&](Tz::ScannerParam& record) {
            auto camera = record.getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD);
            // Given out of order on purpose: the colorizer must return them ascending, as 2, 4, 8.
            // The member and the static form have to agree, whatever the mode is.
            camera->set<std::vector<double>>(50, {8.0, 2.0, 4.0});
            if (c.mode >= 0)
                camera->set<int32_t>(52, c.mode);
            else
                camera->removeAttribute(52);
        });
        V6Colorizer colorizer(scene.object.get());
        EXPECT_EQ(colorizer.getHDRExposureTimes(), (std::vector<double>{2.0, 4.0, 8.0}));
        EXPECT_EQ(V6Colorizer::getHDRExposureTimes(scene.object.get()), (std::vector<double>{2.0, 4.0, 8.0}));
        EXPECT_EQ(colorizer.isHDRMode(), c.hdr);
    }
    EXPECT_TRUE(V6Colorizer::getHDRExposureTimes(nullptr).empty());
    EXPECT_FALSE(V6Colorizer(nullptr).isHDRMode());
}

// The switch needs both the enabled flag and bit value 2 of the flags. Flags 3 contain that bit (3
// & 2 = 2) and switch it on, while flags 1 do not (1 & 2 = 0).
TEST(V6Colorizer, ColourAdjustmentSwitch)
{
    Scene scene(0);
    V6Colorizer colorizer(scene.object.get());
    // Looks the settings up anew at each call and gives null when field 0 has another type, which
    // the ASSERT below turns into a clear failure.
    const auto adjustment = [] {
        return dynamic_cast<Tz::BitmapColorAdjustmentSettings*>(
            app().getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->fieldAt(0));
    };
    ASSERT_NE(adjustment(), nullptr);
    struct Case {
        bool enabled;
        int flags;
        bool expected;
    };
    for (const Case& c : {Case{true, 2, true}, Case{false, 2, false}, Case{true, 0, false}, Case{true, 3, true},
                          Case{true, 1, false}}) {
        adjustment()->set<bool>(1, c.enabled);
        adjustment()->set<int32_t>(2, c.flags);
        // Starts from the opposite of what is expected, so a call that leaves the parameter alone
        // fails the case.
        bool enabled = !c.expected;
        EXPECT_EQ(colorizer.enableColorAdjustment(enabled), 0);
        EXPECT_EQ(enabled, c.expected) << c.enabled << " " << c.flags;
    }
    app().getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->removeField(0);
    // Both starting values are needed: with one alone, a call that always wrote that value would
    // look as if it had left the parameter untouched.
    for (const bool before : {false, true}) {
        bool enabled = before;
        EXPECT_EQ(colorizer.enableColorAdjustment(enabled), 0);
        EXPECT_EQ(enabled, before) << "untouched without the adjustment settings";
    }
    // Replaces the scene's settings with none until the test ends. A missing record is an error
    // with result 3, while missing adjustment settings gave 0 above. The parameter stays as it was
    // in both cases.
    host::testkit::AppSettingsScope none(nullptr);
    for (const bool before : {false, true}) {
        bool enabled = before;
        EXPECT_EQ(colorizer.enableColorAdjustment(enabled), 3);
        EXPECT_EQ(enabled, before);
    }
}

namespace {

// A picture whose image is there without a decode (the host's picture objects); width 0: one
// without an image.
Kr_1_1::SmartPtr<Tz::Picture> imagePicture(const wchar_t* name, int width)
{
    Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
    p->setName(Kr_1_1::String(name));
    if (width > 0)
        p->setBitmap(Tz::BitmapPS::create(width, 2));
    return p;
}

} // namespace

// The panoramas count only together with a radiance map: without it, both results are empty
// although the panorama folder is there.
TEST(V6Colorizer, HdrRadianceMapAndLdrPanoramas)
{
    for (const bool withMap : {false, true}) {
        SCOPED_TRACE(withMap);
        Scene scene(3);
        {
            Tz::AllocMain hold(true);
            Kr_1_1::SmartPtr<Tz::Object> panoramas(new Tz::Transform(0, nullptr));
            panoramas->setName(Tz::ObjNames::key(38));
            scene.object->addChild(panoramas, Tz::Object::ADD_CHILD_36);
            // Each panorama is as wide as the number in its name, and they are added out of order.
            // The expected widths 1, 10, 2 follow from ordering the names as text, where
            // LDRPanorama10 comes before LDRPanorama2. Other has the wrong name and LDRPanorama5
            // has no image, so neither appears.
            for (const auto& [name, width] : {std::pair{L"LDRPanorama2", 2}, {L"LDRPanorama10", 10},
                                              {L"LDRPanorama1", 1}, {L"Other", 7}, {L"LDRPanorama5", 0}})
                panoramas->addChild(Kr_1_1::SmartPtr<Tz::Object>(imagePicture(name, width).get()), Tz::Object::ADD_CHILD_48);
            if (withMap) {
                Kr_1_1::SmartPtr<Tz::Object> map(new Tz::Transform(0, nullptr));
                map->setName(Kr_1_1::String(L"HDRRadianceMap"));
                scene.object->addChild(map, Tz::Object::ADD_CHILD_36);
                map->addChild(Kr_1_1::SmartPtr<Tz::Object>(imagePicture(L"radiance", 5).get()), Tz::Object::ADD_CHILD_48);
            }
        }
        // Checks the set-up itself: the map is found by its folder name, so a wrong name would
        // otherwise make the second case repeat the first.
        ASSERT_EQ(bool(scene.object->findHDRRadianceMap()), withMap);
        V6Colorizer colorizer(scene.object.get());
        EXPECT_EQ(colorizer.loadPictures(), 0);
        if (!withMap) {
            EXPECT_FALSE(colorizer.getHDRBitmap());
            EXPECT_TRUE(colorizer.getLDRBitmaps().empty());
            continue;
        }
        ASSERT_TRUE(colorizer.getHDRBitmap());
        EXPECT_EQ(colorizer.getHDRBitmap()->getSize().x, 5);
        std::vector<int> widths;
        // A null bitmap is recorded as -1, so an entry for the panorama without an image would
        // show in the comparison instead of crashing the test.
        for (const auto& b : colorizer.getLDRBitmaps())
            widths.push_back(b ? b->getSize().x : -1);
        EXPECT_EQ(widths, (std::vector<int>{1, 10, 2}));
    }
}

TEST(V6Colorizer, GroupsColourFromTheirOwnPictures)
{
    Scene scene(24, true);
    V6Colorizer colorizer(scene.object.get());
    ASSERT_EQ(colorizer.loadPictures(), 0);
    ASSERT_EQ(colorizer.getGroupStates().size(), 3u);
    // Groups are 0 to 2 here, so 3 is one past the end. Creating a colorization then gives null,
    // whereas asking for the point colorizer throws. -1 is the main state, and -2 is already out
    // of range.
    EXPECT_FALSE(colorizer.createRectColorization(1, 3, true, {}));
    EXPECT_THROW(colorizer.getPointColorizer(3), std::out_of_range);
    EXPECT_THROW(colorizer.getPointColorizer(-2), std::out_of_range);
    Tz::IPointSetColorizer::PointColorizer* main = colorizer.getPointColorizer(-1);
    ASSERT_NE(main, nullptr);
    std::vector<Tz::IPointSetColorizer::PointColorizer*> groups;
    for (int g = 0; g < 3; ++g) {
        groups.push_back(colorizer.getPointColorizer(g));
        EXPECT_NE(groups.back(), nullptr);
        EXPECT_NE(groups.back(), main);
        // 24 pictures in 3 rings make 8 for each group.
        EXPECT_EQ(colorizer.getGroupStates()[size_t(g)]->getPictureCount(), 8u);
    }
    const auto adapter = scene.colour(colorizer, 2, 1);
    std::vector<const Tz::Picture*> ring;
    // placements and pictures were filled in step, so the same index gives a picture and its ring.
    for (size_t k = 0; k < scene.pictures.size(); ++k)
        if (scene.placements[k].ring == 1)
            ring.push_back(scene.pictures[k].get());
    ASSERT_EQ(ring.size(), 8u);
    int64_t covered = 0, coloured = 0, stray = 0;
    for (int row = 0; row < Scene::ROWS; ++row)
        for (int col = 0; col < Scene::COLS; ++col) {
            bool in = false;
            for (const Tz::Picture* p : ring)
                in = in || scene.covers(*p, row, col);
            const bool got = adapter->calls(col, row) > 0;
            // Each bool adds 0 or 1. A cell counts as covered when at least one picture of the
            // ring sees it, as coloured when it also got a colour, and as stray when it got one
            // without being seen.
            covered += in;
            coloured += in && got;
            stray += !in && got;
        }
    EXPECT_GT(covered, 0);
    EXPECT_EQ(stray, 0) << "only the group's pictures colour";
    // A small share of covered cells may stay without a colour: of 2000 covered cells at least
    // 1900 must have one. Stray cells have no such allowance.
    EXPECT_GE(double(coloured), 0.95 * double(covered));
}

// Follows the picture's state attribute through two events that drop the unload list, a second
// loadPictures() and the colorizer's destruction, and checks in between that a finished run has
// let go of its images.
TEST(V6Colorizer, FinishUnloadsAndTheUnloadListIsToldToDropItsData)
{
    Scene scene(6);
    // A picture elsewhere under the scan whose data is not loaded yet.
    Kr_1_1::SmartPtr<Tz::Picture> extra(new Tz::Picture());
    {
        Tz::AllocMain hold(true);
        Kr_1_1::SmartPtr<Tz::Object> other(new Tz::Transform(0, nullptr));
        other->setName(Kr_1_1::String(L"Other"));
        scene.object->addChild(other, Tz::Object::ADD_CHILD_36);
        other->addChild(Kr_1_1::SmartPtr<Tz::Object>(extra.get()), Tz::Object::ADD_CHILD_48);
    }
    const Kr_1_1::String dropped = Tz::AttrStrings::key(6);
    const auto state = [&] { return extra->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR); };
    {
        V6Colorizer colorizer(scene.object.get());
        ASSERT_EQ(colorizer.loadPictures(), 0);
        const auto& list = colorizer.getUnloadList();
        EXPECT_NE(std::find(list.begin(), list.end(), extra), list.end());
        EXPECT_NE(state(), dropped);
        ASSERT_EQ(colorizer.loadPictures(), 0);
        EXPECT_EQ(state(), dropped) << "the old list is told when it is replaced";
        // Clears the mark left by the second load. Without this the last check of the test would
        // pass on the old value even if nothing were told later on.
        extra->set<Kr_1_1::String>(Tz::Picture::STATE_ATTR, Kr_1_1::String(L""));

        // Set to true so that the check after the run shows that the colorization itself puts the
        // flag back to false.
        Tz::Picture::NoProgressBar.store(true);
        int result = -1;
        const auto adapter = scene.colour(colorizer, 3, -1, &result);
        EXPECT_EQ(result, 0);
        EXPECT_GT(adapter->total(), 0);
        EXPECT_FALSE(Tz::Picture::NoProgressBar.load());
        EXPECT_TRUE(colorizer.getSharedState()->isUnloaded());
        for (const auto& e : colorizer.getSharedState()->getPictureEntries())
            EXPECT_EQ(e.loadCount, 1) << "each image once over both passes";

        // Images of the group states and of the main one.
        scene.colour(colorizer, 1, 0);
        // Loads an image into the main state by hand, so unloadCaches() has something to release
        // there after the run for group 0. The local pointer stays alive during the call, and the
        // state must still count as unloaded.
        Kr_1_1::SmartPtr<Tz::BitmapPS> image;
        EXPECT_EQ(colorizer.getSharedState()->loadPictureImage(size_t(0), image), 0);
        colorizer.unloadCaches();
        EXPECT_TRUE(colorizer.getSharedState()->isUnloaded());
        for (const auto& s : colorizer.getGroupStates())
            EXPECT_TRUE(s->isUnloaded());
    }
    EXPECT_EQ(state(), dropped) << "and when the colorizer goes";
}

// One picture's colorizer colours what that picture sees, nothing else.
TEST(V6Colorizer, PictureColorizerColoursOnlyItsPicturesPoints)
{
    Scene scene(24);
    const Kr_1_1::SmartPtr<Tz::Picture>& picture = scene.pictures[9];
    Tz::KelvoPicture* data = Tz::KelvoPicture::get(picture.get());
    ASSERT_NE(data, nullptr);
    // Without a point set there is no colorizer. With one, the colorizer comes with its single
    // picture already added, so loadPictures() is not called here.
    EXPECT_FALSE(data->createPictureColorizer(nullptr));
    std::unique_ptr<Tz::IColorizer> made = data->createPictureColorizer(scene.scan.get());
    // A view into made, which keeps the ownership, so it is valid only as long as made is.
    auto* colorizer = dynamic_cast<V6Colorizer*>(made.get());
    ASSERT_NE(colorizer, nullptr);
    ASSERT_EQ(colorizer->getSharedState()->getPictureCount(), 1u);
    const auto adapter = scene.colour(*colorizer, 2, -1);
    int64_t covered = 0, coloured = 0, stray = 0;
    for (int row = 0; row < Scene::ROWS; ++row)
        for (int col = 0; col < Scene::COLS; ++col) {
            const bool in = scene.covers(*picture, row, col);
            const bool got = adapter->calls(col, row) > 0;
            covered += in;
            coloured += in && got;
            stray += !in && got;
        }
    // More than 100 covered cells are demanded, so that the share checked below is not taken from
    // a handful of points.
    EXPECT_GT(covered, 100);
    EXPECT_EQ(stray, 0);
    EXPECT_GE(double(coloured), 0.95 * double(covered));
}

// Application setting 46 turns the compensation's own log on for a colorization, although the
// group states made after the seam graph start with it off.
TEST(V6Colorizer, VerboseCompensationLogFollowsTheSetting)
{
    Scene scene(24);
    // On first and then off, so the second turn also shows that the log does not stay on from the
    // first. A fresh capture in each turn keeps the earlier lines out of the search.
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        app().set<bool>(46, verbose);
        host::testkit::LogCapture log;
        log.setLogOn(true);
        V6Colorizer colorizer(scene.object.get());
        ASSERT_EQ(colorizer.loadPictures(), 0);
        // Without group states the case named above would not be exercised, and the test could
        // pass for the wrong reason.
        ASSERT_FALSE(colorizer.getGroupStates().empty());
        scene.colour(colorizer, 2, -1);
        EXPECT_EQ(log.find(Kr_1_1::String("\tEdge between ")).has_value(), verbose);
    }
}

// Two passes over the same pictures with 2, 4 and 8 visitors colour byte for byte alike.
TEST(V6ColorizerThreads, TwoPassesGiveTheSameColoursForAnyVisitorCount)
{
    Scene scene(24);
    // Step 4 for the coarse first pass. It takes effect because every run here has more than one
    // visitor.
    app().set<int32_t>(52, 4);
    std::vector<Kr_1_1::SmartPtr<Adapter>> runs;
    for (const int n : {2, 4, 8}) {
        SCOPED_TRACE(n);
        V6Colorizer colorizer(scene.object.get());
        ASSERT_EQ(colorizer.loadPictures(), 0);
        // Vertical seams must exist, so that the comparison covers pictures that are joined to
        // each other and not just separate ones.
        ASSERT_FALSE(colorizer.getSharedState()->getVerticalSeams().empty());
        int result = -1;
        runs.push_back(scene.colour(colorizer, n, -1, &result));
        EXPECT_EQ(result, 0);
        // A count above 1 would mean that visitors loaded the same image twice or that it was
        // loaded again for the second pass.
        for (const auto& e : colorizer.getSharedState()->getPictureEntries())
            EXPECT_EQ(e.loadCount, 1);
    }
    // Guards against three equal but nearly empty results: on the 120 x 240 grid the total must
    // exceed 14400. Comparing runs 1 and 2 with run 0 then covers every pair.
    EXPECT_GT(runs[0]->total(), Scene::ROWS * Scene::COLS / 2);
    EXPECT_TRUE(runs[0]->colours() == runs[1]->colours());
    EXPECT_TRUE(runs[0]->colours() == runs[2]->colours());
}
