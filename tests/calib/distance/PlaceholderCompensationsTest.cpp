/*
 * Checks that the compensations of kinds 4, 8, 32 and 64 in a new calibration, prepared without a
 * scanner record, count as prepared and leave a point untouched. They are also duplicated from a
 * phase-shift and a time-of-flight field. A second test covers how a record's active phase 1 table
 * is restored from one of two stored sources, chosen by a flag.
 */
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "calib/distance/ScanHalfDisplCompensation.h"

#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

using Tz::CompensationBase;

TEST(PlaceholderCompensations, ChangeNothingYet)
{
    auto calib = Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>(new Tz::Scan2DataDistCalib);
    ASSERT_TRUE(calib->prepareForCalibration(false));
    auto rec = host::scanner::RecordBuilder::v6().sensorType(14).build();
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> ps(
        rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    auto tofRec = host::scanner::RecordBuilder::legacy().sensorType(6).build();
    const Kr_1_1::SmartPtr<const Tz::SensorFieldTOF> tof(
        tofRec->getField<Tz::SensorFieldTOF>(Tz::ScannerParam::SENSOR_FIELD).get());

    // The number serves as the key for the lookup and is also the order number that a duplicate
    // must report.
    for (int kind : {4, 8, 32, 64}) {
        SCOPED_TRACE(kind);
        const auto comp = calib->getCompensation(static_cast<CompensationBase::Compensations>(kind));
        ASSERT_TRUE(comp);
        EXPECT_TRUE(comp->getPreparedState());
        EXPECT_TRUE(comp->testData());
        double d = 12.5, s = 0.3;
        comp->apply(d, s, 3, 4, 0.1);
        comp->revert(d, s, 3, 4, 0.1);
        EXPECT_EQ(d, 12.5);
        EXPECT_EQ(s, 0.3);
        for (const auto& dup : {comp->createDuplicate(ps, calib.get()), comp->createDuplicate(tof, calib.get())}) {
            ASSERT_TRUE(dup);
            EXPECT_EQ(dup->getClassType(), comp->getClassType());
            EXPECT_EQ(dup->getOrderNumber(), kind);
            EXPECT_TRUE(comp->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(dup.get())));
        }
        // The sensor type follows the field handed to createDuplicate: the same original yields 14
        // from one record and 6 from the other.
        EXPECT_EQ(comp->createDuplicate(ps, calib.get())->getSensorType(), 14);
        EXPECT_EQ(comp->createDuplicate(tof, calib.get())->getSensorType(), 6);
    }

    // The loaders' per-column calls exist and change nothing.
    auto& half = static_cast<Tz::ScanHalfDisplCompensation&>(*calib->getCompensation(CompensationBase::SCAN_HALF_DISPL_COMPENSATION));
    half.setScanHalfInfo(7, Tz::SECOND_SCAN_HALF);
    // static_cast checks nothing at run time, so this relies on the calibration keeping an object
    // of that very class under that order number.
    auto& phase1 = static_cast<Tz::ReflBasedPhase1DistCompensation&>(
        *calib->getCompensation(CompensationBase::REFL_BASED_PHASE1_DIST_COMPENSATION));
    phase1.resizeScanLineDataInfos(100);
    EXPECT_FALSE(phase1.isExcluded());
    EXPECT_TRUE(phase1.getUseReflectance());
}

TEST(Phase1Table, TheFlagChoosesTheTableThatBecomesActive)
{
    using Table = CompensationBase::Table;
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        auto rec = host::scanner::RecordBuilder::v6().build();
        Tz::AttrContainer& s = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        s.set<bool>(110, flag);
        s.set<Table>(187, Table{{0, 0.001}});
        s.set<int32_t>(193, 7);
        s.set<Table>(196, Table{{0, 0.002}, {100, 0.003}});
        s.set<int32_t>(202, 9);
        // Clearing the marks first ties the check on 203 below to the restore and not to the
        // building of the record.
        s.getAttribute(203)->clearMarks();
        Tz::restorePhase1CompensationTable(rec);
        // With the flag true, 196 and 202 are copied to 203 and 209; with false, 187 and 193 are.
        EXPECT_EQ(s.getAttrValue<Table>(203), flag ? (Table{{0, 0.002}, {100, 0.003}}) : (Table{{0, 0.001}}));
        EXPECT_EQ(s.getAttrValue<int32_t>(209), flag ? 9 : 7);
        EXPECT_TRUE(s.getAttribute(203)->isMarked(Tz::Attribute::MARK_CHANGED));
        EXPECT_TRUE(s.getAttribute(209)->isMarked(Tz::Attribute::MARK_CHANGED));
    }
    // A missing source: an empty table and 0.
    auto rec = host::scanner::RecordBuilder::v6().build();
    Tz::AttrContainer& s = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    // Filling 203 first shows that a missing source empties the old table instead of leaving it in
    // place.
    s.set<Table>(203, Table{{1, 1}});
    s.removeAttribute(187);
    s.removeAttribute(193);
    Tz::restorePhase1CompensationTable(rec);
    EXPECT_TRUE(s.getAttrValue<Table>(203).empty());
    EXPECT_EQ(s.getAttrValue<int32_t>(209), 0);
    // A null record must be accepted; the test passes if the call returns.
    Tz::restorePhase1CompensationTable(nullptr);
}
