/*
 * Checks the transform that takes a point on the laser beam, (0, 0, raw distance), into the
 * scanner's frame for given phi and alpha. Its third column is the beam direction and its
 * translation the beam origin. These are tested for single parameters, for random sets against an
 * Eigen model, and with a tilt looked up by phi. The shortcuts for the beam and for the beam-frame
 * point are held against the full matrix, and points made with the matrix are inverted back to
 * angles and distance. Many tolerances follow from the polynomial sine and cosine, which are off
 * by up to 1.35e-7.
 */
#include "../../support/AngularReference.h"

#include "calib/angles/Scan2DataAnglesTrafo.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

using namespace Tz;
using kelvo::test::Params;
using D = Scan2DataAnglesDataAccess;

namespace {

constexpr double PI = std::numbers::pi;

Kr_1_1::Vec3d<double> column(const Kr_1_1::Mat4d<double>& m, std::size_t c)
{
    return {m(0, c), m(1, c), m(2, c)};
}

void expectNear(const Kr_1_1::Vec3d<double>& a, const Kr_1_1::Vec3d<double>& b, double tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

std::string sci(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// Determinant of the upper left 3x3 block, expanded along the first row. A rotation gives 1; -1
// means that the axes change handedness.
double det3(const Kr_1_1::Mat4d<double>& m)
{
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// A tilt compensation holding the given series, placed from angle 0.
template <class C>
Kr_1_1::SmartPtr<const C> tilt(std::vector<double> values)
{
    // Values, placement and switch have to be set before the table is computed from them. An empty
    // series is allowed and gives no tilt.
    Kr_1_1::SmartPtr<C> c(new C);
    c->setValues(std::move(values));
    c->setAngles(0.0, 0.0);
    c->setEnabled(true);
    c->calculateCorrections();
    return Kr_1_1::SmartPtr<const C>(c.get());
}

} // namespace

TEST(AnglesTrafo, DefaultParametersAtZero)
{
    const Scan2DataAnglesTrafo t;
    const auto m = t.getTrafoToLCS<double>(0.0, 0.0, false);
    // The polynomial sine of 0 is -1.3e-7.
    expectNear(column(m, 2), {1, 0, 0}, 3e-7);
    expectNear(column(m, 0), {0, 1, 0}, 3e-7);
    expectNear(column(m, 1), {0, 0, -1}, 3e-7);
    expectNear(column(m, 3), {0, 0, 0}, 0.0);
    // With the columns above only the last product of the expansion is left: 1 * (1 * -1 - 0 * 0)
    // = -1.
    EXPECT_NEAR(det3(m), -1.0, 3e-7);
    EXPECT_EQ(m(3, 3), 1.0);
    EXPECT_EQ(t.getMirrorVelocityRPM(), 0.0);
}

// Single parameters and what they do to the beam at phi = alpha = 0.
TEST(AnglesTrafo, SingleParameters)
{
    // One parameter at a time is set to 0.1. The mirror angle offset is taken off alpha, so the
    // beam dips by 0.1. The mirror tilt turns the beam by 0.2, as a reflection doubles the turn of
    // the mirror. The distance offset moves the origin back along the beam.
    struct Case {
        D::DegreesOfFreedom dof;
        Kr_1_1::Vec3d<double> beam;
        Kr_1_1::Vec3d<double> origin;
    } cases[] = {
        {D::MirrorAngleOffset, {std::cos(0.1), 0, -std::sin(0.1)}, {0, 0, 0}},
        {D::MirrorTilt, {std::cos(0.2), std::sin(0.2), 0}, {0, 0, 0}},
        {D::LaserOffsetY, {1, 0, 0}, {-0.1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dof);
        Scan2DataAnglesTrafo t;
        t.set(c.dof, 0.1);
        EXPECT_EQ(t[c.dof], 0.1);
        const auto m = t.getTrafoToLCS<double>(0.0, 0.0, false);
        expectNear(column(m, 2), c.beam, 3e-7);
        expectNear(column(m, 3), c.origin, 3e-8);
    }
    // The distance offset: the point at raw distance d + 0.1 lies at (d, 0, 0).
    Scan2DataAnglesTrafo t;
    t.set(D::LaserOffsetY, 0.1);
    // The origin lies at x = -0.1 and the beam runs along x, so raw distance 7.1 ends at 7.1 - 0.1
    // = 7.0.
    const auto p = t.getTrafoToLCS<double>(0.0, 0.0, false).transformPoint({0, 0, 7.1});
    expectNear(p, {7.0, 0, 0}, 1e-6);
}

TEST(AnglesTrafo, TiltBelowTheThresholdLeavesTheMatrixAlone)
{
    std::mt19937_64 rng(11);
    const auto t0 = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1));
    Scan2DataAnglesTrafo small = t0, one = t0;
    // The threshold lies between these two sizes. Two tilts of 4e-6 add up to 8e-6 and still count
    // as none, while a single one of 6e-6 with no Y tilt takes effect, so it is not the sum that
    // is compared.
    const std::vector<double> v4(8, 4e-6), v6(8, 6e-6), none;
    small.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(v4), tilt<D::PanTiltYCompensation>(v4));
    one.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(v6), tilt<D::PanTiltYCompensation>(none));
    for (double phi : {0.0, 1.0, -2.5}) {
        const auto ref = t0.getTrafoToLCS<double>(phi, 0.3, false);
        EXPECT_TRUE(small.getTrafoToLCS<double>(phi, 0.3, false) == ref);
        EXPECT_FALSE(one.getTrafoToLCS<double>(phi, 0.3, false) == ref);
        EXPECT_TRUE(small.getTrafoToLCS<float>(phi, 0.3, false) == t0.getTrafoToLCS<float>(phi, 0.3, false));
    }
}

TEST(AnglesTrafo, TiltIsLookedUpByTheIndexOfPhi)
{
    // As many values as table entries, so value i lands on entry i and its size, i * 1e-6, tells
    // which entry a lookup hit.
    std::vector<double> v(1024);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = double(i) * 1e-6;
    Scan2DataAnglesTrafo t;
    t.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(v), tilt<D::PanTiltYCompensation>({}));
    const auto& cache = t.getPanTiltXCompensation()->getCorrections();
    for (std::size_t j = 0; j < cache.size(); ++j)
        ASSERT_NEAR(cache[j], v[j], 1e-15) << j;
    // The index is phi * 1024 / (2 pi) with the fraction dropped towards zero, then wrapped: -0.5
    // gives -81.49, so -81 and 943; 6.3 gives 1026.7, so 1026 and 2; -6.3 gives -1026 and 1022.
    EXPECT_EQ(t.getPanTiltXAt(-0.5), cache[943]);
    EXPECT_EQ(t.getPanTiltXAt(6.3), cache[2]);
    EXPECT_EQ(t.getPanTiltXAt(-6.3), cache[1022]);
    EXPECT_EQ(t.getPanTiltYAt(1.0), 0.0);
    // Out of the 32-bit range and not finite: a defined index, no undefined conversion.
    EXPECT_EQ(CyclicInterpolation::cacheIndex(1e300), 0);
    EXPECT_EQ(CyclicInterpolation::cacheIndex(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(CyclicInterpolation::cacheIndex(-std::numeric_limits<double>::infinity()), 0);

    // The tilt turns the untilted transform by Rx(-tx) Ry(ty).
    const double phi = 2.0;
    const double tx = t.getPanTiltXAt(phi);
    // phi = 2 selects entry 325, a tilt of 3.25e-4. That is far above the 1e-6 allowed below, so a
    // missing tilt or a wrong sign would show.
    ASSERT_GT(tx, 1e-4);
    const auto untilted = Scan2DataAnglesTrafo().getTrafoToLCS<double>(phi, 0.4, false);
    const Eigen::Affine3d expected = kelvo::test::rotX(-tx) * kelvo::test::referenceToLCS(Params{}, phi, 0.4, false);
    EXPECT_LT(kelvo::test::maxDifference(expected, t.getTrafoToLCS<double>(phi, 0.4, false)), 1e-6);
    EXPECT_FALSE(untilted == t.getTrafoToLCS<double>(phi, 0.4, false));
}

// The beam alone is the transform's third column and translation, bit for bit, tilted or not;
// also from a beam row computed once for its alpha and turned by several phi.
TEST(AnglesTrafo, BeamIsTheTransformsLastColumns)
{
    std::mt19937_64 rng(7);
    std::vector<double> v(1024);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 2e-4 * std::sin(double(i) * 0.01);
    Scan2DataAnglesTrafo tilted = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.01));
    const Scan2DataAnglesTrafo plain = tilted;
    tilted.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(v), tilt<D::PanTiltYCompensation>(v));
    std::uniform_real_distribution<double> phi(-7.0, 7.0), alpha(-1.5, 4.6);
    for (int n = 0; n < 200; ++n) {
        const double p = phi(rng), a = alpha(rng);
        // The cast gives both pointers one type; a braced list of a const and a non-const pointer
        // leaves no single type to deduce.
        for (const Scan2DataAnglesTrafo* t : {&plain, static_cast<const Scan2DataAnglesTrafo*>(&tilted)})
            for (bool camera : {false, true}) {
                const auto m = t->getTrafoToLCS<double>(p, a, camera);
                Kr_1_1::Vec3d<double> origin, direction;
                t->getBeamInLCS(p, a, camera, origin, direction);
                // The matrix is stored column by column: elements 8 to 10 are the direction, 12 to
                // 14 the origin.
                ASSERT_EQ(direction, Kr_1_1::Vec3d<double>(m[8], m[9], m[10])) << p << " " << a;
                ASSERT_EQ(origin, Kr_1_1::Vec3d<double>(m[12], m[13], m[14])) << p << " " << a;
                const Scan2DataAnglesTrafo::BeamRow row = t->getBeamRow(a, camera);
                // The row was computed from alpha and camera alone, so it has to serve other phi
                // as well, also those that pick another tilt entry.
                for (double q : {p, p + 0.001, -p, p + 3.0}) {
                    const auto mq = t->getTrafoToLCS<double>(q, a, camera);
                    t->getBeamInLCS(row, q, origin, direction);
                    ASSERT_EQ(direction, Kr_1_1::Vec3d<double>(mq[8], mq[9], mq[10])) << q << " " << a;
                    ASSERT_EQ(origin, Kr_1_1::Vec3d<double>(mq[12], mq[13], mq[14])) << q << " " << a;
                }
            }
    }
}

// Against the model built independently with Eigen and exact sines and cosines.
TEST(AnglesTrafo, MatchesTheIndependentModel)
{
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> angle(-4 * PI, 4 * PI);
    double worst = 0.0;
    for (int k = 0; k < 1000; ++k) {
        const Params p = kelvo::test::randomParams(rng, 0.01, 0.1);
        const auto t = kelvo::test::makeTrafo(p);
        const double phi = angle(rng), alpha = angle(rng);
        for (bool camera : {false, true}) {
            const double d = kelvo::test::maxDifference(kelvo::test::referenceToLCS(p, phi, alpha, camera),
                                                        t.getTrafoToLCS<double>(phi, alpha, camera));
            worst = std::max(worst, d);
            ASSERT_LT(d, 1e-6) << "set " << k << " camera " << camera;
        }
        // With zero parameters the beam is (cos a cos p, -cos a sin p, sin a).
        const auto m = Scan2DataAnglesTrafo().getTrafoToLCS<double>(phi, alpha, false);
        expectNear(column(m, 2), {std::cos(alpha) * std::cos(phi), -std::cos(alpha) * std::sin(phi), std::sin(alpha)},
                   1e-6);
    }
    RecordProperty("worst", sci(worst));
}

TEST(AnglesTrafo, InverseAndSinglePrecision)
{
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> angle(-4 * PI, 4 * PI);
    for (int k = 0; k < 1000; ++k) {
        const auto t = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1));
        const double phi = angle(rng), alpha = angle(rng);
        for (bool camera : {false, true}) {
            const auto to = t.getTrafoToLCS<double>(phi, alpha, camera);
            // Approximate sines and cosines have squares that do not add up to exactly 1, so the
            // product misses the identity by more than rounding. Single precision adds rounding of
            // about 6e-8 per operation, hence the wider bound below.
            ASSERT_LT(kelvo::test::maxDifferenceFromIdentity(t.getTrafoFromLCS<double>(phi, alpha, camera) * to), 3e-7);
            const auto tof = t.getTrafoToLCS<float>(phi, alpha, camera);
            ASSERT_LT(kelvo::test::maxDifferenceFromIdentity(t.getTrafoFromLCS<float>(phi, alpha, camera) * tof), 1e-6);
            for (int i = 0; i < 16; ++i)
                ASSERT_NEAR(double(tof.m[i]), to.m[i], 1e-6);
        }
    }
}

// The beam-frame point of the inversion's residual is getTrafoFromLCS * p, also with tilt.
TEST(AnglesTrafo, BeamFramePoint)
{
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> angle(-4 * PI, 4 * PI), coord(-50.0, 50.0);
    auto t = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1));
    t.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>({3e-4, -1e-4, 2e-4}),
                                 tilt<D::PanTiltYCompensation>({-2e-4, 5e-4}));
    for (int k = 0; k < 500; ++k) {
        const double phi = angle(rng), alpha = angle(rng);
        const Kr_1_1::Vec3d<double> p(coord(rng), coord(rng), coord(rng));
        // Both sides use the same polynomials, so their error drops out and rounding on
        // coordinates up to 50 is what remains; 1e-11 is far tighter than the polynomial error
        // would allow.
        for (bool camera : {false, true})
            expectNear(t.toBeamFrame(p, phi, alpha, camera),
                       t.getTrafoFromLCS<double>(phi, alpha, camera).transformPoint(p), 1e-11);
    }
}

TEST(AnglesTrafo, PolynomialSineAndCosine)
{
    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        const double a = -4 * PI + 8 * PI * i / 200000.0;
        worst = std::max({worst, std::fabs(Scan2DataAnglesTrafo::fastSin(a) - std::sin(a)),
                          std::fabs(Scan2DataAnglesTrafo::fastCos(a) - std::cos(a))});
    }
    EXPECT_LE(worst, 1.35e-7);
    RecordProperty("worst", sci(worst));

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double a : {nan, inf, -inf}) {
        EXPECT_TRUE(std::isnan(Scan2DataAnglesTrafo::fastSin(a)));
        EXPECT_TRUE(std::isnan(Scan2DataAnglesTrafo::fastCos(a)));
    }
    // A huge angle is reduced at once and stays on the circle.
    const double s = Scan2DataAnglesTrafo::fastSin(1e300), c = Scan2DataAnglesTrafo::fastCos(1e300);
    // Taking off 2 pi step by step would not end here, as 1e300 - 2 pi rounds to 1e300. No
    // particular angle is expected, just a sine and cosine that belong together.
    EXPECT_NEAR(s * s + c * c, 1.0, 1e-6);
    EXPECT_NEAR(Scan2DataAnglesTrafo::fastSin(1e9 + 0.5), std::sin(1e9 + 0.5), 1e-6);
    // Up to 4 pi the reduction is the plain one.
    EXPECT_EQ(Scan2DataAnglesTrafo::fastCos(4 * PI - 0.25), Scan2DataAnglesTrafo::fastCos(-0.25));
}

// Inversion of points made by the laser model, in their own half.
TEST(AnglesTrafo, InversionReturnsAnglesAndRawDistance)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> phiDist(0.0, 2 * PI), dist(1.0, 100.0);
    // Both ranges keep at least 0.17 away from pi/2 and its opposite, where the beam points nearly
    // straight up or down and phi is poorly determined.
    std::uniform_real_distribution<double> alpha0(-1.4, 1.4), alpha1(PI / 2 + 0.2, 3 * PI / 2 - 0.2);
    for (int k = 0; k < 1000; ++k) {
        const auto t = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.01));
        const ScanHalf half = k % 2 ? SECOND_SCAN_HALF : FIRST_SCAN_HALF;
        // Relies on FIRST_SCAN_HALF converting to false. The half has to match alpha, because a
        // direction can be reached from either one: with zero parameters (phi, alpha) and (phi +
        // pi, pi - alpha) give the same beam.
        const double phi = phiDist(rng), alpha = half ? alpha1(rng) : alpha0(rng), d = dist(rng);
        const auto p = t.getTrafoToLCS<double>(phi, alpha, false).transformPoint({0, 0, d});
        const Polar3d<double> r = t.getEncAnglesAndRawDistance(p, half, true);
        ASSERT_NEAR(r.x, d, 3e-7 * d) << k;
        // Measured on the circle, since a phi near 0 may come back just below 2 pi.
        ASSERT_LT(kelvo::test::circleDistance(r.y, phi), 5e-7) << k;
        ASSERT_LT(kelvo::test::circleDistance(r.z, alpha), 5e-7) << k;
        for (double a : {r.y, r.z}) {
            ASSERT_GE(a, 0.0);
            ASSERT_LT(a, 2 * PI);
        }
    }
}

TEST(AnglesTrafo, InversionWithZeroParametersAndAtTheOrigin)
{
    const Scan2DataAnglesTrafo t;
    const auto reduce = [](double a) { return a < 0 ? a + 2 * PI : a; };
    for (const Kr_1_1::Vec3d<double> p : {Kr_1_1::Vec3d<double>{3, -4, 2}, {-1, 2, -0.5}, {0.5, 0.5, 0.1}}) {
        const double r = p.length();
        const Polar3d<double> e = t.getEncAnglesAndRawDistance(p, FIRST_SCAN_HALF, true);
        EXPECT_NEAR(e.x, r, 3e-7 * r);
        // Solves the zero-parameter beam (cos a cos p, -cos a sin p, sin a) for its angles. For
        // (3, -4, 2) phi is atan2(4, 3) = 0.927 and alpha is asin(2 / 5.385) = 0.3805.
        EXPECT_LT(kelvo::test::circleDistance(e.y, reduce(std::atan2(-p.y, p.x))), 5e-7);
        EXPECT_LT(kelvo::test::circleDistance(e.z, reduce(std::asin(p.z / r))), 5e-7);
    }
    for (ScanHalf half : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        // The origin has no direction, so no particular angles are expected, but NaN would fail
        // the range checks.
        const Polar3d<double> o = t.getEncAnglesAndRawDistance({0, 0, 0}, half, true);
        EXPECT_TRUE(std::isfinite(o.x));
        for (double a : {o.y, o.z}) {
            EXPECT_GE(a, 0.0);
            EXPECT_LT(a, 2 * PI);
        }
    }
}

TEST(AnglesTrafo, HostAnglesApproximateThetaAndEquality)
{
    const Polar3d<double> p(2.5, 1.0, 0.5);
    const Polar3d<double> h = Scan2DataAnglesTrafo::encAnglesToTravoEncAngles(p);
    EXPECT_EQ(h.x, 2.5);
    EXPECT_EQ(h.y, -1.0);
    EXPECT_EQ(h.z, PI / 2 - 0.5);
    const Polar3d<double> back = Scan2DataAnglesTrafo::travoEncAnglesToEncAngles(h);
    EXPECT_EQ(back.x, p.x);
    EXPECT_EQ(back.y, p.y);
    EXPECT_DOUBLE_EQ(back.z, p.z);

    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> angle(-PI, PI);
    for (int k = 0; k < 200; ++k) {
        Params p5 = kelvo::test::randomParams(rng, 0.01, 0.0);
        // Parameters 5 to 15 are zero in the reference set and random in the other, while 0 to 4
        // agree, so a theta that used one of the later ones would differ.
        for (std::size_t i = 5; i < 16; ++i)
            p5[i] = 0.0;
        Params withOffsets = kelvo::test::randomParams(rng, 0.01, 0.1);
        for (std::size_t i = 0; i < 5; ++i)
            withOffsets[i] = p5[i];
        const double alpha = angle(rng);
        const Eigen::Vector3d beam = kelvo::test::referenceToLCS(p5, 0.0, alpha, false).linear().col(2);
        // Elevation above the xy plane; phi = 0 will do, as a turn about z does not change it. The
        // 1e-9 below is finer than the polynomial error, so fastSin and fastCos would not be
        // accurate enough for this value.
        const double expected = std::atan2(beam.z(), std::hypot(beam.x(), beam.y()));
        // Offsets and the camera parameters do not enter.
        ASSERT_NEAR(kelvo::test::makeTrafo(withOffsets).calcApproximateLocalTheta(alpha), expected, 1e-9);
    }

    Scan2DataAnglesTrafo a, b;
    // The second argument of isEqual scales the difference: 4e-9 * 1e8 = 0.4 still counts as
    // equal, 6e-9 * 1e8 = 0.6 does not, and 6e-9 * 1e7 = 0.06 does again.
    b.set(D::LaserOffsetZ, 4e-9);
    EXPECT_TRUE(a.isEqual(b, 1e8));
    b.set(D::LaserOffsetZ, 6e-9);
    EXPECT_FALSE(a.isEqual(b, 1e8));
    EXPECT_TRUE(a.isEqual(b, 1e7));
}

TEST(AnglesTrafo, CopiesAreIndependent)
{
    std::vector<double> v(16, 0.002);
    Scan2DataAnglesTrafo a(1470.0);
    a.set(D::MirrorTilt, 0.003);
    a.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(v), tilt<D::PanTiltYCompensation>(v));
    const Scan2DataAnglesTrafo b = a;
    EXPECT_EQ(b.getMirrorVelocityRPM(), 1470.0);
    EXPECT_TRUE(b.isEqual(a, 1e8));
    // The compensation is copied too, not shared between the two objects.
    EXPECT_NE(b.getPanTiltXCompensation().get(), a.getPanTiltXCompensation().get());
    EXPECT_TRUE(b.getTrafoToLCS<double>(1.0, 2.0, false) == a.getTrafoToLCS<double>(1.0, 2.0, false));

    Scan2DataAnglesTrafo c;
    c = a;
    EXPECT_TRUE(c.isEqual(a, 1e8));
    c = c;  // onto itself
    EXPECT_TRUE(c.isEqual(a, 1e8));
    a.set(D::MirrorTilt, 0.0);
    EXPECT_FALSE(c.isEqual(a, 1e8));
    EXPECT_EQ(c[D::MirrorTilt], 0.003);

    // A compensation on one side only is not compared; a different one is.
    Scan2DataAnglesTrafo d = c;
    // The X series differs, 0.004 against 0.002, and decides the comparison below. Passing nullptr
    // for Y does not leave d with a null compensation.
    d.setScannerTiltCompensation(tilt<D::PanTiltXCompensation>(std::vector<double>(16, 0.004)), nullptr);
    EXPECT_FALSE(d.isEqual(c, 1e8));
    EXPECT_NE(d.getPanTiltYCompensation(), nullptr);
}

TEST(AnglesTrafo, OutOfRangeParameters)
{
    Scan2DataAnglesTrafo t;
    // The valid parameters are 0 to 15; 16 is the first index past the end, and -1 tests the other
    // side.
    const auto bad = static_cast<D::DegreesOfFreedom>(16);
    for (auto dof : {bad, static_cast<D::DegreesOfFreedom>(-1)}) {
        try {
            (void)t[dof];
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
        }
        try {
            t.set(dof, 1.0);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
        }
    }
    // The rejected calls to set left the parameters untouched.
    EXPECT_TRUE(t.isEqual(Scan2DataAnglesTrafo(), 1e8));
}

TEST(AnglesTrafo, LastItemIsLogged)
{
    host::testkit::LogCapture log;
    // The record is null, so LastItem has to be turned away before the record is used.
    const auto r = D::getAttributeAndDataPtr(nullptr, D::LastItem, 0);
    EXPECT_EQ(r.first, nullptr);
    EXPECT_EQ(r.second, nullptr);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String("Invalid access to data. LastItem does not exist."),
                              Kr_1_1::String("Tz::Scan2DataAnglesDataAccess::getAttributeAndDataPtr")));
}
