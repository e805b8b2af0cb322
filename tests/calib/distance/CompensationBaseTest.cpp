/*
 * Tests what the compensations share: table lookup with interpolation, removal of repeated
 * distances, and the logarithmic model that turns a signal into a reflectance and back. The
 * model's three factors belong to the calibration, which hands them to its compensations, so the
 * calibration is prepared before they are used. The lookup is compared with a separate reference
 * on random tables, and the model with numbers worked out by hand.
 */
#include "calib/distance/CompensationBase.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using Tz::CompensationBase;
using Table = CompensationBase::Table;

namespace {

// Linear search for the bracketing interval: an independent reference for the lookup.
double referenceLookup(double x, const Table& t)
{
    // Written as a negation so that NaN is caught together with negative values.
    if (!(x >= 0.0) || t.empty())
        return 0.0;
    if (x >= t.back().x)
        return t.back().y;
    if (x <= t.front().x)
        return t.front().y;
    // Finds the first key above x, so the interval starts one entry before it. The two end checks
    // above guarantee that both neighbours exist.
    const auto it = std::upper_bound(t.begin(), t.end(), x, [](double v, const auto& e) { return v < e.x; });
    const size_t i = static_cast<size_t>(it - t.begin()) - 1;
    return t[i].y + (x - t[i].x) / (t[i + 1].x - t[i].x) * (t[i + 1].y - t[i].y);
}

} // namespace

TEST(CompensationTables, LookupCases)
{
    // Forward goes from x to y, so 5 gives 0.005. Backward goes from y to x, so 0.005 gives 5.
    // Beyond the last entry the end value is kept: 0.01 forward and 10 backward.
    const Table t{{0, 0}, {10, 0.01}};
    struct Case {
        double x;
        bool forward;
        double expected;
    } cases[] = {
        {-0.001, true, 0.0}, {5, true, 0.005}, {12, true, 0.01}, {0, true, 0.0},
        {0.005, false, 5.0}, {1.0, false, 10.0}, {std::nan(""), true, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CompensationBase::getCorrectionFromTable(c.x, t, c.forward), c.expected, 1e-15)
            << c.x << (c.forward ? " forward" : " backward");

    // A negative distance gives 0 even where the table has keys below zero. Interpolation would
    // give about 6.33 here.
    EXPECT_EQ(CompensationBase::getCorrectionFromTable(-0.001, Table{{-5, 3}, {1, 7}}, true), 0.0);
    EXPECT_EQ(CompensationBase::getCorrectionFromTable(3.0, Table{}, true), 0.0);
    // A single entry acts as a constant, below its key as well as above it.
    const Table one{{2.0, 0.25}};
    for (double x : {0.0, 1.0, 2.0, 3.0, 1e9})
        EXPECT_EQ(CompensationBase::getCorrectionFromTable(x, one, true), 0.25) << x;
}

TEST(CompensationTables, LookupMatchesReferenceForRandomTables)
{
    std::mt19937_64 rng(101);
    std::uniform_real_distribution<double> gap(1e-4, 2.0), val(-0.05, 0.05), u(0.0, 1.0);
    for (size_t n = 1; n <= 300; ++n) {
        Table t(n);
        double x = u(rng);
        for (auto& e : t) {
            e = {x, val(rng)};
            // The gap is at least 1e-4, so the keys rise strictly and no interval has zero width
            // to divide by.
            x += gap(rng);
        }
        for (int k = 0; k < 100; ++k) {
            // Half the queries hit a key exactly.
            const double q = k % 2 ? t[rng() % n].x : u(rng) * (t.back().x + 1.0);
            const double got = CompensationBase::getCorrectionFromTable(q, t, true);
            // The comparison is exact, so a lookup that does the same interpolation in another
            // order of arithmetic may fail here.
            ASSERT_EQ(got, referenceLookup(q, t)) << "n " << n << " x " << q;
        }
    }
}

TEST(CompensationTables, IndexFromTable)
{
    const std::vector<double> v{1, 2, 3};
    // The result is a fractional index: 2.5 lies halfway between index 1 and index 2. Values
    // outside the table are held at the first or last index.
    EXPECT_DOUBLE_EQ(CompensationBase::getIndexFromTable(2.5, v), 1.5);
    EXPECT_EQ(CompensationBase::getIndexFromTable(0.5, v), 0.0);
    EXPECT_EQ(CompensationBase::getIndexFromTable(7.0, v), 2.0);
    EXPECT_EQ(CompensationBase::getIndexFromTable(3.0, v), 2.0);
    EXPECT_EQ(CompensationBase::getIndexFromTable(std::nan(""), v), 0.0);
    EXPECT_EQ(CompensationBase::getIndexFromTable(1.0, {}), 0.0);
}

TEST(CompensationTables, CorrectedTableDropsRepeatedDistances)
{
    host::testkit::LogCapture log;
    // 1.0 and 1.000004 are the same at five decimals, so the second entry is dropped and the first
    // keeps its 0.1. In the later table 1.00001 is a full step away and stays.
    const Tz::DistBasedDistCompensation comp(Table{{1.0, 0.1}, {1.000004, 0.2}, {2.0, 0.3}}, nullptr, 0);
    const Table& t = comp.getDeltaDistTable();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].y, 0.1);
    EXPECT_EQ(t[1].x, 2.0);
    EXPECT_TRUE(log.expectOne(host::log::Warning,
                              Kr_1_1::String("Double entry for 1.0000 found in compensation DistBasedDistCompensation."),
                              Kr_1_1::String("Tz::CompensationBase::getCorrectedTable")));

    log.clear();
    const Tz::DistBasedDistCompensation kept(Table{{1.0, 0.1}, {1.00001, 0.2}, {2.0, 0.3}}, nullptr, 0);
    EXPECT_EQ(kept.getDeltaDistTable().size(), 3u);
    EXPECT_EQ(log.count(host::log::Warning), 0u);
}

TEST(CompensationTables, FiveDecimalEquality)
{
    // The difference is scaled by 1e5 and rounded: 0.000004 becomes 0.4 and then 0, while 0.000006
    // becomes 0.6 and then 1.
    EXPECT_TRUE(CompensationBase::equalAtFiveDecimals(1.0, 1.000004));
    EXPECT_FALSE(CompensationBase::equalAtFiveDecimals(1.0, 1.000006));
    // Far beyond the 32-bit range of the scaled difference: unequal, no overflow.
    EXPECT_FALSE(CompensationBase::equalAtFiveDecimals(1e300, -1e300));
    EXPECT_FALSE(CompensationBase::equalAtFiveDecimals(std::nan(""), 0.0));
    // Doubles near 1e12 are about 1e-4 apart, so adding 1e-6 changes nothing and both arguments
    // are the same number.
    EXPECT_TRUE(CompensationBase::equalAtFiveDecimals(1e12, 1e12 + 1e-6));
}

TEST(ReflectanceModel, InitialConstantsGiveTheKnownFactors)
{
    auto check = [](const Tz::Scan2DataDistCalib& calib) {
        // The factors enter as f[1] + f[2] * ln(f[0] * signal). At 0.1 the logarithm is that of 1,
        // so f[1] = 1433.6 remains. At 1.0 it adds f[2] * ln 10 = 327.68, which gives 1761.28.
        const std::vector<double>& f = calib.getSignal2ReflFactors();
        // The size is checked before the indexing below. A failure here leaves only the lambda,
        // and the test goes on.
        ASSERT_EQ(f.size(), 3u);
        EXPECT_NEAR(f[0], 10.0, 1e-12);
        EXPECT_NEAR(f[1], 1433.6, 1e-9);
        EXPECT_NEAR(f[2], 142.3096158, 1e-7);
        EXPECT_NEAR(f[2], 2048.0 / 2.5 * 0.02 * 20.0 / std::log(10.0), 1e-9);
        EXPECT_NEAR(calib.pmOutputSignal2refl(0.1), 1433.6, 1e-9);
        // One decade of signal is 2048 / 2.5 x 0.02 x 20 grey steps.
        EXPECT_NEAR(calib.pmOutputSignal2refl(1.0), 1761.28, 1e-9);
    };
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> plain(new Tz::Scan2DataDistCalib);
    plain->prepareForCalibration(false);
    check(*plain);

    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> fromRecord(new Tz::Scan2DataDistCalib);
    ASSERT_EQ(fromRecord->adjustParamTo(host::scanner::RecordBuilder::v6().build()), 0);
    fromRecord->prepareForCalibration(false);
    check(*fromRecord);

    // The compensations take the calibration's factors over.
    const auto comp = fromRecord->getCompensation(CompensationBase::INTENSITY_COMPENSATION);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->getSignal2ReflFactors(), fromRecord->getSignal2ReflFactors());
    EXPECT_NEAR(comp->pmOutputSignal2refl(1.0), 1761.28, 1e-9);
}

TEST(ReflectanceModel, SignalAndReflectanceAreInverse)
{
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib(new Tz::Scan2DataDistCalib);
    calib->prepareForCalibration(false);
    const auto comp = calib->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    for (double s : {0.0005, 0.003, 0.1, 0.77, 1.0, 12.0, 400.0}) {
        const double r = comp->pmOutputSignal2refl(s);
        // The inverse holds only while the reflectance is above 0. The smallest signal here,
        // 0.0005, still gives about 680. The model reaches zero near a signal of 4.2e-6, and below
        // that the result is held at 0 and the signal is lost.
        ASSERT_GT(r, 0.0);
        // The tolerance grows with s, since the signals span almost six decades.
        EXPECT_NEAR(comp->refl2PMOutputSignal(r), s, 1e-12 * s);
        EXPECT_NEAR(calib->refl2PMOutputSignal(calib->pmOutputSignal2refl(s)), s, 1e-12 * s);
    }
    // Below the model's zero the reflectance stays 0.
    EXPECT_EQ(comp->pmOutputSignal2refl(1e-8), 0.0);
    // Zero, negative values and NaN have no usable logarithm and must give 0, not an infinity or
    // NaN that would spread into the results.
    EXPECT_EQ(comp->pmOutputSignal2refl(0.0), 0.0);
    EXPECT_EQ(comp->pmOutputSignal2refl(-1.0), 0.0);
    EXPECT_EQ(comp->pmOutputSignal2refl(std::nan("")), 0.0);
}

TEST(ReflectanceModel, BaseFromSensorFieldHasNoFactors)
{
    auto rec = host::scanner::RecordBuilder::v6().sensorType(12).build();
    const CompensationBase base(rec->getField<Tz::SensorField>(Tz::ScannerParam::SENSOR_FIELD));
    EXPECT_EQ(base.getOrderNumber(), CompensationBase::NO_COMPENSATION);
    EXPECT_EQ(base.getSensorType(), 12);
    EXPECT_TRUE(base.isEmptyTable());
    EXPECT_FALSE(base.testData());
    // Built from a sensor field alone, the object has no factors. Both conversions must then
    // return 0 and not index into an empty list.
    EXPECT_EQ(base.pmOutputSignal2refl(1.0), 0.0);
    EXPECT_EQ(base.refl2PMOutputSignal(1000.0), 0.0);
}

TEST(CompensationKeyTable, Keywords)
{
    const char* keys[] = {"DeltaDistData",         "DistCalibAngle",        "DistCalibLength",
                          "DistConstCalibAngle1",  "DistConstCalibLength1", "DistConstCalibAngle2",
                          "DistConstCalibLength2", "ReflDeltaDistData"};
    // Keys are numbered from 1, so key t is at position t - 1 of the array. A number past the end
    // gives a null string.
    for (uint32_t t = 1; t <= 8; ++t)
        EXPECT_EQ(CompensationBase::keyTable.key(t), Kr_1_1::String(keys[t - 1]));
    EXPECT_TRUE(CompensationBase::keyTable.key(9).isNull());
    EXPECT_EQ(CompensationBase::keyTable.size(), 8u);
}
