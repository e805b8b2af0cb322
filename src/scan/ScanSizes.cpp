// Sizes, the second pair of counts for subsampled loading, the size for a point budget, and
// the overlap of the two scan halves.
#include "scan/Scan2DataBase.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "scan/ScanLocks.h"

#include <cmath>
#include <numbers>

namespace Tz {

namespace {
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double FIVE_DEGREES = 0.08726646259971647;
} // namespace

// ---- sizes -----------------------------------------------------------------------------------

uint64_t Scan2DataBase::size() const
{
    // Negative counts are clamped to 0 before widening, since a cast of -1 would give a huge
    // unsigned value. The product is formed in 64 bits, so 50000 columns by 50000 rows give
    // 2500000000 without int overflow.
    const SVec2i s = sizeColRows();
    return static_cast<uint64_t>(std::max(s.x, 0)) * static_cast<uint64_t>(std::max(s.y, 0));
}

long Scan2DataBase::sizeRows() const { return sizeColRows().y; }

long Scan2DataBase::sizeCols() const { return sizeColRows().x; }

// The pair is (columns, rows), so x counts columns. With valid data the counts come from the view
// definition, otherwise from the scan's own fields. Validity is asked before the lock is taken;
// the lock covers the reading of both counts.
Scan2DataBase::SVec2i Scan2DataBase::sizeColRows() const
{
    const bool valid = hasValidData();
    ScanWriteLockGuard lock(this);
    if (valid)
        return SVec2i(viewDef->getNumCols(), viewDef->getNumRows());
    return SVec2i(numCols, numRows);
}

long Scan2DataBase::oSizeRows() const
{
    ScanWriteLockGuard lock(this);
    return viewDef->getONumRows();
}

long Scan2DataBase::oSizeCols() const
{
    ScanWriteLockGuard lock(this);
    return viewDef->getONumCols();
}

void Scan2DataBase::setNumORows(long rows)
{
    ScanWriteLockGuard lock(this);
    viewDef->setONumRows(static_cast<int32_t>(rows));
}

void Scan2DataBase::setNumOCols(long cols)
{
    ScanWriteLockGuard lock(this);
    viewDef->setONumCols(static_cast<int32_t>(cols));
}

long Scan2DataBase::viewRows() const { return sizeRows(); }

long Scan2DataBase::viewCols() const { return sizeCols(); }

// 18 bytes per point, 40 percent of it.
uint64_t Scan2DataBase::getFileSize() const
{
    // For 1000 points this gives 1000 * 18 * 0.4 = 7200 bytes.
    return static_cast<uint64_t>(std::llround(static_cast<double>(size()) * 18.0 * 0.4));
}

bool Scan2DataBase::updateSize() { return updateSizeFor(PointSet::getDefaultNumLoadPoints()); }

bool Scan2DataBase::updateSizeFor(int64_t budget)
{
    // Only a scan without valid data is resized, because existing data must keep its dimensions;
    // false also means that the setter lock was not obtained.
    if (hasValidData())
        return false;
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return false;
    AllocMain hold(true);
    SVec2i full(static_cast<int>(sizeCols()), static_cast<int>(sizeRows()));
    // The target size has to be derived from the full scan. Subsampled data already has reduced
    // counts, so the full ones are taken from the second pair; otherwise the current counts are
    // full and are recorded there before resize.
    if (hasSubsampledData()) {
        full = SVec2i(static_cast<int>(oSizeCols()), static_cast<int>(oSizeRows()));
    } else {
        setNumORows(full.y);
        setNumOCols(full.x);
    }
    const SVec2i subsample = evaluateSubsample(full, budget);
    const SVec2i sized = evaluateSize(subsample, full);
    resize(sized.y, sized.x);
    // A subsample of (1, 0) leaves no separate full size to remember, so the second pair goes back
    // to 0, even when it was filled a few lines above.
    if (subsample == SVec2i(1, 0)) {
        setNumORows(0);
        setNumOCols(0);
    }
    pointSetStateFlags.fetch_or(PS_STATE_SIZE_UPDATED);
    return true;
}

void Scan2DataBase::checkSizeConsistentWithData(long colsIn, long rowsIn, long& colsOut, long& rowsOut) const
{
    Kr_1_1::SmartPtr<ScannerParam> raw;
    {
        ScanWriteLockGuard lock(this);
        raw = scanDataParam;
    }
    // With raw streams the caller's counts are ignored in favour of the record's. The lock is
    // released around hasRawStreams; the local reference keeps the record alive meanwhile.
    if (raw && hasRawStreams()) {
        ScanWriteLockGuard lock(this);
        const AttrContainer* pc = raw->getContainer(ScannerParam::PC_FIELD);
        const int k = pc ? attrIntValue(pc->getAttribute(29)) : 0;
        colsOut = attrIntValue(raw->getAttribute(7));
        rowsOut = attrIntValue(raw->getAttribute(8));
        // Without the container k stays 0 and the counts are left undivided, which also rules out
        // a division by zero. The division truncates: 1001 with k = 4 gives 250.
        if (k > 0) {
            colsOut /= k;
            rowsOut /= k;
        }
        return;
    }
    colsOut = colsIn;
    rowsOut = rowsIn;
}

// ---- overlap ---------------------------------------------------------------------------------

void Scan2DataBase::calculateOverlap()
{
    const SVec2i s = sizeColRows();
    const int m = s.y / 2;
    const int e = getIndexEndFirstHalf();
    // Both halves need at least one column. Returning here leaves overlapComputed unset, so the
    // next ensureOverlap tries again.
    if (e < 0 || e + 1 >= s.x)
        return;
    const auto phi = [&](int col) { return getPhi(m, col); };
    double phi0 = phi(0);
    const double phiS = phi(e + 1);

    // Skips the leading columns whose angle is not yet below that of the second half's start, so
    // that the search below begins after the wrap through 0. With phiS = 3.1 and angles 6.2, 6.25,
    // 0.02 it stops at i = 2. If no column qualifies, i ends at e + 1 and the search is empty.
    int i = 0;
    for (double p = phi0; p >= phiS && i <= e; ++i)
        p = phi(i + 1);

    bool firstFound = false, secondFound = false;
    int firstStart = 0, firstCount = 0, secondStart = 0, secondCount = 0;
    // The first half's overlap runs from the first column at most five degrees past phiS to the
    // end of that half. With e = 99 and a hit at column 95 the count is 100 - 95 = 5.
    for (int col = i; col <= e; ++col) {
        const double p = phi(col);
        if (p >= phiS && p <= phiS + FIVE_DEGREES) {
            firstFound = true;
            firstStart = col;
            firstCount = e + 1 - col;
            break;
        }
    }
    // Makes phi0 + TWO_PI the angle at which the second half reaches the scan's first column
    // again. For phi0 = 0.1 and phiS = 3.2 it is about 6.383; for phi0 = 6.2 and phiS = 3.1 the
    // shift cancels out and it stays 6.2.
    if (phiS <= phi0)
        phi0 -= TWO_PI;
    for (int col = e + 1; col < s.x; ++col) {
        if (phi(col) >= phi0 + TWO_PI) {
            secondFound = true;
            secondStart = col;
            secondCount = s.x - col;
            break;
        }
    }
    // Read before overlapMutex_ is taken, so this function does not hold the scan lock and that
    // mutex together. When both column angles are 0, the overlap is cleared whatever the search
    // found.
    bool noColumnAngles;
    {
        ScanWriteLockGuard lock(this);
        noColumnAngles = viewDef->getColStartAngle() == 0.0 && viewDef->getColEndAngle() == 0.0;
    }
    std::lock_guard guard(overlapMutex_);
    if (firstFound) {
        overlapFirstStart = firstStart;
        overlapFirstCount = firstCount;
    }
    if (secondFound) {
        overlapSecondStart = secondStart;
        overlapSecondCount = secondCount;
    }
    if (noColumnAngles)
        overlapFirstStart = overlapFirstCount = overlapSecondStart = overlapSecondCount = 0;
    // Set last and under the mutex, so a thread that sees the flag and then takes the mutex reads
    // finished values.
    overlapComputed.store(true);
}

// The model-context hold is given back around loading and unloading the calibration, which
// take the setter lock first. While another thread loads the scan its calibration is left
// alone: unloading it would take the loader's.
int Scan2DataBase::ensureOverlap()
{
    if (overlapComputed.load())
        return 0;
    AllocMain hold(true);
    if (!hasValidData() || isCalibLoaded()) {
        calculateOverlap();
        return 0;
    }
    Kr_1_1::String path;
    {
        ScanWriteLockGuard lock(this);
        path = fileInfo.stringPath;
    }
    if (path.isEmpty()) {
        calculateOverlap();
        return 0;
    }
    if (isLoading() && !isALoadingThread())
        return 27;
    hold.release();
    const int code = loadCalib();
    // What counts as failure is decided by toErrorResult: a nonzero code that it maps to 0 still
    // leads to the calculation.
    if (toErrorResult(code) != 0)
        return code;
    hold.lock();
    calculateOverlap();
    hold.release();
    unloadCalib();
    return 0;
}

Scan2DataBase::Overlap Scan2DataBase::getOverlap()
{
    ensureOverlap();
    std::lock_guard guard(overlapMutex_);
    // Each pair is (count, start), in that order.
    return {SVec2i(overlapFirstCount, overlapFirstStart), SVec2i(overlapSecondCount, overlapSecondStart)};
}

bool Scan2DataBase::isColInOverlap(int col)
{
    if (ensureOverlap() != 0)
        return false;
    const long cols = sizeCols();
    std::lock_guard guard(overlapMutex_);
    // The second overlap reaches to the last column, so its count is enough: with 200 columns and
    // a count of 5, columns 195 to 199 match. The first overlap is a half-open range from its
    // start.
    if (col > cols - overlapSecondCount - 1)
        return true;
    return overlapFirstStart <= col && col < overlapFirstStart + overlapFirstCount;
}

long Scan2DataBase::sizeOverlapPriorToCol(int col)
{
    if (ensureOverlap() != 0)
        return 0;
    std::lock_guard guard(overlapMutex_);
    // Column -1 asks for the total of both overlaps. Otherwise the first overlap counts in full
    // from its starting column on: with start 95 and count 5, column 94 gives 0 and column 95
    // gives 5.
    if (col == -1)
        return overlapSecondCount + overlapFirstCount;
    if (col < overlapFirstStart)
        return 0;
    return overlapFirstCount;
}

} // namespace Tz
