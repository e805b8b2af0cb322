#pragma once
// The stray combination and the filter set of a scan's first load.
//
//   FilterStrayCombination  the stray preparation (dark points, streaks and spikes deleted,
//                           stray candidates marked) followed by the stray filter with
//                           directions over the candidates, both from one parameter record:
//                           a built-in preset with the caller's few values;
//   FilterFirstLoad         one combination from the application's default filter settings.
#include "filters/FilterBase.h"
#include "filters/LineFilters.h"

#include "host/scanner/AppSettings.h"

namespace Tz {

namespace Kelvo {

class FilterStrayCombination : public MultiFilterBase {
public:
    KELVO_CLASS();
    using Parameters = StrayCombinationParameters;

    // The preset with the dark test on and the caller's values; threads 0: hardware
    // concurrency.
    FilterStrayCombination(int darkThreshold, int windowSize, double distTolerance, double neighbourFraction,
                           int neighbourhoodType, unsigned threads);
    ~FilterStrayCombination() override;

    // Both stages in order; the sum of their hits. When the second stage did not run whole,
    // the candidate bits it would have cleared are cleared in every point.
    int run(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;

    // The record every combination starts from.
    static const Parameters& preset();
    // The record the stages were built from.
    const Parameters& getParameters() const noexcept { return parameters_; }
    unsigned getThreadCount() const noexcept { return threads_; }

private:
    Parameters parameters_;
    unsigned threads_ = 0;
};

} // namespace Kelvo

class FilterFirstLoad : public Kelvo::MultiFilterBase {
public:
    KELVO_CLASS();

    // One stray combination of the settings' dark threshold, window, tolerance and fraction
    // with two chords as its neighbourhood. threads 0: hardware concurrency (the scan load
    // passes 0).
    FilterFirstLoad(const DefaultFilterSettings& settings, unsigned threads);
    ~FilterFirstLoad() override;
};

} // namespace Tz
