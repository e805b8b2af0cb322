// The sphere-fit response model: the response, the ray-sphere hit, the spot model and its
// centroid against an independent Monte Carlo of the same spot.
#include "targets/SphereFitWithResponseFunction.h"

#include "synthetic/TargetScene.h"

#include "host/base/Exceptions.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using V = Kr_1_1::Vec3d<double>;

TEST(SphereFitResponse, ResponseAndHits)
{
    for (const double f : {0.001, 0.006}) {
        // The two widths cover both ends of the curve. For f = 0.001, F / w is 1.25 and the
        // response is about 1.975; for f = 0.006 it is 7.5, where erf has reached 1 and the
        // response is 2.
        const double w = 0.002, g = 5.0, F = 0.5 * f * g;
        EXPECT_NEAR(Tz::sphereResponse(0.0, 0.0, w, f, g), 2.0 * std::erf(std::sqrt(2.0) * F / w), 1e-15);
    }
    // With zero width F is 0 and erf(0) is exactly 0, so no tolerance is needed.
    EXPECT_EQ(Tz::sphereResponse(0.0, 0.0, 0.002, 0.0, 5.0), 0.0);
    const V c(5.0, 0.0, 0.0);
    const double r = 0.1;
    V hit;
    ASSERT_TRUE(Tz::intersectRaySphere(c, r * r, V(), V(1.0, 0.0, 0.0), hit));
    EXPECT_NEAR(hit.x, 5.0 - r, 1e-12);
    // Tangent (q = r^2 exactly) hits at t_c.
    ASSERT_TRUE(Tz::intersectRaySphere(V(4.0, 0.0, 0.0), 0.25, V(0.0, 0.5, 0.0), V(1.0, 0.0, 0.0), hit));
    // 4, 0.5 and 0.25 are exact in binary, so the tangent case really sits on the limit and can be
    // compared exactly.
    EXPECT_EQ(hit.x, 4.0);
    // 0.5001 squared is 0.25010001, just above the squared radius of 0.25, so the ray misses.
    EXPECT_FALSE(Tz::intersectRaySphere(V(4.0, 0.0, 0.0), 0.25, V(0.0, 0.5001, 0.0), V(1.0, 0.0, 0.0), hit));
    // From inside: the far hit; behind the origin: none.
    ASSERT_TRUE(Tz::intersectRaySphere(c, r * r, c, V(0.0, 0.0, 1.0), hit));
    EXPECT_NEAR(hit.z, r, 1e-12);
    EXPECT_FALSE(Tz::intersectRaySphere(c, r * r, V(), V(-1.0, 0.0, 0.0), hit));
}

// One scene serves the whole suite because the tests only read it, while the settings scope is a
// member and so is made anew for each test. The scene is built before the first of those scopes
// exists.
class SphereModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kelvo::test::SphereSceneOptions o;
        o.raysPerCell = 1;  // the points are not used here
        scene = new kelvo::test::SphereScene(o);
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }
    static kelvo::test::SphereScene* scene;
    host::testkit::AppSettingsScope settings;
};
kelvo::test::SphereScene* SphereModel::scene = nullptr;

TEST_F(SphereModel, SpotModel)
{
    const Tz::SphereFitErrorWithResponseFunction v(scene->centre, scene->radius,
                                                   Kr_1_1::SmartPtr<Tz::PointSet>(scene->scan->scan.get()), 4, 0.1);
    // A Gaussian exp(-2 (r / w)^2) falls to the cut-off 0.1 at r / w = sqrt(0.5 ln 10), about
    // 1.073. Dividing that by the 4 steps passed to the constructor gives 0.268.
    EXPECT_NEAR(v.sampleStep() / v.beamRadius(), std::sqrt(0.5 * std::log(10.0)) / 4.0, 1e-12);  // about 0.268
    // Four steps to each side and the middle one make 2 * 4 + 1 = 9 samples in a row.
    EXPECT_EQ(v.getRaySamples().size() % 9, 0u);
    EXPECT_EQ((v.getRaySamples().size() / 9) % 2, 1u);  // (2i + 1) rows of 9
    EXPECT_GT(v.getRaySamples().size(), 9u * 40);       // the smear of 12 rows reaches far along
    EXPECT_FALSE(v.hasEnoughPoints());
}

TEST_F(SphereModel, CentroidAgainstMonteCarlo)
{
    const Tz::SphereFitErrorWithResponseFunction v(scene->centre, scene->radius,
                                                   Kr_1_1::SmartPtr<Tz::PointSet>(scene->scan->scan.get()), 4, 0.1);
    // The spot's samples drawn by weight, in a beam frame built from vectors (the visitor builds
    // its own from angles): 10^5 rays.
    const auto& samples = v.getRaySamples();
    std::vector<double> cumulative;
    double total = 0.0;
    // The running sum turns the weights into intervals: weights 1 and 3 give 1 and 4, so a draw of
    // 2 out of 4 picks index 1, which happens three times in four. The search below needs this
    // list in ascending order.
    for (const auto& s : samples)
        cumulative.push_back(total += s[0]);
    const V O;
    for (const double offset : {0.0, 0.02, 0.035}) {
        const V towards = (scene->centre + V(0.0, 0.0, offset)).normalized();
        V hit;
        ASSERT_TRUE(Tz::intersectRaySphere(scene->centre, scene->radius * scene->radius, O, towards, hit));
        V centroid;
        ASSERT_TRUE(v.spotCentroid(O, hit, centroid));
        // Beam frame: x along the ray, y horizontal, z up in the vertical plane.
        const V x = towards;
        // For a ray along (1, 0, 0) the cross product is (0, -1, 0); the factor -1 turns it into
        // (0, 1, 0), and x cross y then points up. A vertical ray would give a zero vector here.
        V y = x.cross(V(0.0, 0.0, 1.0)) * -1.0;
        y.normalize();
        const V z = x.cross(y);
        // The generator restarts with the same seed for each offset, so a failure can be repeated
        // and does not depend on the offsets before it.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        V sum;
        int n = 0;
        for (int i = 0; i < 100000; ++i) {
            const size_t k = static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u(rng) * total) -
                                                 cumulative.begin());
            const auto& s = samples[std::min(k, samples.size() - 1)];
            // Element 0 of a sample is its weight; elements 1 to 3 are the direction in the beam
            // frame.
            const V d = (x * s[1] + y * s[2] + z * s[3]).normalized();
            V h;
            // Rays that pass the sphere are left out of both the sum and the count, so the mean
            // covers the part of the spot that lands on it.
            if (Tz::intersectRaySphere(scene->centre, scene->radius * scene->radius, O, d, h)) {
                sum += h;
                ++n;
            }
        }
        const V mc = sum / static_cast<double>(n);
        // Only the distance from the origin is compared; a sideways shift of the centroid would
        // not show here.
        EXPECT_NEAR(mc.length(), centroid.length(), 1e-5) << "offset " << offset;
    }
}

TEST_F(SphereModel, ConstructorErrors)
{
    // Returns the text of the exception, or "none" if the constructor succeeds, so a missing error
    // fails as a plain string mismatch. Exceptions of other types pass through to the test
    // framework.
    const auto message = [](auto make) {
        try {
            make();
        } catch (const Tz::InternalErrorException& e) {
            return e.getMessage().toUtf8();
        }
        return std::string("none");
    };
    EXPECT_EQ(message([] { Tz::SphereFitErrorWithResponseFunction(V(5, 0, 0), 0.1, nullptr, 4, 0.1); }),
              "No scan provided.");
    kelvo::test::SyntheticScanOptions plain;
    plain.columns = 64;
    plain.rows = 32;
    plain.load = false;
    kelvo::test::SyntheticScan noBeam(plain);  // no attributes 163 ... 165
    EXPECT_EQ(message([&] {
                  Tz::SphereFitErrorWithResponseFunction(V(5, 0, 0), 0.1,
                                                         Kr_1_1::SmartPtr<Tz::PointSet>(noBeam.scan.get()), 4, 0.1);
              }),
              "Invalid params in scan");
    // The scan still lacks the beam attributes, yet the message changes, so the calibration is
    // checked before them.
    noBeam.scan->setCalib(nullptr);
    EXPECT_EQ(message([&] {
                  Tz::SphereFitErrorWithResponseFunction(V(5, 0, 0), 0.1,
                                                         Kr_1_1::SmartPtr<Tz::PointSet>(noBeam.scan.get()), 4, 0.1);
              }),
              "No calib available.");
}

} // namespace
