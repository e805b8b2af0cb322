// One seam-line self-calibration of a scan, and the tests of its result.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "targets/seamline/SeamLineLog.h"

#include "calib/angles/Scan2DataCalib.h"
#include "scan/Scan2DataBase.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/PartialProgress.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <sstream>

namespace Tz {

namespace {

using Vec3 = Kr_1_1::Vec3d<double>;
using Vec4 = Kr_1_1::Vec4d<double>;

constexpr const char* RUN = "Tz::SeamLineBasedAngularCompensation::run";

// Attribute indices in the correction field. initalCloud2CloudRegistration() writes indices 10 and
// 11 as plain numbers, so a change to 11 here has to be made there as well.
enum FieldIndex : uint32_t {
    CORRECTION_REVISION = 2,
    SEAM_LINE_0_STATISTICS = 3,
    SEAM_LINE_1_STATISTICS = 4,
    CANDIDATE_STATISTICS = 5,
    CANDIDATE_ANGLES = 6,
    START_ANGLES = 7,
    CORRECTED_ANGLES = 8,
    INITIAL_REGISTRATION_APPLIED = 11,
    // Written by the first run on a field and kept by later ones, unlike START_ANGLES, which is
    // overwritten by each run that gets past the extraction.
    FIRST_RUN_ANGLES = 12,
    FIRST_RUN_ANGLES_STORED = 13,
    FIRST_RUN_CALIB_VERSION = 14,
};

void errorLog(const std::wstring& text, int line)
{
    seamline::log(1, text, line, RUN);
}

void infoLog(const std::wstring& text, int line)
{
    seamline::log(5, text, line, nullptr);
}

// Uses the default stream precision of six significant digits, so 0.00123456789 is logged as
// 0.00123457.
std::wstring number(double v)
{
    std::wostringstream s;
    s << v;
    return s.str();
}

// Progress is optional: without a parent the result is null, and the null is handed down.
std::shared_ptr<IProgress> partOf(const std::shared_ptr<IProgress>& parent, double share)
{
    return parent ? std::make_shared<PartialProgress>(parent, share) : nullptr;
}

} // namespace

// Number of search windows needed to cover the allowed change in rough steps, plus 6. A change of
// 0.01 with 10 points of 0.0005 gives 2 + 6 = 8.
int SeamLineBasedAngularCompensation::iterationLimit(double maxChange, int pointsPerIteration, double roughStep)
{
    // Saturates instead of overflowing the conversion.
    const double m = std::round(maxChange / (static_cast<double>(pointsPerIteration) * roughStep) + 6.0);
    // The negated test also catches NaN. run() treats a limit of 0 as an abort before the first
    // iteration.
    if (!(m >= 1.0))
        return 0;
    // A step of zero with a positive change makes the quotient infinite, which ends here as
    // INT_MAX.
    return m >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(m);
}

void writeAnglesToField(AttrContainer& field, const Scan2DataAnglesTrafo& trafo, uint32_t index)
{
    field.set<Vec4>(index, SeamLineBasedAngularCompensation::anglesToVec4dd(trafo));
}

// Copies the four stored angles back into the parameters. The fourth component belongs to
// parameter 4, and parameter 3 keeps its value. If the attribute is absent, the four parameters
// are set to 0.
void applyCorrectedAnglesToTrafo(const AttrContainer& field, Scan2DataAnglesTrafo& trafo, uint32_t index)
{
    using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;
    const Vec4 v = field.getAttr<Vec4>(index) ? field.getAttrValue<Vec4>(index) : Vec4(0.0, 0.0, 0.0, 0.0);
    trafo.set(D(0), v[0]);
    trafo.set(D(1), v[1]);
    trafo.set(D(2), v[2]);
    trafo.set(D(4), v[3]);
}

// Checks that the scan qualifies, extracts the seam data and then searches the chosen parameter,
// switching between fine and rough steps until the best candidate lies well inside a fine window.
// Returns 0 with the corrected angles in the field, 1 if the scan does not qualify or the search
// is given up, 24 after a cancel, 27 for absent data, or the code of a failing step.
int SeamLineBasedAngularCompensation::run(Kr_1_1::SmartPtr<SeamLineCorrectionField> field)
{
    if (!field)
        return 27;
    double start = 0.0, end = 0.0, accumulated = 0.0;
    {
        AllocMain hold(true);
        // Without hardware information the type is -1 and the scan is turned away like an
        // unsupported sensor.
        const int sensor = scan->hardware ? scan->hardware->getSensorType() : -1;
        if (sensor < 10) {
            infoLog(L"Sensor type does not support seam line based compensation: " + std::to_wstring(sensor), __LINE__);
            return 1;
        }
        const Kr_1_1::SmartPtr<const ScanViewDef> view = scan->getViewDef();
        // Without a view definition the angles stay 0, which fulfils neither seam condition below,
        // so the run ends with 1.
        if (view) {
            start = view->getColStartAngle();
            end = view->getColEndAngle();
            accumulated = view->getColAccAngle();
        }
    }
    // Angles in radians. Either the scan starts below 1 degree and ends above 359, or it passes
    // 180 degrees: 0.5 to 3.5 qualifies, 0.5 to 3.0 does not.
    const bool hasSeamLine = (start < 0.017453292519943295 && end > 6.265732014659643) ||
                             (start < std::numbers::pi && end > std::numbers::pi);
    if (!hasSeamLine) {
        infoLog(L"No seam line present in scan.", __LINE__);
        return 1;
    }
    // The limit is 10 degrees of accumulated column angle.
    if (!analyseOverlapScans && accumulated > 0.17453292519943295) {
        infoLog(L"Detected overlap scan. Seam Line analysis will be skipped.", __LINE__);
        return 1;
    }
    Scan2DataAnglesTrafo initial;
    int calibVersion = 0;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan->getCalib();
        if (!calib) {
            errorLog(L"No calib object present.", __LINE__);
            return 27;
        }
        initial = calib->getScan2DataAngles();
        calibVersion = calib->getCalibVersion();
    }
    // Stays true only if the five listed parameters are zero to five decimals; one larger value is
    // enough to go on.
    bool uncompensated = true;
    for (int d : {0, 4, 3, 1, 2})
        uncompensated = uncompensated && std::round(initial[DegreesOfFreedom(d)] * 100000.0) == 0.0;
    if (uncompensated) {
        infoLog(L"Seamline based compensation encountered all angular parameters to be 0. Uncompensated scanner "
                L"assumed. Correction aborted.",
                __LINE__);
        return 1;
    }
    // The extraction takes 0.4 of the progress, the search below the remaining 0.6.
    if (const int rc = extractSeamLineDataFromScan(partOf(progress, 0.4)); rc != 0) {
        errorLog(L"Could not extract seam line data from scan, error code: " + std::to_wstring(rc), __LINE__);
        return rc;
    }
    // Stored before the initial registration, so these are the angles of the calibration itself.
    writeAnglesToField(*field, initial, START_ANGLES);
    // The flag keeps a repeated run from replacing the angles and the version recorded by the
    // first one.
    if (!field->getAttrValue<bool>(FIRST_RUN_ANGLES_STORED)) {
        writeAnglesToField(*field, initial, FIRST_RUN_ANGLES);
        field->set<bool>(FIRST_RUN_ANGLES_STORED, true);
        field->set<int32_t>(FIRST_RUN_CALIB_VERSION, calibVersion);
    }
    Scan2DataAnglesTrafo current(initial);
    // The registration changes parameter 0, so it runs only when that one is optimised, and it
    // needs the results of two seam lines.
    if (axisToOptimize == 0 && useInitialRegistration && seamLineData.size() == 2) {
        try {
            // The exceptions it throws itself come before it changes the trafo, so after a failure
            // the search starts from the initial angles.
            initalCloud2CloudRegistration(current, field);
        } catch (const InternalErrorException&) {
            errorLog(L"Initial cloud2cloud registration failed.", __LINE__);
            field->set<bool>(INITIAL_REGISTRATION_APPLIED, false);
        }
    }
    if (cancelled()) {
        errorLog(L"Seam line correction was aborted.", __LINE__);
        return 24;
    }

    const DegreesOfFreedom axis = DegreesOfFreedom(axisToOptimize);
    // The search begins with the fine step; if the starting angles are already good, one iteration
    // is enough.
    double s = fineSearchStepWidth;
    const int maxIterations = iterationLimit(maxAllowedParameterChange, pointsPerIteration, roughSearchStepWidth);
    const std::shared_ptr<IProgress> searchProgress = partOf(progress, 0.6);
    OptimizationStats combined;
    std::map<uint64_t, OptimizationStats> perSeamLine;
    const std::wstring tooMany = L"Seamlinebased compensation aborted after too many iterations. Max iterations: ";
    if (maxIterations == 0) {
        errorLog(tooMany + std::to_wstring(maxIterations), __LINE__);
        return 1;
    }
    for (int i = 0;;) {
        // Halves the share each time and repeats the last one so that the sum is 1: three
        // iterations get 0.5, 0.25 and 0.25.
        const double share = std::pow(0.5, i == maxIterations - 1 ? i : i + 1);
        const std::shared_ptr<IProgress> iterationProgress = partOf(searchProgress, share);
        // Centres the next window on the front entry of the previous iteration, which is treated
        // as the best one. In the first iteration the list is empty and the starting angles are
        // used.
        if (!combined.empty())
            current.set(axis, combined.front().first[axis]);
        // Measured from the calibration's angles, so an applied initial registration counts
        // towards the allowed change too.
        const double change = std::fabs(initial[axis] - current[axis]);
        if (change > maxAllowedParameterChange) {
            errorLog(L"Seamlinebased compensation aborted after parameter change is larger than maximum allowed "
                     L"parmaeter change: " +
                         number(change),
                     __LINE__);
            return 1;
        }
        // Filtering and seam lines depend on the current angles, so they are rebuilt in each
        // iteration.
        SeamLineData filtered;
        std::map<uint64_t, SeamLine> seamLines;
        if (const int rc = generateFilteredSeamLineData(current, filtered, seamLines, partOf(iterationProgress, 0.2));
            rc != 0) {
            errorLog(L"SeamLineCorrection encountered error: " + std::to_wstring(rc), __LINE__);
            return rc;
        }
        if (filtered.empty())
            return 27;
        combined.clear();
        perSeamLine.clear();
        for (auto& [id, line] : seamLines) {
            // The line stands for one side of the seam; the filtered points of the second half are
            // what the candidates are compared with.
            const ScanHalfSeamLineData& second = filtered[id][ScanHalf(1)];
            // Collects into two lists: combined gathers the errors of the seam lines together,
            // perSeamLine keeps them apart for the comparison in testResult(). The window spans
            // pointsPerIteration steps of width s.
            const int rc = doOptimization(current, axis, pointsPerIteration * s, s, line, second.polarPoints,
                                          second.colRows, combined, perSeamLine[id], partOf(iterationProgress, 0.4));
            if (rc != 0) {
                errorLog(L"Seam line correction encoutered error: " + std::to_wstring(rc), __LINE__);
                return rc;
            }
        }
        finalizeOptimizationStats(combined);
        for (auto& [id, list] : perSeamLine)
            finalizeOptimizationStats(list);

        std::vector<Vec4> angles;
        std::vector<Vec3> stats, line0, line1;
        // Appends one seam line's statistics for candidate t. A candidate that this line has no
        // entry for gets (-1, -1, -1), which keeps the list aligned with the candidate angles. A
        // line without its own list adds nothing at all.
        const auto tripleOf = [&](uint64_t id, const Scan2DataAnglesTrafo& t, std::vector<Vec3>& out) {
            const auto it = perSeamLine.find(id);
            if (it == perSeamLine.end())
                return;
            const auto same = std::find_if(it->second.begin(), it->second.end(),
                                           [&](const StatisticsPair& e) { return e.first.isEqual(t, 1e8); });
            out.push_back(same == it->second.end() ? Vec3(-1.0, -1.0, -1.0) : statsToVec3dd(same->second));
        };
        for (const StatisticsPair& r : combined) {
            angles.push_back(anglesToVec4dd(r.first));
            stats.push_back(statsToVec3dd(r.second));
            tripleOf(0, r.first, line0);
            tripleOf(1, r.first, line1);
        }
        // Overwritten in each iteration, so the field holds the last evaluated window, even if the
        // run gives up afterwards.
        field->set<std::vector<Vec4>>(CANDIDATE_ANGLES, angles);
        field->set<std::vector<Vec3>>(CANDIDATE_STATISTICS, stats);
        field->set<std::vector<Vec3>>(SEAM_LINE_0_STATISTICS, line0);
        field->set<std::vector<Vec3>>(SEAM_LINE_1_STATISTICS, line1);
        // A best entry without a single error is no result.
        if (combined.empty() || combined.front().second.count == 0)
            return 27;
        // True means that the best candidate has neighbours on both sides. A fine window then ends
        // the search and a rough one is followed by a fine one; otherwise the search goes on with
        // rough steps. A typical course is fine with the best at the edge, rough with it inside,
        // fine with it inside, done.
        if (testIfAtBorder(combined)) {
            // The rounded difference lets a step equal to the fine one to five decimals count as
            // fine.
            if (s < fineSearchStepWidth || std::round((s - fineSearchStepWidth) * 100000.0) == 0.0) {
                current = combined.front().first;
                writeAnglesToField(*field, current, CORRECTED_ANGLES);
                field->set<int32_t>(CORRECTION_REVISION, algorithmRevision);
                return 0;
            }
            s = fineSearchStepWidth;
        } else {
            s = roughSearchStepWidth;
        }
        if (++i >= maxIterations) {
            errorLog(tooMany + std::to_wstring(maxIterations), __LINE__);
            return 1;
        }
    }
}

// Returns true when the best value is not at the border: at least two candidates must lie below it
// and two above. With 5 candidates only the middle one qualifies, with 10 the sorted positions 2
// to 7.
bool SeamLineBasedAngularCompensation::testIfAtBorder(const OptimizationStats& list) const
{
    const size_t n = list.size();
    if (n < 5)
        return false;
    const DegreesOfFreedom axis = DegreesOfFreedom(axisToOptimize);
    const double best = list.front().first[axis];
    std::vector<double> values;
    values.reserve(n);
    for (const StatisticsPair& e : list)
        values.push_back(e.first[axis]);
    // The front entry is the best one, so the list cannot be taken to be in order of the angle.
    std::sort(values.begin(), values.end());
    // If no value matches, k stays n and the final test fails.
    size_t k = n;
    for (size_t i = 0; i < n; ++i)
        if (std::round((values[i] - best) * 1e8) == 0.0) {
            k = i;
            break;
        }
    return k >= 2 && k + 3 <= n;
}

// Checks that the cost falls towards its minimum and rises behind it when the candidates are
// ordered by angle. Steps in the wrong direction are counted on each side, and neither count may
// exceed allowedSlopeDeviations.
bool SeamLineBasedAngularCompensation::testSeamLineResult(const std::vector<Vec4>& angles,
                                                          const std::vector<Vec3>& stats) const
{
    const size_t m = stats.size();
    // A window of a size other than pointsPerIteration is not judged; the last test also rules out
    // an empty one.
    if (angles.size() < m || m != static_cast<size_t>(pointsPerIteration) || m == 0)
        return false;
    const unsigned x = getAxisToOptimizeToVec4ddIndex();
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(m);
    for (size_t i = 0; i < m; ++i)
        pairs.emplace_back(angles[i][x], stats[i][static_cast<size_t>(costFunction)]);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Position of the smallest absolute cost; with equal costs the lower angle is kept.
    size_t j = 0;
    for (size_t i = 1; i < m; ++i)
        if (std::fabs(pairs[i].second) < std::fabs(pairs[j].second))
            j = i;
    // For costs 5, 4, 4.5, 2, 3, 2.5 the minimum is at index 3. The rise from 4 to 4.5 counts in
    // up and the drop from 3 to 2.5 in down, so the curve passes if one deviation is allowed.
    int up = 0, down = 0;
    for (size_t k = 0; k < j; ++k)
        if (pairs[k + 1].second > pairs[k].second)
            ++up;
    for (size_t k = j; k + 1 < m; ++k)
        if (pairs[k].second > pairs[k + 1].second)
            ++down;
    return up <= allowedSlopeDeviations && down <= allowedSlopeDeviations;
}

// Judges the candidates that run() left in the field. With a usable best on both seam lines their
// angles have to agree; with one, the shape of its cost curve decides; with none, the result is
// rejected.
bool SeamLineBasedAngularCompensation::testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField> field) const
{
    if (!field || pointsPerIteration <= 0)
        return false;
    const size_t n = static_cast<size_t>(pointsPerIteration);
    const std::vector<Vec4> all = field->getAttrValue<std::vector<Vec4>>(CANDIDATE_ANGLES);
    // Fewer candidates than one iteration evaluates: nothing to judge.
    if (all.size() < n)
        return false;
    // The newest entries are at the end; their count matches what testSeamLineResult() demands.
    const std::vector<Vec4> angles(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
    struct Verdict {
        bool has = false;
        bool verdict = false;
        size_t best = 0;
        bool hasBest = false;
    };
    // Evaluates one seam line's statistics. A list shorter than n yields a verdict without a best,
    // as if the line were absent.
    const auto judge = [&](uint32_t index) {
        Verdict v;
        const std::vector<Vec3> list = field->getAttrValue<std::vector<Vec3>>(index);
        if (list.size() < n)
            return v;
        // Element i belongs to angles[i], because run() appends one triple per candidate to each
        // list it fills.
        const std::vector<Vec3> last(list.end() - static_cast<std::ptrdiff_t>(n), list.end());
        v.has = true;
        v.verdict = testSeamLineResult(angles, last);
        double bestCost = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double c = last[i][static_cast<size_t>(costFunction)];
            // (-1, -1, -1) marks a candidate the seam line has no entry for; a count of 0 one
            // without a single error.
            if (!(c >= 0.0 && c < 1000000.0) || last[i][2] == 0.0)
                continue;
            // The strict comparison keeps the first of several equal costs.
            if (!v.hasBest || c < bestCost) {
                v.hasBest = true;
                v.best = i;
                bestCost = c;
            }
        }
        return v;
    };
    const Verdict a = judge(SEAM_LINE_0_STATISTICS);
    const Verdict b = judge(SEAM_LINE_1_STATISTICS);
    if (a.hasBest && b.hasBest) {
        // Distance between the two best candidates over the four angle components: differences of
        // 0.0003 and 0.0004 in two of them give 0.0005. The curve verdicts are not used in this
        // case.
        const Vec4 d = angles[a.best] - angles[b.best];
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]) <= maxResultDeviation;
    }
    if (a.hasBest)
        return a.verdict;
    if (b.hasBest)
        return b.verdict;
    return false;
}

} // namespace Tz
