/*
 * Turns encoder angle pairs into directions through the misalignment compensation and compares
 * them with nominal formulas, with the compensation's second calculation path and with its own
 * matrices. Values reach it either directly through setValues or through init and stored
 * attributes, and both ways must give the same angles. One helper swaps in a different polar
 * convention, another skips init and opens prepare to the tests. Random inputs use fixed seeds, so
 * a failure repeats. Log entries are counted because the compensation reports a disagreement
 * between its two paths there instead of failing.
 */
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "core/RigidTrafo.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/PendingCache.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

using namespace Tz;
using Vec2 = Kr_1_1::SVec2d<double>;
using Vec3 = Kr_1_1::Vec3d<double>;

namespace {

constexpr double PI = std::numbers::pi;
// Must match the logged text exactly, as the test looks for this very message.
const Kr_1_1::String SELF_CHECK("Verification assertion in compensate() failed. Please run in Debugger");

// The elevation convention of the scan points: theta = asin(z / r), phi clockwise from +x.
class ElevationPolar : public Polar3d<double> {
public:
    void setFromCartesian(double px, double py, double pz) override
    {
        const double r = std::sqrt(px * px + py * py + pz * pz);
        // The radius goes into x, phi into y and theta into z; callers read the angles from y and
        // z.
        x = r;
        y = z = 0.0;
        // A radius below 0.000005 counts as zero: both angles stay 0, and returning here avoids
        // the division by r further down.
        if (std::round(r * 100000.0) == 0.0)
            return;
        // Straight up or down phi has no meaning, so it stays 0 and theta takes the sign of pz.
        if (std::fabs(std::fabs(pz / r) - 1.0) < 1e-9) {
            z = std::copysign(PI / 2, pz);
            return;
        }
        z = std::asin(pz / r);
        // Negating py makes phi run clockwise: (0, -1, 0) gives atan2(1, 0) = pi / 2. Negative
        // results then move up one turn into 0 to 2 pi.
        double phi = std::atan2(-py, px);
        y = phi < 0 ? phi + 2 * PI : phi;
    }
    // Lets code that holds just the prototype make further points in the same convention.
    std::unique_ptr<Polar3d<double>> createEmpty() const override { return std::make_unique<ElevationPolar>(); }
};

// A compensation built without init (the usual way: setValues).
class Compensation : public TzAxisMisalignmentCompensation {
public:
    // Without a prototype the results follow the host convention, with theta measured from +z.
    explicit Compensation(Polar3d<double>* prototype = nullptr)
        : TzAxisMisalignmentCompensation(prototype, Kr_1_1::CREATE_DEFAULT, nullptr)
    {
    }
    using TzAxisMisalignmentCompensation::prepare;
};

// The host-convention angles (phi, theta from +z) as a direction.
Vec3 direction(const Vec2& a)
{
    return {std::cos(a.x) * std::sin(a.y), std::sin(a.x) * std::sin(a.y), std::cos(a.y)};
}

// Comparing directions rather than angles avoids false differences where phi wraps at 2 pi or is
// undefined at a pole.
void expectNear(const Vec3& a, const Vec3& b, double tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// No rotation still has a valid axis, +x, and the values are exact, so no tolerance is used.
void expectIdentityRecord(const AxisAngle& r)
{
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_EQ(r.z, 0.0);
    EXPECT_EQ(r.angle, 0.0);
}

} // namespace

TEST(AxisMisalignment, ZeroValues)
{
    Compensation c;
    EXPECT_TRUE(c.setValues(0, 0, 0, 0));
    expectIdentityRecord(c.getBaseMirrorMisalignment());
    expectIdentityRecord(c.getBaseSensorMisalignment());
    expectIdentityRecord(c.getMirrorMisalignment());
    expectIdentityRecord(c.getSensorMisalignment());
    const Vec2 host = c.compensate(Vec2(0, PI / 2));
    // On the circle: the host's polar point may place a direction a rounding error below +x at
    // 2 pi.
    EXPECT_NEAR(std::remainder(host.x, 2 * PI), 0.0, 1e-12);
    EXPECT_NEAR(host.y, PI / 2, 1e-12);

    ElevationPolar prototype;
    Compensation e(&prototype);
    e.setValues(0, 0, 0, 0);
    // The same horizontal direction that gave pi / 2 from +z is elevation 0 here.
    const Vec2 elevation = e.compensate(Vec2(0, PI / 2));
    EXPECT_NEAR(elevation.x, 0.0, 1e-12);
    EXPECT_NEAR(elevation.y, 0.0, 1e-12);
}

TEST(AxisMisalignment, NominalDirectionsWithoutMisalignment)
{
    Compensation c;
    c.setValues(0, 0, 0, 0);
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> a(0, 2 * PI), b(0, PI);
    for (int k = 0; k < 500; ++k) {
        // The second encoder angle counts from straight down, so taking off pi / 2 gives the
        // elevation. Its range stops at pi, which keeps this test in the first half.
        const double ea = a(rng), eb = b(rng), e = eb - PI / 2;
        const Vec3 d = direction(c.compensate(Vec2(ea, eb)));
        // The horizontal angle turns clockwise, hence the minus in y: both angles at pi / 2 point
        // to (0, -1, 0).
        expectNear(d, {std::cos(e) * std::cos(ea), -std::cos(e) * std::sin(ea), std::sin(e)}, 1e-12);
    }
}

// The same beam can be given as two encoder angles or as a half with its own angles. Small random
// misalignments must lead to the same result both ways, without a log entry.
TEST(AxisMisalignment, BothFormsAgreeAndTheSelfCheckStaysQuiet)
{
    host::testkit::LogCapture log;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> adj(-0.01, 0.01), enc(0, 2 * PI);
    for (int k = 0; k < 1000; ++k) {
        Compensation c;
        c.setValues(adj(rng), adj(rng), adj(rng), adj(rng));
        const double a = enc(rng), b = enc(rng);
        const Vec2 r = c.compensate(Vec2(a, b));
        // The half form with the angles the encoder form derives.
        const Vec2 h = b >= PI ? c.compensate(Vec2(a + PI, 1.5 * PI - b), SECOND_SCAN_HALF)
                               : c.compensate(Vec2(a, b - PI / 2), FIRST_SCAN_HALF);
        ASSERT_NEAR(r.x, h.x, 1e-9);
        ASSERT_NEAR(r.y, h.y, 1e-9);
    }
    EXPECT_EQ(log.count(1), 0u);

    // b = pi takes the second-half form, just below it the first; the direction is the same.
    Compensation c;
    c.setValues(0.004, -0.003, 0.002, 0.005);
    for (double a : {0.0, 1.0, 4.0}) {
        expectNear(direction(c.compensate(Vec2(a, PI))), direction(c.compensate(Vec2(a, PI - 1e-12))), 1e-9);
    }
    EXPECT_EQ(log.count(1), 0u);

    // A negative horizontal angle in the second half is used unchanged by the half form, so the
    // two forms disagree: logged once, the result comes from the encoder form.
    const Vec2 r = c.compensate(Vec2(-4.0, 4.0));
    EXPECT_TRUE(log.expectOne(1, SELF_CHECK, Kr_1_1::String("Tz::TzAxisMisalignmentCompensation::compensate")));
    Kr_1_1::Mat4d<double> t;
    c.calcCompensationTrafoEncAngles(Vec2(-4.0, 4.0), t);
    Polar3d<double> p;
    // Rebuilds the result by hand: the matrix for the encoder angles is applied to the beam (0,
    // -1, 0). The two must then match exactly, which shows which path supplied the returned value.
    const Vec3 d = t.transformPoint(Vec3(0, -1, 0));
    p.setFromCartesian(d.x, d.y, d.z);
    EXPECT_EQ(r.x, p.y);
    EXPECT_EQ(r.y, p.z);
    // The deprecated form forwards.
    Kr_1_1::Mat4d<double> t1, t2;
    c.calcCompensationTrafo(Vec2(0.3, 0.2), SECOND_SCAN_HALF, t1);
    c.calcCompensationTrafo_deprecated(Vec2(0.3, 0.2), SECOND_SCAN_HALF, t2);
    EXPECT_TRUE(t1 == t2);
}

TEST(AxisMisalignment, RotationToAxisAngle)
{
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(-1, 1), angle(0, PI);
    for (int k = 0; k < 500; ++k) {
        Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
        setRotationAxisAngle4d(m, AxisAngle(u(rng), u(rng), u(rng), angle(rng)));
        const AxisAngle r = TzAxisMisalignmentCompensation::rotationToAxisAngle(m);
        ASSERT_GE(r.angle, 0.0);
        ASSERT_LE(r.angle, PI);
        ASSERT_NEAR(r.axis().length(), 1.0, 1e-12);
        // The matrices are compared, not the axis and angle, because one rotation can have two
        // records: at a half turn the opposite axis describes it equally well.
        Kr_1_1::Mat4d<double> back = Kr_1_1::Mat4d<double>::identity();
        setRotationAxisAngle4d(back, r);
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(back.m[i], m.m[i], 1e-12);
    }
    Kr_1_1::Mat4d<double> half = Kr_1_1::Mat4d<double>::identity();
    // At a half turn the sine is 0, so the axis can't be read from the difference of mirrored
    // matrix elements.
    setRotationAxisAngle4d(half, AxisAngle(0, 1, 0, PI));
    EXPECT_NEAR(TzAxisMisalignmentCompensation::rotationToAxisAngle(half).angle, PI, 1e-12);
    expectIdentityRecord(TzAxisMisalignmentCompensation::rotationToAxisAngle(Kr_1_1::Mat4d<double>::identity()));
}

TEST(AxisMisalignment, AttributesAndClass)
{
    const Kr_1_1::TzClass* cls = TzAxisMisalignmentCompensation::Class();
    EXPECT_EQ(cls->getName(), Kr_1_1::String("TzAxisMisalignmentCompensation"));
    EXPECT_EQ(cls->getBase(), AttrContainer::Class());

    // The class can't create an object by itself; one has to be constructed with its arguments.
    EXPECT_EQ(cls->create(), nullptr);
    Kr_1_1::SmartPtr<TzAxisMisalignmentCompensation> c(
        new TzAxisMisalignmentCompensation(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr));
    EXPECT_EQ(c->getClassType(), cls);
    EXPECT_EQ(c->getLastHardCodedAttrToken(), 6);
    c->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    EXPECT_EQ(c->getVersion(), 1);
    // Tokens count from 1 and the definition table from 0, hence the token - 1 below.
    for (uint32_t token = 1; token <= 6; ++token) {
        const Attribute* a = c->getAttribute(token);
        ASSERT_NE(a, nullptr) << token;
        EXPECT_EQ(a->getTypeCode(), TzAxisMisalignmentCompensation::attrDefs[token - 1].typeCode);
        EXPECT_EQ(c->getAttrName(token), Kr_1_1::String(TzAxisMisalignmentCompensation::attrDefs[token - 1].name));
        EXPECT_EQ(c->getAttrToken(c->getAttrName(token)), token);
        ASSERT_NE(c->getAttrDefinition(token), nullptr);
        EXPECT_EQ(c->getAttrDefinition(token)->index, token);
    }
    // A token past the six own ones is passed to the base class, so both calls must agree.
    EXPECT_EQ(c->getAttrName(7), c->AttrContainer::getAttrName(7));
    EXPECT_EQ(c->getAttrDefinition(7), c->AttrContainer::getAttrDefinition(7));
    EXPECT_EQ(c->getAttribute(7), nullptr);

    // The statics are rebuilt after they were cleared.
    TzAxisMisalignmentCompensation::clearStatics();
    // The name lookup runs with the statics cleared and must set them up again on its own.
    EXPECT_EQ(c->getAttrToken(Kr_1_1::String("MirrorSurface")), 2u);
    TzAxisMisalignmentCompensation::initStatics();

    // A duplicate carries the attributes.
    c->set<double>(TzAxisMisalignmentCompensation::MIRROR_SURFACE, 0.25);
    Kr_1_1::SmartPtr<AttrContainer> d(c->duplicate());
    ASSERT_TRUE(d && d->isKindOf(cls));
    EXPECT_EQ(d->getAttrValue<double>(TzAxisMisalignmentCompensation::MIRROR_SURFACE), 0.25);
    // The cast relies on the class check asserted above.
    EXPECT_EQ(static_cast<TzAxisMisalignmentCompensation&>(*d).getVersion(), 1);
}

TEST(AxisMisalignment, VersionAndPreparedValues)
{
    Compensation filled;
    EXPECT_FALSE(filled.isPrepared());
    filled.setValues(0.01, 0.002, 0.002, 0.0);
    // The version stays 0 without init, even once values are set; init raises it to 1.
    EXPECT_EQ(filled.getVersion(), 0);

    // The same values from the attributes.
    Compensation fromAttrs;
    fromAttrs.init(Kr_1_1::CREATE_DEFAULT, nullptr);
    fromAttrs.set<double>(TzAxisMisalignmentCompensation::MIRROR_SURFACE, 0.01);
    fromAttrs.set<AxisAngle>(TzAxisMisalignmentCompensation::MIRROR_MISALIGNMENT, AxisAngle(1, 0, 0, 0.002));
    EXPECT_EQ(fromAttrs.getVersion(), 1);
    for (const Vec2 enc : {Vec2(0.5, 1.0), Vec2(3.0, 4.5)}) {
        // The second object was given nothing but attributes, and no prepare was called:
        // compensate has to pick them up by itself.
        const Vec2 a = filled.compensate(enc), b = fromAttrs.compensate(enc);
        EXPECT_NEAR(a.x, b.x, 1e-14);
        EXPECT_NEAR(a.y, b.y, 1e-14);
    }

    // prepare reads a pending cached attribute instead of the stored one.
    Kr_1_1::SmartPtr<Attribute> cached(new Attr<double>(TzAxisMisalignmentCompensation::MIRROR_SURFACE, 0.5));
    {
        host::testkit::PendingCache pending(*fromAttrs.getAttribute(TzAxisMisalignmentCompensation::MIRROR_SURFACE),
                                            cached);
        // Must run while the pending entry is in place. The 0.5 it read, instead of the stored
        // 0.01, is kept after the scope ends.
        fromAttrs.prepare();
    }
    EXPECT_EQ(fromAttrs.getMirrorSurface(), 0.5);
}
