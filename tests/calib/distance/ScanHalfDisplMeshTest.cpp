/*
 * Builds small correction grids for the distance and the intensity part of the scan half
 * compensation, runs initData on them and checks what apply and revert do to single points. The
 * grid values are laid out in rows, one row per angle with the distance running fastest, and each
 * test relies on this order. The helpers turn the in-place changes of apply and revert into return
 * values. Expected numbers come from hand calculation, from a linear field and from a search over
 * the triangles written out in the test.
 */
#include "DistCalibFixture.h"

#include "../../support/DistanceRecords.h"

#include "calib/distance/ScanHalfDisplCompensation.h"

#include <gtest/gtest.h>

#include <random>

using Tz::ScanHalfDisplCompensationDistance;
using Tz::ScanHalfDisplCompensationIntensity;

namespace {

using DistancePart = Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance>;
using IntensityPart = Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity>;

class Mesh : public kelvo::test::DistCalibTest {};

// With nd distances, the value for angle l and distance m is v[l * nd + m]. The changed flag is
// dropped: a grid that fails shows in getPreparedState, which the tests check themselves.
DistancePart distancePart(const std::vector<double>& d, const std::vector<double>& a, const std::vector<double>& v)
{
    DistancePart p(new ScanHalfDisplCompensationDistance(d, a, v));
    bool changed = false;
    p->initData(changed);
    return p;
}

IntensityPart intensityPart(const std::vector<double>& d, const std::vector<double>& a, const std::vector<double>& v,
                            bool firstHalf)
{
    IntensityPart p(new ScanHalfDisplCompensationIntensity(d, a, v, firstHalf));
    bool changed = false;
    p->initData(changed);
    return p;
}

// d is a by-value copy that apply changes in place, so the caller's number stays as it was. The
// signal s is a throwaway here; signalAfter is the counterpart that returns it.
template <class Part>
double applied(const Part& p, double angle, double d)
{
    double s = 1.0;
    p.apply(d, s, 0, 0, angle);
    return d;
}

template <class Part>
double reverted(const Part& p, double angle, double d)
{
    double s = 1.0;
    p.revert(d, s, 0, 0, angle);
    return d;
}

double signalAfter(const ScanHalfDisplCompensationIntensity& p, double angle, double d, double s, bool apply = true)
{
    if (apply)
        p.apply(d, s, 0, 0, angle);
    else
        p.revert(d, s, 0, 0, angle);
    return s;
}

TEST_F(Mesh, InterpolatesInsideACellBothWays)
{
    const auto p = distancePart({1, 2}, {0.1, 0.2}, {0.01, 0.01, 0.01, 0.01});
    ASSERT_TRUE(p->getPreparedState());
    // All four corners hold 0.01, so the correction is 0.01 wherever the point lies in the cell.
    // apply subtracts it, 1.3 to 1.29, and revert adds it, 1.3 to 1.31.
    EXPECT_NEAR(applied(*p, 0.12, 1.3), 1.29, 1e-12);
    EXPECT_NEAR(reverted(*p, 0.12, 1.3), 1.31, 1e-12);
    // On the diagonal from (0.25, 2) to (0.75, 1) (values exact in binary): in neither
    // triangle; just beside it, in one.
    const auto exact = distancePart({1, 2}, {0.25, 0.75}, {0.01, 0.01, 0.01, 0.01});
    EXPECT_EQ(reverted(*exact, 0.5, 1.5), 1.5);
    // A step of 1e-9 off the diagonal is enough to land in a triangle and get the full 0.01, so
    // the uncorrected case is limited to the line itself.
    EXPECT_NEAR(reverted(*exact, 0.5, 1.5 + 1e-9), 1.51 + 1e-9, 1e-12);
    EXPECT_NEAR(reverted(*exact, 0.5, 1.5 - 1e-9), 1.51 - 1e-9, 1e-12);
    // On the first or last grid angle, or outside the distances: outside the ranges.
    EXPECT_EQ(reverted(*p, 0.1, 1.3), 1.3);
    EXPECT_EQ(reverted(*p, 0.2, 1.3), 1.3);
    EXPECT_EQ(reverted(*p, 0.15, 2.5), 2.5);
}

TEST_F(Mesh, AGridAngleTakesTheTrianglesBelowAndOneAngleCorrectsNothing)
{
    // Rows 0.01, 0.02, 0.05 at the angles 0.1, 0.2, 0.3 over distances 1 and 2.
    const auto p = distancePart({1, 2}, {0.1, 0.2, 0.3}, {0.01, 0.01, 0.02, 0.02, 0.05, 0.05});
    ASSERT_TRUE(p->getPreparedState());
    // The row at 0.2 holds 0.02 for both distances, so 1.4 becomes 1.42.
    EXPECT_NEAR(reverted(*p, 0.2, 1.4), 1.42, 1e-12);
    // 0.25 lies halfway between the rows 0.02 and 0.05, which gives (0.02 + 0.05) / 2 = 0.035 at
    // any distance.
    EXPECT_NEAR(reverted(*p, 0.25, 1.2), 1.2 + 0.035, 1e-12);

    // A single angle spans no cell, so there is no triangle to find. The part still counts as
    // prepared and returns distances bit for bit.
    const auto one = distancePart({1, 2}, {0.1}, {0.01, 0.01});
    EXPECT_TRUE(one->getPreparedState());
    EXPECT_EQ(reverted(*one, 0.1, 1.5), 1.5);
    EXPECT_EQ(applied(*one, 0.1, 1.5), 1.5);
}

TEST_F(Mesh, IntensityFactorsScaleTheBrighterHalf)
{
    // A factor above 1 divides the signal of the first half, 1 / 1.25 = 0.8, and leaves the second
    // alone; one below 1 multiplies the second half and leaves the first alone. So one half at
    // most is changed, and it is dimmed. Zero and negative factors change neither.
    struct Case {
        double factor;
        double first, second;  // signal after apply of the first- and second-half part
    } cases[] = {{1.25, 1.0 / 1.25, 1.0}, {0.8, 1.0, 0.8}, {0.0, 1.0, 1.0}, {-1.0, 1.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        const std::vector<double> v(4, c.factor);
        const auto first = intensityPart({1, 2}, {0.1, 0.2}, v, true);
        const auto second = intensityPart({1, 2}, {0.1, 0.2}, v, false);
        ASSERT_TRUE(first->getPreparedState());
        EXPECT_NEAR(signalAfter(*first, 0.12, 1.3, 1.0), c.first, 1e-12);
        EXPECT_NEAR(signalAfter(*second, 0.12, 1.3, 1.0), c.second, 1e-12);
        // revert starts from the signal apply produced and must return to 1.0, for example 0.8 *
        // 1.25.
        EXPECT_NEAR(signalAfter(*first, 0.12, 1.3, c.first, false), 1.0, 1e-12);
        EXPECT_NEAR(signalAfter(*second, 0.12, 1.3, c.second, false), 1.0, 1e-12);
        EXPECT_EQ(applied(*first, 0.12, 1.3), 1.3);
    }
    // No values: prepared and empty.
    const auto none = intensityPart({1, 2}, {0.1, 0.2}, {}, true);
    EXPECT_TRUE(none->getPreparedState());
    EXPECT_TRUE(none->isEmptyTable());
}

TEST_F(Mesh, BadGridsLeaveThePartUnprepared)
{
    // One value short.
    const auto shortValues = distancePart({1, 2}, {0.1, 0.2}, {0.01, 0.01, 0.01});
    EXPECT_FALSE(shortValues->testData());
    EXPECT_FALSE(shortValues->getPreparedState());
    EXPECT_FALSE(intensityPart({1, 2}, {0.1, 0.2}, {1, 1, 1}, true)->getPreparedState());
    // Unsorted distances.
    EXPECT_FALSE(distancePart({2, 1}, {0.1, 0.2}, {0, 0, 0, 0})->testData());
    // Two equal grid angles: degenerate triangles, caught.
    DistancePart equal;
    // The failure must stay inside initData: no exception reaches the caller, only the log entry
    // and the unprepared state tell of it. An unprepared part then passes distances through
    // unchanged.
    ASSERT_NO_THROW(equal = distancePart({1, 2}, {0.1, 0.1}, {0.01, 0.01, 0.01, 0.01}));
    EXPECT_FALSE(equal->getPreparedState());
    EXPECT_TRUE(log_.find(Kr_1_1::String(L"Bad triangle points.")));
    EXPECT_EQ(reverted(*equal, 0.1, 1.5), 1.5);
    // An empty grid is prepared and empty.
    const auto empty = distancePart({}, {}, {});
    EXPECT_TRUE(empty->getPreparedState());
    EXPECT_TRUE(empty->isEmptyTable());
}

TEST_F(Mesh, EqualityComparesTheGridsAtFiveDecimals)
{
    const auto a = distancePart({1, 2}, {0.1, 0.2}, {0.01, 0.01, 0.01, 0.01});
    // 0.010001 rounds to 0.01000 and equals the value in a; 0.0101 in c rounds to 0.01010 and
    // differs.
    const auto b = distancePart({1, 2}, {0.1, 0.2}, {0.01, 0.01, 0.010001, 0.01});
    const auto c = distancePart({1, 2}, {0.1, 0.2}, {0.01, 0.01, 0.0101, 0.01});
    using Base = Kr_1_1::SmartPtr<const Tz::CompensationBase>;
    EXPECT_TRUE(a->testEqual(Base(b.get())));
    EXPECT_FALSE(a->testEqual(Base(c.get())));
    // The intensity part's half is not compared.
    EXPECT_TRUE(intensityPart({1}, {0.1}, {1.1}, true)->testEqual(Base(intensityPart({1}, {0.1}, {1.1}, false).get())));
    // Copies share the meshes and correct the same.
    const ScanHalfDisplCompensationDistance copy(*a);
    EXPECT_EQ(reverted(copy, 0.12, 1.3), reverted(*a, 0.12, 1.3));
}

// A linear field v = a theta + b d + c is reproduced exactly inside the grid.
TEST_F(Mesh, ALinearFieldIsReproduced)
{
    const auto angles = kelvo::test::evenSteps(-0.6, 0.9, 6);
    const auto distances = kelvo::test::evenSteps(1.0, 30.0, 8);
    const double a = 0.004, b = -0.0003, c = 0.002;
    const auto grid = kelvo::test::halfGrid(angles, distances, [&](double t, double d) { return a * t + b * d + c; });
    const auto p = distancePart(distances, angles, grid.corrections);
    ASSERT_TRUE(p->getPreparedState());
    const auto factors = kelvo::test::halfGrid(angles, distances, [](double t, double d) { return 1.1 + 0.2 * t + 0.01 * d; });
    const auto intensity = intensityPart(distances, angles, factors.corrections, true);
    ASSERT_TRUE(intensity->getPreparedState());
    std::mt19937_64 rng(3);
    // The ranges stay off the border, where no correction is made. The field is below 0.01 in size
    // here, so dist + v also stays between the grid distances 1 and 30.
    std::uniform_real_distribution<double> t(-0.59, 0.89), d(1.2, 29.8);
    for (int n = 0; n < 1000; ++n) {
        const double theta = t(rng), dist = d(rng);
        // v belongs to the true distance, not to the measured dist + v. Taking the field at the
        // measured distance would be off by b * v, up to about 3e-6, far above the tolerance of
        // 1e-12.
        const double v = a * theta + b * dist + c;
        ASSERT_NEAR(reverted(*p, theta, dist), dist + v, 1e-12);
        // apply inverts revert: the measured distance dist + v goes back to dist.
        ASSERT_NEAR(applied(*p, theta, dist + v), dist, 1e-12);
        ASSERT_NEAR(signalAfter(*intensity, theta, dist, 1.0), 1.0 / (1.1 + 0.2 * theta + 0.01 * dist), 1e-12);
    }
}

// The node search finds the value a search over all triangles finds.
TEST_F(Mesh, TheNodeSearchAgreesWithABruteForceSearch)
{
    const auto angles = kelvo::test::evenSteps(-1.0, 1.0, 7);
    // The steps are uneven, so a cell index cannot be had by dividing by a fixed step. The random
    // values below make a neighbouring triangle give a visibly different result.
    std::vector<double> distances{0.5, 1.0, 2.5, 4.0, 8.0, 9.0, 15.0, 30.0, 31.0};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> value(-0.01, 0.01);
    std::vector<double> values(angles.size() * distances.size());
    for (double& v : values)
        v = value(rng);
    const auto p = distancePart(distances, angles, values);
    ASSERT_TRUE(p->getPreparedState());
    const size_t nd = distances.size();
    const auto node = [&](size_t l, size_t m) {
        return std::array<double, 3>{angles[l], distances[m], values[l * nd + m]};
    };
    // Barycentric interpolation in (A, B, C), inside or on the edges A-B and A-C.
    const auto inside = [](const std::array<double, 3>& A, const std::array<double, 3>& B,
                           const std::array<double, 3>& C, double x, double y, double& out) {
        // Dividing by the signed determinant makes u and w independent of the turning direction of
        // A, B, C, which lets the same test serve both triangles of a cell.
        const double det = (B[0] - A[0]) * (C[1] - A[1]) - (C[0] - A[0]) * (B[1] - A[1]);
        const double u = ((x - A[0]) * (C[1] - A[1]) - (C[0] - A[0]) * (y - A[1])) / det;
        const double w = ((B[0] - A[0]) * (y - A[1]) - (x - A[0]) * (B[1] - A[1])) / det;
        // u + w = 1 is the edge B-C, the diagonal of the cell. It is left out because the part
        // corrects nothing there.
        if (u < 0 || w < 0 || u + w >= 1)
            return false;
        out = A[2] + u * (B[2] - A[2]) + w * (C[2] - A[2]);
        return true;
    };
    std::uniform_real_distribution<double> t(-0.999, 0.999), d(0.51, 30.99);
    int found = 0;
    for (int n = 0; n < 10000; ++n) {
        const double theta = t(rng), dist = d(rng);
        double expect = 0.0;
        bool any = false;
        // Each cell is split along the line from (l, m + 1) to (l + 1, m). The loops stop at the
        // first hit, so a point on an inner grid angle is taken from the cell below it.
        for (size_t l = 0; l + 1 < angles.size() && !any; ++l)
            for (size_t m = 0; m + 1 < nd && !any; ++m)
                any = inside(node(l, m), node(l, m + 1), node(l + 1, m), theta, dist, expect) ||
                      inside(node(l + 1, m + 1), node(l + 1, m), node(l, m + 1), theta, dist, expect);
        ASSERT_TRUE(any);
        ASSERT_NEAR(reverted(*p, theta, dist), dist + expect, 1e-12) << theta << " " << dist;
        ++found;
    }
    EXPECT_EQ(found, 10000);
}

} // namespace
