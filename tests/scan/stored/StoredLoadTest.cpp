// The stored load beyond the plain round trip: threads, both value kinds together, failures,
// the oversampled streams and basic distances.
#include "StoredFixtures.h"

#include "host/base/Faults.h"
#include "host/model/ProgressBar.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/StoredStreamNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace Tz {
namespace {

using namespace storedtest;
using Kr_1_1::String;

// The threaded load needs a grid this wide: at 128 columns the first test expects the spawning
// message, while the reduction test with 126 columns expects none. The streams split at column 64,
// so column 5 lies in half 0 and column 127 in half 1.
constexpr int ROWS = 64, COLS = 128;

// A scene scan together with the folder it was saved into, so that a test can damage single stream
// elements and still compare a load with the source. The constructor uses EXPECT because a fatal
// assertion contains a return that a constructor does not allow; a failed save therefore shows up
// while the test runs on.
struct Saved {
    kelvo::test::TempFolder dir;
    SmartPtr<Scan2DataXYZ> source;
    explicit Saved(int colorMode = 0x01, int rows = ROWS, int cols = COLS)
    {
        source = sceneXYZ(rows, cols);
        source->setColorMode(colorMode);
        source->normalsFlag() = 1;
        EXPECT_EQ(saveInto(*source, dir.str()), 0);
    }
    String element(StoredStreamNames::Stream s, int half) const { return StoredStreamNames::element(s, half); }
    // Expecting 0 makes a case fail visibly when the element it wants to delete was not there,
    // instead of quietly testing an undamaged storage.
    void remove(StoredStreamNames::Stream s, int half) const
    {
        EXPECT_EQ(StgFile::removeElementDirect(dir.str(), element(s, half)), 0);
    }
};

// Exact equality is right here because both scans decode the same streams. The ASSERT leaves only
// this helper, at the first differing cell, and the calling test goes on.
void expectSamePoints(const Scan2DataBase& a, const Scan2DataBase& b)
{
    for (int r = 0; r < a.sizeRows(); ++r)
        for (int c = 0; c < a.sizeCols(); ++c) {
            ASSERT_EQ(a.getScanPt(r, c), b.getScanPt(r, c)) << r << "," << c;
            ASSERT_EQ(a.getDistance(r, c), b.getDistance(r, c)) << r << "," << c;
        }
}

// Count, histogram and extremes do not depend on the order in which threads combine their parts,
// so they must match exactly. Floating-point sums do depend on it, hence the relative tolerance
// for the mean; with a mean of 0 the tolerance is 0 too.
void expectSameRecord(const ScanStatistics::Record& a, const ScanStatistics::Record& b)
{
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.histogram(), b.histogram());
    EXPECT_EQ(a.minimum, b.minimum);
    EXPECT_EQ(a.maximum, b.maximum);
    EXPECT_NEAR(a.mean, b.mean, 1e-9 * std::abs(a.mean));
}

TEST(StoredLoadThreads, InlineAndThreadedGiveTheSamePoints)
{
    Saved saved;
    ScanStatistics inlineStats, threadedStats;
    auto inlineScan = freshFrom(saved.dir.str());
    {
        // The overrides live in an inner block so that they end with this load and cannot reach
        // the threaded one below.
        Settings settings(1);
        HardwareThreads hw(1);
        ASSERT_EQ(loadStored(*inlineScan, inlineStats, wantAll()), 0);
    }
    auto threadedScan = freshFrom(saved.dir.str());
    {
        Settings settings(4);
        HardwareThreads hw(8);
        host::testkit::LogCapture log;
        ASSERT_EQ(loadStored(*threadedScan, threadedStats, wantAll()), 0);
        // Without this check the comparison would also pass if the second load had quietly run
        // inline.
        EXPECT_TRUE(log.find(String(L"Spawning Functor ")).has_value());
    }
    expectSamePoints(*inlineScan, *threadedScan);
    expectSameRecord(inlineStats.reflStat, threadedStats.reflStat);
    expectSameRecord(inlineStats.distStat, threadedStats.distStat);
    expectSameRecord(inlineStats.reflBrightenedStat, threadedStats.reflBrightenedStat);
    // 64 * 128 = 8192: each cell of the scene has a distance that counts. The cast keeps the
    // comparison unsigned and 64 bits wide.
    EXPECT_EQ(inlineStats.distStat.count, uint64_t(ROWS) * COLS);
    // The scan was saved with mode 0x01, yet after a grey load bit 0x08 is set; the load itself
    // marks which value kind it brought.
    EXPECT_EQ(threadedScan->getColorMode() & 0x08, 0x08);
}

// Both pairs in the storage, and a scan that asks for both value kinds: extended points.
TEST(StoredLoad, GreyAndColourTogether)
{
    Saved saved(0x06);
    // The grey pair next to the colour pair, written by the stream writers from the scene's
    // reflectances.
    auto greyScene = sceneXYZ(ROWS, COLS);
    // Reading a reflectance and writing it back looks idle but changes coloured cells: the value
    // derived from the colour is stored as a reflectance in the colour bytes, so later reads
    // return exactly that number.
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c)
            greyScene->setReflection(greyScene->hitTest(long(r), long(c)), greyScene->getReflection(r, c));
    {
        Scan2DataBase& s = *greyScene;
        s.setColorMode(0x01);
        FileInfo info(saved.dir.str());
        ChunkWriterThread writer;
        writer.start();
        const String base = StoredStreamNames::scanFolder();
        for (int h = 0; h < 2; ++h) {
            // Right and bottom edges are exclusive: half 0 is columns 0 to 64 and half 1 is 64 to
            // 128, which leaves no gap and no shared column.
            CRect rect(h * COLS / 2, 0, h == 0 ? COLS / 2 : COLS, ROWS);
            ASSERT_EQ(s.writeRectangleToHeader(base, StoredStreamNames::streamName(StoredStreamNames::GREY), h, &info,
                                               rect),
                      0);
            ZipExtOStream os(saved.dir.str(), StoredStreamNames::element(StoredStreamNames::GREY, h));
            ASSERT_EQ(s.writeReflections(os, rect, writer, nullptr), 0);
            // The stream is closed and checked inside the loop, before the load opens the element,
            // so an error on the final write shows up here rather than as a read failure later.
            ASSERT_TRUE(os.close());
        }
    }
    auto fresh = freshFrom(saved.dir.str());
    // Mode 0x33 asks for both value kinds. The load adds 0x04 for colour and 0x08 for grey, and
    // 0x33 | 0x0C gives the 0x3F expected below.
    fresh->setColorMode(0x33);
    ScanStatistics stats;
    ASSERT_EQ(loadStored(*fresh, stats, wantAll()), 0);
    EXPECT_EQ(fresh->getColorMode() & 0x3F, 0x3F);
    EXPECT_TRUE(fresh->isExtendedInformationAvailable());
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            const SelectItem item = fresh->hitTest(long(r), long(c));
            ASSERT_EQ(fresh->getColor(r, c), saved.source->getColor(r, c)) << r << "," << c;
            // In an extended record the colour keeps its place and the reflectance goes to the
            // extra value, so the two expectations come from different scans: the colour from the
            // saved source, the reflectance from the grey scene.
            ASSERT_EQ(fresh->getExtraValue(item), greyScene->getReflection(r, c)) << r << "," << c;
            ASSERT_NEAR(fresh->getDistance(r, c), saved.source->getDistance(r, c), 1e-5);
        }
    EXPECT_EQ(stats.reflStat.count, uint64_t(ROWS) * COLS);
}

// Runs a callback while the stored messages are replayed: after the streams were found,
// before any half is read.
struct ReplayHook : Scan2DataXYZ {
    mutable std::function<void()> onReplay;
    // The empty list means that the hook adds no processor of its own to the replay; it serves as
    // a moment to run code in the middle of a load. With no callback set the scan behaves like its
    // base.
    std::vector<VarnelBusLiteMessageProcessor*> getCustomVBLProcessors() const override
    {
        if (onReplay)
            onReplay();
        return {};
    }
};

// One way to break a load. `prepare` changes the storage before the fresh scan is made from it,
// `before` changes that scan just ahead of the load, and `check` looks at the scan afterwards,
// also when the load failed. An empty function skips its step.
struct ErrorCase {
    const char* name;
    int colorMode;
    std::function<void(Saved&)> prepare;
    std::function<void(ReplayHook&)> before;
    int result;
    std::function<void(Saved&, Scan2DataBase&)> check;
};

TEST(StoredLoad, FailuresAndTheirResults)
{
    using S = StoredStreamNames;
    const std::vector<ErrorCase> cases = {
        {"missing normal stream", 0x01, [](Saved& s) { s.remove(S::NORMAL, 1); }, nullptr, 0,
         [](Saved&, Scan2DataBase& f) {
             // Half 0 carried normals; its reader ends at its rectangle.
             EXPECT_EQ(f.normalsFlag(), 1);
         }},
        {"no normal streams at all", 0x01,
         [](Saved& s) {
             // Normals are optional, so the result stays 0 even with both halves gone. The flag
             // tells the cases apart: one remaining half leaves it at 1, none gives 0.
             s.remove(S::NORMAL, 0);
             s.remove(S::NORMAL, 1);
         },
         nullptr, 0, [](Saved&, Scan2DataBase& f) { EXPECT_EQ(f.normalsFlag(), 0); }},
        {"missing half-0 distance stream", 0x01, [](Saved& s) { s.remove(S::DISTANCE, 0); }, nullptr, 17,
         [](Saved&, Scan2DataBase& f) { EXPECT_EQ(f.getDistance(5, 5), 0.0); }},
        {"missing half-1 colour stream", 0x06, nullptr, nullptr, 17,
         [](Saved& s, Scan2DataBase& f) {
             EXPECT_NEAR(f.getDistance(5, 5), s.source->getDistance(5, 5), 1e-5);  // half 0 kept
             EXPECT_EQ(f.getDistance(5, COLS - 1), 0.0);
         }},
        {"colour mode without streams", 0x01,
         [](Saved& s) {
             // Without its headers the grey pair does not count as available.
             for (int h = 0; h < 2; ++h)
                 EXPECT_EQ(StgFile::removeElementDirect(s.dir.str(), S::headerElement(S::GREY, h)), 0);
         },
         nullptr, 34, nullptr},
        {"grey rectangle with fewer rows", 0x01,
         [](Saved& s) {
             FileInfo info(s.dir.str());
             // Only the header is rewritten, to 63 rows, while the distance header still says 64.
             // The disagreement is found before points are written, so the distance at (5, 5) is
             // still 0.
             CRect r(0, 0, COLS / 2, ROWS - 1);
             EXPECT_EQ(s.source->writeRectangleToHeader(S::scanFolder(), S::streamName(S::GREY), 0, &info, r), 0);
         },
         nullptr, 3, [](Saved&, Scan2DataBase& f) { EXPECT_EQ(f.getDistance(5, 5), 0.0); }},
        {"rectangle past the columns", 0x01,
         [](Saved& s) {
             // Headers of a wider scan over the half-1 streams.
             auto wider = sceneXYZ(ROWS, COLS + 2);
             FileInfo info(s.dir.str());
             // All three streams get the same wider rectangle, columns 64 to 130, so that they
             // agree with each other and the load stumbles over the scan's 128 columns instead.
             for (auto k : {S::DISTANCE, S::GREY, S::NORMAL}) {
                 CRect r(COLS / 2, 0, COLS + 2, ROWS);
                 EXPECT_EQ(wider->writeRectangleToHeader(S::scanFolder(), S::streamName(k), 1, &info, r), 0);
             }
         },
         nullptr, 264, nullptr},
        {"no angular calibration", 0x01, nullptr, [](ReplayHook& f) { f.setCalib(nullptr); f.pointSetStateFlags |= 1; },
         165, nullptr},
        {"empty half-1 rectangles: half-0 readers go on", 0x01,
         [](Saved& s) {
             // One half-0 stream pair that covers the whole scan.
             FileInfo info(s.dir.str());
             ChunkWriterThread writer;
             writer.start();
             CRect all(0, 0, COLS, ROWS), none(0, 0, 0, 0);
             for (auto k : {S::DISTANCE, S::GREY, S::NORMAL}) {
                 EXPECT_EQ(s.source->writeRectangleToHeader(S::scanFolder(), S::streamName(k), 0, &info, all), 0);
                 // The grey pair must stay valid for the stream check.
                 if (k != S::GREY) {
                     EXPECT_EQ(s.source->writeRectangleToHeader(S::scanFolder(), S::streamName(k), 1, &info, none),
                               0);
                 }
                 ZipExtOStream os(s.dir.str(), S::element(k, 0));
                 const int r = k == S::DISTANCE ? s.source->writeDistances(os, all, writer, nullptr)
                               : k == S::GREY   ? s.source->writeReflections(os, all, writer, nullptr)
                                                : s.source->writeNormals(os, all, writer, nullptr);
                 EXPECT_EQ(r, 0);
                 EXPECT_TRUE(os.close());
             }
         },
         nullptr, 0,
         [](Saved& s, Scan2DataBase& f) {
             // Column 125 lies beyond the usual split at 64. Finding its distance and normal shows
             // that the half-0 readers follow their header's rectangle and not a fixed half.
             EXPECT_NEAR(f.getDistance(7, COLS - 3), s.source->getDistance(7, COLS - 3), 1e-5);
             EXPECT_EQ(int(f.getScanPt(7, COLS - 3).normal), int(s.source->getScanPt(7, COLS - 3).normal));
         }},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder and a new scan, as the preparations damage the storage for
        // good.
        Saved saved(c.colorMode);
        if (c.prepare)
            c.prepare(saved);
        auto fresh = freshFrom<ReplayHook>(saved.dir.str());
        // This element must vanish during the load. Removed in `prepare` it would already be gone
        // when the streams are looked up; here it passes that check and is missing when half 1 is
        // read, after half 0 has been stored.
        if (std::string(c.name) == "missing half-1 colour stream")
            fresh->onReplay = [&saved] { saved.remove(S::COLOR, 1); };
        if (c.before)
            c.before(*fresh);
        host::testkit::LogCapture log;
        ScanStatistics stats;
        EXPECT_EQ(loadStored(*fresh, stats, wantAll()), c.result);
        if (c.check)
            c.check(saved, *fresh);
        // The 130 in the message is the right edge written by the wider headers, the 128 is the
        // scan's own column count.
        if (c.result == 264) {
            EXPECT_TRUE(log.expectOne(1,
                                      String(L"Inconsistent scan state detected: File Dimensions (130, 64), "
                                             L"Subsampling (1, 0), Data Dimensions (128, 64)."),
                                      String(L"Tz::Scan2DataBase::readReflectionsAndDistancesAndNormals")));
        }
    }
}

TEST(StoredLoad, SkipAndUnloadRequestEndWith24AndUnload)
{
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skip after 30 columns" : "unload request");
        Saved saved;
        auto fresh = freshFrom<ReplayHook>(saved.dir.str());
        Settings settings(1);
        if (skip) {
            // The skip setting outlives this scan, so it is put back to -1 right after the load.
            // The check in between is an EXPECT because a fatal one would leave the test before
            // the reset.
            host::setOperationSkippedAfter(30);
            EXPECT_EQ(fresh->loadData(0), 24);
            host::setOperationSkippedAfter(-1);
        } else {
            // Asked while the load runs, as another thread's unloadData does.
            Scan2DataBase* s = fresh.get();
            // A plain pointer is captured because the callback is stored in the scan itself; a
            // counted pointer would make the scan hold a reference to itself and never be freed.
            fresh->onReplay = [s] { s->pointSetFlags |= PointSet::PS_UNLOAD_REQUESTED; };
            EXPECT_EQ(fresh->loadData(0), 24);
        }
        // A partial load is not kept on this path, unlike in the failure cases through loadStored,
        // where the points of half 0 stay readable.
        EXPECT_FALSE(fresh->hasValidData());
    }
}

} // namespace
} // namespace Tz
