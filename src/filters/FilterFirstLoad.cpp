/*
 * Builds the stray filtering of a first load from nested filter lists. A combination copies the
 * preset, puts the caller's values over it and adds two stages, the first of which marks
 * candidates in the point flags for the second to judge. Its run then makes sure that these marks
 * do not outlive an incomplete second stage.
 */
#include "filters/FilterFirstLoad.h"

#include "filters/FilterLog.h"

namespace Tz {

namespace Kelvo {

KELVO_CLASS_DEFINE(FilterStrayCombination, MultiFilterBase, "FilterStrayCombination")

namespace {

// The neighbourhood of the first load: two chords through the centre.
constexpr int TWO_CHORDS = 1;

} // namespace

// Built on the first call and shared from then on; the constructor changes its own copy, never
// this record.
const FilterStrayCombination::Parameters& FilterStrayCombination::preset()
{
    static const Parameters p = [] {
        Parameters r;
        r.streak.gapLength = 6;
        r.streak.fitLength = 5;
        r.streak.jumpFactor = 0.005;
        r.streak.fitDeviationFactor = 0.005;
        r.streak.smoothStepLimit = 0.025;
        r.streak.maxDirectionCross = 0.25;
        r.streak.lineDistanceFactor = 0.05;
        r.streak.linesAreColumns = true;
        r.lineLength = 15;
        r.noiseFactor = 0.015;
        r.steepFactor = 0.1;
        r.extraFactor = 4.0;
        r.spikeLimit = 0.5;
        r.useStreakTest = true;
        r.candidateFlagValue = 2;
        r.useDarkTest = false;
        r.darkThreshold = 100;
        r.directions.windowSize = 3;
        r.directions.distTolerance = 0.02;
        r.directions.neighbourFraction = 0.5;
        r.directions.neighbourhoodType = TWO_CHORDS;
        r.directions.useCandidateFlag = true;
        // The same bit as candidateFlagValue above. Change both together, or the second stage
        // looks for marks the first does not set.
        r.directions.candidateFlagMask = 2;
        return r;
    }();
    return p;
}

FilterStrayCombination::FilterStrayCombination(int darkThreshold, int windowSize, double distTolerance,
                                               double neighbourFraction, int neighbourhoodType, unsigned threads)
    : parameters_(preset()), threads_(threads)
{
    // The overrides must come before the addFilter calls, since the stages are built from
    // parameters_ as it stands then.
    parameters_.useDarkTest = true;
    parameters_.darkThreshold = darkThreshold;
    parameters_.directions.windowSize = windowSize;
    parameters_.directions.distTolerance = distTolerance;
    parameters_.directions.neighbourFraction = neighbourFraction;
    parameters_.directions.neighbourhoodType = neighbourhoodType;
    // The order matters: the second stage relies on the marks of the first, and run looks at
    // filters_[1] as the second.
    addFilter(Kr_1_1::SmartPtr<FilterBase>(new FilterStrayPreparation(parameters_, threads)));
    addFilter(Kr_1_1::SmartPtr<FilterBase>(new FilterStrayWithDirections(parameters_.directions, threads)));
}

FilterStrayCombination::~FilterStrayCombination() = default;

int FilterStrayCombination::run(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    const int hits = MultiFilterBase::run(scan);
    // The size is checked first so that the index is valid; with any other number of stages the
    // marks are cleared.
    const bool secondWhole = filters_.size() == 2 && filters_[1]->lastRunComplete();
    if (!scan || secondWhole)
        return hits;
    // Left in the flags, the candidate mark would make later runs and readers take these
    // points for strays still to be judged.
    if (!clearFlagBits(parameters_.directions.candidateFlagMask))
        filterlog::entry(1,
                         Kr_1_1::String(L"Stray candidate marks not cleared: point data not available"),
                         __LINE__, "Tz::Kelvo::FilterStrayCombination::run");
    return hits;
}

} // namespace Kelvo

KELVO_CLASS_DEFINE(FilterFirstLoad, Kelvo::MultiFilterBase, "FilterFirstLoad")

FilterFirstLoad::FilterFirstLoad(const DefaultFilterSettings& s, unsigned threads)
{
    // The combination is itself a filter list, so both its stages count as one filter here.
    addFilter(Kr_1_1::SmartPtr<Kelvo::FilterBase>(new Kelvo::FilterStrayCombination(
        s.darkThreshold, s.strayWindowSize, s.strayDistTolerance, s.strayNeighbourFraction, Kelvo::TWO_CHORDS, threads)));
}

FilterFirstLoad::~FilterFirstLoad() = default;

} // namespace Tz
