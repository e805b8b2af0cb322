// The colorizer factory's choice by the kind of scan, and the earlier generation's colorizer:
// loading the pictures, the camera matrices on request, and the colours of the host's picture
// colorizer.
#include "support/OrvixScene.h"
#include "support/TempFolder.h"

#include "cameracalib/ColorMapping.h"
#include "color/ColorizerFactory.h"
#include "color/PreV6Colorizer.h"
#include "color/V6Colorizer.h"
#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/SceneScan.h"

#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Picture.h"
#include "host/model/PictureColorizer.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

using Tz::PreV6Colorizer;

// A room scan of the given sensor type under a scan object, with n pictures of one colour
// each, at horizontal angles k * 2 pi / n.
struct Scene {
    static constexpr int ROWS = 40, COLS = 80;
    explicit Scene(int sensorType, int pictures = 0, bool inObject = true)
    {
        Tz::Scan2DataBase::initStatics();
        auto record = Tz::testsupport::sceneRecord(ROWS, COLS);
        // The sensor type goes into the record before setScannerParam() hands the record to the
        // scan.
        record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(28, sensorType);
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        EXPECT_EQ(scan->setScannerParam(record), 0);
        Tz::testsupport::fillScene(*scan);
        // A loose scan has no object to hang pictures on, so the pictures argument has no effect
        // here, and addPicture() must not be called on such a scene.
        if (!inObject)
            return;
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        // Four pictures stand at 0, pi/2, pi and 3 pi/2. Picture k has the colour colourOf(k),
        // which lets a test work out the expected colour from a direction.
        for (int k = 0; k < pictures; ++k)
            addPicture(k * 2.0 * std::numbers::pi / pictures, colourOf(k));
    }
    // Takes the scan out of the object before the members are released; a loose scene has no
    // object to clear.
    ~Scene()
    {
        if (object)
            object->setPointSet(nullptr);
    }
    // Gives (10, 200, 0) for k = 0 and (50, 170, 7) for k = 1. The channels fit into a byte up to
    // k = 6, which gives (250, 20, 42); at k = 7 red would be 290 and green -10.
    static uint32_t colourOf(int k) { return Tz::BitmapPS::pack(40 * k + 10, 200 - 30 * k, 7 * k); }
    // A picture with a bitmap of one colour; none without a colour.
    Kr_1_1::SmartPtr<Tz::Picture> addPicture(double angle, std::optional<uint32_t> colour)
    {
        Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
        // Named by the count before this picture is added, so names start at "picture 0" and match
        // the index in pictures.
        p->setName(Kr_1_1::String("picture " + std::to_string(pictures.size())));
        p->setHorizontalAngle(angle);
        // Without a colour the picture gets neither a bitmap nor the loaded mark, which is how a
        // test makes an image that fails to load.
        if (colour) {
            Kr_1_1::SmartPtr<Tz::BitmapPS> b(new Tz::BitmapPS(16, 12));
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    b->setPixel(x, y, *colour);
            p->setBitmap(b);
            p->setDataLoaded(true);
        }
        Tz::AllocMain hold(true);
        object->findPicturesFolder(true)->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48);
        pictures.push_back(p);
        return p;
    }
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

// A point set of the host that hands out no scan data interface.
class NoInterfaceSet : public Tz::PointSet {
public:
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> getScanDataInterf() const override { return nullptr; }
};

// Puts the host's skip setting back at the end of the scope, also when a failing ASSERT leaves the
// test early, so that later tests do not run with it.
struct SkipReset {
    ~SkipReset() { host::setOperationSkippedAfter(-1); }
};

} // namespace

TEST(ColorizerFactory, ChoosesByTheKindOfScan)
{
    EXPECT_EQ(Tz::createColorizer(nullptr), nullptr);
    Kr_1_1::SmartPtr<NoInterfaceSet> bare(new NoInterfaceSet());
    EXPECT_EQ(Tz::createColorizer(bare.get()), nullptr);

    // A host point set under a scan object: neither a scan nor an accessory scan.
    Kr_1_1::SmartPtr<Tz::PointSet> plain(new Tz::PointSet());
    Kr_1_1::SmartPtr<Tz::PtSetObject> holder(new Tz::PtSetObject());
    holder->setPointSet(plain);
    EXPECT_EQ(Tz::createColorizer(plain.get()), nullptr);
    // Detaches the point set again before both go out of scope, as the destructor of Scene does.
    holder->setPointSet(nullptr);

    const Scene loose(10, 0, false);
    EXPECT_EQ(Tz::createColorizer(loose.scan.get()), nullptr) << "no scan object";

    struct Case {
        int sensor;
        const char* kind;
    };
    // The values sit at the edges of the choice: 0 gives no colorizer, 9 is still the earlier
    // generation and 10 is already V6.
    for (const Case c : {Case{0, "null"}, Case{1, "PreV6"}, Case{9, "PreV6"}, Case{10, "V6"}, Case{14, "V6"}}) {
        SCOPED_TRACE(c.sensor);
        const Scene s(c.sensor);
        const std::unique_ptr<Tz::IPointSetColorizer> made = Tz::createColorizer(s.scan.get());
        // Null is asked first, then the two known types; "other" makes an unexpected type show up
        // by name in the failure text.
        const std::string kind = !made                                         ? "null"
                                 : dynamic_cast<PreV6Colorizer*>(made.get())   ? "PreV6"
                                 : dynamic_cast<Tz::V6Colorizer*>(made.get()) ? "V6"
                                                                               : "other";
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(ColorizerFactory, AccessoryScansGetTheAccessorysColorizerWhateverTheirSensor)
{
    using Tz::Orvix::SourceSpecification;
    std::map<std::string, SourceSpecification::Pointer> saved;
    {
        // The registry is shared by the whole process, so it is saved, replaced by a single entry
        // and put back at the end. The lock ends with this block and is not held while the
        // colorizers are made.
        std::lock_guard lock(SourceSpecification::registryMutex);
        saved = SourceSpecification::registry;
        SourceSpecification::registry = {{"StationaryScan", Tz::Orvix::createStationaryScansSourceSpecification()}};
    }
    // For an ordinary scan, sensor 0 gives no colorizer, while 5 and 12 lie among the values of
    // the two generations. Here all three have to lead to the accessory's colorizer.
    for (const int sensor : {0, 5, 12}) {
        SCOPED_TRACE(sensor);
        kelvo::test::OrvixScene scene;
        scene.addComplete(2);
        Kr_1_1::SmartPtr<Tz::PointSet> set = scene.scan().getPointSet();
        auto* scan = static_cast<Tz::Scan2DataBase*>(set.get());
        // The change is made on a duplicate, which then replaces the scan's record through
        // setScannerParam(); the record in use is not edited in place.
        auto record = Kr_1_1::SmartPtr<Tz::ScannerParam>(static_cast<Tz::ScannerParam*>(scan->scannerParam->duplicate()));
        record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(28, sensor);
        ASSERT_EQ(scan->setScannerParam(record), 0);
        const std::unique_ptr<Tz::IPointSetColorizer> made = Tz::createColorizer(set.get());
        const auto* orvix = dynamic_cast<Tz::Orvix::PointSetColorizer*>(made.get());
        ASSERT_NE(orvix, nullptr);
        EXPECT_EQ(orvix->getPointSet().get(), scan);
        EXPECT_EQ(orvix->getScanObject().get(), &scene.scan());
    }
    std::lock_guard lock(SourceSpecification::registryMutex);
    SourceSpecification::registry = saved;
}

TEST(PreV6Colorizer, ColorizationsBeforeLoadingLogAndGiveNull)
{
    // The scene has two pictures, but loadPictures() is not called, and that is the condition
    // under test.
    const Scene s(9, 2);
    PreV6Colorizer colorizer(s.scan.get());
    host::testkit::LogCapture log;
    EXPECT_EQ(colorizer.createColorization(true), nullptr);
    EXPECT_EQ(colorizer.createRectColorization(2, -1, true, nullptr), nullptr);
    const auto records = log.records();
    // An ASSERT, because the lines below index both records and would read past the end if one
    // were missing.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text.toUtf8(), "Requires that pictures have been loaded first.");
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].function.toUtf8(), "Tz::PreV6Colorizer::createColorization");
    EXPECT_EQ(records[1].function.toUtf8(), "Tz::PreV6Colorizer::createRectColorization");

    // The slots that answer without pictures.
    EXPECT_TRUE(colorizer.getHDRExposureTimes().empty());
    EXPECT_FALSE(colorizer.isHDRMode());
    EXPECT_EQ(colorizer.getPointColorizer(-1), nullptr);
    EXPECT_TRUE(colorizer.getLDRBitmaps().empty());
    EXPECT_EQ(colorizer.getHDRBitmap(), nullptr);
    for (const bool on : {true, false}) {
        host::setPictureColorAdjustment(on);
        // Starts as the opposite of the expected answer, so a call that leaves the argument
        // untouched fails: with on true it starts false and has to come back true.
        bool enabled = !on;
        EXPECT_EQ(colorizer.enableColorAdjustment(enabled), 0);
        EXPECT_EQ(enabled, on);
    }
}

TEST(PreV6Colorizer, LoadingResults)
{
    host::testkit::AppSettingsScope settings;
    {
        // A missing scan and a scan without an object give the same result, 27. An object without
        // pictures, in the next block, is told apart by 186.
        PreV6Colorizer none(nullptr);
        EXPECT_EQ(none.loadPictures(), 27);
        const Scene loose(9, 0, false);
        PreV6Colorizer noObject(loose.scan.get());
        EXPECT_EQ(noObject.loadPictures(), 27);
    }
    {
        const Scene s(9, 0);
        PreV6Colorizer c(s.scan.get());
        EXPECT_EQ(c.loadPictures(), 186);
    }
    {
        Scene s(9, 2);
        // The third picture has no bitmap. Its failure decides the result of the whole load,
        // although the two before it have their images.
        const auto missing = s.addPicture(1.0, std::nullopt);
        PreV6Colorizer c(s.scan.get());
        EXPECT_EQ(c.loadPictures(), 27) << "a picture whose image does not load";
        EXPECT_EQ(missing->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR).toUtf8(),
                  Tz::AttrStrings::key(5).toUtf8());
        EXPECT_EQ(s.pictures[0]->imageAccessSteps(), 1);
    }
    {
        const Scene s(9, 3);
        // Declared before the setting is changed, so the reset is already in place for any way out
        // of the block.
        const SkipReset reset;
        host::setOperationSkippedAfter(1);
        PreV6Colorizer c(s.scan.get());
        EXPECT_EQ(c.loadPictures(), 24);
    }
}

TEST(PreV6Colorizer, RecomputedCameraMatricesGiveTheMappingsResult)
{
    Kr_1_1::SmartPtr<Tz::AttrContainer> app = host::testkit::makeAppSettings();
    // This setting makes loadPictures() go through the camera mapping. It is set before the scope
    // below takes over the container.
    app->set<int32_t>(42, 1);
    host::testkit::AppSettingsScope settings(app);
    const Scene s(9, 2);
    // Its own working folder, which the mapping's debug log goes to.
    kelvo::test::TempFolder dir;
    // The working folder belongs to the whole process. It is remembered here and set back at the
    // end while the temporary folder still exists, since some platforms refuse to delete a folder
    // that is the current one.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        // Without the camera mapping installed.
        PreV6Colorizer c(s.scan.get());
        // Runs before registerColorMapping(), so the recomputation has no mapping to call and the
        // load ends with 3.
        EXPECT_EQ(c.loadPictures(), 3);
    }
    // With it: the mapping's own answer for these pictures (they carry no camera data); a
    // mapping that succeeds lets the colouring go on to its end (0).
    const int direct = Tz::ColorMapping(false).calcMatrices(s.object, Kr_1_1::String(L"log.log"));
    // The registration is global, so it is taken back right after the load. The direct call above
    // used the same scan object, which makes its result the one to expect from loadPictures().
    Tz::ColorMapping::registerColorMapping();
    PreV6Colorizer c(s.scan.get());
    EXPECT_EQ(c.loadPictures(), direct);
    Tz::ColorMapping::unregisterColorMapping();
    // The host's picture colorizer exists exactly when the mapping succeeded; any other result
    // ends the load before it is made.
    EXPECT_EQ(c.getPictureColorizer() != nullptr, direct == 0);
    // The mapping writes its debug log "log.log" there, not into the shared folder.
    std::filesystem::current_path(previous);
}

TEST(PreV6Colorizer, TheHostColorizerGetsThePicturesInOrderAndColoursFromTheNearest)
{
    host::testkit::AppSettingsScope settings;
    Scene s(9, 4);
    // One picture whose data is not loaded yet: it goes on the unload list.
    s.pictures[2]->setDataLoaded(false);
    {
        // The colorizer lives in this inner block because the checks after it look at what its
        // destructor does to the pictures.
        PreV6Colorizer colorizer(s.scan.get());
        ASSERT_EQ(colorizer.loadPictures(), 0);
        ASSERT_NE(colorizer.getPictureColorizer(), nullptr);
        const std::vector<std::string> calls = colorizer.getPictureColorizer()->calls();
        // The index in the expected text is the order in which the pictures were added to the
        // scene, so a load in another order fails by name.
        ASSERT_EQ(calls.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(calls[k], "addPicture picture " + std::to_string(k));
        // Picture 2 alone was marked as not loaded, so it is the one the colorizer had to load
        // itself and has to unload later.
        ASSERT_EQ(colorizer.getUnloadList().size(), 1u);
        EXPECT_EQ(colorizer.getUnloadList()[0], s.pictures[2]);

        const std::unique_ptr<Tz::IColorizer::Colorization> run = colorizer.createColorization(true);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(host::runColorization(*s.scan, *run), 0);
        const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = s.object->getScanDataInterf();
        int checked = 0;
        for (int row = 0; row < Scene::ROWS; ++row)
            for (int col = 0; col < Scene::COLS; ++col) {
                const auto p = interf->getScanPt(row, col);
                if (p.isNullPosition())
                    continue;
                const double phi = std::atan2(p.y, p.x);
                // Nearest of the four directions. atan2 gives -pi to pi, so the rounded quotient
                // runs from -2 to 2, and adding 4 keeps the left side of % positive. For phi =
                // -pi/2 it is -1 + 4 = 3, the picture at 3 pi/2. The check below needs
                // std::remainder for the same case: the plain difference is -2 pi, the remainder
                // 0. Borders lie pi/4, about 0.785, from a picture's direction, so 0.7 leaves out
                // a narrow strip on both sides.
                const int k = static_cast<int>(std::lround(phi / (std::numbers::pi / 2.0)) + 4) % 4;
                // Away from the borders between two pictures.
                if (std::fabs(std::remainder(phi - k * std::numbers::pi / 2.0, 2.0 * std::numbers::pi)) > 0.7)
                    continue;
                const uint32_t want = Scene::colourOf(k);
                ASSERT_TRUE(p.color.hasColor());
                // Red is the lowest byte, then green, then blue. The shift binds tighter than &,
                // so want >> 8 & 0xFF shifts first and masks after.
                EXPECT_EQ(p.color.r, want & 0xFF);
                EXPECT_EQ(p.color.g, want >> 8 & 0xFF);
                EXPECT_EQ(p.color.b, want >> 16 & 0xFF);
                ++checked;
            }
        // Guards against a loop that skipped nearly everything: of the 3200 cells more than 1066
        // must have been compared. The strips at the borders take out only about a ninth of the
        // directions.
        EXPECT_GT(checked, Scene::ROWS * Scene::COLS / 3);
    }
    // The colorizer's end tells the pictures it loaded to drop their data.
    EXPECT_EQ(s.pictures[2]->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR).toUtf8(),
              Tz::AttrStrings::key(6).toUtf8());
    // Picture 1 had its data before the colorizer came, so it must not be in the state that
    // picture 2 has after being unloaded.
    EXPECT_NE(s.pictures[1]->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR).toUtf8(),
              Tz::AttrStrings::key(6).toUtf8());
}
