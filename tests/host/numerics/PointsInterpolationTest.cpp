/*
 * Checks a triangle mesh's closest-point and ray queries against exhaustive scans over its active
 * triangles. Two point sets feed the tests, a jittered sphere band and a plane with a hole, and
 * nearly all meshes see them from the origin. The closest-point helper is run on a plain mesh, on
 * a copy with triangles switched off and on a mesh whose points have moved, so one oracle covers
 * all three states. Both scans read points, triangles and deactivation flags back from the mesh
 * under test, which makes them follow any change of state. A fixed-seed generator is passed by
 * reference, so an extra draw anywhere shifts the later samples of that test.
 */
#include "host/numerics/PointsInterpolation.h"

#include "host/base/Exceptions.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

using Tz::_3DPointsInterpolation;
using Vec = _3DPointsInterpolation::Vec;
constexpr double PI = std::numbers::pi;

// A band of a sphere of radius 5 about the origin, straddling azimuth 0, with jitter.
std::vector<Vec> sphereBand(std::mt19937_64& rng)
{
    // Jitter is a fraction of a grid step. At 0.2 neighbouring samples stay at least 0.6 of a step
    // apart, so points never coincide or swap places.
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::vector<Vec> pts;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 60; ++i) {
            // i = 0 gives about -15 degrees, i = 30 about 0 and i = 59 about 14.5, each moved by
            // at most 0.1 degree. The y coordinate is negated below, so rising azimuth runs
            // towards negative y.
            const double az = (-15.0 + 0.5 * (i + jitter(rng))) * PI / 180.0;
            const double el = (0.25 * (j + jitter(rng))) * PI / 180.0;
            const double r = 5.0 + 0.01 * jitter(rng);
            pts.emplace_back(r * std::cos(el) * std::cos(az), -r * std::cos(el) * std::sin(az), r * std::sin(el));
        }
    return pts;
}

// A plane x = 3 with a round hole of radius 0.3 about (3, 0, 0.5).
std::vector<Vec> holedPlane()
{
    std::vector<Vec> pts;
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) {
            // The 41 by 41 grid spans y from -1 to 1 and z from -0.5 to 1.5, which centres the
            // hole in it.
            const Vec p(3.0, -1.0 + 0.05 * i, -0.5 + 0.05 * j);
            if (std::hypot(p.y, p.z - 0.5) > 0.3)
                pts.push_back(p);
        }
    return pts;
}

struct Best {
    // Infinity lets the first active triangle win. It also stays here when no triangle is active,
    // and then t = 0 names no real hit.
    double d = std::numeric_limits<double>::infinity();
    uint64_t t = 0;
    Vec q;
};

Best bruteClosest(const _3DPointsInterpolation& m, const Vec& p)
{
    Best b;
    for (uint64_t t = 0; t < m.triangleCount(); ++t) {
        if (m.isTriangleDeactivated(t))
            continue;
        const auto& tr = m.triangle(t);
        Vec q;
        const double d = _3DPointsInterpolation::closestOnTriangle(p, m.getMeshPts()[tr[0]], m.getMeshPts()[tr[1]],
                                                                   m.getMeshPts()[tr[2]], q);
        // The strict comparison keeps the lowest index when distances are equal, as can happen
        // when a shared vertex or edge is nearest. The mesh is held to the same choice, because
        // the callers compare indices.
        if (d < b.d) {
            b = {d, t, q};
        }
    }
    return b;
}

// The reference ray cast: the plane of each triangle, then barycentric coordinates from a
// small Eigen solve.
std::optional<std::pair<double, uint64_t>> bruteRay(const _3DPointsInterpolation& m, const Vec& o, const Vec& d)
{
    std::optional<std::pair<double, uint64_t>> best;
    for (uint64_t t = 0; t < m.triangleCount(); ++t) {
        if (m.isTriangleDeactivated(t))
            continue;
        const auto& tr = m.triangle(t);
        const Vec a = m.getMeshPts()[tr[0]], b = m.getMeshPts()[tr[1]], c = m.getMeshPts()[tr[2]];
        Eigen::Matrix3d A;
        // The columns are b - a, c - a and -d, filled row by row, so the system reads a + u(b - a)
        // + v(c - a) = o + s d. The solution is (u, v, s), with s counted in lengths of d.
        A << b.x - a.x, c.x - a.x, -d.x, b.y - a.y, c.y - a.y, -d.y, b.z - a.z, c.z - a.z, -d.z;
        const Eigen::Vector3d rhs(o.x - a.x, o.y - a.y, o.z - a.z);
        // A determinant near zero means a ray parallel to the triangle's plane or a triangle
        // without area, and neither gives a usable solution.
        if (std::fabs(A.determinant()) < 1e-14)
            continue;
        const Eigen::Vector3d x = A.partialPivLu().solve(rhs);
        // The small slack on u, v and u + v accepts hits on an edge despite rounding. Requiring s
        // > 0 drops triangles behind the ray's start, and of the rest the nearest wins.
        if (x[0] >= -1e-12 && x[1] >= -1e-12 && x[0] + x[1] <= 1.0 + 1e-12 && x[2] > 0.0 && (!best || x[2] < best->first))
            best = std::make_pair(x[2], t);
    }
    return best;
}

// The mesh needs at least one active triangle, or there is nothing to compare with. A failing
// ASSERT leaves only this helper, not the calling test.
void expectClosestLikeBruteForce(const _3DPointsInterpolation& m, std::mt19937_64& rng, int queries, double spread)
{
    const auto& pts = m.getMeshPts();
    std::uniform_int_distribution<size_t> pick(0, pts.size() - 1);
    std::uniform_int_distribution<uint64_t> tri(0, m.triangleCount() - 1);
    std::uniform_int_distribution<int> steps(0, 9);
    std::normal_distribution<double> n(0.0, spread);
    for (int k = 0; k < queries; ++k) {
        // Queries scatter around mesh points, so they fall on both sides of the surface and also
        // beyond its rim.
        const Vec p = pts[pick(rng)] + Vec(n(rng), n(rng), n(rng));
        const Best b = bruteClosest(m, p);
        uint64_t t1 = 99, t2 = 99;
        bool f1 = false, f2 = false;
        const auto h1 = m.findClosestPoint(p, nullptr, t1, f1);
        // The start triangle is drawn from all triangles, including deactivated or distant ones. A
        // poor hint must not change the answer.
        const auto h2 = m.findClosestPoint(p, tri(rng), steps(rng), nullptr, t2, f2);
        const Vec normal = m.normalOf(b.t);
        // A point exactly in the triangle's plane counts as in front.
        const bool front = (p - b.q).dot(normal) >= 0.0;
        for (const auto& [h, t, f] : {std::tuple{h1, t1, f1}, std::tuple{h2, t2, f2}}) {
            ASSERT_LT((h.first - b.q).length(), 1e-9) << k;
            ASSERT_NEAR((p - h.first).length(), b.d, 1e-9);
            ASSERT_LT((h.second - normal).length(), 1e-9) << k;
            ASSERT_EQ(t, b.t) << k;
            ASSERT_EQ(f, front) << k;
            ASSERT_FALSE(m.isTriangleDeactivated(t));
            // The normal faces the origin.
            ASSERT_GE(h.second.dot(m.getOrigin() - h.first), 0.0);
        }
    }
}

TEST(PointsInterpolation, ClosestPointIsExactOnASphereBandAndAHoledPlaneWithAndWithoutHints)
{
    std::mt19937_64 rng(7);
    // Both point sets are built before the first pass, so the band's draws come before any
    // query's.
    for (const std::vector<Vec>& pts : {sphereBand(rng), holedPlane()}) {
        _3DPointsInterpolation mesh(pts, 50.0, false, 100.0, Vec(0, 0, 0));
        ASSERT_TRUE(mesh.decimateMesh(4.0));
        // A complete triangulation of the 16 by 60 band has about 2 * 15 * 59 = 1770 triangles for
        // 960 points. Fewer triangles than points would mean large gaps.
        ASSERT_GT(mesh.triangleCount(), pts.size());
        // Decimation with this argument must leave the number, order and coordinates of the points
        // alone.
        ASSERT_EQ(mesh.getMeshPts().size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i)
            ASSERT_EQ(mesh.getMeshPts()[i], pts[i]);
        expectClosestLikeBruteForce(mesh, rng, 5000, 0.05);
    }
}

TEST(PointsInterpolation, DeactivatedTrianglesAreNeverReturnedAndCopiesAreDeep)
{
    std::mt19937_64 rng(11);
    _3DPointsInterpolation mesh(sphereBand(rng), 50.0, false, 100.0, Vec(0, 0, 0));
    _3DPointsInterpolation copy(mesh);
    std::bernoulli_distribution off(0.2);
    // Only the copy is changed. A flag showing up in the source mesh would reveal shared storage.
    for (uint64_t t = 0; t < copy.triangleCount(); ++t)
        if (off(rng))
            copy.setTriangleDeactivated(t, true);
    for (uint64_t t = 0; t < mesh.triangleCount(); ++t)
        ASSERT_FALSE(mesh.isTriangleDeactivated(t));
    expectClosestLikeBruteForce(copy, rng, 2000, 0.05);

    // Nothing active: a null normal.
    for (uint64_t t = 0; t < copy.triangleCount(); ++t)
        copy.setTriangleDeactivated(t, true);
    uint64_t tri = 0;
    bool front = true;
    const auto h = copy.findClosestPoint(Vec(5, 0, 0.1), nullptr, tri, front);
    // A null normal is how a query says that it found nothing, so callers must test it before
    // using the point or index.
    EXPECT_EQ(h.second, Vec());
    EXPECT_EQ(copy.findPointInPlanes(Vec(), Vec(1, 0, 0.01), true, &tri, false).second, Vec());
}

TEST(PointsInterpolation, IndicesStayUnderUpdateMeshPts)
{
    std::mt19937_64 rng(3);
    const std::vector<Vec> pts = holedPlane();
    _3DPointsInterpolation mesh(pts, 50.0, false, 100.0, Vec(0, 0, 0));
    std::vector<_3DPointsInterpolation::Triangle> before;
    for (uint64_t t = 0; t < mesh.triangleCount(); ++t)
        before.push_back(mesh.triangle(t));
    std::vector<Vec> moved;
    // The shift is small and uneven: x = 3 becomes 3.03 plus or minus 0.002, and z rises by 0.01.
    // Queries still working on the old positions would miss the 1e-9 tolerance.
    for (const Vec& p : pts)
        moved.push_back(Vec(p.x * 1.01 + 0.002 * p.y, p.y, p.z + 0.01));
    mesh.updateMeshPts(moved);
    ASSERT_EQ(mesh.triangleCount(), before.size());
    for (uint64_t t = 0; t < mesh.triangleCount(); ++t)
        ASSERT_EQ(mesh.triangle(t), before[t]);
    expectClosestLikeBruteForce(mesh, rng, 2000, 0.05);
    // The number of points must match the mesh, since the kept triangles index into them.
    EXPECT_THROW(mesh.updateMeshPts({Vec()}), Tz::InvalidParamsException);
}

TEST(PointsInterpolation, RayHitsEqualAReferenceCast)
{
    std::mt19937_64 rng(5);
    for (const std::vector<Vec>& pts : {sphereBand(rng), holedPlane()}) {
        _3DPointsInterpolation mesh(pts, 50.0, false, 100.0, Vec(0, 0, 0));
        // Switching off every seventh triangle forces rays to pass through the disabled ones.
        for (uint64_t t = 0; t < mesh.triangleCount(); t += 7)
            mesh.setTriangleDeactivated(t, true);
        std::uniform_int_distribution<size_t> pick(0, pts.size() - 1);
        std::normal_distribution<double> n(0.0, 0.02);
        int hits = 0;
        for (int k = 0; k < 2000; ++k) {
            const Vec target = pts[pick(rng)] + Vec(n(rng), n(rng), n(rng));
            // Odd passes shoot from the mesh origin and even ones from a point beside it, so the
            // cast cannot rely on rays starting at the origin.
            const Vec origin = k % 2 ? Vec(0, 0, 0) : Vec(0.1, -0.2, 0.05);
            uint64_t tri = 0;
            const auto h = mesh.findPointInPlanes(origin, target - origin, true, &tri, false);
            const auto ref = bruteRay(mesh, origin, target - origin);
            ASSERT_EQ(ref.has_value(), !(h.second == Vec())) << k;
            if (!ref)
                continue;
            ++hits;
            ASSERT_EQ(tri, ref->second);
            // The direction is not normalised, so the reference distance is a multiple of target -
            // origin, and 1 would be the target itself.
            ASSERT_LT((h.first - (origin + (target - origin) * ref->first)).length(), 1e-9);
        }
        // Misses skip the comparisons above, so a minimum number of hits keeps the test from
        // passing with little checked.
        EXPECT_GT(hits, 1000);
    }
}

TEST(PointsInterpolation, NeighboursShareAVertexAndBadPointsAreRefused)
{
    std::mt19937_64 rng(9);
    _3DPointsInterpolation mesh(sphereBand(rng), 50.0, false, 100.0, Vec(0, 0, 0));
    // Each pass scans the whole mesh, so only every 97th triangle is tried.
    for (uint64_t t = 0; t < mesh.triangleCount(); t += 97) {
        std::vector<uint64_t> expected;
        for (uint64_t u = 0; u < mesh.triangleCount(); ++u) {
            if (u == t)
                continue;
            bool shares = false;
            for (uint32_t a : mesh.triangle(t))
                for (uint32_t b : mesh.triangle(u))
                    shares = shares || a == b;
            if (shares)
                expected.push_back(u);
        }
        // Sharing a single vertex is enough. The list must be ascending, free of duplicates and
        // without t itself, because whole vectors are compared.
        EXPECT_EQ(mesh.getAllTrianglesNextToTriangle(t), expected);
    }
    std::vector<Vec> bad = holedPlane();
    bad[5].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(_3DPointsInterpolation(bad, 50.0, false, 100.0, Vec()), Tz::InvalidParamsException);
    // Too few points: no triangles, every query null.
    _3DPointsInterpolation two({Vec(1, 0, 0), Vec(1, 1, 0)}, 50.0, false, 100.0, Vec());
    uint64_t tri = 0;
    bool front = false;
    EXPECT_EQ(two.triangleCount(), 0u);
    EXPECT_EQ(two.findClosestPoint(Vec(1, 0, 0), nullptr, tri, front).second, Vec());
}

} // namespace
