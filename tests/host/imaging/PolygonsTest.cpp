// The polygon stand-ins against GEOS: intersection, difference and centroid of random
// polygons; the region weight; the frustum clip against analytic cuts.
#include "host/imaging/Polygons.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>
#include <random>

namespace {

using Tz::Point2dSet;
using Tz::Point2dSetSmartHit;
namespace Ops = Tz::Polygon2dOperations;

// A star-shaped polygon of n vertices around (cx, cy): simple, either orientation.
Point2dSet randomPolygon(std::mt19937& rng, int cx, int cy)
{
    std::uniform_int_distribution<int> count(3, 12);
    std::uniform_real_distribution<double> radius(50.0, 400.0);
    const int n = count(rng);
    Point2dSet s;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * (k + 0.3 * (rng() % 3) / 3.0) / n;
        const double r = radius(rng);
        s.emplace_back(cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a)));
    }
    if (rng() % 2)
        std::reverse(s.begin(), s.end());
    return s;
}

// An orthogonal polygon (a histogram of 2 to 6 bars, turned a quarter at random): the cuts of
// two such polygons lie on integer points, so Clipper's integer result is exact.
Point2dSet randomOrthogonal(std::mt19937& rng, int x0, int y0)
{
    const int bars = 2 + static_cast<int>(rng() % 5);
    std::vector<int> xs{x0}, hs;
    for (int i = 0; i < bars; ++i) {
        xs.push_back(xs.back() + 20 + static_cast<int>(rng() % 150));
        hs.push_back(y0 + 20 + static_cast<int>(rng() % 300));
    }
    Point2dSet s{{xs.front(), y0}, {xs.back(), y0}};
    for (int i = bars - 1; i >= 0; --i) {
        s.emplace_back(xs[static_cast<size_t>(i) + 1], hs[static_cast<size_t>(i)]);
        s.emplace_back(xs[static_cast<size_t>(i)], hs[static_cast<size_t>(i)]);
    }
    if (rng() % 2)
        for (auto& p : s)
            std::swap(p.x, p.y);
    if (rng() % 2)
        std::reverse(s.begin(), s.end());
    return s;
}

double perimeter(const Point2dSet& s)
{
    double l = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
        l += std::hypot(s[i].x - s[(i + 1) % s.size()].x, s[i].y - s[(i + 1) % s.size()].y);
    return l;
}

struct Geos {
    Geos() : h(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(h); }
    GEOSGeometry* polygon(const Point2dSet& s) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(s.size() + 1), 2);
        for (size_t i = 0; i <= s.size(); ++i) {
            const auto& p = s[i % s.size()];
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), p.x, p.y);
        }
        return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
    }
    // The area of the largest piece and its centroid.
    void largest(GEOSGeometry* g, double& area, double& cx, double& cy) const
    {
        area = 0.0;
        const int n = GEOSGetNumGeometries_r(h, g);
        for (int i = 0; i < n; ++i) {
            const GEOSGeometry* piece = GEOSGetGeometryN_r(h, g, i);
            double a = 0.0;
            GEOSArea_r(h, piece, &a);
            if (a > area) {
                area = a;
                GEOSGeometry* c = GEOSGetCentroid_r(h, piece);
                GEOSGeomGetX_r(h, c, &cx);
                GEOSGeomGetY_r(h, c, &cy);
                GEOSGeom_destroy_r(h, c);
            }
        }
    }
    GEOSContextHandle_t h;
};

TEST(Polygons, AndDifferenceAndCentroidAgainstGeos)
{
    std::mt19937 rng(42);
    Geos geos;
    // Orthogonal pairs: exact (1 px^2, 0.01 px). Star-shaped pairs: the integer vertices move
    // each cut by up to half a pixel, so the area is within half the perimeter.
    for (const bool orthogonal : {true, false}) {
        int nonEmpty[2] = {0, 0};
        for (int r = 0; r < 50; ++r) {
            SCOPED_TRACE(r);
            const int dx = static_cast<int>(rng() % 300), dy = static_cast<int>(rng() % 300);
            const Point2dSet a = orthogonal ? randomOrthogonal(rng, 1000, 1000) : randomPolygon(rng, 1000, 1000);
            Point2dSet b = orthogonal ? randomOrthogonal(rng, 900 + dx, 900 + dy) : randomPolygon(rng, 1000 + dx, 1000 + dy);
            GEOSGeometry* ga = geos.polygon(a);
            GEOSGeometry* gb = geos.polygon(b);
            for (const bool marked : {false, true}) {
                b.setFlags(marked ? Point2dSet::OBSTRUCTION : 0);
                const Point2dSetSmartHit ours(Ops::AND(a, b));
                EXPECT_EQ(ours.getFlags(), 0);
                GEOSGeometry* g = marked ? GEOSDifference_r(geos.h, ga, gb) : GEOSIntersection_r(geos.h, ga, gb);
                double area = 0, cx = 0, cy = 0;
                geos.largest(g, area, cx, cy);
                GEOSGeom_destroy_r(geos.h, g);
                const double areaTolerance = orthogonal ? 1.0 : 0.5 * (perimeter(a) + perimeter(b));
                if (area < 1.0) {
                    EXPECT_LT(ours.area(), areaTolerance);
                    continue;
                }
                ++nonEmpty[marked];
                EXPECT_NEAR(ours.area(), area, areaTolerance) << marked;
                if (orthogonal) {
                    const auto c = ours.calcCentroid();
                    EXPECT_NEAR(c.x, cx, 0.01) << marked;
                    EXPECT_NEAR(c.y, cy, 0.01) << marked;
                }
            }
            GEOSGeom_destroy_r(geos.h, ga);
            GEOSGeom_destroy_r(geos.h, gb);
        }
        EXPECT_GT(nonEmpty[0], 15);
        EXPECT_GT(nonEmpty[1], 15);
    }
    // An operand without points gives nothing, marked or not.
    Point2dSet empty, square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    empty.setFlags(Point2dSet::OBSTRUCTION);
    EXPECT_TRUE(Ops::AND(square, empty).empty());
    EXPECT_TRUE(Ops::AND(empty, square).empty());
}

TEST(Polygons, WeightAndCentroid)
{
    const Point2dSetSmartHit square(Point2dSet{{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    EXPECT_EQ(square.weightOf({50, 50}), 1.0);
    EXPECT_EQ(square.weightOf({100, 30}), 1.0);
    EXPECT_DOUBLE_EQ(square.weightOf({104, 30}), 0.6);
    EXPECT_EQ(square.weightOf({110, 30}), 0.0);
    EXPECT_EQ(square.weightOf({-30, -30}), 0.0);
    EXPECT_EQ(Point2dSetSmartHit().weightOf({0, 0}), 0.0);
    EXPECT_EQ(square.calcCentroid(), Kr_1_1::SVec2d<double>(50.0, 50.0));
    EXPECT_EQ(square.area(), 10000.0);
    // No area: the mean of the points.
    EXPECT_EQ(Point2dSetSmartHit(Point2dSet{{0, 0}, {4, 0}, {8, 0}}).calcCentroid(), Kr_1_1::SVec2d<double>(4.0, 0.0));
}

TEST(Polygons, FrustumClipsAcrossNearAndFarPlanes)
{
    Tz::ViewFrustum f;
    f.setFrustPlane(4, 0.f, 0.f, 1.f, 0.f);
    f.setFrustPlane(5, 0.f, 0.f, -1.f, 100.f);
    f.setFrustPlane(9, 1.f, 0.f, 0.f, 0.f);  // ignored
    // A square in the plane x = 0 from z = -50 to 150: the part 0 <= z <= 100 stays.
    std::list<Kr_1_1::Vec3d<double>> square{{0, -1, -50}, {0, 1, -50}, {0, 1, 150}, {0, -1, 150}};
    f.clip(square);
    ASSERT_EQ(square.size(), 4u);
    double zmin = 1e9, zmax = -1e9;
    for (const auto& p : square) {
        zmin = std::min(zmin, p.z);
        zmax = std::max(zmax, p.z);
    }
    EXPECT_DOUBLE_EQ(zmin, 0.0);
    EXPECT_DOUBLE_EQ(zmax, 100.0);
    // A triangle with one corner behind: a quadrilateral with the cut on z = 0 at the
    // analytic points.
    std::list<Kr_1_1::Vec3d<double>> tri{{0, 0, -10}, {10, 0, 10}, {-10, 0, 10}};
    f.clip(tri);
    ASSERT_EQ(tri.size(), 4u);
    int onPlane = 0;
    for (const auto& p : tri)
        if (p.z == 0.0) {
            ++onPlane;
            EXPECT_DOUBLE_EQ(std::abs(p.x), 5.0);
        }
    EXPECT_EQ(onPlane, 2);
    // Wholly behind: nothing.
    std::list<Kr_1_1::Vec3d<double>> behind{{0, 0, -1}, {1, 0, -2}, {0, 1, -3}};
    f.clip(behind);
    EXPECT_TRUE(behind.empty());
    f.initFrustPlanes();
    std::list<Kr_1_1::Vec3d<double>> kept{{0, 0, -1}, {1, 0, -2}, {0, 1, -3}};
    f.clip(kept);
    EXPECT_EQ(kept.size(), 3u);
}

} // namespace
