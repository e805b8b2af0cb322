// The accessory's point-set colorizer: calibration modes, the colours its visitor copies, the
// calibration attached once, failures and skips, and its answers to the other host slots.
#include "color/orvix/OrvixTestSupport.h"
#include "support/OrvixScene.h"

#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/OrvixImages.h"
#include "synthetic/SceneScan.h"

#include "host/model/AllocMain.h"
#include "host/model/Colorizers.h"
#include "host/model/DataStore.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/EvlogMessage.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ServiceScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace {

using Tz::Orvix::PointSetColorizer;
using Pixel = Imvex::Imaging::Pixel::RGBA32;

// 7200 cells, and 8 images that are 2 pi / 8, or 45 degrees, apart.
constexpr int ROWS = 60, COLS = 120, IMAGES = 8;
constexpr int IMAGE_W = 160, IMAGE_H = 120;

// A store whose point reads throw, so that the library's point sampler fails.
template <class E>
class ThrowingStore : public Tz::Scan2DataXYZ {
public:
    // Writing the points still works, so GridScene can fill such a store. The exception comes when
    // a point is read through this overload.
    ScanPt getScanPt(const Tz::SelectItem&) const override { throw E(); }
};
// Not derived from std::exception, so a handler for that type misses it and the colorizer needs a
// catch-all as well. Failure below takes the ordinary way.
struct NoStdException {};
struct Failure : std::runtime_error {
    Failure() : std::runtime_error("point store fault") {}
};

// An accessory scan with a scan grid: the room scan's points, the index of IMAGES images and
// the images of the analytic texture.
struct GridScene {
    // The caller may bring its own store, such as a throwing one. With a null store a plain one is
    // made. Either way it is filled with the same room.
    explicit GridScene(bool calibrationScan = false, Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> store = nullptr)
        : scene(calibrationScan ? kelvo::test::OrvixSceneOptions{1} : kelvo::test::OrvixSceneOptions{})
    {
        Tz::Scan2DataBase::initStatics();
        auto record = Tz::testsupport::sceneRecord(ROWS, COLS);
        // A calibration scan is marked in two places, in the scene's options above and in the
        // sensor field here. The record must be changed before the scan receives it.
        if (calibrationScan)
            record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(50, 1);
        scan = store ? store : Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        EXPECT_EQ(scan->setScannerParam(record), 0);
        Tz::testsupport::fillScene(*scan);
        scene.scan().setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        scene.addIndexOf(IMAGES);
        for (int k = 0; k < IMAGES; ++k) {
            const cv::Mat bgr = kelvo::test::renderOrvixImage(
                Tz::Orvix::imagePose(k, 2.0 * std::numbers::pi / IMAGES), 0.0, IMAGE_W, IMAGE_H);
            const std::vector<char> tiff = kelvo::test::writeOrvixImage(bgr, kelvo::test::OrvixImageForm::Rgb);
            // The string is built from both ends of the buffer because image data can contain zero
            // bytes, at which a C string would be cut off.
            images.push_back(scene.addImage(kelvo::test::orvixImageName(k), std::string(tiff.begin(), tiff.end())));
        }
    }
    PointSetColorizer colorizer()
    {
        return PointSetColorizer(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scan.get()), scene.scanPtr());
    }
    size_t calibrationObjects() { return Tz::Orvix::findCalibrationGBOs(scene.scan()).size(); }

    // The registry and the missing data store come before the scene, so they are in force while it
    // is built and until it has been destroyed.
    kelvo::test::SpecificationRegistryScope registry;
    host::testkit::ServiceScope<Tz::IDataStoreService> noStore{nullptr};
    kelvo::test::OrvixScene scene;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    std::vector<Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2>> images;
};

// The application record with a colouring mask (attribute 307) for a scope; none: no
// application record at all.
struct MaskScope {
    explicit MaskScope(std::optional<int> mask) : settings(host::testkit::makeAppSettings())
    {
        if (mask)
            settings->set<int32_t>(307, *mask);
        // Made in the body because its argument depends on the mask. Without a mask a null record
        // is passed, which differs from a record holding mask 0, although the visitor reads both
        // as 0.
        scope.emplace(mask ? Kr_1_1::SmartPtr<Tz::AttrContainer>(settings.get()) : nullptr);
    }
    Kr_1_1::SmartPtr<Tz::AppInterface> settings;
    // Declared after settings and so destroyed first: the scope ends while the record it refers to
    // still exists.
    std::optional<host::testkit::AppSettingsScope> scope;
};

struct SkipReset {
    ~SkipReset() { host::setOperationSkippedAfter(-1); }
};

const std::string CALIBRATION = R"({"version":"standin","yawOffset":0.0})";

// Gives the mode only when the entry exists, names the component Orvix and holds an integer.
// Anything else is an empty optional, which equals no expected mode, so a missing log entry fails
// the test.
std::optional<int64_t> loggedMode(const host::testkit::LogCapture& log)
{
    const auto r = log.find(Kr_1_1::String("Computed color data from Orvix images."));
    if (!r || !r->message)
        return std::nullopt;
    const Evlog::Message* component = r->message->find("component");
    const Evlog::Message* mode = r->message->find("calibrationMode");
    if (!component || component->asString() != "Orvix" || !mode || mode->kind() != Evlog::Message::Kind::Int)
        return std::nullopt;
    return mode->asInt();
}

} // namespace

// Mode 0 needs both a calibration scan and a calibration in the tree; the other three cases log
// mode 1. The attached count follows the tree calibration alone: the one put there plus the one
// added by finish() make 2, and without it there are 0.
TEST(OrvixColorizer, CalibrationModesByScanAndCalibrations)
{
    struct Case {
        bool calibrationScan;
        bool treeCalibration;
        int64_t mode;
        size_t attached;  // calibration objects after finish
    };
    const MaskScope mask(0xFF);
    for (const Case c : {Case{true, true, 0, 2}, Case{true, false, 1, 0}, Case{false, false, 1, 0},
                         Case{false, true, 1, 2}}) {
        SCOPED_TRACE(std::to_string(c.calibrationScan) + std::to_string(c.treeCalibration));
        GridScene g(c.calibrationScan);
        if (c.treeCalibration)
            g.scene.addCalibration(CALIBRATION);
        host::testkit::LogCapture log;
        PointSetColorizer colorizer = g.colorizer();
        std::unique_ptr<Tz::IColorizer::Colorization> run = colorizer.createColorization(true);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(loggedMode(log), c.mode);
        EXPECT_EQ(run->getFlags(), 16);
        EXPECT_FALSE(run->nextPass());
        ASSERT_EQ(run->getVisitors().size(), 1u);
        // The library's image streams and their object locks are released.
        std::atomic<bool> locked{false};
        // The locks are taken on another thread, so one still held by this thread would block it.
        std::thread taker([&] {
            for (const auto& image : g.images)
                const auto lock = image->getLock();
            locked = true;
        });
        // Waits for at most 200 x 10 ms, about 2 seconds, so a held lock ends in a failed check
        // and not in a test that hangs.
        for (int i = 0; i < 200 && !locked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(locked.load()) << "an image lock is still held";
        if (locked)
            taker.join();
        else
            taker.detach();

        // The runner finishes the colorization as well, which is why the explicit call further
        // down is the second one. It must succeed and leave the count unchanged.
        EXPECT_EQ(host::runColorization(*g.scan, *run), 0);
        EXPECT_EQ(g.calibrationObjects(), c.attached);
        EXPECT_EQ(run->finish(), 0) << "the second finish attaches nothing";
        EXPECT_EQ(g.calibrationObjects(), c.attached);
    }
}

TEST(OrvixColorizer, TheVisitorCopiesCoveredColoursUnderTheMask)
{
    GridScene g;
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = g.scene.scan().getScanDataInterf();
    // The colours before any run, stored row by row so that row * COLS + col finds them again.
    // They are both the expected values for untouched cells and the source for resetting the grid.
    const auto before = [&] {
        std::vector<Kr_1_1::Color4d<unsigned char>> out;
        for (int row = 0; row < ROWS; ++row)
            for (int col = 0; col < COLS; ++col)
                out.push_back(interf->getScanPt(row, col).color);
        return out;
    }();
    // Half the grid's rows, alpha 0 on every third pixel.
    Imvex::Coloring::Output::Picture image;
    image.width = COLS;
    image.height = ROWS / 2;
    // Alpha repeats with i: 0 gives 0, 1 gives 0x01, 2 gives 0x80, 3 gives 0, 4 gives 0x80 and 5
    // gives 0x01. Mask 0x01 thus lets pixels 1 and 5 through, mask 0xFF also 2 and 4, and pixels 0
    // and 3 are blocked by any mask.
    for (int i = 0; i < image.width * image.height; ++i)
        image.pixels.push_back(Pixel{uint8_t(i % 251), uint8_t(i % 13), uint8_t(i % 7 + 100),
                                     uint8_t(i % 3 == 0 ? 0 : (i % 2 ? 0x01 : 0x80))});
    struct Case {
        std::optional<int> mask;
        int coloured;  // of 0: none, 1: alpha & 1, 2: any alpha
    };
    for (const Case c : {Case{0, 0}, Case{std::nullopt, 0}, Case{0x01, 1}, Case{0xFF, 2}}) {
        SCOPED_TRACE(c.mask.value_or(-1));
        // Puts the first colours back, since the previous case may have changed them and the
        // comparison below would then start from the wrong values.
        for (int row = 0; row < ROWS; ++row)
            for (int col = 0; col < COLS; ++col)
                interf->setColor(interf->hitTest(row, col), before[size_t(row * COLS + col)]);
        // Must be in place before the visitor is made, whose mask is checked right after
        // construction.
        const MaskScope mask(c.mask);
        auto visitor = std::make_unique<Tz::Orvix::ColorizationVisitor>(interf, image);
        EXPECT_EQ(visitor->getMask(), uint32_t(c.mask.value_or(0)));
        Tz::Orvix::Colorization run(g.scene.scanPtr(), "mount-1", std::move(visitor), {}, true);
        ASSERT_EQ(host::runColorization(*g.scan, run), 0);
        int changed = 0;
        for (int row = 0; row < ROWS; ++row)
            for (int col = 0; col < COLS; ++col) {
                const auto p = interf->getScanPt(row, col);
                if (p.isNullPosition())
                    continue;
                const size_t i = size_t(row * COLS + col);
                const bool inside = row < image.height;
                // The image ends at row 30 of 60, so the index is used inside it only. The image
                // is as wide as the grid, which lets one index serve both.
                const Pixel px = inside ? image.pixels[i] : Pixel{};
                const bool want = inside && (c.coloured == 2 ? px.a != 0 : c.coloured == 1 && (px.a & 1));
                if (want) {
                    // The colour is copied, but the alpha is not: the point gets 1 even where the
                    // pixel has 0x80.
                    EXPECT_EQ(p.color, (Kr_1_1::Color4d<unsigned char>(px.r, px.g, px.b, 1)));
                    ++changed;
                } else {
                    EXPECT_EQ(p.color, before[i]) << row << " " << col;
                }
            }
        // For the masks that let something through, at least one point must have changed. For the
        // others the loop has already compared every valid point with its old colour.
        if (c.coloured) {
            EXPECT_GT(changed, 0);
        }
    }
}

// A failure while computing still gives a colorization, one without visitors whose finish()
// returns the error, so the host learns of it in the usual way. An index that cannot be read is
// different: there the result is null.
TEST(OrvixColorizer, FailuresBecomeFailedColorizations)
{
    const MaskScope mask(0xFF);
    {
        // The user skips during the library's run.
        GridScene g;
        const SkipReset reset;
        host::testkit::LogCapture log;
        // A count of 1 lets the run begin before the skip is reported, so it is the started
        // computation that gets cancelled.
        host::setOperationSkippedAfter(1);
        auto run = g.colorizer().createColorization(true);
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(run->getVisitors().empty());
        EXPECT_EQ(run->finish(), 23);
        EXPECT_EQ(run->getFlags(), 16);
        const auto r = log.find(Kr_1_1::String("Canceled Orvix colorization."));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level, 2);
    }
    {
        // A calibration scan whose only calibration the library cannot read.
        GridScene g(true);
        // An empty object is not a usable calibration. Since the scan is a calibration scan, the
        // colorizer does not go on without one but reports 278.
        g.scene.addCalibration("{}");
        host::testkit::LogCapture log;
        auto run = g.colorizer().createColorization(true);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->finish(), 278);
        const auto r = log.find(Kr_1_1::String("Failed to compute Orvix calibration."));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, host::LogKind::Exception);
    }
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard);
        // The two stores are unrelated classes, so the cast gives the conditional a common type.
        Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> store(standard ? static_cast<Tz::Scan2DataXYZ*>(new ThrowingStore<Failure>)
                                                          : new ThrowingStore<NoStdException>);
        GridScene g(false, store);
        host::testkit::LogCapture log;
        auto run = g.colorizer().createColorization(true);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->finish(), 1);
        EXPECT_EQ(run->getFlags(), 16);
        EXPECT_TRUE(log.find(Kr_1_1::String("Failed to colorize Orvix scan.")));
    }
    {
        // An index that fails its schema: no colorization at all, the result logged.
        const kelvo::test::SpecificationRegistryScope registry;
        // Built without GridScene because the index must be the faulty one. The registry scope
        // comes first so that it outlives the scene.
        kelvo::test::OrvixScene scene;
        scene.addIndex(R"({"_version":"1"})");
        scene.addImage("img00.tif");
        host::testkit::LogCapture log;
        PointSetColorizer colorizer(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(
                                        static_cast<Tz::Scan2DataBase*>(scene.scan().getPointSet().get())),
                                    scene.scanPtr());
        EXPECT_EQ(colorizer.createColorization(true), nullptr);
        const auto r = log.find(Kr_1_1::String("Could not create Orvix::PointSetColorizer::Colorization."));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, host::LogKind::Result);
        ASSERT_TRUE(r->message);
        ASSERT_TRUE(r->message->find("result"));
        // The caller sees just a null pointer, so the log entry is where the reason, result 3, can
        // be found.
        EXPECT_EQ(r->message->find("result")->asInt(), 3);
    }
}

TEST(OrvixColorizer, OtherSlotsCopyAndMove)
{
    GridScene g;
    PointSetColorizer a = g.colorizer();
    bool enabled = true;
    EXPECT_EQ(a.enableColorAdjustment(enabled), 0);
    // The call succeeds and writes false over the true passed in: this colorizer switches the
    // colour adjustment off whatever the caller had.
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(a.getHDRExposureTimes().empty());
    // Two calls give the same object, so a reference to the empty list stays usable after the
    // call.
    EXPECT_EQ(&PointSetColorizer::noExposureTimes(), &PointSetColorizer::noExposureTimes());
    EXPECT_FALSE(a.isHDRMode());
    EXPECT_EQ(a.loadPictures(), 0);
    EXPECT_EQ(a.getPointColorizer(-1), nullptr);
    EXPECT_TRUE(a.getLDRBitmaps().empty());
    EXPECT_EQ(a.getHDRBitmap(), nullptr);
    a.unloadCaches();

    PointSetColorizer copy(a);
    EXPECT_EQ(copy.getScanObject(), a.getScanObject());
    EXPECT_EQ(copy.getPointSet(), a.getPointSet());
    PointSetColorizer moved(std::move(copy));
    EXPECT_EQ(moved.getScanObject(), a.getScanObject());
    // The move must empty its source, which is checked here on purpose. Copying, by contrast,
    // leaves both objects with the same scan and point set.
    EXPECT_EQ(copy.getScanObject(), nullptr);
    PointSetColorizer assigned(nullptr, nullptr);
    assigned = a;
    EXPECT_EQ(assigned.getPointSet(), a.getPointSet());
    // Assigning an empty colorizer must drop the pointers held before and not keep the old point
    // set.
    assigned = PointSetColorizer(nullptr, nullptr);
    EXPECT_EQ(assigned.getPointSet(), nullptr);

    // The rectangle form is the whole colorization.
    const MaskScope mask(0xFF);
    // Four visitors and group 2 are asked for, but neither has an effect: there is one visitor,
    // and the group number is not refused.
    auto run = a.createRectColorization(4, 2, true, nullptr);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->getVisitors().size(), 1u);
}
