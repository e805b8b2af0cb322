// Bitmap rendering: pixels decoded back to their cells, grey against OpenCV, column bands,
// subsampling and overlap, the colour rules, the states a rendering passes through, and the
// parallel bands of the Cartesian store.
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/platform/Threads.h"
#include "host/scanner/AppSettings.h"
#include "host/services/FunctorThread.h"
#include "host/services/ThreadLocalStorage.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/HoldContext.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "scan/stores/PointRecords.h"
#include "support/AnalyticCalib.h"
#include "support/LockBlocker.h"
#include "support/RecordingMapColor.h"
#include "support/TestStore.h"
#include "synthetic/SceneScan.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

namespace Tz {
namespace {

using Kr_1_1::SmartPtr;
using Pt = Scan2DataBase::ScanPt;
using Color = Scan2DataBase::Color;
using SVec2i = Kr_1_1::SVec2d<int>;
using testsupport::RecordingMapColor;

// A drawn pixel of a coloured cell scan cannot look like this: with 64 columns its blue byte,
// column >> 8, is 0.
constexpr unsigned char FILL = 0xCD;
constexpr int ROWS = 40, COLS = 64;

// A Cartesian scan whose every point carries its cell as colour: R = row, G = column & 0xFF,
// B = column >> 8 (flags 1).
SmartPtr<Scan2DataXYZ> cellScan(int rows = ROWS, int cols = COLS, int colourMode = 0x07)
{
    SmartPtr<Scan2DataXYZ> s(new Scan2DataXYZ);
    s->validateData();
    // The colour mode is set on both sides of setScannerParam, so it is in force while the record
    // is applied and again when the points are stored.
    s->setColorMode(colourMode);
    EXPECT_EQ(s->setScannerParam(testsupport::sceneRecord(rows, cols)), 0);
    s->setColorMode(colourMode);
    // The row is narrowed to one byte, so a scan of more than 256 rows would repeat its colours.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            s->setScanPt(r, c,
                         Pt(Kr_1_1::Vec3d<float>(1.0f + c, 0.5f * r, 2.0f),
                            Color(static_cast<unsigned char>(r), static_cast<unsigned char>(c & 0xFF),
                                  static_cast<unsigned char>(c >> 8), 1)));
    return s;
}

// Uncoloured points of reflectance 50 row + column.
SmartPtr<Scan2DataXYZ> greyScan()
{
    SmartPtr<Scan2DataXYZ> s = cellScan(ROWS, COLS, 0x01);
    // The largest value is 50 x 39 + 63 = 2013, which stays below 2047, the top of the grey scale
    // used for comparison.
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c)
            s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(1.0f, 2.0f, 3.0f), reflectionColor(static_cast<uint16_t>(50 * r + c))));
    return s;
}

SmartPtr<BitmapBase> filled(int width, int height)
{
    SmartPtr<BitmapBase> b(new BitmapBase(width, height));
    // The matrix from asMat() works on the bitmap's own pixels, so filling it fills the bitmap.
    b->asMat().setTo(cv::Scalar(FILL, FILL, FILL));
    return b;
}

bool untouched(const BitmapBase& b, int x, int y)
{
    // A pixel takes three bytes, in the order blue, green, red.
    const unsigned char* p = b.rowPointer(y) + 3 * x;
    return p[0] == FILL && p[1] == FILL && p[2] == FILL;
}

// (column, row) of a pixel of a cell scan.
SVec2i decode(const BitmapBase& b, int x, int y)
{
    const unsigned char* p = b.rowPointer(y) + 3 * x;
    // Blue and green together give the column and red gives the row: column 300 is stored as green
    // 44 and blue 1, and 44 | 1 << 8 is 300 again.
    return SVec2i(p[1] | (p[0] << 8), p[2]);
}

// Copies the pixels as one run of bytes, which requires rows without padding between them.
std::vector<unsigned char> bytesOf(BitmapBase& b)
{
    const cv::Mat m = b.asMat();
    return std::vector<unsigned char>(m.data, m.data + m.total() * m.elemSize());
}

// The application settings with attribute 1001 (the loaders' and the bands' thread count).
struct Bands {
    // The setting holds as long as the object lives, so a Bands in an inner block takes over until
    // that block ends.
    explicit Bands(int n) : scope(make(n)) {}
    static SmartPtr<AttrContainer> make(int n)
    {
        SmartPtr<AppInterface> app = host::testkit::makeAppSettings();
        app->set<int32_t>(1001, n);
        // The new pointer is built from the raw one while app gives up its share on return, which
        // works because the reference count lives in the object.
        return SmartPtr<AttrContainer>(app.get());
    }
    host::testkit::AppSettingsScope scope;
};

// Counts the threads started during a capture by their log records; both ends of the text have to
// match because the functor's name stands between them.
size_t spawnLogs(const host::testkit::LogCapture& log)
{
    size_t n = 0;
    for (const auto& r : log.records())
        if (r.level == 8 && r.text.startsWith(Kr_1_1::String(L"Spawning Functor ")) &&
            r.text.endsWith(Kr_1_1::String(L" to new thread.")))
            ++n;
    return n;
}

// The qualified call takes PointSet's own getMapColor, whatever a derived class declares. The
// result is a reference, so callers keep the scan alive while they use it.
const MapReflectionColor& hostMap(const Scan2DataBase& s) { return *s.PointSet::getMapColor(PointSet::REFL_STAT_NORMAL); }

TEST(BitmapRendering, SubsampledCellsAndColumnBands)
{
    const SmartPtr<Scan2DataXYZ> s = cellScan();
    const MapReflectionColor& map = hostMap(*s);

    // Subsample (2, 1): pixel (x, y) shows cell (2x + 1, 2y + 1).
    SmartPtr<BitmapBase> b = filled(COLS / 2, ROWS / 2);
    ASSERT_EQ(s->grey2Bitmap(*b, SVec2i(2, 1), map, true, 0), 0);
    for (int y = 0; y < ROWS / 2; ++y)
        for (int x = 0; x < COLS / 2; ++x)
            ASSERT_EQ(decode(*b, x, y), SVec2i(2 * x + 1, 2 * y + 1)) << x << "," << y;

    // The band argument on a 50-column bitmap: which columns get drawn.
    struct Case {
        int first, end;
        int from, to;  // drawn columns [from, to)
    };
    // An end of -1 means the single column first, and a first of -1 means the whole width. An end
    // of 100 is cut to the width of 50. A first column at or beyond the width also draws
    // everything, while an end before the start draws nothing and still gives 0.
    for (const Case& c : {Case{-1, -1, 0, 50}, Case{5, -1, 5, 6}, Case{5, 100, 5, 50}, Case{50, 51, 0, 50},
                          Case{5, 3, 0, 0}, Case{0, 50, 0, 50}}) {
        SmartPtr<BitmapBase> band = filled(50, 6);
        ASSERT_EQ(s->grey2Bitmap(*band, SVec2i(1, 0), map, SVec2i(c.first, c.end), false, true, 0), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 50; ++x) {
                const bool drawn = x >= c.from && x < c.to;
                ASSERT_EQ(!untouched(*band, x, y), drawn) << c.first << "," << c.end << " x " << x;
                // An untouched pixel would decode to a meaningless cell, so the cell is compared
                // for drawn columns alone.
                if (drawn) {
                    ASSERT_EQ(decode(*band, x, y), SVec2i(x, y));
                }
            }
        }
    }
}

TEST(BitmapRendering, OverlapColumnsOfTheFirstHalfAreLeftOut)
{
    // Column 9 of the first half repeats column 10 of the second (first overlap 1 column at 9).
    std::vector<double> phis;
    // The first half runs from 0 to 180 degrees in steps of 20 and the second starts at 178, so
    // column 9 at 180 already lies past column 10.
    for (int k = 0; k < 10; ++k)
        phis.push_back(20.0 * k * std::numbers::pi / 180.0);
    for (int k = 0; k < 10; ++k)
        phis.push_back((178.0 + 22.0 * k) * std::numbers::pi / 180.0);
    SmartPtr<testsupport::TestStore> s = testsupport::TestStore::make(
        host::scanner::RecordBuilder::v6().size(10, 20).colAngles(0.0, 2.0 * std::numbers::pi).build());
    SmartPtr<testsupport::AnalyticCalib> calib(new testsupport::AnalyticCalib(10, phis));
    calib->setIndexEndFirstHalf(9);
    s->setCalib(SmartPtr<Scan2DataCalib>(calib.get()));
    s->setColorMode(0x07);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 20; ++c)
            s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(1, 1, 1), Color(static_cast<unsigned char>(r), static_cast<unsigned char>(c), 0, 1)));
    const MapReflectionColor& map = hostMap(*s);
    ASSERT_EQ(s->sizeOverlapPriorToCol(-1), 2);

    // Leaving out the repeated column makes the picture 19 wide instead of 20.
    SmartPtr<BitmapBase> skipped = filled(19, 10), all = filled(20, 10);
    ASSERT_EQ(s->grey2Bitmap(*skipped, SVec2i(1, 0), map, false, 0), 0);
    ASSERT_EQ(s->grey2Bitmap(*all, SVec2i(1, 0), map, true, 0), 0);
    for (int y = 0; y < 10; ++y) {
        // The expected column is x plus the columns left out before it: 8 stays 8, while 9 becomes
        // 9 + 1 = 10.
        for (int x = 0; x < 19; ++x)
            ASSERT_EQ(decode(*skipped, x, y), SVec2i(x + static_cast<int>(s->sizeOverlapPriorToCol(x)), y)) << x;
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(decode(*all, x, y), SVec2i(x, y));
    }
    EXPECT_EQ(decode(*skipped, 9, 0), SVec2i(10, 0));
}

// A store whose non-compensated intensity differs from the stored reflectance, so that the
// rendering shows which one it used.
class OffsetIntensityStore : public Scan2DataXYZ {
public:
    uint16_t getNonCompensatedIntensity(const ScanPt& p) const override
    {
        // The offset of 7 separates the two sources: a stored reflectance of 100 arrives at the
        // map as 107.
        return static_cast<uint16_t>(Scan2DataXYZ::getNonCompensatedIntensity(p) + 7);
    }
};

TEST(BitmapRendering, ColourRules)
{
    const SmartPtr<Scan2DataXYZ> s = cellScan(4, 8);
    const MapReflectionColor& map = hostMap(*s);
    const auto render = [&](int mode, int arg) {
        s->setColorMode(mode);
        SmartPtr<BitmapBase> b = filled(8, 4);
        EXPECT_EQ(s->grey2Bitmap(*b, SVec2i(1, 0), map, true, arg), 0);
        return b;
    };
    const SmartPtr<const MapColorImpl> impl = map.getImpl();
    const auto isGreyOfCell = [&](const BitmapBase& b, int x, int y) {
        // The intensity of a coloured point: (max + min) x 8 of its R, G, B.
        const int r = y, g = x, bl = 0;
        // For row 3 and column 7 this is (7 + 0) x 8 = 56. Blue is 0 because the scan has 8
        // columns, fewer than 256.
        const unsigned char v = impl->getColor((std::max({r, g, bl}) + std::min({r, g, bl})) * 8).r;
        const unsigned char* p = b.rowPointer(y) + 3 * x;
        return p[0] == v && p[1] == v && p[2] == v;
    };
    struct Case {
        int mode, arg;
        bool colour;
    };
    // Colour appears when the mode has bit 0x04 and the argument is either 0 or has that bit too.
    // So 0x01 turns a coloured scan grey, and mode 0x03 stays grey even with argument 0.
    for (const Case& c : {Case{0x07, 0x01, false}, Case{0x07, 0, true}, Case{0x07, 0x04, true}, Case{0x03, 0, false},
                          Case{0x05, 0x05, true}}) {
        SmartPtr<BitmapBase> b = render(c.mode, c.arg);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) {
                if (c.colour) {
                    ASSERT_EQ(decode(*b, x, y), SVec2i(x, y)) << c.mode << " " << c.arg;
                } else {
                    ASSERT_TRUE(isGreyOfCell(*b, x, y)) << c.mode << " " << c.arg << " at " << x << "," << y;
                }
            }
        }
    }

    // A map of type 1 receives the non-compensated intensity and the distance of a coloured point.
    SmartPtr<OffsetIntensityStore> o(new OffsetIntensityStore);
    o->validateData();
    ASSERT_EQ(o->setScannerParam(testsupport::sceneRecord(2, 3)), 0);
    o->setColorMode(0x07);
    // The distance is sqrt(9 + 16 + 144) = 13, and the intensity from the colour is (30 + 10) x 8
    // = 320, or 327 with the store's offset.
    o->setScanPt(1, 2, Pt(Kr_1_1::Vec3d<float>(3, 4, 12), Color(10, 30, 20, 1)));
    o->setScanPt(0, 0, Pt(Kr_1_1::Vec3d<float>(0, 0, 2), reflectionColor(100)));
    RecordingMapColor typeOne(MapColorImpl::IntensityDistance);
    SmartPtr<BitmapBase> b(new BitmapBase(3, 2));
    ASSERT_EQ(o->grey2Bitmap(*b, SVec2i(1, 0), typeOne, true, 0), 0);
    const auto calls = typeOne.calls();
    // The map is asked once per pixel, also for the four cells that were never set.
    ASSERT_EQ(calls.size(), 6u);
    // Calls run row by row, so row 1, column 2 of a bitmap 3 wide is call 1 x 3 + 2 = 5.
    EXPECT_EQ(calls[5].entry, 1);
    EXPECT_EQ(calls[5].reflection, (30 + 10) * 8 + 7);
    EXPECT_DOUBLE_EQ(calls[5].distance, 13.0);
    EXPECT_EQ(calls[0].entry, 1);
    EXPECT_EQ(calls[0].reflection, 107);
    EXPECT_DOUBLE_EQ(calls[0].distance, 2.0);

    // A map of type 2 gets the point with its 16-bit value cleared.
    RecordingMapColor typeTwo(MapColorImpl::PointColor);
    o->setColorMode(0x01);
    o->setScanPt(0, 1, Pt(Kr_1_1::Vec3d<float>(1, 1, 1), Color(1, 2, 3, 1), 77));
    // The point at row 0, column 1 carries 77 as its 16-bit value; the map must see it without
    // that.
    ASSERT_EQ(o->grey2Bitmap(*b, SVec2i(1, 0), typeTwo, true, 0), 0);
    EXPECT_EQ(typeTwo.calls()[1].pointColor, Color(1, 2, 3, 1));
    EXPECT_EQ(b->rowPointer(0)[3 + 2], 1);  // the point's own red

    // Extended records (mode 0x3C) render their extra value as the reflection.
    SmartPtr<Scan2DataXYZ> e(new Scan2DataXYZ);
    e->validateData();
    e->setColorMode(0x33);
    ASSERT_EQ(e->setScannerParam(testsupport::sceneRecord(2, 2)), 0);
    ASSERT_TRUE(e->isExtendedInformationAvailable());
    e->setColorMode(0x33);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // Reflectance worked out from this colour would be (200 + 50) x 8 = 2000, so a map
            // that receives 500 got the extra value set next.
            e->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(1, 1, 1), Color(200, 100, 50, 1)));
            e->setReflection(e->hitTest(static_cast<long>(r), static_cast<long>(c)), 500);
        }
    e->setColorMode(0x3C);
    RecordingMapColor grey(MapColorImpl::Intensity);
    SmartPtr<BitmapBase> eb(new BitmapBase(2, 2));
    ASSERT_EQ(e->grey2Bitmap(*eb, SVec2i(1, 0), grey, true, 0x01), 0);
    for (const auto& c : grey.calls())
        EXPECT_EQ(c.reflection, 500);
    EXPECT_EQ(eb->rowPointer(1)[0], grey.getImpl()->getColor(500).b);
}

TEST(BitmapRendering, GreyEqualsOpenCVsScaledMatrix)
{
    const SmartPtr<Scan2DataXYZ> s = greyScan();
    cv::Mat reflectance(ROWS, COLS, CV_64F);
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c)
            reflectance.at<double>(r, c) = 50.0 * r + c;
    cv::Mat grey8, expected;
    // The conversion rounds to the nearest whole grey: 2013 x 255 / 2047 = 250.8 becomes 251. The
    // rendering has to round the same way, since no difference is accepted below.
    reflectance.convertTo(grey8, CV_8U, 255.0 / 2047.0);
    cv::cvtColor(grey8, expected, cv::COLOR_GRAY2BGR);
    SmartPtr<BitmapBase> b(new BitmapBase(COLS, ROWS));
    ASSERT_EQ(s->grey2Bitmap(*b, SVec2i(1, 0), hostMap(*s), true, 0), 0);
    // The infinity norm is the largest difference of any byte, so 0 means that the pictures are
    // identical.
    EXPECT_EQ(cv::norm(b->asMat(), expected, cv::NORM_INF), 0.0);
}

TEST(BitmapRendering, StatesOfARendering)
{
    const SmartPtr<Scan2DataXYZ> s = cellScan(20, 16, 0x01);
    SmartPtr<PtSetObject> container(new PtSetObject);
    container->setPointSet(SmartPtr<PointSet>(s.get()));
    const uint16_t before = s->pointSetFlags.load();

    // Unloaded while row 9 is coloured: rows 0 to 9 are drawn, then 24.
    RecordingMapColor map(MapColorImpl::Intensity);
    // Calls count from 0, so 9 x 16 = 144 is the first pixel of row 9. The row is still finished,
    // which shows that the request is looked at between rows.
    map.setHook(9 * 16, [&] { s->pointSetFlags.fetch_or(PointSet::PS_UNLOAD_REQUESTED); });
    SmartPtr<BitmapBase> b = filled(16, 20);
    EXPECT_EQ(s->grey2Bitmap(*b, SVec2i(1, 0), map, true, 0), 24);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(untouched(*b, x, y), y > 9) << x << "," << y;
    // The rendering flag must be cleared on an early return as well, or the scan would go on
    // looking busy.
    EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_RENDERING, 0);
    // A rendering that gets started adds two entries, one at its beginning and one at its end,
    // even when it is cut short.
    EXPECT_EQ(container->statesSeen(), (std::vector<Kr_1_1::String>{AttrStrings::key(25), AttrStrings::key(25)}));
    // The unload request is still set and would stop the next renderings, so the flags from before
    // are put back.
    s->pointSetFlags.store(before);

    // A bitmap without row 5: 3 and the log; the rows before it are drawn.
    {
        host::testkit::LogCapture log;
        host::testkit::FaultScope fault("bitmap.rowPointer", {5, 1});
        SmartPtr<BitmapBase> c = filled(16, 20);
        EXPECT_EQ(s->grey2Bitmap(*c, SVec2i(1, 0), hostMap(*s), true, 0), 3);
        EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"grey2Bitmap: bitmap has no row 5"),
                                  Kr_1_1::String(L"Tz::Scan2DataBase::grey2Bitmap")));
        EXPECT_FALSE(untouched(*c, 0, 4));
        EXPECT_TRUE(untouched(*c, 0, 5));
    }

    // A map without an implementation: 1, and the rendering never started.
    const size_t states = container->statesSeen().size();
    SmartPtr<BitmapBase> d = filled(16, 20);
    EXPECT_EQ(s->grey2Bitmap(*d, SVec2i(1, 0), MapColor(), true, 0), 1);
    EXPECT_EQ(container->statesSeen().size(), states);
    EXPECT_TRUE(untouched(*d, 0, 0));

    // Another thread holds the points exclusively: the lock's status after the (scaled) wait.
    {
        // The lock has to be held by another thread to stand in the way of this one's rendering.
        testsupport::LockBlocker blocker(s->const_scan(), PtDataAccess::LOCK_EXCLUSIVE);
        EXPECT_EQ(s->grey2Bitmap(*d, SVec2i(1, 0), hostMap(*s), true, 0), 32769);
    }
    // The first lock comes before the state changes, so a refusal there leaves no entry.
    EXPECT_EQ(container->statesSeen().size(), states);

    // The second lock is refused (another thread takes the points once the rendering has
    // begun): the exception, with the flag and the state put back.
    std::unique_ptr<testsupport::LockBlocker> late;
    class Taker : public Observer {
    public:
        Taker(std::function<void()> fn) : fn_(std::move(fn)) {}
        Action::ExecReturn changedNotify(Observer*, Observer*) override
        {
            fn_();
            return Action::EXEC_OK;
        }

    private:
        std::function<void()> fn_;
    };
    SmartPtr<Taker> taker(new Taker([&] {
        // The observer runs twice. The first state change, at the start of the rendering, takes
        // the points; the second, when the state is put back, releases them.
        if (late)
            late.reset();
        else
            late = std::make_unique<testsupport::LockBlocker>(s->const_scan(), PtDataAccess::LOCK_EXCLUSIVE);
    }));
    Observer::addObserver(container->getAttribute(PtSetObject::ATTR_STATE), taker.get());
    EXPECT_THROW(s->grey2Bitmap(*d, SVec2i(1, 0), hostMap(*s), true, 0), std::exception);
    Observer::removeObserver(container->getAttribute(PtSetObject::ATTR_STATE), taker.get());
    // An empty pointer proves that the second notification came, so the state was restored
    // although the rendering threw.
    EXPECT_FALSE(late);
    EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_RENDERING, 0);
    EXPECT_EQ(container->statesSeen().size(), states + 2);
    container->setPointSet(nullptr);
}

TEST(BitmapBands, BandsGiveTheSameBitmapAndOnlyTheCartesianStoreSplits)
{
    const SmartPtr<Scan2DataXYZ> s = cellScan();
    const MapReflectionColor& map = hostMap(*s);
    ProgressBar::ProgressBarControl* control = ProgressBar::ProgressBarControl::theBar();
    ASSERT_NE(control, nullptr);

    const auto render = [&](int bands, Scan2DataBase& scan, size_t expectedThreads) {
        Bands settings(bands);
        host::testkit::LogCapture log;
        // The history keeps growing over the process, so just the entries from this position on
        // belong to this rendering.
        const size_t history = control->registrationHistory().size();
        SmartPtr<BitmapBase> b = filled(COLS, ROWS);
        EXPECT_EQ(scan.grey2Bitmap(*b, SVec2i(1, 0), map, true, 0), 0);
        // The calling thread draws one band itself, which is why five bands start four threads.
        EXPECT_EQ(spawnLogs(log), expectedThreads) << bands;
        const auto all = control->registrationHistory();
        std::set<DWORD> registered, unregistered;
        for (size_t i = history; i < all.size(); ++i)
            (all[i].registered ? registered : unregistered).insert(all[i].thread);
        // A started thread registers with the progress bar once and unregisters once: four threads
        // leave eight entries.
        EXPECT_EQ(all.size() - history, 2 * expectedThreads);
        EXPECT_EQ(registered.size(), expectedThreads);
        EXPECT_EQ(registered, unregistered);
        // The calling thread must not be among them.
        EXPECT_EQ(registered.count(GetCurrentThreadId()), 0u);
        return bytesOf(*b);
    };
    const std::vector<unsigned char> one = render(1, *s, 0);
    const std::vector<unsigned char> five = render(5, *s, 4);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print from both vectors
    // of 64 x 40 x 3 = 7680 bytes.
    EXPECT_TRUE(one == five);
    SmartPtr<BitmapBase> b(new BitmapBase(COLS, ROWS));
    // The bytes go back in one copy, with the same need for unpadded rows as in bytesOf.
    std::memcpy(b->rowPointer(0), five.data(), five.size());
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLS; ++x)
            ASSERT_EQ(decode(*b, x, y), SVec2i(x, y));

    // One band: a distance store, an enclosing operation holding the context, the thread flag.
    SmartPtr<Scan2DataR> polar(new Scan2DataR);
    polar->validateData();
    ASSERT_EQ(polar->setScannerParam(testsupport::sceneRecord(ROWS, COLS)), 0);
    // Five bands are allowed, yet no thread may start for this store.
    render(5, *polar, 0);
    {
        host::testkit::HoldContext enclosing;
        render(5, *s, 0);
    }
    ThreadData::Data* data = ThreadLocalStorage::the()->getData();
    data->threadFlag = 1;
    // The flag affects the threads, not the picture: the bytes equal those of the single band.
    EXPECT_TRUE(render(5, *s, 0) == one);
    // The data belongs to the thread and outlasts this test, so a flag left set would keep later
    // renderings to one band.
    data->threadFlag = 0;
}

TEST(BitmapBands, GreyWithFiveBandsAndUnloadStopsEveryBand)
{
    Bands settings(5);
    const SmartPtr<Scan2DataXYZ> s = greyScan();
    SmartPtr<BitmapBase> one(new BitmapBase(COLS, ROWS)), five(new BitmapBase(COLS, ROWS));
    {
        // Takes over from the five bands for this one rendering; the block's end brings them back.
        Bands single(1);
        ASSERT_EQ(s->grey2Bitmap(*one, SVec2i(1, 0), hostMap(*s), true, 0), 0);
    }
    ASSERT_EQ(s->grey2Bitmap(*five, SVec2i(1, 0), hostMap(*s), true, 0), 0);
    EXPECT_EQ(cv::norm(one->asMat(), five->asMat(), cv::NORM_INF), 0.0);

    // The first call of any band asks to unload: every band stops, and none outlives the call.
    RecordingMapColor map(MapColorImpl::Intensity);
    // Call 0 comes from whichever band is first, so the request may be raised on any of the
    // threads.
    map.setHook(0, [&] { s->pointSetFlags.fetch_or(PointSet::PS_UNLOAD_REQUESTED); });
    SmartPtr<BitmapBase> b = filled(COLS, ROWS);
    EXPECT_EQ(s->grey2Bitmap(*b, SVec2i(1, 0), map, true, 0), 24);
    // A wait of 0.0 gives stragglers no time, so the bands' threads have to be finished when
    // grey2Bitmap returns.
    EXPECT_TRUE(host::functorThreadsIdle(0.0));
    // Fewer than 40 x 64 = 2560 calls means that the bands stopped before all pixels were
    // coloured.
    EXPECT_LT(map.callCount(), static_cast<size_t>(ROWS * COLS));
    EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_RENDERING, 0);
}

} // namespace
} // namespace Tz
