/*
 * Checks the least-squares solver against answers obtained by other routes: closed forms, a system
 * with a known solution and an SVD pseudo-inverse. Equations go in as rows with a right-hand side,
 * or as an Eigen matrix and vector, and the solution comes back by value. Where many solutions fit
 * equally well, the shortest one is expected, identical in each run. Mismatched sizes must throw,
 * while a system without rows is valid.
 */
#include "host/numerics/LinearSolver.h"

#include "host/base/Exceptions.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using Tz::LinearSolver;

namespace {

// The minimum-norm least-squares solution by another route: the SVD pseudo-inverse.
std::vector<double> pseudoInverseSolution(const LinearSolver::Rows& rows, const std::vector<double>& rhs)
{
    // Takes the column count from the first row, so there must be at least one row and all must be
    // equally long.
    Eigen::MatrixXd a(rows.size(), rows.front().size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
            a(i, j) = rows[i][j];
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(rhs.data(), rhs.size());
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // Singular values below 1e-10 of the largest count as zero. Without that, rounding noise in a
    // dependent column would be inverted into a huge component instead of dropping out.
    svd.setThreshold(1e-10);
    const Eigen::VectorXd x = svd.solve(b);
    return {x.data(), x.data() + x.size()};
}

} // namespace

TEST(LinearSolver, OverdeterminedLineFitMatchesTheNormalEquations)
{
    // y = a + b t through noisy samples; closed form of the 2 x 2 normal equations.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    LinearSolver::Rows rows;
    std::vector<double> rhs;
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (int i = 0; i < 50; ++i) {
        const double t = 0.1 * i;
        const double y = 1.5 - 0.75 * t + noise(rng);
        rows.push_back({1.0, t});
        rhs.push_back(y);
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
    }
    const double n = 50;
    // The expected values are the best fit to the noisy samples, not the 1.5 and -0.75 that
    // generated them, so the tolerance can be far below the noise.
    const double b = (n * sty - st * sy) / (n * stt - st * st);
    const double a = (sy - b * st) / n;

    const std::vector<double> x = LinearSolver::solve(rows, rhs);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x[0], a, 1e-12);
    EXPECT_NEAR(x[1], b, 1e-12);
}

TEST(LinearSolver, SquareSystemIsSolvedExactly)
{
    const LinearSolver::Rows rows = {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}};
    // The solution (2, 3, -1) can be checked by hand; the first row gives 4 + 3 + 1 = 8.
    const std::vector<double> x = LinearSolver::solve(rows, {8, -11, -3});
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], 2.0, 1e-12);
    EXPECT_NEAR(x[1], 3.0, 1e-12);
    EXPECT_NEAR(x[2], -1.0, 1e-12);
}

TEST(LinearSolver, RankDeficientSystemsGiveTheMinimumNormSolutionEveryTime)
{
    struct Case {
        const char* name;
        LinearSolver::Rows rows;
        std::vector<double> rhs;
    };
    // All samples of the tilt fit at one head angle: both columns are multiples of one vector.
    const double c = std::cos(0.4), s = std::sin(0.4);
    // In the tilt case the rows are 1, 1, 2 and 0.5 times (c, -s), so the answer is (0.1 + 0.12 +
    // 0.4 + 0.025) / 6.25 = 0.1032 times (c, -s). In the three-column case multiples of (1, 1, -1)
    // can be added without changing the fit, and the shortest solution contains none of it.
    const std::vector<Case> cases = {
        {"equal columns", {{1, 1}, {1, 1}, {1, 1}}, {2, 2, 2}},
        {"zero column", {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3.5}},
        {"third column the sum of the others", {{1, 2, 3}, {4, 5, 9}, {7, 8, 15}, {1, 0, 1}}, {1, 2, 3, 4}},
        {"tilt rows at one angle", {{c, -s}, {c, -s}, {2 * c, -2 * s}, {0.5 * c, -0.5 * s}}, {0.1, 0.12, 0.2, 0.05}},
        {"all zero", {{0, 0}, {0, 0}}, {1, -1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> x = LinearSolver::solve(k.rows, k.rhs);
        const std::vector<double> ref = pseudoInverseSolution(k.rows, k.rhs);
        ASSERT_EQ(x.size(), ref.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            EXPECT_NEAR(x[j], ref[j], 1e-10) << "component " << j;
        for (int run = 0; run < 3; ++run) {
            const std::vector<double> again = LinearSolver::solve(k.rows, k.rhs);
            ASSERT_EQ(again.size(), x.size());
            // Compares bytes, not values within a tolerance: repeated solves must agree to the
            // last bit.
            EXPECT_EQ(std::memcmp(again.data(), x.data(), x.size() * sizeof(double)), 0);
        }
    }
    // The closed forms of the first two.
    const std::vector<double> eq = LinearSolver::solve(cases[0].rows, cases[0].rhs);
    // x0 + x1 = 2 has many solutions; (1, 1) has squared length 2, while (2, 0) has 4.
    EXPECT_NEAR(eq[0], 1.0, 1e-12);
    EXPECT_NEAR(eq[1], 1.0, 1e-12);
    const std::vector<double> zc = LinearSolver::solve(cases[1].rows, cases[1].rhs);
    // The used column alone decides this: its product with the right-hand side, 15.5, over its
    // squared length, 14. The unused component must be 0.
    EXPECT_NEAR(zc[0], (1 + 4 + 10.5) / 14.0, 1e-12);
    EXPECT_NEAR(zc[1], 0.0, 1e-14);
}

TEST(LinearSolver, MalformedSystemsAreRefused)
{
    EXPECT_THROW(LinearSolver::solve(LinearSolver::Rows{{1, 2}, {3}}, {1, 2}), Tz::InvalidParamsException);
    EXPECT_THROW(LinearSolver::solve(LinearSolver::Rows{{1, 2}, {3, 4}}, {1}), Tz::InvalidParamsException);
    EXPECT_THROW(LinearSolver::solve(Eigen::MatrixXd::Identity(3, 3), Eigen::VectorXd::Zero(2)),
                 Tz::InvalidParamsException);
    // Without rows this form has no column count, so the result is empty. The matrix form below
    // still knows its 2 columns and returns that many zeros.
    EXPECT_TRUE(LinearSolver::solve(LinearSolver::Rows{}, {}).empty());
    EXPECT_EQ(LinearSolver::solve(Eigen::MatrixXd(0, 2), Eigen::VectorXd(0)), Eigen::VectorXd::Zero(2));
}
