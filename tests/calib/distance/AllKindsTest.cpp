/*
 * Runs a whole distance calibration with all compensation kinds switched on, from record to
 * converted points. The fixture builds one angular calibration of 40 columns, and calibOf attaches
 * it to a new distance calibration before reading a record into that. On this base the tests copy
 * the calibration out to a record and back, convert points forward and back again, and compare
 * sixteen threads on one calibration with a single-threaded run. A calibration has to be given its
 * record first and then be prepared before points are converted.
 */
#include "DistCalibFixture.h"

#include "../../support/DistanceRecords.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/ScanHalfDisplCompensation.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using Tz::CompensationBase;

namespace {

class AllKinds : public kelvo::test::DistCalibTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line uses the inherited settings_.
        DistCalibTest::SetUp();
        settings_->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->set<bool>(1, true);
        angular_ = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(new Tz::Scan2DataCalib);
        angular_->resizeScanLineInfos(COLUMNS);
        // Columns 0 to 19 get 1 as the last argument and columns 20 to 39 get 3. The reference
        // value runs from 900 to 939, so no two columns share one.
        for (int c = 0; c < COLUMNS; ++c) {
            angular_->setHorAngleAndIndex(c, {0.0, 0.0}, {0.0, 0.0}, c < COLUMNS / 2 ? 1 : 3);
            angular_->setReferenceData(static_cast<size_t>(c), 1.0, static_cast<uint16_t>(900 + c));
        }
    }

    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calibOf(const Kr_1_1::SmartPtr<Tz::ScannerParam>& rec)
    {
        auto c = newCalib();
        // All calibrations of one test are handed the same angular_ object, so differences between
        // them can come only from their records.
        c->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(angular_.get()));
        // The helper returns a value, so a fatal ASSERT cannot be used here. A failed read is
        // recorded and the calibration is still returned.
        EXPECT_EQ(c->adjustParamTo(rec), 0);
        return c;
    }

    static constexpr int COLUMNS = 40;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> angular_;
};

TEST_F(AllKinds, RecordsRoundTripThroughACalibration)
{
    const auto calib = calibOf(kelvo::test::phaseShiftRecord(kelvo::test::allKindsValues()));
    for (int kind : kelvo::test::ALL_KINDS)
        ASSERT_TRUE(calib->getCompensation(static_cast<CompensationBase::Compensations>(kind))) << kind;
    // The target starts as a fresh record, so the compensation data found in it afterwards came
    // through copyParamTo.
    auto copy = host::scanner::RecordBuilder::v6().sensorType(14).build();
    calib->copyParamTo(copy);
    const auto again = calibOf(copy);
    EXPECT_TRUE(calib->isEqualTo(*again));
    EXPECT_TRUE(again->isEqualTo(*calib));
    // One kind's data changed is seen.
    kelvo::test::DistanceValues v = kelvo::test::allKindsValues();
    v.half2.corrections[3] += 0.001;
    EXPECT_FALSE(calib->isEqualTo(*calibOf(kelvo::test::phaseShiftRecord(v))));
    // v is reset before each edit, so every comparison differs from calib in a single value.
    v = kelvo::test::allKindsValues();
    v.waveAmplitudes[0] += 0.0001;
    EXPECT_FALSE(calib->isEqualTo(*calibOf(kelvo::test::phaseShiftRecord(v))));
    v = kelvo::test::allKindsValues();
    v.phase1Selection = true;
    EXPECT_FALSE(calib->isEqualTo(*calibOf(kelvo::test::phaseShiftRecord(v))));
    v = kelvo::test::allKindsValues();
    v.reflTable[2].y += 1e-6;
    EXPECT_FALSE(calib->isEqualTo(*calibOf(kelvo::test::phaseShiftRecord(v))));
}

TEST_F(AllKinds, EveryKindActsAndConvertsBack)
{
    // The first electronic compensation inverts only to first order at weak signals.
    kelvo::test::DistanceValues v = kelvo::test::allKindsValues();
    v.ec1Length = 0.0;
    const auto calib = calibOf(kelvo::test::phaseShiftRecord(v));
    ASSERT_TRUE(calib->prepareForCalibration(false));
    // Without this check the round trip below could pass with compensations that do nothing.
    for (int kind : {4, 8, 32, 64}) {
        const auto c = calib->getCompensation(static_cast<CompensationBase::Compensations>(kind));
        EXPECT_TRUE(c->getPreparedState()) << kind;
        EXPECT_FALSE(c->isEmptyTable()) << kind;
    }
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> d(1.0, 70.0), g(300.0, 1800.0), a(-1.1, 1.1);
    for (int n = 0; n < 2000; ++n) {
        const int column = static_cast<int>(rng() % COLUMNS);
        const double angle = a(rng);
        std::pair<double, double> p{d(rng), g(rng)};
        // Both conversions work in place on p, so the start values are kept for the comparison.
        const auto before = p;
        calib->convertBasic2Real(p, -1, column, angle);
        calib->convertReal2Basic(p, -1, column, angle);
        // The real distance is rounded to 1e-5.
        ASSERT_NEAR(p.first, before.first, 1e-5);
        ASSERT_NEAR(p.second, before.second, 0.01);
    }
}

// Sixteen loading workers share one prepared calibration.
TEST_F(AllKinds, SixteenThreadsConvertOnAPreparedCalibration)
{
    const auto calib = calibOf(kelvo::test::phaseShiftRecord(kelvo::test::allKindsValues()));
    std::vector<std::pair<double, double>> points(4000);
    std::mt19937_64 rng(2);
    // Raw distances run from 1000 to 70000 here, a thousand times the range given to
    // convertBasic2Real above.
    std::uniform_real_distribution<double> d(1000.0, 70000.0), g(300.0, 1800.0);
    for (auto& p : points)
        p = {d(rng), g(rng)};
    std::vector<std::pair<double, double>> expect = points;
    {
        // The expected values come from a second calibration on one thread, which leaves calib
        // unprepared until the threads start.
        auto reference = calibOf(kelvo::test::phaseShiftRecord(kelvo::test::allKindsValues()));
        reference->prepareForCalibration(false);
        for (size_t i = 0; i < expect.size(); ++i)
            reference->convertRaw2Real(expect[i], -1, static_cast<int>(i % COLUMNS), 0.3);
    }
    std::vector<std::vector<std::pair<double, double>>> got(16, points);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. Each thread writes to its own
    // got[t], so calib is the only object they share and change.
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            // All sixteen threads ask for the preparation, so the calls may overlap, and each must
            // find calib ready when its own call returns.
            calib->prepareForCalibration(false);
            for (size_t i = 0; i < got[t].size(); ++i)
                calib->convertRaw2Real(got[t][i], -1, static_cast<int>(i % COLUMNS), 0.3);
        });
    for (auto& th : threads)
        th.join();
    // The doubles are compared exactly: the same arithmetic on the same tables must give the same
    // bits in any thread.
    for (const auto& g : got)
        EXPECT_EQ(g, expect);
}

} // namespace
