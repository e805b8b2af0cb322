/*
 * Checks how seam clouds are registered to each other and how the result becomes a first
 * correction of parameter 0. Extraction fills the raw points of each half, points() makes
 * registration points of them, and cloud2CloudRegistration returns a matrix or throws. Two such
 * matrices are reduced to elevations and then to a correction that is accepted or refused, and
 * initalCloud2CloudRegistration writes the outcome into the trafo and the correction field. Where
 * a test needs a certain outcome, a hook edits the alignment result for as long as its scope
 * lives.
 */
#include "SeamLineSupport.h"

#include "host/base/Exceptions.h"
#include "host/registration/Align.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Mat = Kr_1_1::Mat4d<double>;
using Point = Comp::RegistrationPoint;
using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;

// The rotation goes into the upper left 3x3 block and the translation into the fourth column; the
// last row stays that of the identity.
Mat fromEigen(const Eigen::Matrix3d& r, const Eigen::Vector3d& t = Eigen::Vector3d::Zero())
{
    Mat m = Mat::identity();
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k)
            m(static_cast<size_t>(k), static_cast<size_t>(c)) = r(k, c);
        m(static_cast<size_t>(c), 3) = t[c];
    }
    return m;
}

// A rotation whose x axis rises by e above the horizontal plane.
Mat tilt(double e) { return fromEigen(Eigen::AngleAxisd(-e, Eigen::Vector3d::UnitY()).toRotationMatrix()); }

// The optional matrix is applied in double precision and the result is cut to float only at the
// end, so a known movement is rounded just once.
std::vector<Point> points(const std::vector<Polar3d<double>>& raw, const Scan2DataAnglesTrafo& t, const Mat* m = nullptr)
{
    std::vector<Point> out;
    for (const auto& p : raw) {
        Kr_1_1::Vec3d<double> l = lcsPointFromPolar(p, t);
        if (m)
            l = *m * l;
        out.emplace_back(Kr_1_1::Vec3d<float>(float(l.x), float(l.y), float(l.z)));
    }
    return out;
}

// Turns the outcome into text: empty for success, otherwise the message. An exception of another
// type is not caught and fails the test.
std::string failure(const Comp& comp, const std::vector<Point>& a, const std::vector<Point>& b)
{
    try {
        comp.cloud2CloudRegistration(a, b);
        return "";
    } catch (const InternalErrorException& e) {
        // The function name is checked with every failure, so an error raised elsewhere does not
        // count as a refusal.
        EXPECT_EQ(e.getFunction(), Kr_1_1::String("Tz::SeamLineBasedAngularCompensation::cloud2CloudRegistration"));
        return e.getMessage().toUtf8();
    }
}

// Keeps the analysis together with its extraction, which must have run before half() can find
// anything. The returned points belong to comp, so they must not outlive this object.
struct Extracted {
    Comp comp;
    explicit Extracted(const kelvo::test::SyntheticScan& s, const std::function<void(SeamLineBasedAngularCompensationSettings&)>& edit = {})
        : comp(testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(edit)))
    {
        EXPECT_EQ(comp.extractSeamLineDataFromScan(nullptr), 0);
    }
    const std::vector<Polar3d<double>>& half(uint64_t id, int h) { return comp.seamLineData.at(id).at(ScanHalf(h)).polarPoints; }
};

TEST(SeamLineRegistration, ASeamCloudMovedByAKnownTransformComesBack)
{
    const auto& s = testsupport::seamRoom();
    Extracted x(s);
    // The translation has a length of 5 mm because 3, 4 and 5 form a right triangle; the rotation
    // angle is 0.002 rad.
    const Mat truth = fromEigen(Eigen::AngleAxisd(0.002, Eigen::Vector3d(0.2, 0.3, 1.0).normalized()).toRotationMatrix(),
                                {0.003, 0.004, 0.0});  // 2 mrad, 5 mm
    // Both clouds come from the same points of one half, so the exact answer is known and sampling
    // differences play no part.
    const std::vector<Point> a = points(x.half(0, 0), s.storedTrafo);
    // first = truth * second.
    const Mat m = x.comp.cloud2CloudRegistration(points(x.half(0, 0), s.storedTrafo, &truth), a);
    // Holds the difference of the two rotations, whose norm covers all nine entries at once.
    const Eigen::Matrix3d r = [&] {
        Eigen::Matrix3d e;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                e(k, c) = m(size_t(k), size_t(c)) - truth(size_t(k), size_t(c));
        return e;
    }();
    EXPECT_LT(r.norm(), 1e-5);
    EXPECT_LT((m.getTranslation() - truth.getTranslation()).length(), 1e-4);
}

TEST(SeamLineRegistration, RefusesFailedUnstableAndPoorRegistrations)
{
    const auto& s = testsupport::seamRoom();
    Extracted x(s);
    const std::vector<Point> a = points(x.half(0, 0), s.storedTrafo);
    // Points on a straight line leave the turn around that line and the shift along it
    // undetermined, which makes the result unstable.
    std::vector<Point> line;
    for (int i = 0; i < 400; ++i)
        line.emplace_back(Kr_1_1::Vec3d<float>(1.0f + 0.005f * float(i), 0.0f, 0.0f));
    EXPECT_EQ(failure(x.comp, line, line), "Trafo no stable.");
    // A cloud of four points is too small to be registered at all, which gives a different message
    // from the unstable case.
    EXPECT_EQ(failure(x.comp, std::vector<Point>(a.begin(), a.begin() + 4), a), "Registration failed.");
    // Statuses 6 to 9 count as success; the neighbours 5 and 10, and 11 as well, are refused. The
    // hook changes nothing but the status, so the rest of the result stays good.
    for (const int status : {5, 10, 11, 6, 7, 8, 9}) {
        host::registration::AlignHookScope hook([status](mko::ndr::Result& r) { r.status = status; });
        EXPECT_EQ(failure(x.comp, a, a), status >= 6 && status <= 9 ? "" : "Registration failed.") << status;
    }
    {
        // A cancelled alignment must reach the caller as an ordinary failure, not as the
        // registration library's own exception.
        host::registration::AlignHookScope hook([](mko::ndr::Result&) { throw mko::CancellationException(); });
        EXPECT_EQ(failure(x.comp, a, a), "Registration failed.");
    }
    const double limit = x.comp.maxRegistrationError;
    {
        // The limit itself is still accepted, and the next larger double in the following block is
        // refused, so the comparison is pinned to the last bit.
        host::registration::AlignHookScope hook([limit](mko::ndr::Result& r) { r.residual = limit; });
        EXPECT_EQ(failure(x.comp, a, a), "");
    }
    {
        host::registration::AlignHookScope hook([limit](mko::ndr::Result& r) { r.residual = std::nextafter(limit, 1.0); });
        EXPECT_EQ(failure(x.comp, a, a), "Registration result too bad.");
    }
}

TEST(SeamLineRegistration, InitialCorrectionTable)
{
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(testsupport::seamRoom()));
    struct Row {
        double e1, e2, maxDifference;
        double c;
        bool accepted;
    } rows[] = {
        {0.0, 0.0, 0.01, 0.0, true},
        {0.002, -0.002, 0.01, -0.001, true},  // parameter 0 grows by 0.001
        {0.002, 0.002, 0.0041, 0.0, true},
        {0.002, 0.002, 0.004, 0.0, false},
    };
    for (const Row& r : rows) {
        comp.maxInitialAngleDifference = r.maxDifference;
        const Comp::InitialCorrection c = comp.initialCorrection(tilt(r.e1), tilt(r.e2));
        EXPECT_NEAR(c.c, r.c, 1e-12) << r.e1 << " " << r.e2;
        EXPECT_EQ(c.accepted, r.accepted) << r.e1 << " " << r.e2 << " " << r.maxDifference;
    }
    // With opposite tilts the sum is 0, so the wide limit set here cannot refuse and only the
    // limit on the correction decides.
    comp.maxInitialAngleDifference = 0.01;
    comp.maxInitialAngleCorrection = 0.001;  // |c| = 0.001 is not below it
    EXPECT_FALSE(comp.initialCorrection(tilt(0.002), tilt(-0.002)).accepted);
}

TEST(SeamLineRegistration, ElevationOfTheRotatedXAxis)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Matrix3d r = Eigen::AngleAxisd(3.0 * u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())
                                      .toRotationMatrix();
        // A random translation is added because the elevation must depend on the rotation alone.
        const Mat m = fromEigen(r, {u(rng), u(rng), u(rng)});
        // Rounding can push the z component slightly past 1, where asin would return NaN, hence
        // the clamp.
        EXPECT_NEAR(Comp::rotationElevation(m), std::asin(std::clamp((r * Eigen::Vector3d::UnitX()).z(), -1.0, 1.0)), 1e-9);
    }
    // Turning by -90 degrees around y takes the x axis straight up, the end of the range where the
    // horizontal part vanishes.
    EXPECT_NEAR(Comp::rotationElevation(fromEigen(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix())),
                M_PI / 2, 1e-12);
    // The x axis is still intact; only the second column is emptied. The matrix is no longer a
    // rotation and has to be refused.
    Mat zero = Mat::identity();
    zero(0, 1) = zero(1, 1) = zero(2, 1) = 0.0;
    EXPECT_THROW(Comp::rotationElevation(zero), InternalErrorException);
}

TEST(SeamLineRegistration, HookedRegistrationsWriteTheFieldAndTheTrafo)
{
    const auto& s = testsupport::seamRoom();
    Extracted x(s);
    const double p0 = s.storedTrafo[D(0)];
    {
        host::registration::AlignHookScope hook([](mko::ndr::Result& r) {
            // The real alignment has already produced something, so it is replaced completely;
            // status 6 and the stable flag are then what lets the result through.
            r = mko::ndr::Result{};
            r.status = 6;
            r.stable = true;
        });
        Scan2DataAnglesTrafo t = s.storedTrafo;
        Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
        x.comp.initalCloud2CloudRegistration(t, f);
        // Without a tilt the correction is exactly 0, so the parameter keeps its value to the last
        // bit and entry 10 repeats it.
        EXPECT_EQ(t[D(0)], p0);
        EXPECT_EQ(f->getAttrValue<double>(10), p0);
        EXPECT_TRUE(f->getAttrValue<bool>(11));
    }
    {
        // Both tilted up: c = 0 but |a - b| = 0.004 reaches the limit.
        host::registration::AlignHookScope hook([](mko::ndr::Result& r) {
            r = mko::ndr::Result{};
            r.status = 6;
            r.stable = true;
            r.T = tilt(0.002);
        });
        x.comp.maxInitialAngleDifference = 0.003;
        Scan2DataAnglesTrafo t = s.storedTrafo;
        Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
        // The value 5 is planted so that the 0 read afterwards proves that a refusal overwrites
        // the entry.
        f->set<double>(10, 5.0);
        x.comp.initalCloud2CloudRegistration(t, f);
        // A refused correction must leave the trafo as it was, since the caller goes on working
        // with it.
        EXPECT_TRUE(t.isEqual(s.storedTrafo, 1e8));
        EXPECT_EQ(f->getAttrValue<double>(10), 0.0);
        EXPECT_FALSE(f->getAttrValue<bool>(11));
    }
}

TEST(SeamLineRegistration, TheInitialRegistrationAloneMovesParameterZeroTowardsTheTruth)
{
    const double delta = 5e-4;
    const auto& s = testsupport::seamRoom(delta, 0);
    Extracted x(s);
    Scan2DataAnglesTrafo t = s.storedTrafo;
    Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
    x.comp.initalCloud2CloudRegistration(t, f);
    EXPECT_TRUE(f->getAttrValue<bool>(11));
    // A quarter of the offset is 1.25e-4, so this step alone has to remove at least three quarters
    // of the error. The tolerance is wide because no seam line fit follows.
    EXPECT_NEAR(t[D(0)], s.trueValue(), delta / 4) << "stored " << s.storedValue();
}

TEST(SeamLineRegistration, AFailingRegistrationInsideRunIsLoggedAndTheRunGoesOn)
{
    const auto& s = testsupport::seamRoom(5e-4, 0);
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings([](auto& st) {
        // The parameter of this lambda is generic, so the template keyword is needed for the call
        // to be parsed.
        st.template set<bool>(17, true);
    }));
    host::testkit::LogCapture log;
    // Status 10 is one of the refused ones, so each registration throws while this scope lives,
    // and run has to catch it.
    host::registration::AlignHookScope hook([](mko::ndr::Result& r) { r.status = 10; });
    Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
    // Planted as true, so that the false expected below shows that run itself recorded the
    // failure.
    f->set<bool>(11, true);
    EXPECT_EQ(comp.run(f), 0);
    EXPECT_TRUE(log.expectOne(1, L"Initial cloud2cloud registration failed.", L"Tz::SeamLineBasedAngularCompensation::run"));
    EXPECT_FALSE(f->getAttrValue<bool>(11));
    // The tolerance is the same as for a run without a failure: the later steps must reach the
    // truth from the stored value alone, 5e-4 away.
    EXPECT_NEAR(f->getAttrValue<Kr_1_1::Vec4d<double>>(8)[0], s.trueValue(), 2e-5);
}

} // namespace
