/*
 * Turns the compact records of a scan grid into points and back, working out a position only when
 * one is asked for. Row and column forms find their record with cellIndex, item forms with
 * itemCell, and both test it against recordCount before records_ is touched. A distance going in
 * passes storedDistance, when it is not already raw, and then encode_; coming out, fillPoint
 * rebuilds the position from the calibration or the cell's angles. A change of calibration
 * therefore moves points already stored, although their records stay the same. resize has to
 * provide the records before a write can land.
 */
#include "scan/stores/Scan2DataR.h"

#include "core/LibraryModule.h"
#include "scan/ScanLocks.h"
#include "scan/stores/StoreResize.h"

#include <cmath>

namespace Tz {

namespace {

// Names this store in its log entries and in the calls to the distance encoder.
const char* const SOURCE = "Scan2DataR";

} // namespace

const Kr_1_1::TzClass* Scan2DataR::Class()
{
    // Built on the first call and kept until the program ends, so callers may hold the pointer and
    // compare it.
    static const ClassCreator creator("Scan2DataR", Scan2DataBase::Class(), libraryModule(), 0);
    return &creator;
}

const Kr_1_1::TzClass* Scan2DataR::getClassType() const { return Class(); }

Scan2DataR::Scan2DataR(const Kr_1_1::String& name) : Scan2DataBase(name) {}

Scan2DataR::~Scan2DataR() = default;

void Scan2DataR::releasePointData()
{
    // The lock comes before the release, so that the pages do not vanish while another holder of
    // the scan's lock is using them.
    ScanWriteLockGuard wl(this);
    records_.clear();
}

// The text in what completes the sentence: "get the color" logs "Attempted to get the color of a
// non existing point".
void Scan2DataR::logOutOfRange(const char* function, const char* what, int line, int row, int col) const
{
    Models::appendLogMsgExt(
        Kr_1_1::String::format("Attempted to %s of a non existing point (out of range). Row = %d Col = %d InfoSizeX = %d",
                               what, row, col, numCols),
        host::log::Error, SOURCE, line, function);
}

SelectItem Scan2DataR::hitTestInGrid(long row, long col, const SVec2i& s) const
{
    SelectItem item;
    // s.y counts rows and s.x columns. The limits are compared as long, before the casts to int,
    // so an oversized value is refused instead of being cut down to a cell that exists.
    if (row < 0 || col < 0 || row >= s.y || col >= s.x)
        return item;
    uint64_t i;
    // The size passed in may differ from the store's own grid, so the cell is also checked against
    // numCols and the records held.
    if (!cellIndex(static_cast<int>(row), static_cast<int>(col), i))
        return item;
    item.index = static_cast<int64_t>(i);
    item.row = static_cast<int>(row);
    item.column = static_cast<int>(col);
    return item;
}

// ---- points ------------------------------------------------------------------------------------

void Scan2DataR::fillPoint(int row, int col, const CompactScanPt& r, ScanPt& out) const
{
    // One read of the geometry: the usable calibration, or the linear angles.
    Geometry local;
    // The result may refer to local, so local has to stay in scope as long as g is used.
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

void Scan2DataR::getScanPt(const SelectItem& item, ScanPt& out) const
{
    int row, col;
    uint64_t i;
    // The cell comes from the item's index, not from its row and column fields: with 10 columns,
    // index 25 gives row 2, column 5.
    if (!itemCell(item, row, col, i)) {
        out = PointContainer::nullScanPt;
        return;
    }
    fillPoint(row, col, records_[i], out);
}

const Scan2DataR::ScanPt& Scan2DataR::getScanPtRef(int row, int col) const
{
    uint64_t i;
    // A miss returns the shared null point and leaves the thread's buffer alone, so a reference
    // from an earlier call keeps its contents.
    if (!hasValidData() || !cellIndex(row, col, i))
        return PointContainer::nullScanPt;
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    fillPoint(row, col, records_[i], *buf);
    return *buf;
}

const Scan2DataR::ScanPt& Scan2DataR::getScanPtRef(const SelectItem& item) const
{
    // The buffer is taken before the item is checked, so even a bad item overwrites it, with the
    // null point. The fill goes through the virtual getScanPt, which lets a derived store read its
    // own records.
    ScanPt* buf = stores::threadScanPoint();
    if (!buf)
        return stores::zeroRecord();
    getScanPt(item, *buf);
    return *buf;
}

Scan2DataR::ScanPt Scan2DataR::getScanPt(int64_t index) const
{
    const int c = numCols;
    // A width of zero must be refused before the division below. An index just past the end needs
    // no test here: it becomes a row beyond the records, which the row and column form answers
    // with the null point.
    if (!hasValidData() || index < 0 || c <= 0)
        return PointContainer::nullScanPt;
    return getScanPt(static_cast<int>(index / c), static_cast<int>(index % c));
}

void Scan2DataR::setScanPt(int row, int col, const ScanPt& p)
{
    if (!hasValidData())
        return;
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::setScanPt", "set the values", 308, row, col);
        return;
    }
    // Only the length of the position is kept; its direction is dropped and comes from the cell
    // again on reading. A point at (3, 4, 0) is stored by its length 5, converted with the store's
    // calibration if that is usable.
    setDistance(row, col, stores::lengthD(p));
    records_[i].color = p.color;
}

void Scan2DataR::setScanPt(int64_t index, const ScanPt& p)
{
    const int c = numCols;
    if (!hasValidData() || c <= 0)
        return;
    if (index < 0) {
        // A negative index has no cell to name, so the entry shows -1 for both.
        logOutOfRange("Tz::Scan2DataR::setScanPt", "set the values", 308, -1, -1);
        return;
    }
    setScanPt(static_cast<int>(index / c), static_cast<int>(index % c), p);
}

void Scan2DataR::setScanPt(const SelectItem& item, const ScanPt& p)
{
    if (item.index < 0)
        return;
    setScanPt(item.index, p);
}

void Scan2DataR::setLoadedScanPt(const SelectItem& item, const ScanPt& p, double, Scan2DataCalib* calib)
{
    int row, col;
    uint64_t i;
    // Unlike setScanPt, this drops a bad item without a log entry and uses the calibration passed
    // in, not the store's own. No lock is taken, in line with hasLockFreeLoadWrites, so two
    // threads must not load the same record at once.
    if (!hasValidData() || !itemCell(item, row, col, i))
        return;
    records_[i].distance =
        encode_(storedDistance(row, col, stores::lengthD(p), calib), SOURCE, "Tz::Scan2DataR::setDistance");
    records_[i].color = p.color;
}

void Scan2DataR::setLoadedRawPt(const SelectItem& item, const ScanPt& p, double rawDistance, Scan2DataCalib*)
{
    int row, col;
    uint64_t i;
    if (!hasValidData() || !itemCell(item, row, col, i))
        return;
    // The record keeps raw distances: no trip through the point's position.
    records_[i].distance = encode_(rawDistance, SOURCE, "Tz::Scan2DataR::setDistance");
    records_[i].color = p.color;
}

// ---- distances -----------------------------------------------------------------------------------

double Scan2DataR::getRawDistance(int row, int col) const
{
    if (!hasValidData())
        return 0.0;
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::getRawDistance", "get the distance", 448, row, col);
        return 0.0;
    }
    return records_[i].distance / distanceFactor_;
}

double Scan2DataR::getDistance(const SelectItem& item) const
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return 0.0;
    const double raw = records_[i].distance / distanceFactor_;
    // A point without distance stays one: the calibration has no point for it (outside its
    // lines it answers with its marker point).
    if (raw == 0.0)
        return 0.0;
    // The result is the length of the calibrated position, which can differ from getRawDistance
    // for the same cell. Without a usable calibration the two agree.
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr) {
        Kr_1_1::Vec3d<float> pos;
        c->getCartPointFromRowColAndRawDistance(row, col, raw, pos);
        return stores::lengthF(pos);
    }
    return raw;
}

void Scan2DataR::setDistance(int row, int col, double d)
{
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::setDistance", "set the distance", 464, row, col);
        return;
    }
    // c keeps the calibration alive during storedDistance, which receives only a plain pointer. If
    // the cache does not validate, the distance is stored as given.
    const Kr_1_1::SmartPtr<Scan2DataCalib> c = validateCalibCache() ? getCalib() : nullptr;
    records_[i].distance = encode_(storedDistance(row, col, d, c.get()), SOURCE, "Tz::Scan2DataR::setDistance");
}

double Scan2DataR::storedDistance(int row, int col, double d, Scan2DataCalib* calib) const
{
    if (!calib)
        return d;
    // The distance becomes a position and the position a raw distance, so that a later read
    // through the same calibration leads back to the distance given.
    Kr_1_1::Vec3d<float> pos;
    calib->getCartPointFromRowColAndDistance(row, col, d, pos);
    return calib->getRawDistance(row, col, pos);
}

void Scan2DataR::setDistance(const SelectItem& item, double d)
{
    int row, col;
    uint64_t i;
    // A bad item stops here silently, before the row and column form could log it.
    if (!itemCell(item, row, col, i))
        return;
    setDistance(row, col, d);
}

// ---- colour and reflectance ----------------------------------------------------------------------

Scan2DataR::Color Scan2DataR::getColor(int row, int col) const
{
    if (!hasValidData())
        return getScanPt(hitTest(static_cast<long>(row), static_cast<long>(col))).color;
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::getColor", "get the color", 388, row, col);
        return Scan2DataBase::getColor(row, col);
    }
    return records_[i].color;
}

Scan2DataR::Color Scan2DataR::getColor(int64_t index) const
{
    if (!hasValidData())
        return getScanPt(hitTest(index)).color;
    // A bad index gets the null point's colour without a log entry, unlike a bad row or column.
    if (index < 0 || static_cast<uint64_t>(index) >= recordCount())
        return PointContainer::nullScanPt.color;
    return records_[static_cast<uint64_t>(index)].color;
}

Scan2DataR::Color Scan2DataR::getColor(const SelectItem& item) const
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return PointContainer::nullScanPt.color;
    return records_[i].color;
}

void Scan2DataR::setColor(int row, int col, const Color& color)
{
    const int c = numCols;
    // The column must be checked here, because the index form cannot tell: with 10 columns, row 0,
    // column 10 would become index 10 and colour row 1, column 0. A row that is too large gives an
    // index past the records, which the index form drops.
    if (row < 0 || col < 0 || col >= c)
        return;
    setColor(static_cast<int64_t>(row) * c + col, color);
}

void Scan2DataR::setColor(int64_t index, const Color& color)
{
    if (!hasValidData() || index < 0 || static_cast<uint64_t>(index) >= recordCount())
        return;
    records_[static_cast<uint64_t>(index)].color = color;
}

void Scan2DataR::setColor(const SelectItem& item, const Color& color)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    records_[i].color = color;
}

void Scan2DataR::setReflection(const SelectItem& item, uint16_t value)
{
    int row, col;
    uint64_t i;
    if (!itemCell(item, row, col, i))
        return;
    records_[i].setReflection(value);
}

uint16_t Scan2DataR::getReflection(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(static_cast<long>(row), static_cast<long>(col)));
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::getReflection", "get the reflection", 420, row, col);
        // The empty item makes the base class supply its answer for a missing point.
        return Scan2DataBase::getReflection(SelectItem());
    }
    return records_[i].getReflection();
}

uint16_t Scan2DataR::getReflection(int64_t index) const
{
    if (!hasValidData())
        return Scan2DataBase::getReflection(hitTest(index));
    if (index < 0 || static_cast<uint64_t>(index) >= recordCount())
        return Scan2DataBase::getReflection(SelectItem());
    return records_[static_cast<uint64_t>(index)].getReflection();
}

// ---- polar points --------------------------------------------------------------------------------

Polar3d<float> Scan2DataR::getPolar(int row, int col) const
{
    if (!hasValidData())
        return Scan2DataBase::getPolar(row, col);
    uint64_t i;
    if (!cellIndex(row, col, i)) {
        logOutOfRange("Tz::Scan2DataR::getPolar", "get the polar coordinates", 502, row, col);
        return Scan2DataBase::getPolar(row, col);
    }
    // This is the stored raw distance, with no calibration applied. It is narrowed to float first,
    // so the radius returned and the distance given to getTheta are the same value.
    const float d = static_cast<float>(records_[i].distance / distanceFactor_);
    return Polar3d<float>(d, static_cast<float>(getPhi(row, col)), static_cast<float>(getTheta(row, col, d)));
}

Polar3d<float> Scan2DataR::getPolar(const SelectItem& item) const
{
    const int c = numCols;
    // An index past the records is not caught here; it goes on to the row and column form, which
    // logs it and then asks the base class.
    if (!hasValidData() || item.index < 0 || c <= 0)
        return Scan2DataBase::getPolar(item);
    return getPolar(static_cast<int>(item.index / c), static_cast<int>(item.index % c));
}

Polar3d<float> Scan2DataR::getPolar(int64_t index) const
{
    const int c = numCols;
    if (!hasValidData() || index < 0 || c <= 0)
        return Scan2DataBase::getPolar(index);
    return getPolar(static_cast<int>(index / c), static_cast<int>(index % c));
}

// ---- store ---------------------------------------------------------------------------------------

Kr_1_1::SmartPtr<Scan2DataBase> Scan2DataR::create(long rows, long cols, const Kr_1_1::String& name) const
{
    return stores::createStore<Scan2DataR>(rows, cols, name);
}

bool Scan2DataR::resize(long rows, long cols)
{
    // The shared resize receives this store's own steps: a size test that accepts everything, the
    // release of the old records and the allocation of the new ones.
    return stores::resizeStore(
        *this, rows, cols, {}, [] { return true; }, [this] { records_.clear(); },
        [this](long r, long c) {
            // Both factors are widened before the product, since long may have 32 bits: 50,000 x
            // 50,000 is 2,500,000,000, more than such a long can hold.
            records_.resize(static_cast<uint64_t>(r) * static_cast<uint64_t>(c));
            return true;
        });
}

uint64_t Scan2DataR::getFileSize() const
{
    // An estimate rounded to whole bytes, not the memory in use: 3 points give 7.2 and so 7.
    return static_cast<uint64_t>(std::llround(static_cast<double>(size()) * 6.0 * 0.4));
}

void Scan2DataR::clear()
{
    if (!hasValidData())
        return;
    // The records are zeroed but kept, so cells and items stay addressable and read as points
    // without distance; releasePointData is what gives the pages up.
    records_.zero();
}

} // namespace Tz
