/*
 * Exercises a calibration object from its construction to its caches, times and copies. It is
 * built in two ways: from a synthetic raw scan, whose description must pass several checks, or by
 * converterCalib from a row converter, after which adjustParamTo loads the parameters of a record.
 * setupCache then derives a theta and a phi offset per row and half, by a route that depends on
 * the calibration version: 0 follows the view's row angles, 4 goes through the axis compensation
 * and 5 uses mirror encoder pulses.
 */
#include "../../support/AngularRecords.h"
#include "../../support/RowConverters.h"
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "core/ScanPolar.h"

#include "host/base/Exceptions.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

using namespace Tz;
using Kr_1_1::SVec2d;
using Kr_1_1::SmartPtr;

namespace {

constexpr double PI = std::numbers::pi;
using Dof = Scan2DataAnglesDataAccess::DegreesOfFreedom;

SmartPtr<const ScannerHW> hardware(const SmartPtr<ScannerParam>& record)
{
    return SmartPtr<const ScannerHW>(new ScannerHW(record));
}

SmartPtr<const ScanViewDef> viewOf(const SmartPtr<ScannerParam>& record)
{
    return SmartPtr<const ScanViewDef>(new ScanViewDef(record));
}

// Only what setupCache is given in these tests: row and column counts and a polar prototype. The
// record and the loading flags, which construction from a scan checks, stay at their defaults.
Scan2DataCalib::ScanInfo sizes(int rows, int columns)
{
    Scan2DataCalib::ScanInfo info;
    info.sizeRows = rows;
    info.sizeCols = columns;
    info.polarPrototype = std::make_shared<ScanElevationPolar3d<double>>();
    return info;
}

// A calibration over a converter of N pulses, with `columns` records.
SmartPtr<Scan2DataCalib> converterCalib(uint32_t pulses, size_t columns = 4, unsigned firstRow = 0)
{
    kelvo::test::RowSetup setup;
    setup.pulses = pulses;
    // The two halves start one pulse apart in the middle: for 1000 pulses first0 is 500 and first1
    // is 501, and a calibration built from this reports 500 rows per half.
    setup.first0 = pulses / 2;
    setup.first1 = pulses / 2 + 1;
    const auto conv = kelvo::test::makeRowToTheta(setup);
    return SmartPtr<Scan2DataCalib>(new Scan2DataCalib(*conv, firstRow, 10, columns));
}

// Returns the message of a refused construction, or an empty string when it succeeds. Exceptions
// of another type are not caught and fail the calling test.
std::string constructionMessage(const Scan2DataCalib::ScanInfo* info)
{
    try {
        Scan2DataCalib c(info);
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getFunction(), Kr_1_1::String(L"Tz::Scan2DataCalib::Scan2DataCalib"));
        return e.getMessage().toUtf8();
    }
    return "";
}

} // namespace

TEST(Scan2DataCalib, ConstructionPreconditionsInOrder)
{
    const kelvo::test::SyntheticAngularScan scan({});
    EXPECT_EQ(constructionMessage(nullptr), "No scan given.");

    Scan2DataCalib::ScanInfo info = scan.info;
    // Both flags are wrong, and the message names the raw scan: that check comes first.
    info.hasRawStreams = false;
    info.isLoading = false;
    EXPECT_EQ(constructionMessage(&info), "Only works for raw scans.");

    // An old scanner that is not loading is refused for not loading first.
    auto old = SmartPtr<ScannerParam>(static_cast<ScannerParam*>(scan.record->duplicate()));
    // The view writes through to the record it wraps, so editing through a temporary ScannerHW is
    // enough; the duplicate keeps the scan's own record as it was.
    ScannerHW(old).setSensorType(9);
    info = scan.info;
    info.record = SmartPtr<const ScannerParam>(old.get());
    info.isLoading = false;
    EXPECT_EQ(constructionMessage(&info), "Only works while loading scan.");
    info.isLoading = true;
    EXPECT_EQ(constructionMessage(&info), "Only supported by >= V6");

    auto shifted = SmartPtr<ScannerParam>(static_cast<ScannerParam*>(scan.record->duplicate()));
    // One row off is enough for a refusal.
    ScanViewDef(shifted).setOffsetOfFirstSavedRow(scan.firstSavedRow + 1);
    info = scan.info;
    info.record = SmartPtr<const ScannerParam>(shifted.get());
    EXPECT_EQ(constructionMessage(&info), "Stored offset of first saved row in params is wrong.");

    // The unchanged description is accepted, so each refusal above came from the change made for
    // it.
    EXPECT_EQ(constructionMessage(&scan.info), "");
}

TEST(Scan2DataCalib, RawScanConstructionTakesTheRecordAndRows)
{
    const kelvo::test::SyntheticAngularScan scan({});
    const Scan2DataCalib c(&scan.info);
    EXPECT_EQ(c.getCalibVersion(), 5);
    EXPECT_EQ(c.getVertEncoderSteps(), 10000u);
    EXPECT_EQ(c.getNumScanLines(), 600u);
    // Of 600 lines, columns 0 to 299 form the first half; the index is that of its last column,
    // not a count.
    EXPECT_EQ(c.getIndexEndFirstHalf(), 299);
    EXPECT_EQ(c.getScanLineDataInfosManager()->getSensorType(), 10);
    EXPECT_FALSE(c.isCacheValid());
    ASSERT_TRUE(c.getRowAngles());
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ASSERT_EQ(c.getRowAngles()->getNumberOfRows(h), 600u);
        for (uint64_t j : {0, 1, 599})
            EXPECT_EQ(c.getRowAngles()->getTableEntryFromRow(h, j), scan.rowTable->getTableEntryFromRow(h, j));
    }
    // Row 0 of the second half follows row 0 of the first in the revolution.
    EXPECT_EQ(c.getRowAngles()->getTableEntryFromRow(SECOND_SCAN_HALF, 0).encoderIndex, scan.mirrorIndex(0, true));

    // A subsampled load keeps every second stored row.
    Scan2DataCalib::ScanInfo info = scan.info;
    info.hasSubsampledData = true;
    info.oSizeRows = 600;
    info.sizeRows = 300;
    // With a row step of 2, 600 stored rows become 300, and row 7 of the calibration is stored row
    // 14.
    info.loadSubsample = SVec2d<int>(2, 0);
    const Scan2DataCalib sub(&info);
    ASSERT_EQ(sub.getRowAngles()->getNumberOfRows(FIRST_SCAN_HALF), 300u);
    EXPECT_EQ(sub.getRowAngles()->getTableEntryFromRow(FIRST_SCAN_HALF, 7),
              scan.rowTable->getTableEntryFromRow(FIRST_SCAN_HALF, 14));
}

TEST(Scan2DataCalib, EncoderModelThetaCache)
{
    auto c = converterCalib(10000);
    // adjustParamTo reads from the hardware into the calibration; the opposite direction is
    // copyParamTo.
    c->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(5).encoderSteps(10000, 1000).build()));
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        c->getRowAngles()->setNumberOfRows(h, 3);
        // The theta of 0.3 is a decoy: version 5 computes its angle from the pulse index. A full
        // turn is 10000 pulses and pulse 0 lies at -pi/2, so 2500 gives pi/2 - pi/2 = 0 and 7500
        // gives 3*pi/2 - pi/2 = pi.
        c->getRowAngles()->setTableEntryFromRow(h, 0, {0.0, 0.3});
        c->getRowAngles()->setTableEntryFromRow(h, 1, {2500.0, 0.3});
        c->getRowAngles()->setTableEntryFromRow(h, 2, {7500.0, 0.3});
    }
    const auto record = host::scanner::RecordBuilder::v6().build();
    const auto info = sizes(3, 4);
    ASSERT_TRUE(c->setupCache(viewOf(record), &info, info.loadSubsample));
    EXPECT_TRUE(c->isCacheValid());
    EXPECT_EQ(c->getNumRows(), 3);
    EXPECT_EQ(c->getNumCols(), 4);
    EXPECT_NEAR(c->getCachedTheta(FIRST_SCAN_HALF, 1), 0.0, 1e-15);
    EXPECT_NEAR(c->getCachedTheta(SECOND_SCAN_HALF, 2), PI, 1e-15);
    EXPECT_NEAR(c->getCachedTheta(FIRST_SCAN_HALF, 0), -PI / 2, 1e-15);
    EXPECT_EQ(c->getPhiOffsetCache(SECOND_SCAN_HALF), std::vector<double>(3, 0.0));

    // No view, no scan, or no mirror pulses: no cache.
    auto other = converterCalib(10000);
    other->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(5).build()));
    EXPECT_FALSE(other->setupCache(nullptr, &info, info.loadSubsample));
    EXPECT_FALSE(other->setupCache(viewOf(record), static_cast<const Scan2DataCalib::ScanInfo*>(nullptr),
                                   info.loadSubsample));
    // A zero pulse count leaves no unit to turn an index into an angle, so the build is refused
    // and the cache stays invalid.
    other->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(5).encoderSteps(0, 1000).build()));
    EXPECT_FALSE(other->setupCache(viewOf(record), &info, info.loadSubsample));
    EXPECT_FALSE(other->isCacheValid());

    c->invalidateCache();
    EXPECT_FALSE(c->isCacheValid());
}

TEST(Scan2DataCalib, UncalibratedCacheFollowsTheView)
{
    auto c = converterCalib(1000);
    c->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(0).build()));
    const double a = 1.0, b = -0.6;
    const auto record = host::scanner::RecordBuilder::v6().rowAngles(a, b).build();
    const auto info = sizes(4, 4);
    ASSERT_TRUE(c->setupCache(viewOf(record), &info, info.loadSubsample));
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        // One entry more than there are rows; the extra one holds theta 0.
        ASSERT_EQ(c->getThetaCache(h).size(), 5u);
        for (int i = 0; i < 4; ++i) {
            // Angles run from a in equal steps of (b - a) / rows and stop one step short of b:
            // 1.0, 0.6, 0.2 and -0.2 for four rows.
            EXPECT_NEAR(c->getCachedTheta(h, i), i * (b - a) / 4 + a, 1e-15) << i;
            EXPECT_EQ(c->getPhiOffsetCache(h)[i], 0.0);
        }
        EXPECT_EQ(c->getCachedTheta(h, 4), 0.0);
    }
    auto single = converterCalib(1000);
    single->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(0).build()));
    // A single row is refused under version 0, with the same view that served four rows.
    const auto one = sizes(1, 4);
    EXPECT_FALSE(single->setupCache(viewOf(record), &one, one.loadSubsample));
}

TEST(Scan2DataCalib, OldVersionCacheThroughTheAxisCompensation)
{
    // Rows from just below the zenith down, so that every theta lies inside (-pi/2, pi/2).
    kelvo::test::AngularRecordValues values;
    auto c = converterCalib(1000, 4, 10);
    auto record = kelvo::test::makeAngularRecord(values, host::scanner::RecordBuilder::v6().calibVersion(4));
    c->adjustParamTo(hardware(record));
    const auto info = sizes(40, 4);
    ASSERT_TRUE(c->setupCache(viewOf(record), &info, info.loadSubsample));
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF})
        for (int j = 0; j < 40; ++j) {
            // Without adjustments the compensation changes nothing, so the cache must repeat the
            // row table.
            EXPECT_NEAR(c->getPhiOffsetCache(h)[j], 0.0, 1e-12) << j;
            EXPECT_NEAR(c->getCachedTheta(h, j), c->getRowAngles()->getTableEntryFromRow(h, j).theta, 1e-12) << j;
        }

    // With adjustments the cache holds the compensation's angles.
    values.base[Dof::MirrorTilt] = 0.002;
    values.base[Dof::MirrorAxisTilt] = -0.001;
    values.base[Dof::LaserVerticalAngle] = 0.0015;
    values.base[Dof::LaserHorizontalAngle] = 0.0007;
    auto tilted = converterCalib(1000, 4, 10);
    record = kelvo::test::makeAngularRecord(values, host::scanner::RecordBuilder::v6().calibVersion(4));
    tilted->adjustParamTo(hardware(record));
    ASSERT_TRUE(tilted->setupCache(viewOf(record), &info, info.loadSubsample));
    ScanElevationPolar3d<double> prototype;
    TzAxisMisalignmentCompensation comp(&prototype, Kr_1_1::CREATE_DEFAULT, nullptr);
    comp.setValues(0.002, -0.001, 0.0015, 0.0007);
    const double theta = tilted->getRowAngles()->getTableEntryFromRow(SECOND_SCAN_HALF, 9).theta;
    const SVec2d<double> expected = comp.compensate(SVec2d<double>(0.0, theta), SECOND_SCAN_HALF);
    // For the second half the compensation returns an azimuth half a turn on, while the cache
    // stores only the deviation, so pi is taken off.
    EXPECT_NEAR(tilted->getPhiOffsetCache(SECOND_SCAN_HALF)[9], expected.x - PI, 1e-15);
    EXPECT_NEAR(tilted->getCachedTheta(SECOND_SCAN_HALF, 9), expected.y, 1e-15);
    // A zero here would mean that the adjustments never reached the cache.
    EXPECT_NE(tilted->getPhiOffsetCache(FIRST_SCAN_HALF)[9], 0.0);
}

TEST(Scan2DataCalib, ParametersToAndFromTheRecord)
{
    std::mt19937_64 rng(3);
    auto values = kelvo::test::randomAngularValues(rng, 0.004, 0.01);
    // The entry at 600 rpm and the mirror velocity of 610 share key 20 (610 / 30 = 20.3), so the
    // trigger offset gains 1e-4; the other four adjustments have no tables and equal their base
    // values exactly.
    values.tables[0] = {{600.0, 1e-4}};
    const auto record = kelvo::test::makeAngularRecord(
        values, host::scanner::RecordBuilder::v6().calibVersion(5).encoderSteps(12000, 1000).mirrorVelocity(610.0));
    ScannerHW(record).setDistFactor(1.5);
    ScannerHW(record).setDistOffset(-0.25);
    auto c = converterCalib(1000);
    c->adjustParamTo(hardware(record));
    EXPECT_EQ(c->getCalibVersion(), 5);
    EXPECT_EQ(c->getDistFactor(), 1.5);
    EXPECT_EQ(c->getDistOffset(), -0.25);
    EXPECT_EQ(c->getVertEncoderSteps(), 12000u);
    EXPECT_EQ(c->getMirrorVelocity(), 610.0);
    EXPECT_DOUBLE_EQ(c->getTriggerOffset(), values.base[0] + 1e-4);
    EXPECT_EQ(c->getMirrorAdjustment(), values.base[1]);
    EXPECT_EQ(c->getMirrorAxisAdjustment(), values.base[2]);
    EXPECT_EQ(c->getVertLaserAdjustment(), values.base[3]);
    EXPECT_EQ(c->getHorLaserAdjustment(), values.base[4]);

    // The target starts at version 1, so the 5 read back can only come from copyParamTo.
    const auto target = SmartPtr<ScannerHW>(new ScannerHW(host::scanner::RecordBuilder::v6().calibVersion(1).build()));
    c->copyParamTo(target);
    EXPECT_EQ(target->getCalibVersion(), 5);
    EXPECT_EQ(target->getVertEncoderSteps(), 12000);
    EXPECT_EQ(target->getMirrorVelocity(), 610.0);
    auto again = converterCalib(1000);
    // Closes the circle: going from calibration to record and back into a fresh calibration keeps
    // the manager equal.
    again->adjustParamTo(SmartPtr<const ScannerHW>(target.get()));
    EXPECT_TRUE(again->getAnglesManager().isEqual(c->getAnglesManager(), 1e8));
    EXPECT_FALSE(c->hasAnglesManagerChanged(SmartPtr<const ScannerHW>(target.get())));
}

TEST(Scan2DataCalib, ChangeTests)
{
    std::mt19937_64 rng(4);
    const auto values = kelvo::test::randomAngularValues(rng, 0.004, 0.01);
    const auto record = kelvo::test::makeAngularRecord(values, host::scanner::RecordBuilder::v6().calibVersion(5));
    auto c = converterCalib(1000);
    c->adjustParamTo(hardware(record));
    EXPECT_FALSE(c->hasVelocityTrafoChanged(hardware(record)));
    EXPECT_FALSE(c->hasAnglesManagerChanged(hardware(record)));

    // Each edit goes into a duplicate, so the variants differ from the loaded record in one place
    // only.
    const auto changed = [&](const std::function<void(ScannerParam&)>& edit) {
        auto r = SmartPtr<ScannerParam>(static_cast<ScannerParam*>(record->duplicate()));
        edit(*r);
        return hardware(r);
    };
    const auto laserY = changed([](ScannerParam& r) {
        auto* f = r.getContainer(2);
        auto v = f->getAttrValue<Kr_1_1::Vec3d<double>>(162);
        v.y += 1e-6;
        f->set(162, v);
    });
    // hasVelocityTrafoChanged looks at less than hasAnglesManagerChanged: the laser vector
    // concerns both, the trigger offset only the second, and even a shift of 1e-6 counts.
    EXPECT_TRUE(c->hasVelocityTrafoChanged(laserY));
    EXPECT_TRUE(c->hasAnglesManagerChanged(laserY));

    const auto trigger = changed([](ScannerParam& r) { r.getContainer(4)->set<double>(24, 0.01); });
    EXPECT_FALSE(c->hasVelocityTrafoChanged(trigger));
    EXPECT_TRUE(c->hasAnglesManagerChanged(trigger));

    const auto version = changed([](ScannerParam& r) { ScannerHW(SmartPtr<ScannerParam>(&r)).setCalibVersion(4); });
    EXPECT_TRUE(c->hasAnglesManagerChanged(version));

    // Old versions have no velocity model to change.
    auto old = converterCalib(1000);
    const auto oldRecord = kelvo::test::makeAngularRecord(values, host::scanner::RecordBuilder::v6().calibVersion(4));
    old->adjustParamTo(hardware(oldRecord));
    auto oldLaser = SmartPtr<ScannerParam>(static_cast<ScannerParam*>(oldRecord->duplicate()));
    // Far larger than the 1e-6 that was noticed under version 5, yet under version 4 the answer
    // stays false.
    oldLaser->getContainer(2)->set(162, Kr_1_1::Vec3d<double>(1, 1, 1));
    EXPECT_FALSE(old->hasVelocityTrafoChanged(hardware(oldLaser)));
}

TEST(Scan2DataCalib, CopyAveragesRowsAndTakesTheParameters)
{
    auto source = converterCalib(1000, 10);
    auto record = host::scanner::RecordBuilder::v6().calibVersion(5).encoderSteps(1000, 1000).mirrorVelocity(300.0).build();
    source->adjustParamTo(hardware(record));
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        source->getRowAngles()->setNumberOfRows(h, 7);
        // The half's number is added to the pulse index so that mixed-up halves would show.
        for (uint64_t j = 0; j < 7; ++j)
            source->getRowAngles()->setTableEntryFromRow(h, j, {10.0 * j + static_cast<int>(h), 0.1 * j});
    }
    auto c = converterCalib(500, 0);
    // Takes 3 rows at a subsampling of 2: row j averages source rows 2j and 2j + 1, so row 2 of
    // the first half gets (40 + 50) / 2 = 45 pulses, and the seventh source row is left over. The
    // target's 500 pulses and zero columns give way to the source's values; without a rectangle
    // the line count stays 10.
    c->copyParamFrom(SmartPtr<const Scan2DataCalib>(source.get()), 3, nullptr, 2, true);
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ASSERT_EQ(c->getRowAngles()->getNumberOfRows(h), 3u);
        for (uint64_t j = 0; j < 3; ++j) {
            const auto e = c->getRowAngles()->getTableEntryFromRow(h, j);
            EXPECT_DOUBLE_EQ(e.encoderIndex, 10.0 * (2 * j + 0.5) + static_cast<int>(h));
            EXPECT_DOUBLE_EQ(e.theta, 0.1 * (2 * j + 0.5));
        }
    }
    EXPECT_EQ(c->getCalibVersion(), 5);
    EXPECT_EQ(c->getVertEncoderSteps(), 1000u);
    EXPECT_EQ(c->getMirrorVelocity(), 300.0);
    EXPECT_EQ(c->getNumScanLines(), 10u);
    EXPECT_FALSE(c->isCacheValid());

    // Cropped: rows from the rectangle's top, the partner row kept inside the rectangle.
    const CRect rect(2, 1, 8, 4);
    auto cropped = converterCalib(500, 0);
    cropped->copyParamFrom(SmartPtr<const Scan2DataCalib>(source.get()), 2, &rect, 2, true);
    EXPECT_DOUBLE_EQ(cropped->getRowAngles()->getTableEntryFromRow(FIRST_SCAN_HALF, 0).encoderIndex, 15.0);
    EXPECT_DOUBLE_EQ(cropped->getRowAngles()->getTableEntryFromRow(FIRST_SCAN_HALF, 1).encoderIndex, 30.0);
    EXPECT_EQ(cropped->getNumScanLines(), 3u);
}

TEST(Scan2DataCalib, TimesOfLinesAndPoints)
{
    auto c = converterCalib(1000);
    c->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().calibVersion(5).encoderSteps(1000, 1000).build()));
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        c->getRowAngles()->setNumberOfRows(h, 3);
        c->getRowAngles()->setTableEntryFromRow(h, 0, {600.0, 0.0});
        c->getRowAngles()->setTableEntryFromRow(h, 1, {500.0, 0.0});
        c->getRowAngles()->setTableEntryFromRow(h, 2, {400.0, 0.0});
    }
    ULARGE_INTEGER from{}, to{};
    from.QuadPart = 1000000;
    to.QuadPart = 1002000;
    c->setAutomationTime(1, from, to);
    ULARGE_INTEGER t{};
    ASSERT_TRUE(c->getTimeOfScanPoint(1, 1, &t));
    EXPECT_EQ(t.QuadPart, 1001000u);
    ASSERT_TRUE(c->getTimeOfScanPoint(2, 1, &t));
    EXPECT_EQ(t.QuadPart, 1000800u);
    // A null target is allowed here: the call then only tells whether the point has a time.
    EXPECT_TRUE(c->getTimeOfScanPoint(0, 1, nullptr));
    EXPECT_FALSE(c->getTimeOfScanPoint(3, 1, &t));
    EXPECT_FALSE(c->getTimeOfScanPoint(-1, 1, &t));
    EXPECT_FALSE(c->getTimeOfScanPoint(0, 4, &t));
    ASSERT_TRUE(c->getTimeOfSyncPulse(1, &t));
    EXPECT_EQ(t.QuadPart, 1000000u);
    EXPECT_FALSE(c->getTimeOfSyncPulse(4, &t));
    EXPECT_FALSE(c->getTimeOfSyncPulse(-1, &t));
    EXPECT_FALSE(c->getTimeOfSyncPulse(0, nullptr));

    // Without mirror pulses a point has no time.
    auto none = converterCalib(1000);
    none->adjustParamTo(hardware(host::scanner::RecordBuilder::v6().encoderSteps(0, 1000).build()));
    none->setAutomationTime(0, from, to);
    EXPECT_FALSE(none->getTimeOfScanPoint(0, 0, &t));
}

TEST(Scan2DataCalib, RecordsAndSentinels)
{
    auto c = converterCalib(1000, 4);
    EXPECT_EQ(c->getCalibVersion(), 1);
    EXPECT_EQ(c->getVertEncoderSteps(), 1000u);
    EXPECT_EQ(c->getRowAngles()->getNumberOfRows(FIRST_SCAN_HALF), 500u);
    // Four columns are split evenly before any angle is known: 4 / 2 - 1 = 1.
    EXPECT_EQ(c->getIndexEndFirstHalf(), 1);
    for (int k = 0; k < 4; ++k)
        c->setHorAngleAndIndex(k, SVec2d<double>(k, 0.1), SVec2d<double>(10.0 * k, 1.0), 3);
    c->evaluateFirstHalf();
    // -1 says that no column belongs to the first half, so even column 0 now counts as second.
    EXPECT_EQ(c->getIndexEndFirstHalf(), -1);
    EXPECT_EQ(c->getScanHalfFromColumn(0), SECOND_SCAN_HALF);
    EXPECT_EQ(c->getHorAngle(2), SVec2d<double>(2, 0.1));
    EXPECT_EQ(c->getHorAngleIndex(3), SVec2d<double>(30, 1));
    // Columns outside the records are answered with zeros, where setRefDistance returns false.
    EXPECT_EQ(c->getHorAngle(4), SVec2d<double>(0, 0));
    EXPECT_EQ(c->getHorAngleIndex(-1), SVec2d<double>(0, 0));
    EXPECT_TRUE(c->setRefDistance(0, StaticVector<6, int>{1, 2, 3}));
    EXPECT_FALSE(c->setRefDistance(4, StaticVector<6, int>{1}));
    EXPECT_FALSE(c->hasHorCalibDataAndRefDistances());
    c->validateRefDistances(true);
    EXPECT_EQ(c->getScanLineDataInfosManager()->getStoredBlocks(), 2);

    // Sharing records with another calibration.
    auto other = converterCalib(1000, 7);
    // Takes over the records by reference and drops the seven of its own: the count falls to 4,
    // and a write through other is seen through c.
    other->setScanLineDataInfoManager(SmartPtr<const Scan2DataCalib>(c.get()));
    EXPECT_EQ(other->getNumScanLines(), 4u);
    other->setHorAngleAndIndex(0, SVec2d<double>(9, 0), SVec2d<double>(0, 0), 3);
    EXPECT_EQ(c->getHorAngle(0).x, 9.0);

    // The zero-distance point of the default model: (1000, 0, 0).
    // (The model's polynomial sine and cosine are exact to about 1e-7.)
    EXPECT_NEAR(Scan2DataCalib::dummy1().x, 1000.0, 1e-3);
    EXPECT_NEAR(Scan2DataCalib::dummy1().y, 0.0, 1e-3);
    EXPECT_NEAR(Scan2DataCalib::dummy1().z, 0.0, 1e-3);
    // The x of the second point is that of the first narrowed to float, hence the exact
    // comparison.
    EXPECT_EQ(Scan2DataCalib::dummy2().x, static_cast<float>(Scan2DataCalib::dummy1().x));

    Scan2DataCalib::initStatics();
    ASSERT_TRUE(Scan2DataCalib::getKeyTable());
    EXPECT_EQ(Scan2DataCalib::getKeyTable()->tokenToKey(0), Kr_1_1::String(L"Scan2DataCalib"));
    // The key table is static state; clearing it leaves the pointer null for whatever runs next,
    // and the class name is available without it.
    Scan2DataCalib::clearStatics();
    EXPECT_FALSE(Scan2DataCalib::getKeyTable());
    EXPECT_EQ(Scan2DataCalib::Class()->getName(), Kr_1_1::String(L"Scan2DataCalib"));
    EXPECT_EQ(ScanLineDataInfosManager::keyTable.tokenToKey(5), Kr_1_1::String(L"DataContainer"));
}

TEST(Scan2DataCalib, AxisCompensationTakesTheCalibration)
{
    kelvo::test::AngularRecordValues values;
    values.base[Dof::MirrorTilt] = 0.002;
    values.base[Dof::MirrorAxisTilt] = -0.001;
    values.base[Dof::LaserVerticalAngle] = 0.0015;
    values.base[Dof::LaserHorizontalAngle] = 0.0007;
    auto c = converterCalib(1000);
    c->adjustParamTo(hardware(kelvo::test::makeAngularRecord(values)));
    TzAxisMisalignmentCompensation a(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr), b(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr);
    // The calibration form must pick the same four values as the explicit form, in the order
    // mirror tilt, axis tilt, vertical laser and horizontal laser angle.
    EXPECT_TRUE(a.setValues(c.get()));
    b.setValues(0.002, -0.001, 0.0015, 0.0007);
    EXPECT_EQ(a.getMirrorSurface(), b.getMirrorSurface());
    EXPECT_EQ(a.getSensorMisalignment(), b.getSensorMisalignment());
    EXPECT_EQ(a.getMirrorMisalignment(), b.getMirrorMisalignment());
    TzAxisMisalignmentCompensation untouched(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr);
    // The cast chooses the calibration overload. A null calibration is refused and leaves the
    // object unprepared.
    EXPECT_FALSE(untouched.setValues(static_cast<const Scan2DataCalib*>(nullptr)));
    EXPECT_FALSE(untouched.isPrepared());
}
