/*
 * Tests the life cycle of a calibration: prepareForCalibration initialises and checks every
 * compensation, keeps its result for later callers, and endOfCalibration undoes it. Preparing
 * again with the same phase-1 setting does nothing, while the other setting runs it anew. Problems
 * make it return false, log an error and add an exception with code 247 to the root, if there is
 * one.
 */
#include "DistCalibFixture.h"

#include "calib/distance/DistBasedDistCompensation.h"

#include <barrier>
#include <thread>
#include <vector>

using kelvo::test::DistCalibTest;
using Tz::CompensationBase;
using Tz::Scan2DataDistCalib;

namespace {

using PreparationTest = DistCalibTest;

} // namespace

TEST_F(PreparationTest, SixteenThreadsPrepareOnce)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    constexpr int THREADS = 16;
    std::barrier start(THREADS);
    // Integers instead of bool, because vector<bool> packs its elements and threads writing
    // neighbouring ones would race.
    std::vector<int> results(THREADS, -1);
    std::vector<double> reflectances(THREADS, 0.0);
    {
        // The inner block matters: leaving it joins the threads, so the checks below read finished
        // results.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                // Holds the threads until all 16 are there, so that they enter the preparation as
                // close together as possible.
                start.arrive_and_wait();
                results[t] = calib->prepareForCalibration(false) ? 1 : 0;
                // Each thread converts right after: what the preparing thread wrote is visible.
                Scan2DataDistCalib::DistRefl p(2.0, 1200.0);
                calib->convertBasic2Real(p, 0, t, 0.0);
                reflectances[t] = p.second;
            });
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(results[t], 1);
        EXPECT_NEAR(reflectances[t], 1200.0, 1e-9);
    }
    // One initialisation per compensation, although 16 callers asked for it.
    for (const auto& r : recorders)
        EXPECT_EQ(r->initCount.load(), 1) << r->getOrderNumber();
    EXPECT_TRUE(calib->isPrepared());

    // The other phase-1 setting prepares again; the same one does not.
    EXPECT_TRUE(calib->prepareForCalibration(true));
    EXPECT_TRUE(calib->getExcludeReflDistPhase1());
    EXPECT_TRUE(calib->prepareForCalibration(true));
    for (const auto& r : recorders)
        EXPECT_EQ(r->initCount.load(), 2);
}

TEST_F(PreparationTest, InconsistentCompensationIsReportedAndInert)
{
    auto calib = newCalib();
    // The first entry is not (0, 0), which sensor type 12 does not accept. The compensation
    // therefore stays unprepared and passes distances through unchanged.
    Kr_1_1::SmartPtr<Tz::DistBasedDistCompensation> dist(
        new Tz::DistBasedDistCompensation(CompensationBase::Table{{0.0, 0.001}}, calib.get(), 12));
    calib->setCompensation(dist);

    EXPECT_FALSE(calib->prepareForCalibration(false));
    EXPECT_TRUE(log_.expectOne(host::log::Error,
                               Kr_1_1::String("Compensation data inconsistent. Compensation order number: 16"),
                               Kr_1_1::String("Tz::Scan2DataDistCalib::prepareForCalibration")));
    EXPECT_EQ(exceptions247(), 1u);
    EXPECT_FALSE(dist->getPreparedState());
    // The calibration itself still counts as prepared; one bad compensation is switched off
    // without blocking the others.
    EXPECT_TRUE(calib->isPrepared());

    double d = 5.0, s = 1.0;
    dist->apply(d, s, 0, 0, 0.0);
    EXPECT_EQ(d, 5.0);
    dist->revert(d, s, 0, 0, 0.0);
    EXPECT_EQ(d, 5.0);
    // The result is kept for the callers that find the calibration prepared.
    EXPECT_FALSE(calib->prepareForCalibration(false));
    // Still one exception: the second call returned the stored false without checking or reporting
    // again.
    EXPECT_EQ(exceptions247(), 1u);
}

TEST_F(PreparationTest, WithoutRootTheReportIsOnlyLogged)
{
    // TearDown restores the earlier root from its own saved pointer, so setting null here does not
    // leak into other tests.
    Tz::Models::setTheRoot(nullptr);
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    // Index 2 is kind 4, the number expected in the message.
    recorders[2]->failTestData = true;
    EXPECT_FALSE(calib->prepareForCalibration(false));
    EXPECT_TRUE(log_.find(Kr_1_1::String("Compensation order number: 4")));
}

TEST_F(PreparationTest, EndOfCalibrationClearsPreparedStates)
{
    auto calib = newCalib();
    // Prepared with true, so that the check below proves the phase-1 setting goes back to false.
    ASSERT_TRUE(calib->prepareForCalibration(true));
    for (const auto& [kind, comp] : calib->getCompensations())
        EXPECT_TRUE(comp->getPreparedState()) << kind;

    EXPECT_TRUE(calib->endOfCalibration());
    EXPECT_FALSE(calib->isPrepared());
    EXPECT_FALSE(calib->getExcludeReflDistPhase1());
    EXPECT_FALSE(calib->isDataChanged());
    for (const auto& [kind, comp] : calib->getCompensations())
        EXPECT_FALSE(comp->getPreparedState()) << kind;

    // Ending is not final: the same object can be prepared again, and each compensation with it.
    ASSERT_TRUE(calib->prepareForCalibration(false));
    for (const auto& [kind, comp] : calib->getCompensations())
        EXPECT_TRUE(comp->getPreparedState()) << kind;
}

TEST_F(PreparationTest, DataChangedFlagFollowsTheCompensations)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    ASSERT_TRUE(calib->prepareForCalibration(false));
    EXPECT_FALSE(calib->isDataChanged());
    recorders[6]->reportChange = true;
    // Has to use the other phase-1 setting. A repeated false would find the calibration prepared
    // and never ask the recorder.
    ASSERT_TRUE(calib->prepareForCalibration(true));
    EXPECT_TRUE(calib->isDataChanged());
}

// Each case spoils one value of otherwise default constants. NaN has its own case because every
// ordered comparison with it is false, so a plain test for values at or below 0 would let it
// through.
TEST_F(PreparationTest, RefusedHardwareConstants)
{
    struct Case {
        const char* what;
        // The calibration is passed as well, since the amplification factor is set there and not
        // in the constants.
        void (*change)(Scan2DataDistCalib::HWTypeConst&, Scan2DataDistCalib&);
    } cases[] = {
        {"refSignal 0", [](auto& c, auto&) { c.refSignal = 0.0; }},
        {"refSignal negative", [](auto& c, auto&) { c.refSignal = -0.1; }},
        {"ampMax = ampMin", [](auto& c, auto&) { c.ampMax = c.ampMin; }},
        {"ampPerDb 0", [](auto& c, auto&) { c.ampPerDb = 0.0; }},
        {"AddtlAmplFactor 0", [](auto&, auto& calib) { calib.setAddtlAmplFactor(0.0); }},
        {"ampAtRefSignal NaN", [](auto& c, auto&) { c.ampAtRefSignal = std::nan(""); }},
        {"greyBits huge", [](auto& c, auto&) { c.greyBits = 5000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The root and the log capture live as long as the whole test, so they are emptied before
        // each case to keep the counts at one.
        root_->clearExceptions();
        log_.clear();
        auto calib = newCalib();
        Scan2DataDistCalib::HWTypeConst hw;
        c.change(hw, *calib);
        // Comes after change, which edits the local hw, and before the preparation that checks it.
        calib->setHWTypeConst(hw);
        EXPECT_FALSE(calib->prepareForCalibration(false));
        EXPECT_TRUE(log_.expectOne(host::log::Error,
                                   Kr_1_1::String("Invalid hardware constants of the distance calibration."),
                                   Kr_1_1::String("Tz::Scan2DataDistCalib::prepareForCalibration")));
        EXPECT_EQ(exceptions247(), 1u);
        // The initial constants' factors stand in: reflectances stay finite and meaningful.
        const auto& f = calib->getSignal2ReflFactors();
        EXPECT_NEAR(f[0], 10.0, 1e-12);
        EXPECT_NEAR(f[1], 1433.6, 1e-9);
        EXPECT_NEAR(f[2], 142.3096158, 1e-7);
        Scan2DataDistCalib::DistRefl p(2.0, 1000.0);
        calib->convertBasic2Real(p, 0, 0, 0.0);
        // Through the signal and back the reflectance is still 1000, so the substitute factors fit
        // each other in both directions.
        EXPECT_NEAR(p.second, 1000.0, 1e-9);
    }
}
