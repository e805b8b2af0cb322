// One step of the search of the optimised parameter: a row of candidate values evaluated
// against one seam line at the same time, and their ranking.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "targets/seamline/WaitAll.h"

#include "host/services/PartialProgress.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <mutex>

namespace Tz {

namespace {

// An entry whose errors all failed has no cost: it goes behind every entry that has one.
void rank(SeamLineBasedAngularCompensation::OptimizationStats& list, int costFunction)
{
    using Entry = SeamLineBasedAngularCompensation::StatisticsPair;
    const auto key = [costFunction](const Entry& e) {
        return SeamLineBasedAngularCompensation::statsToVec3dd(e.second)[static_cast<size_t>(costFunction)];
    };
    std::stable_sort(list.begin(), list.end(), [&](const Entry& a, const Entry& b) {
        const bool emptyA = a.second.count == 0, emptyB = b.second.count == 0;
        // When just one of the two is empty, a goes first exactly if b is the empty one; costs are
        // compared only between entries of the same kind.
        if (emptyA != emptyB)
            return emptyB;
        return key(a) < key(b);
    });
}

} // namespace

// The order of the components is a contract with rank(), which uses costFunction as the index: 0
// ranks by mean, 1 by median, 2 by count.
Kr_1_1::Vec3d<double> SeamLineBasedAngularCompensation::statsToVec3dd(const Statistics& stats)
{
    return {stats.mean, stats.median, static_cast<double>(stats.count)};
}

// The fourth component is taken from index 4; index 3 is skipped.
Kr_1_1::Vec4d<double> SeamLineBasedAngularCompensation::anglesToVec4dd(const Scan2DataAnglesTrafo& t)
{
    return {t[DegreesOfFreedom(0)], t[DegreesOfFreedom(1)], t[DegreesOfFreedom(2)], t[DegreesOfFreedom(4)]};
}

// Evaluates each candidate in its own task. perSeamLine gets a new entry per evaluated candidate,
// while combined gathers the values of equal transformations, including entries it held before the
// call. Returns 24 when cancelled, in which case the lists may hold only some of the candidates,
// otherwise 0.
int SeamLineBasedAngularCompensation::doOptimization(const Scan2DataAnglesTrafo& trafo, DegreesOfFreedom axis,
                                                     double width, double step, const SeamLine& seamLine,
                                                     const std::vector<Polar>& points, const std::vector<Cell>& cells,
                                                     OptimizationStats& combined, OptimizationStats& perSeamLine,
                                                     const std::shared_ptr<IProgress>& progressSink)
{
    // A zero step gives infinity or NaN here, which the next line turns into no candidates at all.
    const double quotient = std::round(width / step);
    const int n = std::isfinite(quotient) && quotient > 0.0 ? static_cast<int>(std::min(quotient, double(INT_MAX))) : 0;
    std::mutex listsMutex;
    const double centre = trafo[axis];
    std::vector<std::future<void>> tasks;
    tasks.reserve(static_cast<size_t>(std::max(n, 0)));
    try {
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<IProgress> part;
            if (progressSink)
                part = std::make_shared<PartialProgress>(progressSink, 1.0 / n);
            // Everything but i and part is captured by reference, so this frame must outlive every
            // task.
            tasks.push_back(std::async(std::launch::async, [&, i, part] {
                if (cancelled())
                    return;
                Scan2DataAnglesTrafo t(trafo);
                // The row starts half a width below the centre and leaves out the upper end: width
                // 1, step 0.25 and centre 0 give -0.5, -0.25, 0 and 0.25.
                t.set(axis, static_cast<double>(i) * step - width * 0.5 + centre);
                // The evaluation moves the mesh vertices: each candidate places its own copy.
                SeamLine line(seamLine);
                if (part)
                    part->advance(0.2);
                Statistics s;
                line.computeErrors(t, s, points, cells, nullptr, nullptr);
                {
                    // The lock covers both lists but not computeErrors, so the evaluations
                    // themselves run in parallel.
                    std::lock_guard<std::mutex> lock(listsMutex);
                    const auto same = std::find_if(combined.begin(), combined.end(),
                                                   [&](const StatisticsPair& e) { return e.first.isEqual(t, 1e8); });
                    if (same == combined.end())
                        combined.emplace_back(t, s);
                    else
                        for (double v : s.values)
                            same->second.add(v);
                    perSeamLine.emplace_back(t, s);
                }
                if (part)
                    part->advance(0.8);
            }));
        }
    } catch (...) {
        // A task that could not start: the ones running use this frame.
        for (auto& f : tasks)
            if (f.valid())
                f.wait();
        throw;
    }
    seamline::waitAll(tasks);
    return cancelled() ? 24 : 0;
}

// Finishes the collected statistics, drops high outliers from each entry and replaces the list
// with the trimmed, ranked one. A second call would trim the remaining values again.
void SeamLineBasedAngularCompensation::finalizeOptimizationStats(OptimizationStats& list) const
{
    for (StatisticsPair& e : list)
        if (e.second.count != 0)
            e.second.finish();
    rank(list, costFunction);
    OptimizationStats trimmed;
    trimmed.reserve(list.size());
    for (const StatisticsPair& e : list) {
        Statistics fresh;
        // Only the high side is cut, and strictly: mean 2 and deviation 0.5 keep values below 3.
        const double bound = e.second.mean + 2.0 * e.second.deviation;
        for (double v : e.second.values)
            if (v < bound)
                fresh.add(v);
        if (fresh.count != 0)
            fresh.finish();
        trimmed.emplace_back(e.first, std::move(fresh));
    }
    // Trimming changes the costs, so the order is built again; entries that now tie keep their
    // order from the first ranking.
    rank(trimmed, costFunction);
    list = std::move(trimmed);
}

} // namespace Tz
