// Changing the calibration of the points a scan holds: the set-point offset calibration of the
// distance calibration, recomputing stored Cartesian points for new angles, and the trigger
// offset of a row shift.
#include "scan/Scan2DataBase.h"

#include "bus/EncoderAngleMappers.h"
#include "calib/angles/Scan2DataAnglesManager.h"
#include "calib/distance/SetPtOffsetCalibration.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/SelectionEntry.h"
#include "host/model/UiStubs.h"
#include "scan/ScanLocks.h"
#include "scan/calibration/DistanceCalibrationVisitor.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace Tz {

namespace {

constexpr const char* SOURCE = "TzScan2DataCalibration";
// Codes the functions below return. adjustCalib can also pass on a 24 from runVisitor, where it
// marks a skipped run and not NOT_SUPPORTED.
constexpr int NO_CALIB_CACHE = 165;
constexpr int NOT_SUPPORTED = 24;
constexpr int NO_DATA = 34;
constexpr int NO_INPUT = 27;
// The host's caption of a recalibration's progress bar.
constexpr uint32_t RECALIBRATION_TEXT = 784;

// A loading thread of the scan for its scope: the stores take its writes without the setter
// lock.
class LoadingThreadScope {
public:
    explicit LoadingThreadScope(PointSet& scan) : scan_(scan) { scan_.addLoadingThread(); }
    ~LoadingThreadScope() { scan_.removeLoadingThread(); }
    // A copy would call removeLoadingThread a second time for a single addLoadingThread.
    LoadingThreadScope(const LoadingThreadScope&) = delete;
    LoadingThreadScope& operator=(const LoadingThreadScope&) = delete;

private:
    PointSet& scan_;
};

} // namespace

// ---- set-point offset calibration --------------------------------------------------------------

int Scan2DataBase::adjustCalib(SelectionEntry* selection, double offset)
{
    constexpr const char* FUNCTION = "Tz::Scan2DataBase::adjustCalib";
    PointSet* set = selection ? selection->getPointSet() : nullptr;
    // A selection without a point set, or a set without a container, is an input error. A scan
    // without a distance calibration is not: there is nothing to recalibrate, and the result is 0.
    if (!set || !set->getContainer())
        return NO_INPUT;
    const Kr_1_1::SmartPtr<Scan2DataDistCalib> current = getDistCalib();
    if (!current)
        return 0;
    try {
        SetPtOffsetCalibration setPoints(set, offset);
        // The visit feeds the selected points to setPoints, so it has to come before
        // createDistCalib, which derives the new calibration from the current one. A null result
        // means no change and ends with 0.
        selection->visit(setPoints, true);
        const Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh = setPoints.createDistCalib(current.get());
        if (!fresh)
            return 0;
        ProgressBar bar(hostText(RECALIBRATION_TEXT));
        ProgressBar::setTotalNum(static_cast<int64_t>(size()));
        // The returns further down in this try block call endOfCalibration on fresh first; a new
        // early return needs the same.
        fresh->prepareForCalibration(false);
        const Kr_1_1::SmartPtr<Scan2DataBase> self(this);
        DistanceCalibrationVisitor visitor(self, current, fresh);
        if (!visitor.hasAngularCalib()) {
            fresh->endOfCalibration();
            Models::appendLogMsgExt("No angular calibration to place the recalibrated points with.",
                                    host::log::Warning, SOURCE, __LINE__, FUNCTION);
            return NO_CALIB_CACHE;
        }
        const int run = runVisitor(visitor, 16);
        if (run == 24) {
            // A skipped run leaves its first points recalibrated: they go back.
            DistanceCalibrationVisitor back(self, fresh, current);
            // The reverse run swaps the two calibrations and must stop where the first one did. If
            // 1000 of 5000 points were visited, the other 4000 still match the current calibration
            // and would be spoiled by converting them back.
            back.limitTo(visitor.visited());
            runVisitor(back, 16);
            fresh->endOfCalibration();
            return run;
        }
        if (run != 0) {
            fresh->endOfCalibration();
            return run;
        }
        fresh->endOfCalibration();
        // The new calibration is installed after the run over the points has succeeded, so stored
        // points and calibration change over together; on a non-zero run the scan keeps the
        // current one.
        setDistCalib(fresh);
        return 0;
    } catch (const std::exception& e) {
        Models::appendLogMsgExt(Kr_1_1::String(L"The set-point offset calibration failed: ") +
                                    Kr_1_1::String(std::string_view(e.what())),
                                host::log::Error, SOURCE, __LINE__, FUNCTION);
        return RESULT_EXCEPTION;
    }
}

// ---- new angles for the stored points ------------------------------------------------------------

int Scan2DataBase::adjustScanPtsToNewAngles(const Scan2DataAnglesTrafo& trafo)
{
    // A scan that is still loading may go on without valid data.
    if (!isLoading() && !hasValidData())
        return NO_DATA;
    {
        AllocMain hold(true);
        int sensorType, version;
        {
            ScanWriteLockGuard wl(this);
            // Missing hardware counts as sensor type 0 and so ends as NOT_SUPPORTED.
            sensorType = hardware ? hardware->getSensorType() : 0;
            version = hardware ? hardware->getCalibVersion() : 0;
        }
        if (sensorType < 10)
            return NOT_SUPPORTED;
        if (version == 4)
            setCalibVersion(5);
    }
    Kr_1_1::SmartPtr<Scan2DataCalib> previous;
    {
        AllocMain hold(true);
        Kr_1_1::SmartPtr<ScannerHW> view(new ScannerHW(getScannerParamNonConst()));
        previous = getCalib();
        // before keeps the parameters as they are now, while manager is a copy that gets matched
        // to trafo. If loadCalib fails, before writes the old values back through the same view.
        const Scan2DataAnglesManager before(static_cast<const ConstScannerHW*>(view.get()));
        Scan2DataAnglesManager manager(before);
        if (!manager.adjustDefaultParametersToMatch(trafo))
            return NOT_SUPPORTED;
        // The scan's calibration is taken off before the parameters change, and loadCalib then
        // supplies the new one. previous keeps the old one alive for the way back and for
        // recovering raw distances at the end.
        setCalib(nullptr);
        {
            ScanWriteLockGuard wl(this);
            manager.setTo(view.get());
        }
        const int r = loadCalib();
        if (r != 0) {
            // The scan keeps what it had.
            {
                ScanWriteLockGuard wl(this);
                before.setTo(view.get());
            }
            setCalib(previous);
            return r;
        }
        const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
        if (!c)
            return NO_CALIB_CACHE;
        if (previous)
            c->setScanLineDataInfoManager(Kr_1_1::SmartPtr<const Scan2DataCalib>(previous.get()));
        const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(view.get())};
        if (c->getRowAngles() && mappers.getRowToTheta())
            c->getRowAngles()->adjustToScanDataRowToThetaConverter(*mappers.getRowToTheta());
        c->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(view.get()));
        c->applyReducedSizeLoadToVerticalAngleStorage(validateLoadSubsample(), static_cast<unsigned>(sizeRows()));
        // The cache is dropped after the last parameter change, so adjustScanPtsToNewCalib sets it
        // up again from the final angles.
        c->invalidateCache();
    }
    // This runs after hold has ended, so the parallel loop does not work under this function's
    // hold on the model context.
    return adjustScanPtsToNewCalib(Kr_1_1::SmartPtr<const Scan2DataCalib>(previous.get()));
}

int Scan2DataBase::adjustScanPtsToNewCalib(Kr_1_1::SmartPtr<const Scan2DataCalib> previous)
{
    // A stored point is turned back into a raw distance with the previous calibration and then
    // placed by the new one from the same row and column. The distance survives while the angles
    // change, which is why both calibrations are required.
    constexpr const char* FUNCTION = "Tz::Scan2DataBase::adjustScanPtsToNewCalib";
    Kr_1_1::SmartPtr<Scan2DataCalib> c;
    {
        AllocMain hold(true);
        c = getCalib();
    }
    if (!c || !previous)
        return NO_CALIB_CACHE;
    if (!c->isCacheValid() && !c->setupCache(getViewDef(), this, validateLoadSubsample()))
        return NO_CALIB_CACHE;
    // Without stored Cartesian points the renewed cache is all that is needed.
    if (!storesCartesian())
        return 0;

    if (!hasValidData())
        return 0;
    // Read once: the size query takes the scan write lock, which the columns would contend for.
    const SVec2i size = sizeColRows();
    const int rows = size.y;
    const int cols = size.x;
    std::atomic<bool> failed{false};
    // Every task ends through this mutex and the caller takes it afterwards: what the tasks
    // wrote is ordered before the caller goes on, visibly so for a race checker as well.
    std::mutex ended;
    // The work is split by columns, so no two tasks write the same grid cell.
    tbb::parallel_for(tbb::blocked_range<int>(0, cols), [&](const tbb::blocked_range<int>& range) {
        try {
            // The scope sits inside the try block: a failure to register is caught as well, and
            // the thread is unregistered before the handler and the closing lock are reached.
            LoadingThreadScope loading(*this);
            // Row by row over the range's columns: the points of a row lie side by side.
            for (int row = 0; row < rows; ++row) {
                for (int col = range.begin(); col != range.end(); ++col) {
                    const SelectItem item = hitTestInGrid(row, col, size);
                    if (!item.isValid())
                        continue;
                    ScanPt p = getScanPt(item);
                    // A point exactly at the origin stays as it is, like a cell without a valid
                    // item.
                    if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
                        continue;
                    // The old position is needed here, so this comes before setPosition. The other
                    // values of p go back unchanged.
                    const double raw = previous->getRawDistance(row, col, p.position());
                    Kr_1_1::Vec3d<float> position;
                    c->getCartPointFromRowColAndRawDistance(row, col, raw, position);
                    p.setPosition(position);
                    setScanPt(item, p);
                }
            }
        } catch (...) {
            // The exception stays inside its task: the rest of this range is dropped, other ranges
            // go on, and the caller reports the failure after the loop. Relaxed order is enough
            // because the mutex orders the store.
            failed.store(true, std::memory_order_relaxed);
        }
        std::lock_guard lock(ended);
    });
    {
        std::lock_guard lock(ended);
    }
    if (failed.load()) {
        Models::appendLogMsgExt("Recomputing the points of a column failed.", host::log::Error, SOURCE, __LINE__,
                                FUNCTION);
        return RESULT_EXCEPTION;
    }
    return 0;
}

// ---- trigger offset of a row shift -----------------------------------------------------------

double Scan2DataBase::getTriggerOffsetForPixelDiff(int rowShift) const
{
    ScanWriteLockGuard wl(this);
    if (!hardware || !viewDef)
        return 0.0;
    double t = hardware->getTriggerOffset();
    const double span = viewDef->getRowStartAngle() - viewDef->getRowEndAngle();
    const long rows = sizeRows();
    // The shift adds its share of the row span: with a span of 2.0, 1000 rows and a shift of 5,
    // the offset grows by 0.01. A span below about 0.000005 rounds to zero and adds nothing, and
    // the test on rows prevents a division by zero.
    if (std::round(span * 100000.0) != 0.0 && rows != 0)
        t += static_cast<double>(rowShift) / static_cast<double>(rows) * span;
    return t;
}

} // namespace Tz
