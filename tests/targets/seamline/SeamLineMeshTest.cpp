/*
 * Checks the geometry under the seam line analysis: the conversions between Cartesian, local and
 * raw polar points, the elevation bands, and the meshes that a SeamLine builds for its bands.
 * Hand-made points are turned into raw ones by rawOf and given to the SeamLine constructor, which
 * converts them back with the same trafo and sorts them into bands. The tests then look into its
 * maps of meshes and points, or ask it for the error of a single point. The remaining input comes
 * from the synthetic seam room of the support code, whose trafo is copied before it is changed.
 */
#include "SeamLineSupport.h"

#include "host/base/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Vec = Kr_1_1::Vec3d<double>;
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// A unit vector whose azimuth turns from x towards negative y: 90 degrees gives (0, -1, 0). This
// matches the sign that the polar conversion uses for phi.
Vec dir(double az, double el) { return Vec(std::cos(el) * std::cos(az), -std::cos(el) * std::sin(az), std::sin(el)); }

// Raw polar points of local points, seen by the first half.
std::vector<Polar3d<double>> rawOf(const std::vector<Vec>& local, const Scan2DataAnglesTrafo& t)
{
    // The half is fixed because cartToRaw needs to know which half sees the point. Converting back
    // with the same trafo returns the local points up to the precision of the inversion.
    std::vector<Polar3d<double>> out;
    for (const Vec& p : local)
        out.push_back(Comp::cartToRaw(p, t, FIRST_SCAN_HALF));
    return out;
}

// Difference of two angles brought into -PI to PI, so values on both sides of the wrap stay close:
// 0.001 and 2 PI - 0.001 differ by 0.002.
double cyclic(double a, double b) { return std::remainder(a - b, 2.0 * PI); }

TEST(SeamLineMesh, PolarFormTableAndAnAtan2Reference)
{
    struct Row {
        Vec p;
        double r, phi, theta;
    };
    // The rows fix the cases where an angle is undefined: phi is 0 on the vertical axis, and all
    // three values are 0 at the origin. For (1, 1, 0) the negated y gives -PI/4, which is shifted
    // to 7 PI/4.
    for (const Row& row : {Row{Vec(0, 0, 0), 0, 0, 0}, Row{Vec(0, 0, -2), 2, 0, -PI / 2}, Row{Vec(1, 1, 0), std::sqrt(2.0), 7 * PI / 4, 0},
                           Row{Vec(1, -1, 0), std::sqrt(2.0), PI / 4, 0}}) {
        const Polar3d<double> q = seamLinePolarFromCartesian(row.p);
        EXPECT_NEAR(q.r(), row.r, 1e-15);
        EXPECT_NEAR(q.phi(), row.phi, 1e-15);
        EXPECT_NEAR(q.theta(), row.theta, 1e-15);
    }
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    std::vector<Vec> pts;
    for (int i = 0; i < 10000; ++i)
        pts.emplace_back(u(rng), u(rng), u(rng));
    const auto polars = polarsFromCartesians(pts);
    ASSERT_EQ(polars.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        const Vec& p = pts[i];
        double phi = std::atan2(-p.y, p.x);
        // atan2 yields -PI to PI, while the polar form counts from 0 up to but not including 2 PI.
        if (phi < 0)
            phi += 2 * PI;
        ASSERT_NEAR(polars[i].r(), p.length(), 1e-12);
        ASSERT_NEAR(polars[i].phi(), phi, 1e-12);
        ASSERT_NEAR(polars[i].theta(), std::atan2(p.z, std::hypot(p.x, p.y)), 1e-12);
        // The range is checked on its own, because a phi of -1e-13 would still be within the
        // tolerance of a reference of 0.
        ASSERT_GE(polars[i].phi(), 0.0);
        ASSERT_LT(polars[i].phi(), 2 * PI);
    }
}

TEST(SeamLineMesh, BandsTruncateTowardsZero)
{
    // Bands are 4 degrees wide and the quotient is cut towards zero: 85 / 4 = 21.25 gives 21, and
    // -3.9 / 4 gives 0 where rounding down would give -1. Band 0 therefore spans both sides of the
    // horizon. The factor 7 shows that the distance has no influence.
    for (const auto& [el, band] : std::vector<std::pair<double, int>>{{-3.9, 0}, {3.9, 0}, {0.0, 0}, {-4.1, -1}, {4.1, 1}, {85.0, 21}})
        EXPECT_EQ(seamLineBandOf(dir(1.0, el * DEG) * 7.0), band) << el;
}

TEST(SeamLineMesh, ConversionsAgreeWithTheTrafo)
{
    const Scan2DataAnglesTrafo& t = testsupport::seamRoom().storedTrafo;
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> angle(0.0, 2 * PI), range(0.5, 40.0);
    std::vector<Polar3d<double>> raw;
    for (int i = 0; i < 500; ++i)
        raw.emplace_back(range(rng), angle(rng), angle(rng));
    const auto local = lcsPointsFromPolars(raw, t);
    for (size_t i = 0; i < raw.size(); ++i) {
        const Kr_1_1::Mat4d<double> m = t.getTrafoToLCS<double>(raw[i].phi(), raw[i].theta(), false);
        // The beam runs along the third column of the matrix and starts at the fourth, so the
        // point is range times direction plus origin.
        const Vec ref(m(0, 2) * raw[i].r() + m(0, 3), m(1, 2) * raw[i].r() + m(1, 3), m(2, 2) * raw[i].r() + m(2, 3));
        ASSERT_LT((local[i] - ref).length(), 1e-12);
    }
    // cartToRaw inverts it in the half that sees the point, to the precision of the trafo's
    // numerical inversion (a few 1e-7 rad).
    const auto& scene = testsupport::seamRoom();
    for (int k = 0; k < 200; ++k) {
        // The strides scatter the samples: 37 shares no factor with 260, so the 200 rows are all
        // different and lie between 10 and 269.
        const int row = 10 + (k * 37) % 260, col = (k * 53) % scene.columns();
        const auto truth = scene.truth(row, col);
        // The half is taken from the column so that cartToRaw returns the pair of angles with
        // which this column was measured.
        const ScanHalf half = scene.calib->getScanHalfFromColumn(col);
        const Polar3d<double> p(5.0, truth.phiE, truth.alphaE);
        const Vec q = lcsPointFromPolar(p, t);
        const Polar3d<double> back = Comp::cartToRaw(q, t, half);
        ASSERT_NEAR(back.r(), 5.0, 5e-6) << row << " " << col;
        ASSERT_NEAR(cyclic(back.phi(), p.phi()), 0.0, 2e-6) << row << " " << col;
        ASSERT_NEAR(cyclic(back.theta(), p.theta()), 0.0, 2e-6) << row << " " << col;
    }
}

TEST(SeamLineMesh, SmallBandsGetNoMeshAndAFailingBandReachesTheCaller)
{
    const Scan2DataAnglesTrafo& t = testsupport::seamRoom().storedTrafo;
    std::vector<Vec> local;
    // Elevations of 2, 6, 10 and 14 degrees lie in the middle of bands 0 to 3, so the small error
    // of the conversion cannot push a point into a neighbouring band. Ten points per band are too
    // few for a mesh.
    for (int band = 0; band < 4; ++band)
        for (int i = 0; i < 10; ++i)
            local.push_back(dir(0.01 * i, (4.0 * band + 2.0) * DEG) * 5.0);
    const Comp::SeamLine few(rawOf(local, t), t, 1, false);
    EXPECT_TRUE(few.interpolations.empty());
    EXPECT_TRUE(few.binPoints.empty());

    // One more point in band 1 gives it a mesh; a NaN point makes its task throw.
    local.push_back(dir(0.005, 6.0 * DEG) * 5.0);
    const Comp::SeamLine one(rawOf(local, t), t, 1, false);
    ASSERT_EQ(one.interpolations.size(), 1u);
    EXPECT_EQ(one.interpolations.begin()->first, 1);
    EXPECT_EQ(one.binPoints.at(1).size(), 11u);
    auto raw = rawOf(local, t);
    // Only the range becomes NaN. The exception raised while the mesh is built has to come out of
    // the constructor with its type kept.
    raw.back() = Polar3d<double>(std::numeric_limits<double>::quiet_NaN(), raw.back().phi(), raw.back().theta());
    EXPECT_THROW(Comp::SeamLine(raw, t, 1, false), InvalidParamsException);
}

TEST(SeamLineMesh, ACopyMovesItsOwnMesh)
{
    const auto& scene = testsupport::seamRoom();
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(scene));
    // Extraction fills seamLineData; without it the lookups in the next line would throw.
    ASSERT_EQ(comp.extractSeamLineDataFromScan(nullptr), 0);
    const auto& first = comp.seamLineData.at(0).at(FIRST_SCAN_HALF).polarPoints;
    Comp::SeamLine line(first, scene.storedTrafo, comp.subsampling, false);
    ASSERT_GT(line.interpolations.size(), 10u);
    // This is a copy of the points, so it keeps the old positions whatever update does later.
    const std::vector<Vec> before = line.interpolations.begin()->second->getMeshPts();
    Comp::SeamLine copy(line);
    Scan2DataAnglesTrafo other = scene.storedTrafo;
    other.set(Scan2DataAnglesDataAccess::MirrorAngleOffset, other[Scan2DataAnglesDataAccess::MirrorAngleOffset] + 0.01);
    copy.update(other);
    // The two checks belong together: the copy's mesh must move and the source's must stay, which
    // fails if both share one mesh.
    EXPECT_NE(copy.interpolations.begin()->second->getMeshPts(), before);
    EXPECT_EQ(line.interpolations.begin()->second->getMeshPts(), before);
    EXPECT_TRUE(line.trafo.isEqual(scene.storedTrafo, 1e8));
    EXPECT_TRUE(copy.trafo.isEqual(other, 1e8));
    EXPECT_NE(copy.interpolations.begin()->second.get(), line.interpolations.begin()->second.get());
    // A missing bin of points is a missing map key.
    copy.binPoints.erase(copy.binPoints.begin());
    try {
        copy.update(scene.storedTrafo);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        // The standard leaves the text of this exception open, so the lookup must produce exactly
        // this wording.
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(SeamLineMesh, NoGapInABandStraddlingAzimuthZero)
{
    const Scan2DataAnglesTrafo& t = testsupport::seamRoom().storedTrafo;
    std::vector<Vec> wall;  // the plane x = 3 seen from azimuth -10 to +10 degrees
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 60; ++i) {
            // The azimuths run from -10 to about 9.67 degrees and the elevations from 0.3 to 3.6,
            // all inside band 0, so one mesh must span the jump of phi from 2 PI to 0.
            const double az = (-10.0 + i / 3.0) * DEG, el = (0.3 + j * 0.3) * DEG;
            const Vec d = dir(az, el);
            // Stretching the direction until its x is 3 puts the point on the wall.
            wall.push_back(d * (3.0 / d.x));
        }
    Comp::SeamLine line(rawOf(wall, t), t, 1, false);
    ASSERT_EQ(line.interpolations.size(), 1u);
    for (double az : {-0.2, -0.05, 0.0, 0.05, 0.2}) {
        const Vec d = dir(az * DEG, 1.7 * DEG);
        const Vec p = d * (3.01 / d.x);
        double error = 0, angle = 0;
        // Starts at a value that is not the right answer, so the 0 expected below must have been
        // written by the call.
        int bin = 9;
        bool front = false;
        uint64_t tri = 0;
        ASSERT_TRUE(line.errorOfPoint(Comp::cartToRaw(p, t, FIRST_SCAN_HALF), error, angle, t, bin, front, tri, nullptr,
                                      nullptr, nullptr))
            << az;
        // The error is the distance perpendicular to the wall. Along the ray it would be 0.01 /
        // d.x, about 0.010004, which the tolerance tells apart.
        EXPECT_NEAR(error, 0.01, 1e-7) << az;
        EXPECT_FALSE(front);  // behind the wall, seen from the scanner
        EXPECT_EQ(bin, 0);
    }
}

} // namespace
