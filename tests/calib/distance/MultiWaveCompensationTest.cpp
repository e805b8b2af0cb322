/*
 * Checks the distance correction built from sums of cosine waves, with one set of waves per value
 * of a signal axis. From the stored lists, initData builds one dataset per signal value: apply
 * subtracts the wave sum at the point's distance, revert goes back through the inverse, and a
 * signal between two axis values blends its neighbours. Both directions are compared with worked
 * numbers and an independent calculation, followed by bad list sizes, unusable steps, waves that
 * cannot be inverted, and scanner records.
 */
#include "DistCalibFixture.h"

#include "../../support/DistanceRecords.h"

#include "calib/distance/MultiWaveCompensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <unistd.h>

using Tz::CompensationBase;
using Tz::MultiWaveCompensation;

namespace {

using Comp = Kr_1_1::SmartPtr<MultiWaveCompensation>;

class MultiWave : public kelvo::test::DistCalibTest {
protected:
    void SetUp() override
    {
        DistCalibTest::SetUp();
        calib_ = newCalib();
        calib_->prepareForCalibration(false);  // the reflectance factors the compensations take
    }

    Comp make(std::vector<double> periods, std::vector<double> amplitudes, std::vector<double> phases,
              std::vector<double> axis, double step = 0.001)
    {
        // Amplitudes and phases are flat lists: one value per period for the first signal value,
        // then the same for the next, so both need periods times axis entries. initData has to run
        // before apply, which looks up what it builds.
        Comp c(new MultiWaveCompensation(std::move(periods), std::move(amplitudes), std::move(phases), std::move(axis),
                                         0.0, step, calib_.get(), 14));
        bool changed = false;
        c->initData(changed);
        return c;
    }

    static double applied(const MultiWaveCompensation& c, double d, double s)
    {
        c.apply(d, s, 0, 0, 0.0);
        return d;
    }
    static double reverted(const MultiWaveCompensation& c, double d, double s)
    {
        c.revert(d, s, 0, 0, 0.0);
        return d;
    }

    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib_;
};

// s(r) as the sensor calibration defines it.
double waveSum(const std::vector<double>& p, const std::vector<double>& a, const std::vector<double>& phi, size_t i,
               double r)
{
    // The shortened 2 pi is about 7e-9 too small. At r = 690 and a period of 1.1 that shifts the
    // phase by about 4.5e-6, which at an amplitude of 0.002 makes about 9e-9, well under the 1e-7
    // allowed below.
    double s = 0.0;
    for (size_t j = 0; j < p.size(); ++j)
        s += a[j + i * p.size()] * std::cos(r * 6.2831853 / p[j] + phi[j + i * p.size()]);
    return s;
}

long residentBytes()
{
    // The second number in statm is the resident page count. If the file cannot be opened, both
    // stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(MultiWave, OneWaveIsRemovedAndRestoredAtAnySignal)
{
    // 10 is five full periods of 2, so the cosine is 1 and the correction 0.001: 10 - 0.001 =
    // 9.999. With a single axis value the signal has no influence. At step 0.001, 700000 entries
    // reach from 0 to 699.999.
    const Comp c = make({2.0}, {0.001}, {0.0}, {100.0});
    ASSERT_TRUE(c->getPreparedState());
    ASSERT_EQ(c->getDatasets().size(), 1u);
    EXPECT_EQ(c->getDatasets()[0]->getApplyTable().size(), 700000u);
    for (double s : {0.0, 50.0, 100.0, 1e6}) {
        EXPECT_NEAR(applied(*c, 10.0, s), 9.999, 1e-9);
        EXPECT_NEAR(reverted(*c, 9.999, s), 10.0, 1e-7);
    }
    // Beyond the last key (699.999) the last entry's correction holds.
    const double last = c->getDatasets()[0]->getApplyTable().back().y;
    EXPECT_DOUBLE_EQ(applied(*c, 699.9995, 1.0), 699.9995 + last);
}

TEST_F(MultiWave, SignalsBetweenTwoDatasetsInterpolate)
{
    const Comp c = make({2.0}, {0.001, 0.003}, {0.0, 0.0}, {100.0, 200.0});
    ASSERT_TRUE(c->getPreparedState());
    // 150 is halfway between 100 and 200, giving (0.001 + 0.003) / 2 = 0.002. Signals outside the
    // axis take the dataset at the nearer end.
    EXPECT_NEAR(applied(*c, 10.0, 150.0), 10.0 - 0.002, 1e-9);
    EXPECT_NEAR(applied(*c, 10.0, 100.0), 10.0 - 0.001, 1e-9);
    EXPECT_NEAR(applied(*c, 10.0, 250.0), 10.0 - 0.003, 1e-9);
    EXPECT_NEAR(applied(*c, 10.0, -5.0), 10.0 - 0.001, 1e-9);
}

TEST_F(MultiWave, InconsistentDataIsReportedAndCorrectsNothing)
{
    // Two periods and two signal values call for four amplitudes, but three are given. The signal
    // 1.5 used below lies inside the axis, so the unchanged distance is due to the rejected data.
    calib_->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new MultiWaveCompensation(
        {1.0, 2.0}, {0.001, 0.001, 0.001}, {0, 0, 0, 0}, {1.0, 2.0}, 0.0, 0.001, calib_.get(), 14)));
    EXPECT_FALSE(calib_->prepareForCalibration(true));
    EXPECT_TRUE(log_.expectOne(host::log::Error,
                               Kr_1_1::String(L"Compensation data inconsistent. Compensation order number: 32"),
                               Kr_1_1::String(L"Tz::Scan2DataDistCalib::prepareForCalibration")));
    EXPECT_EQ(exceptions247(), 1u);
    const auto& comp = *calib_->getCompensation(CompensationBase::MULTI_WAVE_COMPENSATION);
    double d = 10.0, s = 1.5;
    comp.apply(d, s, 0, 0, 0.0);
    EXPECT_EQ(d, 10.0);
}

TEST_F(MultiWave, EqualityAtFiveDecimals)
{
    const Comp a = make({2.0}, {0.001}, {0.0}, {100.0});
    const Comp near = make({2.0}, {0.001001}, {0.0}, {100.0});
    const Comp far = make({2.0}, {0.0011}, {0.0}, {100.0});
    EXPECT_TRUE(a->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(near.get())));
    EXPECT_FALSE(a->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(far.get())));
    EXPECT_FALSE(a->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(make({2.0}, {0.001}, {0.0}, {100.0}, 0.002).get())));
    EXPECT_FALSE(a->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new CompensationBase)));
}

TEST_F(MultiWave, AnEmptySignalAxisIsPreparedAndEmpty)
{
    const Comp c = make({2.0}, {}, {}, {});
    EXPECT_TRUE(c->testData());
    EXPECT_TRUE(c->getPreparedState());
    EXPECT_TRUE(c->isEmptyTable());
    EXPECT_DOUBLE_EQ(applied(*c, 10.0, 1.0), 10.0);
}

TEST_F(MultiWave, StepsOutsideTheUsableRangeAllocateNothing)
{
    const long before = residentBytes();
    // A step of 1e-7 would need 7,000,000,000 entries for the 700 that the table spans. NaN fails
    // every ordered comparison, so a check that asks just whether the step is too small or too
    // large would let it through.
    for (double step : {0.0, -0.001, 1e-7, 2.0, std::nan("")}) {
        SCOPED_TRACE(step);
        const Comp c = make({2.0}, {0.001}, {0.0}, {100.0}, step);
        EXPECT_FALSE(c->testData());
        EXPECT_FALSE(c->getPreparedState());
        EXPECT_TRUE(c->getDatasets().empty());
    }
    EXPECT_LT(residentBytes() - before, 100L << 20);
    // Without a signal value the step builds nothing and does not matter.
    EXPECT_TRUE(make({}, {}, {}, {}, 0.0)->getPreparedState());
}

TEST_F(MultiWave, AmplitudesTooLargeToInvertLeaveItUnprepared)
{
    // r - 0.5 cos(pi r) has the slope 1 + 0.5 pi sin(pi r), which falls to about 1 - 1.57 = -0.57.
    // The corrected distance is then not always increasing, so one value can belong to several raw
    // distances. The list sizes still match, so testData passes.
    const Comp c = make({2.0}, {0.5}, {0.0}, {100.0});
    EXPECT_TRUE(c->testData());
    EXPECT_FALSE(c->getPreparedState());
    EXPECT_TRUE(log_.find(Kr_1_1::String(L"cannot be inverted")));
}

TEST_F(MultiWave, AgreesWithTheDirectSumAndABisectionInverse)
{
    const std::vector<double> p{1.1, 1.9, 2.8};
    const std::vector<double> axis{0.1, 0.6, 1.4};
    std::mt19937_64 rng(27);
    std::uniform_real_distribution<double> amp(0.0, 0.002), phase(-3.0, 3.0);
    std::vector<double> a(9), phi(9);
    for (size_t k = 0; k < 9; ++k) {
        a[k] = amp(rng);
        phi[k] = phase(rng);
    }
    const Comp c = make(p, a, phi, axis);
    ASSERT_TRUE(c->getPreparedState());
    std::uniform_real_distribution<double> dist(0.0, 690.0), signal(0.0, 1.6);
    const auto weights = [&](double s, size_t& i, double& w) {
        const double f = CompensationBase::getIndexFromTable(s, axis);
        // The whole part of the table index picks the dataset and the fraction is its neighbour's
        // weight: 1.5 gives i = 1 and w = 0.5. At the last dataset j equals i, so both terms are
        // the same.
        i = std::min<size_t>(static_cast<size_t>(f), axis.size() - 1);
        w = f - static_cast<double>(i);
    };
    const auto inverse = [&](size_t i, double d) {
        // Three amplitudes of at most 0.002 sum to at most 0.006, so the root lies within 0.01 of
        // d. The waves' slope stays below 0.03, which keeps the function increasing and the root
        // unique. Eighty halvings take the bracket down to the resolution of a double.
        double lo = d - 0.01, hi = d + 0.01;
        for (int k = 0; k < 80; ++k) {
            const double mid = 0.5 * (lo + hi);
            (mid - waveSum(p, a, phi, i, mid) < d ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    for (int n = 0; n < 10000; ++n) {
        const double d = dist(rng), s = signal(rng);
        size_t i;
        double w;
        weights(s, i, w);
        const size_t j = std::min(i + 1, axis.size() - 1);
        const double expectApply =
            d - ((1.0 - w) * waveSum(p, a, phi, i, d) + w * waveSum(p, a, phi, j, d));
        ASSERT_NEAR(applied(*c, d, s), expectApply, 1e-7) << d << " " << s;
        // Revert blends the inverses of the two datasets; it does not invert the blended sum.
        const double expectRevert = (1.0 - w) * inverse(i, d) + w * inverse(j, d);
        ASSERT_NEAR(reverted(*c, d, s), expectRevert, 1e-7) << d << " " << s;
    }
}

TEST_F(MultiWave, SensorFieldAndWriteBackCarryEveryList)
{
    kelvo::test::DistanceValues v = kelvo::test::allKindsValues();
    v.waveStep = 0.002;
    const auto rec = kelvo::test::phaseShiftRecord(v);
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> field(
        rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    const Comp c(new MultiWaveCompensation(field, calib_.get()));
    EXPECT_EQ(c->getPeriods(), v.wavePeriods);
    EXPECT_EQ(c->getAmplitudes(), v.waveAmplitudes);
    EXPECT_EQ(c->getPhases(), v.wavePhases);
    EXPECT_EQ(c->getSignalAxis(), v.waveSignalAxis);
    EXPECT_EQ(c->getTableStep(), 0.002);
    EXPECT_EQ(c->getCarriedValue(), 1.5);
    EXPECT_EQ(c->getSensorType(), 14);
    const auto copy = c->duplicate(calib_.get());
    EXPECT_TRUE(c->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(copy.get())));
    // An empty one written back empties the attributes.
    MultiWaveCompensation().setToScannerParam(rec);
    EXPECT_TRUE(rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->getAttrValue<std::vector<double>>(317).empty());
    EXPECT_TRUE(rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->getAttribute(317)->isMarked(Tz::Attribute::MARK_CHANGED));
}

} // namespace
