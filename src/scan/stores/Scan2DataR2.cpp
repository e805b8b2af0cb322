/*
 * Holds a scan as two halves, the left and the right columns, each stored column by column in its
 * own pages. record maps a row and column to a half and a place in it, or to null, and the index
 * and item forms reach it through indexCell and itemRecord. Reading rebuilds a position from the
 * stored distance in fillPoint; writing converts to a raw distance first when a usable calibration
 * exists. record relies on numRows, halfCols_ and the sizes of both halves, so these must agree
 * whenever the grid changes.
 */
#include "scan/stores/Scan2DataR2.h"

#include "core/LibraryModule.h"
#include "scan/ScanLocks.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/StoreResize.h"

#include <cmath>

namespace Tz {

namespace {

const char* const SOURCE = "Scan2DataR2";

} // namespace

const Kr_1_1::TzClass* Scan2DataR2::Class()
{
    // The parent is the base store's descriptor, not Scan2DataR's. The two stores number their
    // cells in different orders, so an index from one does not name the same cell in the other.
    static const ClassCreator creator("Scan2DataR2", Scan2DataBase::Class(), libraryModule(), 0);
    return &creator;
}

const Kr_1_1::TzClass* Scan2DataR2::getClassType() const { return Class(); }

Scan2DataR2::Scan2DataR2(const Kr_1_1::String& name) : Scan2DataBase(name) {}

Scan2DataR2::~Scan2DataR2() = default;

void Scan2DataR2::releasePointData()
{
    // Both halves go under one lock, so that no other holder of it finds one half without the
    // other.
    ScanWriteLockGuard wl(this);
    first_.clear();
    second_.clear();
}

CompactScanPt* Scan2DataR2::record(int row, int col) noexcept
{
    const int r = numRows, h = halfCols_;
    // The column limit is twice the half width, not numCols, so a halfCols_ of 0 refuses every
    // cell.
    if (row < 0 || col < 0 || row >= r || col >= 2 * h)
        return nullptr;
    CompactPtPages& half = col < h ? first_ : second_;
    // Rows run fastest, and the right half counts its columns from zero again. With 4 rows and 6
    // columns, halfCols_ is 3, and row 2, column 4 lies in second_ at 2 + 1 x 4 = 6.
    const uint64_t i = static_cast<uint64_t>(row) + static_cast<uint64_t>(col < h ? col : col - h) * static_cast<uint64_t>(r);
    // The pointer leads into the pages themselves, so it must not be kept across a resize or
    // release.
    return i < half.size() ? &half[i] : nullptr;
}

const CompactScanPt* Scan2DataR2::itemRecord(const SelectItem& item, int& row, int& col) const noexcept
{
    // The item's own row and column are ignored. Those worked out from the index are handed back,
    // because fillPoint needs them to place the point.
    if (!indexCell(item.index, row, col))
        return nullptr;
    return record(row, col);
}

// ---- select items --------------------------------------------------------------------------------

SelectItem Scan2DataR2::createSelectItem(int row, int col) const
{
    SelectItem item;
    // The index runs over both halves as one grid: with 4 rows, row 2, column 4 gives 2 + 4 x 4 =
    // 18. Nothing is checked here; the hit tests make sure of the cell before they call.
    item.index = static_cast<int64_t>(row) + static_cast<int64_t>(col) * numRows;
    item.row = row;
    item.column = col;
    return item;
}

SelectItem Scan2DataR2::hitTestInGrid(long row, long col, const SVec2i& s) const
{
    // The order matters: the limits are tested as long before the casts to int, and record then
    // confirms that the cell is really held.
    if (row < 0 || col < 0 || row >= s.y || col >= s.x || !record(static_cast<int>(row), static_cast<int>(col)))
        return SelectItem();
    return createSelectItem(static_cast<int>(row), static_cast<int>(col));
}

SelectItem Scan2DataR2::hitTest(int64_t index) const
{
    int row, col;
    // Cast to unsigned, a negative index becomes a huge value, so the comparison with size()
    // refuses it along with those past the end.
    if (!hasValidData() || static_cast<uint64_t>(index) >= size() || !indexCell(index, row, col) || !record(row, col))
        return SelectItem();
    return createSelectItem(row, col);
}

Scan2DataR2::SVec2i Scan2DataR2::getCoord2d(int64_t index) const
{
    const int r = numRows;
    if (r <= 0 || index < 0)
        return SVec2i(0, 0);
    // The column is x and the row is y, undoing createSelectItem: with 4 rows, index 18 gives
    // column 18 / 4 = 4 and row 18 % 4 = 2.
    return SVec2i(static_cast<int>(index / r), static_cast<int>(index % r));
}

// ---- points ------------------------------------------------------------------------------------

void Scan2DataR2::fillPoint(int row, int col, const CompactScanPt& r, ScanPt& out) const
{
    // One read of the geometry: the usable calibration, or the linear angles.
    Geometry local;
    // g may refer to local, so the two have to share a scope.
    const Geometry& g = pointGeometry(local);
    if (g.calib) {
        Kr_1_1::Vec3d<float> pos;
        g.calib->getCartPointFromRowColAndRawDistance(row, col, r.getDistance(), pos);
        stores::setPosition(out, pos);
    } else {
        const double d = r.getDistance();
        stores::setPolarPosition(out, d, g.phi(row, col, d), g.theta(row, col, d));
    }
    out.color = r.color;
}

const Scan2DataR2::ScanPt& Scan2DataR2::getScanPtRef(int row, int col) const
{
    // Missing data and a missing cell both give the shared null point, before the thread's buffer
    // is touched.
    const CompactScanPt* r = hasValidData() ? record(row, col) : nullptr;
    if (!r)
        return PointContainer::nullScanPt;
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    fillPoint(row, col, *r, *buf);
    return *buf;
}

Scan2DataR2::ScanPt Scan2DataR2::getScanPt(int64_t index) const
{
    int row, col;
    if (!indexCell(index, row, col))
        return PointContainer::nullScanPt;
    return getScanPt(row, col);
}

void Scan2DataR2::getScanPt(const SelectItem& item, ScanPt& out) const
{
    int row, col;
    const CompactScanPt* r = hasValidData() ? itemRecord(item, row, col) : nullptr;
    if (!r) {
        out = PointContainer::nullScanPt;
        return;
    }
    fillPoint(row, col, *r, out);
}

const Scan2DataR2::ScanPt& Scan2DataR2::getScanPtRef(const SelectItem& item) const
{
    // Here a bad item does overwrite the buffer, with the null point, so a reference this thread
    // still holds from an earlier call changes too.
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    getScanPt(item, *buf);
    return *buf;
}

void Scan2DataR2::setScanPt(int row, int col, const ScanPt& p)
{
    CompactScanPt* r = hasValidData() ? record(row, col) : nullptr;
    if (!r)
        return;
    double d;
    const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr;
    // The calibration gets the position itself, so the raw distance follows from where the point
    // lies and not just from its length. A null position skips this and is stored by its plain
    // length.
    if (c && !p.isNullPosition())
        d = c->getRawDistance(row, col, p.position());
    else
        d = stores::lengthF(p);
    r->distance = encode_(d, SOURCE, "Tz::Scan2DataR2::setScanPt");
    r->color = p.color;
}

void Scan2DataR2::setScanPt(int64_t index, const ScanPt& p)
{
    int row, col;
    if (!hasValidData() || !indexCell(index, row, col))
        return;
    setScanPt(row, col, p);
}

// Only with a calibration, as the store always behaved.
void Scan2DataR2::setScanPt(const SelectItem& item, const ScanPt& p)
{
    int row, col;
    // This asks only that a calibration exists. The row and column form validates the cache itself
    // and stores the plain length if that fails.
    if (!indexCell(item.index, row, col) || !getCalib())
        return;
    setScanPt(row, col, p);
}

// ---- distances -----------------------------------------------------------------------------------

double Scan2DataR2::getDistance(int row, int col) const
{
    const CompactScanPt* r = hasValidData() ? record(row, col) : nullptr;
    // The stored distance is returned without applying the calibration, while the item form
    // measures the finished position.
    return r ? r->distance / distanceFactor_ : 0.0;
}

double Scan2DataR2::getDistance(const SelectItem& item) const
{
    // A negative index answers -1.0; an index that is merely past the grid gives the length of the
    // null point instead.
    if (item.index < 0)
        return -1.0;
    // This goes through the thread's buffer, so it overwrites a point reference the caller got
    // earlier on the same thread.
    return stores::lengthF(getScanPtRef(item));
}

void Scan2DataR2::setDistance(int row, int col, double d)
{
    CompactScanPt* r = record(row, col);
    if (!r)
        return;
    // Zero and NaN bypass the calibration and reach the encoder as they are. Other distances go
    // through a position to the raw distance that belongs to it.
    if (d != 0.0 && !std::isnan(d))
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr) {
            Kr_1_1::Vec3d<float> pos;
            c->getCartPointFromRowColAndDistance(row, col, d, pos);
            d = c->getRawDistance(row, col, pos);
        }
    r->distance = encode_(d, SOURCE, "Tz::Scan2DataR2::setDistance");
}

void Scan2DataR2::setDistance(const SelectItem& item, double d)
{
    int row, col;
    if (!indexCell(item.index, row, col))
        return;
    setDistance(row, col, d);
}

// ---- colour and reflectance ----------------------------------------------------------------------

Scan2DataR2::Color Scan2DataR2::getColor(int row, int col) const
{
    if (!hasValidData())
        return getScanPt(Scan2DataBase::hitTest(static_cast<long>(row), static_cast<long>(col))).color;
    const CompactScanPt* r = record(row, col);
    return r ? r->color : PointContainer::nullScanPt.color;
}

Scan2DataR2::Color Scan2DataR2::getColor(int64_t index) const
{
    if (!hasValidData())
        return getScanPt(hitTest(index)).color;
    int row, col;
    if (!indexCell(index, row, col))
        return PointContainer::nullScanPt.color;
    return getColor(row, col);
}

Scan2DataR2::Color Scan2DataR2::getColor(const SelectItem& item) const
{
    int row, col;
    const CompactScanPt* r = itemRecord(item, row, col);
    return r ? r->color : PointContainer::nullScanPt.color;
}

void Scan2DataR2::setColor(int row, int col, const Color& color)
{
    CompactScanPt* r = hasValidData() ? record(row, col) : nullptr;
    if (r)
        r->color = color;
}

void Scan2DataR2::setColor(int64_t index, const Color& color)
{
    int row, col;
    if (!hasValidData() || !indexCell(index, row, col))
        return;
    setColor(row, col, color);
}

void Scan2DataR2::setColor(const SelectItem& item, const Color& color)
{
    int row, col;
    // itemRecord serves the const readers and so returns a const pointer; the record belongs to
    // this non-const store, and the cast only lifts that qualifier.
    if (const CompactScanPt* r = itemRecord(item, row, col))
        const_cast<CompactScanPt*>(r)->color = color;
}

void Scan2DataR2::setReflection(const SelectItem& item, uint16_t value)
{
    int row, col;
    if (const CompactScanPt* r = itemRecord(item, row, col))
        const_cast<CompactScanPt*>(r)->setReflection(value);
}

uint16_t Scan2DataR2::getReflection(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(static_cast<long>(row), static_cast<long>(col)));
    const CompactScanPt* r = record(row, col);
    return r ? r->getReflection() : Scan2DataBase::getReflection(SelectItem());
}

uint16_t Scan2DataR2::getReflection(int64_t index) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(index));
    int row, col;
    if (!indexCell(index, row, col))
        return Scan2DataBase::getReflection(SelectItem());
    return getReflection(row, col);
}

// ---- store ---------------------------------------------------------------------------------------

Kr_1_1::SmartPtr<Scan2DataBase> Scan2DataR2::create(long rows, long cols, const Kr_1_1::String& name) const
{
    return stores::createStore<Scan2DataR>(rows, cols, name);
}

bool Scan2DataR2::resize(long rows, long cols)
{
    // The size test refuses an odd number of columns, which could not be split into equal halves.
    const bool done = stores::resizeStore(
        *this, rows, cols, {false}, [cols] { return cols % 2 == 0; },
        [this] {
            first_.clear();
            second_.clear();
            // With a half width of 0, record refuses every cell until the new halves are in place.
            halfCols_ = 0;
        },
        [this](long r, long c) {
            // The product is formed in 64 bits and halves exactly, as the columns are even: 4 rows
            // and 6 columns give 12 records a half, or 3 columns of 4.
            const uint64_t n = static_cast<uint64_t>(r) * static_cast<uint64_t>(c) / 2;
            first_.resize(n);
            second_.resize(n);
            halfCols_ = static_cast<int>(c / 2);
            return true;
        });
    return done;
}

uint64_t Scan2DataR2::getFileSize() const
{
    // Rounded to whole bytes at 2.4 a point: 24 points give 57.6 and so 58.
    return static_cast<uint64_t>(std::llround(static_cast<double>(size()) * 6.0 * 0.4));
}

void Scan2DataR2::clear()
{
    if (!hasValidData())
        return;
    // Sizes and half width stay, so each cell keeps its record, now zeroed.
    first_.zero();
    second_.zero();
}

bool Scan2DataR2::setNumCols(int n, bool keep)
{
    if (n < 0 || n % 2 != 0)
        return false;
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return false;
    ScanWriteLockGuard wl(this);
    // The old width is read under the lock, since the moves and the comparison below depend on it.
    const int b = viewDef->getNumCols();
    const int rows = viewDef->getNumRows();
    if (n == b)
        return true;
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = calib) {
        if (n < b) {
            // The right half's entries move to their new start before the tail is cut off, or they
            // would be lost. From 8 to 4 columns, 2 entries move from 4 to 2, and the list is then
            // cut to 4.
            if (keep)
                c->moveScanLineInfos(n / 2, b / 2, static_cast<uint64_t>(n / 2));
            c->resizeScanLineInfos(static_cast<uint64_t>(n));
        } else {
            c->resizeScanLineInfos(static_cast<uint64_t>(n));
            // When growing, the list is lengthened first to make room for the move: from 4 to 8
            // columns, the right half's 2 entries go from 2 to 4.
            if (keep)
                c->moveScanLineInfos(n / 2, b / 2, static_cast<uint64_t>(b / 2));
        }
    }
    if (hasValidData()) {
        // Each half keeps its first records: its leftmost columns when shrinking, all of them
        // (with zeroed new columns after them) when growing.
        const uint64_t per = static_cast<uint64_t>(n / 2) * static_cast<uint64_t>(rows);
        try {
            // No record has to move, because a column is one unbroken run of rows. With 4 rows,
            // going from 6 to 4 columns leaves 8 records a half: old columns 0 and 1 stay, and old
            // columns 3 and 4 become 2 and 3.
            first_.resize(per);
            second_.resize(per);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // record switches halves at this column, so it must follow the new sizes. Left at 3 after
        // a cut to 4 columns, it would look for column 2 in first_, past its end.
        halfCols_ = n / 2;
    }
    // The width is held both here and in viewDef, and the two are changed together under the lock.
    numCols = n;
    viewDef->setNumCols(n);
    return true;
}

} // namespace Tz
