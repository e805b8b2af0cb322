/*
 * Reads and writes a scan's finished points by turning a cell, a select item or a linear index
 * into a record number, checking it against the record count and going through record(). Which of
 * the two page arrays that reaches is decided by extended_ alone, and resize() sets this flag from
 * the colour mode before it makes the records. Point access by cell or index also needs valid
 * data, while access by item checks the record count only. A new distance is turned into a
 * position at once, through the calibration or else the geometry.
 */
#include "scan/stores/Scan2DataXYZ.h"

#include "core/LibraryModule.h"
#include "scan/ScanLocks.h"
#include "scan/stores/StoreResize.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

constexpr int COLOR_MODE_GREY_STREAMS = 0x01;
constexpr int COLOR_MODE_COLOR_STREAMS = 0x02;
constexpr int COLOR_MODE_LOAD_COLOR_AND_GREY = 0x30;

} // namespace

const Kr_1_1::TzClass* Scan2DataXYZ::Class()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned pointer.
    static const ClassCreator creator("Scan2DataXYZ", Scan2DataBase::Class(), libraryModule(), 0);
    return &creator;
}

const Kr_1_1::TzClass* Scan2DataXYZ::getClassType() const { return Class(); }

Scan2DataXYZ::Scan2DataXYZ(const Kr_1_1::String& name) : Scan2DataBase(name) {}

Scan2DataXYZ::~Scan2DataXYZ() = default;

// Takes no lock itself: releasePointData() takes the scan write lock first, and resizeStore()
// calls this with that lock held. Freeing one array is enough, because a change of form empties
// the old array before switching.
void Scan2DataXYZ::dropActive() noexcept
{
    if (extended_)
        ext_.clear();
    else
        points_.clear();
}

void Scan2DataXYZ::releasePointData()
{
    ScanWriteLockGuard wl(this);
    dropActive();
}

// An item made before a resize still passes while its index is in range, and then names whichever
// cell has that index now.
bool Scan2DataXYZ::itemIndex(const SelectItem& item, uint64_t& index) const noexcept
{
    if (item.index < 0 || static_cast<uint64_t>(item.index) >= recordCount())
        return false;
    index = static_cast<uint64_t>(item.index);
    return true;
}

SelectItem Scan2DataXYZ::hitTestInGrid(long row, long col, const SVec2i& s) const
{
    SelectItem item;
    uint64_t i;
    if (row < 0 || col < 0 || row >= s.y || col >= s.x || !cellIndex(static_cast<int>(row), static_cast<int>(col), i))
        return item;
    item.index = static_cast<int64_t>(i);
    item.row = static_cast<int>(row);
    item.column = static_cast<int>(col);
    return item;
}

long Scan2DataXYZ::pointRun(long row, long col, long count, const SVec2i& s, PointRun& out) const
{
    // The cells hitTestInRun answers for: inside the run's size, the grid and the records.
    uint64_t i;
    if (!hasValidData() || row < 0 || col < 0 || row >= s.y || col >= s.x || count <= 0 ||
        !cellIndex(static_cast<int>(row), static_cast<int>(col), i))
        return 0;
    // The smallest limit wins: with 1000 columns, s.x = 800, col = 700 and count = 500 the run is
    // at most 100 cells. The checks above keep each difference positive, so the casts cannot wrap.
    uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), static_cast<uint64_t>(s.x - col),
                                     static_cast<uint64_t>(numCols - col), recordCount() - i});
    uint64_t inPage;
    if (extended_) {
        // The stride steps over the extra value, so a reader sees the same point layout in both
        // forms. A page end may cut the run further, so a caller has to go on from col plus the
        // returned count.
        const ScanPtWithExtra* r = ext_.contiguous(i, inPage);
        out.first = reinterpret_cast<const unsigned char*>(&r->point);
        out.stride = sizeof(ScanPtWithExtra);
    } else {
        out.first = reinterpret_cast<const unsigned char*>(points_.contiguous(i, inPage));
        out.stride = sizeof(ScanPt);
    }
    n = std::min(n, inPage);
    out.row = static_cast<int>(row);
    out.col = static_cast<int>(col);
    out.count = static_cast<int>(n);
    out.index = static_cast<int64_t>(i);
    return static_cast<long>(n);
}

// ---- points ------------------------------------------------------------------------------------

const Scan2DataXYZ::ScanPt& Scan2DataXYZ::getScanPtRef(int64_t index) const
{
    if (!hasValidData() || index < 0 || static_cast<uint64_t>(index) >= recordCount())
        return PointContainer::nullScanPt;
    return record(static_cast<uint64_t>(index));
}

const Scan2DataXYZ::ScanPt& Scan2DataXYZ::getScanPtRef(const SelectItem& item) const
{
    uint64_t i;
    if (!itemIndex(item, i))
        return PointContainer::nullScanPt;
    return record(i);
}

void Scan2DataXYZ::setScanPt(int row, int col, const ScanPt& p)
{
    uint64_t i;
    if (!hasValidData() || !cellIndex(row, col, i))
        return;
    record(i) = p;
}

void Scan2DataXYZ::setScanPt(int64_t index, const ScanPt& p)
{
    if (!hasValidData() || index < 0 || static_cast<uint64_t>(index) >= recordCount())
        return;
    record(static_cast<uint64_t>(index)) = p;
}

void Scan2DataXYZ::setScanPt(const SelectItem& item, const ScanPt& p)
{
    uint64_t i;
    if (!itemIndex(item, i))
        return;
    record(i) = p;  // the extra value follows the point and stays
}

// The length is computed in single precision and only then widened to double.
double Scan2DataXYZ::getDistance(const SelectItem& item) const { return stores::lengthF(getScanPtRef(item)); }

void Scan2DataXYZ::setDistance(const SelectItem& item, double d)
{
    const bool cacheValid = validateCalibCache();
    uint64_t i;
    if (!itemIndex(item, i))
        return;
    ScanPt& p = record(i);
    // Zero needs no angles: the position is cleared, while the colour and any extra value stay.
    if (d == 0.0) {
        p.x = p.y = p.z = 0.0f;
        return;
    }
    // A NaN gives no position, so the old one is kept.
    if (std::isnan(d))
        return;
    // Undoes index = row x columns + column: with 1000 columns, record 2005 is row 2, column 5.
    const int c = numCols;
    const int row = c > 0 ? static_cast<int>(i / static_cast<uint64_t>(c)) : 0;
    const int col = c > 0 ? static_cast<int>(i % static_cast<uint64_t>(c)) : 0;
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> cal = cacheValid ? getCalib() : nullptr) {
        Kr_1_1::Vec3d<float> pos = p.position();
        cal->getCartPointFromRowColAndDistance(row, col, d, pos);
        stores::setPosition(p, pos);
        return;
    }
    // Without a usable calibration the cell's angles come from the plain scan geometry. As above,
    // only the position changes.
    const Geometry g = geometry();
    stores::setPolarPosition(p, d, g.phi(row, col, d), g.theta(row, col, d));
}

// ---- colour and reflectance ----------------------------------------------------------------------

Scan2DataXYZ::Color Scan2DataXYZ::getColor(int row, int col) const
{
    // The cell form of getScanPtRef() gives the null point without valid data, so this goes
    // through an item, which needs only a record in range.
    if (!hasValidData())
        return getScanPtRef(hitTest(static_cast<long>(row), static_cast<long>(col))).color;
    return getScanPtRef(row, col).color;
}

void Scan2DataXYZ::setColor(const SelectItem& item, const Color& color)
{
    uint64_t i;
    if (!itemIndex(item, i))
        return;
    record(i).color = color;
}

void Scan2DataXYZ::setReflection(const SelectItem& item, uint16_t value)
{
    uint64_t i;
    if (!itemIndex(item, i))
        return;
    const int mode = getColorMode();
    // With both streams the colour must survive, so the reflectance goes to the extra value. In
    // the other cases it replaces the point's whole colour.
    if (extended_ && (mode & COLOR_MODE_GREY_STREAMS) && (mode & COLOR_MODE_COLOR_STREAMS)) {
        ext_[i].extra = value;
        return;
    }
    record(i).color = reflectionColor(value);
}

uint16_t Scan2DataXYZ::getReflection(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(static_cast<long>(row), static_cast<long>(col)));
    // Decoded from the colour field; the second value of an extended record is read through
    // getExtraValue().
    return scanPtReflection(getScanPtRef(row, col).color);
}

uint16_t Scan2DataXYZ::getExtraValue(const SelectItem& item) const
{
    uint64_t i;
    if (!extended_ || !itemIndex(item, i))
        return 0;
    return ext_[i].extra;
}

Scan2DataXYZ::Color Scan2DataXYZ::getNonCompensatedColor(const SelectItem& item) const
{
    const ScanPt& p = getScanPtRef(item);
    // A point with real colour is returned as stored; the others get a grey made from their
    // uncompensated intensity.
    if (p.color.hasColor())
        return p.color;
    return reflectionColor(getNonCompensatedIntensity(p));
}

// ---- store ---------------------------------------------------------------------------------------

Kr_1_1::SmartPtr<Scan2DataBase> Scan2DataXYZ::create(long rows, long cols, const Kr_1_1::String& name) const
{
    return stores::createStore<Scan2DataXYZ>(rows, cols, name);
}

bool Scan2DataXYZ::resize(long rows, long cols)
{
    // The record form follows the colour mode on every call; switching discards the points.
    const auto chooseForm = [this] {
        // Both bits are needed: a mode with only 0x10 leaves 0x10 after the mask, which is not
        // 0x30, and so keeps the short records.
        const bool mustExtend = (getColorMode() & COLOR_MODE_LOAD_COLOR_AND_GREY) == COLOR_MODE_LOAD_COLOR_AND_GREY;
        if (mustExtend == extended_)
            return true;
        ScanWriteLockGuard wl(this);
        try {
            // The old array is emptied before the new one is made, so both never take memory
            // together. The record count carries over, because resizeStore() allocates nothing
            // when the size is unchanged.
            if (mustExtend) {
                const uint64_t n = points_.size();
                points_.clear();
                extended_ = true;
                ext_.resize(n);
            } else {
                const uint64_t n = ext_.size();
                ext_.clear();
                extended_ = false;
                points_.resize(n);
            }
        } catch (const std::bad_alloc&) {
            viewDef->setNumRows(0);
            viewDef->setNumCols(0);
            return false;
        }
        return true;
    };
    // chooseForm runs as the check step, under the setter lock and before the sizes are compared,
    // so the allocation below already sees the new form. Its false ends the resize.
    return stores::resizeStore(
        *this, rows, cols, {}, chooseForm, [this] { dropActive(); },
        [this](long r, long c) {
            const uint64_t n = static_cast<uint64_t>(r) * static_cast<uint64_t>(c);
            if (extended_)
                ext_.resize(n);
            else
                points_.resize(n);
            return true;
        });
}

void Scan2DataXYZ::clear()
{
    if (!hasValidData())
        return;
    // Zeroes the records but keeps their number, unlike dropActive().
    if (extended_)
        ext_.zero();
    else
        points_.zero();
}

bool Scan2DataXYZ::moveCols(int a, int b, int n)
{
    const int columns = numCols;
    if (!hasValidData() || a < 0 || n < 0 || b < 0)
        return false;
    if (static_cast<long>(a) + n >= columns || static_cast<long>(b) + n > columns)
        return false;
    if (a == b)
        return true;
    // The calibration's scan-line data has to move with the columns, or later distances would be
    // placed with another column's data.
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
        c->moveScanLineInfos(a, b, static_cast<uint64_t>(n));
    const int rows = numRows;
    const uint64_t count = recordCount();
    const auto at = [&](int row, int col) { return static_cast<uint64_t>(row) * static_cast<uint64_t>(columns) + col; };
    const auto copyColumn = [&](int to, int from) {
        for (int row = rows - 1; row >= 0; --row) {
            const uint64_t d = at(row, to), s = at(row, from);
            // The grid may name more cells than there are records; those are skipped.
            if (d >= count || s >= count)
                continue;
            if (extended_)
                ext_[d] = ext_[s];
            else
                points_[d] = points_[s];
        }
    };
    const auto zeroColumn = [&](int col) {
        for (int row = rows - 1; row >= 0; --row) {
            const uint64_t d = at(row, col);
            if (d >= count)
                continue;
            if (extended_)
                ext_[d] = ScanPtWithExtra{};
            else
                points_[d] = ScanPt{};
        }
    };
    // Moving left copies in ascending order, so an overlapping source column is read before it is
    // overwritten. With a = 2, b = 4, n = 3, columns 4, 5, 6 go to 2, 3, 4, and then 5 and 6 are
    // zeroed.
    if (a < b) {
        for (int c = a; c < a + n; ++c)
            copyColumn(c, b + (c - a));
        for (int c = a + n; c < b + n; ++c)
            zeroColumn(c);
    } else {
        // Moving right copies from the last column down for the same reason: a = 4, b = 2, n = 3
        // fills 6, 5, 4 from 4, 3, 2, and then zeroes 2 and 3.
        for (int j = 0; j < n; ++j)
            copyColumn(a + n - 1 - j, b + n - 1 - j);
        for (int c = b; c < a; ++c)
            zeroColumn(c);
    }
    return true;
}

} // namespace Tz
