/*
 * Checks how an angle manager turns a parameter record into one set of sixteen parameters per
 * mirror velocity, and how changes travel back. A record is built from plain values, the manager
 * derives its sets from base values and velocity tables, and lookups, added sets and matching work
 * on those sets. setTo writes them into a record, from which a second manager is built and
 * compared with the first. Sets are keyed by the rpm divided by 30 and rounded, so 1480 rpm falls
 * under key 49.
 */
#include "../../support/AngularRecords.h"
#include "../../support/AngularReference.h"

#include "calib/angles/Scan2DataAnglesManager.h"

#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Tz;
using kelvo::test::AngularRecordValues;
using kelvo::test::makeAngularRecord;
using D = Scan2DataAnglesDataAccess;
using M = Scan2DataAnglesManager;

namespace {

// Every parameter of a set, against expected values.
void expectSet(const Scan2DataAnglesTrafo& t, const std::array<double, 16>& expected, double tol = 1e-15)
{
    // The enum value doubles as the index into the expected array, so its order must match that of
    // the base values.
    for (D::DegreesOfFreedom d : D::degreesOfFreedom)
        EXPECT_NEAR(t[d], expected[static_cast<std::size_t>(d)], tol) << "parameter " << d;
}

// Gives three sets from two tables. 1480 / 30 = 49.3 yields key 49 and 1515 / 30 = 50.5 yields key
// 51, beside key 0 for the base values. The first table has no entry at 1515, so the set of key 51
// keeps the base value for that parameter.
AngularRecordValues twoVelocitySpec()
{
    std::mt19937_64 rng(20);
    AngularRecordValues s = kelvo::test::randomAngularValues(rng, 0.01, 0.1);
    s.tables[D::MirrorAngleOffset] = {{1480.0, 1e-4}};
    s.tables[D::LaserVerticalAngle] = {{1515.0, -2e-4}, {1480.0, 3e-4}};
    return s;
}

} // namespace

TEST(AnglesManager, RecordAccess)
{
    host::testkit::LogCapture log;
    AngularRecordValues s;
    s.base[D::CameraHorizontalAngle] = 0.25;
    s.base[D::AxisOffsetY] = -0.5;
    s.tables[D::MirrorTilt] = {{900.0, 1e-3}};
    const Kr_1_1::SmartPtr<AttrContainer> rec(makeAngularRecord(s).get());

    // Slot 0 of a three-double parameter points at its component.
    const auto cam = D::getAttributeAndDataPtr(rec, D::CameraHorizontalAngle, 0);
    ASSERT_TRUE(cam.first && cam.second);
    EXPECT_EQ(cam.first->getIndex(), 87u);
    // The pointer must lead into the stored vector itself, not to a copy; this parameter is the z
    // component of attribute 87.
    EXPECT_EQ(cam.second, &static_cast<Attr<Kr_1_1::Vec3d<double>>&>(*cam.first).valueRef().z);
    EXPECT_EQ(*static_cast<double*>(D::getAttributeAndDataPtr(rec, D::AxisOffsetY, 0).second), -0.5);
    const auto table = D::getAttributeAndDataPtr(rec, D::MirrorTilt, 1);
    ASSERT_TRUE(table.second);
    EXPECT_EQ(static_cast<kelvo::test::VelocityTable*>(table.second)->size(), 1u);

    // The velocity-dependent parameters use slots 0 to 2, the others slot 0 only. A request for a
    // slot outside that range comes back as two nulls and logs nothing, unlike the missing field
    // further down.
    for (const auto& [dof, slot] : {std::pair{D::CameraHorizontalAngle, 1}, std::pair{D::MirrorAngleOffset, 3},
                                    std::pair{D::LaserOffsetZ, 2}, std::pair{D::MirrorAngleOffset, -1}}) {
        const auto r = D::getAttributeAndDataPtr(rec, dof, slot);
        EXPECT_EQ(r.first, nullptr);
        EXPECT_EQ(r.second, nullptr);
    }
    EXPECT_EQ(log.records().size(), 0u);

    // A record without the camera field: (null, null) with a warning, and parameters 5 to 10
    // read as 0.
    auto noCamera = makeAngularRecord(s);
    ASSERT_TRUE(noCamera->removeField(6));
    const auto missing = D::getAttributeAndDataPtr(Kr_1_1::SmartPtr<AttrContainer>(noCamera.get()), D::CameraOffsetX, 0);
    EXPECT_EQ(missing.first, nullptr);
    EXPECT_EQ(missing.second, nullptr);
    EXPECT_EQ(log.count(3), 1u);
    const M m(Kr_1_1::SmartPtr<const ScannerParam>(noCamera.get()));
    for (int d = D::CameraHorizontalAngle; d <= D::CameraOffsetZ; ++d)
        EXPECT_EQ(m.getAnglesForVelocity(0.0)[static_cast<D::DegreesOfFreedom>(d)], 0.0);
    EXPECT_EQ(m.getAnglesForVelocity(0.0)[D::AxisOffsetY], -0.5);
    // A record without a base attribute reads it as 0.
    auto noTrigger = makeAngularRecord(s, host::scanner::RecordBuilder::v6());
    noTrigger->getContainer(4)->removeAttribute(24);
    EXPECT_EQ(M(Kr_1_1::SmartPtr<const ScannerParam>(noTrigger.get())).getParameterRecord(D::MirrorAngleOffset).baseValue,
              0.0);
    EXPECT_THROW(m.getParameterRecord(D::LastItem), std::out_of_range);
}

TEST(AnglesManager, VelocitySets)
{
    std::mt19937_64 rng(21);
    AngularRecordValues plain = kelvo::test::randomAngularValues(rng, 0.01, 0.1);
    const M one(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(plain).get()));
    // Without velocity tables only the set for key 0 exists, and a lookup at 1500 rpm falls back
    // on it.
    ASSERT_EQ(one.getVelocitySets().size(), 1u);
    expectSet(one.getAnglesForVelocity(1500.0), plain.base);
    EXPECT_EQ(one.getAvailableMirrorVelocities(), std::vector<double>{0.0});

    const AngularRecordValues s = twoVelocitySpec();
    const auto rec = makeAngularRecord(s);
    const ConstScannerHW hw(Kr_1_1::SmartPtr<const ScannerParam>(rec.get()));
    const M m(&hw);
    EXPECT_EQ(m.getAvailableMirrorVelocities(), (std::vector<double>{0.0, 1470.0, 1530.0}));
    const auto& sets = m.getVelocitySets();
    ASSERT_EQ(sets.size(), 3u);
    // Each table entry is a correction added to the base value; a set takes only the entries of
    // its own key.
    auto at49 = s.base, at51 = s.base;
    at49[D::MirrorAngleOffset] += 1e-4;
    at49[D::LaserVerticalAngle] += 3e-4;
    at51[D::LaserVerticalAngle] -= 2e-4;
    expectSet(sets.at(0), s.base);
    expectSet(sets.at(49), at49);
    expectSet(sets.at(51), at51);
    EXPECT_EQ(sets.at(49).getMirrorVelocityRPM(), 1470.0);

    // The lookup picks the set with the nearest key: 1500 rpm is key 50, midway between 49 and 51,
    // and goes to the lower one; 10 rpm rounds to 0, and 2000 rpm lies beyond the last set and
    // gets 51. NaN ends at key 0.
    struct {
        double rpm;
        int index;
    } lookups[] = {{1500.0, 49}, {2000.0, 51}, {10.0, 0}, {-5.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                   {1470.0, 49}, {1e300, 51}};
    // Addresses are compared, as the lookup returns a reference to the stored set.
    for (const auto& l : lookups)
        EXPECT_EQ(&m.getAnglesForVelocity(l.rpm), &sets.at(l.index)) << l.rpm;

    // Halves round away from zero: 45 / 30 = 1.5 gives 2 and -45 gives -2, while 44.9 / 30 = 1.497
    // gives 1. Values beyond int32 are held at its limits and NaN becomes 0, where a plain cast
    // would be undefined.
    struct {
        double rpm;
        int index;
    } indices[] = {{45.0, 2}, {44.9, 1}, {-45.0, -2}, {0.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                   {1e300, std::numeric_limits<int32_t>::max()}, {-1e300, std::numeric_limits<int32_t>::min()}};
    for (const auto& i : indices)
        EXPECT_EQ(M::rpmToVelocityIndex(i.rpm), i.index) << i.rpm;

    // The alternative values, when the record says so.
    AngularRecordValues alt = s;
    alt.alternative = std::array<double, 5>{0.001, 0.002, 0.003, 0.004, 0.005};
    alt.useAlternative = 1;
    const M a(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(alt).get()));
    EXPECT_EQ(a.getUseAlternativeValues(), 1);
    // The table corrections sit on top of whichever base is in use. For parameter 0 and key 49,
    // 0.001 + 1e-4 less 0.001 leaves 1e-4, the same as the set of m less its base value.
    for (const auto& [k, set] : a.getVelocitySets())
        for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom)
            EXPECT_NEAR(set[d] - (*alt.alternative)[static_cast<std::size_t>(d)],
                        m.getVelocitySets().at(k)[d] - s.base[static_cast<std::size_t>(d)], 1e-15);
}

TEST(AnglesManager, AddingSets)
{
    const AngularRecordValues s = twoVelocitySpec();
    M m(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(s).get()));
    // A copy, not a reference: adding a set below changes the manager this would point into.
    const Scan2DataAnglesTrafo set0 = m.getAnglesForVelocity(0.0);

    // rpm -1: the set's own velocity.
    std::mt19937_64 rng(22);
    const auto given = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1), 1500.0);
    m.addScan2DataAnglesSet(given, -1.0);
    EXPECT_EQ(m.getAvailableMirrorVelocities(), (std::vector<double>{0.0, 1470.0, 1500.0, 1530.0}));
    const auto& at1500 = m.getAnglesForVelocity(1500.0);
    EXPECT_EQ(at1500.getMirrorVelocityRPM(), 1500.0);
    // The set is made of base value plus correction, so the given values return only up to
    // rounding; the parameters from 5 on come straight from the base and match exactly.
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom)
        EXPECT_NEAR(at1500[d], given[d], 1e-12);
    for (int d = 5; d < 16; ++d)
        EXPECT_EQ(at1500[D::DegreesOfFreedom(d)], s.base[std::size_t(d)]);
    EXPECT_TRUE(m.getAnglesForVelocity(0.0).isEqual(set0, 1e12));
    // Again at 1500: the entries are replaced, not added.
    m.addScan2DataAnglesSet(given, 1510.0);
    EXPECT_EQ(m.getParameterRecord(D::MirrorAngleOffset).velocityTable.size(), 2u);

    // rpm 0: the set's values become the base values; the other sets keep theirs.
    AngularRecordValues alt = s;
    alt.useAlternative = 1;
    M n(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(alt).get()));
    const Scan2DataAnglesTrafo before49 = n.getAnglesForVelocity(1470.0);
    const auto base = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1));
    n.addScan2DataAnglesSet(base, 0.0);
    // With base and alternative values now equal, the flag no longer makes a difference and is
    // switched off.
    EXPECT_EQ(n.getUseAlternativeValues(), 0);
    for (D::DegreesOfFreedom d : D::degreesOfFreedom) {
        EXPECT_EQ(n.getParameterRecord(d).baseValue, base[d]);
        EXPECT_EQ(n.getParameterRecord(d).alternativeBaseValue, base[d]);
    }
    EXPECT_TRUE(n.getAnglesForVelocity(0.0).isEqual(base, 1e12));
    // The velocity-dependent parameters of the other sets stay; the rest follow the base.
    const auto& after49 = n.getAnglesForVelocity(1470.0);
    // For these sums to hold, the corrections must shift against the new base: a value of 0.002 +
    // 1e-4 over a new base of 0.005 needs a correction of -0.0029.
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom)
        EXPECT_NEAR(after49[d], before49[d], 1e-15);
    EXPECT_EQ(after49[D::LaserOffsetY], base[D::LaserOffsetY]);
}

TEST(AnglesManager, MatchingTheDefaults)
{
    const AngularRecordValues s = twoVelocitySpec();
    const auto rec = makeAngularRecord(s);
    M m(Kr_1_1::SmartPtr<const ScannerParam>(rec.get()));
    const M before(m);
    std::mt19937_64 rng(23);

    // No table entries for 1500 rpm: false, nothing changes.
    const auto t1500 = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1), 1500.0);
    // A lookup at 1500 rpm would fall back on key 49, but matching wants entries for key 50 itself
    // and otherwise leaves the manager as it was.
    EXPECT_FALSE(m.adjustDefaultParametersToMatch(t1500));
    EXPECT_TRUE(m.isEqual(before, 1e8));
    // 1515 rpm has a set, but parameter 0 has no entry for it.
    EXPECT_FALSE(m.adjustDefaultParametersToMatch(kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1), 1515.0)));

    // Entries in every table for 1480 rpm: the set of that velocity becomes t.
    AngularRecordValues full = s;
    for (auto& table : full.tables)
        if (table.empty())
            table = {{1480.0, 5e-4}};
    // Run with either flag, as matching must end on the plain base values even when the record
    // started on the alternative ones.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        full.useAlternative = flag;
        full.alternative = std::array<double, 5>{0.001, 0.002, 0.003, 0.004, 0.005};
        M f(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(full).get()));
        const auto t = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1), 1480.0);
        EXPECT_TRUE(f.adjustDefaultParametersToMatch(t));
        EXPECT_EQ(f.getUseAlternativeValues(), 0);
        EXPECT_TRUE(f.getAnglesForVelocity(1480.0).isEqual(t, 1e12));
        for (D::DegreesOfFreedom d : D::degreesOfFreedom)
            EXPECT_EQ(f.getParameterRecord(d).alternativeBaseValue, f.getParameterRecord(d).baseValue);
        // The sets agree with a manager rebuilt from the written record.
        auto out = makeAngularRecord(AngularRecordValues{});
        f.setTo(out, false);
        const M g(Kr_1_1::SmartPtr<const ScannerParam>(out.get()));
        EXPECT_TRUE(g.isEqual(f, 1e8));
        for (const auto& [k, set] : f.getVelocitySets())
            EXPECT_TRUE(g.getVelocitySets().at(k).isEqual(set, 1e12)) << k;
    }

    // Velocity 0 with several sets: the five velocity-dependent base values become t's.
    const auto t0 = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.1), 0.0);
    M z(Kr_1_1::SmartPtr<const ScannerParam>(rec.get()));
    EXPECT_TRUE(z.adjustDefaultParametersToMatch(t0));
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom)
        EXPECT_EQ(z.getParameterRecord(d).baseValue, t0[d]);
    // A parameter that does not depend on velocity is not taken over here, as it is common to all
    // the sets.
    EXPECT_EQ(z.getParameterRecord(D::LaserOffsetY).baseValue, s.base[D::LaserOffsetY]);

    // One set only: all sixteen.
    M single;
    EXPECT_TRUE(single.adjustDefaultParametersToMatch(t1500));
    // The only set lives under key 0 and takes t1500 whole, although that one carries 1500 rpm.
    EXPECT_TRUE(single.getAnglesForVelocity(0.0).isEqual(t1500, 1e12));
}

TEST(AnglesManager, Equality)
{
    AngularRecordValues a = twoVelocitySpec();
    AngularRecordValues b = a;
    // Entry order within a table carries no meaning, so the reversed table must still compare
    // equal.
    std::reverse(b.tables[D::LaserVerticalAngle].begin(), b.tables[D::LaserVerticalAngle].end());
    const M ma(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(a).get()));
    const M mb(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(b).get()));
    EXPECT_TRUE(ma.isEqual(mb, 1e8));

    // Each entry changes one thing only, so a difference that isEqual overlooks shows under its
    // own name. The zero correction at 600 rpm leaves the parameter values alone but opens a set
    // at key 20, and a shift of 1e-7 is still seen at a precision of 1e8.
    struct Change {
        const char* what;
        void (*apply)(AngularRecordValues&);
    } changes[] = {
        {"flag", [](AngularRecordValues& s) { s.useAlternative = 1; }},
        {"base", [](AngularRecordValues& s) { s.base[D::LaserOffsetX] += 1e-7; }},
        {"alternative", [](AngularRecordValues& s) { s.alternative = std::array<double, 5>{1, 0, 0, 0, 0}; }},
        {"table entry", [](AngularRecordValues& s) { s.tables[0][0].y += 1e-7; }},
        {"table length", [](AngularRecordValues& s) { s.tables[4] = {{600.0, 0.0}}; }},
        {"tilt", [](AngularRecordValues& s) { s.tiltX = {{1e-4, 2e-4}, 0, true}; }},
    };
    for (const auto& c : changes) {
        AngularRecordValues changed = a;
        c.apply(changed);
        EXPECT_FALSE(ma.isEqual(M(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(changed).get())), 1e8)) << c.what;
    }

    // Copies: the constructor shares the tilt compensations, assignment copies them.
    const M copy(ma);
    EXPECT_EQ(copy.getPanTiltXCompensation(), ma.getPanTiltXCompensation());
    M assigned;
    assigned = ma;
    EXPECT_NE(assigned.getPanTiltXCompensation(), ma.getPanTiltXCompensation());
    EXPECT_TRUE(assigned.isEqual(ma, 1e8));
    assigned = assigned;
    EXPECT_TRUE(assigned.isEqual(ma, 1e8));
    // Without hardware: a default record, one set of zeros. (Its tilt angles are not finite,
    // as the record has no pulses per revolution, so it differs from M() there.)
    const M none(static_cast<const ConstScannerHW*>(nullptr));
    ASSERT_EQ(none.getVelocitySets().size(), 1u);
    expectSet(none.getAnglesForVelocity(0.0), {});
    EXPECT_EQ(none.getAnglesForVelocity(0.0).getPanTiltXAt(1.0), 0.0);
    EXPECT_TRUE(none.isEqual(M(static_cast<const ConstScannerHW*>(nullptr)), 1e8));
}

TEST(AnglesManager, WriteBack)
{
    AngularRecordValues s = twoVelocitySpec();
    s.alternative = std::array<double, 5>{0.001, -0.002, 0.003, -0.004, 0.005};
    s.useAlternative = 1;
    s.pulsesPerRevolution = 1000;
    s.tiltEndCount = 20;
    s.tiltX = {{1e-4, -2e-4, 3e-4}, 100, true};
    s.tiltY = {{5e-5}, 7, false};
    const auto rec = makeAngularRecord(s);
    const M m(Kr_1_1::SmartPtr<const ScannerParam>(rec.get()));

    // The target knows only the pulses and the end count.
    AngularRecordValues blank;
    blank.pulsesPerRevolution = 1000;
    blank.tiltEndCount = 20;
    auto rec2 = makeAngularRecord(blank);
    // Marks left from building the record would hide which attributes setTo marks itself.
    kelvo::test::clearMarks(*rec2);
    Kr_1_1::SmartPtr<ScannerParam> rec2p(rec2.get());
    // The flag also stores the calibration version, which becomes 5; the hardware form further
    // down leaves version 3 in place.
    m.setTo(rec2p, true);

    const M back(Kr_1_1::SmartPtr<const ScannerParam>(rec2.get()));
    EXPECT_TRUE(back.isEqual(m, 1e8));
    EXPECT_EQ(ConstScannerHW(Kr_1_1::SmartPtr<const ScannerParam>(rec2.get())).getCalibVersion(), 5);
    EXPECT_EQ(rec2->getAttrValue<int32_t>(110), 1);
    EXPECT_EQ(rec2->getContainer(3)->getAttrValue<int32_t>(46), 100);

    // A negative field number means the record itself. A missing field or attribute counts as
    // unmarked, so an EXPECT_TRUE on it fails rather than dereferencing null.
    auto marked = [&](int field, uint32_t attr) {
        const AttrContainer* c = field < 0 ? rec2.get() : rec2->getContainer(uint32_t(field));
        const Attribute* a = c ? c->getAttribute(attr) : nullptr;
        return a && a->isMarked(Attribute::MARK_CHANGED);
    };
    for (D::DegreesOfFreedom d : D::degreesOfFreedom) {
        const auto loc = D::getAttributeLocation(d, D::BASE_VALUE);
        EXPECT_TRUE(marked(loc.field, loc.attr)) << d;
    }
    for (uint32_t a = 45; a <= 50; ++a)
        EXPECT_TRUE(marked(3, a)) << a;
    EXPECT_TRUE(marked(2, 82));
    EXPECT_TRUE(marked(-1, 110));
    // Unmarked does not mean unwritten: the target began without tables, yet back matched m in its
    // tables and alternative values too.
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom)
        for (int slot : {1, 2}) {
            const auto loc = D::getAttributeLocation(d, slot);
            EXPECT_FALSE(marked(loc.field, loc.attr)) << d << " slot " << slot;
        }
    EXPECT_FALSE(marked(3, 16));
    EXPECT_FALSE(marked(3, 41));

    // The hardware form writes without the calibration version; null does nothing.
    auto rec3 = makeAngularRecord(blank);
    ScannerHW(rec3).setCalibVersion(3);
    ScannerHW hw3(rec3);
    m.setTo(&hw3);
    EXPECT_EQ(hw3.getCalibVersion(), 3);
    EXPECT_TRUE(M(&hw3).isEqual(m, 1e8));
    m.setTo(static_cast<ScannerHW*>(nullptr));
    m.setTo(Kr_1_1::SmartPtr<ScannerParam>(), true);
}

TEST(AnglesManager, WriteBackCreatesMissingAttributes)
{
    std::mt19937_64 rng(24);
    const AngularRecordValues s = kelvo::test::randomAngularValues(rng, 0.01, 0.1);
    const M m(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(s).get()));
    auto target = makeAngularRecord(AngularRecordValues{});
    target->getContainer(4)->removeAttribute(24);
    target->getContainer(6)->removeAttribute(86);
    target->removeAttribute(110);
    target->getContainer(4)->removeAttribute(26);  // a table: stays missing
    m.setTo(target, false);
    ASSERT_NE(target->getContainer(4)->getAttribute(24), nullptr);
    EXPECT_TRUE(target->getContainer(4)->getAttribute(24)->isMarked(Attribute::MARK_CHANGED));
    EXPECT_EQ(target->getContainer(4)->getAttrValue<double>(24), s.base[0]);
    // Parameters 8 to 10 share one three-double attribute, which is created whole, with all three
    // components in place.
    EXPECT_TRUE(target->getContainer(6)->getAttrValue<Kr_1_1::Vec3d<double>>(86) ==
                Kr_1_1::Vec3d<double>(s.base[8], s.base[9], s.base[10]));
    EXPECT_NE(target->getAttribute(110), nullptr);
    EXPECT_EQ(target->getContainer(4)->getAttribute(26), nullptr);
    // These values have no velocity tables, so the table missing from the target costs nothing and
    // the manager read back still equals m.
    EXPECT_TRUE(M(Kr_1_1::SmartPtr<const ScannerParam>(target.get())).isEqual(m, 1e8));
}
