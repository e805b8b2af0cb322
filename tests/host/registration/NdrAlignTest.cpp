/*
 * Aligns generated point sets with NDRAlgorithm and checks the matrix, the stability flag and the
 * status it reports. corner makes the points, moved applies a matrix built by transform, and
 * runAlign runs them with one fixed configuration, returns the info and writes the matrix to its
 * last argument. The random seeds are fixed, so repeated runs work on the same points. The last
 * test steers the outcome from outside, through a hook or through a callback that returns false.
 */
#include "host/registration/NDRAlgorithm.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Point = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;
using Container = Tz::ScanPtContainerBase<Point>;
using Mat = Kr_1_1::Mat4d<double>;

// A corner of three walls with some texture in depth: well constrained in all six directions.
std::vector<Point> corner(int n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 2.0);
    std::vector<Point> out;
    for (int i = 0; i < n; ++i) {
        const double a = u(rng), b = u(rng);
        // The bump stays within 0.05 of the wall. Without it a wall could slide along its own
        // plane with hardly a change in distance.
        const double bump = 0.05 * std::sin(3.0 * a) * std::cos(2.0 * b);
        Kr_1_1::Vec3d<float> p;
        // The remainder deals the points out evenly, so 3000 points put 1000 on each wall.
        switch (i % 3) {
        case 0: p = {float(a), float(b), float(bump)}; break;
        case 1: p = {float(a), float(bump), float(b)}; break;
        default: p = {float(bump), float(a), float(b)}; break;
        }
        out.emplace_back(p);
    }
    return out;
}

// Puts the rotation in the upper left 3x3 block and the shift in the last column. The angle is in
// radians, and the axis need not have unit length because it is normalised here.
Mat transform(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t)
{
    const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    Mat m = Mat::identity();
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            m(static_cast<size_t>(k), static_cast<size_t>(c)) = r(k, c);
    m(0, 3) = t.x();
    m(1, 3) = t.y();
    m(2, 3) = t.z();
    return m;
}

// Keeps the order, so point i of the result belongs to point i of the input. The product is
// computed in double and only its result is rounded to float.
std::vector<Point> moved(const std::vector<Point>& in, const Mat& m)
{
    std::vector<Point> out;
    for (const Point& p : in) {
        const Kr_1_1::Vec3d<double> q = m * Kr_1_1::Vec3d<double>(p.x, p.y, p.z);
        out.emplace_back(Kr_1_1::Vec3d<float>(float(q.x), float(q.y), float(q.z)));
    }
    return out;
}

Kr_1_1::SmartPtr<Tz::RegistrationInfo> runAlign(const std::vector<Point>& a, const std::vector<Point>& b, Mat& result)
{
    // The search starts from the identity, so the true motion has to be small. 0.7 is the share of
    // points kept as matches and 5 the least number of matches accepted.
    const Tz::NDRAlgorithmConfiguration config(Mat::identity(), 0.1, 0.01, 0.7, 100, 1e-6, 5, 200);
    Tz::NDRAlgorithm<Container> algo(Kr_1_1::SmartPtr<Container>(new Container(a)),
                                     Kr_1_1::SmartPtr<Container>(new Container(b)), config);
    return algo.run(result);
}

TEST(NdrAlign, RecoversAKnownTransformFirstIsTTimesSecond)
{
    const std::vector<Point> a = corner(3000, 3);
    // A turn of 0.002 radians and a shift of about 0.006, close enough to the identity the search
    // starts from.
    const Mat truth = transform(0.002, {0.3, 1.0, 0.2}, {0.005, -0.003, 0.002});
    Mat result;
    // second = truth * first, so T = truth^-1.
    const auto info = runAlign(moved(a, truth), a, result);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 6);
    EXPECT_TRUE(info->stable);
    EXPECT_LT(info->residual, 1e-5);
    EXPECT_GE(info->elapsedSeconds, 0.0);
    // The moved points went in as the first set, so the matrix that takes the second set onto the
    // first is truth itself.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(result[static_cast<size_t>(i)], truth[static_cast<size_t>(i)], 1e-5) << i;
}

TEST(NdrAlign, ALineIsUnstableAndTooFewPointsFail)
{
    // 500 points from 0 to 4.99 on the x axis. Turning them about that axis changes nothing, so
    // the solution is not fully determined and must not be called stable.
    std::vector<Point> line;
    for (int i = 0; i < 500; ++i)
        line.emplace_back(Kr_1_1::Vec3d<float>(0.01f * float(i), 0.0f, 0.0f));
    Mat result;
    auto info = runAlign(line, line, result);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->stable);

    const std::vector<Point> few = corner(6, 1);  // 70 % of 6 is 4: under 5 matches
    info = runAlign(few, few, result);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 10);
    // An empty first set still yields an info object, with the same status as too few matches.
    info = runAlign({}, corner(100, 1), result);
    EXPECT_EQ(info->status, 10);
}

TEST(NdrAlign, TheProviderViewsThePointsInPlaceWithStride18)
{
    const Kr_1_1::SmartPtr<Container> c(new Container(corner(10, 2)));
    Tz::NdrPointProvider<Container> provider(c);
    EXPECT_EQ(mko::PointsProvider().positions().data, nullptr);
    EXPECT_EQ(provider.pointCount(), 10u);
    const mko::PointsView v = provider.positions();
    // Equal addresses prove that nothing is copied, so the view can be used only while the
    // container lives and keeps its storage.
    EXPECT_EQ(v.data, static_cast<const void*>(c->begin()));
    // Three floats take 12 bytes, so a step of 18 passes over 6 more bytes in each point.
    EXPECT_EQ(v.stride, 18u);
    EXPECT_EQ(v.count, 10u);
    EXPECT_EQ(v.dimension, 1u);
    EXPECT_FALSE(provider.hasNormals());
}

TEST(NdrAlign, AHookSetsTheStatusOrCancelsAndACancelGivesNoInfo)
{
    const std::vector<Point> a = corner(300, 4);
    Mat result;
    {
        // The hook changes the result before the info is made from it. Its block ends the scope,
        // so the next case starts without it.
        host::registration::AlignHookScope hook([](mko::ndr::Result& r) { r.status = 9; });
        EXPECT_EQ(runAlign(a, a, result)->status, 9);
    }
    {
        // The exception does not reach the caller: run ends with a null pointer. A callback that
        // returns false, as below, gives an info with status 11 instead.
        host::registration::AlignHookScope hook([](mko::ndr::Result&) { throw mko::CancellationException(); });
        EXPECT_FALSE(runAlign(a, a, result));
    }
    // Same numbers as in runAlign, repeated because that helper has no parameter for the callback.
    const Tz::NDRAlgorithmConfiguration config(Mat::identity(), 0.1, 0.01, 0.7, 100, 1e-6, 5, 200);
    Tz::NDRAlgorithm<Container> algo(Kr_1_1::SmartPtr<Container>(new Container(a)),
                                     Kr_1_1::SmartPtr<Container>(new Container(a)), config,
                                     [](unsigned) { return false; });
    EXPECT_EQ(algo.run(result)->status, 11);
}

} // namespace
