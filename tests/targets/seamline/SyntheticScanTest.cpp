/*
 * Checks the synthetic seam room against its own geometry. Without an error, each stored point
 * that isn't empty must lie on the scene; with an error in the stored calibration, stored points
 * leave it while the computed truth stays on it. The first test reads the scan that the whole
 * binary shares, and the second builds a small one of its own.
 */
#include "SeamLineSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kelvo::test::SyntheticScan;
using kelvo::test::SyntheticScanOptions;
using Vec = Kr_1_1::Vec3d<double>;

TEST(SyntheticScan, APerfectCalibrationPutsEveryStoredPointOnTheScene)
{
    const SyntheticScan& s = Tz::testsupport::seamRoom();
    int points = 0, empty = 0;
    for (int row = 0; row < s.rows(); ++row)
        for (int col = 0; col < s.columns(); ++col) {
            const auto p = s.scan->getScanPt(row, col).position();
            // An all-zero position counts as an empty cell and must skip the distance check, since
            // it is no point on the scene.
            if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f) {
                ++empty;
                continue;
            }
            ++points;
            ASSERT_LT(s.distanceToScene(Vec(p.x, p.y, p.z)), 1e-6) << row << " " << col;
        }
    // The skylight is the only sky.
    EXPECT_GT(points, 200000);
    EXPECT_GT(empty, 100);
    EXPECT_LT(empty, 20000);
}

TEST(SyntheticScan, AStoredErrorMovesThePointsOffTheSceneAndTheTruthKeepsThem)
{
    SyntheticScanOptions o;
    o.columns = 128;
    o.rows = 64;
    o.dof = 2;
    o.delta = 1e-3;
    const SyntheticScan s(o);
    EXPECT_DOUBLE_EQ(s.storedValue() - s.trueValue(), 1e-3);
    EXPECT_DOUBLE_EQ(s.storedTrafo[Tz::Scan2DataAnglesDataAccess::MirrorAxisTilt], s.storedValue());
    EXPECT_DOUBLE_EQ(s.trueTrafo[Tz::Scan2DataAnglesDataAccess::MirrorAxisTilt], s.trueValue());
    double worst = 0.0;
    for (int row = 0; row < s.rows(); ++row)
        for (int col = 0; col < s.columns(); ++col) {
            const auto t = s.truth(row, col);
            if (!t.hit)
                continue;
            // The truth's point lies on the scene and on its true beam at the raw distance.
            ASSERT_LT(s.distanceToScene(t.point), 1e-9);
            ASSERT_LT((t.origin + t.direction * t.rawDistance - t.point).length(), 1e-12);
            const auto p = s.scan->getScanPt(row, col).position();
            worst = std::max(worst, s.distanceToScene(Vec(p.x, p.y, p.z)));
        }
    EXPECT_GT(worst, 1e-3);
    SyntheticScanOptions odd;
    odd.columns = 7;
    // The braces matter: with parentheses this statement would declare a variable named odd
    // instead of constructing a scan from the options.
    EXPECT_THROW(SyntheticScan{odd}, std::invalid_argument);
}

} // namespace
