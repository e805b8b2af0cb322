/*
 * Judges whether the centre point of a moving window is stray, first by how many neighbours lie at
 * a similar distance and, when that leaves it open, by how many pass the neighbourhood's direction
 * threshold. apply runs both tests and marks a stray point in the deletion mask, which the
 * distance test also reads, so a point marked earlier in a column no longer supports later ones.
 * prepareRun has to come first, since it zeroes the counts and gives the neighbourhood its scan;
 * finishPass adds a copy's counts to the statistics that clones share and clears the candidate
 * flags of the points it recorded.
 */
#include "filters/WindowFilters.h"

#include <algorithm>
#include <cmath>

namespace Tz::Kelvo {

namespace {

// The result code of a run refused for want of a neighbourhood.
constexpr int NO_NEIGHBOURHOOD = 27;

bool isNullPoint(const FilterBase::ScanPt& p) noexcept { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }

} // namespace

void FilterStrayWithDirections::Parameters::initDefault()
{
    windowSize = 3;
    distTolerance = 0.02;
    neighbourFraction = 0.5;
    neighbourhoodType = 0;
    useCandidateFlag = false;
    candidateFlagMask = 0;
}

FilterStrayWithDirections::FilterStrayWithDirections(const Parameters& p, unsigned threads)
    : FilterStray(p.windowSize, p.distTolerance, p.neighbourFraction, 0),
      useCandidateFlag_(p.useCandidateFlag),
      candidateFlagMask_(p.candidateFlagMask),
      candidates_(8),
      statistics_(std::make_shared<Statistics>())
{
    threads_ = threads;
    candidates_.max_load_factor(1.0f);
    setNeighbourhood(p.neighbourhoodType);
}

// The neighbourhood is duplicated because each copy updates its own directions while it runs,
// whereas the statistics are shared by pointer so that the counts of all copies meet in one total.
FilterStrayWithDirections::FilterStrayWithDirections(const FilterStrayWithDirections& other)
    : FilterStray(other),
      nearFactor_(other.nearFactor_),
      neighbourhood_(other.neighbourhood_ ? other.neighbourhood_->duplicate() : nullptr),
      useCandidateFlag_(other.useCandidateFlag_),
      candidateFlagMask_(other.candidateFlagMask_),
      candidates_(other.candidates_),
      statistics_(other.statistics_)
{
}

FilterStrayWithDirections::~FilterStrayWithDirections() = default;

void FilterStrayWithDirections::setDistTolerance(double tolerance)
{
    FilterStray::setDistTolerance(tolerance);
    nearFactor_ = tolerance * 0.1;
}

void FilterStrayWithDirections::setNeighbourhood(int type)
{
    nearFactor_ = distTolerance_ * 0.1;
    // The sizes follow the window width but never start below 4: a width of 3 gives 4 and 9, a
    // width of 9 gives 5 and 10.
    const int minDirSize = std::max(w_ / 2 + 1, 4);
    const int maxDirSize = minDirSize + 5;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> built;
    if (type == 0)
        built = std::make_unique<Neighbour4BiDirections>(nearFactor_, distTolerance_, minDirSize, maxDirSize, nullptr);
    else if (type == 1)
        built = std::make_unique<Neighbour2BiDirections>(nearFactor_, distTolerance_, minDirSize, maxDirSize, nullptr);
    else
        built = std::make_unique<Neighbour4MonoDirections>(nearFactor_, distTolerance_, minDirSize, maxDirSize, nullptr);
    neighbourhood_ = built->duplicate();
}

int FilterStrayWithDirections::prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    // The scan is moved into the base call, so everything below has to read scan_ and not the
    // parameter.
    if (const int result = FilterStray::prepareRun(std::move(scan)); result != 0) {
        finishRun(0);
        return result;
    }
    statistics_->centres.store(0);
    statistics_->directionTests.store(0);
    centres_ = directionTests_ = 0;
    if (!neighbourhood_)
        return NO_NEIGHBOURHOOD;
    neighbourhood_->setScan(Kr_1_1::SmartPtr<const Scan2DataBase>(scan_.get()));
    return 0;
}

void FilterStrayWithDirections::beginColumn()
{
    // The last directions belong to the end of the previous column, so they are declared invalid
    // before the first centre of a new one.
    if (neighbourhood_)
        neighbourhood_->setOldDirsValid(false);
}

void FilterStrayWithDirections::finishPass(PtDataAccessLock*)
{
    // Each copy counts in plain members while it runs and adds them once here; zeroing them
    // afterwards keeps a second pass from adding the same counts again.
    statistics_->centres.fetch_add(centres_);
    statistics_->directionTests.fetch_add(directionTests_);
    centres_ = directionTests_ = 0;
    if (!scan_)
        return;
    // Clears the candidate bits and leaves the others: with mask 2, flags of 3 become 1. A mask of
    // 0 changes nothing.
    const unsigned char keep = static_cast<unsigned char>(~candidateFlagMask_);
    for (const auto& [col, rows] : candidates_)
        for (size_t r = 0; r < rows.size(); ++r) {
            if (!rows[r])
                continue;
            const int row = static_cast<int>(r);
            // Only the flags byte changes: a write of the whole point would re-encode the
            // distance of a distance store.
            Color c = scan_->getScanPt(SVec2i(col, row)).color;
            c.flags = static_cast<unsigned char>(c.flags & keep);
            scan_->setColor(row, col, c);
        }
}

std::vector<double> FilterStrayWithDirections::getPassWeights() const { return {0.95, 0.05}; }

Kr_1_1::SmartPtr<FilterBlock> FilterStrayWithDirections::clone() const
{
    auto* copy = new FilterStrayWithDirections(*this);
    copy->centres_ = copy->directionTests_ = 0;
    return Kr_1_1::SmartPtr<FilterBlock>(copy);
}

void FilterStrayWithDirections::recordCandidate(int col, int row)
{
    std::vector<bool>& rows = candidates_[col];
    // A column gets its bit vector with its first candidate, so columns without any take no space.
    // Should the grid have no rows, the vector stays empty and the bounds check below drops the
    // entry.
    if (rows.empty())
        rows.assign(static_cast<size_t>(std::max(0, grid().size().y)), false);
    if (row >= 0 && static_cast<size_t>(row) < rows.size())
        rows[static_cast<size_t>(row)] = true;
}

int FilterStrayWithDirections::apply(int row, int col, DeletionMask& mask)
{
    const WindowCell& centre = centreCell();
    if (!scan_ || !centre.valid || !centre.exists || isNullPoint(centre.point))
        return 0;
    if (useCandidateFlag_ && (centre.point.color.flags & candidateFlagMask_) == 0)
        return 0;
    ++centres_;
    const BandResult bands = evaluateDistanceBands(row, col, centre.distance, mask);
    bool hit = bands == BandResult::Delete;
    if (bands == BandResult::Undecided)
        hit = !passesDirectionTest(row, col);
    // Recorded whether or not the point is a hit, so that finishPass also clears the flag of
    // points that stay.
    if (useCandidateFlag_)
        recordCandidate(col, row);
    if (!hit)
        return 0;
    // Set at once and not at the end of the column, because evaluateDistanceBands looks at this
    // column's bits for the centres that follow.
    mask[static_cast<size_t>(col)][static_cast<size_t>(row)] = true;
    return 1;
}

FilterStrayWithDirections::BandResult FilterStrayWithDirections::evaluateDistanceBands(int row, int col, float d,
                                                                                       const DeletionMask& mask) const
{
    // The tolerance is the floor of both limits, which otherwise grow with the distance. With the
    // default 0.02, a point at 20 m gets a near limit of 20 * 0.002 = 0.04 and a far limit of 20 *
    // 0.1 = 2.
    const double nearLimit = std::max(d * nearFactor_, distTolerance_);
    const double farLimit = std::max(d * 5.0 * distTolerance_, distTolerance_);
    const double fraction = neighbourFraction_;
    const WindowCell* centre = &centreCell();
    int n = w_ * h_;  // cells not yet looked at, this one included
    int g = 0;        // neighbours looked at
    int j = 0;        // near ones
    int f = 0;        // far-only ones
    const std::vector<bool>& ownColumn = mask[static_cast<size_t>(col)];
    for (int wr = 0; wr < h_; ++wr) {
        const WindowCell* cells = cellRow(wr);
        for (int wc = 0; wc < w_; ++wc, --n) {
            const WindowCell& o = cells[wc];
            if (&o == centre || !o.valid)
                continue;
            // The centre's own column: earlier centres of it may be marked already.
            if (!o.exists || o.distance <= 0.0f ||
                (wc == halfW_ && ownColumn[static_cast<size_t>(row - halfH_ + wr)])) {
                // A missing or already marked neighbour counts as looked at but supports nothing,
                // so gaps speak against the centre. Invalid cells are skipped above and lower the
                // number required instead.
                ++g;
                continue;
            }
            const double delta = std::fabs(static_cast<double>(d) - o.distance);
            if (delta < nearLimit) {
                ++j;
                // g + n is the most neighbours that can still count, so later cells cannot
                // overturn this. In a full 3 x 3 window at fraction 0.5, four near ones are enough
                // once the centre is passed: 8 * 0.5 = 4.
                if (j >= (g + n) * fraction)
                    return BandResult::Keep;
                ++g;
            } else {
                ++g;
                if (delta < farLimit)
                    ++f;
            }
        }
        const double limit = (g + n) * fraction;
        if (j >= limit)
            return BandResult::Keep;
        // Even if all n cells left were near, the quota would be missed. In a full 3 x 3 window
        // with no near or far neighbour in two rows, g is 5 and n is 3, and 0 + 3 + 0 < 8 * 0.5
        // decides.
        if (f + n + j < limit)
            return BandResult::Delete;
    }
    if (h_ == 0)
        return BandResult::Undecided;
    return g * fraction > f + j ? BandResult::Delete : BandResult::Undecided;
}

bool FilterStrayWithDirections::passesDirectionTest(int row, int col)
{
    ++directionTests_;
    if (!neighbourhood_)
        return true;
    // When the directions cannot be updated the point fails, and apply marks it; without a
    // neighbourhood it passes.
    if (!neighbourhood_->updateDirections(SVec2i(col, row)))
        return false;
    const double fraction = neighbourFraction_;
    const WindowCell* centre = &centreCell();
    int counted = 0;  // valid neighbours before this one
    int inside = 0;
    int n = w_ * h_;  // cells not yet visited, this one included
    for (int wr = 0; wr < h_; ++wr) {
        const WindowCell* cells = cellRow(wr);
        for (int wc = 0; wc < w_; ++wc, --n) {
            const WindowCell& o = cells[wc];
            if (&o == centre || !o.valid)
                continue;
            if (o.exists && !isNullPoint(o.point) && neighbourhood_->isPointInThreshold(o.point)) {
                ++inside;
                if (inside >= (counted + n) * fraction)
                    return true;
            }
            ++counted;
        }
    }
    // Without a valid neighbour this compares 0 with 0, so the point passes.
    return inside >= counted * fraction;
}

} // namespace Tz::Kelvo
