/*
 * Tests the points of a scan line while they move through two rings kept in step, one of distances
 * and one of coordinates. Each processPoint call pushes one point and judges an older one, which
 * by then has neighbours on both sides; endLine pushes null points so that the last points of the
 * line get their turn. Results that touch data shared between blocks are queued in the copy and
 * written in finishWorker: the streak filter's clears of a shared mask, and the candidate flags of
 * the preparation filter. The preparation filter reuses the rings and the streak test and adds a
 * classification by line fits.
 */
#include "filters/LineFilters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterStreak, FilterLineBase, "FilterStreak")
KELVO_CLASS_DEFINE(FilterStrayPreparation, FilterStreak, "FilterStrayPreparation")

namespace {

using Vec3 = FilterStreak::Vec3;
using Basis = std::vector<std::pair<double, double>>;

bool isNull(const Vec3& p) noexcept { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }

// A pair (a, b) stands for the polynomial a + b x.
double value(const std::pair<double, double>& p, double x) noexcept { return p.first + p.second * x; }

// The polynomials 1 and x (as many as there are abscissae, at most two) orthonormalised over
// the abscissae by Gram-Schmidt.
template <class Xs>
Basis orthonormalBasis(const Xs& xs, size_t count)
{
    // For the abscissae 0 to 4 the first polynomial is 1 / sqrt(5), and x less its projection is x
    // - 2 with norm sqrt(10), which gives about (-0.632, 0.316). A single abscissa yields the
    // constant only, none an empty basis.
    Basis basis;
    const size_t n = std::min<size_t>(count, 2);
    for (size_t i = 0; i < n; ++i) {
        std::pair<double, double> p = i == 0 ? std::pair(1.0, 0.0) : std::pair(0.0, 1.0);
        for (const auto& q : basis) {
            double projection = 0.0;
            for (size_t k = 0; k < count; ++k)
                projection += value(q, xs[k]) * value(p, xs[k]);
            p.first -= projection * q.first;
            p.second -= projection * q.second;
        }
        double norm = 0.0;
        for (size_t k = 0; k < count; ++k)
            norm += value(p, xs[k]) * value(p, xs[k]);
        norm = std::sqrt(norm);
        // A polynomial that vanishes at all abscissae cannot be scaled to length 1; stopping
        // avoids a division by 0.
        if (norm == 0.0)
            break;
        basis.emplace_back(p.first / norm, p.second / norm);
    }
    return basis;
}

// A vector whose squared length x 10^16 rounds to 0 becomes (1, 0, 0).
Vec3 normalised(const Vec3& v) noexcept
{
    const double squared = v.squaredLength();
    // This catches lengths below about 7.1e-9. Callers thus get a unit vector even for coinciding
    // points and can keep the zero vector as the sign for no direction.
    if (std::round(squared * 1e16) == 0.0)
        return Vec3(1.0, 0.0, 0.0);
    return v / std::sqrt(squared);
}

} // namespace

// ---- FilterStreak ------------------------------------------------------------------------------

void FilterStreak::Parameters::initDefault()
{
    gapLength = 6;
    fitLength = 5;
    jumpFactor = 0.005;
    fitDeviationFactor = 0.005;
    smoothStepLimit = 0.025;
    maxDirectionCross = 0.25;
    lineDistanceFactor = 0.05;
    linesAreColumns = true;
    sharedMask.reset();
}

FilterStreak::FilterStreak(const Parameters& parameters, unsigned threads)
    : FilterLineBase(parameters.linesAreColumns, threads)
{
    setParameters(parameters);
}

FilterStreak::FilterStreak(const FilterStreak& other) = default;

FilterStreak::~FilterStreak() = default;

void FilterStreak::setParameters(const Parameters& p)
{
    // Both lengths are checked on their own first, so the unsigned sum cannot wrap round. Nothing
    // has been assigned yet, so a throw leaves the filter as it was.
    if (p.gapLength > MAX_SPAN || p.fitLength > MAX_SPAN || p.gapLength + 2 * p.fitLength == 0 ||
        p.gapLength + 2 * p.fitLength > MAX_SPAN)
        throw std::invalid_argument("streak filter: gapLength + 2 fitLength must lie in 1 .. " +
                                    std::to_string(MAX_SPAN) + ", not " + std::to_string(p.gapLength) + " + 2 x " +
                                    std::to_string(p.fitLength));
    parameters_ = p;
    sharedMask_ = p.sharedMask;
    sharedClears_.clear();
    const size_t span = static_cast<size_t>(p.gapLength + 2 * p.fitLength);
    distances_.resize(span);
    points_.resize(span);
    // The ring may be larger than the span asked for, and the newest point sits at its end, so the
    // window is laid over the last span positions. With the defaults the span is 6 + 2 * 5 = 16:
    // counted from leading_, the fit windows are 0 to 4 and 11 to 15, the tested point is at 8 and
    // is judged 7 pushes after its own.
    capacity_ = distances_.capacity();
    leading_ = capacity_ - span;
    tested_ = leading_ + span / 2;
    fitLength_ = static_cast<size_t>(p.fitLength);
    fitPositions_.resize(fitLength_);
    for (size_t i = 0; i < fitLength_; ++i)
        fitPositions_[i] = static_cast<int>(i);
    // Computed once for a window without gaps; fitLineValue builds another basis when distances
    // are missing.
    basis_ = orthonormalBasis(fitPositions_, fitLength_);
}

void FilterStreak::finishRun(int hits)
{
    if (!sharedMask_)
        FilterLineBase::finishRun(hits);
}

Kr_1_1::SmartPtr<FilterLineBase> FilterStreak::clone() const
{
    auto* copy = new FilterStreak(*this);
    // Clears still queued in the original stay with it, so they are not applied a second time by
    // the copy.
    copy->sharedClears_.clear();
    return Kr_1_1::SmartPtr<FilterLineBase>(copy);
}

void FilterStreak::pushPoint(const ScanPt& p) noexcept
{
    // Both rings take one entry per call, so the same index means the same point in either. A null
    // point gets distance 0, which the tests read as no point here.
    const Vec3 v(p.x, p.y, p.z);
    points_.push(v);
    distances_.push(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}

int FilterStreak::processPoint(const ScanPt& point, int position, DeletionMask& mask)
{
    pushPoint(point);
    if (!isStreakPoint())
        return 0;
    // With the default parameters pushing position 20 tests position 13. At the start of a line
    // the result is negative, and the slot tested then holds distance 0 and is no streak point.
    const int tested = testedLinePosition(position);
    if (!sharedMask_) {
        markForDeletion(tested, mask);
    } else if (tested >= 0 && currentLine() >= 0) {
        const int row = linesAreColumns_ ? tested : currentLine();
        const int col = linesAreColumns_ ? currentLine() : tested;
        // Queued and not cleared at once, because blocks run in parallel and neighbouring bits of
        // a vector<bool> share a word. The pair is in row, column order whichever way the lines
        // run.
        sharedClears_.emplace_back(row, col);
    }
    return 1;
}

int FilterStreak::endLine(DeletionMask& mask)
{
    int hits = 0;
    const int past = currentLinePosition();
    // processPoint is virtual, so a derived filter runs its own tests here. With the defaults and
    // a line of 100 positions, the pushes at 100 to 107 test positions 93 to 100, the last being a
    // null point that gives no hit. These null points also keep the old line's coordinates out of
    // the next line's fit windows.
    for (size_t i = tested_; i < capacity_; ++i)
        hits += processPoint(nullPoint_, past + static_cast<int>(i - tested_), mask);
    // distance(-4) can reach back beyond a short window, so old distances must not stay in the
    // ring.
    distances_.clear();
    return hits;
}

void FilterStreak::finishWorker(PtDataAccessLock*)
{
    if (!sharedMask_)
        return;
    DeletionMask& shared = *sharedMask_;
    for (const auto& [row, col] : sharedClears_)
        if (static_cast<size_t>(row) < shared.size() && static_cast<size_t>(col) < shared[static_cast<size_t>(row)].size())
            shared[static_cast<size_t>(row)][static_cast<size_t>(col)] = false;
    // Emptied so that another call does not apply the same clears again.
    sharedClears_.clear();
}

bool FilterStreak::isStreakPoint() const
{
    const double d0 = distance(0);
    if (d0 == 0.0 || !isDistanceJump())
        return false;
    // The allowed deviation grows with the square of the distance between 1 and 40 m: with the
    // default factor it is 0.005 m up to 1 m, 0.5 m at 10 m and 8 m from 40 m on.
    const double f = std::min(std::max(d0, 1.0), 40.0);
    const double threshold = f * f * parameters_.fitDeviationFactor;
    // Both windows have to miss the point. An empty window yields 0, so the deviation is then the
    // whole distance.
    return std::fabs(fitLineValue(leading_, leading_ + fitLength_, tested_) - d0) >= threshold &&
           std::fabs(fitLineValue(capacity_ - fitLength_, capacity_, tested_) - d0) >= threshold &&
           !isStraightContinuation();
}

bool FilterStreak::isDistanceJump() const
{
    double d[9];  // D(-4) .. D(4)
    for (int k = -4; k <= 4; ++k)
        d[k + 4] = distance(k);
    const auto D = [&d](int k) { return d[k + 4]; };
    // With the default factor the limit is 0.05 m at 10 m and 0.025 m at 5 m or nearer. The
    // central difference below turns a steady slope of s per position into 12 s * 0.1 = 1.2 s, so
    // at 10 m slopes above about 0.042 m per position count as a jump.
    const double g = std::max(D(0), 5.0) * parameters_.jumpFactor;
    if (D(-2) != 0.0 && D(-1) != 0.0 && D(0) != 0.0 && D(1) != 0.0 && D(2) != 0.0 &&
        std::fabs(8.0 * D(1) - D(2) - 8.0 * D(-1) + D(-2)) * 0.1 > g)
        return true;
    // Two small steps rule a jump out, but only after the central difference has found none, and
    // before the one-sided ones are tried.
    if (D(-1) != 0.0 && D(0) != 0.0 && D(1) != 0.0 && std::fabs(D(0) - D(-1)) < parameters_.smoothStepLimit &&
        std::fabs(D(1) - D(0)) < parameters_.smoothStepLimit)
        return false;
    constexpr double C25_12 = 2.083333333333333;
    constexpr double C4_3 = 1.3333333333333333;
    // One-sided difference over the four points before, which gives a steady slope its own value.
    // It still works where the points after are missing; the mirrored form at the end covers the
    // opposite case.
    if (D(-4) != 0.0 && D(-3) != 0.0 && D(-2) != 0.0 && D(-1) != 0.0 &&
        std::fabs(0.25 * D(-4) - C4_3 * D(-3) + 3.0 * D(-2) - 4.0 * D(-1) + C25_12 * D(0)) > g)
        return true;
    if (D(1) == 0.0 || D(2) == 0.0 || D(3) == 0.0 || D(4) == 0.0)
        return false;
    return std::fabs(C4_3 * D(3) - 0.25 * D(4) - 3.0 * D(2) + 4.0 * D(1) - C25_12 * D(0)) > g;
}

double FilterStreak::fitLineValue(size_t first, size_t end, size_t at) const
{
    if (end <= first)
        return 0.0;
    const size_t n = end - first;
    // Converted before subtracting, since the point may lie before the window and size_t would
    // wrap. With the defaults x is 8 for the leading window and -3 for the trailing one, so the
    // line is extended beyond its points.
    const double x = static_cast<double>(at) - static_cast<double>(first);
    // The prepared basis holds only for a window of fitLength_ positions without a gap.
    bool full = n == fitLength_;
    for (size_t k = 0; full && k < n; ++k)
        full = distances_.at(first + k) != 0.0;
    if (full) {
        double result = 0.0;
        for (const auto& p : basis_) {
            double projection = 0.0;
            for (size_t k = 0; k < n; ++k)
                projection += value(p, static_cast<double>(k)) * distances_.at(first + k);
            result += projection * value(p, x);
        }
        return result;
    }
    std::vector<double> xs, ds;
    for (size_t k = 0; k < n; ++k)
        if (const double d = distances_.at(first + k); d != 0.0) {
            // The original offset is kept as abscissa, so a gap does not pull the remaining points
            // together. One distance alone gives a constant line, and none leaves the result 0.
            xs.push_back(static_cast<double>(k));
            ds.push_back(d);
        }
    double result = 0.0;
    for (const auto& p : orthonormalBasis(xs, xs.size())) {
        double projection = 0.0;
        for (size_t k = 0; k < xs.size(); ++k)
            projection += value(p, xs[k]) * ds[k];
        result += projection * value(p, x);
    }
    return result;
}

Vec3 FilterStreak::windowDirection(size_t first, size_t end) const
{
    // The value end stands for not found.
    size_t a = end, b = end;
    for (size_t k = first; k < end; ++k)
        if (!isNull(points_.at(k))) {
            a = k;
            break;
        }
    // Counts with k - 1, as an unsigned k could never fall below a first of 0.
    for (size_t k = end; k > first; --k)
        if (!isNull(points_.at(k - 1))) {
            b = k - 1;
            break;
        }
    if (a == end || b == end || a == b)
        return Vec3();
    return normalised(points_.at(b) - points_.at(a));
}

Vec3 FilterStreak::windowMean(size_t first, size_t end) const
{
    Vec3 sum;
    int n = 0;
    for (size_t k = first; k < end; ++k)
        if (const Vec3 p = points_.at(k); !isNull(p)) {
            sum += p;
            ++n;
        }
    return n ? sum / static_cast<double>(n) : sum;
}

bool FilterStreak::isStraightContinuation() const
{
    const Vec3 a = windowDirection(leading_, leading_ + fitLength_);
    const Vec3 b = windowDirection(capacity_ - fitLength_, capacity_);
    if (isNull(a) || isNull(b))
        return false;
    // For unit vectors the cross product's length is the sine of the angle, so the default 0.25
    // allows about 14.5 degrees. Opposite directions pass as well. Comparing squares saves the
    // root.
    const double cross = a.cross(b).squaredLength();
    if (cross > parameters_.maxDirectionCross * parameters_.maxDirectionCross)
        return false;
    const Vec3 m = windowMean(leading_, leading_ + fitLength_);
    const Vec3 n = windowMean(capacity_ - fitLength_, capacity_);
    const Vec3 p = points_.at(tested_);
    // With the default factor the width is 0.05 m up to 10 m and 0.2 m at 20 m. As a and b have
    // length 1, each cross product below is the distance of p from the line through that window's
    // mean.
    const double w = std::max(p.squaredLength() / 100.0, 1.0) * parameters_.lineDistanceFactor;
    if ((m - p).cross(a).length() > w)
        return false;
    return (n - p).cross(b).length() <= w;
}

// ---- FilterStrayPreparation -------------------------------------------------------------------

namespace {

// half = (lineLength - 1) / 2 (0 for lineLength 0 or below), cut so that 2 half + 1 fits the
// ring span.
int halfLength(const StrayCombinationParameters& p)
{
    const auto length = static_cast<uint64_t>(std::max(0, p.lineLength));
    uint64_t half = length == 0 ? 0 : (length - 1) / 2;
    const uint64_t span = p.streak.gapLength + 2 * p.streak.fitLength;
    // The defaults do get cut: a length of 17 gives half 8, but the span is 16, so half becomes 15
    // / 2 = 7. The span is at least 1 here, because the FilterStreak base is constructed first and
    // throws otherwise.
    if (span < 2 * half + 1)
        half = (span - 1) / 2;
    return static_cast<int>(half);
}

} // namespace

void StrayCombinationParameters::initDefault()
{
    streak.initDefault();
    lineLength = 17;
    noiseFactor = 0.01;
    steepFactor = 0.1;
    extraFactor = 4.0;
    spikeLimit = 0.5;
    useStreakTest = true;
    candidateFlagValue = 2;
    useDarkTest = false;
    darkThreshold = 100;
    directions.initDefault();
}

FilterStrayPreparation::FilterStrayPreparation(const StrayCombinationParameters& p, unsigned threads)
    : FilterStreak(p.streak, threads),
      half_(halfLength(p)),
      noiseFactor_(p.noiseFactor),
      steepFactor_(p.steepFactor),
      extraFactor_(p.extraFactor),
      spikeLimit_(p.spikeLimit),
      useStreakTest_(p.useStreakTest),
      useDarkTest_(p.useDarkTest),
      darkThreshold_(p.darkThreshold),
      candidateFlagValue_(static_cast<uint8_t>(p.candidateFlagValue))
{
}

FilterStrayPreparation::FilterStrayPreparation(const FilterStrayPreparation& other) = default;

FilterStrayPreparation::~FilterStrayPreparation() = default;

int FilterStrayPreparation::prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    // The scan is moved into the base call, so the getter is looked up through scan_.
    if (const int result = FilterStreak::prepareRun(std::move(scan)); result != 0) {
        finishRun(0);
        return result;
    }
    getter_ = scan_ ? FilterDarkPoints::reflectionGetterOf(*scan_) : nullptr;
    return 0;
}

Kr_1_1::SmartPtr<FilterLineBase> FilterStrayPreparation::clone() const
{
    auto* copy = new FilterStrayPreparation(*this);
    copy->sharedClears_.clear();
    return Kr_1_1::SmartPtr<FilterLineBase>(copy);
}

void FilterStrayPreparation::addCandidate(int line, int position)
{
    // Comparing with the last entry is enough because lines are fed in order. Callers must pass a
    // position of 0 or more, as it is cast to an unsigned index.
    if (candidates_.empty() || candidates_.back().line != line)
        candidates_.push_back(CandidateLine{line, {}});
    std::vector<bool>& bits = candidates_.back().positions;
    if (static_cast<size_t>(position) >= bits.size())
        bits.resize(static_cast<size_t>(position) + 1, false);
    bits[static_cast<size_t>(position)] = true;
}

bool FilterStrayPreparation::isCandidate(int line, int position) const
{
    for (const CandidateLine& c : candidates_)
        if (c.line == line)
            return position >= 0 && static_cast<size_t>(position) < c.positions.size() &&
                   c.positions[static_cast<size_t>(position)];
    return false;
}

int FilterStrayPreparation::processPoint(const ScanPt& point, int position, DeletionMask& mask)
{
    if (useDarkTest_ && FilterDarkPoints::isDarkPoint(point, getter_.get(), darkThreshold_)) {
        // The dark test looks at the point just received, not at the tested one, so it marks
        // position itself. Pushing the null point in its place keeps the rings in step and stops
        // the dark point from supporting its neighbours or being judged again.
        markForDeletion(position, mask);
        pushPoint(nullPoint_);
    } else {
        pushPoint(point);
    }
    const int code = classifyPoint(tested_, half_);
    const int tested = testedLinePosition(position);
    // The streak test goes before the switch, so a streak is deleted even where the code alone
    // would make it a candidate or let it stay as steep. Smooth points are exempt.
    if (useStreakTest_ && code != SMOOTH && isStreakPoint()) {
        markForDeletion(tested, mask);
        return 1;
    }
    switch (code) {
    case NOISY:
    case FEW_NEIGHBOURS:
        if (currentLine() >= 0 && tested >= 0)
            addCandidate(currentLine(), tested);
        // Candidates count as hits although nothing is marked for deletion.
        return 1;
    case SPIKE:
        markForDeletion(tested, mask);
        return 1;
    default:
        return 0;
    }
}

void FilterStrayPreparation::finishWorker(PtDataAccessLock* lock)
{
    FilterStreak::finishWorker(lock);
    if (!scan_)
        return;
    const GridCells cells(scan_.get());
    for (const CandidateLine& c : candidates_)
        for (size_t j = 0; j < c.positions.size(); ++j) {
            if (!c.positions[j])
                continue;
            const int position = static_cast<int>(j);
            const SelectItem item = linesAreColumns_ ? cells.item(position, c.line) : cells.item(c.line, position);
            if (item.index < 0)
                continue;
            Color color = scan_->getColor(item);
            // Adds the bits to those already set: flags of 1 with value 2 become 3.
            color.flags = static_cast<uint8_t>(color.flags | candidateFlagValue_);
            scan_->setColor(item, color);
        }
}

int FilterStrayPreparation::classifyPoint(size_t t, int n) const
{
    // Positions outside the ring read as missing points, which matters because the spike test
    // needs two neighbours on each side even when n is 1.
    const auto ringDistance = [this](int64_t p) {
        return p < 0 || p >= static_cast<int64_t>(capacity_) ? 0.0 : distances_.at(static_cast<size_t>(p));
    };
    const double d0 = ringDistance(static_cast<int64_t>(t));
    if (d0 == 0.0)
        return SMOOTH;
    if (n <= 0)
        return FEW_NEIGHBOURS;
    // D(-n) .. D(n), and D(-2) .. D(2) for the spike test, read once.
    const int span = std::max(n, 2);
    constexpr int LOCAL = 64;
    double local[2 * LOCAL + 1];
    std::vector<double> heap;
    double* base = local;
    // Windows of up to 64 neighbours a side stay on the stack, which spares an allocation per
    // point; the default half of 7 does.
    if (span > LOCAL) {
        heap.resize(2 * static_cast<size_t>(span) + 1);
        base = heap.data();
    }
    // Pointing at the middle makes the negative indices down to -span valid.
    double* d = base + span;  // d[k] = D(k)
    for (int k = -span; k <= span; ++k)
        d[k] = ringDistance(static_cast<int64_t>(t) + k);

    // With the default noise factor m is 0.01 up to 20 m, 0.02 at 40 m and 0.1 from 200 m on.
    const double m = std::min(std::max(0.05 * d0, 1.0), 10.0) * noiseFactor_;
    const auto allValid = [d](int from, int to) {
        for (int k = from; k <= to; ++k)
            if (d[k] == 0.0)
                return false;
        return true;
    };
    // The least-squares line of distance over position through [from, to]: smooth when its
    // mean squared residual lies below m^2, flat when its slope lies below the limit too. The
    // sums are taken of D(k) - D(0), which keeps them small.
    const double limit = std::min(d0, 100.0) * steepFactor_ * 0.1;
    // Set by flat as a side effect: a window that fits a line but is too steep is remembered, and
    // later gives STEEP instead of a noisy code. The default slope limit at 20 m is 0.2 per
    // position.
    bool smooth = false;
    const auto flat = [&](int from, int to, double spread) {
        const int count = to - from + 1;
        // Measured from the window's centre the abscissae sum to 0, so mean and slope separate and
        // the slope is simply sxy / spread.
        const double centre = 0.5 * (from + to);
        double sy = 0.0, syy = 0.0, sxy = 0.0;
        for (int k = from; k <= to; ++k) {
            const double y = d[k] - d0;
            sy += y;
            syy += y * y;
            sxy += (k - centre) * y;
        }
        // Rounding can push the difference slightly below 0, hence the max.
        const double residual = std::max(0.0, syy - sy * sy / count - sxy * sxy / spread);
        if (residual / count >= m * m)
            return false;
        smooth = true;
        return std::fabs(sxy / spread) < limit;
    };
    const int h = n / 2;
    const double half = 0.5 * n;
    // The sums of squared offsets from the centre in closed form: for n = 7 the side windows of 8
    // points give 42, and the centred window with h = 3 gives 28.
    const double sideSpread = (half + 1.0) * half * (n + 1.0) / 3.0;
    const double centredSpread = h * (h + 1.0) * (2.0 * h + 1.0) / 3.0;
    // Each window is usable only when all its distances are non-zero; the first flat one
    // decides.
    const bool backward = allValid(-n, -1);
    if (backward && flat(-n, 0, sideSpread))
        return SMOOTH;
    const bool forward = allValid(1, n);
    if (forward && flat(0, n, sideSpread))
        return SMOOTH;
    // With n = 1 there is no centred window, as its spread would be 0 and flat divides by it.
    const bool centred = h > 0 && ((backward && forward) || allValid(-h, h));
    if (!backward && !forward && !centred)
        return FEW_NEIGHBOURS;
    if (centred && flat(-h, h, centredSpread))
        return SMOOTH;
    if (smooth)
        return STEEP;

    // Noisy in every usable window: a spike or not.
    if (d[1] <= 0.0 || d[-1] <= 0.0)
        return NOISY;
    // With neighbours at 10.0 and 10.1 and the point at 12, the offset from their mean is 1.95,
    // above the default limit 0.5, so the spike checks go on.
    if (std::fabs(d0 - 0.5 * (d[-1] + d[1])) <= spikeLimit_)
        return NOISY;
    // If the next point lies midway between this one and the one after it, the distances run on in
    // a line, so this is no lone outlier.
    if (d[2] != 0.0 && std::fabs(d[1] - 0.5 * (d[2] + d0)) <= m)
        return NOISY;
    // D(1) again, not D(-1): the check as the filter has always made it.
    if (d[-2] != 0.0 && std::fabs(d[1] - 0.5 * (d[-2] + d0)) <= m)
        return NOISY;
    return SPIKE;
}

} // namespace Tz::Kelvo
