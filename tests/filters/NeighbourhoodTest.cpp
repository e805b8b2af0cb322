// Neighbourhoods on analytic surfaces (a plane and a sphere, checked against their normals with
// Eigen) and the rules of their direction computation.
#include "FilterTestKit.h"

#include "filters/Neighbourhoods.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::testsupport::FilterSceneOptions;

constexpr double DEG = std::numbers::pi / 180.0;

// Widens the floats to double, so the comparisons below add hardly any rounding of their own.
Eigen::Vector3d eig(const Vec3f& v) { return Eigen::Vector3d(v.x, v.y, v.z); }
Eigen::Vector3d eig(const ScanPt& p) { return Eigen::Vector3d(p.x, p.y, p.z); }
Kr_1_1::SmartPtr<const Tz::Scan2DataBase> cbase(const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& s)
{
    // The second smart pointer is built from the raw pointer, so both can own the scan only if the
    // count lives in the scan object itself.
    return Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(s.get());
}

// The plane x = 8 m seen within +-15 degrees of its normal.
FilterSceneOptions planeOptions(int n)
{
    // The 30 degrees are spread over n cells each way, so n sets the point spacing: about 0.5
    // degrees or 7 cm on the plane for n = 60, and half of that for n = 120. Tests that count in
    // cells or centimetres depend on this.
    FilterSceneOptions o;
    o.rows = o.cols = n;
    o.phi0 = -15 * DEG;
    o.phi1 = 15 * DEG;
    o.theta0 = -15 * DEG;
    o.theta1 = 15 * DEG;
    o.geometry = FilterSceneOptions::Geometry::Plane;
    return o;
}

Kr_1_1::SmartPtr<Tz::Scan2DataBase> planeScan(int n) { return Tz::testsupport::makeFilterScene(planeOptions(n)).scan; }

template <class N>
N make(const Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan)
{
    // The values are the distance factor, the minimum threshold in metres and the range of steps.
    // The range is half open: 4 and 9 give the steps 4 to 8. At 8 m the factor yields 0.016 m, so
    // the minimum of 0.02 m applies.
    return N(0.002, 0.02, 4, 9, cbase(scan));
}

TEST(Neighbourhood, ChordsOnAPlaneGiveItsNormalAndItsBand)
{
    auto scan = planeScan(60);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "2 bidirections" : "4 bidirections");
        std::unique_ptr<NeighbourhoodWithNormals> n;
        if (kind == 0)
            n = std::make_unique<Neighbour2BiDirections>(make<Neighbour2BiDirections>(scan));
        else
            n = std::make_unique<Neighbour4BiDirections>(make<Neighbour4BiDirections>(scan));
        // Directions take a cell as (column, row), while getScanPt takes (row, column). The centre
        // (30, 30) hides the difference, but the sphere test has to swap its indices.
        ASSERT_TRUE(n->updateDirections(SVec2i(30, 30)));
        int valid = 0;
        for (const auto& [normal, ok] : n->getNormals()) {
            if (!ok)
                continue;
            ++valid;
            // The sign of a normal is left open, since it depends on the order of the chords it
            // comes from; hence the absolute value. The y and z parts must vanish either way.
            EXPECT_NEAR(std::fabs(normal.x), 1.0, 1e-5);
            EXPECT_NEAR(normal.y, 0.0, 1e-5);
            EXPECT_NEAR(normal.z, 0.0, 1e-5);
        }
        EXPECT_EQ(valid, n->getNumberNormals());
        const double threshold = n->getCurDistThreshold();
        EXPECT_NEAR(threshold, 0.02, 1e-12) << "8 m x 0.002 is below the minimum";
        for (int r = 20; r < 40; r += 3)
            for (int c = 22; c < 40; c += 4) {
                ScanPt p = scan->getScanPt(r, c);
                EXPECT_TRUE(n->isPointInThreshold(p)) << r << ", " << c;
                // The plane's normal is the x axis, so moving x by three thresholds, 0.06 m, moves
                // the point straight out of the band. Moving y or z would leave it on the plane.
                p.x += static_cast<float>(3.0 * threshold);
                EXPECT_FALSE(n->isPointInThreshold(p)) << r << ", " << c;
            }
    }
}

// A sphere of radius 2 m centred 8 m ahead, 400 x 400 cells over +-15 degrees.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> sphereScan(const FilterSceneOptions& o)
{
    return Tz::testsupport::makePointGrid(o.rows, o.cols, [&](int r, int c) {
        // With a direction d of length 1, the sphere equation becomes t^2 - 16 d.x t + 60 = 0,
        // whose half linear term is b and whose reduced discriminant is disc. Straight ahead d.x
        // is 1, so b = -8 and disc = 4.
        const Kr_1_1::Vec3d<double> d = Tz::testsupport::filterSceneDirection(o, r, c);
        // |t d - (8, 0, 0)| = 2
        const double b = -8.0 * d.x, disc = b * b - (64.0 - 4.0);
        ScanPt p;
        // A ray that misses the sphere keeps the default point, which counts as a null position.
        // The sphere spans about 14.5 degrees around the x axis, so the misses lie along the rim
        // and in the corners of the grid.
        if (disc >= 0.0) {
            // The smaller root is the side facing the scanner: straight ahead t = 8 - 2 = 6 m,
            // where the larger root would give the far side at 10 m.
            const double t = -b - std::sqrt(disc);
            p.x = static_cast<float>(t * d.x);
            p.y = static_cast<float>(t * d.y);
            p.z = static_cast<float>(t * d.z);
            p.color.setRawReflectance(800);
        }
        return p;
    });
}

TEST(Neighbourhood, NormalsOnASphereFollowItsSurface)
{
    // Taken for its grid and angles; the shape comes from sphereScan. With 400 cells the spacing
    // is about 0.075 degrees, so chords of a few steps stay short against the 2 m radius and the
    // curvature bends them little.
    FilterSceneOptions o = planeOptions(400);
    auto scan = sphereScan(o);
    const Eigen::Vector3d centre(8, 0, 0);
    int checked = 0;
    for (int kind = 0; kind < 3; ++kind) {
        std::unique_ptr<NeighbourhoodWithNormals> n;
        if (kind == 0)
            n = std::make_unique<Neighbour2BiDirections>(make<Neighbour2BiDirections>(scan));
        else if (kind == 1)
            n = std::make_unique<Neighbour4BiDirections>(make<Neighbour4BiDirections>(scan));
        else
            n = std::make_unique<Neighbour4MonoDirections>(make<Neighbour4MonoDirections>(scan));
        for (int r = 40; r < 360; r += 32)
            for (int c = 40; c < 360; c += 32) {
                const ScanPt p = scan->getScanPt(r, c);
                if (p.isNullPosition())
                    continue;
                const Eigen::Vector3d normal = (eig(p) - centre).normalized();
                // The outward normal is compared with the direction back to the scanner. Below 0.5
                // the surface is tilted by more than 60 degrees, where neighbouring cells lie far
                // apart in depth and chords no longer follow the surface.
                if (normal.dot(-eig(p).normalized()) < 0.5)
                    continue;  // near the silhouette
                // Drops the directions of the previous centre, so that each centre is judged by
                // its own normals and not by ones reused from a nearby point.
                n->setOldDirsValid(false);
                ASSERT_TRUE(n->updateDirections(SVec2i(c, r))) << kind << " at " << r << ", " << c;
                for (const auto& [v, ok] : n->getNormals()) {
                    if (!ok)
                        continue;
                    // Rounding can lift the dot product of two unit vectors slightly above 1,
                    // where acos gives NaN and the comparison below would fail. The absolute value
                    // accepts normals pointing either way.
                    const double angle = std::acos(std::min(1.0, std::fabs(eig(v).dot(normal)))) / DEG;
                    // Rays from the centre lean towards the centre of curvature by half their arc;
                    // chords through the centre do not.
                    EXPECT_LT(angle, kind == 2 ? 3.0 : 2.0) << kind << " at " << r << ", " << c;
                    ++checked;
                }
            }
    }
    // Centres without a hit or near the silhouette are skipped, and so are invalid normals; this
    // bound keeps the test from passing with hardly anything compared.
    EXPECT_GT(checked, 300);
}

// Reaches the protected parts and sees the lists that calcMainVector gets.
class Probe : public Neighbour4MonoDirections {
public:
    using Neighbour4MonoDirections::Neighbour4MonoDirections;
    using NeighbourhoodWithNormals::testNormalsValidation;
    void calcMainVector(Vec3f& out, std::vector<Vec3f>& vectors) override
    {
        // The copy is taken before the base class runs, because that gets the list by non-const
        // reference and may change it.
        lists.push_back(vectors);
        Neighbour4MonoDirections::calcMainVector(out, vectors);
    }
    // The chords through the centre, as the bidirectional neighbourhoods take them.
    void chords(Vec3f& out, const SVec2i& g) { NeighbourDirections::calcDirVector(out, g); }
    // Holds one entry for each call of calcMainVector, in call order. It is not emptied between
    // calls, so a test that indexes it should use a fresh Probe.
    std::vector<std::vector<Vec3f>> lists;
};

TEST(Neighbourhood, MainVectorOfEqualAndSingleVectors)
{
    Probe n;
    // Three equal chords: the projections are equal, and mean p^2 - mean^2 comes out one rounding
    // step below 0.
    const Vec3f v(-0.814398408f, 0.384645224f, 0.0363050699f);
    {
        // Repeats the calculation in the test: the sum weighted 0, 1, 2 is three times the vector,
        // and normalising it gives back the same direction up to rounding. The projections p then
        // all have the same value close to 1.
        std::vector<Vec3f> a(3, normaliseDirection(v));
        Vec3f m;
        for (size_t i = 0; i < a.size(); ++i)
            m += a[i] * static_cast<float>(i);
        m = normaliseDirection(m);
        double s = 0, q = 0;
        for (const Vec3f& x : a) {
            const double p = double(m.x) * x.x + double(m.y) * x.y + double(m.z) * x.z;
            s += p;
            q += p * p;
        }
        // The vector v was picked for its rounding. If the spread did not come out negative here,
        // the check below would no longer cover that case, so the test stops instead of passing
        // emptily.
        ASSERT_LT(q / 3 - (s / 3) * (s / 3), 0.0) << "the case the square root of a negative spread broke";
    }
    std::vector<Vec3f> equal(3, v);
    Vec3f out;
    n.calcMainVector(out, equal);
    // A NaN in any component would make the norm NaN and fail this check too.
    EXPECT_NEAR((eig(out) - eig(normaliseDirection(v))).norm(), 0.0, 1e-6) << "the direction is kept";

    std::vector<Vec3f> one{Vec3f(0.0f, 3.0f, 4.0f)};
    n.calcMainVector(out, one);
    EXPECT_NEAR((eig(out) - Eigen::Vector3d(0, 0.6, 0.8)).norm(), 0.0, 1e-6);
    std::vector<Vec3f> none;
    // The variable still holds (0, 0.6, 0.8) from the call before, so this also shows that an
    // empty list resets the result to zero instead of leaving it alone.
    n.calcMainVector(out, none);
    EXPECT_EQ(out, Vec3f());
    EXPECT_EQ(normaliseDirection(Vec3f(1e-9f, 0, 0)), Vec3f(1, 0, 0)) << "squared length x 1e16 rounds to 0";
}

TEST(Neighbourhood, AMissingFarPointMakesTheCentreTheChordsEnd)
{
    auto scan = planeScan(40);
    // The point 6 steps to the right of (20, 20) and its 3 x 3 surroundings are missing.
    for (int r = 19; r <= 21; ++r)
        for (int c = 25; c <= 27; ++c)
            scan->setScanPt(r, c, ScanPt());
    Probe n(0.002, 0.02, 4, 9, cbase(scan));
    n.updateCenter(SVec2i(20, 20));
    Vec3f out;
    // The step (1, 0) moves one column to the right. Each chord runs from the point s columns to
    // the left of the centre to the one s columns to the right, and the call hands all of them to
    // calcMainVector at once.
    n.chords(out, SVec2i(1, 0));
    ASSERT_EQ(n.lists.size(), 1u);
    const auto& chords = n.lists[0];
    ASSERT_EQ(chords.size(), 5u) << "steps 4 .. 8";
    const Eigen::Vector3d centre = eig(scan->getScanPt(20, 20));
    // Steps 5 and 7 land in the hole's edge and take the first point around them, column by
    // column: (row 19, column 24) and (row 19, column 28).
    const std::map<int, Eigen::Vector3d> far = {{4, eig(scan->getScanPt(20, 24))}, {5, eig(scan->getScanPt(19, 24))},
                                                {6, centre},
                                                {7, eig(scan->getScanPt(19, 28))}, {8, eig(scan->getScanPt(20, 28))}};
    for (int s = 4; s <= 8; ++s) {
        // The left ends, columns 16 down to 12, are intact. Only the right end varies: at step 6,
        // column 26 and its whole surroundings are null, so the chord runs from column 14 to the
        // centre.
        const Eigen::Vector3d want = (far.at(s) - eig(scan->getScanPt(20, 20 - s))).normalized();
        EXPECT_NEAR((eig(chords[static_cast<size_t>(s - 4)]).normalized() - want).norm(), 0.0, 1e-5) << "step " << s;
    }
}

TEST(Neighbourhood, MonoDirectionsFillWhatIsMissing)
{
    auto scan = planeScan(20);
    Neighbour4MonoDirections n(0.002, 0.02, 4, 9, cbase(scan));
    n.updateCenter(SVec2i(10, 10));
    const Eigen::Vector3d c = eig(n.getCenterPt());
    const Vec3f right = normaliseDirection(Vec3f(0.1f, -1.0f, 0.05f));
    // The slots are right, up, left and down, and a zero vector marks a missing direction. With
    // right alone known, left must follow as its opposite, and the other two as cross products
    // with the centre's position.
    std::vector<Vec3f> d{right, Vec3f(), Vec3f(), Vec3f()};
    ASSERT_TRUE(n.amendDirections(d));
    EXPECT_NEAR((eig(d[2]) + eig(right)).norm(), 0.0, 1e-7) << "left is the negated right";
    EXPECT_NEAR((eig(d[1]) - eig(d[2]).cross(c).normalized()).norm(), 0.0, 1e-6) << "up: left x centre";
    EXPECT_NEAR((eig(d[3]) - eig(right).cross(c).normalized()).norm(), 0.0, 1e-6) << "down: right x centre";
    std::vector<Vec3f> missing(4);
    // With all four missing there is nothing to derive the others from, and the return value has
    // to say so.
    EXPECT_FALSE(n.amendDirections(missing));
}

TEST(Neighbourhood, NormalsSeenEdgeOnAreInvalid)
{
    auto scan = Tz::testsupport::makePointGrid(1, 1, [](int, int) {
        ScanPt p;
        p.x = 8.0f;
        return p;
    });
    Probe n(0.002, 0.02, 4, 9, cbase(scan));
    struct Case {
        Vec3f normal;
        bool valid;
    };
    // The normals have x parts of about 0, 0.019, 0.021 and 1, so the two middle cases enclose the
    // limit closely. Normalising changes them by less than 0.00001 and does not carry them across
    // it.
    for (const Case& c : {Case{Vec3f(0, 0, 1), false}, Case{normaliseDirection(Vec3f(0.019f, 0, 1)), false},
                          Case{normaliseDirection(Vec3f(0.021f, 0, 1)), true}, Case{Vec3f(1, 0, 0), true}}) {
        // The flag goes in as true, so a false afterwards can only come from the validation, which
        // must both return the verdict and store it with the normal.
        n.setNormals({{c.normal, true}});
        EXPECT_EQ(n.testNormalsValidation(), c.valid) << c.normal.x;
        EXPECT_EQ(n.getNormal(0).second, c.valid);
    }
    ScanPt onPlane;
    onPlane.x = 8.0f;
    n.setNormals({{Vec3f(0, 0, 1), true}});
    // Setting a normal does not judge it. The validation has to run first to clear the flag; after
    // that even a point lying exactly in the plane is rejected.
    n.testNormalsValidation();
    EXPECT_FALSE(n.isPointInThreshold(onPlane)) << "without a valid normal nothing is in the band";
    // A distance of 0 is thus also the answer when no normal is valid, so it must not be read as
    // lying in the band; isPointInThreshold decides that.
    EXPECT_EQ(n.calcDistFromNeighbourhood(onPlane), 0.0);
}

TEST(Neighbourhood, DirectionsAreReusedNearTheLastCentre)
{
    auto scan = planeScan(120);
    Neighbour4BiDirections n = make<Neighbour4BiDirections>(scan);
    ASSERT_TRUE(n.updateDirections(SVec2i(60, 60)));
    // The old centre is the point at which the directions were last computed, not the last one
    // asked for. It therefore shows whether a call reused or recomputed.
    const ScanPt first = n.getOldCenterPt();
    EXPECT_EQ(first, scan->getScanPt(60, 60));
    // One cell on is 3.5 cm at 8 m, within 4 x 0.02 m.
    ASSERT_TRUE(n.updateDirections(SVec2i(60, 61)));
    EXPECT_EQ(n.getOldCenterPt(), first) << "reused";
    // The same cell is asked for again, so the distance is unchanged and only the cleared flag can
    // cause the new computation.
    n.setOldDirsValid(false);
    ASSERT_TRUE(n.updateDirections(SVec2i(60, 61)));
    EXPECT_EQ(n.getOldCenterPt(), scan->getScanPt(61, 60)) << "recomputed after invalidation";
    // Three cells on is more than 8 cm.
    ASSERT_TRUE(n.updateDirections(SVec2i(60, 64)));
    // The distance counts from row 61, the last computed centre: three cells of 3.5 cm make about
    // 10.5 cm.
    EXPECT_EQ(n.getOldCenterPt(), scan->getScanPt(64, 60)) << "recomputed further away";

    auto single = Tz::testsupport::makePointGrid(1, 1, [](int, int) {
        ScanPt p;
        p.x = 8.0f;
        return p;
    });
    Neighbour4BiDirections lonely = make<Neighbour4BiDirections>(single);
    EXPECT_FALSE(lonely.updateDirections(SVec2i(0, 0))) << "no direction at all";
    // A failed computation must not leave its directions marked as valid, or a later call close by
    // could reuse them.
    EXPECT_FALSE(lonely.getOldDirsValid());
    // The copy takes over the state that decides on reuse as well as the scan, so it can carry on
    // from the same centre.
    auto copy = n.duplicate();
    EXPECT_EQ(copy->getOldCenterPt(), n.getOldCenterPt());
    EXPECT_EQ(copy->getOldDirsValid(), n.getOldDirsValid());
    EXPECT_EQ(copy->getScan(), n.getScan());
}

} // namespace
