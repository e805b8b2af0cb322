// Copying another scan's parameters, the base resize, and moving, dropping and re-counting
// columns.
#include "scan/Scan2DataBase.h"

#include "bus/EncoderAngleMappers.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/model/AllocMain.h"
#include "scan/ScanLocks.h"

namespace Tz {

namespace {
constexpr uint32_t UNKNOWN_FIRST_SAVED_ROW = 0xFFFFFFFFu;
} // namespace

// ---- copying ---------------------------------------------------------------------------------

// The source's values are read before this scan's write lock is taken, so two scans copying
// from each other never hold both write locks.
void Scan2DataBase::copyParamFrom(const PointSet* source, const CRect* rect, int level, bool flag)
{
    // The class check comes before the static_cast. A null source, one without a class or one of
    // another class leaves s null, and then just the PointSet part at the end is copied.
    const Scan2DataBase* s = source && source->getClassType() && source->getClassType()->isDerivedFrom(Class())
                                 ? static_cast<const Scan2DataBase*>(source)
                                 : nullptr;
    if (s) {
        // This scan's own size is remembered here, before its parameters are replaced, and written
        // back to the view below, so the source's size does not carry over.
        const int c = static_cast<int>(sizeCols());
        const int r = static_cast<int>(sizeRows());
        AcquireWriteLockForScanDataSetter lock(this, true, false);
        // Without the lock nothing is copied, not even the PointSet part at the end.
        if (lock.getStatus() != 0)
            return;
        AllocMain hold(true);

        if (const Kr_1_1::SmartPtr<const ScannerParam> sourceRecord = s->getScannerParam()) {
            // The size is edited on a duplicate, so the source's record keeps its own rows and
            // columns.
            Kr_1_1::SmartPtr<ScannerParam> duplicate(static_cast<ScannerParam*>(sourceRecord->duplicate()));
            // With valid data the copy keeps this scan's size, so the store is not reallocated.
            if (hasValidData()) {
                ScanViewDef view(duplicate);
                view.setNumRows(r);
                view.setNumCols(c);
            }
            setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(duplicate.get()));
        }

        const double factor = s->storageDistFactor;
        const int m = s->getColorMode();
        bool takeAngles = false;
        double colStart = 0.0, colEnd = 0.0, rowStart = 0.0, rowEnd = 0.0;
        uint32_t offset = UNKNOWN_FIRST_SAVED_ROW;
        // right and bottom are exclusive, hence the right - 1 and bottom - 1 below. A rectangle
        // that reaches outside the source is not clipped: no angles are taken from it and the view
        // keeps its own.
        if (rect && rect->left >= 0 && rect->right <= s->sizeCols() && rect->top >= 0 &&
            rect->bottom <= s->sizeRows()) {
            // Column angles are sampled in the middle row and row angles in the middle column.
            // With top 100 and bottom 300, phi is read in row 200.
            const int mr = (rect->top + rect->bottom) / 2;
            const int mc = (rect->left + rect->right) / 2;
            colStart = s->getPhi(mr, rect->left);
            colEnd = s->getPhi(mr, rect->right - 1);
            rowStart = s->getTheta(rect->top, mc, s->getDistance(rect->top, mc));
            rowEnd = s->getTheta(rect->bottom - 1, mc, s->getDistance(rect->bottom - 1, mc));
            // A source whose first saved row is 50, cropped at top 100, gives 150. Adding to the
            // unknown marker would wrap round to a small number that looks like a real row.
            const uint32_t sourceOffset = s->getViewDef()->getOffsetOfFirstSavedRow();
            // An unknown first row stays unknown.
            offset = sourceOffset == UNKNOWN_FIRST_SAVED_ROW ? sourceOffset
                                                              : sourceOffset + static_cast<uint32_t>(rect->top);
            takeAngles = true;
        }
        const Kr_1_1::SmartPtr<Scan2DataCalib> sourceCalib = s->getCalib();
        const Kr_1_1::SmartPtr<Scan2DataDistCalib> sourceDistCalib = s->getDistCalib();

        {
            // This guard covers the writes to the fields and ends with the block, before the
            // setters and createCalib are called.
            ScanWriteLockGuard wl(this);
            // The record gets a new uuid even when the source had no record to duplicate.
            if (scannerParam)
                scannerParam->setUuid(Uuid::generate());
            viewDef->setNumRows(r);
            viewDef->setNumCols(c);
            storageDistFactor = factor;
            if (takeAngles) {
                viewDef->setColStartAngle(colStart);
                viewDef->setColEndAngle(colEnd);
                viewDef->setRowStartAngle(rowStart);
                viewDef->setRowEndAngle(rowEnd);
                viewDef->setOffsetOfFirstSavedRow(offset);
            }
        }
        // Bits 0x10 and 0x20 pass through, 0x04 also brings 0x02, and 0x08 also brings 0x01. So
        // 0x14 becomes 0x16 and 0x28 becomes 0x29, while 0x01 or 0x02 alone in the source is
        // dropped.
        setColorMode((m & 0x10) | ((m & 0x20) ? 0x20 : 0) | ((m & 0x04) ? 6 : 0) | ((m & 0x08) ? 9 : 0));

        if (sourceCalib) {
            // The new calibration is built for this scan's own hardware and first saved row, then
            // filled from the source. The row offset is read back after the view was updated, so
            // it already includes the rectangle's shift.
            EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware.get())};
            uint32_t ownOffset;
            int sensorType;
            {
                ScanWriteLockGuard wl(this);
                ownOffset = viewDef->getOffsetOfFirstSavedRow();
                sensorType = hardware->getSensorType();
            }
            Kr_1_1::SmartPtr<Scan2DataCalib> copy = createCalib(*mappers.getRowToTheta(), ownOffset, sensorType, 0);
            if (copy)
                copy->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib>(sourceCalib.get()),
                                    static_cast<unsigned>(r), rect, level, flag);
            setCalib(copy);
        } else {
            // A source without a calibration clears the one held here, so old angles are not mixed
            // with the copied parameters. The distance calibration below is handled alike.
            setCalib(nullptr);
        }
        if (sourceDistCalib) {
            Kr_1_1::SmartPtr<Scan2DataDistCalib> copy(new Scan2DataDistCalib);
            copy->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataDistCalib>(sourceDistCalib.get()));
            setDistCalib(copy);
        } else {
            setDistCalib(nullptr);
        }
    }
    // A host point set has no polar access of its own here, so nothing of its rectangle's
    // angles can be taken.
    PointSet::copyParamFrom(source, rect, level, flag);
}

// ---- resize ----------------------------------------------------------------------------------

bool Scan2DataBase::resize(long rows, long cols)
{
    {
        // The hold ends with this block, before the write lock is taken. The calibration's cache
        // and the overlap flag belong to the old size and are reset first.
        AllocMain hold(true);
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
            c->invalidateCache();
        overlapComputed.store(false);
    }
    ScanWriteLockGuard lock(this);
    return PointSet::resize(rows, cols);
}

// ---- column edits ----------------------------------------------------------------------------

bool Scan2DataBase::moveCols(int a, int s, int n) { return moveColumns(a, s, n, true); }

// Moves n columns from s to a, where the two ranges may overlap, and clears what lies between the
// moved block and the end of its old place. False means the arguments or the data did not allow
// it, and nothing was changed.
bool Scan2DataBase::moveColumns(int a, int s, int n, bool withCalib)
{
    const int columns = static_cast<int>(sizeCols());
    if (!hasValidData() || a < 0 || n < 0)
        return false;
    if (static_cast<long>(a) + n >= columns || s < 0)
        return false;
    if (static_cast<long>(s) + n > columns)
        return false;
    if (a == s)
        return true;
    // The records go first because the base setDistance places a point through the calibration of
    // its target column. setNumCols passes false, having moved them itself.
    if (withCalib)
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
            c->moveScanLineInfos(a, s, static_cast<uint64_t>(n));

    const int rows = static_cast<int>(sizeRows());
    // Distance and colour are carried over rather than the point, since x, y and z must follow the
    // angles of the new column.
    const auto copyColumn = [&](int to, int from) {
        for (int row = rows - 1; row >= 0; --row) {
            const double d = getDistance(row, from);
            const Color color = getColor(row, from);
            setDistance(row, to, d);
            setColor(row, to, color);
        }
    };
    const auto clearColumn = [&](int col) {
        for (int row = rows - 1; row >= 0; --row) {
            setDistance(row, col, 0.0);
            setColor(row, col, Color(0, 0, 0, 0));
        }
    };
    // Moving left copies in ascending order, so a source column is read before it is overwritten.
    // With a = 0, s = 2, n = 5, columns 2 to 6 land on 0 to 4, then 5 and 6 are cleared. If the
    // ranges do not touch, the gap between them is cleared as well.
    if (a < s) {
        for (int j = 0; j < n; ++j)
            copyColumn(a + j, s + j);
        for (int col = a + n; col < s + n; ++col)
            clearColumn(col);
    } else {
        // Moving right copies in descending order for the same reason. With a = 2, s = 0, n = 5,
        // column 4 goes to 6 first, and 0 and 1 are cleared at the end.
        for (int j = n - 1; j >= 0; --j)
            copyColumn(a + j, s + j);
        for (int col = s; col < a; ++col)
            clearColumn(col);
    }
    return true;
}

// Removes the first k columns. With 1000 columns and k = 100, columns 100 to 999 move to 0 to 899
// and the view shrinks to 900. k equal to the width is accepted and leaves no columns.
bool Scan2DataBase::dropNumCols(int k)
{
    if (k == 0)
        return true;
    // moveCols and setNumCols run under this lock and hold, and setNumCols takes both again, so
    // they have to nest.
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    AllocMain hold(true);
    const int columns = static_cast<int>(sizeCols());
    if (k < 0 || k > columns || lock.getStatus() != 0 || !hasValidData())
        return false;
    if (!moveCols(0, k, columns - k))
        return false;
    return setNumCols(columns - k, false);
}

// With valid data the stores keep numCols as their row stride, so the view may shrink and
// grow back up to it, not beyond. The calibration's records are moved once, before the points.
bool Scan2DataBase::setNumCols(int c, bool moveSecondHalf)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return false;
    AllocMain hold(true);
    if (c < 0)
        return false;
    const bool valid = hasValidData();
    int oldColumns, stride;
    {
        ScanWriteLockGuard wl(this);
        stride = numCols;
        oldColumns = static_cast<int>(sizeCols());
    }
    if (valid && c > stride)
        return false;
    const int h = c / 2;
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> cal = getCalib()) {
        // Growing makes room first and then moves the records: from 800 to 1000, records 400 to
        // 799 go to 500 to 899. Shrinking moves first, because cutting would lose the tail: from
        // 1000 to 800, records 500 to 899 go to 400 to 799 before the cut.
        if (c > oldColumns) {
            cal->resizeScanLineInfos(static_cast<uint64_t>(c));
            if (moveSecondHalf)
                cal->moveScanLineInfos(h, oldColumns / 2, static_cast<uint64_t>(oldColumns / 2));
        } else {
            if (moveSecondHalf)
                cal->moveScanLineInfos(h, oldColumns / 2, static_cast<uint64_t>(h));
            cal->resizeScanLineInfos(static_cast<uint64_t>(c));
        }
    }
    // With no data there is no row stride to preserve, so numCols itself may change.
    if (!valid) {
        ScanWriteLockGuard wl(this);
        numCols = c;
    } else if (moveSecondHalf) {
        int v;
        {
            ScanWriteLockGuard wl(this);
            v = viewDef->getNumCols();
        }
        moveColumns(h, v / 2, c < v ? h : v / 2, false);
    }
    // The view's width is changed last, since the move above still reads the old one from it.
    ScanWriteLockGuard wl(this);
    viewDef->setNumCols(c);
    return true;
}

} // namespace Tz
