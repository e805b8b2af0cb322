/*
 * Turns a profile of one value per scan line into the ranges where its curvature is lowest. The
 * statistics supply the level and spread for a caller's gates; the window and the convolution
 * smooth the profile, and the central difference applied twice gives its second derivative. The
 * valley search then works on a curvature array built from these. The functions share no state and
 * leave the caller's arrays unchanged.
 */
#include "apd/ApdProfileMath.h"

#include "host/base/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace Tz::apd::detail {

float medianOfArray(std::span<const float> values)
{
    // nth_element reorders its input, hence the copy. For 4, 1, 3, 2 the index is 2 and the result
    // 3.
    std::vector<float> v(values.begin(), values.end());
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

double middleHalfStd(std::span<const float> values)
{
    const size_t n = values.size();
    if (n == 0)
        return 0.0;
    std::vector<float> v(values.begin(), values.end());
    const size_t lo = n / 4, hi = 3 * n / 4;
    // Two partial sorts replace a full one: the first puts rank lo in place with nothing smaller
    // after it, the second closes the range at rank hi. Eight values give lo = 2 and hi = 6, so
    // five values count.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    if (hi > lo)
        std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(lo + 1), v.begin() + static_cast<std::ptrdiff_t>(hi),
                         v.end());
    double sum = 0.0, squares = 0.0;
    for (size_t i = lo; i <= hi; ++i) {
        sum += v[i];
        squares += double(v[i]) * v[i];
    }
    const double count = double(hi - lo + 1);
    const double mean = sum / count;
    // Rounding can push the variance of nearly equal values just below 0, which would make the
    // root NaN.
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

std::vector<float> createHannWindow(int length)
{
    if (length <= 0)
        return {};
    // The formula below would divide by length - 1 = 0.
    if (length == 1)
        return {1.0f};
    std::vector<float> w(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        w[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / (length - 1))));
    return w;
}

std::vector<float> convolveNormalized(std::span<const float> x, std::span<const float> window)
{
    const int n = static_cast<int>(x.size()), l = static_cast<int>(window.size()), half = l / 2;
    std::vector<float> out(x.size(), 0.0f);
    for (int i = 0; i < n; ++i) {
        // The window's taps whose sample i - half + j lies inside x.
        const int j0 = std::max(0, half - i), j1 = std::min(l, n - i + half);
        double weighted = 0.0, weights = 0.0;
        for (int j = j0; j < j1; ++j) {
            weighted += double(window[static_cast<size_t>(j)]) * x[static_cast<size_t>(i - half + j)];
            weights += window[static_cast<size_t>(j)];
        }
        // The weights can sum to 0, as with an empty window or a Hann window of length 2, whose
        // two taps are both 0.
        out[static_cast<size_t>(i)] = weights != 0.0 ? static_cast<float>(weighted / weights) : 0.0f;
    }
    return out;
}

std::vector<float> centralDifference(std::span<const float> x)
{
    const size_t n = x.size();
    if (n < 2)
        throw InternalErrorException(Kr_1_1::String(L"Central difference calculation: Invalid input array."),
                                     "`anonymous-namespace'::centralDifference", "ApdArtifactsDetection", __LINE__);
    std::vector<float> out(n);
    out[0] = x[1] - x[0];
    for (size_t i = 1; i + 1 < n; ++i)
        out[i] = (x[i + 1] - x[i - 1]) * 0.5f;
    out[n - 1] = x[n - 1] - x[n - 2];
    return out;
}

// k is taken by value because found valleys are cleared in it. For k = 0, -1, -3, -2, 1, 0 and
// threshold -1 the lowest value is at 2, the left end runs to 0 and the right end to 4, giving [0,
// 4); the cleared array then has no value at or below -1 and the search ends.
std::vector<std::pair<int, int>> extractCurvatureValleys(std::vector<float> k, float threshold, int iterations)
{
    std::vector<std::pair<int, int>> found;
    const int n = static_cast<int>(k.size());
    if (n == 0)
        return found;
    for (int it = 0; it < iterations; ++it) {
        const auto lowest = std::min_element(k.begin(), k.end());
        if (*lowest > threshold)
            break;
        int f = static_cast<int>(lowest - k.begin());
        int e = f;
        while (e > 0 && k[static_cast<size_t>(e)] < k[static_cast<size_t>(e - 1)])
            --e;
        while (f < n - 1 && k[static_cast<size_t>(f)] < k[static_cast<size_t>(f + 1)])
            ++f;
        // min_element returns the first minimum, so with ordinary numbers this needs a lowest
        // value at index 0 and no rise to its right.
        if (e == f)
            break;
        std::fill(k.begin() + e, k.begin() + f, 0.0f);
        // A found (3, 7) and a new (8, 12) become (3, 12). Only the first neighbour in the list is
        // merged, even if the new range touches two.
        const auto near = std::find_if(found.begin(), found.end(), [e, f](const std::pair<int, int>& p) {
            return std::abs(e - p.second) < 2 || std::abs(p.first - f) < 2;
        });
        if (near != found.end()) {
            const std::pair<int, int> merged(std::min(near->first, e), std::max(near->second, f));
            found.erase(near);
            found.push_back(merged);
        } else {
            found.emplace_back(e, f);
        }
    }
    return found;
}

} // namespace Tz::apd::detail
