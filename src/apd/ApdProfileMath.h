#pragma once
// The building blocks of the sun artifact search: robust statistics, smoothing and curvature
// of a profile with one value per scan line, and the extraction of its curvature valleys.
#include <span>
#include <utility>
#include <vector>

namespace Tz::apd::detail {

// The value at index n / 2 of the values sorted ascending (the upper median for even n).
// The array must not be empty.
float medianOfArray(std::span<const float> values);

// The population standard deviation of the values of rank n / 4 to 3n / 4 (inclusive),
// accumulated in double: a spread that ignores the lowest and the highest quarter. One value
// gives 0, none gives 0.
double middleHalfStd(std::span<const float> values);

// w[i] = 0.5 (1 - cos(2 pi i / (L - 1))), i = 0 .. L - 1; a window of one value is (1).
std::vector<float> createHannWindow(int length);

// out[i] = sum_j w[j] x[i - L/2 + j] / sum_j w[j], both sums over the j whose sample lies
// inside x: at the ends the window is renormalised, the array is not extended.
std::vector<float> convolveNormalized(std::span<const float> x, std::span<const float> window);

// The central difference, one-sided at both ends. Fewer than two values throw
// Tz::InternalErrorException "Central difference calculation: Invalid input array.".
std::vector<float> centralDifference(std::span<const float> x);

// The valleys of a curvature array k that reach the threshold T (T < 0), as column ranges
// [first, end), at most `iterations` looked at. Each iteration takes the lowest value (the
// first of equal ones); when it lies above T the search ends. The valley runs left from there
// while k keeps rising and right while it keeps rising (its right turning point is its end
// column); its values are set to 0. A valley whose range begins or ends within one column of
// a range found before is merged with it (the merged range moves to the end of the list). A
// valley of no width ends the search: its values would never be cleared.
std::vector<std::pair<int, int>> extractCurvatureValleys(std::vector<float> k, float threshold, int iterations = 10);

} // namespace Tz::apd::detail
