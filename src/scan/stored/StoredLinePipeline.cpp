// The stored scan line pipeline: reader thread, loading thread and workers of one scan half.
#include "scan/stored/StoredLinePipeline.h"

#include "calib/distance/ReflBasedDistCompensations.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "scan/ColorCode.h"
#include "scan/ScanLocks.h"
#include "scan/load/HardwareThreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <sstream>
#include <vector>

namespace Tz {

namespace {

// Loads one scan half by moving whole columns from the stored streams into the scan's grid. The
// loader checks the streams against each other and the grid, chooses the distance calibrations,
// then takes columns in order from the read-ahead thread and optionally reduces them. Workers
// place each point, convert its distance and reflectance and write it to the scan, keeping
// statistics of their own that are merged after they end. With few hardware threads the loader
// calls a single worker directly instead of queueing. The done flag must be set after the last
// push, since workers leave only on an empty queue.
const char* const SOURCE = "TzScan2DataStored";

template <class P>
uint16_t storedReflectance(const P& p)
{
    if constexpr (std::is_same_v<P, Kr_1_1::ScanPtColorExt<double>>)
        return p.grey;
    else
        return static_cast<uint16_t>(subsample::pointReflectance(p.color));
}

// Rounds to the nearest integer before clamping, so -3.2 gives 0, 1234.5 gives 1235 and 70000
// gives 65535 instead of wrapping round in the cast.
uint16_t toU16(double v) { return static_cast<uint16_t>(std::clamp<long>(std::lround(v), 0, 65535)); }

// Builds a separate calibration object from the parameters of `from` and prepares it before
// handing it out, so each load converts with an object of its own. The callers check that `from`
// is set.
Kr_1_1::SmartPtr<Scan2DataDistCalib> preparedCopy(const Kr_1_1::SmartPtr<Scan2DataDistCalib>& from)
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> c(new Scan2DataDistCalib());
    c->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataDistCalib>(from.get()));
    c->prepareForCalibration(false);
    return c;
}

// The scan-line records of the angular calibration into the kind-8 compensation.
void copyLineInfos(const Scan2DataCalib& calib, const Scan2DataDistCalib& target)
{
    Kr_1_1::SmartPtr<CompensationBase> c = target.getCompensation(CompensationBase::Compensations(8));
    auto* phase = dynamic_cast<ReflBasedPhase1DistCompensation*>(c.get());
    if (!phase)
        return;
    const auto& infos = calib.getAllScanLineDataInfo();
    phase->resizeScanLineDataInfos(infos.size());
    for (size_t i = 0; i < infos.size(); ++i)
        phase->setScanLineDataInfo(i, infos[i]);
}

// Removes the calling thread's loading registration when it goes.
struct LoadingThreadScope {
    explicit LoadingThreadScope(Scan2DataBase* s) : scan(s) { scan->addLoadingThread(); }
    ~LoadingThreadScope() { scan->removeLoadingThread(); }
    LoadingThreadScope(const LoadingThreadScope&) = delete;
    LoadingThreadScope& operator=(const LoadingThreadScope&) = delete;
    Scan2DataBase* scan;
};

} // namespace

template <class P>
StoredLineWorker<P>::StoredLineWorker(std::atomic<bool>* doneFlag, StoredWorkQueue<P>* q,
                                      const Kr_1_1::SVec2d<int>& s, Kr_1_1::SmartPtr<Scan2DataBase> sc,
                                      Kr_1_1::SmartPtr<Scan2DataDistCalib> dc,
                                      Kr_1_1::SmartPtr<Scan2DataDistCalib> odc, const ScanStatisticsEvaluation* eval,
                                      double distPrecision, int32_t t, bool colour, bool grey)
    : done(doneFlag), queue(q), subsampled(s.x > 1 || s.y > 0), subsample(s), scan(std::move(sc)),
      distCalib(std::move(dc)), oldDistCalib(std::move(odc)), evaluation(eval), statistics(distPrecision), top(t),
      hasColor(colour), hasGrey(grey)
{
    calib_ = scan->getCalib();
    basicDistances_ = (scan->getDataMode() & 0x04) != 0;
    // The old path goes from real back to raw with the old calibration and forward again with the
    // new one, so it needs both.
    useOld_ = scan->useOldDistCalib && oldDistCalib && distCalib;
    minDistance_ = 0.01 / scan->storageDistFactor;
}

// Places point k of the line at row k + top of column a, converts it and stores it if the grid has
// a cell for it. Only this worker's own statistics are changed, so they need no lock. Without an
// angular calibration the line is dropped.
template <class P>
void StoredLineWorker<P>::processLine(int32_t a, const ScanLineBase<P>& line)
{
    const int32_t n = line.getNumPoints();
    Scan2DataCalib* calib = calib_.get();
    if (!calib)
        return;
    const ScanStatisticsEvaluation& eval = *evaluation;
    Scan2DataBase& store = *scan;
    // A store whose loaded writes lock the scan per point gets the write lock for the whole
    // line, which makes those re-entries cheap instead of contended; the others need none,
    // as this worker alone writes the column. Nothing below waits for another thread.
    std::optional<ScanWriteLockGuard> lineLock;
    if (!store.hasLockFreeLoadWrites())
        lineLock.emplace(&store);
    // The grid is read once per line: the sizes do not change while the scan loads.
    const bool valid = store.hasValidData();
    const Kr_1_1::SVec2d<int> grid = store.sizeColRows();
    for (int32_t k = 0; k < n; ++k) {
        int row = k + top;
        int col = a;
        if (subsampled) {
            const Kr_1_1::SVec2d<int> cr = PointSet::evaluateColRow(Kr_1_1::SVec2d<int>(col, row), subsample);
            col = cr.x;
            row = cr.y;
            if (col < 0)
                continue;
        }
        if (!valid)
            continue;
        const SelectItem item = store.hitTestInGrid(static_cast<long>(row), static_cast<long>(col), grid);
        if (item.index < 0)
            continue;
        const P& p = line[static_cast<size_t>(k)];
        double d = p.value;
        const uint16_t v = storedReflectance(p);
        Kr_1_1::Color4d<unsigned char> colour = p.color;
        Scan2DataBase::ScanPt record;
        record.normal = p.normal;
        // Three reflectances go separate ways: `stored` is written to the scan, `v` and `e` keep
        // the value as read for the reflectance statistics, and `brightened` feeds its own
        // statistics and follows the conversion only in the basic branch.
        uint16_t stored = v;
        uint16_t e = v;
        uint16_t brightened = v;
        bool basicBranch = false;
        if (basicDistances_ && d > 0.0 && distCalib) {
            basicBranch = true;
            const double theta = calib->getTheta(row, col, d);
            Scan2DataDistCalib::DistRefl pair(d, v);
            distCalib->convertBasic2Real(pair, row, col, theta);
            const uint16_t refl = toU16(pair.second);
            colour = decodeColorCode(refl);
            d = pair.first;
            stored = refl;
            brightened = refl;
        } else if (useOld_) {
            const double theta = calib->getTheta(row, col, d);
            Scan2DataDistCalib::DistRefl pair(d, v);
            // A distance of exactly 0 skips both conversions: d stays 0 and the reflectance stays
            // at v, while the colour is still rebuilt from it.
            if (d != 0.0) {
                oldDistCalib->convertReal2Raw(pair, row, col, theta);
                distCalib->convertRaw2Real(pair, row, col, theta);
            }
            d = pair.first;
            const uint16_t refl = toU16(pair.second);
            colour = decodeColorCode(refl);
            stored = refl;
        }
        record.color = colour;
        store.setLoadedRawPt(item, record, d, calib);
        if (eval.wantDistStat && d > minDistance_)
            statistics.distStat.add(d);
        if (hasColor)
            store.setColor(item, colour);
        if (hasGrey) {
            store.setReflection(item, stored);
            // A distance that rounds to 0 at five decimals counts as none: 0.000004 gives 0.4 and
            // so 0, while 0.00002 gives 2. Without a distance the brightened statistics get
            // nothing, and the basic branch books the reflectance apart.
            if (std::lround(d * 100000.0) != 0) {
                if (eval.wantReflStat)
                    statistics.reflStat.add(basicBranch ? e : v);
                if (eval.wantReflBrightenedStat)
                    statistics.reflBrightenedStat.add(brightened);
            } else if (eval.wantReflStat) {
                if (basicBranch)
                    statistics.reflStatNoDistance.add(e);
                else
                    statistics.reflStat.add(v);
            }
        }
    }
}

template <class P>
void StoredLineWorker<P>::run()
{
    IndexedScanLine<P> item;
    for (;;) {
        if (queue->try_pop(item)) {
            if (item.line)
                processLine(item.index, *item.line);
            item.line.reset();
            continue;
        }
        // The flag is read before the queue is tested. Once it is seen set, the last push has
        // already happened, so an empty queue stays empty; the opposite order could miss a line
        // pushed in between.
        if (done->load(std::memory_order_acquire) && queue->empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

template <class P>
int Scan2DataBase::readReflectionsAndDistancesAndNormals(ColorReader* color, ColorReader* grey,
                                                         DistanceReader* distance, NormalReader* normal,
                                                         LineSubsampler<P>* subsampler, bool, ScanStatistics& stats,
                                                         const ScanStatisticsEvaluation& eval)
{
    using Line = ScanLineBase<P>;
    SVec2i subsample;
    {
        AllocMain hold(false);
        subsample = validateLoadSubsample();
    }
    Kr_1_1::SmartPtr<Scan2DataDistCalib> current = getDistCalib();
    Kr_1_1::SmartPtr<Scan2DataDistCalib> newCalib = current;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> oldCopy;
    // Read once: the other half's thread may be merging its distance stream's mode.
    const int mode = getDataMode();
    if ((mode & 0x04) && current)
        newCalib = preparedCopy(current);
    checkCalibrateLoadDataMode();
    // Replacing an old calibration needs distances that are already real, hence the test on 0x04.
    // Both sides are copies because line records are written into them further down.
    if (useOldDistCalib && oldDistCalib && !(mode & 0x04) && current) {
        oldCopy = preparedCopy(oldDistCalib);
        newCalib = preparedCopy(current);
    }
    if ((!color && !grey) || !distance)
        return 18;

    CRect rect;
    if (color)
        rect.IntersectRect(&color->getRect(), &distance->getRect());
    if (grey)
        rect.IntersectRect(&grey->getRect(), &distance->getRect());
    if (normal) {
        CRect r = rect;
        rect.IntersectRect(&r, &normal->getRect());
    }

    int o = 1;
    if ((mode & 0x20) && hardware)
        o = std::max(1, hardware->getOversample());
    // An oversampled stream covers o times the grid; the mean subsampler reduces it by o.
    const SVec2i fileDims(o > 1 ? (rect.right + o - 1) / o : rect.right, o > 1 ? (rect.bottom + o - 1) / o : rect.bottom);
    // The file size above is rounded up so that a partly filled last group still counts: 1001
    // columns with o = 4 give (1001 + 3) / 4 = 251.
    const SVec2i dims = PointSet::evaluateSize(subsample, fileDims);
    // rect.right and rect.bottom are positions, not widths, so a half that starts at column 500 is
    // tested against the grid with its end column.
    if (rect.left < 0 || rect.top < 0 || dims.x > numCols || dims.y > numRows) {
        std::ostringstream t;
        t << "Inconsistent scan state detected: File Dimensions (" << rect.right << ", " << rect.bottom
          << "), Subsampling (" << subsample.x << ", " << subsample.y << "), Data Dimensions (" << numCols << ", "
          << numRows << ").";
        Models::logMsgOnline(host::log::Error, t.str(), SOURCE, __LINE__,
                             "Tz::Scan2DataBase::readReflectionsAndDistancesAndNormals");
        return 264;
    }
    // Every point is placed through the angular calibration; a scan without one cannot load.
    Kr_1_1::SmartPtr<Scan2DataCalib> angular = getCalib();
    if (!hasValidData())
        return 27;
    if (!angular || !validateCalibCache())
        return 165;

    const int32_t distRows = distance->getRect().Height();
    ScanLineReader<Line> lineReader(distRows, distance, color, grey, normal);
    for (const CRect* r : {color ? &color->getRect() : nullptr, grey ? &grey->getRect() : nullptr,
                           normal ? &normal->getRect() : nullptr})
        if (r && r->Height() != distRows)
            lineReader.setError(3);

    // The mean subsampler also reduces the rows, so the first row moves to the reduced grid: top
    // 10 with o = 4 becomes 2.
    int32_t top = rect.top;
    if (o > 1)
        top /= o;

    if (current)
        current->prepareForCalibration(false);
    if (useOldDistCalib && oldCopy && newCalib) {
        copyLineInfos(*angular, *oldCopy);
        copyLineInfos(*angular, *newCalib);
    }

    const int hw = hardwareThreadCount();
    // Four hardware threads are the least for queued work: 4 give one worker, 8 give three, and 3
    // or fewer keep the processing in this thread beside the reader thread.
    const bool threaded = hw > 3;
    const int n = std::max(1, hw / 2 - 1);
    // The workers' distance bins get the width of the caller's, so that their statistics can be
    // merged; 1.0 fills the argument when no distance statistics are wanted.
    const double distPrecision = eval.wantDistStat ? stats.distStat.binWidth : 1.0;
    std::atomic<bool> done{false};
    StoredWorkQueue<P> queue;
    Kr_1_1::SmartPtr<Scan2DataBase> self(this);
    std::vector<std::unique_ptr<StoredLineWorker<P>>> workers;
    for (int w = 0; w < (threaded ? n : 1); ++w)
        workers.push_back(std::make_unique<StoredLineWorker<P>>(&done, &queue, subsample, self, newCalib, oldCopy,
                                                                &eval, distPrecision, top, color != nullptr,
                                                                grey != nullptr));

    // Declared after the line reader it refers to, so on leaving the function its thread is joined
    // before the line reader is destroyed.
    StoredLineReadAhead<P> reader(lineReader, rect.right - rect.left);
    reader.start();

    std::vector<std::future<void>> futures;
    if (threaded)
        for (auto& w : workers)
            futures.push_back(std::async(std::launch::async, [this, worker = w.get()] {
                LoadingThreadScope scope(this);
                worker->run();
            }));

    int result = 0;
    // The wait must follow the flag, as a worker does not return normally while it is unset.
    // Errors are not taken from the futures here, so the wait covers each worker even if one of
    // them threw.
    auto finishWorkers = [&] {
        done.store(true, std::memory_order_release);
        for (auto& f : futures)
            if (f.valid())
                f.wait();
    };
    try {
        IndexedScanLine<P> item;
        for (int i = rect.left; i < rect.right && result == 0; ++i) {
            int32_t err = 0;
            if (!reader.take(item, err)) {
                result = err != 0 ? err : 18;
                break;
            }
            int32_t column = rect.left + item.index;
            if (subsampler) {
                if (!subsampler->process(*item.line, i))
                    continue;
                column = subsampler->getOutputIndex();
                // A queued line must own its points, because a worker reads it while the
                // subsampler goes on with the next columns. Processed in this thread it can be
                // used in place, and the reset keeps the block below from handling it again.
                if (threaded)
                    item.line = std::make_unique<Line>(subsampler->getOutputLine());
                else {
                    workers.front()->processLine(column, subsampler->getOutputLine());
                    item.line.reset();
                }
            }
            if (item.line) {
                if (threaded) {
                    queue.push(IndexedScanLine<P>(column, std::move(item.line)));
                    // Workers that fall behind hold up the loader here, which limits memory use:
                    // three workers make it wait above 3000 lines.
                    if (i % 100 == 0)
                        while (queue.unsafe_size() > size_t(n) * 1000)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else {
                    workers.front()->processLine(column, *item.line);
                    item.line.reset();
                }
            }
            ProgressBar::progress();
            if (ProgressBar::isOperationSkipped() || (pointSetFlags.load() & PS_UNLOAD_REQUESTED)) {
                IndexedScanLine<P> dropped;
                while (queue.try_pop(dropped))
                    dropped.line.reset();
                result = 24;
            }
        }
    } catch (...) {
        // The workers point to `done` and `queue` on this stack, and a future from std::async
        // waits in its destructor, so without the flag the unwinding would not end.
        finishWorkers();
        reader.stop();
        throw;
    }
    finishWorkers();
    // get() rethrows what a worker threw. By now each of them has ended, so leaving from here
    // takes no locals away from a running worker.
    for (auto& f : futures)
        f.get();
    for (auto& w : workers)
        stats.merge(w->statistics, eval);
    if (Models::isLogOn()) {
        if (color)
            color->log();
        distance->log();
        if (grey)
            grey->log();
        if (normal)
            normal->log();
    }
    workers.clear();
    // After an early end the reader thread may be waiting for room in its buffer; stopping wakes
    // and joins it.
    reader.stop();
    return result;
}

template class StoredLineWorker<Kr_1_1::ScanPtColor<double>>;
template class StoredLineWorker<Kr_1_1::ScanPtColorExt<double>>;
template int Scan2DataBase::readReflectionsAndDistancesAndNormals<Kr_1_1::ScanPtColor<double>>(
    ColorReader*, ColorReader*, DistanceReader*, NormalReader*, LineSubsampler<Kr_1_1::ScanPtColor<double>>*, bool,
    ScanStatistics&, const ScanStatisticsEvaluation&);
template int Scan2DataBase::readReflectionsAndDistancesAndNormals<Kr_1_1::ScanPtColorExt<double>>(
    ColorReader*, ColorReader*, DistanceReader*, NormalReader*, LineSubsampler<Kr_1_1::ScanPtColorExt<double>>*,
    bool, ScanStatistics&, const ScanStatisticsEvaluation&);

} // namespace Tz
