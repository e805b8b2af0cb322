// The seam-line strips of a scan and the cells of both halves in them.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"
#include "targets/seamline/WaitAll.h"

#include "targets/seamline/SeamLineLog.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Points.h"
#include "core/ScanPolar.h"
#include "scan/Scan2DataBase.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanDataInterf.h"
#include "host/services/PartialProgress.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <future>
#include <thread>

namespace Tz {

using Vec = Kr_1_1::Vec3d<double>;
using Compensation = SeamLineBasedAngularCompensation;

namespace {

constexpr const char* GUESS = "Tz::SeamLineBasedAngularCompensation::getGuessedSeamLineSelections";
constexpr const char* EXTRACT = "Tz::SeamLineBasedAngularCompensation::extractSeamLineDataFromScan";
// Tasks that share one list of raw point conversions.
constexpr size_t CONVERSION_TASKS = 8;
constexpr const char* STRIP = "Tz::SeamLineBasedAngularCompensation::getGuessedSeamLineSelections::strip";

// Two polar points that span the inner edge of a strip, and the side on which the strip is closed.
// getGuessedSeamLineSelections() reads exactly vertices 0 and 1, so a guess needs two points.
struct SeamLineGuess {
    std::vector<Polar3d<float>> points;
    // True closes the strip at column 0, false at the column just behind the first half.
    bool closeAtFirstColumn;
};

// The index in this list is the seam line id: it becomes the key of the strips and later of
// seamLineData. Reordering the entries would swap the ids.
const std::vector<SeamLineGuess>& guesses()
{
    // 4 and 175 degrees horizontal, from -55 to 85 degrees vertical.
    static const std::vector<SeamLineGuess> g{
        {{{10.0f, 0.06981317f, -0.95993108f}, {10.0f, 0.06981317f, 1.4835298f}}, true},
        {{{10.0f, 3.0543263f, -0.95993108f}, {10.0f, 3.0543263f, 1.4835298f}}, false},
    };
    return g;
}

// The hold stays alive until the returned pointer has been built, since locals are destroyed after
// the return value is initialised.
Kr_1_1::SmartPtr<Scan2DataCalib> calibOf(const Scan2DataBase& scan)
{
    AllocMain hold;
    return scan.getCalib();
}

// One arrival at a barrier, made at the latest when the worker leaves: a worker that throws
// still arrives, so the others do not wait for it forever.
class Arrival {
public:
    explicit Arrival(std::atomic<uint64_t>& counter) : counter_(counter) {}
    // A copy would carry its own done_ flag and could count the same worker twice.
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    ~Arrival() { arrive(); }
    void arrive()
    {
        // The flag makes repeated calls count once, so an explicit arrival followed by the
        // destructor adds 1, not 2.
        if (!done_)
            counter_.fetch_add(1);
        done_ = true;
    }
    // Polls until at least n arrivals are counted. The test is "fewer than n" rather than "not
    // equal", so the counter may overshoot; the error path of extractSeamLineDataFromScan() relies
    // on this when it adds n at once.
    void arriveAndWait(uint64_t n)
    {
        arrive();
        while (counter_.load() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    // Held by reference: the counter has to outlive the worker that owns this object.
    std::atomic<uint64_t>& counter_;
    bool done_ = false;
};

// Registers the current thread with a scan for as long as the object lives, but only if the scan
// was loading when it was created.
class LoadingThread {
public:
    explicit LoadingThread(Scan2DataBase& scan) : scan_(scan), registered_(scan.isLoading())
    {
        if (registered_)
            scan_.addLoadingThread();
    }
    LoadingThread(const LoadingThread&) = delete;
    LoadingThread& operator=(const LoadingThread&) = delete;
    ~LoadingThread()
    {
        // Both tests are needed: a thread that was not added must not be removed, and a scan that
        // finished loading in the meantime is left alone.
        if (registered_ && scan_.isLoading())
            scan_.removeLoadingThread();
    }

private:
    Scan2DataBase& scan_;
    bool registered_;
};

} // namespace

// Sorts the cells of a strip into four groups, valid and missing for each half. The subsampling is
// raised to at least 1 because visit() uses it as a divisor.
Compensation::SeamLineAreaExtractor::SeamLineAreaExtractor(Kr_1_1::SmartPtr<Scan2DataBase> scanIn, int subsamplingIn,
                                                           int minReflectanceIn, std::shared_ptr<ICancelInfo> cancel,
                                                           std::shared_ptr<IProgress> progressIn)
    : ScanPtVisitor(0, 0xFFFFFFFFu), scan(std::move(scanIn)), minReflectance(minReflectanceIn),
      subsampling(std::max(1, subsamplingIn)), cancelInfo(std::move(cancel)), progress(std::move(progressIn))
{
    if (!scan)
        throw InternalErrorException(L"No scan2 data given.", "SeamLineAreaExtractor::SeamLineAreaExtractor",
                                     seamline::SOURCE, __LINE__);
    // A null calibration is accepted here; visit() then returns 1 at its first point.
    calib = calibOf(*scan);
    rows_ = static_cast<int>(scan->sizeRows());
    cols_ = static_cast<int>(scan->sizeCols());
    // visit() takes its cell from getCurrentCol() and getCurrentRow(), so the column and row info
    // is requested before the visitor runs.
    setColRowInfoRequested(true);
}

Compensation::SeamLineAreaExtractor::~SeamLineAreaExtractor()
{
    // Completes the progress even when the visit ended early, for example after a cancel.
    if (progress)
        progress->setProgress(1.0);
}

// Files the visited cell under its own half, then looks up the cell of the other half that sees
// the same direction and files that too. This way both halves get cells for the same part of the
// seam. Returns 1 when cancelled or without calibration, otherwise 0, also for skipped points.
int Compensation::SeamLineAreaExtractor::visit(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point)
{
    if (cancelInfo && cancelInfo->isCancelled())
        return 1;
    if (progress) {
        ++visitedCount;
        const uint64_t announced = announcedSize();
        // Reports once per 1024 points, and the second test avoids a division by zero. With 8192
        // points announced, point 2048 reports 0.25.
        if (visitedCount % 1024 == 0 && announced > 0)
            progress->setProgress(static_cast<double>(visitedCount) / static_cast<double>(announced));
    }
    if (!calib)
        return 1;
    const int col = getCurrentCol(), row = getCurrentRow();
    // Column and row must both be multiples of the step: with 4, cell (8, 12) is used and (8, 13)
    // is skipped. Partner cells found below are not bound to this raster.
    if (col % subsampling != 0 || row % subsampling != 0)
        return 0;
    const ScanHalf half = calib->getScanHalfFromColumn(col);
    const bool first = half == FIRST_SCAN_HALF;
    // A point without position or with too weak a reflection marks its cell as missing and gets no
    // partner, since the lookup below starts from a measured position.
    if (point.isNullPosition() || static_cast<int>(scanPtReflection(point)) < minReflectance) {
        (first ? missingFirstHalf : missingSecondHalf).insert({col, row});
        return 0;
    }
    const ScanElevationPolar3d<float> polar = scanPolarFromCartesian(point.position());
    Kr_1_1::SVec2d<double> colRow;
    // Without a partner position the visited cell is dropped as well, so it ends up neither valid
    // nor missing.
    if (!calib->getFractionalColRowInScanHalf(polar, first ? SECOND_SCAN_HALF : FIRST_SCAN_HALF, colRow, -1))
        return 0;
    // A partner outside the grid is not mapped: it is never read.
    if (!std::isfinite(colRow.x) || !std::isfinite(colRow.y))
        return 0;
    // The range is tested on the rounded doubles, before the cast, because converting a double
    // that does not fit into int is undefined. With 100 columns, 99.4 becomes 99 and stays, while
    // 99.5 becomes 100 and is rejected.
    const double pc = std::round(colRow.x), pr = std::round(colRow.y);
    if (pc < 0.0 || pr < 0.0 || pc >= cols_ || pr >= rows_)
        return 0;
    const Cell partner{static_cast<int>(pc), static_cast<int>(pr)};
    // Cells are (column, row), but getScanPt() takes the row first. Only the position decides
    // whether the partner is missing; minReflectance is applied to the visited point alone.
    const bool partnerMissing = scan->getScanPt(partner.second, partner.first).isNullPosition();
    if (first) {
        validFirstHalf.insert({col, row});
        (partnerMissing ? missingSecondHalf : validSecondHalf).insert(partner);
    } else {
        validSecondHalf.insert({col, row});
        (partnerMissing ? missingFirstHalf : validFirstHalf).insert(partner);
    }
    return 0;
}

// Builds one selection per guess that can be placed in this scan. A strip that fails is logged and
// left out, so the map may hold fewer entries than there are guesses, and it is empty without a
// scan or calibration.
std::map<uint64_t, Kr_1_1::SmartPtr<PolySelection>> Compensation::getGuessedSeamLineSelections() const
{
    std::map<uint64_t, Kr_1_1::SmartPtr<PolySelection>> out;
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan ? calibOf(*scan) : nullptr;
    if (!calib) {
        seamline::log(1, L"No calib object present.", __LINE__, GUESS);
        return out;
    }
    // Turns a guess into a four-cornered polygon: the two guess points form one side, and the same
    // two rows at the closing column form the other. Failures are thrown and caught per guess in
    // the loop below.
    const auto strip = [&](const SeamLineGuess& guess) {
        const Kr_1_1::SmartPtr<ScanDataInterf> interf = scan->getScanDataInterf();
        if (!interf)
            throw InternalErrorException(L"Invalid scan interface object.", STRIP, seamline::SOURCE, __LINE__);
        Point2dSet vertices;
        for (const Polar3d<float>& p : guess.points) {
            Kr_1_1::SVec2d<double> colRow;
            // Both guesses are looked up in the first half, so the second strip also starts there
            // and is closed just behind that half's end.
            if (!calib->getFractionalColRowInScanHalf(p, FIRST_SCAN_HALF, colRow, -1))
                throw InternalErrorException(L"Cannot guess seam line position.", STRIP, seamline::SOURCE, __LINE__);
            vertices.emplace_back(static_cast<int>(std::ceil(colRow.x)), static_cast<int>(std::ceil(colRow.y)));
        }
        // If the grid ends with the first half, there is no second half to compare, and the
        // closing column computed below would lie outside the grid.
        if (interf->sizeCols() - 1 == calib->getIndexEndFirstHalf())
            throw InternalErrorException(L"No seam line present.", STRIP, seamline::SOURCE, __LINE__);
        const IntPoint2d a = vertices[0], b = vertices[1];
        // If the first half ends at column 4999, the second strip is closed at column 5000, the
        // first one at column 0.
        const int x = guess.closeAtFirstColumn ? 0 : calib->getIndexEndFirstHalf() + 1;
        // The corner at b's row comes first, so the outline runs round without crossing itself: a
        // (120, 900), b (120, 100), then (0, 100) and (0, 900).
        vertices.emplace_back(x, b.y);
        vertices.emplace_back(x, a.y);
        Kr_1_1::SmartPtr<PolySelection> selection(new PolySelection(interf.get(), 0, 0, 0, 0));
        selection->setPolygon(vertices, true);
        return selection;
    };
    for (uint64_t id = 0; id < guesses().size(); ++id) {
        try {
            // The right side of the assignment is evaluated first, so a strip that throws leaves
            // no null entry under its id. The caller counts the map's entries and dereferences
            // each of them.
            out[id] = strip(guesses()[id]);
        } catch (const InternalErrorException&) {
            seamline::log(1, id == 0 ? L"Did not find seamline 1." : L"Did not find seamline 2.", __LINE__, GUESS);
        }
    }
    return out;
}

// Fills seamLineData with the cells and raw polar points of both halves, using one worker thread
// per strip. Returns 0 on success, 27 without strips or calibration, 24 after a cancel, or the
// status of a failed point data lock.
int Compensation::extractSeamLineDataFromScan(const std::shared_ptr<IProgress>& progressIn)
{
    const std::map<uint64_t, Kr_1_1::SmartPtr<PolySelection>> strips = getGuessedSeamLineSelections();
    if (strips.empty()) {
        seamline::log(1, L"No seam lines present.", __LINE__, EXTRACT);
        return 27;
    }
    // The scan can be dereferenced here: a non-empty strip map implies that it is not null.
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = calibOf(*scan);
    if (!calib) {
        seamline::log(1, L"No calib object present.", __LINE__, EXTRACT);
        return 27;
    }
    const Scan2DataAnglesTrafo trafo = calib->getScan2DataAngles();
    seamLineData.clear();
    // Creates the entries before any worker starts. The workers then only look up their own id
    // with at() and never change the shared outer map, which would be a data race.
    for (const auto& [id, strip] : strips)
        seamLineData[id];

    std::atomic<uint64_t> startBarrier{0}, endBarrier{0};
    // Both barriers expect one arrival per strip, so exactly one worker has to be started for
    // each.
    const uint64_t n = strips.size();
    // One slot per worker: distinct elements can be written from different threads without a lock.
    std::vector<int> status(strips.size(), 0);
    const auto worker = [&](uint64_t id, size_t slot, Kr_1_1::SmartPtr<PolySelection> strip,
                            std::shared_ptr<IProgress> part) {
        // Declared first and therefore destroyed last: if the worker throws, the point data lock
        // and the loading registration are released before it arrives at the end barrier.
        Arrival atEnd(endBarrier);
        // Registered before the start barrier, so no worker passes it normally before the others
        // have registered too.
        LoadingThread loading(*scan);
        Arrival atStart(startBarrier);
        atStart.arriveAndWait(n);

        PtDataAccessLock lock(strip->const_scan().get(), PtDataAccess::LOCK_READ, 2);
        // A worker without access records the status and still waits for the others, which keeps
        // its loading registration alive until they are done.
        if (lock.getStatus() != 0) {
            seamline::log(1, L"Point data not accessible for seam line " + std::to_wstring(id), __LINE__, EXTRACT);
            status[slot] = lock.getStatus();
            atEnd.arriveAndWait(n);
            return;
        }
        std::map<ScanHalf, ScanHalfSeamLineData>& halves = seamLineData.at(id);
        // References into a std::map stay valid when further keys are inserted, so d0 survives the
        // insertion behind d1.
        ScanHalfSeamLineData& d0 = halves[FIRST_SCAN_HALF];
        ScanHalfSeamLineData& d1 = halves[SECOND_SCAN_HALF];
        {
            // The visit takes the first half of this strip's progress; the step after the
            // conversions adds the other half.
            std::shared_ptr<IProgress> visitProgress = part ? std::make_shared<PartialProgress>(part, 0.5) : nullptr;
            SeamLineAreaExtractor extractor(scan, subsampling, minReflectance, cancelInfo, visitProgress);
            strip->runVisitor(extractor, 16);
            d0.colRows.assign(extractor.validFirstHalf.begin(), extractor.validFirstHalf.end());
            d1.colRows.assign(extractor.validSecondHalf.begin(), extractor.validSecondHalf.end());
            d0.missingColRows.assign(extractor.missingFirstHalf.begin(), extractor.missingFirstHalf.end());
            d1.missingColRows.assign(extractor.missingSecondHalf.begin(), extractor.missingSecondHalf.end());
        }
        // Applied to the second half alone. It has to run before the conversions, because the
        // result holds indices into colRows and polarPoints[i] must belong to colRows[i]
        // afterwards.
        const std::unordered_set<uint64_t> isolated = findIsolatedElements(d1.colRows, 2, subsampling);
        if (!isolated.empty()) {
            std::vector<Cell> kept;
            kept.reserve(d1.colRows.size() - isolated.size());
            for (size_t i = 0; i < d1.colRows.size(); ++i)
                if (!isolated.count(i))
                    kept.push_back(d1.colRows[i]);
            d1.colRows.swap(kept);
        }
        // After a cancel the conversions are skipped and the polar lists stay unfilled; the return
        // value 24 tells the caller.
        if (!cancelled()) {
            // Each cell's inversion is independent of the others: spread over tasks of their own
            // (the seam-line code's threads throughout), each a contiguous part of the cells.
            const auto convert = [&](const std::vector<Cell>& cells, std::vector<Polar>& out, const auto& pointOf) {
                // Sized in advance so that each task writes to its own elements and the vector is
                // never reallocated while tasks run.
                out.assign(cells.size(), Polar());
                // About one task per 2048 cells, between 1 and 8: 5000 cells give 2 tasks, 100000
                // give 8, and an empty list gives one task with nothing to do.
                const size_t parts = std::clamp<size_t>(cells.size() / 2048, 1, CONVERSION_TASKS);
                std::vector<std::future<void>> tasks;
                for (size_t k = 0; k < parts; ++k)
                    tasks.push_back(std::async(std::launch::async, [&, k] {
                        // The end of one part is computed like the start of the next, so no cell
                        // is lost or done twice: 7000 cells in 3 parts give 0 to 2333, 2333 to
                        // 4666 and 4666 to 7000, ends excluded.
                        for (size_t i = k * cells.size() / parts; i < (k + 1) * cells.size() / parts; ++i)
                            out[i] = pointOf(cells[i]);
                    }));
                for (std::future<void>& f : tasks)
                    f.get();
            };
            const auto stored = [&](const std::vector<Cell>& cells, ScanHalf half, std::vector<Polar>& out) {
                convert(cells, out, [&](const Cell& c) {
                    const Kr_1_1::Vec3d<float> p = scan->getScanPt(c.second, c.first).position();
                    return trafo.getEncAnglesAndRawDistance(Vec(p.x, p.y, p.z), half, true);
                });
            };
            const auto beams = [&](const std::vector<Cell>& cells, ScanHalf half, std::vector<Polar>& out) {
                convert(cells, out, [&](const Cell& c) {
                    Kr_1_1::Vec3d<float> p;
                    // A missing cell has no usable measurement, so a point on its beam at a fixed
                    // raw distance stands in for it and supplies the angles.
                    calib->getCartPointFromRowColAndRawDistance(c.second, c.first, MISSING_RAW_DISTANCE, p);
                    return trafo.getEncAnglesAndRawDistance(Vec(p.x, p.y, p.z), half, true);
                });
            };
            stored(d0.colRows, FIRST_SCAN_HALF, d0.polarPoints);
            stored(d1.colRows, SECOND_SCAN_HALF, d1.polarPoints);
            beams(d0.missingColRows, FIRST_SCAN_HALF, d0.missingPolarPoints);
            beams(d1.missingColRows, SECOND_SCAN_HALF, d1.missingPolarPoints);
        }
        if (part)
            part->advance(0.5);
        // Waits while the point data lock and the loading registration are still held, so neither
        // is given up before the other workers have arrived.
        atEnd.arriveAndWait(n);
    };

    std::vector<std::future<void>> tasks;
    // With the space reserved, push_back cannot fail to allocate after a thread has started. A
    // future dropped at that point would block in its destructor while its worker waits at the
    // barrier.
    tasks.reserve(strips.size());
    size_t slot = 0;
    try {
        for (const auto& [id, strip] : strips) {
            std::shared_ptr<IProgress> part =
                progressIn ? std::make_shared<PartialProgress>(progressIn, 1.0 / static_cast<double>(n)) : nullptr;
            // Own threads: the barriers make every worker wait for all others.
            tasks.push_back(std::async(std::launch::async, worker, id, slot++, strip, part));
        }
    } catch (...) {
        // A worker that could not start never arrives: the started ones are let through.
        startBarrier.fetch_add(n);
        endBarrier.fetch_add(n);
        // Waits without collecting exceptions: the workers use locals of this function by
        // reference, and the original exception is the one passed on.
        for (std::future<void>& f : tasks)
            f.wait();
        throw;
    }
    seamline::waitAll(tasks);
    // The first failure in the order of the ids wins.
    for (int s : status)
        if (s != 0)
            return s;
    return cancelled() ? 24 : 0;
}

// Returns the indices of cells with fewer than minNeighbours neighbours among the cells after them
// in the list. Compares pairs directly, so the effort grows with the square of the count, but the
// list may be in any order.
std::unordered_set<uint64_t> Compensation::findIsolatedElementsPlain(const std::vector<Cell>& cells,
                                                                     unsigned minNeighbours, int subsampling)
{
    const int s = std::max(1, subsampling);
    std::unordered_set<uint64_t> result;
    std::vector<uint8_t> paired(cells.size(), 0);
    for (size_t d = 0; d < cells.size(); ++d) {
        // With a limit of 1 a pair settles both cells, so a cell already found by an earlier one
        // needs no search of its own. For higher limits earlier cells do not count.
        if (minNeighbours == 1 && paired[d])
            continue;
        unsigned count = 0;
        // A limit of 0 is met from the start, so nothing is isolated.
        bool done = minNeighbours == 0;
        for (size_t i = d + 1; i < cells.size() && !done; ++i) {
            // Distances count in whole subsampling steps, rounded down per axis: with a step of 4,
            // a difference of 7 counts as 1 and 8 as 2. Below 2 in total means at most one step
            // along one axis, so a full diagonal step is no neighbour, while a duplicate cell is
            // one.
            const int dist = std::abs(cells[d].first - cells[i].first) / s + std::abs(cells[d].second - cells[i].second) / s;
            if (dist < 2 && ++count >= minNeighbours) {
                done = true;
                if (minNeighbours == 1)
                    paired[i] = 1;
            }
        }
        if (done)
            paired[d] = 1;
        else
            result.insert(d);
    }
    return result;
}

std::unordered_set<uint64_t> Compensation::findIsolatedElements(const std::vector<Cell>& cells, unsigned minNeighbours,
                                                                int subsampling)
{
    // On a list sorted by (column, row) no later cell can be a neighbour once the columns lie
    // two steps apart; otherwise the plain loop.
    if (!std::is_sorted(cells.begin(), cells.end()))
        return findIsolatedElementsPlain(cells, minNeighbours, subsampling);
    const int s = std::max(1, subsampling);
    std::unordered_set<uint64_t> result;
    std::vector<uint8_t> paired(cells.size(), 0);
    // First position from i on whose cell is not less than c. Starting at i keeps the scan from
    // moving backwards.
    const auto from = [&cells](size_t i, const Cell& c) {
        return static_cast<size_t>(std::lower_bound(cells.begin() + static_cast<std::ptrdiff_t>(i), cells.end(), c) -
                                   cells.begin());
    };
    for (size_t d = 0; d < cells.size(); ++d) {
        if (minNeighbours == 1 && paired[d])
            continue;
        const Cell& a = cells[d];
        unsigned count = 0;
        bool done = minNeighbours == 0;
        size_t i = d + 1;
        while (i < cells.size() && !done) {
            const Cell& b = cells[i];
            const int dc = std::abs(a.first - b.first) / s;
            // Columns do not decrease in a sorted list, so the cells that follow are at least as
            // far away.
            if (dc >= 2)
                break;
            const int dr = std::abs(a.second - b.second) / s;
            if (dc + dr < 2) {
                if (++count >= minNeighbours) {
                    done = true;
                    if (minNeighbours == 1)
                        paired[i] = 1;
                }
                ++i;
            } else if (dr >= 2 && b.second > a.second) {
                // The rest of this column lies farther still: on to the next column.
                i = from(i, {b.first + 1, INT_MIN});
            } else if (dr >= 2) {
                // Skip the rows of this column that lie too far below.
                i = from(i, {b.first, a.second - 2 * s + 1});
            } else {
                // One step off in both axes: not a neighbour, but the next row of this column may
                // be one.
                ++i;
            }
        }
        if (done)
            paired[d] = 1;
        else
            result.insert(d);
    }
    return result;
}

// The same conversion as the workers of extractSeamLineDataFromScan() use, so its result is
// comparable with the stored polar points.
Polar3d<double> Compensation::cartToRaw(const Vec& point, const Scan2DataAnglesTrafo& trafo, ScanHalf half)
{
    return trafo.getEncAnglesAndRawDistance(point, half, true);
}

} // namespace Tz
