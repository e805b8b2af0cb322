/*
 * Checks how the strips where the two scan halves overlap are found and turned into sorted lists
 * of cells with raw points. Most tests run extractSeamLineDataFromScan on a synthetic room and
 * inspect seamLineData, which is keyed by strip and then by scan half. Others drive the area
 * extractor or the search for isolated cells directly, to compare their output with the extraction
 * or with a plain loop. A replaceable calibration brings about failures, and a cancel flag, a held
 * lock and a loading state test the worker threads. The room is shared between tests, so a state
 * set on it has to be undone.
 */
#include "SeamLineSupport.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/LockBlocker.h"

#include "host/base/Exceptions.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Cell = Comp::Cell;
using Vec = Kr_1_1::Vec3d<double>;
using kelvo::test::SyntheticScan;
using kelvo::test::SyntheticScanOptions;

// Full method names under which the log entries are expected; the log checks match on them as well
// as on the text.
const Kr_1_1::String EXTRACT(L"Tz::SeamLineBasedAngularCompensation::extractSeamLineDataFromScan");
const Kr_1_1::String GUESS(L"Tz::SeamLineBasedAngularCompensation::getGuessedSeamLineSelections");

// The extraction of the shared 720 x 300 room, made once.
const Comp& extracted()
{
    // A local static is initialised once, on first use, so the tests that only read the result
    // share one extraction.
    static const Comp c = [] {
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(testsupport::seamRoom()));
        EXPECT_EQ(comp.extractSeamLineDataFromScan(nullptr), 0);
        return comp;
    }();
    return c;
}

// Works on columns and rows separately, not on the order of pairs: {1, 9} and {2, 3} give {1, 3}
// and {2, 9}. An empty list returns the inverted start values.
std::pair<Cell, Cell> boundsOf(const std::vector<Cell>& cells)
{
    Cell lo{INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN};
    for (const Cell& c : cells) {
        lo = {std::min(lo.first, c.first), std::min(lo.second, c.second)};
        hi = {std::max(hi.first, c.first), std::max(hi.second, c.second)};
    }
    return {lo, hi};
}

// The partner cell in the other half of a first-half cell's stored point.
Cell partnerOf(const SyntheticScan& s, const Cell& c)
{
    // Cells are (column, row) while getScanPt takes the row first, hence the swapped order.
    const auto p = s.scan->getScanPt(c.second, c.first).position();
    Kr_1_1::SVec2d<double> cr;
    EXPECT_TRUE(s.calib->getFractionalColRowInScanHalf(scanPolarFromCartesian(p), SECOND_SCAN_HALF, cr, -1));
    // The calibration answers with fractional positions, so the nearest whole column and row is
    // taken.
    return {static_cast<int>(std::lround(cr.x)), static_cast<int>(std::lround(cr.y))};
}

TEST(SeamLineExtraction, BothStripsOfTheRoomWithTheirBoundsOrderAndPoints)
{
    const Comp& c = extracted();
    const SyntheticScan& s = testsupport::seamRoom();
    ASSERT_EQ(c.seamLineData.size(), 2u);
    // Strip 0: first-half columns from 0 to 4 degrees, rows from 85 to -55 degrees (0.5 per row);
    // its partners at the end of the second half. Strip 1: first-half columns from 175 degrees.
    struct Expect {
        int firstMin, firstMax, secondMin, secondMax;
    };
    // Columns are 0.5 degrees wide, so 4 degrees is column 8. The second half starts at column
    // 360.
    const Expect e[2] = {{0, 8, 700, 719}, {334, 359, 360, 380}};
    for (uint64_t id = 0; id < 2; ++id) {
        SCOPED_TRACE(id);
        const auto& d0 = c.seamLineData.at(id).at(FIRST_SCAN_HALF);
        const auto& d1 = c.seamLineData.at(id).at(SECOND_SCAN_HALF);
        ASSERT_GT(d0.colRows.size(), 1000u);
        ASSERT_GT(d1.colRows.size(), 1000u);
        const auto [lo0, hi0] = boundsOf(d0.colRows);
        const auto [lo1, hi1] = boundsOf(d1.colRows);
        EXPECT_GE(lo0.first, e[id].firstMin);
        EXPECT_LE(hi0.first, e[id].firstMax);
        EXPECT_GE(lo1.first, e[id].secondMin);
        EXPECT_LE(hi1.first, e[id].secondMax);
        // Counting down from 90 degrees in steps of 0.5, 85 degrees is row 10 and -55 degrees is
        // row 290. The bounds leave one row of slack on either side.
        EXPECT_GE(lo0.second, 9);
        EXPECT_LE(hi0.second, 291);
        for (const auto* list : {&d0.colRows, &d1.colRows, &d0.missingColRows, &d1.missingColRows}) {
            // Sorted and without equal neighbours means strictly increasing. The binary searches
            // in these tests depend on that order.
            EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
            EXPECT_EQ(std::adjacent_find(list->begin(), list->end()), list->end());
        }
        ASSERT_EQ(d0.polarPoints.size(), d0.colRows.size());
        ASSERT_EQ(d1.polarPoints.size(), d1.colRows.size());
        ASSERT_EQ(d0.missingPolarPoints.size(), d0.missingColRows.size());
        ASSERT_EQ(d1.missingPolarPoints.size(), d1.missingColRows.size());
        // One raw point per cell: the stored point, placed again by the stored trafo.
        for (size_t i = 0; i < d1.colRows.size(); i += 7) {
            const auto p = s.scan->getScanPt(d1.colRows[i].second, d1.colRows[i].first).position();
            // Checks that points and cells run in parallel: entry i of one list must belong to
            // entry i of the other.
            ASSERT_LT((lcsPointFromPolar(d1.polarPoints[i], s.storedTrafo) - Vec(p.x, p.y, p.z)).length(), 1e-5);
        }
        // A missing cell has no measured distance, so its raw point is placed at one fixed
        // distance along the beam.
        for (const auto& m : d0.missingPolarPoints)
            ASSERT_NEAR(m.r(), Comp::MISSING_RAW_DISTANCE, 1e-3);
    }
    // The skylight over strip 0 leaves first-half cells without a point.
    EXPECT_GT(c.seamLineData.at(0).at(FIRST_SCAN_HALF).missingColRows.size(), 100u);
}

TEST(SeamLineExtraction, TheSecondHalfIsThinnedTheFirstIsNot)
{
    const SyntheticScan& s = testsupport::seamRoom();
    const Comp& c = extracted();
    const auto strips = c.getGuessedSeamLineSelections();
    ASSERT_EQ(strips.size(), 2u);
    for (const auto& [id, strip] : strips) {
        // Repeats the visit with the object's own subsampling and least reflectance, which gives
        // the cells before thinning. The first half must match them as they are, the second half
        // after the isolated ones are removed.
        Comp::SeamLineAreaExtractor e(testsupport::scanOf(s), c.subsampling, c.minReflectance, nullptr, nullptr);
        strip->runVisitor(e, 16);
        const std::vector<Cell> first(e.validFirstHalf.begin(), e.validFirstHalf.end());
        std::vector<Cell> second(e.validSecondHalf.begin(), e.validSecondHalf.end());
        EXPECT_EQ(c.seamLineData.at(id).at(FIRST_SCAN_HALF).colRows, first);
        const auto isolated = Comp::findIsolatedElements(second, 2, c.subsampling);
        // Without isolated cells, the thinned list would equal the full one and the comparison
        // would prove nothing.
        EXPECT_FALSE(isolated.empty());
        std::vector<Cell> kept;
        for (size_t i = 0; i < second.size(); ++i)
            if (!isolated.count(i))
                kept.push_back(second[i]);
        EXPECT_EQ(c.seamLineData.at(id).at(SECOND_SCAN_HALF).colRows, kept);
    }
}

TEST(SeamLineExtraction, PartnersMissingReflectanceColourAndSubsampling)
{
    const SyntheticScan& base = testsupport::seamRoom();
    const auto& d0 = extracted().seamLineData.at(0).at(FIRST_SCAN_HALF);
    // Three first-half cells of strip 0 with partners in the second half.
    const Cell a = d0.colRows[d0.colRows.size() / 3], b = d0.colRows[d0.colRows.size() / 2],
               k = d0.colRows[2 * d0.colRows.size() / 3];
    // Looked up in the unchanged room, because the scan built below has no point in this cell any
    // more.
    const Cell nulled = partnerOf(base, b);
    SyntheticScanOptions o;
    o.nulledCells = {nulled};
    // One value just below the least reflectance of 200 and one equal to it: 199 makes the cell
    // missing, 200 still counts as valid.
    o.reflectances = {{a, 199}, {b, 200}};
    o.colours = {{k, {10, 20, 5}}};  // 8 x (20 + 5) = 200
    const SyntheticScan s(o);
    const Comp c = [&] {
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings([](auto& set) {
                                                  set.template set<int32_t>(24, 200);
                                              }));
        EXPECT_EQ(comp.extractSeamLineDataFromScan(nullptr), 0);
        return comp;
    }();
    const auto& f = c.seamLineData.at(0).at(FIRST_SCAN_HALF);
    const auto& g = c.seamLineData.at(0).at(SECOND_SCAN_HALF);
    const auto has = [](const std::vector<Cell>& v, const Cell& x) { return std::binary_search(v.begin(), v.end(), x); };
    EXPECT_TRUE(has(f.missingColRows, a));  // below the least reflectance
    EXPECT_FALSE(has(f.missingColRows, b));
    EXPECT_TRUE(has(f.colRows, b));
    EXPECT_FALSE(has(f.missingColRows, k));  // the colour's reflection counts
    EXPECT_TRUE(has(f.colRows, k));
    EXPECT_TRUE(has(g.missingColRows, nulled));
    EXPECT_FALSE(has(g.colRows, nulled));

    // Subsampling 2 over a few first-half cells: only even cells are sources, but partners
    // of any parity appear.
    Kr_1_1::SmartPtr<PolySelection> sel(new PolySelection(base.scan.get(), 0, 0, 0, 0));
    // The polygon lies wholly in the first half, at columns 0 to 8, so second-half cells can only
    // come in as partners.
    sel->setPolygon({{0, 150}, {8, 150}, {8, 170}, {0, 170}}, true);
    Comp::SeamLineAreaExtractor e(testsupport::scanOf(base), 2, 0, nullptr, nullptr);
    sel->runVisitor(e, 16);
    ASSERT_FALSE(e.validFirstHalf.empty());
    for (const auto* set : {&e.validFirstHalf, &e.missingFirstHalf})
        for (const Cell& x : *set)
            EXPECT_TRUE(x.first % 2 == 0 && x.second % 2 == 0) << x.first << "," << x.second;
    // Partners come from rounding a computed position, so subsampling does not restrict them to
    // even cells.
    EXPECT_TRUE(std::any_of(e.validSecondHalf.begin(), e.validSecondHalf.end(),
                            [](const Cell& x) { return x.first % 2 != 0 || x.second % 2 != 0; }));
}

// A calibration that places every point of the second half outside the grid: partners at the
// grid's edges must not be read.
class EdgeCalib : public Scan2DataCalib {
public:
    using Scan2DataCalib::Scan2DataCalib;
    bool getFractionalColRowInScanHalf(const Polar3d<float>& p, ScanHalf half, Kr_1_1::SVec2d<double>& out,
                                       int hint) const override
    {
        const bool found = Scan2DataCalib::getFractionalColRowInScanHalf(p, half, out, hint);
        if (mode == 1 && half == SECOND_SCAN_HALF) {
            // Rounded, these become columns 720 and -1, each one step outside the grid of 0 to
            // 719.
            out = Kr_1_1::SVec2d<double>(out.x > 500 ? 720.4 : -0.6, out.y);  // beyond the last / before the first column
            return true;
        }
        // The range is about 166 to 195 degrees, so lookups near half a turn throw while those
        // near 0 degrees go through.
        if (mode == 2 && half == SECOND_SCAN_HALF && p.phi() > 2.9f && p.phi() < 3.4f)
            throw InternalErrorException(L"calibration failure", "EdgeCalib", "test", __LINE__);
        return found;
    }
    // Mode 3 makes the last column the end of the first half, which leaves no columns for a second
    // one.
    int getIndexEndFirstHalf() const override { return mode == 3 ? 719 : Scan2DataCalib::getIndexEndFirstHalf(); }
    int mode = 0;
};

Kr_1_1::SmartPtr<EdgeCalib> installEdgeCalib(const SyntheticScan& s, int mode)
{
    Kr_1_1::SmartPtr<EdgeCalib> c(new EdgeCalib(&s.synthetic->info));
    s.synthetic->replay(*c);
    EXPECT_TRUE(c->setupCache(s.synthetic->info.viewDef, &s.synthetic->info, s.synthetic->info.loadSubsample));
    // Set after setupCache, so the set-up runs with the plain behaviour of mode 0.
    c->mode = mode;
    // Replaces the calibration of the scan, so each block of the test starts from its own mode.
    s.scan->setCalib(c);
    return c;
}

TEST(SeamLineExtraction, FailuresOfTheScanAndItsCalibration)
{
    SyntheticScan s(SyntheticScanOptions{});
    {
        // Partners just outside the grid (column -1 and 720 once rounded) are not mapped and
        // never read.
        installEdgeCalib(s, 1);
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s));
        EXPECT_EQ(c.extractSeamLineDataFromScan(nullptr), 0);
        size_t second = 0;
        for (const auto& [id, halves] : c.seamLineData)
            for (const auto& [h, d] : halves) {
                if (h == SECOND_SCAN_HALF)
                    second += d.colRows.size();
                for (const auto* list : {&d.colRows, &d.missingColRows})
                    for (const Cell& x : *list)
                        ASSERT_TRUE(x.first >= 0 && x.first < 720) << x.first;
            }
        // The strips hold first-half cells only, and none of them has a partner in the grid.
        EXPECT_EQ(second, 0u);
        for (const auto& [id, halves] : c.seamLineData)
            EXPECT_TRUE(halves.at(FIRST_SCAN_HALF).colRows.empty());
    }
    {
        // A first half only: both guesses fail.
        installEdgeCalib(s, 3);
        host::testkit::LogCapture log;
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s));
        // The same code is returned when no calibration is present; the log text tells the cases
        // apart.
        EXPECT_EQ(c.extractSeamLineDataFromScan(nullptr), 27);
        EXPECT_TRUE(log.expectOne(1, L"Did not find seamline 1.", GUESS));
        EXPECT_TRUE(log.expectOne(1, L"Did not find seamline 2.", GUESS));
        EXPECT_TRUE(log.expectOne(1, L"No seam lines present.", EXTRACT));
    }
    {
        // A worker whose calibration throws after the start barrier: the other is not left
        // waiting, and the exception reaches the caller.
        installEdgeCalib(s, 2);
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s));
        auto run = std::async(std::launch::async, [&c] { return c.extractSeamLineDataFromScan(nullptr); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the barrier hangs";
        // get() rethrows on this thread what the extraction threw on the other.
        EXPECT_THROW(run.get(), InternalErrorException);
    }
    {
        // No calibration.
        Kr_1_1::SmartPtr<Scan2DataXYZ> bare(new Scan2DataXYZ());
        bare->validateData();
        host::testkit::LogCapture log;
        Comp c = testsupport::seamAnalysis(Kr_1_1::SmartPtr<Scan2DataBase>(bare.get()));
        EXPECT_EQ(c.extractSeamLineDataFromScan(nullptr), 27);
        EXPECT_TRUE(log.expectOne(1, L"No calib object present.", GUESS));
    }
}

TEST(SeamLineExtraction, CancelLockAndLoadingThreads)
{
    const SyntheticScan& s = testsupport::seamRoom();
    {
        // Cancelled during the visits: the cells found so far stay, no raw points.
        auto cancel = std::make_shared<host::CancelFlag>();
        auto progress = std::make_shared<Progress>([cancel](double f) {
            // Waits for some progress before cancelling, so that the visits have already found
            // cells when the extraction stops.
            if (f >= 0.2)
                cancel->cancel();
        });
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(), nullptr, cancel);
        EXPECT_EQ(c.extractSeamLineDataFromScan(progress), 24);
        size_t cells = 0;
        for (const auto& [id, halves] : c.seamLineData)
            for (const auto& [h, d] : halves) {
                cells += d.colRows.size();
                // Cells are gathered first and their raw points computed afterwards, so a
                // cancelled run leaves cells without points.
                EXPECT_TRUE(d.polarPoints.empty());
                EXPECT_TRUE(d.missingPolarPoints.empty());
            }
        EXPECT_GT(cells, 0u);
    }
    {
        // Another thread holds the point data exclusively.
        host::testkit::LogCapture log;
        // Lives until the end of the block, so the lock is held for the whole extraction and later
        // blocks can read the shared room again.
        const testsupport::LockBlocker blocker(s.scan->const_scan(), PtDataAccess::LOCK_EXCLUSIVE);
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s));
        EXPECT_EQ(c.extractSeamLineDataFromScan(nullptr), 32769);
        EXPECT_TRUE(log.expectOne(1, L"Point data not accessible for seam line 0", EXTRACT));
        EXPECT_TRUE(log.expectOne(1, L"Point data not accessible for seam line 1", EXTRACT));
        for (const auto& [id, halves] : c.seamLineData)
            EXPECT_TRUE(halves.empty());
    }
    {
        // While the scan loads, every worker is one of its loading threads.
        const auto before = s.scan->callCounts();
        s.scan->setLoading(true);
        // Uses the cancel query as a probe: it notes calls from threads that are not registered as
        // loading threads. The counter is atomic because several workers ask at once, and mutable
        // because the query is const.
        struct Probe : ICancelInfo {
            const Scan2DataBase* scan;
            mutable std::atomic<int> outside{0};
            bool isCancelled() const override
            {
                if (!scan->isALoadingThread())
                    outside.fetch_add(1);
                return false;
            }
        };
        auto probe = std::make_shared<Probe>();
        probe->scan = s.scan.get();
        Comp c = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(), nullptr, probe);
        const int result = c.extractSeamLineDataFromScan(nullptr);
        // Reset before the results are checked, as other tests use the same room.
        s.scan->setLoading(false);
        EXPECT_EQ(result, 0);
        // The caller's own final query is the only one from outside.
        EXPECT_EQ(probe->outside.load(), 1);
        const auto after = s.scan->callCounts();
        // One registration for each of the two strips, and as many removals, so no worker stays
        // registered.
        EXPECT_EQ(after.addLoadingThread - before.addLoadingThread, 2u);
        EXPECT_EQ(after.removeLoadingThread - before.removeLoadingThread, 2u);
    }
}

TEST(SeamLineExtraction, IsolatedElements)
{
    // The result holds positions in the list. In the 2 x 2 block each cell has two straight
    // neighbours, yet only position 0 is kept, so the outcome is not a plain neighbour count per
    // cell. In the next case {5, 5} is far from the pair, and its position 2 is returned alone.
    EXPECT_EQ(Comp::findIsolatedElements({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 2, 1), (std::unordered_set<uint64_t>{1, 2, 3}));
    EXPECT_EQ(Comp::findIsolatedElements({{0, 0}, {0, 1}, {5, 5}}, 1, 1), (std::unordered_set<uint64_t>{2}));
    EXPECT_TRUE(Comp::findIsolatedElements({}, 2, 1).empty());
    // The early stop on sorted lists gives what the plain loop gives.
    std::mt19937_64 rng(4);
    for (int k = 0; k < 1000; ++k) {
        // Up to 60 cells on a 13 x 13 grid give both crowded and lonely cells, and a count of 0
        // covers the empty list.
        std::uniform_int_distribution<int> n(0, 60), v(0, 12), s(1, 3), need(1, 3);
        std::set<Cell> cells;
        const int count = n(rng);
        for (int i = 0; i < count; ++i)
            cells.insert({v(rng), v(rng)});
        // Copying from a set gives a sorted list without duplicates, the form for which the early
        // stop is meant.
        const std::vector<Cell> list(cells.begin(), cells.end());
        const int sub = s(rng);
        const unsigned minNeighbours = static_cast<unsigned>(need(rng));
        ASSERT_EQ(Comp::findIsolatedElements(list, minNeighbours, sub),
                  Comp::findIsolatedElementsPlain(list, minNeighbours, sub));
    }
    // An unsorted list takes the plain loop.
    const std::vector<Cell> unsorted{{5, 5}, {0, 0}, {5, 6}, {0, 1}};
    EXPECT_EQ(Comp::findIsolatedElements(unsorted, 1, 1), Comp::findIsolatedElementsPlain(unsorted, 1, 1));
}

} // namespace
