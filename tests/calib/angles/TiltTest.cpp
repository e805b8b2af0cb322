/*
 * Checks how a series of tilt values becomes a table of 1024 corrections round the circle. Records
 * filled from plain values are read by an X or Y compensation, which turns the start count into an
 * angle and fills its table by periodic linear interpolation; a second interpolation, written out
 * by hand, is the reference. The values are also followed through a manager into the transforms of
 * its sets, and back into a record by field number. A series that is disabled, empty or not finite
 * has to leave zeros in the table.
 */
#include "../../support/AngularRecords.h"

#include "calib/angles/CyclicInterpolation.h"
#include "calib/angles/Scan2DataAnglesManager.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

using namespace Tz;
using kelvo::test::AngularRecordValues;
using kelvo::test::makeAngularRecord;
using X = Scan2DataAnglesDataAccess::PanTiltXCompensation;
using Y = Scan2DataAnglesDataAccess::PanTiltYCompensation;

namespace {

constexpr double PI = std::numbers::pi;
const Kr_1_1::String CACHE_ERROR("Error creating scanner tilt cache.");

Kr_1_1::SmartPtr<const AttrContainer> constRecord(const Kr_1_1::SmartPtr<ScannerParam>& r)
{
    // Both pointers own the same raw object, so the reference count has to live in the object
    // itself.
    return Kr_1_1::SmartPtr<const AttrContainer>(r.get());
}

// The periodic linear interpolation of values placed at i * 2 pi / k + shift, written out.
double periodic(const std::vector<double>& v, double shift, double x)
{
    const double step = 2 * PI / double(v.size());
    // Position of x relative to value 0, in steps, on the circle.
    double u = std::fmod(x - shift, 2 * PI);
    // fmod keeps the sign of its first argument: x = 0 with a shift of 1.8 pi gives -1.8 pi, which
    // becomes 0.2 pi here.
    if (u < 0)
        u += 2 * PI;
    const double s = u / step;
    // A tiny negative u plus 2 pi can round to 2 pi itself, which makes s equal to the number of
    // values; the modulo takes that back to value 0.
    const auto i = static_cast<std::size_t>(std::floor(s)) % v.size();
    const double f = s - std::floor(s);
    return v[i] + f * (v[(i + 1) % v.size()] - v[i]);
}

} // namespace

TEST(TiltCompensation, CacheFromARecord)
{
    AngularRecordValues s;
    s.pulsesPerRevolution = 1000;
    s.tiltX = {{0.001, 0.002, 0.003, 0.004}, 0, true};
    X x;
    x.readFromScannerParam(constRecord(makeAngularRecord(s)));
    const auto& c = x.getCorrections();
    EXPECT_NEAR(c[0], 0.001, 1e-15);
    // Four values are 1024 / 4 = 256 entries apart. Entry 128 is halfway from 0.001 to 0.002, and
    // entry 896 halfway from the last value back to the first: (0.004 + 0.001) / 2 = 0.0025.
    EXPECT_NEAR(c[256], 0.002, 1e-15);
    EXPECT_NEAR(c[128], 0.0015, 1e-15);
    EXPECT_NEAR(c[896], 0.0025, 1e-15);
    for (int j = 0; j < 1024; ++j)
        ASSERT_NEAR(c[std::size_t(j)], periodic(s.tiltX.values, 0.0, j * 2 * PI / 1024), 1e-15) << j;

    // Start count 100 of 1000 pulses, end count 0: value 0 sits at 1.8 pi, between entries 921
    // and 922.
    s.tiltY = {{1, 0, 0, 0}, 100, true};
    Y y;
    y.readFromScannerParam(constRecord(makeAngularRecord(s)));
    EXPECT_NEAR(y.getStartAngle(), 0.2 * PI, 1e-15);
    std::vector<std::pair<double, int>> order;
    for (int j = 0; j < 1024; ++j)
        order.emplace_back(y.getCorrections()[std::size_t(j)], j);
    // Descending by value. 1.8 pi is entry 921.6, so 922 comes first and 921 second; min and max
    // make the checks independent of that order.
    std::sort(order.rbegin(), order.rend());
    EXPECT_EQ(std::min(order[0].second, order[1].second), 921);
    EXPECT_EQ(std::max(order[0].second, order[1].second), 922);
    for (int j = 0; j < 1024; ++j)
        ASSERT_NEAR(y.getCorrections()[std::size_t(j)], periodic(s.tiltY.values, 1.8 * PI, j * 2 * PI / 1024), 1e-12)
            << j;
}

TEST(TiltCompensation, DisabledOrEmptyGivesNoTilt)
{
    host::testkit::LogCapture log;
    for (const kelvo::test::TiltValues& t : {kelvo::test::TiltValues{{0.01, 0.02}, 0, false}, kelvo::test::TiltValues{{}, 0, true}}) {
        AngularRecordValues s;
        s.pulsesPerRevolution = 1000;
        s.tiltX = s.tiltY = t;
        const auto rec = makeAngularRecord(s);
        const Scan2DataAnglesManager m(Kr_1_1::SmartPtr<const ScannerParam>(rec.get()));
        for (double v : m.getPanTiltXCompensation()->getCorrections())
            ASSERT_EQ(v, 0.0);
        const auto& set = m.getAnglesForVelocity(0.0);
        EXPECT_TRUE(set.getTrafoToLCS<double>(1.0, 0.5, false) == Scan2DataAnglesTrafo().getTrafoToLCS<double>(1.0, 0.5, false));
    }
    // Neither a tilt that is switched off nor one without values counts as an error.
    EXPECT_EQ(log.count(1), 0u);

    // The sets of a manager carry the manager's tilt.
    AngularRecordValues s;
    s.pulsesPerRevolution = 1000;
    s.tiltX = {{0.001, 0.002}, 0, true};
    const Scan2DataAnglesManager m(Kr_1_1::SmartPtr<const ScannerParam>(makeAngularRecord(s).get()));
    // Value 0 sits at angle 0, where nothing is interpolated, hence the exact comparison.
    EXPECT_EQ(m.getAnglesForVelocity(0.0).getPanTiltXAt(0.0), 0.001);
    EXPECT_FALSE(m.getAnglesForVelocity(0.0).getTrafoToLCS<double>(0.0, 0.5, false) ==
                 Scan2DataAnglesTrafo().getTrafoToLCS<double>(0.0, 0.5, false));
}

TEST(TiltCompensation, ReadWriteRead)
{
    AngularRecordValues s;
    s.pulsesPerRevolution = 4096;
    s.tiltEndCount = 33;
    s.tiltX = {{1e-4, -2e-4, 3e-4, 0.0, 5e-5}, 1234, true};
    s.tiltY = {{7e-5, 8e-5}, 17, false};
    X x;
    Y y;
    x.readFromScannerParam(constRecord(makeAngularRecord(s)));
    y.readFromScannerParam(constRecord(makeAngularRecord(s)));

    AngularRecordValues target;
    // The same pulses per revolution as the source; otherwise count 1234 would stand for another
    // angle when it is read again.
    target.pulsesPerRevolution = 4096;
    auto rec = makeAngularRecord(target);
    x.writeToScannerParam(Kr_1_1::SmartPtr<AttrContainer>(rec.get()));
    y.writeToScannerParam(Kr_1_1::SmartPtr<AttrContainer>(rec.get()));
    const AttrContainer* f = rec->getContainer(3);
    EXPECT_EQ(f->getAttrValue<int32_t>(46), 1234);
    EXPECT_EQ(f->getAttrValue<std::vector<double>>(45), s.tiltX.values);
    EXPECT_EQ(f->getAttrValue<bool>(47), true);
    EXPECT_EQ(f->getAttrValue<int32_t>(49), 17);
    EXPECT_EQ(f->getAttrValue<bool>(50), false);
    EXPECT_EQ(f->getAttrValue<int32_t>(41), 0);  // the end count is not written

    X again;
    again.readFromScannerParam(constRecord(rec));
    EXPECT_EQ(again.getValues(), x.getValues());
    EXPECT_EQ(again.getStartAngle(), x.getStartAngle());
    EXPECT_TRUE(again.isEnabled());

    // A record without the basis field: nothing to read or write.
    auto none = makeAngularRecord(target);
    none->removeField(3);
    x.writeToScannerParam(Kr_1_1::SmartPtr<AttrContainer>(none.get()));
    X empty;
    empty.readFromScannerParam(constRecord(none));
    EXPECT_FALSE(empty.isEnabled());
    EXPECT_TRUE(empty.getValues().empty());
}

TEST(TiltCompensation, SeriesThatCannotBePlaced)
{
    host::testkit::LogCapture log;
    // No pulses per revolution: the angles are not finite.
    AngularRecordValues s;
    s.pulsesPerRevolution = 0;
    s.tiltX = {{0.001, 0.002}, 5, true};
    X x;
    x.readFromScannerParam(constRecord(makeAngularRecord(s)));
    for (double v : x.getCorrections())
        ASSERT_EQ(v, 0.0);
    EXPECT_TRUE(log.expectOne(1, CACHE_ERROR, Kr_1_1::String("CyclicInterpolation::calculateCorrections")));
    // Writing it back keeps the stored start count.
    auto rec = makeAngularRecord(s);
    x.writeToScannerParam(Kr_1_1::SmartPtr<AttrContainer>(rec.get()));
    EXPECT_EQ(rec->getContainer(3)->getAttrValue<int32_t>(46), 5);
    // The start angle is not finite here, and the difference of two such angles is NaN, so a
    // comparison by difference alone would fail.
    EXPECT_TRUE(x.isEqual(x));

    // A value that is not finite.
    log.clear();
    X bad;
    bad.setValues({0.001, std::numeric_limits<double>::quiet_NaN()});
    bad.setEnabled(true);
    bad.calculateCorrections();
    // With two values entry 5 draws on both, so plain interpolation would give NaN; the failed
    // table reads 0 instead.
    EXPECT_EQ(bad.getCorrections()[5], 0.0);
    EXPECT_EQ(log.count(1), 1u);
}
