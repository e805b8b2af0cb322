// The points of the second half that judge a trafo, and the error map of a scan.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"
#include "targets/seamline/WaitAll.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Modules.h"
#include "scan/Scan2DataBase.h"
#include "scan/load/CancelInfo.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/ProgressBar.h"
#include "host/services/PartialProgress.h"
#include "host/services/Progress.h"

#include <cmath>
#include <future>
#include <mutex>

namespace Tz {

using Vec = Kr_1_1::Vec3d<double>;
using Compensation = SeamLineBasedAngularCompensation;

namespace {

// Finds without inserting, unlike operator[], so the workers can read the shared seam-line map at
// the same time. The result refers to the element inside the map, const when the map is const.
template <class M>
auto& mapAt(M& map, const typename M::key_type& key)
{
    const auto it = map.find(key);
    if (it == map.end())
        throwMapKey();
    return it->second;
}

} // namespace

// With distances 1 and 20 and an epsilon of 0.001, the band runs from about 0.000002 to about
// 0.04.
std::pair<double, double> Compensation::sensitivityBand(double minDistance, double maxDistance, double eps)
{
    // The low bound counts epsilon twice: once as the setting, once inside the sine.
    return {2.0 * minDistance * eps * std::sin(eps), 2.0 * maxDistance * std::sin(eps)};
}

// True means the point is dropped. The distance and angle bounds are inclusive, so a point exactly
// at minDistance stays. The error is judged relative to the raw distance: 0.02 at distance 10
// counts as 0.002 against the limit.
bool Compensation::isPointFiltered(const Polar& point, const double& error, const double& angle,
                                   const Scan2DataAnglesTrafo&, const double& limit) const
{
    const double r = point.r();
    return r < minDistance || r > maxDistance || std::fabs(error / r) > limit || angle < minAngularFilterThreshold ||
           angle > maxAngularFilterThreshold;
}

// Runs one task per seam line. Each builds the first half's surface, measures the second half's
// points under t and under t with the optimised parameter shifted by epsilon, and keeps the points
// that pass both times and react to the shift. A seam line with too few points in either half
// leaves an empty entry in filtered and none in seamLines. After a return of 24 both outputs may
// be partly filled.
int Compensation::generateFilteredSeamLineData(Scan2DataAnglesTrafo t, SeamLineData& filtered,
                                               std::map<uint64_t, SeamLine>& seamLines,
                                               const std::shared_ptr<IProgress>& progressIn)
{
    // All entries are created before a task starts. The workers then only look up existing
    // elements and write to their own vectors, so filtered needs no lock.
    for (const auto& [id, halves] : seamLineData) {
        ScanHalfSeamLineData& f = filtered[id][SECOND_SCAN_HALF];
        f.polarPoints.clear();
        f.colRows.clear();
    }
    std::mutex section;
    const auto worker = [&](uint64_t id, std::shared_ptr<IProgress> part) {
        // The steps reported by a complete worker add up to 1.0: 0.1, 0.1, 0.3, 0.3 and 0.2. Keep
        // that sum when adding a stage.
        const auto advance = [&part](double d) {
            if (part)
                part->advance(d);
        };
        if (cancelled())
            return;
        const std::map<ScanHalf, ScanHalfSeamLineData>& halves = mapAt(seamLineData, id);
        const ScanHalfSeamLineData& d0 = mapAt(halves, FIRST_SCAN_HALF);
        const ScanHalfSeamLineData& d1 = mapAt(halves, SECOND_SCAN_HALF);
        if (d0.polarPoints.size() < minPointsPerScanHalf || d1.polarPoints.size() < minPointsPerScanHalf)
            return;
        SeamLine line(d0.polarPoints, t, subsampling, normalizeErrorsByDistance);
        advance(0.1);
        // Has to come before both error runs, so that they measure against the same surface.
        line.deactivateMissingTriangles(d0.missingPolarPoints, t);
        advance(0.1);
        if (cancelled())
            return;
        Statistics s1, s2;
        std::vector<double> e1, a1, e2, a2;
        line.computeErrorsParallel(t, s1, d1.polarPoints, d1.colRows, &e1, &a1);
        advance(0.3);
        if (cancelled())
            return;
        // The shift goes into a copy because t is still needed for the filter and is shared by all
        // workers.
        Scan2DataAnglesTrafo t2 = t;
        const auto axis = static_cast<DegreesOfFreedom>(axisToOptimize);
        t2.set(axis, t2[axis] + covarianceFilterEpsilon);
        line.computeErrorsParallel(t2, s2, d1.polarPoints, d1.colRows, &e2, &a2);
        advance(0.3);
        if (cancelled())
            return;
        // The medians are read only after finish().
        s1.finish();
        s2.finish();
        // The larger median sets one limit for both runs: medians of -0.002 and 0.003 with a
        // factor of 3 give 0.009.
        const double w = std::max(std::fabs(s1.median), std::fabs(s2.median));
        const double limit = medianValueFilterFactor * w;
        const auto [low, high] = sensitivityBand(minDistance, maxDistance, covarianceFilterEpsilonBand);
        ScanHalfSeamLineData& out = filtered.at(id).at(SECOND_SCAN_HALF);
        for (size_t i = 0; i < d1.polarPoints.size(); ++i) {
            const Polar& p = d1.polarPoints[i];
            // A point that hardly moves under the shift says nothing about the parameter, and one
            // that moves too far is dropped as well; both bounds are exclusive.
            const double change = std::fabs(e1[i] - e2[i]);
            if (isPointFiltered(p, e1[i], a1[i], t, limit) || isPointFiltered(p, e2[i], a2[i], t, limit) ||
                change <= low || change >= high)
                continue;
            out.polarPoints.push_back(p);
            // Cells and points stay parallel by index; getErrors relies on this to assign errors
            // to cells.
            out.colRows.push_back(d1.colRows.at(i));
        }
        advance(0.2);
        if (cancelled())
            return;
        const std::lock_guard<std::mutex> hold(section);
        // The lock covers just this insertion, leaving the costly work parallel. An id already
        // present keeps its old surface, so callers should pass an empty map.
        seamLines.try_emplace(id, std::move(line));
    };

    const double share = seamLineData.empty() ? 0.0 : 1.0 / static_cast<double>(seamLineData.size());
    std::vector<std::future<void>> tasks;
    try {
        for (const auto& [id, halves] : seamLineData) {
            std::shared_ptr<IProgress> part = progressIn ? std::make_shared<PartialProgress>(progressIn, share) : nullptr;
            tasks.push_back(std::async(std::launch::async, worker, id, part));
        }
    } catch (...) {
        // The workers refer to locals of this call and to the caller's maps, so the tasks already
        // started must end before the exception leaves. wait() does not rethrow their own
        // exceptions, so the original one is passed on.
        for (std::future<void>& f : tasks)
            f.wait();
        throw;
    }
    seamline::waitAll(tasks);
    // A cancel that arrives after the last worker has finished still yields 24.
    return cancelled() ? 24 : 0;
}

// Maps second-half cells to their error when parameter 0 has the given value; the other parameters
// come from the scan's calibration. The map is empty when extraction fails, the calibration is
// missing or the run is cancelled. Cells are appended to uncovered without clearing it first.
Compensation::ErrorMap Compensation::getErrors(double value, bool filtered, std::vector<Cell>& uncovered)
{
    // The bar's adapters live for this call only: afterwards the object answers to its own
    // progress and cancel objects again, not to a closed bar.
    struct Restore {
        Compensation& c;
        // These copies are taken before the members are replaced below, and the destructor hands
        // them back on each return and on an exception.
        std::shared_ptr<IProgress> progress;
        std::shared_ptr<ICancelInfo> cancel;
        ~Restore()
        {
            c.progress = std::move(progress);
            c.cancelInfo = std::move(cancel);
        }
    } restore{*this, progress, cancelInfo};

    const Kr_1_1::Module* vuvaz = Modules::getVuVaz2();
    ProgressBar bar(vuvaz ? Kr_1_1::String::loadFromResource(33306, *vuvaz) : Kr_1_1::String());
    // Replacing the member makes every cancelled() test, also those in the worker tasks, ask the
    // progress bar.
    cancelInfo = std::make_shared<CancelInfo>([] { return ProgressBar::isOperationSkipped(); });
    progress = std::make_shared<Progress>([](double p) { ProgressBar::progress(std::round(p * 100.0)); });

    ErrorMap result;
    if (extractSeamLineDataFromScan(std::make_shared<PartialProgress>(progress, 0.25)) != 0)
        return result;
    Scan2DataAnglesTrafo t;
    {
        AllocMain hold;
        const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan->getCalib();
        if (!calib)
            return result;
        t = calib->getScan2DataAngles();
    }
    // Only the local trafo is changed.
    t.set(static_cast<DegreesOfFreedom>(0), value);

    ProgressBar analysis(Kr_1_1::String(L"Seam line analysis"));
    ProgressBar::setTotalNum((static_cast<int64_t>(pointsPerIteration) + 4) * static_cast<int64_t>(seamLineData.size()));
    if (cancelled())
        return result;
    SeamLineData data;
    std::map<uint64_t, SeamLine> lines;
    if (generateFilteredSeamLineData(t, data, lines, std::make_shared<PartialProgress>(progress, 0.25)) != 0)
        return result;
    // The filter run is needed even for unfiltered output, because it also builds the surfaces in
    // lines.
    if (!filtered)
        data = seamLineData;
    // Extraction and filtering take a quarter of the progress each; the seam lines share the
    // remaining half.
    const double share = lines.empty() ? 0.0 : 0.5 / static_cast<double>(lines.size());
    for (auto& [id, line] : lines) {
        PartialProgress part(progress, share);
        if (cancelled())
            return {};
        const ScanHalfSeamLineData& second = mapAt(mapAt(data, id), SECOND_SCAN_HALF);
        Statistics stats;
        std::vector<double> errors, angles;
        line.computeErrorsParallel(t, stats, second.polarPoints, second.colRows, &errors, &angles);
        part.setProgress(1.0);
        // operator[] is used because filtered data carries no first half: an empty one is then
        // inserted and the loop below adds nothing.
        const ScanHalfSeamLineData& first = data.at(id)[FIRST_SCAN_HALF];
        for (size_t i = 0; i < first.missingPolarPoints.size(); ++i) {
            // The ray runs from the scanner's origin along the missing cell's beam; an all-zero
            // second vector is taken as no surface there.
            const auto hit = line.intersectRay(Vec(0.0, 0.0, 0.0), lcsPointFromPolar(first.missingPolarPoints[i], t));
            if (hit.second.x == 0.0 && hit.second.y == 0.0 && hit.second.z == 0.0)
                uncovered.push_back(first.missingColRows.at(i));
        }
        for (size_t i = 0; i < errors.size(); ++i)
            if (std::round(errors[i] * 1e12) != 0.0)
                result[second.colRows.at(i)] = {errors[i], 1.0};
    }
    return result;
}

} // namespace Tz
