// The building blocks of the sun artifact search, against values worked out by hand.
#include "apd/ApdProfileMath.h"

#include "host/base/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

using namespace Tz::apd::detail;

namespace {

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-6f)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

} // namespace

TEST(ApdProfileMath, MedianAndMiddleHalfSpread)
{
    EXPECT_EQ(medianOfArray(std::vector<float>{4, 1, 3, 2}), 3.0f);  // the upper median
    EXPECT_EQ(medianOfArray(std::vector<float>{5, -1, 2}), 2.0f);
    EXPECT_EQ(medianOfArray(std::vector<float>{7}), 7.0f);

    // Of 1 .. 8 (shuffled) the ranks 2 .. 6 count: 3 .. 7, whose spread is sqrt(2).
    EXPECT_NEAR(middleHalfStd(std::vector<float>{8, 3, 1, 6, 2, 7, 5, 4}), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(middleHalfStd(std::vector<float>{42}), 0.0);
    EXPECT_EQ(middleHalfStd(std::vector<float>{}), 0.0);
    // Three values: positions 0 .. 2, all of them.
    EXPECT_NEAR(middleHalfStd(std::vector<float>{0, 3, 6}), std::sqrt(6.0), 1e-12);
    // Ranks 0, 1 and 7 of eight do not count: outliers there leave it unchanged.
    EXPECT_NEAR(middleHalfStd(std::vector<float>{-1e9f, 3, 4, 5, 6, 7, 1e9f, -2e9f}), std::sqrt(2.0), 1e-12);
}

TEST(ApdProfileMath, HannWindow)
{
    expectNear(createHannWindow(5), {0.0f, 0.5f, 1.0f, 0.5f, 0.0f});
    expectNear(createHannWindow(3), {0.0f, 1.0f, 0.0f});
    for (int l = 3; l <= 101; ++l) {
        const std::vector<float> w = createHannWindow(l);
        ASSERT_EQ(w.size(), static_cast<size_t>(l));
        for (int i = 0; i < l; ++i)
            ASSERT_NEAR(w[static_cast<size_t>(i)], 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / (l - 1))), 1e-7)
                << l << " " << i;
    }
}

TEST(ApdProfileMath, NormalisedConvolution)
{
    expectNear(convolveNormalized(std::vector<float>{0, 0, 0, 10, 0, 0, 0}, createHannWindow(5)),
               {0, 0, 2.5f, 5, 2.5f, 0, 0});
    // Renormalised at the ends: a constant stays constant everywhere.
    expectNear(convolveNormalized(std::vector<float>(9, 4.0f), createHannWindow(7)), std::vector<float>(9, 4.0f));
    // At index 0 of (10, 0, ...) with Hann 5 only the taps 2 .. 4 reach the array: 10 / 1.5.
    EXPECT_NEAR(convolveNormalized(std::vector<float>{10, 0, 0, 0}, createHannWindow(5))[0], 10.0f / 1.5f, 1e-5);
    // A window of 3 (0, 1, 0) leaves any profile as it is.
    const std::vector<float> profile{3, -1, 7, 7, 0.5f, 12, -4};
    expectNear(convolveNormalized(profile, createHannWindow(3)), profile);
    EXPECT_TRUE(convolveNormalized(std::vector<float>{}, createHannWindow(5)).empty());
    // A window longer than the array.
    expectNear(convolveNormalized(std::vector<float>{2, 2}, createHannWindow(11)), {2, 2});
}

TEST(ApdProfileMath, CentralDifference)
{
    expectNear(centralDifference(std::vector<float>{0, 1, 4, 9, 16}), {1, 2, 4, 6, 7});
    expectNear(centralDifference(std::vector<float>{3, 5}), {2, 2});
    for (const std::vector<float>& tooShort : {std::vector<float>{}, std::vector<float>{1}}) {
        try {
            centralDifference(tooShort);
            ADD_FAILURE() << "no exception for " << tooShort.size() << " values";
        } catch (const Tz::InternalErrorException& e) {
            EXPECT_EQ(e.getMessage(), Kr_1_1::String(L"Central difference calculation: Invalid input array."));
            EXPECT_EQ(e.getFunction(), Kr_1_1::String(L"`anonymous-namespace'::centralDifference"));
        }
    }
}

// Valleys of hand-made curvature arrays. T = -1 unless told.
TEST(ApdProfileMath, CurvatureValleys)
{
    using Ranges = std::vector<std::pair<int, int>>;
    const struct {
        const char* what;
        std::vector<float> k;
        float threshold;
        Ranges want;
    } cases[] = {
        // From the left turning point (index 1) to the right one (index 6, the end).
        {"one isolated valley", {0, 3, 1, -2, -5, -1, 2, 0}, -1, {{1, 6}}},
        {"no value reaches the threshold", {0, 3, -0.5f, 2, 0}, -1, {}},
        // The first valley ends at column 4; the second begins at column 5 (k[4] = k[5]).
        {"a valley one column after the end of another is merged", {0, 4, -9, -2, 3, 3, -3, -1, 2, 0}, -1, {{1, 8}}},
        {"two columns after it is not", {0, 4, -9, -2, 3, 0, 3, -3, 2, 0}, -1, {{1, 4}, {6, 8}}},
        // k[0] = k[1] at the lowest value: no width, no second look at it.
        {"a valley of no width at index 0", {-5, -5, 3, 0}, -1, {}},
        {"flat at the right end", {0, 2, -4, -4}, -1, {{1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extractCurvatureValleys(c.k, c.threshold), c.want);
    }
    EXPECT_TRUE(extractCurvatureValleys({}, -1).empty());

    // Eleven separate valleys, deepest first from the left: ten iterations, the eleventh
    // (the shallowest, rightmost) never looked at.
    std::vector<float> k;
    Ranges want;
    for (int v = 0; v < 11; ++v) {
        const int at = static_cast<int>(k.size());
        k.insert(k.end(), {5.0f, -20.0f + v, 5.0f, 0.0f});
        if (v < 10)
            want.emplace_back(at, at + 2);
    }
    EXPECT_EQ(extractCurvatureValleys(k, -1), want);
    EXPECT_EQ(extractCurvatureValleys(k, -1, 3).size(), 3u);
}
