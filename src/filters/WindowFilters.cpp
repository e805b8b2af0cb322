/*
 * Decides for one window centre at a time whether its point is to be deleted. Each apply either
 * sets the point's entry in the mask and returns 1, or returns 0 and leaves the mask alone.
 * FilterDarkPoints and FilterDistZone judge the centre by itself, FilterStray against its window.
 * FilterDarkPoints needs prepareRun first, which chooses its reflectance getter.
 */
#include "filters/WindowFilters.h"

#include <algorithm>
#include <cmath>

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterDarkPoints, FilterBlock, "FilterDarkPoints")
KELVO_CLASS_DEFINE(FilterDistZone, FilterBlock, "FilterDistZone")
KELVO_CLASS_DEFINE(FilterStray, FilterBlock, "FilterStray")
KELVO_CLASS_DEFINE(FilterStrayWithDirections, FilterStray, "FilterStrayWithDirections")

// ---- FilterDarkPoints --------------------------------------------------------------------------

FilterDarkPoints::FilterDarkPoints() : FilterDarkPoints(100) {}

FilterDarkPoints::FilterDarkPoints(int threshold) : FilterBlock(1, 1, 0), threshold_(threshold) {}

FilterDarkPoints::FilterDarkPoints(const FilterDarkPoints& other) = default;

FilterDarkPoints::~FilterDarkPoints() = default;

int FilterDarkPoints::prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    // The pointer is moved into the base call, so the code below reads scan_ instead. A failed
    // start is closed with finishRun before its code is returned.
    if (const int result = FilterBlock::prepareRun(std::move(scan)); result != 0) {
        finishRun(0);
        return result;
    }
    // A getter of an earlier scan may not suit this one.
    getter_ = scan_ ? reflectionGetterOf(*scan_) : nullptr;
    return 0;
}

std::shared_ptr<FilterDarkPoints::ReflectionGetter> FilterDarkPoints::reflectionGetterOf(const Scan2DataBase& scan)
{
    // A class may be absent from the registry or listed with an empty function; both end in null,
    // and isDarkPoint then falls back to the stored reflectance.
    if (const auto* entry = PointSetOps::Filtering::getReflOperation.find(scan.getClassType()))
        if (entry->second)
            return entry->second(&scan);
    return nullptr;
}

Kr_1_1::SmartPtr<FilterBlock> FilterDarkPoints::clone() const
{
    return Kr_1_1::SmartPtr<FilterBlock>(new FilterDarkPoints(*this));
}

bool FilterDarkPoints::isDarkPoint(const ScanPt& point, const ReflectionGetter* getter, int threshold)
{
    const Color& c = point.color;
    if (c.hasColor()) {
        // The comparison below is strict: with threshold 100, a max + min of 12 gives 96 and is
        // dark, 13 gives 104 and is not.
        const int lightness = (static_cast<int>(std::max({c.r, c.g, c.b})) + static_cast<int>(std::min({c.r, c.g, c.b}))) * 8;
        return lightness < threshold;
    }
    if (getter)
        return getter->getReflection(point) < threshold;
    return static_cast<int>(c.rawReflectance()) < threshold;
}

int FilterDarkPoints::apply(int row, int col, DeletionMask& mask)
{
    // Null points are not skipped: a deleted point that is dark is marked and counted again.
    if (!scan_ || !centreCell().valid || !centreCell().exists)
        return 0;
    if (!isDarkPoint(centreCell().point, getter_.get(), threshold_))
        return 0;
    // The mask is indexed by column first, the reverse of the parameter order.
    mask[static_cast<size_t>(col)][static_cast<size_t>(row)] = true;
    return 1;
}

// ---- FilterDistZone ----------------------------------------------------------------------------

FilterDistZone::FilterDistZone() : FilterDistZone(0.0, 100.0, 0) {}

FilterDistZone::FilterDistZone(double minimum, double maximum, unsigned threads)
    : FilterBlock(1, 1, threads), minimum_(minimum), maximum_(maximum)
{
}

FilterDistZone::FilterDistZone(const FilterDistZone& other) = default;

FilterDistZone::~FilterDistZone() = default;

Kr_1_1::SmartPtr<FilterBlock> FilterDistZone::clone() const
{
    return Kr_1_1::SmartPtr<FilterBlock>(new FilterDistZone(*this));
}

int FilterDistZone::apply(int row, int col, DeletionMask& mask)
{
    if (!scan_ || !centreCell().valid || !centreCell().exists)
        return 0;
    const double d = centreCell().distance;
    // Both limits belong to the zone, so [0, 100] keeps a distance of exactly 100. A NaN fails
    // both comparisons and is marked.
    if (d >= minimum_ && d <= maximum_)
        return 0;
    mask[static_cast<size_t>(col)][static_cast<size_t>(row)] = true;
    return 1;
}

// ---- FilterStray -------------------------------------------------------------------------------

FilterStray::FilterStray(int size, double distTolerance, double neighbourFraction, int threads)
    : FilterBlock(size, size, static_cast<unsigned>(std::max(0, threads))),
      distTolerance_(distTolerance),
      neighbourFraction_(std::clamp(neighbourFraction, 0.0, 1.0))
{
}

FilterStray::FilterStray(const FilterStray& other) = default;

FilterStray::~FilterStray() = default;

Kr_1_1::SmartPtr<FilterBlock> FilterStray::clone() const { return Kr_1_1::SmartPtr<FilterBlock>(new FilterStray(*this)); }

void FilterStray::setDistTolerance(double tolerance) { distTolerance_ = tolerance; }

int FilterStray::apply(int row, int col, DeletionMask& mask)
{
    const WindowCell& centre = centreCell();
    if (!scan_ || !centre.valid || !centre.exists)
        return 0;
    const float d = centre.distance;
    if (d == 0.0f)
        return 0;
    int valid = 0;
    int close = 0;
    for (int j = 0; j < h_; ++j) {
        const WindowCell* cells = cellRow(j);
        for (int k = 0; k < w_; ++k) {
            const WindowCell& o = cells[k];
            // The centre is recognised by its address, so cellRow must hand out the very cells
            // centreCell refers to, or the centre would count as its own neighbour.
            if (!o.valid || &o == &centre)
                continue;
            // Counted before the distance is looked at, so a valid cell without a point still
            // raises the number of close neighbours needed.
            ++valid;
            // 0 without a point
            if (o.distance != 0.0f && std::fabs(static_cast<double>(d) - o.distance) < distTolerance_)
                ++close;
        }
    }
    // With 8 valid neighbours and a fraction of 0.3 the limit is 2.4: 3 close ones keep the point,
    // 2 do not. With no valid neighbours 0 >= 0 holds and the point stays.
    if (close >= valid * neighbourFraction_)
        return 0;
    mask[static_cast<size_t>(col)][static_cast<size_t>(row)] = true;
    return 1;
}

} // namespace Tz::Kelvo
