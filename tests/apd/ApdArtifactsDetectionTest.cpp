// The detection's run and inputs: preconditions and settings, the reference reflectances and
// the two scan line images, cancellation and progress, the time per scan point, and scans
// whose halves differ in width.
#include "apd/ApdArtifactsDetection.h"

#include "calib/angles/Scan2DataCalib.h"
#include "host/base/Exceptions.h"
#include "host/model/ScanDataInterf.h"
#include "host/platform/WinTypes.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/RecordingProgress.h"
#include "support/AnalyticCalib.h"
#include "support/ApdDetectionAccess.h"
#include "support/TestStore.h"
#include "synthetic/ApdScene.h"
#include "synthetic/SyntheticAngularScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using Access = Tz::ApdArtifactsDetectionTestAccess;
using Detection = Tz::ApdArtifactsDetection;
using S = Tz::ApdArtifactCompensationSettings;
using Tz::testsupport::AnalyticCalib;
using Tz::testsupport::TestStore;
using kelvo::test::ApdScene;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Pt = Tz::Scan2DataBase::ScanPt;

// The function names the exceptions have to carry. throwsInternal compares them exactly, so moving
// a precondition from the constructor into initialize means changing which of the two its test
// expects.
constexpr const char* CTOR = "Tz::ApdArtifactsDetection::ApdArtifactsDetection";
constexpr const char* INIT = "Tz::ApdArtifactsDetection::initialize";

// A store of rows x cols with valid data, the closed-form calibration (first half ending at
// endFirstHalf) and every cell from point(row, col).
template <class Store = TestStore>
SmartPtr<Store> gridScan(int rows, int cols, int endFirstHalf, const std::function<Pt(int, int)>& point = {})
{
    // A store that was merely constructed counts as not loaded: PreconditionsWithTheirTexts passes
    // one to get that error. The data therefore has to be marked valid before a detection can get
    // past its preconditions.
    SmartPtr<Store> s(new Store);
    s->validateData();
    EXPECT_EQ(s->setScannerParam(host::scanner::RecordBuilder::v6().size(rows, cols).build()), 0);
    SmartPtr<AnalyticCalib> calib(new AnalyticCalib(rows, cols));
    // endFirstHalf is the index of the last column of the first half, not a count. With 8 columns
    // and 3, the halves are columns 0 to 3 and 4 to 7. The tests below also pass -1 for no line at
    // all and -2 for an undetermined end.
    calib->setIndexEndFirstHalf(endFirstHalf);
    s->setCalib(SmartPtr<Tz::Scan2DataCalib>(calib.get()));
    // A default-constructed std::function tests false, so without a point function the cells keep
    // whatever the store gave them.
    if (point)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                s->setScanPt(r, c, point(r, c));
    return s;
}

Pt pointAt(float x, float y, float z, Kr_1_1::Color4d<unsigned char> color = {})
{
    Pt p;
    p.setPosition({x, y, z});
    p.color = color;
    return p;
}

Pt reflectancePoint(uint16_t v, float distance = 5.0f)
{
    Pt p = pointAt(distance, 0, 0);
    p.color.setRawReflectance(v);
    return p;
}

// Wraps a pointer that another smart pointer already holds, so it relies on a reference count kept
// in the object itself. Null is passed through, which is how the case without a scan reaches the
// constructor.
SmartPtr<const Tz::Scan2DataBase> asConst(const Tz::Scan2DataBase* s) { return SmartPtr<const Tz::Scan2DataBase>(s); }

// The exception's message and function, or a failure when none is thrown.
template <class F>
::testing::AssertionResult throwsInternal(F&& f, const String& message, const String& function)
{
    // InternalErrorException is the one type handled here. An exception of another type leaves the
    // function and fails the test through the framework, instead of being reported as a wrong
    // message.
    try {
        f();
    } catch (const Tz::InternalErrorException& e) {
        if (e.getMessage() != message || e.getFunction() != function)
            return ::testing::AssertionFailure() << "got \"" << e.getMessage().toUtf8() << "\" in "
                                                 << e.getFunction().toUtf8();
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

Tz::AttrContainer* apdSettingsOf(const SmartPtr<Tz::AppInterface>& app)
{
    // Returns a raw pointer into the settings tree of app, so app has to stay alive while it is
    // used. Writing through it changes the settings the test has installed or is about to install,
    // not a copy.
    return app->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->getContainer(Tz::ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD);
}

class NoInterfaceStore : public TestStore {
public:
    // Everything else comes from TestStore, so with gridScan's data and calibration in place the
    // interface is the one precondition this store breaks.
    SmartPtr<Tz::ScanDataInterf> getScanDataInterf() const override { return nullptr; }
};

// Counts the reads of cells outside the grid.
class CountingStore : public TestStore {
public:
    Pt getScanPt(int row, int col) const override
    {
        // The counters are mutable because reading a cell is a const operation, and atomic so that
        // reads from several threads would not be lost.
        reads.fetch_add(1);
        // The bounds are tested before the call is forwarded, so a stray read is counted whatever
        // the base class does with it. A cell outside raises both counters.
        if (row < 0 || col < 0 || row >= sizeRows() || col >= sizeCols())
            outside.fetch_add(1);
        return TestStore::getScanPt(row, col);
    }
    using TestStore::getScanPt;
    mutable std::atomic<int64_t> reads{0}, outside{0};
};

class CountingCancel : public Tz::ICancelInfo {
public:
    // The answer is fixed for the lifetime of the object; the count of questions is what tells a
    // test how far the detection went.
    explicit CountingCancel(bool cancelled) : cancelled_(cancelled) {}
    bool isCancelled() const override
    {
        asked.fetch_add(1);
        return cancelled_;
    }
    mutable std::atomic<int> asked{0};

private:
    bool cancelled_;
};

// The preset scene at a size whose sky counts (400 lines), built once.
const ApdScene& scene()
{
    // A function-local static is initialised on first use, once even with several threads. The
    // tests share this scene, so they must not modify it: a changed cell or calibration would show
    // up in whichever test runs later.
    static const auto s = ApdScene::preset(60, 400, 5);
    return *s;
}

} // namespace

TEST(ApdDetectionInputs, PreconditionsWithTheirTexts)
{
    host::testkit::AppSettingsScope app;
    // This store has no calibration either. That it must report the data as not loaded also fixes
    // the order: the loaded state is tested before the calibration.
    const SmartPtr<Tz::Scan2DataBase> notLoaded(new TestStore);
    SmartPtr<TestStore> noCalib = TestStore::make(host::scanner::RecordBuilder::v6().size(4, 8).build());
    const auto noInterface = gridScan<NoInterfaceStore>(4, 8, 3);
    const struct {
        const Tz::Scan2DataBase* scan;
        const wchar_t* message;
    } cases[] = {
        {nullptr, L"No scan provided."},
        {noInterface.get(), L"No scan data interf available."},
        {notLoaded.get(), L"Scan data not loaded."},
        {noCalib.get(), L"No calib available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.message).toUtf8());
        EXPECT_TRUE(throwsInternal([&] { Detection d(asConst(c.scan), nullptr, nullptr); }, String(c.message), String(CTOR)));
    }
    // throwsInternal compares message and function, so the file name gets its own attempt. The
    // loop above has already shown that a null scan throws, which is why nothing is reported here
    // for the path without an exception.
    try {
        Detection d(nullptr, nullptr, nullptr);
    } catch (const Tz::InternalErrorException& e) {
        EXPECT_EQ(e.getFile(), String(L"ApdArtifactsDetection"));
    }
}

TEST(ApdDetectionInputs, SettingsLinksMissingOneAtATime)
{
    const auto scan = gridScan(4, 8, 3);
    // A plain container stands in for the application settings. The access to it succeeds and the
    // next link, the scan settings, is the one that cannot be found.
    const SmartPtr<Tz::AttrContainer> bare(new Tz::AttrContainer());
    const SmartPtr<Tz::AppInterface> withoutApd = host::testkit::makeAppSettings();
    // Removing just this field leaves the first two links intact, so the lookup gets as far as the
    // APD settings and stops there.
    withoutApd->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->removeField(Tz::ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD);
    const struct {
        SmartPtr<Tz::AttrContainer> settings;
        const wchar_t* message;
    } cases[] = {
        {nullptr, L"Could not access AppInterface"},
        {bare, L"Could not access ScanSettings"},
        {SmartPtr<Tz::AttrContainer>(withoutApd.get()), L"Could not access ApdArtifactCompensationSettings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.message).toUtf8());
        // Installed inside the loop so that the scope ends with the iteration and the settings of
        // one case do not reach the next. The null in the first case stands for an application
        // without settings.
        host::testkit::AppSettingsScope installed(c.settings);
        EXPECT_TRUE(throwsInternal([&] { Detection d(asConst(scan.get()), nullptr, nullptr); }, String(c.message), String(INIT)));
    }
}

// The cases sit on both sides of each limit where there is one: a row spacing of 0 is refused and
// 1 accepted, and the block fraction takes 0.0 and 1.0 but not -0.1 or 1.5. NaN needs its own
// cases because it compares false with any limit, so a test written as value < 0 would let it
// through. The sun window has to be finite but may be negative.
TEST(ApdDetectionInputs, InvalidSettingsAreRefusedOnceInInitialize)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        uint32_t index;
        double value;  // written as an int to the int attributes
        const wchar_t* name;  // empty: accepted
    } cases[] = {
        {S::MAX_INTERPOLATION_ROW_SPACING, 0, L"MaxInterpolationRowSpacing"},
        {S::MAX_INTERPOLATION_ROW_SPACING, 1, L""},
        {S::IGNORE_BLOCK_HEIGHT, -3, L"IgnoreBlockHeight"},
        {S::IGNORE_BLOCK_HEIGHT, 1, L""},
        {S::MAX_IGNORED_BLOCK_FRACTION, -0.1, L"MaxIgnoredBlockFraction"},
        {S::MAX_IGNORED_BLOCK_FRACTION, 1.5, L"MaxIgnoredBlockFraction"},
        {S::MAX_IGNORED_BLOCK_FRACTION, nan, L"MaxIgnoredBlockFraction"},
        {S::MAX_IGNORED_BLOCK_FRACTION, 1.0, L""},
        {S::MAX_IGNORED_BLOCK_FRACTION, 0.0, L""},
        {S::SUN_SMOOTHING_WINDOW_ANGLE, inf, L"SunSmoothingWindowAngle"},
        {S::SUN_SMOOTHING_WINDOW_ANGLE, nan, L"SunSmoothingWindowAngle"},
        {S::SUN_SMOOTHING_WINDOW_ANGLE, -1.0, L""},
        {S::ARTIFACT_TIME_WINDOW, -0.001, L"ArtifactTimeWindow"},
        {S::ARTIFACT_TIME_WINDOW, nan, L"ArtifactTimeWindow"},
        {S::ARTIFACT_TIME_WINDOW, 0.0, L""},
        {S::MIN_SKY_COLUMN_MARGIN, -1, L"MinSkyColumnMargin"},
        {S::MIN_SKY_RUN_LENGTH, -1, L"MinSkyRunLength"},
        {S::MIN_SKY_RUN_LENGTH, 0, L""},
    };
    // One scan serves all cases, since a refused setting must stop the constructor and an accepted
    // one must let it run to the end on this uniform reflectance.
    const auto scan = gridScan(4, 8, 3, [](int, int) { return reflectancePoint(500); });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " = " + std::to_string(c.value));
        const SmartPtr<Tz::AppInterface> app = host::testkit::makeAppSettings();
        Tz::AttrContainer* apd = apdSettingsOf(app);
        // The attribute is asked for as a double first. When that yields nothing, the value is
        // written as an int, so -3 reaches IgnoreBlockHeight as the integer -3.
        if (apd->getAttr<double>(c.index))
            apd->set<double>(c.index, c.value);
        else
            apd->set<int32_t>(c.index, static_cast<int32_t>(c.value));
        // The changed settings have to be installed before the detection is constructed, because
        // they are read during initialize and not again.
        host::testkit::AppSettingsScope installed(SmartPtr<Tz::AttrContainer>(app.get()));
        const auto construct = [&] { Detection d(asConst(scan.get()), nullptr, nullptr); };
        if (*c.name)
            EXPECT_TRUE(throwsInternal(construct,
                                       String(L"Invalid APD artifact compensation setting: ") + String(c.name) + String(L"."),
                                       String(INIT)));
        else
            EXPECT_NO_THROW(construct());
    }
}

TEST(ApdDetectionInputs, TheSettingsAreACopyTakenOnce)
{
    const SmartPtr<Tz::AppInterface> app = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope installed(SmartPtr<Tz::AttrContainer>(app.get()));
    const Detection d(asConst(scene().scan.get()), nullptr, nullptr);
    // The live setting moves to 7 after the construction, while the detection has to keep
    // answering 100, the value it read. The pointer comparison below rules out that it holds on to
    // the container of the application.
    apdSettingsOf(app)->set<int32_t>(S::MAX_INTERPOLATION_ROW_SPACING, 7);
    EXPECT_EQ(Access::intSetting(d, S::MAX_INTERPOLATION_ROW_SPACING), 100);
    EXPECT_NE(Access::settings(d), apdSettingsOf(app));
}

TEST(ApdDetectionInputs, ReferenceReflectanceFromTheCalibration)
{
    host::testkit::AppSettingsScope app;
    // The end of the first half undetermined: refused.
    {
        // -2 and -1 are different cases. -2 means the end of the first half could not be
        // determined and is an error; -1 means the half has no line, which is a valid scan with an
        // empty result.
        const auto scan = gridScan(4, 8, -2);
        EXPECT_TRUE(throwsInternal([&] { Detection d(asConst(scan.get()), nullptr, nullptr); },
                                   String(L"Cannot extract refls from calib because of invalid indexEndFirstHalf"),
                                   String(L"Tz::ApdArtifactsDetection::extractRefRefls")));
    }
    // No scan line: nothing, and images without columns.
    {
        const auto scan = gridScan(4, 8, -1, [](int, int) { return reflectancePoint(500); });
        const Detection d(asConst(scan.get()), nullptr, nullptr);
        EXPECT_TRUE(d.getRefRefls().empty());
        EXPECT_EQ(d.getScanlineImage().cols, 0);
        EXPECT_TRUE(d.getSkyMask().empty());
        EXPECT_TRUE(d.getDetectionResult().artifacts.empty());
    }
    // One value per first-half line from the records, as the scene wrote them.
    const Detection d(asConst(scene().scan.get()), nullptr, nullptr);
    // The size is asserted fatally because the loop indexes up to element 399. The values are
    // compared exactly: both sides are the same stored number as a float, with no arithmetic in
    // between that could round.
    ASSERT_EQ(d.getRefRefls().size(), 400u);
    for (int x : {0, 99, 100, 105, 399})
        EXPECT_EQ(d.getRefRefls()[static_cast<size_t>(x)], static_cast<float>(scene().referenceReflectance(x))) << x;
}

TEST(ApdDetectionInputs, ScanLineImagesOfReflectanceAndDistance)
{
    host::testkit::AppSettingsScope app;
    constexpr int N = 4, C = 8;  // lines 0 .. 3 in columns 0 .. 3 and 4 .. 7
    // The reflectance encodes its cell: 304 comes from row 3, column 4, and 103 from row 1, column
    // 3. A swapped or mirrored index therefore shows up as a readable wrong number below.
    const auto scan = gridScan(N, C, 3, [](int r, int c) { return reflectancePoint(static_cast<uint16_t>(100 * r + c)); });
    // A coloured point: (min + max) x 8 of (10, 200, 40); a reflectance beyond the image's
    // range; a point at distance 13.
    scan->setScanPt(2, 1, pointAt(1, 1, 1, {10, 200, 40, 1}));
    // 40000 fits the 16-bit unsigned raw value but not the signed 16-bit image, so the pixel has
    // to saturate at 32767. A plain conversion would wrap it to -25536.
    scan->setScanPt(0, 6, reflectancePoint(40000));
    // The distance image holds the length of the position vector: the root of 9 + 16 + 144 is 13.
    // The other points lie on the x axis, where the length and the x coordinate could not be told
    // apart.
    scan->setScanPt(3, 2, pointAt(3, 4, 12));
    const Detection d(asConst(scan.get()), nullptr, nullptr);
    const cv::Mat& refl = d.getScanlineImage();
    const cv::Mat& dist = d.getDistanceImage();
    ASSERT_EQ(refl.type(), CV_16S);
    ASSERT_EQ(dist.type(), CV_32F);
    // The two halves are stacked into one image of 2N rows. First-half row r lands on N + r and
    // second-half row r on N - 1 - r, so the rows 0 of both halves meet in the middle. The column
    // of the second half is counted from the end of the first: column 6 becomes 6 - 3 - 1 = 2.
    ASSERT_EQ(refl.size(), cv::Size(4, 2 * N));
    EXPECT_EQ(refl.at<int16_t>(N + 2, 1), 1680);      // first half row 2, column 1
    EXPECT_EQ(refl.at<int16_t>(N - 1 - 0, 2), 32767);  // second half row 0, column 6 = 2 + 3 + 1
    EXPECT_FLOAT_EQ(dist.at<float>(N + 3, 2), 13.0f);
    EXPECT_EQ(refl.at<int16_t>(N - 1 - 3, 0), 304);    // second half row 3, column 4
    EXPECT_EQ(refl.at<int16_t>(N + 1, 3), 103);
    EXPECT_FLOAT_EQ(dist.at<float>(0, 0), 5.0f);

    // The extraction needs its converter.
    auto blank = Access::blank();
    // The scan is set while the converter is not, so the refusal can be put down to the converter
    // alone.
    Access::scan(*blank) = asConst(scan.get());
    EXPECT_TRUE(throwsInternal([&] { Access::extractScanlineImages(*blank); }, String(L"ColRowConverter not initialized!"),
                               String(L"Tz::ApdArtifactsDetection::extractScanlineImages")));
}

// Halves of different widths, and a scan of the first half only: never a read outside the grid.
TEST(ApdDetectionInputs, HalvesOfDifferentWidthAreReadInsideTheGrid)
{
    host::testkit::AppSettingsScope app;
    // The image is as wide as the narrower half, because a column needs a line from both. 500
    // columns with the first half ending at 299 give 300 and 200, so 200; with the end at 99, 300
    // columns give 100 and 200, so 100.
    const struct {
        int columns, endFirstHalf, width;
    } cases[] = {
        {500, 299, 200},  // 300 first-half and 200 second-half columns
        {300, 299, 0},    // the first half only
        {300, 99, 100},   // a short first half
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        constexpr int N = 40;
        const auto scan = gridScan<CountingStore>(N, c.columns, c.endFirstHalf,
                                                  [](int r, int) { return reflectancePoint(500, r < 5 ? 0.0f : 3.0f); });
        // Reads made while the grid was filled do not belong to the detection. The count of
        // outside reads is not reset and has to be 0 over the whole lifetime.
        scan->reads = 0;
        const Detection d(asConst(scan.get()), nullptr, nullptr);
        EXPECT_EQ(scan->outside.load(), 0);
        // One read per image pixel and no more: 2 x 40 x 200 = 16000 in the first case and 0 when
        // the second half is missing. A further pass over the scan data would break this count.
        EXPECT_EQ(scan->reads.load(), int64_t(2) * N * c.width);
        EXPECT_EQ(d.getScanlineImage().cols, c.width);
        EXPECT_EQ(d.getRefRefls().size(), static_cast<size_t>(c.width));
    }
}

TEST(ApdDetectionRun, ACancelBeforeTheRunLeavesBothSetsEmpty)
{
    host::testkit::AppSettingsScope app;
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    auto cancel = std::make_shared<CountingCancel>(true);
    const Detection d(asConst(scene().scan.get()), progress, cancel);
    // initialize ran; the run did not: no step asked for the cancel or reported progress.
    EXPECT_FALSE(d.getSkyMask().empty());
    EXPECT_EQ(d.getScanlineImage().cols, 400);
    // The one question is asked between initialize and the run. The steps would ask again, so a
    // larger number would mean that the run had started despite the cancel.
    EXPECT_EQ(cancel->asked.load(), 1);
    EXPECT_TRUE(progress->calls().empty());
    EXPECT_TRUE(d.getSunArtifacts().empty());
    EXPECT_TRUE(d.getHighReflArtifacts().empty());
    EXPECT_TRUE(d.getDetectionResult().artifacts.empty());
}

TEST(ApdDetectionRun, ProgressInFractions)
{
    host::testkit::AppSettingsScope app;
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    const Detection d(asConst(scene().scan.get()), progress, std::make_shared<CountingCancel>(false));
    ASSERT_EQ(d.getSunArtifacts().size(), 1u);
    // The sun step's 0.4, 0.8 and 1 of its 0.3, the run's 0.3, the high-reflectivity step's
    // 0.8, 0.9 and 1 of its 0.7, and the end.
    const std::vector<double> want{0.12, 0.24, 0.3, 0.3, 0.86, 0.93, 1.0, 1.0};
    const std::vector<double> got = progress->fractions();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST(ApdDetectionRun, TheSunArtifactStaysWhenBothSetsHoldIt)
{
    auto d = Access::blank();
    Access::scanlineImage(*d) = cv::Mat::ones(4, 4, CV_16S);
    const Tz::ApdArtifact sun(10, 20, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::PerColumn, {0, 5});
    // The copy differs from the sun artifact in origin and target rows but has the same columns
    // and type, and the merged result has to treat the two as one artifact.
    Tz::ApdArtifact bright = sun;
    bright.origin = Tz::ApdArtifactOrigin::HighReflectivity;
    bright.targetRows = {{1, 3}};
    const Tz::ApdArtifact other(30, 34, Tz::ApdArtifactOrigin::HighReflectivity, Tz::ApdArtifactType::Uniform, {0});
    Access::sunArtifacts(*d) = {sun};
    Access::highReflArtifacts(*d) = {bright, other};
    const auto r = d->getDetectionResult();
    ASSERT_EQ(r.artifacts.size(), 2u);
    EXPECT_EQ(*r.artifacts.begin(), sun);
    EXPECT_EQ(*std::next(r.artifacts.begin()), other);
    // Equal data pointers mean that the result shares the pixel buffer with the detection, as a
    // cv::Mat copy does. Writing into the image of a result would change the image of the
    // detection too.
    EXPECT_EQ(r.scanlineImage.data, Access::scanlineImage(*d).data);
}

TEST(ApdDetectionTimes, TimePerScanPointAndInternalReferenceTime)
{
    host::testkit::AppSettingsScope app;
    const Detection d(asConst(scene().scan.get()), nullptr, nullptr);
    const int n = scene().rows();
    const auto t = [](int row, int col) {
        ULARGE_INTEGER v{};
        EXPECT_TRUE(scene().calib->getTimeOfScanPoint(row, col, &v));
        return static_cast<double>(v.QuadPart);
    };
    // The span from the first to the last row is divided by n, although it has n - 1 steps. The
    // expectation has to follow the same formula, since EXPECT_DOUBLE_EQ tolerates just a few
    // units in the last place. The absolute value covers lines whose stamps fall with the row.
    const double tpp = std::fabs(t(n - 1, 0) - t(0, 0)) * 1e-6 / n;
    EXPECT_GT(tpp, 0.0);
    EXPECT_DOUBLE_EQ(d.timePerScanPoint(), tpp);
    // The time between the last rows of two neighbouring lines covers a whole line. Taking off 2n
    // points at the mean time leaves the part of the line that the scan points do not account for.
    EXPECT_DOUBLE_EQ(d.internalReferenceTime(), std::fabs(t(n - 1, 1) - t(n - 1, 0)) * 1e-6 - 2.0 * n * tpp);
}

TEST(ApdDetectionTimes, MissingStampsAndAZeroSpan)
{
    const String perPoint(L"ApdArtifactDetection. Failed to calculate timePerScanPoint.");
    const String reference(L"ApdArtifactDetection. Failed to calculate internalReferenceTime.");
    const String perPointFn(L"Tz::ApdArtifactsDetection::timePerScanPoint");
    const String referenceFn(L"Tz::ApdArtifactsDetection::internalReferenceTime");

    // The scan has rows beyond the calibration's row table.
    {
        auto d = Access::blank();
        Access::scan(*d) = asConst(scene().scan.get());
        // The converter claims five rows more than the calibration knows, so the stamp of its last
        // row cannot be found. internalReferenceTime needs the time per point first, which is why
        // the same message and function are expected from it.
        Access::converter(*d) =
            std::make_unique<Tz::ColRowConverter>(0, scene().rows() + 5, 2 * scene().lines(), scene().lines() - 1);
        EXPECT_TRUE(throwsInternal([&] { d->timePerScanPoint(); }, perPoint, perPointFn));
        EXPECT_TRUE(throwsInternal([&] { d->internalReferenceTime(); }, perPoint, perPointFn));
    }
    // Calibrations of a scan line image of 40 x 50: lines without duration; one line only.
    struct Calibrated {
        // Declared before the detection so that it is destroyed after it: members go in reverse
        // order, and the calibration held through the scan points into this object. The unique_ptr
        // also keeps the address stable when the struct is returned.
        std::unique_ptr<kelvo::test::SyntheticAngularScan> synthetic;  // what the calibration reads
        std::unique_ptr<Detection> d;
    };
    const auto calibrated = [](uint64_t lineTime, uint64_t records) {
        kelvo::test::SyntheticAngularScanSetup setup;
        setup.rowsPerHalf = 40;
        setup.columnsPerHalf = 50;
        setup.lineTime = lineTime;
        setup.snapshotEvery = 0;
        Calibrated c{std::make_unique<kelvo::test::SyntheticAngularScan>(setup), Access::blank()};
        SmartPtr<Tz::Scan2DataCalib> calib(new Tz::Scan2DataCalib(&c.synthetic->info));
        c.synthetic->replay(*calib);
        EXPECT_TRUE(calib->setupCache(c.synthetic->info.viewDef, &c.synthetic->info, c.synthetic->info.loadSubsample));
        // 0 leaves the line table as replayed. Any other number cuts it to that many lines after
        // the cache is set up, so the stamps of later lines are gone.
        if (records) {
            EXPECT_TRUE(calib->resizeScanLineInfos(records));
        }
        SmartPtr<TestStore> scan = TestStore::make(SmartPtr<const Tz::ScannerParam>(c.synthetic->record.get()));
        scan->setCalib(calib);
        Access::scan(*c.d) = asConst(scan.get());
        return c;
    };
    {
        // With a line time of 0 the first and last row carry the same stamp. A span of zero has to
        // be an error and not a time per point of 0.
        const Calibrated c = calibrated(0, 0);
        EXPECT_TRUE(throwsInternal([&] { c.d->timePerScanPoint(); }, perPoint, perPointFn));
    }
    {
        const Calibrated c = calibrated(5000, 1);
        EXPECT_GT(c.d->timePerScanPoint(), 0.0);
        EXPECT_TRUE(throwsInternal([&] { c.d->internalReferenceTime(); }, reference, referenceFn));
    }
}

TEST(ApdDetectionSun, WindowLengths)
{
    auto d = Access::blank();
    // Just the number of reference values matters here: it caps the window at 2 x 100 + 1 = 201,
    // which keeps the quotient of 1e300 and 1e-10, an infinity, from being turned into an integer.
    Access::refRefls(*d).assign(100, 0.0f);
    const struct {
        double windowAngle, phiPerCol;
        int length;
    } cases[] = {
        {1.7, 0.25, 7},      // 6.8
        {2.0, 0.25, 9},      // 8, made odd
        {0.375, 0.25, 3},    // 1.5
        {-1.0, 0.25, 3},     // a window of no angle
        {1e300, 1e-10, 201}, // beyond twice the profile: 2n + 1
        {0.3, -0.1, 3},      // a step that is no step
    };
    for (const auto& c : cases) {
        Access::windowAngle(*d) = c.windowAngle;
        Access::phiPerCol(*d) = c.phiPerCol;
        EXPECT_EQ(Access::sunWindowLength(*d), c.length) << c.windowAngle << " / " << c.phiPerCol;
    }
    // A step that is zero or not finite leaves no usable quotient, so the window falls back to 3
    // with a logged message. The capture is created per value so that exactly one message is
    // expected for each. The message names determineColsOfSunArtifacts, although sunWindowLength
    // is what the test calls.
    for (const double phi : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        host::testkit::LogCapture log;
        Access::windowAngle(*d) = 0.03;
        Access::phiPerCol(*d) = phi;
        EXPECT_EQ(Access::sunWindowLength(*d), 3);
        EXPECT_TRUE(log.expectOne(3, String(L"Invalid phi per column, smoothing window set to 3."),
                                  String(L"Tz::ApdArtifactsDetection::determineColsOfSunArtifacts")));
    }
}
