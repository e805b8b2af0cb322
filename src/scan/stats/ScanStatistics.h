#pragma once
// The statistics a scan load collects, which of them a load wants, and the functor base of
// the load workers that carry their own.
//
// Every worker fills a ScanStatistics of its own; the loading thread merges the workers'
// records (only those the evaluation asks for) after they ended, then finishes them once.
#include "scan/stats/StatisticValLimits.h"

#include "host/services/Functor.h"

namespace Tz {

struct ScanStatisticsEvaluation {
    bool wantReflStat = false;            // reflStat and reflStatNoDistance
    bool wantDistStat = false;            // distStat
    bool wantReflBrightenedStat = false;  // reflBrightenedStat
};

struct ScanStatistics {
    using Record = StatisticValLimitsSetRounded<double>;

    // All bin widths 1.0; the loaders then give the distance record its precision.
    ScanStatistics() = default;
    explicit ScanStatistics(double distBinWidth) { distStat.binWidth = distBinWidth; }

    // The records of `other` that the evaluation wants, merged into these.
    void merge(const ScanStatistics& other, const ScanStatisticsEvaluation& eval)
    {
        if (eval.wantReflStat) {
            reflStat.merge(other.reflStat);
            reflStatNoDistance.merge(other.reflStatNoDistance);
        }
        if (eval.wantReflBrightenedStat)
            reflBrightenedStat.merge(other.reflBrightenedStat);
        if (eval.wantDistStat)
            distStat.merge(other.distStat);
    }

    Record reflStat{0.0, 0.0, 0.0, 0.0, 1.0};            // reflectance of points with a distance
    Record reflStatNoDistance{0.0, 0.0, 0.0, 0.0, 1.0};  // reflectance of points without one
    Record distStat{0.0, 0.0, 0.0, 0.0, 1.0};            // distance of points that have one
    Record reflBrightenedStat{0.0, 0.0, 0.0, 0.0, 1.0};  // compensated reflectance, with a distance
};

// A load worker's functor: its result code, its own statistics and the evaluation it was
// given. The creator reads them after the worker ended.
class GenericFunctorReturn : public GenericFunctor {
public:
    explicit GenericFunctorReturn(const ScanStatisticsEvaluation& eval = {}, double distBinWidth = 1.0)
        : GenericFunctor(false), statistics(distBinWidth), evaluation(eval)
    {
    }

    int result = 0;
    ScanStatistics statistics;
    ScanStatisticsEvaluation evaluation;
};

} // namespace Tz
