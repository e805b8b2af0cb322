// The line worker of a raw load: takes finished scan line sections from the reader in
// batches of at most 10 under the scan write lock, records each line in the angular
// calibration, and writes the points of the lines inside the column window into the store
// outside the lock, collecting the load statistics.
#include "scan/Scan2DataBase.h"

#include "bus/reader/ScanDataCalibration.h"
#include "bus/reader/ScanDataStreamReader.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/ScanHalfDisplCompensation.h"
#include "host/model/AllocMain.h"
#include "scan/ScanLocks.h"
#include "scan/load/LoadLog.h"

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr size_t BATCH = 10;
constexpr double FULL_TOLERANCE = 0.008726646259971648;  // 0.5 degrees

struct Window {
    double e = 0.0;
    double f = 2.0 * std::numbers::pi;
    bool all = true;
};

Window columnWindow(const ScanViewDef& view)
{
    ScanDataStreamReader::ColOperationMode mode{};
    CyclicValue<double> a, b;
    bool allColumns = false;
    ScanDataStreamReader::computeColOperationMode(view.getColStartAngle(), view.getColEndAngle(), mode, a, b,
                                                  allColumns);
    constexpr double pi = std::numbers::pi;
    Window w;
    switch (static_cast<int>(mode)) {
    case 0: w.e = a.getValue(); w.f = b.getValue() + pi; break;
    case 1: w.e = a.getValue(); w.f = b.getValue(); break;
    case 2: w.e = a.getValue() + pi; w.f = b.getValue() + pi; break;
    default: w.e = 0.0; w.f = 2.0 * pi; break;
    }
    double d = w.f - w.e;
    if (std::fabs(d) > pi)
        d = std::fabs(d) - 2.0 * pi;
    w.all = allColumns || std::fabs(d) <= FULL_TOLERANCE;
    return w;
}

// The vertical angle getScanPt evaluates point i at.
double thetaOf(const ScanLineDistSection& s, uint64_t i)
{
    const Kr_1_1::SmartPtr<ScanDataCalibration>& calibration = s.getCalibration();
    if (!calibration)
        return 0.0;
    const double v = s.isEncVLinear() ? s.getEncVStart() + static_cast<double>(i) * s.getEncVStep() : s.getEncVTable()[i];
    double theta = 0.0, phiCorr = 0.0;
    calibration->getThetaAndPhiCorrFromVertEnc(v, s.getScanHalf(), theta, phiCorr);
    return theta;
}

ReflBasedPhase1DistCompensation* phase1Of(const Kr_1_1::SmartPtr<Scan2DataDistCalib>& calib,
                                          Kr_1_1::SmartPtr<CompensationBase>& holder)
{
    if (!calib)
        return nullptr;
    holder = calib->getCompensation(CompensationBase::REFL_BASED_PHASE1_DIST_COMPENSATION);
    return dynamic_cast<ReflBasedPhase1DistCompensation*>(holder.get());
}

// The beam rows of sections' encoder values for the last few (calibration, first value, step)
// seen: the lines of a half share their rows, and the two halves alternate.
class BeamRowTables {
public:
    // Rows 0 to n - 1 of s, or null when s has no linear encoder values or no angular
    // calibration.
    const Scan2DataAnglesTrafo::BeamRow* rows(const ScanLineDistSection& s, uint64_t n)
    {
        const Kr_1_1::SmartPtr<ScanDataCalibration>& c = s.getCalibration();
        if (!c || !c->getAngularCalib() || !s.isEncVLinear())
            return nullptr;
        const double start = s.getEncVStart(), step = s.getEncVStep();
        for (Table& t : tables_)
            if (t.calibration.get() == c.get() && t.start == start && t.step == step && t.rows.size() >= n)
                return t.rows.data();
        Table& t = tables_[next_];
        next_ = (next_ + 1) % tables_.size();
        t.calibration = c;
        t.start = start;
        t.step = step;
        t.rows.resize(n);
        for (uint64_t k = 0; k < n; ++k)
            c->getBeamRow(start + static_cast<double>(k) * step, t.rows[k]);  // the section's getEncV(k)
        return t.rows.data();
    }

private:
    struct Table {
        Kr_1_1::SmartPtr<ScanDataCalibration> calibration;
        double start = 0.0, step = 0.0;
        std::vector<Scan2DataAnglesTrafo::BeamRow> rows;
    };
    std::array<Table, 4> tables_;
    size_t next_ = 0;
};

} // namespace

int Scan2DataBase::convertScanLineSections(ScanDataStreamReader& reader, bool threaded, ScanStatistics& stats,
                                           const ScanStatisticsEvaluation& eval)
{
    using SectionPtr = ScanDataStreamReader::SectionPtr;
    // A scan recalibrated from its previous distance calibration: the previous reflectance
    // phase compensation comes out of every distance, both see each line's records.
    Kr_1_1::SmartPtr<CompensationBase> previousHolder, currentHolder;
    ReflBasedPhase1DistCompensation* previousPhase = nullptr;
    ReflBasedPhase1DistCompensation* currentPhase = nullptr;
    {
        ScanWriteLockGuard wl(this);
        if (useOldDistCalib && oldDistCalib) {
            previousPhase = phase1Of(oldDistCalib, previousHolder);
            currentPhase = phase1Of(distCalib, currentHolder);
        }
    }
    const bool recalibrate = previousPhase && currentPhase;
    bool goOn = true;
    BeamRowTables beamRows;
    std::vector<SectionPtr> batch;
    // Whether each section of the batch may be written: inside the store and not yet taken.
    std::vector<uint8_t> writable;
    batch.reserve(BATCH);
    // The reader's hand-overs seen when the queue was last found empty.
    uint64_t publishCount = 0;
    while (goOn) {
        batch.clear();
        writable.clear();
        Kr_1_1::SmartPtr<Scan2DataCalib> c;
        Kr_1_1::SmartPtr<Scan2DataDistCalib> d;
        int columns = 0, rows = 0;
        {
            ScanWriteLockGuard wl(this);
            auto& queue = reader.finishedSections;
            while (batch.size() < BATCH && !queue.empty()) {
                batch.push_back(queue.front());
                queue.pop_front();
            }
            if (batch.size() < BATCH)
                goOn = threaded ? !reader.isReadInCompleted() || !queue.empty() : false;
            publishCount = reader.getPublishCount();
            c = calib;
            d = distCalib;
            columns = numCols;
            rows = numRows;
            const double range = hardware ? hardware->getRange() : 0.0;
            const uint64_t lines = c ? c->getNumScanLines() : 0;
            if (loadColumnsTaken.size() < static_cast<size_t>(std::max(columns, 0)))
                loadColumnsTaken.resize(static_cast<size_t>(columns), 0);
            for (const SectionPtr& s : batch) {
                const uint64_t k = s->getProposedColumn();
                const bool inStore = k < static_cast<uint64_t>(std::max(columns, 0));
                const bool fresh = inStore && loadColumnsTaken[k] == 0;
                if (fresh)
                    loadColumnsTaken[k] = 1;
                writable.push_back(fresh ? 1 : 0);
                if (!c || k >= lines)
                    continue;
                const int col = static_cast<int>(k);
                c->setHorAngleAndIndex(col, s->getHorAngles(), s->getHorEncoderIndex(),
                                       s->getScanHalf() == FIRST_SCAN_HALF ? 1 : 3);
                c->setDualColorReferenceData(k, s->getDualColorReferenceData());
                if (d) {
                    std::pair<double, double> ref(s->getReferenceData().getDistance(),
                                                  s->getReferenceData().getReflection());
                    d->convertRaw2Basic(ref, 0.0);
                    const double basic = range > 0.0 ? std::fmod(ref.first, range) : ref.first;
                    c->setReferenceData(k, basic, s->getMeanRefRefl());
                }
                if (!s->getEncoderMeasures().empty())
                    c->setEncoderMeasures(col, s->getEncoderMeasures(), reader.getHorAngleConv().get());
                c->setAutomationTime(col, s->getAutomationTimeFrom(), s->getAutomationTimeTo());
                if (d) {
                    const Kr_1_1::SmartPtr<CompensationBase> comp =
                        d->getCompensation(CompensationBase::SCAN_HALF_DISPL_COMPENSATION);
                    if (auto* half = dynamic_cast<ScanHalfDisplCompensation*>(comp.get()))
                        half->setScanHalfInfo(k, s->getScanHalf());
                }
                if (recalibrate) {
                    const ScanLineDataInfo& info = c->getScanLineDataInfo(col);
                    previousPhase->setScanLineDataInfo(k, info);
                    currentPhase->setScanLineDataInfo(k, info);
                }
            }
        }
        if (batch.empty()) {
            if (threaded && goOn)
                reader.waitForSections(publishCount, std::chrono::milliseconds(10));
            if (!goOn)
                return 0;
            continue;
        }

        Window w;
        {
            AllocMain hold(true);
            const Kr_1_1::SmartPtr<const ScanViewDef> view = getViewDef();
            if (!view)
                return 3;
            w = columnWindow(*view);
        }
        // Read once per batch: the stores' own setters would lock the scan for it per point.
        const Kr_1_1::SmartPtr<Scan2DataCalib> usable = validateCalibCache() ? getCalib() : nullptr;
        // A store of raw distances takes the worker's own where the section's points are placed
        // on the store's calibration: turning the point back into one gives the same value.
        const bool rawWrites = usable && keepsRawDistances();

        int written = 0, skippedBefore = 0, lost = 0;
        uint64_t firstLost = 0;
        for (size_t b = 0; b < batch.size(); ++b) {
            ScanLineDistSection& s = *batch[b];
            if (!w.all) {
                const double start = s.getHorAngles().x;
                const double width = s.getHorAngles().y;
                bool accepted;
                if (s.getScanHalf() == FIRST_SCAN_HALF) {
                    accepted = w.e <= start + width && start <= w.f;
                    if (start + width < w.e)
                        ++skippedBefore;
                } else {
                    accepted = w.e <= start && start + width <= w.f;
                    if (start < w.e)
                        ++skippedBefore;
                }
                if (!accepted)
                    continue;
            }
            if (!writable[b]) {
                if (lost++ == 0)
                    firstLost = s.getProposedColumn();
                continue;
            }
            ++written;
            const int col = static_cast<int>(s.getProposedColumn());
            const uint64_t n = std::min<uint64_t>(s.size(), static_cast<uint64_t>(std::max(rows, 0)));
            const ScanDataCalibration* placing = s.getCalibration().get();
            const bool keepRaw = rawWrites && placing && placing->getAngularCalib().get() == usable.get();
            const Scan2DataAnglesTrafo::BeamRow* rowBeams = beamRows.rows(s, n);
            SelectItem item;
            item.column = col;
            for (uint64_t k = 0; k < n; ++k) {
                const int row = s.getRow(k);
                // createSelectItem's item, with the column count of this batch
                item.row = row;
                item.index = static_cast<int64_t>(row) * columns + col;
                if (recalibrate) {
                    double d0 = 0.0;
                    int r0 = 0, m0 = 0;
                    s.getCalibratedDistanceAndRefl(k, d0, r0, m0, thetaOf(s, k));
                    if (d0 != 0.0) {
                        double signal = previousPhase->refl2PMOutputSignal(m0);
                        previousPhase->revert(d0, signal, row, col, 0.0);
                        // The measured reflectance goes back as it was.
                        s.setCalibratedDistanceAndRefl(k, d0, r0, m0);
                    }
                }
                double dist = 0.0;
                int refl = 0, measured = 0;
                const ScanPt& p = rowBeams ? s.getScanPt(k, rowBeams[k], dist, refl, measured)
                                           : s.getScanPt(k, dist, refl, measured);
                // A point behind the origin is not on the beam the store turns distances into.
                if (keepRaw && dist > 0.0)
                    setLoadedRawPt(item, p, dist, usable.get());
                else
                    setLoadedScanPt(item, p, dist, usable.get());
                // round(x) != 0 (a distance off zero on the storage grid), NaN included,
                // without the library call per point.
                if (!(std::fabs(dist * 100000.0) < 0.5)) {
                    if (eval.wantReflStat)
                        stats.reflStat.add(measured);
                    if (eval.wantReflBrightenedStat)
                        stats.reflBrightenedStat.add(refl);
                    if (eval.wantDistStat)
                        stats.distStat.add(dist);
                } else if (eval.wantReflStat) {
                    stats.reflStatNoDistance.add(measured);
                }
            }
        }
        loadedColumnCount.fetch_add(written);
        droppedColumnCount.fetch_add(skippedBefore);
        if (lost > 0) {
            lostColumnCount.fetch_add(lost);
            loadlog::entry(host::log::Warning,
                           Kr_1_1::String(L"Line worker: ") + Kr_1_1::String::number(lost) +
                               Kr_1_1::String(L" scan line sections not loaded, their column taken or beyond ") +
                               Kr_1_1::String::number(columns) + Kr_1_1::String(L" columns, first column ") +
                               Kr_1_1::String::number(static_cast<int64_t>(firstLost)),
                           __LINE__, "Tz::Scan2DataBase::convertScanLineSections");
        }
    }
    return 0;
}

} // namespace Tz
