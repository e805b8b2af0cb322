// The per-point queries of the angular calibration: angles, polar and Cartesian points of a
// cell, the raw distance of a stored point, and the cell of a direction or a time.
#include "calib/angles/Scan2DataCalib.h"

#include "core/ScanPolar.h"
#include "core/StoragePrecision.h"

#include "host/base/CyclicValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace Tz {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Bounds the search in getRawDistance: with steps of 0.00001 it moves at most 0.01 from the first
// estimate.
constexpr int MAX_RAW_DISTANCE_STEPS = 1000;

using D = Scan2DataAnglesDataAccess;

// Declared noreturn, so checkedRow needs no value to return after the call.
[[noreturn]] void rowOutsideCache()
{
    throw std::out_of_range("invalid vector subscript");
}

// The callers count on a result in [0, 2 pi): one shifts a cached phi range by it, the other wraps
// theta around zero.
double reduce2Pi(double v)
{
    return CyclicValue<double>(v, TWO_PI).getValue();
}

// The length of the shorter way round the circle: 0.1 and 2 pi - 0.1 are 0.2 apart.
double cyclicDistance(double a, double b)
{
    return std::fabs(CyclicValue<double>(a, TWO_PI).diff(CyclicValue<double>(b, TWO_PI)));
}

// round(d * 100000) == 0, without the library call: exactly |d * 100000| < 0.5 (NaN is not).
bool zeroAtStoragePrecision(double d)
{
    // 0.000004 counts as zero (0.4 < 0.5), 0.000006 does not (0.6). NaN fails the comparison and
    // so goes on as an ordinary distance.
    return std::fabs(d * 100000.0) < 0.5;
}

// Toward zero into the int range; NaN gives 0.
int truncToInt(double x)
{
    // Only NaN differs from itself. It and the values outside the int range are sorted out first
    // because casting them to int is undefined.
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}

// A row given as a double, for the unsigned row argument (a negative row is no row).
unsigned rowIndex(double row)
{
    const double r = std::round(row);
    // The negated test also catches NaN. The maximum returned here is past the end of the offset
    // cache, so getFractionalColToPhi answers false for old versions instead of reading a wrong
    // row.
    if (!(r >= 0.0))
        return std::numeric_limits<unsigned>::max();
    if (r >= 4294967295.0)
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(r);
}

double checkedRow(const std::vector<double>& cache, int row)
{
    // The sign is tested before the cast, which would turn a negative row into a huge index.
    if (row < 0 || static_cast<size_t>(row) >= cache.size())
        rowOutsideCache();
    return cache[static_cast<size_t>(row)];
}

// The beam of the encoder angles in the LCS: what getTrafoToLCS applied to (0, 0, t) gives.
struct Beam {
    // A point on the beam is origin + direction x t; the origin need not be the coordinate origin,
    // so t is in general not the point's distance from the scanner's centre.
    Kr_1_1::Vec3d<double> origin, direction;
    Beam() = default;
    Beam(const Scan2DataAnglesTrafo& t, double phi, double theta) { t.getBeamInLCS(phi, theta, false, origin, direction); }
    Kr_1_1::Vec3d<double> at(double t) const
    {
        return Kr_1_1::Vec3d<double>(origin.x + direction.x * t, origin.y + direction.y * t, origin.z + direction.z * t);
    }
};

Kr_1_1::Vec3d<double> toDouble(const Kr_1_1::Vec3d<float>& p)
{
    return Kr_1_1::Vec3d<double>(p.x, p.y, p.z);
}

// Stored points hold floats, so a computed candidate has to pass the same rounding before it can
// match a stored point exactly.
Kr_1_1::Vec3d<double> roundedToFloat(const Kr_1_1::Vec3d<double>& p)
{
    return Kr_1_1::Vec3d<double>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

double squaredDistance(const Kr_1_1::Vec3d<double>& a, const Kr_1_1::Vec3d<double>& b)
{
    const Kr_1_1::Vec3d<double> d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// LinearInterpolatedFunctionCyclic::evaluateAt of a 2 pi function, on its samples directly: the
// cells a scan asks for come in no order, so the search steps must not branch.
bool evaluateCyclic(const std::vector<std::pair<double, double>>& samples, double x, double& out)
{
    const size_t n = samples.size();
    // Written with negations so that a NaN x is refused too. On false, out stays untouched and the
    // caller falls back to the linear angle.
    if (n == 0 || !(x >= samples.front().first) || !(x <= samples.back().first))
        return false;
    // The first sample at or after x.
    const std::pair<double, double>* hi = samples.data();
    // A lower bound search with a conditional move per step. With samples at 0, 10, 20, 30 and x =
    // 15: half is 2 and hi[1] = 10 < 15, so hi moves to 20; next half is 1 and 20 is not below 15,
    // so hi stays there.
    for (size_t len = n; len > 1;) {
        const size_t half = len / 2;
        hi += hi[half - 1].first < x ? half : 0;
        len -= half;
    }
    // One candidate is left. The range test above guarantees a last sample not below x, so this
    // step cannot move past the end.
    hi += hi->first < x ? 1 : 0;
    double y;
    // Besides saving the interpolation, this takes the case of x on the first sample, where hi - 1
    // would lie before the array. In the other branch a sample below x exists.
    if (hi->first == x) {
        y = hi->second;
    } else {
        const std::pair<double, double>* lo = hi - 1;
        const double t = (x - lo->first) / (hi->first - lo->first);
        y = lo->second + (hi->second - lo->second) * t;
    }
    // A value already inside one turn needs no reduction; anything else goes through CyclicValue
    // and may be rejected as invalid.
    if (y >= 0.0 && y < TWO_PI) {
        out = y;
        return true;
    }
    const CyclicValue<double> c(y, TWO_PI);
    if (!c.isValid())
        return false;
    out = c.value;
    return true;
}

// Picks the sentinel of the output's own precision, so that a float point compares equal to dummy2
// bit for bit.
template <class T>
const Kr_1_1::Vec3d<T>& sentinel();
template <>
const Kr_1_1::Vec3d<double>& sentinel<double>()
{
    return Scan2DataCalib::dummy1();
}
template <>
const Kr_1_1::Vec3d<float>& sentinel<float>()
{
    return Scan2DataCalib::dummy2();
}

} // namespace

// --- Sentinels ------------------------------------------------------------------------------------

const Kr_1_1::Vec3d<double>& Scan2DataCalib::dummy1()
{
    // Built once, on first use. The distance of 1000 matters: one that counts as zero would ask
    // for the sentinel again while this static is still being initialised. Version 4 keeps the
    // point as the beam gives it, without rescaling its length.
    static const Kr_1_1::Vec3d<double> point = [] {
        Scan2DataCalib c;
        c.calibVersion_ = 4;
        Kr_1_1::Vec3d<double> p;
        c.getCartPointFromEncoderAnglesAndDistance<double>(0.0, 0.0, 1000.0, p);
        c.getCartPointFromEncoderAnglesAndRawDistance<double>(0.0, 0.0, 1000.0, p);
        return p;
    }();
    return point;
}

// The float counterpart of dummy1, computed in float output directly. getRawDistance recognises a
// stored zero distance by exact comparison with it, so its value must stay the same between
// writing and reading points.
const Kr_1_1::Vec3d<float>& Scan2DataCalib::dummy2()
{
    static const Kr_1_1::Vec3d<float> point = [] {
        Scan2DataCalib c;
        c.calibVersion_ = 4;
        Kr_1_1::Vec3d<float> p;
        c.getCartPointFromEncoderAnglesAndDistance<float>(0.0, 0.0, 1000.0, p);
        c.getCartPointFromEncoderAnglesAndRawDistance<float>(0.0, 0.0, 1000.0, p);
        return p;
    }();
    return point;
}

// --- Angles ---------------------------------------------------------------------------------------

double Scan2DataCalib::getPhiNonAxisCompensated(int row, int column, bool halfAdjust, const ScanHalf* half) const
{
    // A column outside the records keeps angle 0 here. Otherwise the line's snapshot function has
    // priority, and the linear model from horAngle fills in where it gives no value.
    double v = 0.0;
    if (insideRecords(column)) {
        const ScanLineDataInfo& r = getAllScanLineDataInfo()[static_cast<size_t>(column)];
        bool fromSnapshots = false;
        if (const ScanLineDataInfo::EncoderSnapShots* s = r.encoderSnapShots.get()) {
            const RowAngleConverterStorage* table = rowAngles_.get();
            // The snapshot function is sampled over the encoder index, not over the row, so the
            // row table has to translate the row first.
            const double x = table ? table->getTableEntryFromRow(halfOf(column), static_cast<uint32_t>(row)).encoderIndex
                                   : 0.0;
            double a = 0.0;
            const auto& samples = s->horAngleFunction.getSamples();
            if (samples.size() >= 2 && evaluateCyclic(samples, x, a)) {
                // The turn comes from the line's start angle (none inside the first turn).
                const double turn = r.horAngle.x;
                // evaluateCyclic gives an angle within one turn, so the full turns are added back:
                // a start angle of 7.0 gives trunc(1.11) = 1 and adds 2 pi. The condition skips
                // the division where the result would be 0.
                v = (turn > -TWO_PI && turn < TWO_PI ? 0.0 : std::trunc(turn / TWO_PI) * TWO_PI) + a;
                fromSnapshots = true;
            }
        }
        // The line starts at horAngle.x and turns by horAngle.y over numRows_ rows: row 500 of
        // 1000 adds half of y. Without rows only the start angle is used, which avoids a division
        // by zero.
        if (!fromSnapshots)
            v = numRows_ != 0 ? r.horAngle.x + row * r.horAngle.y / numRows_ : r.horAngle.x;
    }
    // Callers that have already looked up the half pass it in; null derives it from the column.
    const ScanHalf h = half ? *half : halfOf(column);
    // The second half of the encoder model is taken back by half a turn.
    // getFractionalColRowInScanHalf adds the same PI again before searching columns, so the two
    // must change together.
    if (calibVersion_ > 4 && halfAdjust && h != FIRST_SCAN_HALF)
        return v - PI;
    return v;
}

double Scan2DataCalib::getPhi(int row, int column, double distance) const
{
    const ScanHalf h = halfOf(column);
    // In the encoder model the direction seen from the origin depends on the distance, because the
    // beam does not have to pass through the origin. So the point is computed first and phi is
    // read from it.
    if (calibVersion_ > 4) {
        const double theta = checkedRow(thetaRow(h), row);
        const double phi = getPhiNonAxisCompensated(row, column, true, nullptr);
        // A zero distance would give the sentinel's angle; the scan asks at 1e4 then.
        const double d = zeroAtStoragePrecision(distance) ? 1e4 : distance;
        Kr_1_1::Vec3d<double> p;
        getCartPointFromEncoderAnglesAndDistance<double>(phi, theta, d, p);
        return scanPolarFromCartesian(p).phi();
    }
    // In the old versions phi is the line's angle plus a cached correction for the row,
    // independent of the distance. getFractionalColToPhi subtracts the same correction.
    const double offset = checkedRow(phiOffsetCache_[h != 0 ? 1 : 0], row);
    return offset + getPhiNonAxisCompensated(row, column, false, nullptr);
}

double Scan2DataCalib::getTheta(int row, int column, double distance) const
{
    // Also protects the unchecked record access further down.
    if (!insideRecords(column))
        return 0.0;
    const ScanHalf h = halfOf(column);
    const double thetaE = checkedRow(thetaRow(h), row);
    if (calibVersion_ > 4) {
        // A zero distance would yield the sentinel point, whose theta has nothing to do with this
        // row, so the model's approximation from the encoder angle is used.
        if (zeroAtStoragePrecision(distance))
            return calcApproximateLocalTheta(thetaE);
        Kr_1_1::Vec3d<double> p;
        getCartPointFromEncoderAnglesAndDistance<double>(getPhiNonAxisCompensated(row, column, true, nullptr), thetaE,
                                                         distance, p);
        return scanPolarFromCartesian(p).theta();
    }
    double theta = thetaE;
    // Period 0 switches the oscillation off and keeps the fmod and the division below defined.
    if (thetaShiftPeriod_ != 0.0) {
        const double reference = getAllScanLineDataInfo()[static_cast<size_t>(column)].referenceDistance;
        const double phase = reference * 0.001 * thetaShiftDistFactor_ - thetaShiftDistOffset_ +
                             0.5 * thetaShiftPeriod_ + thetaShiftPhase_ + distance;
        // With period 2 and phase 2.5, fmod gives 0.5 and c is 1 - 0.25 = 0.75. The second half is
        // then raised and the first lowered by 0.75 x scale x step.
        const double c = 1.0 - std::fmod(phase, thetaShiftPeriod_) / thetaShiftPeriod_;
        theta += c * thetaShiftScale_ * thetaShiftStep_ * (h != FIRST_SCAN_HALF ? 1.0 : -1.0);
    }
    // The shift can push a row near the zenith or nadir past the pole, which would be no valid
    // elevation.
    return std::clamp(theta, -0.5 * PI, 0.5 * PI);
}

Polar3d<double> Scan2DataCalib::getPolar(int row, int column, double distance) const
{
    // One point delivers both angles, where getPhi and getTheta would each compute it. A zero
    // distance is passed on unchanged, so the result is then the sentinel's polar point.
    if (calibVersion_ > 4) {
        const double theta = checkedRow(thetaRow(halfOf(column)), row);
        Kr_1_1::Vec3d<double> p;
        getCartPointFromEncoderAnglesAndDistance<double>(getPhiNonAxisCompensated(row, column, true, nullptr), theta,
                                                         distance, p);
        return scanPolarFromCartesian(p);
    }
    return Polar3d<double>(distance, getPhi(row, column, distance), getTheta(row, column, distance));
}

// --- Points ---------------------------------------------------------------------------------------

template <class T>
void Scan2DataCalib::getCartPointFromEncoderAnglesAndDistance(double phi, double theta, double distance,
                                                              Kr_1_1::Vec3d<T>& out) const
{
    // Tested before the offset is added: a zero distance would otherwise become an ordinary point
    // at laserOffsetY_ along the beam, and could no longer be told from a measured one.
    if (zeroAtStoragePrecision(distance)) {
        out = sentinel<T>();
        return;
    }
    Kr_1_1::Vec3d<double> p = Beam(scan2DataAngles_, phi, theta).at(distance + laserOffsetY_);
    if (calibVersion_ > 4) {
        // The point keeps the beam's direction and lies at the distance from the origin.
        const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // With distance 10 and a beam point 10.02 from the origin, the coordinates are scaled by
        // 10 / 10.02. A point exactly at the origin has no direction to scale along and would turn
        // into NaN.
        if (length > 0.0)
            p *= distance / length;
    }
    out = Kr_1_1::Vec3d<T>(static_cast<T>(p.x), static_cast<T>(p.y), static_cast<T>(p.z));
}

template <class T>
void Scan2DataCalib::getCartPointFromEncoderAnglesAndRawDistance(double phi, double theta, double distance,
                                                                 Kr_1_1::Vec3d<T>& out) const
{
    if (zeroAtStoragePrecision(distance)) {
        out = sentinel<T>();
        return;
    }
    // Unlike the variant above, the length is not corrected: the distance counts along the beam,
    // and the point's distance from the origin may differ from it. getRawDistance is the inverse.
    const Kr_1_1::Vec3d<double> p =
        Beam(scan2DataAngles_, phi, theta).at(distance + laserOffsetY_);
    out = Kr_1_1::Vec3d<T>(static_cast<T>(p.x), static_cast<T>(p.y), static_cast<T>(p.z));
}

void Scan2DataCalib::getCartPointFromBeamRowAndRawDistance(const Scan2DataAnglesTrafo::BeamRow& row, double phi,
                                                           double distance, Kr_1_1::Vec3d<float>& out) const
{
    if (zeroAtStoragePrecision(distance)) {
        out = sentinel<float>();
        return;
    }
    Beam beam;
    // Just the beam's construction differs from getCartPointFromEncoderAnglesAndRawDistance. The
    // zero test, offset and rounding have to stay the same in both for their results to agree.
    scan2DataAngles_.getBeamInLCS(row, phi, beam.origin, beam.direction);
    const Kr_1_1::Vec3d<double> p = beam.at(distance + laserOffsetY_);
    out = Kr_1_1::Vec3d<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

// The template bodies are in this source file, so these four instantiations are what other files
// link against, matching the extern declarations in the header. A further output type needs an
// entry in both places.
template void Scan2DataCalib::getCartPointFromEncoderAnglesAndDistance<float>(double, double, double,
                                                                             Kr_1_1::Vec3d<float>&) const;
template void Scan2DataCalib::getCartPointFromEncoderAnglesAndDistance<double>(double, double, double,
                                                                              Kr_1_1::Vec3d<double>&) const;
template void Scan2DataCalib::getCartPointFromEncoderAnglesAndRawDistance<float>(double, double, double,
                                                                                Kr_1_1::Vec3d<float>&) const;
template void Scan2DataCalib::getCartPointFromEncoderAnglesAndRawDistance<double>(double, double, double,
                                                                                 Kr_1_1::Vec3d<double>&) const;

void Scan2DataCalib::getCartPointFromRowColAndDistance(int row, int column, double distance,
                                                       Kr_1_1::Vec3d<float>& out) const
{
    if (calibVersion_ > 4) {
        const ScanHalf h = halfOf(column);
        const double theta = checkedRow(thetaRow(h), row);
        getCartPointFromEncoderAnglesAndDistance<float>(getPhiNonAxisCompensated(row, column, true, &h), theta,
                                                        distance, out);
        return;
    }
    // Old versions convert the polar angles directly. The minus sign on y makes phi run clockwise
    // seen from above: theta 0, phi pi / 2 and distance 10 give (0, -10, 0). A zero distance gives
    // the origin here, not the sentinel.
    const double theta = getTheta(row, column, distance);
    const double phi = getPhi(row, column, distance);
    out = Kr_1_1::Vec3d<float>(static_cast<float>(std::cos(phi) * distance * std::cos(theta)),
                               static_cast<float>(-std::sin(phi) * distance * std::cos(theta)),
                               static_cast<float>(std::sin(theta) * distance));
}

void Scan2DataCalib::getCartPointFromRowColAndRawDistance(int row, int column, double rawDistance,
                                                          Kr_1_1::Vec3d<float>& out) const
{
    if (calibVersion_ > 4) {
        const ScanHalf h = halfOf(column);
        const double theta = checkedRow(thetaRow(h), row);
        getCartPointFromEncoderAnglesAndRawDistance<float>(getPhiNonAxisCompensated(row, column, true, &h), theta,
                                                           rawDistance, out);
        return;
    }
    // The old versions make no difference between raw and corrected distance.
    getCartPointFromRowColAndDistance(row, column, rawDistance, out);
}

void Scan2DataCalib::getCartPointFromFractRowColAndDistance(double row, double column, double distance,
                                                            Kr_1_1::Vec3d<float>& out) const
{
    // Truncation goes toward zero, so a row of -0.5 becomes cell 0 with fraction -0.5 and is
    // extrapolated by half a step.
    const int i = truncToInt(row);
    const int j = truncToInt(column);
    // Interpolation needs the next row and the next column as well. The additions are done in
    // unsigned types after the sign tests, so they cannot overflow.
    if (i >= 0 && j >= 0 && static_cast<size_t>(i) + 1 < thetaCache_[0].size() &&
        static_cast<uint64_t>(j) + 1 < getNumScanLines()) {
        const std::vector<double>& t = thetaRow(halfOf(j));
        if (static_cast<size_t>(i) + 1 < t.size()) {
            // Row 10.25 and column 7.5 take phi halfway between columns 7 and 8, at row 10, and
            // theta a quarter of the way from row 10 to row 11.
            const double e0 = getPhiNonAxisCompensated(i, j, true, nullptr);
            const double e1 = getPhiNonAxisCompensated(i, j + 1, true, nullptr);
            const double phi = e0 + (e1 - e0) * (column - j);
            const double theta = t[static_cast<size_t>(i)] + (row - i) * (t[static_cast<size_t>(i) + 1] - t[static_cast<size_t>(i)]);
            getCartPointFromEncoderAnglesAndDistance<float>(phi, theta, distance, out);
            return;
        }
    }
    // Without a neighbour, as in the last row or column, the fraction is dropped and the cell
    // itself is used. A negative row ends in std::out_of_range there.
    getCartPointFromRowColAndDistance(i, j, distance, out);
}

double Scan2DataCalib::getRawDistance(int row, int column, const Kr_1_1::Vec3d<float>& point) const
{
    // Must come before the length is taken: the sentinel is a finite point far from the origin and
    // would pass for a real measurement.
    if (point == dummy2())
        return 0.0;
    // A NaN coordinate would keep the search below from ever ending.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return 0.0;
    if (calibVersion_ <= 4)
        return std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);

    // From version 5 on, the search looks for the distance along this cell's beam whose point,
    // rounded to float, reproduces the stored one.
    const ScanHalf h = halfOf(column);
    const double theta = checkedRow(thetaRow(h), row);
    const double phi = getPhiNonAxisCompensated(row, column, true, &h);
    const Beam beam(scan2DataAngles_, phi, theta);
    const double o = laserOffsetY_;
    const Kr_1_1::Vec3d<double> p = toDouble(point);
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);

    // First estimate: start on the beam at the point's length r and add the remaining offset p -
    // br projected onto the beam. step1 is the beam's change over one unit of distance, so a point
    // lying 0.02 further along gives about r + 0.02.
    const Kr_1_1::Vec3d<double> br = beam.at(o + r);
    const Kr_1_1::Vec3d<double> step1 = beam.at(o + r + 1.0) - br;
    double e = roundToStoragePrecision(step1.dot(p - br) + r);

    Kr_1_1::Vec3d<double> q = roundedToFloat(beam.at(o + e));
    double err = squaredDistance(q, p);
    if (err == 0.0)
        return e;
    // One unit of the storage precision, outward when the candidate is no further from the origin
    // than the stored point, inward otherwise.
    const double step = q.dot(q) <= p.dot(p) ? 0.00001 : -0.00001;
    for (int n = 0; n < MAX_RAW_DISTANCE_STEPS; ++n) {
        const double next = e + step;
        q = roundedToFloat(beam.at(o + next));
        const double nextErr = squaredDistance(q, p);
        if (nextErr == 0.0)
            return next;
        // Only a growing error ends the search. An equal one goes on, since float coordinates can
        // be coarser than the step (about 0.000015 near 200), so neighbouring distances may round
        // to the same point.
        if (nextErr > err)
            return e;
        e = next;
        err = nextErr;
    }
    return e;
}

// --- Cells of a direction ------------------------------------------------------------------------

bool Scan2DataCalib::getFractionalRowToTheta(double theta, ScanHalf half, double& row) const
{
    const std::vector<double>& t = thetaRow(half);
    // Version 0 pads its caches with one entry past the rows; it is no row.
    size_t n = t.size();
    if (numRows_ > 0 && n > static_cast<size_t>(numRows_))
        n = static_cast<size_t>(numRows_);
    // Theta falls with the row number, except in the second half of the encoder model, where it
    // rises. The binary search needs the matching comparison, since it relies on entries sorted
    // that way.
    const bool increasing = calibVersion_ > 4 && half != FIRST_SCAN_HALF;
    const auto end = t.begin() + static_cast<std::ptrdiff_t>(n);
    const auto it = increasing ? std::partition_point(t.begin(), end, [theta](double v) { return v < theta; })
                               : std::partition_point(t.begin(), end, [theta](double v) { return v > theta; });
    const size_t p = static_cast<size_t>(it - t.begin());
    // Past the last entry the row is clamped to n - 1 but reported as not found. An empty cache
    // ends here too, with row -1, so t[0] below exists.
    if (p == n) {
        row = static_cast<double>(n) - 1.0;
        return false;
    }
    if (p == 0) {
        // At or beyond the first entry: row 0, inside the grid only within half a row step.
        row = 0.0;
        // A single row has no step to measure against, so theta must agree with it at storage
        // precision.
        if (n == 1)
            return zeroAtStoragePrecision(theta - t[0]);
        // With first entries 1.50 and 1.49, theta 1.504 is accepted as row 0 and 1.506 is refused.
        // The row is set in both cases so that the caller can still use it as the nearest one.
        return std::fabs(theta - t[0]) <= 0.5 * std::fabs(t[1] - t[0]);
    }
    const double a = t[p - 1];
    const double b = t[p];
    if (zeroAtStoragePrecision(increasing ? b - a : a - b))
        return true;
    // With 0.50 in row 3 and 0.40 in row 4, theta 0.47 gives 3 + (-0.03 / -0.10) = 3.3. The
    // quotient is positive for rising and falling tables alike.
    row = static_cast<double>(p - 1) + (theta - a) / (b - a);
    return true;
}

bool Scan2DataCalib::getFractionalColToPhi(double phi, unsigned row, ScanHalf half, double& column,
                                           int columnHint) const
{
    const ScanLineDataInfosManager& m = *scanLineDataInfosManager_;
    // The phi cache is built on demand. It is tested again because the build can leave it invalid,
    // and then no column can be given.
    if (!m.isPhiCacheValid()) {
        m.setupPhiCache();
        if (!m.isPhiCacheValid())
            return false;
    }
    if (!isCacheValid())
        return false;
    const int32_t last = m.getLastColumnFirstHalf();
    const int g = columnHint;
    // A negative hint means none, as getColRow passes it. Any other hint is checked against the
    // asked half first, and a mismatch returns false without touching column.
    if (g >= 0) {
        if (half != FIRST_SCAN_HALF) {
            if (g < last || static_cast<uint64_t>(g) > m.getNumScanLines())
                return false;
        } else if (g > last) {
            return false;
        }
    }
    // Each half has its own phi cache starting at index 0, so a hint in the second half is counted
    // from the end of the first. No hint becomes index 0.
    int64_t s = (g >= 0 && half != FIRST_SCAN_HALF) ? int64_t(g) - getIndexEndFirstHalf() : g;
    if (s < 0)
        s = 0;
    // Takes off the row correction that getPhi adds, because the cached phi values are the lines'
    // own angles. This is why the row has to be found before the column.
    if (calibVersion_ <= 4) {
        const std::vector<double>& offsets = phiOffsetCache_[half != 0 ? 1 : 0];
        if (row >= offsets.size())
            return false;
        phi -= offsets[row];
    }
    const std::vector<double>& p = m.getCachedPhi(half);
    const size_t n = p.size();
    if (n == 0 || static_cast<uint64_t>(s) >= n)
        return false;
    // Moves phi into the turn that starts at base: with base 3.0 and phi -3.0, reduce2Pi(-6.0) is
    // 0.283 and f becomes 3.283. The hint chooses the base and so decides between turns when a
    // direction is passed more than once.
    const double base = g >= 1 ? p[static_cast<size_t>(s)] : p[0];
    const double f = base + reduce2Pi(phi - base);
    // Converts an index within the half into a scan column: if the first half ends at column 999,
    // index 5 of the second half is column 1005.
    const double offset = half != FIRST_SCAN_HALF ? static_cast<double>(last) + 1.0 : 0.0;
    if (f <= p[n - 1]) {
        // The exact end is handled apart because upper_bound would return the end of the cache,
        // and p[k] would be read past it.
        if (f == p[n - 1]) {
            column = static_cast<double>(n - 1) + offset;
        } else {
            // k is the first entry above f, so p[lo] <= f < p[k] and the divisor is positive even
            // among equal entries. Values 0.40 and 0.42 at indices 4 and 5 give 4.5 for f = 0.41.
            const size_t k = static_cast<size_t>(std::upper_bound(p.begin(), p.end(), f) - p.begin());
            const size_t lo = k == 0 ? 0 : k - 1;
            column = static_cast<double>(lo) + (k == 0 ? 0.0 : (f - p[lo]) / (p[k] - p[lo])) + offset;
        }
        return true;
    }
    // Beyond the last line the column is clamped to it. It still counts as found when the excess
    // is below 5e-8, which absorbs rounding.
    column = static_cast<double>(n - 1) + offset;
    return std::round((f - p[n - 1]) * 1e7) == 0.0;
}

bool Scan2DataCalib::getFractionalColRowInScanHalf(const Polar3d<float>& point, ScanHalf half,
                                                   Kr_1_1::SVec2d<double>& out, int columnHint) const
{
    double phiE = point.phi();
    double thetaE = point.theta();
    if (calibVersion_ > 4) {
        // The conversion to encoder angles needs a real point on the beam, so a direction without
        // a distance cannot be looked up from version 5 on.
        if (std::round(point.r() * 100000.0f) == 0.0f)
            return false;
        const Kr_1_1::Vec3d<double> p = scanCartesianFromPolar(point.r(), point.phi(), point.theta());
        const Polar3d<double> enc = scan2DataAngles_.getEncAnglesAndRawDistance(p, half, true);
        phiE = enc.phi();
        thetaE = enc.theta();
        // Brings the angles into the range of the caches: theta 4.0 of the first half becomes 4.0
        // - 2 pi = -2.283, and phi of the second half gets back the half turn that
        // getPhiNonAxisCompensated takes off.
        if (half == FIRST_SCAN_HALF)
            thetaE = reduce2Pi(thetaE + PI) - PI;
        else
            phiE += PI;
    }
    double row = 0.0;
    const bool rowFound = getFractionalRowToTheta(thetaE, half, row);
    double column = 0.0;
    const bool columnFound = getFractionalColToPhi(phiE, rowIndex(row), half, column, columnHint);
    // Filled even when the row or column was not found: getColRow uses these clamped values to
    // choose the nearer half. Note the order, x is the column and y the row.
    out = Kr_1_1::SVec2d<double>(column, row);
    return rowFound && columnFound;
}

Kr_1_1::SVec2d<double> Scan2DataCalib::getColRow(const Polar3d<float>& point, bool nearest) const
{
    // The second half is asked only when the first does not see the direction: its answer
    // would not be used.
    Kr_1_1::SVec2d<double> a, b;
    if (getFractionalColRowInScanHalf(point, FIRST_SCAN_HALF, a, -1))
        return a;
    if (getFractionalColRowInScanHalf(point, SECOND_SCAN_HALF, b, -1))
        return b;
    if (!nearest)
        return Kr_1_1::SVec2d<double>(-1.0, -1.0);
    // Both halves failed, so a and b hold each half's substitute cell. Each is turned back into a
    // point at distance 100, and the phi of those points is compared with the query.
    Kr_1_1::Vec3d<float> pa, pb;
    getCartPointFromFractRowColAndDistance(a.y, a.x, 100.0, pa);
    getCartPointFromFractRowColAndDistance(b.y, b.x, 100.0, pb);
    // Signed circular differences: a candidate just below the query is near, not 2 pi away.
    const double da = cyclicDistance(scanPolarFromCartesian(pa).phi(), point.phi());
    const double db = cyclicDistance(scanPolarFromCartesian(pb).phi(), point.phi());
    // On a tie the second half wins.
    return db <= da ? b : a;
}

} // namespace Tz
