// High-reflectivity artifacts: the dips of the reference reflectance, the bright target regions
// inside them, and the columns whose step between neighbours shows after the target only.
#include "apd/ApdHighReflectivity.h"
#include "apd/ApdArtifactsDetection.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace Tz {

namespace apd::detail {

namespace {

bool inSun(const std::set<ApdArtifact>& sun, int column)
{
    return std::any_of(sun.begin(), sun.end(), [column](const ApdArtifact& a) { return a.contains(column); });
}

// The element at index count / 2 of the sorted values; the values must not be empty.
int medianOf(std::vector<int>& v)
{
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    // Reorders the caller's vector, so callers pass scratch data whose order no longer matters.
    // For an even count the upper middle value results: {4, 1, 3, 2} gives 3.
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Row counts from seconds: rounded, and never beyond what any window of R rows can use.
int rowsOf(double seconds, double perPoint, int R)
{
    const double rows = seconds / perPoint;
    // Written as a negation so that a NaN quotient (0 / 0) also yields 0 rows.
    if (!(rows > 0.0))
        return 0;
    // The cap comes before the rounding: a time per point of 0 makes the quotient infinite, which
    // lround could not represent. The result is then R + 1, which still counts as longer than a
    // column.
    return static_cast<int>(std::lround(std::min(rows, static_cast<double>(R) + 1.0)));
}

// Concatenates the window's pieces in their order, each from column u plus its offset. Pieces
// outside the image are dropped whole, so the results for u and u + 1 pair up row by row only
// while both columns have the same pieces.
template <typename T>
void gather(std::vector<T>& out, const cv::Mat& image, const std::vector<RowSegment>& window, int u)
{
    out.clear();
    for (const RowSegment& s : window) {
        const int col = u + s.offset;
        if (col < 0 || col >= image.cols)
            continue;
        const int first = std::clamp(s.first, 0, image.rows), end = std::clamp(s.end, 0, image.rows);
        for (int r = first; r < end; ++r)
            out.push_back(image.at<T>(r, col));
    }
}

} // namespace

// Slides a window of ten values along x and compares the value after it with the window's mean and
// spread. Dips are half-open column ranges [s, t). The list can hold one dip several times, and an
// input of ten values or fewer yields none.
std::vector<Dip> findReflectanceDips(std::span<const float> x, const std::set<ApdArtifact>& sunArtifacts,
                                     bool skipSun, double spreadFactor)
{
    std::vector<Dip> dips;
    const long n = static_cast<long>(x.size());
    long i = 0;
    while (i < n - 10) {
        double sum = 0.0, squares = 0.0;
        for (long k = i; k < i + 10; ++k)
            sum += x[k];
        const double m = sum / 10.0;
        for (long k = i; k < i + 10; ++k)
            squares += (x[k] - m) * (x[k] - m);
        const double sd = std::sqrt(squares / 10.0);
        const long g = std::lround(x[i + 10]);
        // A spread below 1 counts as 1, so a perfectly flat window does not turn the smallest
        // change into a dip. Ten values of 1000 with a factor of 5 give h = 995; a next value of
        // 900 starts a dip.
        const long h = std::lround(m - spreadFactor * std::max(sd, 1.0));
        if (g >= h) {
            ++i;
            continue;
        }
        long s = i + 10;
        // Recovery level, halfway between the last value before the drop and the dropped value:
        // 1000 and 900 give 950, and the dip ends before the first column that reaches 950. Later
        // dips of the same chain keep this level.
        const float mid = (x[i + 9] - static_cast<float>(g)) * 0.5f + static_cast<float>(g);
        // Stays at i + 1 unless the chain of dips ends normally. A chain that breaks off after
        // recording some dips is therefore searched again from the next window, which is one way
        // duplicates arise.
        long next = i + 1;
        for (;;) {
            if (skipSun && inSun(sunArtifacts, static_cast<int>(s)))
                break;
            long t = s + 1;
            while (t < n && x[t] < mid)
                ++t;
            // Values that never recover, or only after more than a quarter of the columns, are no
            // dip.
            if (t == n || t - s > n / 4)
                break;
            dips.emplace_back(static_cast<int>(s), static_cast<int>(t));
            // Looks for another drop below h within ten columns of the recovery. The old threshold
            // is used because a fresh window here would include the values of the second drop in
            // its own mean and spread.
            long follow = -1;
            for (long k = t; k < std::min(t + 10, n); ++k)
                if (x[k] < static_cast<float>(h)) {
                    follow = k;
                    break;
                }
            if (follow < 0) {
                // Resuming at the recovery column keeps the low values of the dip out of the next
                // window's statistics.
                next = t;
                break;
            }
            s = follow;
        }
        i = next;
    }
    return dips;
}

// The forward pass needs ten columns ahead of a dip, so it cannot see one that starts in the first
// ten; the pass over the reversed values can. A dip seen both ways is listed twice, possibly with
// different borders.
std::vector<Dip> findDipsBothWays(std::span<const float> x, const std::set<ApdArtifact>& sunArtifacts, bool skipSun,
                                  double spreadFactor)
{
    std::vector<Dip> dips = findReflectanceDips(x, sunArtifacts, skipSun, spreadFactor);
    const int n = static_cast<int>(x.size());
    const std::vector<float> reversed(x.rbegin(), x.rend());
    std::set<ApdArtifact> mirrored;
    // Column c becomes n - 1 - c, so a half-open range [first, last) becomes [n - last, n -
    // first). With n = 100, [10, 13) becomes [87, 90). The same formula brings the mirrored dips
    // back below.
    for (const ApdArtifact& a : sunArtifacts)
        mirrored.emplace(n - a.lastCol, n - a.firstCol);
    for (const auto& [s, e] : findReflectanceDips(reversed, mirrored, skipSun, spreadFactor))
        dips.emplace_back(n - e, n - s);
    return dips;
}

// Returns points as (column, row). A row qualifies either as saturated without a distance and near
// bright values, or as a moderate value with a steep rise and a steep fall around it. The images
// must be CV_16S and CV_32F, as the element access relies on these types.
std::vector<cv::Point> collectTargetCandidates(const Dip& dip, const cv::Mat& refl, const cv::Mat& dist,
                                               const CandidateThresholds& t)
{
    std::vector<cv::Point> found;
    const int R = refl.rows, W = refl.cols;
    if (R <= 20)
        return found;
    const auto value = [&refl](int r, int c) { return static_cast<int>(refl.at<int16_t>(r, c)); };
    for (int i = std::max(dip.first, 0); i < std::min(dip.second, W); ++i) {
        // Ten rows stay free at both ends, so that the accesses from r - 10 to r + 10 below need
        // no bounds checks.
        for (int r = 10; r <= R - 11; ++r) {
            // Counts how many of the three rows around r are saturated and have a distance below
            // 0.1; two are enough, so a single outlier does not decide.
            int k = 0;
            for (int q = r - 1; q <= r + 1; ++q)
                k += value(q, i) > t.saturated && dist.at<float>(q, i) < 0.1f;
            bool bright = false;
            if (k >= 2) {
                for (int q = r - 10; q <= r + 10 && !bright; ++q)
                    bright = value(q, i) > t.brightNeighbour;
                for (int c : {i - 1, i + 1})
                    if (c >= 0 && c < W)
                        for (int q = r - 1; q <= r + 1 && !bright; ++q)
                            bright = value(q, c) > t.brightNeighbour;
            }
            if (!bright) {
                if (value(r, i) > t.maxPeak)
                    continue;
                // Both directions must occur among the 20 steps between rows r - 10 and r + 10. A
                // lone edge, which only rises or only falls, is not a peak.
                bool up = false, down = false;
                for (int q = r - 10; q <= r + 9; ++q) {
                    const int step = value(q + 1, i) - value(q, i);
                    up = up || step > t.minRowStep;
                    down = down || step < -t.minRowStep;
                }
                if (!(up && down))
                    continue;
            }
            found.emplace_back(i, r);
        }
    }
    return found;
}

// Grows each candidate into the connected region of equal distance validity around it. The
// rectangle takes its rows from that region but its columns from the dip.
std::vector<TargetRect> targetRectangles(const std::map<Dip, std::vector<cv::Point>>& candidates, const cv::Mat& dist)
{
    std::vector<TargetRect> rects;
    if (dist.empty())
        return rects;
    cv::Mat valid;
    cv::threshold(dist, valid, 0.1, 1.0, cv::THRESH_BINARY);
    valid.convertTo(valid, CV_8U);
    // OpenCV's flood fill wants a mask one pixel larger on each side, so image point (x, y) lies
    // at (x + 1, y + 1). The mask is shared by all dips: a region is filled once and belongs to
    // the first dip, in map order, with a candidate in it.
    cv::Mat mask = cv::Mat::zeros(dist.rows + 2, dist.cols + 2, CV_8U);
    const int W = dist.cols;
    for (const auto& [dip, points] : candidates)
        for (const cv::Point& p : points) {
            if (mask.at<uint8_t>(p.y + 1, p.x + 1) != 0)
                continue;
            cv::Rect box;
            // The flags combine fixed range, mask only and a mask value of 1. Comparing with the
            // seed at a tolerance of 0.01 keeps 0 and 1 apart, and `valid` stays unchanged for the
            // next seeds.
            cv::floodFill(valid, mask, p, cv::Scalar(0), &box, cv::Scalar(0.01), cv::Scalar(0.01), 0x30100);
            // Rejected regions stay marked in the mask, so their other candidates are not filled
            // again.
            if (box.width > 1 && box.width <= W / 2)
                rects.push_back({dip.first, box.y, dip.second - dip.first, box.height});
        }
    std::sort(rects.begin(), rects.end(),
              [](const TargetRect& a, const TargetRect& b) { return std::pair(a.x, a.y) < std::pair(b.x, b.y); });
    return rects;
}

// Rows measured after the target: those of lower index, starting ten rows away from it, then the
// bottom end of the next column. With R = 1000, y = 50, a window of 100, 1 per point and a
// reference of 20, rows 0 to 39 use 40, and the remaining 40 give rows 960 to 999 of column +1.
std::vector<RowSegment> afterWindow(int y, int R, const WindowTiming& t)
{
    const int top = y - 10, q = top - t.rows;
    if (q >= 0)
        return {{0, q, top}};
    const int topClamped = std::clamp(top, 0, R);
    // The reference time passes between two columns without usable rows, so it is taken off the
    // window before the rest is converted to rows.
    const double rest = t.window - topClamped * t.perPoint - t.reference;
    if (rest < 0.0)
        return {{0, 0, topClamped}};
    return {{0, 0, topClamped}, {+1, R - std::min(rowsOf(rest, t.perPoint, R), R), R}};
}

// The mirror image of afterWindow: rows of higher index, preceded by the top rows of the previous
// column. With the same timing, y = 900 and a height of 40, rows 950 to 999 use 50, and the
// remaining 30 give rows 0 to 29 of column -1.
std::vector<RowSegment> beforeWindow(int y, int height, int R, int x, const WindowTiming& t)
{
    const int start = y + height + 10, end = start + t.rows;
    if (end < R)
        return {{0, std::max(start, 0), end}};
    const int startClamped = std::clamp(start, 0, R);
    const double rest = t.window - (R - startClamped) * t.perPoint - t.reference;
    // A target in column 0 has no previous column, so its window ends with its own column.
    if (rest >= 0.0 && x != 0)
        return {{-1, 0, std::min(rowsOf(rest, t.perPoint, R), R)}, {0, startClamped, R}};
    return {{0, startClamped, R}};
}

// Checks that the step between col and col + 1 shows at several reflectance levels and not just in
// the overall median. Differences are left minus right, so sign > 0 asks for a drop towards the
// right.
bool confirmStep(int col, int sign, const cv::Mat& refl, const cv::Mat& dist, const std::vector<RowSegment>& after)
{
    std::vector<int16_t> a0, a1;
    std::vector<float> d0, d1;
    gather(a0, refl, after, col);
    gather(a1, refl, after, col + 1);
    gather(d0, dist, after, col);
    gather(d1, dist, after, col + 1);
    const size_t n = std::min(a0.size(), a1.size());

    std::map<int, int> histogram;
    int total = 0;
    for (size_t j = 0; j < n; ++j)
        if (d0[j] > 0.1f && std::abs(a0[j] - a1[j]) < 100) {
            ++histogram[a0[j]];
            ++total;
        }
    // Fewer than 100 usable rows are too few to split into levels.
    if (total < 100)
        return false;
    std::set<int16_t> keys;
    // Picks the reflectances below which about a third, two thirds and nearly all of the rows lie.
    // Equal levels merge in the set.
    for (const double level : {0.33, 0.66, 0.99}) {
        int cumulative = 0, q = 0;
        for (const auto& [v, count] : histogram) {
            cumulative += count;
            if (static_cast<double>(cumulative) / total >= level) {
                q = v;
                break;
            }
        }
        keys.insert(static_cast<int16_t>(q - 1));
    }
    std::map<int16_t, std::vector<int>> groups;
    for (const int16_t k : keys)
        groups[k];
    for (size_t j = 0; j < n; ++j) {
        const int diff = a0[j] - a1[j];
        if (d0[j] < 0.1f || d1[j] < 0.1f || std::abs(diff) > 100)
            continue;
        // A row belongs to the smallest key above its reflectance, and rows at or above the
        // largest key are left out. With keys 99, 199 and 299, a value of 150 goes to 199 and 299
        // goes nowhere. If all rows share one value, the only key lies below it, its group stays
        // empty and the step is not confirmed.
        const auto g = keys.upper_bound(a0[j]);
        if (g != keys.end())
            groups[*g].push_back(diff);
    }
    for (auto& [key, diffs] : groups) {
        // A level without differences cannot confirm the step.
        if (diffs.empty())
            return false;
        const int m = medianOf(diffs);
        if (sign > 0 ? m < 2 : m > -2)
            return false;
    }
    return true;
}

// Compares, for each column near the target, the median step to its right neighbour after the
// target with the one before it. Real scene edges appear in both windows and cancel; an artifact
// starts with a positive excess and ends with a negative one.
std::vector<ColumnPair> evaluateTargetArtifact(const TargetRect& r, const cv::Mat& refl, const cv::Mat& dist,
                                               const std::vector<RowSegment>& after,
                                               const std::vector<RowSegment>& before)
{
    std::vector<ColumnPair> pairs;
    const int W = refl.cols;
    if (r.x + r.width >= W)
        return pairs;
    // With u at most W - 3, the next-column piece of u + 1 still lies inside the image, so
    // neighbouring columns yield equally many rows.
    const int bound = std::min(r.x + r.width + 3, W - 2);
    std::vector<int16_t> b0, b1, a0, a1;
    std::vector<int> diffs;
    const auto medianDiff = [&diffs](const std::vector<int16_t>& p, const std::vector<int16_t>& q) {
        diffs.resize(q.size());
        for (size_t k = 0; k < q.size(); ++k)
            diffs[k] = p[k] - q[k];
        return medianOf(diffs);
    };
    // Starting at 1 keeps the previous-column piece of the before window inside the image. That
    // piece comes first, so losing it for u alone would shift the row pairing.
    int u = std::max(r.x - 3, 1);
    while (u < bound) {
        int maxPos = -1, posCol = -1, minNeg = -1, negCol = -1;
        for (; u < bound; ++u) {
            gather(b0, refl, before, u);
            gather(b1, refl, before, u + 1);
            gather(a0, refl, after, u);
            gather(a1, refl, after, u + 1);
            if (b0.empty() || a0.empty() || b1.size() > b0.size() || a1.size() > a0.size() || b1.empty() ||
                a1.empty())
                break;
            // For example, d = 1 and e = 13 give an excess of 12 and set posCol. A later column
            // with d = 0 and e = -9 gives -9 and passes, as 9 >= 12 / 3; the amplitude is 12 + 9 =
            // 21.
            const int d = medianDiff(b0, b1), e = medianDiff(a0, a1);
            const int delta = e - d;
            if (delta > 2) {
                if (delta > maxPos && std::abs(e) > std::abs(d)) {
                    maxPos = delta;
                    posCol = u;
                }
            } else if (delta < -2 && posCol > -1 && delta < minNeg && -e >= maxPos / 3) {
                minNeg = delta;
                negCol = u;
            }
        }
        const int amplitude = maxPos - minNeg;
        // A larger positive step behind the negative one moves posCol past negCol, which also ends
        // the search. Pairs found earlier are kept.
        if (posCol == -1 || negCol == -1 || amplitude < 10 || posCol >= negCol)
            return pairs;
        if (!confirmStep(posCol, +1, refl, dist, after) || !confirmStep(negCol, -1, refl, dist, after))
            return pairs;
        pairs.push_back({posCol, negCol, amplitude});
        // The scan above usually ran on to the bound, so the search goes back to just behind this
        // pair and looks for another one in the rest of the range.
        u = negCol + 2;
    }
    return pairs;
}

std::vector<ApdArtifact> assembleArtifacts(const std::map<std::pair<int, int>, std::map<double, TargetRect>>& pairs,
                                           int R)
{
    std::vector<ApdArtifact> artifacts;
    for (const auto& [columns, rects] : pairs) {
        // lastCol is exclusive: the pair (40, 43) becomes columns 41 to 44.
        ApdArtifact a(columns.first + 1, columns.second + 2);
        // Maps each first row to its exclusive end, widened by five rows on both sides. Rectangles
        // come in ascending amplitude, so of two with the same first row the stronger one stays.
        for (const auto& [amplitude, r] : rects)
            a.targetRows[std::max(r.y - 5, 0)] = std::min(r.y + r.height + 5, R);
        artifacts.push_back(std::move(a));
    }
    return artifacts;
}

// Splits off the two border columns, whose correction may differ from the interior: a uniform [20,
// 26) becomes the per-column [20, 21) and [25, 26) and the uniform [21, 25).
void splitUniformArtifacts(std::vector<ApdArtifact>& artifacts)
{
    std::vector<ApdArtifact> borders;
    for (ApdArtifact& a : artifacts) {
        if (a.type != ApdArtifactType::Uniform)
            continue;
        ApdArtifact left = a, right = a;
        left.type = right.type = ApdArtifactType::PerColumn;
        left.lastCol = left.firstCol + 1;
        right.firstCol = right.lastCol - 1;
        borders.push_back(std::move(left));
        borders.push_back(std::move(right));
        ++a.firstCol;
        --a.lastCol;
    }
    // Appended only now, because growing the vector inside the loop would invalidate the reference
    // and iterators in use.
    for (ApdArtifact& b : borders)
        artifacts.push_back(std::move(b));
}

} // namespace apd::detail

using namespace apd::detail;

// Runs the stages in order: dips, candidates per dip, rectangles, column pairs per rectangle,
// artifacts. The result has neither origin nor final type yet; detectHighReflectivityArtifacts
// sets them.
std::vector<ApdArtifact> ApdArtifactsDetection::findHighReflTargets(bool skipSunArtifacts)
{
    using S = ApdArtifactCompensationSettings;
    const cv::Mat& refl = scanlineImage_;
    const cv::Mat& dist = distanceImage_;
    const int R = refl.rows;
    const std::vector<Dip> dips = findDipsBothWays(refRefls_, sunArtifacts_, skipSunArtifacts,
                                                   doubleSetting(S::DIP_SPREAD_FACTOR));
    if (dips.empty() || R <= 20 || refl.empty())
        return {};

    // A dip found again yields the same candidates: each is searched once.
    const std::set<Dip> distinct(dips.begin(), dips.end());
    const std::vector<Dip> unique(distinct.begin(), distinct.end());
    const CandidateThresholds thresholds{intSetting(S::SATURATED_REFL_THRESHOLD),
                                         intSetting(S::BRIGHT_NEIGHBOURHOOD_REFL_THRESHOLD),
                                         intSetting(S::MAX_PEAK_CANDIDATE_REFL), intSetting(S::MIN_ROW_REFL_STEP)};
    std::map<Dip, std::vector<cv::Point>> candidates;
    std::mutex candidatesMutex;
    {
        tbb::task_group_context context;
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, unique.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                for (size_t k = range.begin(); k != range.end(); ++k) {
                    std::vector<cv::Point> found = collectTargetCandidates(unique[k], refl, dist, thresholds);
                    if (found.empty())
                        continue;
                    // The search itself runs without the lock, as it only reads the images; just
                    // the insertion into the shared map is guarded.
                    const std::lock_guard lock(candidatesMutex);
                    candidates[unique[k]] = std::move(found);
                }
            },
            tbb::auto_partitioner(), context);
    }
    const std::vector<TargetRect> rects = targetRectangles(candidates, dist);
    if (rects.empty() || isCancelled())
        return {};

    // Only a scan with targets needs the time stamps.
    WindowTiming timing;
    timing.window = doubleSetting(S::ARTIFACT_TIME_WINDOW);
    timing.perPoint = timePerScanPoint();
    timing.reference = internalReferenceTime();
    timing.rows = rowsOf(timing.window, timing.perPoint, R);

    // Of two rectangles with one pair and amplitude, the later in the sorted list stays.
    std::map<std::pair<int, int>, std::map<double, std::pair<size_t, TargetRect>>> results;
    std::mutex resultsMutex;
    {
        tbb::task_group_context context;
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, rects.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                for (size_t k = range.begin(); k != range.end(); ++k) {
                    const TargetRect& r = rects[k];
                    const std::vector<ColumnPair> pairs =
                        evaluateTargetArtifact(r, refl, dist, afterWindow(r.y, R, timing),
                                               beforeWindow(r.y, r.height, R, r.x, timing));
                    const std::lock_guard lock(resultsMutex);
                    for (const ColumnPair& p : pairs) {
                        // Tasks finish in no fixed order, so the rectangle's index k decides ties.
                        // This keeps the result the same from run to run.
                        auto [it, inserted] = results[{p.pos, p.neg}].try_emplace(double(p.amplitude), k, r);
                        if (!inserted && it->second.first < k)
                            it->second = {k, r};
                    }
                }
            },
            tbb::auto_partitioner(), context);
    }
    std::map<std::pair<int, int>, std::map<double, TargetRect>> pairs;
    for (const auto& [columns, byAmplitude] : results)
        for (const auto& [amplitude, entry] : byAmplitude)
            pairs[columns][amplitude] = entry.second;
    return assembleArtifacts(pairs, R);
}

std::set<ApdArtifact> ApdArtifactsDetection::detectHighReflectivityArtifacts(bool skipSunArtifacts,
                                                                             const std::shared_ptr<IProgress>& progress)
{
    std::vector<ApdArtifact> list = findHighReflTargets(skipSunArtifacts);
    if (isCancelled())
        return {};
    if (progress)
        progress->setProgress(0.8);
    determineRows(list);
    if (isCancelled())
        return {};
    if (progress)
        progress->setProgress(0.9);
    // Origin and type must be set before the split, which acts on the type and copies the origin
    // into the border pieces.
    for (ApdArtifact& a : list) {
        a.origin = ApdArtifactOrigin::HighReflectivity;
        a.type = determineArtifactType(a);
    }
    splitUniformArtifacts(list);
    if (progress)
        progress->setProgress(1.0);
    // The list becomes a set last, since elements of a set can no longer be modified.
    return std::set<ApdArtifact>(list.begin(), list.end());
}

} // namespace Tz
