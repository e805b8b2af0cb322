// Angles of cells, polar and Cartesian forms of points, the cell of a direction, and the base
// forms of the point accessors.
#include "scan/Scan2DataBase.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Points.h"
#include "host/model/AttrValues.h"
#include "scan/ScanLocks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double INV_TWO_PI = 0.5 / std::numbers::pi;
// The calibrated angle formulas are kept away from zero distances.
constexpr double DISTANCE_FOR_ZERO = 1e4;

// The cell search runs per point of a scan; these stay inline (the library forms are calls).
// Beyond +-1e9 and for NaN the integer results saturate at +-(INT_MAX / 2).
constexpr double INT_LIMIT = 1e9;

// NaN counts as negative here. Half the int range leaves room for the small offsets callers add to
// the result, such as f + 1 in the column estimate.
int saturated(double v) { return v != v || v < 0.0 ? INT_MIN / 2 : INT_MAX / 2; }

// round(v) as an int, halves away from zero.
int roundToInt(double v)
{
    // The condition is negated so that NaN, which fails both comparisons, also takes this branch.
    // Converting it to an integer would be undefined.
    if (!(v > -INT_LIMIT && v < INT_LIMIT))
        return saturated(v);
    // The cast truncates towards zero and f keeps the sign of v: 2.5 gives 2 and 0.5, so 3, and
    // -2.5 gives -2 and -0.5, so -3.
    const long long i = static_cast<long long>(v);
    const double f = v - static_cast<double>(i);
    return static_cast<int>(i + (f >= 0.5 ? 1 : f <= -0.5 ? -1 : 0));
}

// floor(v) as an int.
int floorToInt(double v)
{
    if (!(v > -INT_LIMIT && v < INT_LIMIT))
        return saturated(v);
    // Truncation moves negative values up, which is then corrected: -1.2 becomes -1 and then -2,
    // while -2.0 stays.
    const long long i = static_cast<long long>(v);
    return static_cast<int>(v < static_cast<double>(i) ? i - 1 : i);
}

// True below 0.000005 in magnitude. NaN is not zero here, as it saturates to a large negative
// number.
bool isZeroDistance(double d) { return roundToInt(d * 100000.0) == 0; }

// x reduced into [0, 2 pi).
double reduceTurn(double x)
{
    // For x = -0.5 the floor is -1 and the result about 5.783. A tiny negative x can round up to
    // exactly 2 pi, and a saturated floor leaves r far outside the range; both become 0.
    double r = x - TWO_PI * floorToInt(x * INV_TWO_PI);
    if (r >= TWO_PI || r < 0.0)
        r = 0.0;
    return r;
}

// fmod(x, 2 pi) for the angle differences of the search (a few turns at most).
double fmodTurn(double x)
{
    // Like fmod, the cast truncates and the result keeps the sign of x: -7 gives about -0.717.
    // Callers must therefore expect negative values. NaN and very large values go to the library.
    if (!(x > -INT_LIMIT && x < INT_LIMIT))
        return std::fmod(x, TWO_PI);
    return x - TWO_PI * static_cast<double>(static_cast<long long>(x * INV_TWO_PI));
}

} // namespace

// ---- angles ----------------------------------------------------------------------------------

Scan2DataBase::Geometry Scan2DataBase::geometry() const
{
    // Collects what the angle formulas need, so a caller can evaluate many cells without locking
    // for each. calib stays unset when its cache cannot be validated, which sends callers down
    // their uncalibrated path.
    Geometry g;
    // The cache set-up takes a model-context hold, so it runs before the write lock.
    if (validateCalibCache())
        g.calib = getCalib();
    // Grid size and view angles are read under one lock, so they belong to the same state of the
    // scan.
    ScanWriteLockGuard lock(this);
    const SVec2i s = sizeColRows();
    g.cols = s.x;
    g.rows = s.y;
    if (viewDef && !viewDef->isNull()) {
        g.hasView = true;
        g.rowStart = viewDef->getRowStartAngle();
        g.rowEnd = viewDef->getRowEndAngle();
        g.colStart = viewDef->getColStartAngle();
        g.colEnd = viewDef->getColEndAngle();
    }
    return g;
}

namespace {

// The innermost open scope of this thread. The scopes form a list through outer_, so several scans
// can have one open at the same time.
thread_local Scan2DataBase::GeometryScope* openGeometryScope = nullptr;

} // namespace

// The geometry is a snapshot taken once, before the scope is registered. Changes to the view or
// the calibration while it is open do not reach lookups that go through it.
Scan2DataBase::GeometryScope::GeometryScope(const Scan2DataBase& scan)
    : scan_(&scan), geometry_(scan.geometry()), outer_(openGeometryScope)
{
    openGeometryScope = this;
}

// Restoring outer_ is right only if scopes close in reverse order of opening and on the thread
// that opened them, as automatic variables do.
Scan2DataBase::GeometryScope::~GeometryScope() { openGeometryScope = outer_; }

// Searches from the innermost scope outwards for one of this scan, and otherwise fills local. The
// reference points into the scope or into local, so it must not outlive either.
const Scan2DataBase::Geometry& Scan2DataBase::pointGeometry(Geometry& local) const
{
    for (const GeometryScope* s = openGeometryScope; s; s = s->outer_)
        if (s->scan_ == this)
            return s->geometry_;
    local = geometry();
    return local;
}

// Takes a new geometry snapshot on each call and uses the distance as given. The forms without a
// distance replace a zero one when there is a calibration.
double Scan2DataBase::getPhi(int row, int col, double distance) const { return geometry().phi(row, col, distance); }

double Scan2DataBase::getTheta(int row, int col, double distance) const
{
    return geometry().theta(row, col, distance);
}

// Without a calibration the angles do not depend on the distance, so the cell's distance is
// only read with one.
double Scan2DataBase::getPhi(int row, int col) const
{
    const Geometry g = geometry();
    if (!g.calib)
        return g.phi(row, col, 0.0);
    // A cell with distance 0 is evaluated as if its point lay at 1e4, so empty cells still get an
    // angle.
    const double d = getDistance(row, col);
    return g.phi(row, col, isZeroDistance(d) ? DISTANCE_FOR_ZERO : d);
}

double Scan2DataBase::getTheta(int row, int col) const
{
    const Geometry g = geometry();
    if (!g.calib)
        return g.theta(row, col, 0.0);
    const double d = getDistance(row, col);
    return g.theta(row, col, isZeroDistance(d) ? DISTANCE_FOR_ZERO : d);
}

double Scan2DataBase::getPhi(const SelectItem& item) const
{
    const SVec2i c = getCoord2d(item);
    return getPhi(c.y, c.x);
}

double Scan2DataBase::getTheta(const SelectItem& item, double distance) const
{
    const SVec2i c = getCoord2d(item);
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> cal = getCalib())
        return cal->getTheta(c.y, c.x, distance);
    return getTheta(c.y, c.x, distance);
}

// Measures the step between the columns at one and two tenths of the width, in the middle row.
// With 5000 columns that is phi at 1000 minus phi at 500, divided by 500. Fewer than 10 columns
// leave no such distance, so the base class answers.
double Scan2DataBase::getPhiPerCol() const
{
    const SVec2i s = sizeColRows();
    const int k = s.x / 10;
    if (k == 0)
        return PointSet::getPhiPerCol();
    double delta = getPhi(s.y / 2, 2 * k) - getPhi(s.y / 2, k);
    // A jump across the turn is undone here: from 3.1 to -3.0 the difference is -6.1, and one turn
    // more makes it about 0.183. This needs the true angle between the two columns to be under
    // half a turn. The fmod keeps the loops short, and NaN passes through them.
    if (std::fabs(delta) > PI)
        delta = std::fmod(delta, TWO_PI);
    while (delta > PI)
        delta -= TWO_PI;
    while (delta < -PI)
        delta += TWO_PI;
    return delta / k;
}

double Scan2DataBase::getPhiRange() const
{
    const SVec2i s = sizeColRows();
    double delta = getPhi(s.y / 2, s.x - 1) - getPhi(s.y / 2, 0);
    // An empty grid would divide by zero, and a non-finite span cannot be mended by adding turns.
    if (s.x <= 0 || !std::isfinite(delta))
        return delta;
    // Whole turns until the span per column is 1e-4 or more, added at once.
    if (delta / s.x < 0.0001) {
        // With 5000 columns the span must reach 0.5, so a difference of -0.01 gets one turn and
        // becomes about 6.273. The loop below makes up for rounding that leaves the result just
        // short, and its bound keeps it finite.
        delta += std::ceil((0.0001 * s.x - delta) / TWO_PI) * TWO_PI;
        for (int i = 0; i < 4 && delta / s.x < 0.0001; ++i)
            delta += TWO_PI;
    }
    return delta;
}

double Scan2DataBase::getThetaRange() const
{
    const SVec2i s = sizeColRows();
    // Below calibration version 5 the corner angles are taken at distance 0, from 5 on at each
    // corner cell's own distance. getStartTheta makes the same choice and must stay in step,
    // because the cell search combines the two. A missing hardware reports -1 and counts as below
    // 5.
    if (getCalibVersion() < 5)
        return getTheta(s.y - 1, s.x - 1, 0.0) - getTheta(0, 0, 0.0);
    return getTheta(s.y - 1, s.x - 1) - getTheta(0, 0);
}

double Scan2DataBase::getStartPhi() const { return getPhi(static_cast<int>(sizeRows() / 2), 0); }

double Scan2DataBase::getStartTheta() const
{
    if (getCalibVersion() < 5)
        return getTheta(0, 0, 0.0);
    return getTheta(0, 0);
}

// The last column of the first half. Without a usable calibration the view is split in the middle:
// 1000 columns give 499.
int Scan2DataBase::getIndexEndFirstHalf() const
{
    if (validateCalibCache())
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> cal = getCalib())
            return cal->getIndexEndFirstHalf();
    return static_cast<int>(viewCols() / 2 - 1);
}

int Scan2DataBase::getCalibVersion() const
{
    ScanWriteLockGuard lock(this);
    return hardware ? hardware->getCalibVersion() : -1;
}

int Scan2DataBase::getScanResolution() const
{
    ScanWriteLockGuard lock(this);
    if (!hardware)
        return 0;
    // A factor of 0 cannot be divided by and gives 0, the same answer as no hardware.
    const int factor = hardware->getVerticalResolutionFactor();
    if (factor == 0)
        return 0;
    return hardware->getOversample() * ConstScannerHW::convertTriggerModeToSubsample(hardware->getTriggerMode()) /
           factor;
}

double Scan2DataBase::getPixelAspectRatio() const
{
    ScanWriteLockGuard lock(this);
    if (!scannerParam)
        return 0.0;
    return attrDoubleValue(scannerParam->getAttribute(107));
}

// ---- polar and Cartesian forms ---------------------------------------------------------------

Polar3d<float> Scan2DataBase::getPolar(int row, int col) const
{
    const ScanPt p = getScanPt(row, col);
    const ScanPt& null = PointContainer::nullScanPt;
    // A null point has no direction of its own, so the angles come from the cell's place in the
    // grid and the distance is 0.
    if (p.x == null.x && p.y == null.y && p.z == null.z) {
        Polar3d<double> e(0.0, 0.0, 0.0);
        getEstimatedPolar(e, SVec2i(col, row));
        return Polar3d<float>(static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.z));
    }
    // In the polar form x is the distance, y is phi and z is theta.
    const ScanPolar3d<float> q(p.x, p.y, p.z);
    return Polar3d<float>(q.x, q.y, q.z);
}

Polar3d<float> Scan2DataBase::getPolar(int64_t index) const
{
    const SVec2i c = getCoord2d(index);
    return getPolar(c.y, c.x);
}

Polar3d<float> Scan2DataBase::getPolar(const SelectItem& item) const
{
    const SVec2i c = getCoord2d(item);
    return getPolar(c.y, c.x);
}

// With a calibration all three values are written and the distance is 0. Without one just the
// angles are set and out.x keeps what the caller put there, which is why getPolar starts from
// zeros.
void Scan2DataBase::getEstimatedPolar(Polar3d<double>& out, const SVec2i& colRow) const
{
    const Geometry g = geometry();
    if (g.calib) {
        // The calibration's caches hold the grid's rows and columns only.
        if (colRow.x < 0 || colRow.y < 0 || colRow.x >= g.cols || colRow.y >= g.rows) {
            out = Polar3d<double>(0.0, 0.0, 0.0);
            return;
        }
        const Polar3d<double> p = g.calib->getPolar(colRow.y, colRow.x, 100.0);
        out = Polar3d<double>(0.0, p.y, p.z);
        return;
    }
    out.y = static_cast<float>(g.phi(colRow.y, colRow.x, 0.0));
    out.z = static_cast<float>(g.theta(colRow.y, colRow.x, 0.0));
}

// ---- the cell of a direction -----------------------------------------------------------------

Scan2DataBase::PropertyCache Scan2DataBase::getPropertyCache() const
{
    // These values cost several angle evaluations, so a loop over many points gathers them once
    // and passes them to getColRow. They are a snapshot and must be gathered again after the grid,
    // the view or the calibration changes.
    PropertyCache c;
    c.startPhi = getStartPhi();
    c.startTheta = getStartTheta();
    const SVec2i s = sizeColRows();
    c.columns = s.x;
    c.rows = s.y;
    c.phiPerCol = getPhiPerCol();
    c.thetaRange = getThetaRange();
    c.geometry = geometry();
    return c;
}

CPoint Scan2DataBase::getColRow(const Polar3d<float>& polar) const
{
    const SVec2i s = sizeColRows();
    return getColRowFromPolar(polar, getStartPhi(), getStartTheta(), s.x, s.y, getPhiPerCol(), getThetaRange(),
                              geometry());
}

CPoint Scan2DataBase::getColRow(const Polar3d<float>& polar, const PropertyCache& cache) const
{
    return getColRowFromPolar(polar, cache.startPhi, cache.startTheta, cache.columns, cache.rows, cache.phiPerCol,
                              cache.thetaRange, cache.geometry);
}

// The estimate comes from the start angles and steps; rows and then columns are refined by
// walking towards the smallest angular error. Every walk stays inside the grid and ends after
// at most one pass over it.
CPoint Scan2DataBase::getColRowFromPolar(const Polar3d<float>& polar, double startPhi, double startTheta,
                                         int columns, int rows, double phiPerCol, double thetaRange,
                                         const Geometry& g) const
{
    // The step sizes are divided by below, so an empty grid or a zero or non-finite step has no
    // answer but (-1, -1).
    const CPoint none(-1, -1);
    if (columns <= 0 || rows <= 0 || !std::isfinite(phiPerCol) || phiPerCol == 0.0)
        return none;
    // The sign is kept: t is negative when theta falls with the row number, and the walk below
    // uses that to choose its direction.
    const double t = thetaRange / rows;
    if (!std::isfinite(t) || t == 0.0)
        return none;

    const double h = polar.y;
    const double e = polar.z;
    // Per point: multiplications by the reciprocals instead of divisions.
    const double perCol = 1.0 / phiPerCol;
    const double perRow = 1.0 / t;
    // Columns are compared at each cell's own distance, with zero replaced as in getPhi, while
    // thetaAt compares rows at distance 0.
    const auto phiAt = [&](int row, int col) {
        if (!g.calib)
            return g.phi(row, col, 0.0);
        const double d = getDistance(row, col);
        return g.phi(row, col, isZeroDistance(d) ? DISTANCE_FOR_ZERO : d);
    };
    const auto thetaAt = [&](int row, int col) { return g.theta(row, col, 0.0); };

    // Column estimate, in the second half when the first does not hold it.
    const int f = g.calib ? g.calib->getIndexEndFirstHalf() : g.cols / 2 - 1;
    const bool twoHalves = f >= 0 && f + 1 < columns;
    // Starting half a step early makes the floor pick the nearest column. With a start of 0 and a
    // step of 0.001, h = 0.0026 gives 3.1 and so column 3.
    int col = floorToInt((reduceTurn(h - (startPhi - phiPerCol / 2.0)) * perCol));
    // The second half has its own start angle, at column f + 1, so the estimate is repeated from
    // there and shifted by f + 1.
    if (twoHalves && (col < 0 || col > f))
        col = floorToInt((reduceTurn(h - (phiAt(rows / 2, f + 1) - phiPerCol / 2.0)) * perCol)) + f + 1;
    if (col == -1)
        col = 0;
    if (col == columns)
        col = columns - 1;

    // Row estimate. The range spans rows - 1 steps but is divided by rows, so the estimate of
    // the outermost rows can land one past the grid: -1 and rows are taken back, as columns are.
    int row = roundToInt(((e - startTheta) * perRow));
    if (row == -1)
        row = 0;
    if (row == rows)
        row = rows - 1;
    // An estimate still outside the grid is returned unrefined, since the refinement reads real
    // cells. Callers must check the range of the result.
    if (col < 0 || col >= columns || row < 0 || row >= rows)
        return CPoint(col, row);

    // Row refinement.
    double base = thetaAt(row, col);
    // One jump by the predicted row error saves most of the walk. It is skipped when it would
    // leave the grid.
    const int k = roundToInt(((e - base) * perRow));
    if (k != 0 && row + k >= 0 && row + k < rows) {
        row += k;
        base = thetaAt(row, col);
    }
    {
        // The error times the signed step gives the direction: both positive or both negative
        // means higher row numbers.
        const int dir = (e - base) * t > 0.0 ? 1 : -1;
        double prev = std::fabs(e - base);
        for (int r = row + dir; r >= 0 && r < rows; r += dir) {
            const double err = std::fabs(e - thetaAt(r, col));
            // Equal errors do not stop the walk, so in a run of equally good rows the last one
            // reached is taken.
            if (err > prev)
                break;
            prev = err;
            row = r;
        }
    }

    // Column refinement by the scan's own phi.
    const auto nextTo = [&](double a) { return a + roundToInt((h - a) * INV_TWO_PI) * TWO_PI; };
    // The second modulo makes negative columns positive: with 1000 columns, -3 becomes 997.
    const auto wrap = [&](long c) { return static_cast<int>(((c % columns) + columns) % columns); };
    double H = nextTo(phiAt(row, col));
    const int kc = roundToInt(((h - H) * perCol));
    if (kc != 0) {
        const int c2 = wrap(static_cast<long>(col) + kc);
        const double H2 = nextTo(phiAt(row, c2));
        // The jump is kept only if it lowers the error, because the real steps may differ from the
        // mean step it was computed with.
        if (std::fabs(h - H2) < std::fabs(h - H)) {
            col = c2;
            H = H2;
        }
    }
    double J = fmodTurn(h - H);
    if (J > PI)
        J -= TWO_PI;
    else if (J < -PI)
        J += TWO_PI;
    const double L = std::fabs(fmodTurn(h - phiAt(row, col)));
    // L ignores the turn and J accounts for it. If L is larger, h and the cell's phi lie on
    // different sides of the turn, and the walk, which compares errors measured like L, could be
    // led astray. The column then stays as the jump left it.
    if (L <= std::min(std::fabs(J), std::fabs(std::fabs(J) - TWO_PI))) {
        const int dir = J * phiPerCol > 0.0 ? 1 : -1;
        double prev = L;
        int c = col;
        // Columns wrap round where rows stop at the edge, so the step count is what ends the walk
        // after one pass.
        for (int step = 1; step < columns; ++step) {
            const int next = wrap(static_cast<long>(c) + dir);
            const double err = std::fabs(fmodTurn(h - phiAt(row, next)));
            if (err > prev)
                break;
            prev = err;
            c = next;
        }
        col = c;
    }
    return CPoint(col, row);
}

// A direction may be seen in more than one column, so every match the calibration reports is
// collected and the one nearest the hint's column wins. Without a calibration the hint is not
// used.
Scan2DataBase::SVec2i Scan2DataBase::getColRow(const Kr_1_1::Vec3d<double>& point, const SVec2i& hint) const
{
    const ScanPolar3d<double> polar(point.x, point.y, point.z);
    const Polar3d<float> pf(static_cast<float>(polar.x), static_cast<float>(polar.y), static_cast<float>(polar.z));
    const Geometry g = geometry();
    if (!g.calib) {
        const CPoint c = getColRow(pf);
        return SVec2i(c.x, c.y);
    }
    // A point at the origin has no direction to look up.
    if (isZeroDistance(polar.x))
        return SVec2i(-1, -1);
    std::vector<SVec2i> candidates;
    const long limit = static_cast<long>(g.cols) + 2;
    for (const ScanHalf half : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        // Each search resumes one column after the last match. It ends when nothing is found, when
        // the match does not advance, or at the limit, so a repeated answer cannot loop forever.
        int start = -1;
        for (long n = 0; n < limit; ++n) {
            Kr_1_1::SVec2d<double> found(0.0, 0.0);
            if (!g.calib->getFractionalColRowInScanHalf(pf, half, found, start))
                break;
            const SVec2i c(roundToInt(found.x), roundToInt(found.y));
            candidates.push_back(c);
            if (c.x + 1 <= start)
                break;
            start = c.x + 1;
        }
    }
    if (candidates.empty()) {
        const CPoint c = getColRow(pf);
        return SVec2i(c.x, c.y);
    }
    // Just the columns are compared, without wrapping: for hint 900, candidate 980 beats 20. On a
    // tie the earlier candidate stays, so the first half has precedence.
    const SVec2i* best = &candidates.front();
    for (const SVec2i& c : candidates)
        if (std::abs(static_cast<long>(c.x) - hint.x) < std::abs(static_cast<long>(best->x) - hint.x))
            best = &c;
    return *best;
}

// ---- point accessors (base forms) ------------------------------------------------------------

SelectItem Scan2DataBase::hitTest(long row, long col) const
{
    if (!hasValidData())
        return SelectItem();
    return hitTestInGrid(row, col, sizeColRows());
}

SelectItem Scan2DataBase::hitTestInRun(long row, long col, const SVec2i& size) const
{
    if (!hasValidData())
        return SelectItem();
    // The size comes from the caller, so a run of calls need not read it each time. It must be the
    // current grid size, as both the range check and the index depend on it.
    return hitTestInGrid(row, col, size);
}

SelectItem Scan2DataBase::hitTestInGrid(long row, long col, const SVec2i& s) const
{
    SelectItem item;
    // A cell outside the grid gives a default item, not an error.
    if (row < 0 || col < 0 || row >= s.y || col >= s.x)
        return item;
    item.index = static_cast<int64_t>(row) * s.x + col;
    item.row = static_cast<int>(row);
    item.column = static_cast<int>(col);
    return item;
}

SelectItem Scan2DataBase::hitTest(int64_t index) const
{
    SelectItem item;
    // Just the index is filled in. getCoord2d works out row and column from it when they are
    // needed.
    if (index >= 0 && static_cast<uint64_t>(index) < size())
        item.index = index;
    return item;
}

SelectItem Scan2DataBase::hitTest(const SVec2i& colRow) const { return hitTest(colRow.y, colRow.x); }

void Scan2DataBase::createSelectItem(int row, int col, SelectItem& out) const { out = createSelectItem(row, col); }

// The index uses numCols as the row stride: row 2, column 5 with 1000 columns gives 2005. Unlike
// in hitTestInGrid, nothing is range-checked.
SelectItem Scan2DataBase::createSelectItem(int row, int col) const
{
    SelectItem item;
    int cols;
    {
        ScanWriteLockGuard lock(this);
        cols = numCols;
    }
    item.index = static_cast<int64_t>(row) * cols + col;
    item.row = row;
    item.column = col;
    return item;
}

Scan2DataBase::SVec2i Scan2DataBase::getCoord2d(int64_t index) const
{
    // Index 2005 in 1000 columns gives (5, 2), column first. An empty grid gives (0, 0) instead of
    // a division by zero.
    const long c = sizeCols();
    if (c <= 0)
        return SVec2i(0, 0);
    return SVec2i(static_cast<int>(index % c), static_cast<int>(index / c));
}

Scan2DataBase::SVec2i Scan2DataBase::getCoord2d(const SelectItem& item) const
{
    // Row 0 with column 0 may mean that the item carries an index alone, so the index decides. For
    // the real first cell the index gives the same answer.
    if (item.row != 0 || item.column != 0)
        return SVec2i(item.column, item.row);
    return getCoord2d(item.index);
}

Scan2DataBase::SVec2i Scan2DataBase::getPosition2d(const SelectItem& item) const { return getCoord2d(item); }

Scan2DataBase::ScanPt Scan2DataBase::getScanPt(const SVec2i& colRow) const { return getScanPt(colRow.y, colRow.x); }

// A cell outside the grid would name another row's point: the null point.
Scan2DataBase::ScanPt Scan2DataBase::getScanPt(int row, int col) const
{
    const SVec2i s = sizeColRows();
    if (row < 0 || col < 0 || row >= s.y || col >= s.x)
        return PointContainer::nullScanPt;
    return getScanPt(static_cast<int64_t>(row) * s.x + col);
}

// The row, column and index forms end in the SelectItem form.
Scan2DataBase::ScanPt Scan2DataBase::getScanPt(int64_t index) const
{
    SelectItem item;
    item.index = index;
    return getScanPt(item);
}

void Scan2DataBase::getScanPt(const SelectItem& item, ScanPt& out) const { out = getScanPt(item); }

void Scan2DataBase::setScanPt(const SVec2i& colRow, const ScanPt& p) { setScanPt(colRow.y, colRow.x, p); }

void Scan2DataBase::setScanPt(const CPoint& colRow, const ScanPt& p)
{
    setScanPt(static_cast<int>(colRow.y), static_cast<int>(colRow.x), p);
}

void Scan2DataBase::setScanPt(int row, int col, const ScanPt& p)
{
    const SVec2i s = sizeColRows();
    // Writing outside the grid does nothing, as the computed index could name a cell in another
    // row.
    if (row < 0 || col < 0 || row >= s.y || col >= s.x)
        return;
    setScanPt(static_cast<int64_t>(row) * s.x + col, p);
}

void Scan2DataBase::setScanPt(int64_t index, const ScanPt& p)
{
    SelectItem item;
    item.index = index;
    setScanPt(item, p);
}

// The base form derives the distance from the stored position, so it changes whenever the point
// does.
double Scan2DataBase::getDistance(const SelectItem& item) const
{
    const ScanPt p = getScanPt(item);
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

double Scan2DataBase::getDistance(int row, int col) const { return getDistance(hitTest(static_cast<long>(row), static_cast<long>(col))); }

double Scan2DataBase::getDistance(int64_t index) const { return getDistance(hitTest(index)); }

void Scan2DataBase::setDistance(const SelectItem& item, double distance)
{
    // An item with a negative index names no cell, and the write is dropped.
    if (item.index < 0)
        return;
    ScanPt p = getScanPt(item);
    const SVec2i c = getCoord2d(item);
    // With a calibration the position is computed from row, column and distance in one step. The
    // point is read first and written back whole, so its colour survives.
    if (validateCalibCache()) {
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> cal = getCalib()) {
            Kr_1_1::Vec3d<float> pos = p.position();
            cal->getCartPointFromRowColAndDistance(c.y, c.x, distance, pos);
            p.setPosition(pos);
            setScanPt(item, p);
            return;
        }
    }
    // Otherwise theta is taken for the new distance and phi from the cell, and the position is
    // built from the two.
    const double theta = getTheta(item, distance);
    const double phi = getPhi(item);
    const Kr_1_1::Vec3d<double> q = scanCartesianFromPolar(distance, phi, theta);
    p.setPosition(Kr_1_1::Vec3d<float>(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)));
    setScanPt(item, p);
}

void Scan2DataBase::setDistance(int row, int col, double distance)
{
    setDistance(hitTest(static_cast<long>(row), static_cast<long>(col)), distance);
}

void Scan2DataBase::setDistance(int64_t index, double distance) { setDistance(hitTest(index), distance); }

Scan2DataBase::Color Scan2DataBase::getColor(const SelectItem& item) const { return getScanPt(item).color; }

Scan2DataBase::Color Scan2DataBase::getColor(int row, int col) const
{
    return getColor(hitTest(static_cast<long>(row), static_cast<long>(col)));
}

Scan2DataBase::Color Scan2DataBase::getColor(int64_t index) const { return getColor(hitTest(index)); }

void Scan2DataBase::setColor(const SelectItem& item, const Color& color)
{
    if (item.index < 0)
        return;
    // The whole point is read and written back so that its position is kept.
    ScanPt p = getScanPt(item);
    p.color = color;
    setScanPt(item, p);
}

void Scan2DataBase::setColor(int row, int col, const Color& color)
{
    setColor(hitTest(static_cast<long>(row), static_cast<long>(col)), color);
}

void Scan2DataBase::setColor(int64_t index, const Color& color) { setColor(hitTest(index), color); }

uint16_t Scan2DataBase::getReflection(const SelectItem& item) const { return scanPtReflection(getScanPt(item).color); }

uint16_t Scan2DataBase::getReflection(int row, int col) const
{
    return getReflection(hitTest(static_cast<long>(row), static_cast<long>(col)));
}

uint16_t Scan2DataBase::getReflection(int64_t index) const { return getReflection(hitTest(index)); }

// The base form derives reflection from the colour and has no place to store one, so the value is
// dropped.
void Scan2DataBase::setReflection(const SelectItem&, uint16_t) {}

double Scan2DataBase::getRawDistance(int row, int col) const
{
    const ScanPt p = getScanPt(row, col);
    // All-zero coordinates stand for no distance and are answered before the calibration is asked.
    if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
        return 0.0;
    const Geometry g = geometry();
    if (g.calib)
        return g.calib->getRawDistance(row, col, p.position());
    return std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y + static_cast<double>(p.z) * p.z);
}

// The base form keeps no raw distance and stores the point alone.
void Scan2DataBase::setScanPtAndRawDistance(const SelectItem& item, const ScanPt& point, double)
{
    setScanPt(item, point);
}

void Scan2DataBase::setLoadedScanPt(const SelectItem& item, const ScanPt& point, double rawDistance, Scan2DataCalib*)
{
    setScanPtAndRawDistance(item, point, rawDistance);
}

// A loaded raw point passes through setLoadedScanPt and setScanPtAndRawDistance to setScanPt. With
// a calibration its position is computed from the raw distance and the given one is replaced,
// while the colour stays. That path reads item.row and item.column directly, so an item holding
// just an index is not enough.
void Scan2DataBase::setLoadedRawPt(const SelectItem& item, const ScanPt& point, double rawDistance,
                                   Scan2DataCalib* calib)
{
    ScanPt placed = point;
    if (calib) {
        Kr_1_1::Vec3d<float> pos;
        calib->getCartPointFromRowColAndRawDistance(item.row, item.column, rawDistance, pos);
        placed.setPosition(pos);
    }
    setLoadedScanPt(item, placed, rawDistance, calib);
}

} // namespace Tz
