// How the scan loads, replaces and drops its calibrations, the theta shift of old versions and
// the first-row offset.
#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "host/base/Exceptions.h"
#include "host/platform/HostControl.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/ThetaShift.h"
#include "support/AnalyticCalib.h"
#include "support/LockBlocker.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numbers>
#include <thread>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::AnalyticCalib;
using testsupport::TestStore;
constexpr double PI = std::numbers::pi;

// A scan whose calibrations come from the test: createCalib hands out the scripted calibration,
// the rebuild from raw data another one (or throws).
class CalibScan : public TestStore {
public:
    // Two separate objects, so that comparing pointers tells whether the scan took the loaded
    // calibration or the rebuilt one.
    Kr_1_1::SmartPtr<AnalyticCalib> scripted{new AnalyticCalib(8, 16)};
    Kr_1_1::SmartPtr<AnalyticCalib> rebuilt{new AnalyticCalib(8, 16)};
    bool raw = false;
    bool rebuildThrows = false;
    // Mutable because the const createCalib overloads count their calls, and atomic because
    // TwoThreadsLoadOnce may enter them from two threads.
    mutable std::atomic<int> created{0};
    mutable std::atomic<int> rebuilds{0};
    // The state seen when the calibration is marked modified.
    std::function<void()> onModifiedCalib;

    Kr_1_1::SmartPtr<Scan2DataCalib> createCalib(const ScanDataRowToThetaConverter&, unsigned, int,
                                                 size_t) const override
    {
        created.fetch_add(1);
        // Hands out the same object on each call, shared with the member, so a test can set its
        // load result beforehand and read its call counters afterwards.
        return Kr_1_1::SmartPtr<Scan2DataCalib>(scripted.get());
    }
    Kr_1_1::SmartPtr<Scan2DataCalib> createCalib() const override
    {
        rebuilds.fetch_add(1);
        if (rebuildThrows)
            TZ_THROW_INTERNAL(Kr_1_1::String(L"Only works for raw scans."));
        return Kr_1_1::SmartPtr<Scan2DataCalib>(rebuilt.get());
    }
    bool hasRawStreams() const override { return raw; }
    void setModifiedCalib(bool on) override
    {
        // The hook runs before the base class records the flag and only when the flag is being
        // set; clearing it, as unloading does, stays silent.
        if (on && onModifiedCalib)
            onModifiedCalib();
        TestStore::setModifiedCalib(on);
    }
};

// Builds a scan with valid data and an 8 by 16 record, the same size as the two analytic
// calibrations. No calibration is loaded yet, so each test can still change the script, the record
// or the sensor type's effects before calling loadCalib.
Kr_1_1::SmartPtr<CalibScan> calibScan(int sensorType = 10)
{
    Kr_1_1::SmartPtr<CalibScan> s(new CalibScan);
    s->validateData();
    s->setScannerParam(RecordBuilder::v6().size(8, 16).sensorType(sensorType).build());
    return s;
}

TEST(ScanCalibState, LoadCalibDecidesOnTheReadersResult)
{
    struct Case {
        int reader;
        bool raw;
        int sensor;
        bool loading;
        bool rebuildThrows;
        int result;
        // Says which object the scan must hold afterwards; NONE means a null calibration.
        enum { NONE, SCRIPTED, REBUILT } calib;
        bool bit;
    };
    // Reader result 43 keeps the loaded calibration, and becomes 0 for a raw scan with sensor type
    // 8 but not with 7. Result 42 drops it, unless the scan is raw, is being loaded and has sensor
    // type 10: then the calibration is rebuilt and the result is 0. With sensor type 9, outside
    // loading, or when the rebuild throws, 42 is returned unchanged. The exception itself must not
    // leave loadCalib.
    const Case cases[] = {
        {0, false, 10, false, false, 0, Case::SCRIPTED, true},
        {43, true, 8, false, false, 0, Case::SCRIPTED, true},
        {43, true, 7, false, false, 43, Case::SCRIPTED, true},
        {43, false, 10, false, false, 43, Case::SCRIPTED, true},
        {42, false, 10, false, false, 42, Case::NONE, false},
        {17, false, 10, false, false, 17, Case::NONE, false},
        {42, true, 10, true, false, 0, Case::REBUILT, true},
        {42, true, 9, true, false, 42, Case::NONE, false},
        {42, true, 10, false, false, 42, Case::NONE, false},
        {42, true, 10, true, true, 42, Case::NONE, false},
        {17, true, 12, true, true, 17, Case::NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "reader " << c.reader << " raw " << c.raw << " sensor " << c.sensor
                                          << " loading " << c.loading << " throws " << c.rebuildThrows);
        const auto s = calibScan(c.sensor);
        // The script has to be complete before loadCalib, which reads the result, the raw flag and
        // the loading state in one go.
        s->scripted->setLoadResult(c.reader);
        s->raw = c.raw;
        s->rebuildThrows = c.rebuildThrows;
        s->setLoading(c.loading);
        EXPECT_EQ(s->loadCalib(), c.result);
        const Kr_1_1::SmartPtr<Scan2DataCalib> got = s->getCalib();
        switch (c.calib) {
        case Case::NONE: EXPECT_FALSE(got); break;
        case Case::SCRIPTED: EXPECT_EQ(got.get(), s->scripted.get()); break;
        case Case::REBUILT: EXPECT_EQ(got.get(), s->rebuilt.get()); break;
        }
        EXPECT_EQ(s->isCalibLoaded(), c.bit);
        // A distance calibration exists afterwards in every case, linked to the angular one.
        ASSERT_TRUE(s->getDistCalib());
        // In the NONE cases got is null, so this also demands that the distance calibration is not
        // linked to a calibration that was dropped.
        EXPECT_EQ(s->getDistCalib()->getAngularCalib().get(), got.get());
        // Loading, and even rebuilding, does not count as a change that needs saving.
        EXPECT_FALSE(s->isModifiedCalib());
        s->setLoading(false);
    }
}

TEST(ScanCalibState, ASecondLoadAndAFailingLock)
{
    const auto s = calibScan();
    EXPECT_EQ(s->loadCalib(), 0);
    EXPECT_EQ(s->scripted->loadCalls.load(), 1);
    // The second call finds the calibration loaded and reports success without creating or reading
    // anything.
    EXPECT_EQ(s->loadCalib(), 0);
    EXPECT_EQ(s->scripted->loadCalls.load(), 1);
    EXPECT_EQ(s->created.load(), 1);

    const auto t = calibScan();
    {
        // While the blocker lives, the scan's lock cannot be obtained and loadCalib gives up with
        // 32769. The setters in this block return nothing, so their lack of effect is checked
        // through the scan's state once the lock is free again.
        testsupport::LockBlocker blocker(t->const_scan());
        EXPECT_EQ(t->loadCalib(), 32769);
        // The other calibration operations change nothing either.
        t->setDistCalib(Kr_1_1::SmartPtr<Scan2DataDistCalib>(new Scan2DataDistCalib));
        t->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(t->scripted.get()));
        t->setCalibVersion(3);
        t->forceCalib();
    }
    EXPECT_EQ(t->scripted->loadCalls.load(), 0);
    EXPECT_FALSE(t->getCalib());
    EXPECT_FALSE(t->getDistCalib());
    // Still the version from the record; the blocked setCalibVersion(3) left no trace.
    EXPECT_EQ(t->getCalibVersion(), 5);
}

TEST(ScanCalibState, UnknownFirstRowOffsetIsComputedFirst)
{
    const auto s = calibScan();
    // 0xFFFFFFFF marks the offset as unknown, which is what makes loadCalib compute it. If the
    // builder delivered a known offset, the rest of the test would prove nothing.
    ASSERT_EQ(s->viewDef->getOffsetOfFirstSavedRow(), 0xFFFFFFFFu);
    ASSERT_EQ(s->loadCalib(), 0);

    // The same computation, done here.
    const auto record = RecordBuilder::v6().size(8, 16).build();
    // A second hardware object from an equal record keeps this computation independent of the
    // values loadCalib wrote into the scan's own record.
    Kr_1_1::SmartPtr<ScannerHW> hw(new ScannerHW(record));
    EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hw.get())};
    uint32_t rows[2] = {0, 0};
    const auto converter = mappers.getRowToTheta();
    ScanAreaEvaluation::computeIndecesOfFirstRows(converter->getEncoderAngleMapper(), converter->getSubsampling(),
                                                  hw->getTriggerOffset(), rows, true);
    EXPECT_EQ(s->hardware->getEncoderIndexOfFirstRow(0), rows[0]);
    EXPECT_EQ(s->hardware->getEncoderIndexOfFirstRow(1), rows[1]);
    // The order matters: the first-row indices are stored first and the mappers built anew
    // afterwards, because the earlier mappers were made while hw did not have these indices yet.
    hw->setEncoderIndexOfFirstRow(0, rows[0]);
    hw->setEncoderIndexOfFirstRow(1, rows[1]);
    EncoderAngleMappers again{Kr_1_1::SmartPtr<const ScannerHW>(hw.get())};
    // Only the first row is compared; last is there because the call fills in both ends of the
    // range.
    uint32_t first = 0, last = 0;
    again.getRowToTheta()->computeIncludingRowRange(s->viewDef->getRowStartAngle(), s->viewDef->getRowEndAngle(),
                                                    first, last);
    EXPECT_EQ(s->viewDef->getOffsetOfFirstSavedRow(), first);

    // A known offset is kept.
    const auto k = calibScan();
    k->viewDef->setOffsetOfFirstSavedRow(123);
    ASSERT_EQ(k->loadCalib(), 0);
    EXPECT_EQ(k->viewDef->getOffsetOfFirstSavedRow(), 123u);
    // With a known offset the whole computation is skipped, so the encoder index stays at 0 too.
    EXPECT_EQ(k->hardware->getEncoderIndexOfFirstRow(0), 0u);
}

Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib(double offset, double factor, double lambda)
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
    d->setDistOffset(offset);
    d->setDistFactor(factor);
    // The constants are read as a set, changed in one value and written back, so the others keep
    // their defaults.
    Scan2DataDistCalib::HWTypeConst hw = d->getHWTypeConst();
    hw.lambda = lambda;
    d->setHWTypeConst(hw);
    return d;
}

TEST(ScanCalibState, ThetaShiftOfOldSensors)
{
    struct Case {
        // Each case edits the record to hold the firmware revision in a different form, or not at
        // all.
        std::function<void(ScannerParam&)> revision;
        double period, scale, phase;
    };
    const auto text = [](const wchar_t* t) {
        return [t](ScannerParam& r) { r.getContainer(2)->set<Kr_1_1::String>(1017, Kr_1_1::String(t)); };
    };
    const auto integer = [](int v) {
        return [v](ScannerParam& r) {
            AttrContainer* f = r.getContainer(2);
            // Attribute 1017 is removed and the number is stored under 2000 with the name
            // RevisionFW, so the revision has to be found by its name and accepted as an integer.
            f->removeAttribute(1017);
            f->set<int32_t>(2000, v);
            f->setAttrName(2000, Kr_1_1::String(L"RevisionFW"));
        };
    };
    // The period is lambda times 0.5 for old revisions and times 0.25 from 19 on: 1.2 * 0.5 = 0.6
    // and 1.2 * 0.25 = 0.3. Text counts by its leading digits, so "19abc" is 19, while "x19", an
    // empty text and a missing attribute are treated like an old revision.
    const Case cases[] = {
        {text(L"18"), 0.6, 1.0, 0.0},
        {text(L"19abc"), 0.3, 0.5, 0.1},
        {integer(19), 0.3, 0.5, 0.1},
        {integer(25), 0.3, 0.5, 0.1},
        {text(L""), 0.6, 1.0, 0.0},
        {text(L"x19"), 0.6, 1.0, 0.0},
        {[](ScannerParam& r) { r.getContainer(2)->removeAttribute(1017); }, 0.6, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto s = calibScan(3);
        s->hardware->setVertEncoderSteps(10000);
        s->hardware->setTriggerSubsample(2);
        c.revision(*s->scannerParam);
        // The revision and the distance calibration must both be in place before loadCalib, since
        // the shift is derived from them during the load and handed to the angular calibration.
        s->setDistCalib(distCalib(0.001, 2.0, 1.2));
        ASSERT_EQ(s->loadCalib(), 0);
        const Kr_1_1::SmartPtr<Scan2DataCalib> cal = s->getCalib();
        ASSERT_TRUE(cal);
        EXPECT_NEAR(cal->getThetaShiftPeriod(), c.period, 1e-12);
        EXPECT_DOUBLE_EQ(cal->getThetaShiftScale(), c.scale);
        EXPECT_DOUBLE_EQ(cal->getThetaShiftPhase(), c.phase);
        // One full turn over 10000 encoder steps, times the subsampling of 2: about 0.001257
        // radians per row.
        EXPECT_NEAR(cal->getThetaShiftStep(), 2.0 * PI / 10000 * 2, 1e-15);
        EXPECT_DOUBLE_EQ(cal->getThetaShiftDistOffset(), 0.001);
        EXPECT_DOUBLE_EQ(cal->getThetaShiftDistFactor(), 2.0);
    }
}

TEST(ScanCalibState, ThetaShiftComputedAlone)
{
    const auto record = RecordBuilder::v6().sensorType(2).build();
    ScannerHW hw(record);
    hw.setDistOffset(0.0);
    hw.setDistFactor(1.5);
    // Zero encoder steps would mean a division by zero; the expected step below uses a fixed
    // increment instead, 0.00015708 * 4 = 0.00062832.
    hw.setVertEncoderSteps(0);
    hw.setTriggerSubsample(4);
    // The revision is written after hw was built from the record. The results for revision 20 show
    // that hw works on this same record and not on an earlier state of it.
    record->getContainer(2)->set<Kr_1_1::String>(1017, Kr_1_1::String(L"20"));
    ThetaShift t = computeThetaShift(&hw, nullptr);
    // With null as second argument the lambda comes from the default 1.199169832 instead of a
    // distance calibration.
    EXPECT_DOUBLE_EQ(t.period, 0.25 * 1.199169832);
    EXPECT_DOUBLE_EQ(t.step, 0.00015707963267948965 * 4);
    EXPECT_DOUBLE_EQ(t.phase, 0.05);  // no offset
    EXPECT_DOUBLE_EQ(t.distFactor, 1.5);
    EXPECT_DOUBLE_EQ(t.distOffset, 0.0);

    // Without hardware there is no revision and no encoder: the old factor 0.5 applies, the step
    // is 0, and the distance factor is a built-in default.
    t = computeThetaShift(nullptr, nullptr);
    EXPECT_DOUBLE_EQ(t.distOffset, 0.0);
    EXPECT_DOUBLE_EQ(t.distFactor, 0.585372247107845);
    EXPECT_DOUBLE_EQ(t.period, 0.5 * 1.199169832);
    EXPECT_DOUBLE_EQ(t.step, 0.0);

    // Sensor type 4 gets no theta shift: period, step and phase are 0 and the scale is neutral.
    // The distance factor is still taken from the hardware.
    hw.setSensorType(4);
    t = computeThetaShift(&hw, nullptr);
    EXPECT_EQ(t.period, 0.0);
    EXPECT_EQ(t.step, 0.0);
    EXPECT_EQ(t.scale, 1.0);
    EXPECT_EQ(t.phase, 0.0);
    EXPECT_DOUBLE_EQ(t.distFactor, 1.5);
}

TEST(ScanCalibState, SetCalibOrderAndItsEffects)
{
    const auto s = calibScan();
    const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = distCalib(0.25, 3.0, 1.2);
    s->setDistCalib(d);
    // The record now holds the distance calibration's values; change the calibration's copy.
    d->setDistOffset(9.0);
    s->scripted->setupCache(s->getViewDef(), s.get(), Kr_1_1::SVec2d<int>(1, 0));
    // The cache has to be valid at this point, otherwise finding it invalid in the hook would say
    // nothing about setCalib.
    ASSERT_TRUE(s->scripted->isCacheValid());
    // The checks sit inside the hook, so a hook that never ran would pass unnoticed; this flag
    // catches that.
    bool seen = false;
    s->onModifiedCalib = [&] {
        seen = true;
        EXPECT_FALSE(s->scripted->isCacheValid());         // invalidated first
        EXPECT_EQ(s->hardware->getCalibVersion(), s->scripted->getCalibVersion());  // written back
        // The distance calibration is re-read from the record, which now holds the angular
        // calibration's distance offset.
        EXPECT_DOUBLE_EQ(s->hardware->getDistOffset(), s->scripted->getDistOffset());
        EXPECT_DOUBLE_EQ(s->getDistCalib()->getDistOffset(), s->hardware->getDistOffset());
        EXPECT_TRUE(s->isCalibLoaded());
    };
    s->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(s->scripted.get()));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(s->isModifiedCalib());
    // The hook expects a loaded calibration and must not run for the later steps, which unload it.
    s->onModifiedCalib = nullptr;

    s->unloadCalib();
    EXPECT_FALSE(s->getCalib());
    EXPECT_FALSE(s->isCalibLoaded());
    EXPECT_FALSE(s->isModifiedCalib());
    EXPECT_TRUE(s->getDistCalib());  // outlives the angular one
    s->setDistCalib(nullptr);
    EXPECT_FALSE(s->getDistCalib());
    // Setting null also clears the file entry in the record, not just the object.
    EXPECT_TRUE(s->hardware->getCalibDistFile().isEmpty());
    s->forceCalib();
    ASSERT_TRUE(s->getDistCalib());
    const Scan2DataDistCalib* forced = s->getDistCalib().get();
    s->forceCalib();
    // forceCalib creates a distance calibration only where none exists; a second call keeps the
    // present one.
    EXPECT_EQ(s->getDistCalib().get(), forced);
    s->unloadDistCalib();
    EXPECT_FALSE(s->getDistCalib());
}

TEST(ScanCalibState, CalibVersionAndCache)
{
    const auto s = calibScan();
    // With no calibration loaded there is nothing to validate, which is reported as false instead
    // of failing.
    EXPECT_FALSE(s->validateCalibCache());
    ASSERT_EQ(s->loadCalib(), 0);
    EXPECT_TRUE(s->validateCalibCache());
    // Cleared first, so that the flag found set below must come from setCalibVersion.
    s->setModifiedInfo(false);
    s->setCalibVersion(3);
    EXPECT_EQ(s->getCalibVersion(), 3);
    EXPECT_EQ(s->hardware->getCalibVersion(), 3);
    EXPECT_TRUE(s->isModifiedInfo());
    EXPECT_TRUE(s->isModifiedCalib());
    // The version goes to three places: the scan, the hardware record and the distance
    // calibration.
    EXPECT_EQ(s->getDistCalib()->getCalibVersion(), 3);
}

// A stored scan whose calibration is not loaded loads it for the overlap and drops it again;
// while another thread loads the scan it leaves the calibration alone.
TEST(ScanCalibState, OverlapOfAStoredScanLoadsTheCalibrationForAMoment)
{
    const auto s = calibScan();
    // The path is what makes this a stored scan, whose calibration can be loaded on demand;
    // nothing is read from that path here, because createCalib is scripted.
    s->fileInfo.stringPath = Kr_1_1::String(L"/projects/stored");
    s->setLoading(true);  // as by a loader on another thread
    EXPECT_FALSE(s->isColInOverlap(15));
    EXPECT_EQ(s->sizeOverlapPriorToCol(-1), 0);
    // The answers given during a foreign load are provisional. If they were marked as computed,
    // the scan would go on reporting no overlap after the load had finished.
    EXPECT_FALSE(s->overlapComputed.load());
    EXPECT_EQ(s->created.load(), 0);
    s->setLoading(false);

    // The linear columns of the analytic calibration: no overlap, computed once.
    EXPECT_EQ(s->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    EXPECT_TRUE(s->overlapComputed.load());
    EXPECT_EQ(s->scripted->loadCalls.load(), 1);
    // The calibration was loaded only for the computation; the overlap result remains, the
    // calibration does not.
    EXPECT_FALSE(s->getCalib());
    EXPECT_FALSE(s->isCalibLoaded());

    // A reader error: no overlap, and it is tried again next time.
    const auto f = calibScan();
    f->fileInfo.stringPath = Kr_1_1::String(L"/projects/stored");
    f->scripted->setLoadResult(17);
    EXPECT_FALSE(f->isColInOverlap(15));
    EXPECT_FALSE(f->overlapComputed.load());
    // Only the attempt matters here: the load count must rise to 2, since the failed first try
    // left overlapComputed false.
    f->isColInOverlap(15);
    EXPECT_EQ(f->scripted->loadCalls.load(), 2);
}

// A copy gets a calibration made by createCalib that copies the source's with the rows, the
// rectangle, the level and the flag; and its own distance calibration.
TEST(ScanCalibState, CopyParamFromCopiesTheCalibrations)
{
    const auto source = calibScan();
    ASSERT_EQ(source->loadCalib(), 0);
    // Changed after the load, so the value can reach the target only from the source's calibration
    // object.
    source->getDistCalib()->setDistOffset(0.125);
    const auto target = calibScan();
    const CRect rect(2, 1, 10, 7);
    target->copyParamFrom(source.get(), &rect, 2, true);
    EXPECT_EQ(target->getCalib().get(), target->scripted.get());
    // The rows passed on are the full 8, not the rectangle's height of 7 - 1 = 6.
    EXPECT_EQ(target->scripted->structuralCalls(),
              (std::vector<std::string>{"copyParamFrom(rows 8, rect yes, factor 2, average yes)"}));
    ASSERT_TRUE(target->getDistCalib());
    EXPECT_NE(target->getDistCalib().get(), source->getDistCalib().get());
    EXPECT_DOUBLE_EQ(target->getDistCalib()->getDistOffset(), 0.125);

    // A source without calibrations leaves none.
    const auto bare = calibScan();
    // The target still holds both calibrations from the first copy, so this shows that they are
    // removed and not merely left unset.
    target->copyParamFrom(bare.get(), nullptr, 1, false);
    EXPECT_FALSE(target->getCalib());
    EXPECT_FALSE(target->getDistCalib());
}

TEST(ScanCalibState, CreateCalibOfTheBaseClass)
{
    Kr_1_1::SmartPtr<TestStore> s = TestStore::make(RecordBuilder::v6().size(8, 16).build());
    // Not a raw scan being loaded: the calibration cannot be rebuilt.
    EXPECT_THROW(s->createCalib(), InternalErrorException);
}

// Two threads load the calibration of one scan: it is read once.
TEST(ScanCalibState, TwoThreadsLoadOnce)
{
    const double scale = host::timeoutScale();
    // The slower thread has to wait for the lock until the other has finished loading. Unscaled
    // time limits are used so that it is not turned away with a lock error, as happens under
    // LockBlocker.
    host::setTimeoutScale(1.0);
    // A race may not show in a single run, so it is repeated with a fresh, unloaded scan each
    // time.
    for (int round = 0; round < 20; ++round) {
        const auto s = calibScan();
        std::atomic<int> go{0};
        int results[2] = {-1, -1};
        std::thread a([&] {
            go.fetch_add(1);
            // Both threads spin until the other has arrived, which makes the two loadCalib calls
            // start as close together as possible.
            while (go.load() < 2) {
            }
            results[0] = s->loadCalib();
        });
        std::thread b([&] {
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            results[1] = s->loadCalib();
        });
        a.join();
        b.join();
        // Reading the results is free of races: each thread writes its own element, and both were
        // joined before. The initial -1 would reveal a thread that never stored a result.
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(s->scripted->loadCalls.load(), 1);
        EXPECT_EQ(s->created.load(), 1);
        EXPECT_TRUE(s->isCalibLoaded());
    }
    // The time scale is global, so it is put back for the tests that follow.
    host::setTimeoutScale(scale);
}

} // namespace
} // namespace Tz
