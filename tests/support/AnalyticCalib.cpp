/*
 * Answers every calibration question from phiOf and thetaOf, which depend only on the grid size or
 * the given column angles. The overrides that count add to their counter first and then use these
 * two directly, so computing a point or searching a column does not raise the counts for phi and
 * theta. Structural calls change no angle; they append a line to a log guarded by a mutex.
 */
#include "support/AnalyticCalib.h"

#include <cmath>
#include <numbers>

namespace Tz::testsupport {

namespace {
constexpr double PI = std::numbers::pi;
// Brings an angle into the range from 0 to 2 pi: for -pi / 2 the floor is -1, which gives 3 pi /
// 2.
double reduceTurn(double x) { return x - 2.0 * PI * std::floor(x / (2.0 * PI)); }
} // namespace

AnalyticCalib::AnalyticCalib(int r, int c) : rows(r), cols(c), endFirstHalf_(c / 2 - 1) {}

// cols is declared before phis_, so the size is read before the vector is moved from; swapping the
// two members in the class would break this.
AnalyticCalib::AnalyticCalib(int r, std::vector<double> columnPhis)
    : rows(r), cols(static_cast<int>(columnPhis.size())), phis_(std::move(columnPhis)), endFirstHalf_(cols / 2 - 1)
{
}

double AnalyticCalib::phiOf(int col) const
{
    if (!phis_.empty())
        return col >= 0 && col < cols ? phis_[static_cast<size_t>(col)] : 0.0;
    return cols > 0 ? 2.0 * PI * col / cols : 0.0;
}

// Angles belong to row centres: with 4 rows, row 0 lies at 3 pi / 8 and row 3 at -3 pi / 8.
double AnalyticCalib::thetaOf(int row) const { return rows > 0 ? 0.5 * PI - PI * (row + 0.5) / rows : 0.0; }

double AnalyticCalib::getPhi(int, int col, double) const
{
    phiCalls.fetch_add(1);
    return phiOf(col);
}

double AnalyticCalib::getTheta(int row, int, double) const
{
    thetaCalls.fetch_add(1);
    return thetaOf(row);
}

bool AnalyticCalib::getFractionalColRowInScanHalf(const Polar3d<float>& point, ScanHalf half,
                                                  Kr_1_1::SVec2d<double>& out, int columnHint) const
{
    if (cols <= 0 || rows <= 0)
        return false;
    const int end = endFirstHalf_.load();
    const int first = half == FIRST_SCAN_HALF ? 0 : end + 1;
    const int last = half == FIRST_SCAN_HALF ? end : cols - 1;
    const double tolerance = PI / cols;
    for (int c = std::max(first, columnHint); c <= last; ++c) {
        double d = reduceTurn(point.y - phiOf(c));
        // Takes the short way round, so that a direction just below 2 pi is close to column 0: d =
        // 2 pi - 0.01 becomes -0.01.
        if (d > PI)
            d -= 2.0 * PI;
        if (std::fabs(d) <= tolerance) {
            const double row = (0.5 * PI - point.z) * rows / PI - 0.5;
            out = Kr_1_1::SVec2d<double>(c + d / (2.0 * tolerance), row);
            // out is set even when the row lies outside the grid and the result is false; no later
            // column is tried then.
            return row > -0.5 && row < rows - 0.5;
        }
    }
    return false;
}

void AnalyticCalib::getCartPointFromRowColAndDistance(int row, int col, double distance,
                                                      Kr_1_1::Vec3d<float>& out) const
{
    cartPointCalls.fetch_add(1);
    const double phi = phiOf(col), theta = thetaOf(row);
    // y runs against the sine of phi: theta 0, phi pi / 2 and distance 2 give the point (0, -2,
    // 0).
    out = Kr_1_1::Vec3d<float>(static_cast<float>(distance * std::cos(theta) * std::cos(phi)),
                               static_cast<float>(-distance * std::cos(theta) * std::sin(phi)),
                               static_cast<float>(distance * std::sin(theta)));
}

void AnalyticCalib::getCartPointFromRowColAndRawDistance(int row, int col, double raw, Kr_1_1::Vec3d<float>& out) const
{
    getCartPointFromRowColAndDistance(row, col, raw, out);
}

double AnalyticCalib::getRawDistance(int, int, const Kr_1_1::Vec3d<float>& p) const
{
    rawDistanceCalls.fetch_add(1);
    return std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y + static_cast<double>(p.z) * p.z);
}

bool AnalyticCalib::moveScanLineInfos(int destination, int source, uint64_t count)
{
    log("moveScanLineInfos(" + std::to_string(destination) + ", " + std::to_string(source) + ", " +
        std::to_string(count) + ")");
    return true;
}

bool AnalyticCalib::resizeScanLineInfos(uint64_t count)
{
    log("resizeScanLineInfos(" + std::to_string(count) + ")");
    return true;
}

void AnalyticCalib::copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib>, unsigned r, const CRect* rect, int factor,
                                  bool average)
{
    log("copyParamFrom(rows " + std::to_string(r) + ", rect " + (rect ? "yes" : "no") + ", factor " +
        std::to_string(factor) + ", average " + (average ? "yes" : "no") + ")");
}

int AnalyticCalib::load(FileInfo*, ScanViewDef*, int, const ScanDataRowToThetaConverter&, int, unsigned)
{
    loadCalls.fetch_add(1);
    return loadResult_.load();
}

std::vector<std::string> AnalyticCalib::structuralCalls() const
{
    std::lock_guard lock(logMutex_);
    return log_;
}

void AnalyticCalib::log(std::string call)
{
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(call));
}

} // namespace Tz::testsupport
