/*
 * Keeps a scan's points as 10-byte records of raw distance and colour in pages of equal length,
 * and computes positions when asked. A read resolves its item, index or row and column to a
 * record, then turns the raw distance into a position or length through the calibration if there
 * is one, else through the scan's angles. Writes of a distance go the other way, from calibrated
 * back to raw, while colour and reflectance bypass the calibration. The record count bounds item
 * access: resize sets it once the pages exist, and freeing them resets it to 0, so later item
 * calls find no cell.
 */
#include "scan/stores/Scan2DataOptMem.h"

#include "core/LibraryModule.h"
#include "host/base/Memory.h"
#include "scan/ScanLocks.h"
#include "scan/stores/StoreResize.h"

#include <cmath>
#include <cstring>

namespace Tz {

namespace {

const char* const SOURCE = "Scan2DataOptMem";

} // namespace

const Kr_1_1::TzClass* Scan2DataOptMem::Class()
{
    // Built on the first call, which evaluates Scan2DataR::Class() first, so the parent class
    // exists before this one is registered. The static keeps the returned pointer valid after the
    // call.
    static const ClassCreator creator("Scan2DataOptMem", Scan2DataR::Class(), libraryModule(), 0);
    return &creator;
}

const Kr_1_1::TzClass* Scan2DataOptMem::getClassType() const { return Class(); }

Scan2DataOptMem::Scan2DataOptMem(const Kr_1_1::String& name) : Scan2DataR(name) {}

Scan2DataOptMem::~Scan2DataOptMem() { freePages(); }

// The vector holds plain pointers, so the pages must go back to host::mem here before the list is
// cleared. It takes no lock itself; releasePointData holds the write lock around it.
void Scan2DataOptMem::freePages() noexcept
{
    for (CompactScanPt* p : pages_)
        host::mem::free(p);
    pages_.clear();
    count_ = 0;
}

void Scan2DataOptMem::releasePointData()
{
    ScanWriteLockGuard wl(this);
    freePages();
}

// Every page at the full length, zeroed; one page more than n needs when n is a multiple of
// the page length.
bool Scan2DataOptMem::allocatePages(uint64_t n)
{
    // The division rounds down and the 1 covers the remainder, so even n = 0 gets a page.
    const uint64_t pages = n / PAGE_LENGTH + 1;
    // Reserving first means push_back below cannot reallocate and throw while a fresh page is held
    // only by the local pointer.
    pages_.reserve(static_cast<size_t>(pages));
    for (uint64_t i = 0; i < pages; ++i) {
        auto* p = static_cast<CompactScanPt*>(host::mem::malloc(PAGE_LENGTH * sizeof(CompactScanPt)));
        if (!p) {
            // A partial set is of no use: the pages made so far are freed and the count is left at
            // 0.
            freePages();
            return false;
        }
        pages_.push_back(p);
    }
    // Zeroing waits until every allocation has succeeded, so a failed attempt writes to no page.
    // The count follows last, once all records are readable.
    for (CompactScanPt* p : pages_)
        std::memset(static_cast<void*>(p), 0, PAGE_LENGTH * sizeof(CompactScanPt));
    count_ = n;
    return true;
}

// Splits a row-major index into its cell: with 100 columns, index 250 is row 2, column 50. The
// outputs are written only on success, so callers must test the result before using them.
bool Scan2DataOptMem::itemCell(const SelectItem& item, int& row, int& col, uint64_t& index) const noexcept
{
    const int c = numCols;
    if (item.index < 0 || c <= 0 || static_cast<uint64_t>(item.index) >= count_)
        return false;
    index = static_cast<uint64_t>(item.index);
    row = static_cast<int>(index / static_cast<uint64_t>(c));
    col = static_cast<int>(index % static_cast<uint64_t>(c));
    return true;
}

// ---- points ------------------------------------------------------------------------------------

void Scan2DataOptMem::getScanPt(const SelectItem& item, ScanPt& out) const
{
    Geometry local;
    const Geometry& g = pointGeometry(local);
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i)) {
        out = PointContainer::nullScanPt;
        return;
    }
    const CompactScanPt& r = rec(i);
    // The calibration takes the raw distance and yields the position directly. Without one the
    // position comes from the distance and the two angles, which themselves depend on the
    // distance.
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

// No Cartesian point is stored, so the reference leads to a buffer filled by getScanPt, not into
// the store; a later write to the cell does not show through it.
const Scan2DataOptMem::ScanPt& Scan2DataOptMem::getScanPtRef(int row, int col) const
{
    uint64_t i;
    if (!hasValidData() || !cellIndex(row, col, i))
        return PointContainer::nullScanPt;
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    SelectItem item;
    item.index = static_cast<int64_t>(i);
    getScanPt(item, *buf);
    return *buf;
}

const Scan2DataOptMem::ScanPt& Scan2DataOptMem::getScanPtRef(const SelectItem& item) const
{
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    getScanPt(item, *buf);
    return *buf;
}

void Scan2DataOptMem::setScanPt(const SelectItem& item, const ScanPt& p)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    // Goes through setDistance so that the calibration is undone before storing. The colour bytes
    // are copied whole, which keeps the flag that tells colour from reflectance.
    setDistance(item, stores::lengthD(p));
    rec(i).color = p.color;
}

void Scan2DataOptMem::setScanPt(int row, int col, const ScanPt& p)
{
    uint64_t i;
    if (!hasValidData() || !cellIndex(row, col, i))
        return;
    setDistance(row, col, stores::lengthF(p));
    rec(i).color = p.color;
}

void Scan2DataOptMem::setScanPt(int64_t index, const ScanPt& p)
{
    const int c = numCols;
    if (!hasValidData() || index < 0 || c <= 0)
        return;
    setScanPt(static_cast<int>(index / c), static_cast<int>(index % c), p);
}

// ---- distances -----------------------------------------------------------------------------------

double Scan2DataOptMem::getRawDistance(int row, int col) const
{
    const SelectItem item = hitTest(static_cast<long>(row), static_cast<long>(col));
    // There is no check for valid data here; after the pages are freed the count is 0 and this
    // test turns every index away.
    if (item.index < 0 || static_cast<uint64_t>(item.index) >= count_)
        return 0.0;
    return rec(static_cast<uint64_t>(item.index)).distance / distanceFactor_;
}

double Scan2DataOptMem::getDistance(const SelectItem& item) const
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return 0.0;
    const double d = rec(i).distance / distanceFactor_;
    // A stored 0 is returned as it is, so the calibration cannot give an empty cell a length.
    // Otherwise the result is the length of the calibrated position, which may differ from the raw
    // distance.
    if (d != 0.0)
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr) {
            Kr_1_1::Vec3d<float> pos;
            c->getCartPointFromRowColAndRawDistance(row, col, d, pos);
            return stores::lengthF(pos);
        }
    return d;
}

double Scan2DataOptMem::getDistance(int row, int col) const
{
    if (!hasValidData())
        return 0.0;
    validateCalibCache();
    return getDistance(hitTest(static_cast<long>(row), static_cast<long>(col)));
}

void Scan2DataOptMem::setDistance(const SelectItem& item, double d)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    // The inverse of getDistance: the calibrated distance becomes a position, and that position
    // gives the raw distance to store. Zero and NaN have no useful position and go straight to the
    // encoder.
    if (d != 0.0 && !std::isnan(d))
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr) {
            Kr_1_1::Vec3d<float> pos;
            c->getCartPointFromRowColAndDistance(row, col, d, pos);
            d = c->getRawDistance(row, col, pos);
        }
    rec(i).distance = encode_(d, SOURCE, "Tz::Scan2DataOptMem::setDistance");
}

// The scan's own form: the cell's select item, then the item's distance.
void Scan2DataOptMem::setDistance(int row, int col, double d) { Scan2DataBase::setDistance(row, col, d); }

// ---- colour and reflectance ----------------------------------------------------------------------

Scan2DataOptMem::Color Scan2DataOptMem::getColor(int row, int col) const
{
    if (!hasValidData())
        return getScanPt(hitTest(static_cast<long>(row), static_cast<long>(col))).color;
    uint64_t i;
    if (!cellIndex(row, col, i))
        return PointContainer::nullScanPt.color;
    // Read straight from the record, since the colour needs neither calibration nor angles.
    return rec(i).color;
}

Scan2DataOptMem::Color Scan2DataOptMem::getColor(int64_t index) const
{
    if (!hasValidData())
        return getScanPt(hitTest(index)).color;
    if (index < 0 || static_cast<uint64_t>(index) >= count_)
        return PointContainer::nullScanPt.color;
    return rec(static_cast<uint64_t>(index)).color;
}

Scan2DataOptMem::Color Scan2DataOptMem::getColor(const SelectItem& item) const
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return PointContainer::nullScanPt.color;
    return rec(i).color;
}

void Scan2DataOptMem::setColor(int64_t index, const Color& color)
{
    if (!hasValidData() || index < 0 || static_cast<uint64_t>(index) >= count_)
        return;
    rec(static_cast<uint64_t>(index)).color = color;
}

void Scan2DataOptMem::setColor(const SelectItem& item, const Color& color)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    rec(i).color = color;
}

void Scan2DataOptMem::setReflection(const SelectItem& item, uint16_t value)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    // Overwrites all four colour bytes, so an earlier colour is lost: 0x1234 is stored as 0x34,
    // 0x12, 0, 0, and the zero last byte marks the point as reflectance.
    rec(i).setReflection(value);
}

uint16_t Scan2DataOptMem::getReflection(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(static_cast<long>(row), static_cast<long>(col)));
    uint64_t i;
    // A cell outside the store is handed to the base class as a default item, so the base decides
    // the value returned.
    if (!cellIndex(row, col, i))
        return Scan2DataBase::getReflection(SelectItem());
    return rec(i).getReflection();
}

uint16_t Scan2DataOptMem::getReflection(int64_t index) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(index));
    if (index < 0 || static_cast<uint64_t>(index) >= count_)
        return Scan2DataBase::getReflection(SelectItem());
    return rec(static_cast<uint64_t>(index)).getReflection();
}

// ---- polar points --------------------------------------------------------------------------------

Polar3d<float> Scan2DataOptMem::getPolar(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getPolar(row, col);
    const bool cacheValid = validateCalibCache();
    uint64_t i;
    if (!cellIndex(row, col, i))
        return Polar3d<float>(0.0f, 0.0f, 0.0f);
    const double raw = rec(i).distance / distanceFactor_;
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = cacheValid ? getCalib() : nullptr) {
        Kr_1_1::Vec3d<float> pos;
        c->getCartPointFromRowColAndRawDistance(row, col, raw, pos);
        // The calibrated position is converted back to polar form, so distance and angles all
        // include the calibration; the branch below pairs the raw distance with the scan's own
        // angles.
        const ScanPolar3d<float> q(pos.x, pos.y, pos.z);
        return Polar3d<float>(q.x, q.y, q.z);
    }
    const float d = static_cast<float>(raw);
    return Polar3d<float>(d, static_cast<float>(getPhi(row, col)), static_cast<float>(getTheta(row, col, d)));
}

Polar3d<float> Scan2DataOptMem::getPolar(const SelectItem& item) const
{
    if (item.index < 0)
        return Polar3d<float>(0.0f, 0.0f, 0.0f);
    // The column count is tested before it divides the index; without columns or valid data the
    // base class answers.
    const int c = numCols;
    if (!hasValidData() || c <= 0)
        return Scan2DataBase::getPolar(item);
    return getPolar(static_cast<int>(item.index / c), static_cast<int>(item.index % c));
}

// ---- store ---------------------------------------------------------------------------------------

Kr_1_1::SmartPtr<Scan2DataBase> Scan2DataOptMem::create(long rows, long cols, const Kr_1_1::String& name) const
{
    return stores::createStore<Scan2DataOptMem>(rows, cols, name);
}

bool Scan2DataOptMem::resize(long rows, long cols)
{
    // The page callbacks free and allocate without locking. Both factors are widened before
    // multiplying: 70000 × 70000 is 4.9 billion cells, too many for a 32-bit long.
    return stores::resizeStore(
        *this, rows, cols, {}, [] { return true; }, [this] { freePages(); },
        [this](long r, long c) { return allocatePages(static_cast<uint64_t>(r) * static_cast<uint64_t>(c)); });
}

void Scan2DataOptMem::clear()
{
    if (!hasValidData())
        return;
    // Pages and count stay, so the cells remain addressable and read as distance 0 with zero
    // colour; releasePointData is the call that gives the memory back.
    for (CompactScanPt* p : pages_)
        std::memset(static_cast<void*>(p), 0, PAGE_LENGTH * sizeof(CompactScanPt));
}

} // namespace Tz
