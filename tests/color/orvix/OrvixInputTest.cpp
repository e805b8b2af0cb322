// The colouring input of an accessory scan and the library's one-time initialisation.
#include "OrvixTestSupport.h"

#include "color/orvix/ColoringInput.h"
#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/FilterScene.h"
#include "support/OrvixScene.h"
#include "synthetic/OrvixImages.h"

#include "host/imvex/Imvex.h"
#include "host/model/DataStore.h"
#include "host/model/ScanDataInterf.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"
#include "host/testkit/UiQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

using namespace Tz;
using kelvo::test::OrvixScene;
using kelvo::test::SpecificationRegistryScope;
using Store = host::testkit::ServiceScope<IDataStoreService>;

namespace {

constexpr double PI = std::numbers::pi;

// A grid whose start angles, ranges and overlap are known.
class GeometryScan : public Scan2DataXYZ {
public:
    // The start angles and ranges differ from each other, as do the four overlap numbers, so a
    // mix-up of two values shows in the geometry test.
    double getStartPhi() const override { return 0.5; }
    double getStartTheta() const override { return 0.25; }
    double getPhiRange() const override { return 6.0; }
    double getThetaRange() const override { return 2.5; }
    Overlap getOverlap() override { return {Kr_1_1::SVec2d<int>(1, 2), Kr_1_1::SVec2d<int>(3, 4)}; }
};

// A complete accessory scan of `images` images over a 4 x 6 GeometryScan.
struct InputScene {
    // With complete false, neither index nor images are added and `images` is ignored; the test
    // then builds the part of the accessory data it wants to be broken.
    explicit InputScene(int images = 2, bool complete = true)
    {
        // The scan's polar kind, as the library registers it at attach.
        Scan2DataBase::registerPointSetType();
        points = testsupport::makeGridStore<GeometryScan>(4, 6);
        scene.scan().setPointSet(Kr_1_1::SmartPtr<PointSet>(points.get()));
        if (complete)
            scene.addComplete(images);
    }
    // The body runs before the members are released, so the registration ends while scene and
    // points still exist.
    ~InputScene() { Scan2DataBase::unregisterPointSetType(); }
    // A copy would unregister the point set type a second time for a single registration.
    InputScene(const InputScene&) = delete;
    InputScene& operator=(const InputScene&) = delete;
    // Both outputs are reset first, so one scene can be run repeatedly and each result stands
    // alone. The reset also wipes a calibrationMode set by the caller; tests about that mode call
    // initializeInput directly.
    int run()
    {
        input = {};
        streams.clear();
        return Orvix::initializeInput(scene.scan(), input, streams);
    }
    OrvixScene scene;
    Kr_1_1::SmartPtr<GeometryScan> points;
    Imvex::Coloring::Input input;
    // Declared last and so destroyed first: the streams and their locks go before the scene whose
    // objects they read. The images in `input` hold plain pointers into this list, so they are
    // usable only while it lives.
    Orvix::ImageStreams streams;
};

Scan2DataBase::ScanPt point(float x, float y, float z, Kr_1_1::Color4d<unsigned char> c)
{
    Scan2DataBase::ScanPt p;
    p.setPosition(Kr_1_1::Vec3d<float>(x, y, z));
    p.color = c;
    return p;
}

Kr_1_1::Color4d<unsigned char> grey(uint16_t g)
{
    Kr_1_1::Color4d<unsigned char> c;
    c.setRawReflectance(g);
    return c;
}

std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// The stationary source kind, whose image initializer throws `E`.
template <class E>
class ThrowingInitializer final : public Orvix::IOrvixSourceSpecification {
public:
    IOMessages::IOResult attachCalibration(PtSetObject& s, std::vector<char> b) const override
    {
        return base.attachCalibration(s, std::move(b));
    }
    bool isRawImage(const GenericBinaryObjectV2& o) const override { return base.isRawImage(o); }
    bool isCalibrationObject(const GenericBinaryObjectV2& o) const override { return base.isCalibrationObject(o); }
    Kr_1_1::SmartPtr<const GenericBinaryObjectV2> findIndex(const PtSetObject& s) const override
    {
        return base.findIndex(s);
    }
    Kr_1_1::String getImageName(const GenericBinaryObjectV2& o) const override { return base.getImageName(o); }
    std::optional<Orvix::DeviceInfo> extractDeviceInfo(const PtSetObject& s) const override
    {
        return base.extractDeviceInfo(s);
    }
    bool hasColorizationFlag() const override { return true; }
    bool usesCalibrationForAllScans() const override { return false; }
    IOMessages::IOResult prepareInput(const PtSetObject& s, Imvex::Coloring::Input& in,
                                      std::function<bool(Orvix::OrvixImage&)>& init) const override
    {
        // The real preparation runs first, so the names, ids and result code are genuine. Then its
        // initializer is replaced, even after an error, and the exception comes later, when an
        // image is being set up.
        const int r = base.prepareInput(s, in, init);
        // The return type must be spelled out: a body that just throws would deduce void, which
        // doesn't fit a function returning bool.
        init = [](Orvix::OrvixImage&) -> bool { throw E("step count"); };
        return r;
    }
    bool hasIndex(const PtSetObject& s) const override { return base.hasIndex(s); }

    Orvix::StationaryScansOrvixSourceSpecification base;
};

} // namespace

TEST(OrvixInput, IntensityOfGreyAndColouredPoints)
{
    struct Case {
        Kr_1_1::Color4d<unsigned char> colour;
        float expected;
    };
    // The scale is 1/2047, so raw 2046 stays just below 1, 2047 reaches it and 3000 is capped
    // there. The coloured point comes to 1680 on the same scale, about 0.82. With the flag off,
    // the same bytes read as 51210, far above the cap.
    const Case cases[] = {
        {grey(0), 0.0f},
        {grey(2046), 2046 * 0.00048851978f},
        {grey(2047), 1.0f},
        {grey(3000), 1.0f},
        {Kr_1_1::Color4d<unsigned char>(10, 200, 30, 1), 1680 * 0.00048851978f},
        // Without the colour flag the bytes are the grey value: 200 * 256 + 10.
        {Kr_1_1::Color4d<unsigned char>(10, 200, 30, 0), 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Orvix::intensityOf(point(0, 0, 0, c.colour)), c.expected);
}

TEST(OrvixInput, GeometryAndSamplersOfTheScan)
{
    SpecificationRegistryScope registry;
    // The scope holds no data store, and preparing the input must still succeed.
    Store store(nullptr);
    InputScene s;
    // `data` is a plain reference into this object, so the pointer has to stay in scope as long as
    // `data` is used.
    const Kr_1_1::SmartPtr<ScanDataInterf> held = s.scene.scan().getScanDataInterf();
    ScanDataInterf& data = *held;
    // hitTest takes row then column, while the samplers take column then row: the point put at (2,
    // 5) is read back with int2{5, 2}, and the one at (3, 0) with int2{0, 3}. The coordinates are
    // exact in binary, so float and double compare equal.
    data.setScanPt(data.hitTest(2, 5), point(1.5f, -2.25f, 3.125f, grey(2046)));
    data.setScanPt(data.hitTest(3, 0), point(0.1f, 0, 0, Kr_1_1::Color4d<unsigned char>(10, 200, 30, 1)));

    ASSERT_EQ(s.run(), 0);
    const auto& g = s.input.geometry;
    EXPECT_EQ(g.columns, 6);
    EXPECT_EQ(g.rows, 4);
    // The start angles are turned round: 2 pi - 0.5 is about 5.783 and pi / 2 - 0.25 about 1.321.
    // The ranges pass through unchanged.
    EXPECT_DOUBLE_EQ(g.startHorizontal, 2 * PI - 0.5);
    EXPECT_DOUBLE_EQ(g.startVertical, PI / 2 - 0.25);
    EXPECT_EQ(g.horizontalRange, 6.0);
    EXPECT_EQ(g.verticalRange, 2.5);
    // Each pair comes out swapped: (1, 2), (3, 4) becomes 2, 1, 4, 3.
    EXPECT_EQ(g.overlap, (std::array<int32_t, 4>{2, 1, 4, 3}));

    const double3 p = s.input.pointSampler(int2{5, 2});
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -2.25);
    EXPECT_EQ(p.z, 3.125);
    // A cell that was not set reads as zero.
    EXPECT_EQ(s.input.pointSampler(int2{0, 0}).x, 0.0);
    EXPECT_EQ(s.input.intensitySampler(int2{5, 2}), 2046 * 0.00048851978f);
    EXPECT_EQ(s.input.intensitySampler(int2{0, 3}), 1680 * 0.00048851978f);

    EXPECT_EQ(s.input.scanName, "Scan 001");
    EXPECT_EQ(s.input.scanUuid, s.scene.scan().getUuid().str().toUtf8());
    EXPECT_EQ(s.input.mountId, "mount-1");
    EXPECT_EQ(s.input.serialNumber, "ORVIX-0001");
    ASSERT_EQ(s.input.images.size(), 2u);
    ASSERT_EQ(s.streams.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.input.images[i].name, kelvo::test::orvixImageName(static_cast<int>(i)));
        // The image borrows the stream that `streams` owns, and the lock beside it is still held
        // after the call. The caller must keep `streams` alive while it uses the input.
        EXPECT_EQ(s.input.images[i].stream, s.streams[i].first.get());
        EXPECT_TRUE(s.streams[i].second.owns_lock());
    }
    // Image 1 sits at one step of pi: turned by pi about z.
    EXPECT_NEAR(s.input.images[1].pose[0], -1.0, 1e-12);
    EXPECT_EQ(s.input.images[1].reserved3, 1.0);
}

TEST(OrvixInput, CalibrationsFromTreeThenStoreThenNone)
{
    SpecificationRegistryScope registry;
    Store store(std::make_shared<InMemoryDataStore>());

    {  // none anywhere: the library estimates one
        InputScene s;
        // The mode starts at 1 so that the switch to 2 is seen to come from the missing
        // calibration.
        s.input.calibrationMode = 1;
        ASSERT_EQ(Orvix::initializeInput(s.scene.scan(), s.input, s.streams), 0);
        EXPECT_TRUE(s.input.calibrations.empty());
        EXPECT_EQ(s.input.calibrationMode, 2);
    }
    {  // in the store only: its text, the caller's mode kept
        InputScene s;
        ASSERT_TRUE(OrvixFileStore::addCalibration(s.scene.scan(), bytes("{\"stored\":1}")));
        s.input.calibrationMode = 1;
        ASSERT_EQ(Orvix::initializeInput(s.scene.scan(), s.input, s.streams), 0);
        EXPECT_EQ(s.input.calibrations, std::vector<std::string>{"{\"stored\":1}"});
        EXPECT_EQ(s.input.calibrationMode, 1);
        // and in the tree too: only the tree's
        s.scene.addCalibration("{\"tree\":1}");
        // run() resets the mode, so the 0 below is the default, left alone because a calibration
        // was found.
        ASSERT_EQ(s.run(), 0);
        EXPECT_EQ(s.input.calibrations, std::vector<std::string>{"{\"tree\":1}"});
        EXPECT_EQ(s.input.calibrationMode, 0);
    }
}

TEST(OrvixInput, RefusalsAndTheirCodes)
{
    Store store(nullptr);
    {  // no source kind at all
        // An empty registry. Its scope closes before the filled one below opens, so the two don't
        // overlap.
        SpecificationRegistryScope registry(false);
        InputScene s;
        EXPECT_EQ(s.run(), 27);
    }
    SpecificationRegistryScope registry;
    {  // an index without images matches no source kind
        InputScene s(0, false);
        s.scene.addIndexOf(2);
        EXPECT_EQ(s.run(), 27);
    }
    {  // no scan data
        // InputScene always sets a point set, so this case needs a bare OrvixScene.
        kelvo::test::OrvixSceneOptions options;
        options.withoutPointSet = true;
        OrvixScene scene(options);
        scene.addComplete(1);
        host::testkit::LogCapture log;
        Imvex::Coloring::Input input;
        Orvix::ImageStreams streams;
        EXPECT_EQ(Orvix::initializeInput(scene.scan(), input, streams), 3);
        EXPECT_TRUE(log.expectOne(2, Kr_1_1::String("No ScanDataInterface on scan."),
                                  Kr_1_1::String("Tz::Orvix::initializeInput")));
    }
    {  // a point set that is no scan point set has no angles
        InputScene s;
        s.scene.scan().setPointSet(Kr_1_1::SmartPtr<PointSet>(new PointSet()));
        EXPECT_EQ(s.run(), 3);
        // The missing angles end the call before an image is read.
        EXPECT_TRUE(s.input.images.empty());
    }
}

TEST(OrvixInput, ImagesStopAtANamelessOneAndSkipUnopenableOnes)
{
    SpecificationRegistryScope registry;
    Store store(nullptr);
    InputScene s(3, false);
    s.scene.addIndexOf(3);
    s.scene.addImage(kelvo::test::orvixImageName(0));
    // The name is good but the file behind it doesn't exist, so this image has an index entry and
    // a name yet can't be opened.
    s.scene.addFile("/nonexistent/img.tif", "image/x-adobe-dng", "ORVIX_PICTURE", "Orvix/img01.tif");
    s.scene.addImage(kelvo::test::orvixImageName(2));
    ASSERT_EQ(s.run(), 0);
    // The skipped image leaves no gap: img02 moves up to place 1, and images and streams stay the
    // same length, so equal positions still belong together.
    ASSERT_EQ(s.input.images.size(), 2u);
    EXPECT_EQ(s.input.images[1].name, "img02.tif");
    EXPECT_EQ(s.streams.size(), 2u);

    // Added last and outside "Orvix/", so it has no name. That ends the call with 45, but the two
    // images read before it remain in both lists; a caller has to look at the code, not at the
    // lists.
    s.scene.add("tiff", "image/x-adobe-dng", "ORVIX_PICTURE", "elsewhere.tif");
    EXPECT_EQ(s.run(), 45);
    EXPECT_EQ(s.input.images.size(), 2u);
    EXPECT_EQ(s.streams.size(), 2u);
}

TEST(OrvixInput, FailuresReadingImages)
{
    Store store(nullptr);
    {  // an index that breaks its schema hands out no initializer
        SpecificationRegistryScope registry;
        InputScene s(0, false);
        // The key lacks the leading underscore, so the text parses but fails validation.
        s.scene.addIndex("{\"version\": \"1\"}");
        s.scene.addImage(kelvo::test::orvixImageName(0));
        host::testkit::LogCapture log;
        // The index error itself, 95, does not come out. The call goes on to the images, fails
        // there for want of an initializer and reports 3, with the cause visible only in the
        // earlier log record.
        EXPECT_EQ(s.run(), 3);
        const auto records = log.records();
        const auto index = log.find(Kr_1_1::String("Could not validate OrvixIndex file"));
        const auto image = log.find(Kr_1_1::String("Failed to read PanoImage."));
        ASSERT_TRUE(index && image);
        EXPECT_LT(index->seq, image->seq);
        EXPECT_EQ(image->kind, host::LogKind::Exception);
        EXPECT_TRUE(s.input.images.empty());
    }
    {
        SpecificationRegistryScope registry(false);
        // An out_of_range from the initializer becomes 27, the same code as for a scan of no
        // source kind, whereas a runtime_error becomes 3. Registering again under the same name
        // puts the second initializer in effect.
        Orvix::SourceSpecification::registerSpecification(
            "Throwing", std::make_shared<const ThrowingInitializer<std::out_of_range>>());
        InputScene s;
        EXPECT_EQ(s.run(), 27);
        Orvix::SourceSpecification::registerSpecification(
            "Throwing", std::make_shared<const ThrowingInitializer<std::runtime_error>>());
        EXPECT_EQ(s.run(), 3);
    }
}

// The once-flag is process-wide: these tests need it fresh, as the test runner gives them
// (one process per test).
#define FRESH_PROCESS() \
    if (Orvix::isIMLibInitialized()) \
        GTEST_SKIP() << "the library was initialised earlier in this process"
TEST(OrvixInput, IMLibQueuedOnceOnTheUiQueue)
{
    // GTEST_SKIP returns from the function it stands in, so this has to be a macro, used in the
    // test body itself before anything can initialise the library.
    FRESH_PROCESS();
    // Empties the queue of leftovers, so that the pending count of 1 below can belong to this test
    // alone.
    host::testkit::drainUiQueue();
    const int before = host::imvex::initCount();
    host::testkit::LogCapture log;
    Orvix::initializeIMLib();
    Orvix::initializeIMLib();
    // Two calls leave one entry and nothing has run yet: the once-flag is taken when the work is
    // queued, not when it is done.
    EXPECT_EQ(DelayedAppInterfaceOperations::get()->pendingCount(), 1u);
    EXPECT_EQ(host::imvex::initCount(), before);
    EXPECT_EQ(host::testkit::drainUiQueue(), 1u);
    EXPECT_EQ(host::imvex::initCount(), before + 1);
    size_t lines = 0;
    for (const auto& r : log.records())
        if (r.text.toUtf8().starts_with("Adding Functor ") && r.text.toUtf8().ends_with(" to UI queue.")) {
            EXPECT_EQ(r.level, 8);
            ++lines;
        }
    EXPECT_EQ(lines, 1u);
    // A call after the work has run must not queue it again either.
    Orvix::initializeIMLib();
    EXPECT_EQ(host::testkit::drainUiQueue(), 0u);
}

TEST(OrvixInput, IMLibInlineWithoutUiQueue)
{
    FRESH_PROCESS();
    // With no queue to post to, the initialisation runs inside the call, so the count has already
    // risen when it returns.
    host::testkit::NoUiQueueScope noQueue;
    const int before = host::imvex::initCount();
    Orvix::initializeIMLib();
    EXPECT_EQ(host::imvex::initCount(), before + 1);
    Orvix::initializeIMLib();
    EXPECT_EQ(host::imvex::initCount(), before + 1);
}

TEST(OrvixInput, IMLibFromEightThreadsAtOnce)
{
    FRESH_PROCESS();
    host::testkit::NoUiQueueScope noQueue;
    const int before = host::imvex::initCount();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { Orvix::initializeIMLib(); });
    // Joining makes the threads' work visible before the count is read. It is also required before
    // the vector goes, because destroying a joinable thread ends the process.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(host::imvex::initCount(), before + 1);
}
