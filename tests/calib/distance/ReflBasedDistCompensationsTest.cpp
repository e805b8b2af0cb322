/*
 * Checks two distance corrections that are looked up by signal or reflectance. The first subtracts
 * its table value on apply and adds it on revert; the phase 1 variant also adds back a term for
 * the reference reflectance recorded for the point's column. The fixture prepares a calibration
 * first, as it converts between signal and reflectance, and the helpers build a compensation, fill
 * its column records and run initData. Further tests cover the text data block, scanner records,
 * and what the calibration passes on when it prepares.
 */
#include "DistCalibFixture.h"

#include "../../support/DistanceRecords.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "host/storage/ModelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using Tz::CompensationBase;
using Tz::ReflBasedDistCompensation;
using Tz::ReflBasedPhase1DistCompensation;
using Table = CompensationBase::Table;

namespace {

// The result is readData's own code; in the tests below 0 means read, 18 a broken block and 22 a
// keyword that is not this block's.
int readBlock(CompensationBase& comp, const std::string& text)
{
    std::istringstream is(text);
    Tz::ReadFromScope scope(is);
    return comp.readData(scope.reader().keyword(), is, 1, scope.reader());
}

class Refl : public kelvo::test::DistCalibTest {
protected:
    void SetUp() override
    {
        DistCalibTest::SetUp();
        calib_ = newCalib();
        calib_->prepareForCalibration(false);
    }

    Kr_1_1::SmartPtr<ReflBasedDistCompensation> kind4(const Table& t, bool useRefl = false)
    {
        Kr_1_1::SmartPtr<ReflBasedDistCompensation> c(new ReflBasedDistCompensation(useRefl, t, calib_.get(), 14));
        bool changed = false;
        c->initData(changed);
        return c;
    }

    Kr_1_1::SmartPtr<ReflBasedPhase1DistCompensation> kind8(const Table& t, bool excluded = false,
                                                            size_t records = 0, uint16_t refRefl = 0)
    {
        // The records go in before initData, so they are there when it runs, and all share one
        // reference reflectance. A refRefl of 0 acts as no reference, as the late record case
        // below shows.
        Kr_1_1::SmartPtr<ReflBasedPhase1DistCompensation> c(
            new ReflBasedPhase1DistCompensation(excluded, false, t, calib_.get(), 14));
        c->resizeScanLineDataInfos(records);
        Tz::ScanLineDataInfo info;
        info.referenceReflectance = refRefl;
        for (size_t i = 0; i < records; ++i)
            c->setScanLineDataInfo(i, info);
        bool changed = false;
        c->initData(changed);
        return c;
    }

    template <class C>
    static double applied(const C& c, double d, double s, int column = 0)
    {
        c.apply(d, s, 0, column, 0.0);
        return d;
    }
    template <class C>
    static double reverted(const C& c, double d, double s, int column = 0)
    {
        c.revert(d, s, 0, column, 0.0);
        return d;
    }

    // A reflectance whose signal is 0.25 is not an integer; the records hold integers, so the
    // expected reference term is taken at the integer's own signal.
    uint16_t reflectanceNear(double signal) const
    {
        return static_cast<uint16_t>(std::lround(calib_->pmOutputSignal2refl(signal)));
    }

    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib_;
    // A straight line from 0.002 at 0 down to 0 at 1, so the correction at signal x is 0.002 * (1
    // - x); 0.5 gives 0.001.
    const Table table_{{0, 0.002}, {1, 0}};
};

TEST_F(Refl, TheOwnSignalsCorrectionIsSubtractedAndAddedBack)
{
    const auto c = kind4(table_);
    ASSERT_TRUE(c->getPreparedState());
    EXPECT_NEAR(applied(*c, 10.0, 0.5), 10.0 - 0.001, 1e-12);
    EXPECT_NEAR(reverted(*c, 10.0, 0.5), 10.0 + 0.001, 1e-12);
    // A negative signal gets no correction at all; holding the first table entry would have given
    // 9.998.
    EXPECT_EQ(applied(*c, 10.0, -0.5), 10.0);
    // With use reflectance the table is looked up at the reflectance of the signal.
    const Table byRefl{{0, 0.0}, {4000, 0.004}};
    const auto r = kind4(byRefl, true);
    const double refl = calib_->pmOutputSignal2refl(0.3);
    // The table rises in a straight line to 0.004 at 4000, so a reflectance of 1000 would take off
    // 0.001.
    EXPECT_NEAR(applied(*r, 10.0, 0.3), 10.0 - 0.004 * refl / 4000, 1e-12);
}

TEST_F(Refl, AllZeroCorrectionsSwitchItOffForGood)
{
    // 0.000001 vanishes at five decimals, so the table counts as zero and initData makes the
    // compensation inactive. That state outlasts new data: the block is read with result 0, yet
    // the next initData does not switch it on again.
    const auto c = kind4({{0, 0}, {1, 0.000001}});
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(c->isEmptyTable());
    ASSERT_EQ(readBlock(*c, "ReflDeltaDistData 2 {\n0 0.002\n1 0\n}\n"), 0);
    bool changed = false;
    c->initData(changed);
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(applied(*c, 10.0, 0.5), 10.0);
}

TEST_F(Refl, Phase1AddsBackTheReferenceTerm)
{
    const uint16_t r = reflectanceNear(0.25);
    const double p = calib_->refl2PMOutputSignal(r);
    ASSERT_NEAR(p, 0.25, 0.01);
    // With p near 0.25 the reference term is about 0.002 * 0.75 = 0.0015, so apply gives about 10
    // - 0.001 + 0.0015 = 10.0005. Revert uses the opposite signs.
    const double own = 0.001, ref = 0.002 * (1.0 - p);
    const auto c = kind8(table_, false, 3, r);
    ASSERT_TRUE(c->getPreparedState());
    EXPECT_NEAR(applied(*c, 10.0, 0.5, 1), 10.0 - own + ref, 1e-12);
    EXPECT_NEAR(reverted(*c, 10.0 - own + ref, 0.5, 1), 10.0, 1e-12);
    // Outside the records only the own correction.
    EXPECT_NEAR(applied(*c, 10.0, 0.5, -1), 10.0 - own, 1e-12);
    EXPECT_NEAR(applied(*c, 10.0, 0.5, 3), 10.0 - own, 1e-12);
    // Excluded, or no distance: nothing.
    EXPECT_EQ(applied(*kind8(table_, true, 3, r), 10.0, 0.5, 1), 10.0);
    // A distance that rounds to zero at five decimals counts as no distance.
    EXPECT_EQ(applied(*c, 0.000004, 0.5, 1), 0.000004);
    // A record set after the preparation takes effect for its column.
    const auto late = kind8(table_, false, 3, 0);
    EXPECT_NEAR(applied(*late, 10.0, 0.5, 2), 10.0 - own, 1e-12);
    Tz::ScanLineDataInfo info;
    info.referenceReflectance = r;
    late->setScanLineDataInfo(2, info);
    late->setScanLineDataInfo(3, info);  // outside: ignored
    // No second initData runs here, so the reference term must follow the record as it is now and
    // not be frozen by the preparation.
    EXPECT_NEAR(applied(*late, 10.0, 0.5, 2), 10.0 - own + ref, 1e-12);
    EXPECT_EQ(late->getScanLineDataInfos().size(), 3u);
}

TEST_F(Refl, Phase1TakesTheCalibrationsSettingAndRecords)
{
    kelvo::test::DistanceValues v = kelvo::test::allKindsValues();
    v.phase1Active.clear();
    const auto rec = kelvo::test::phaseShiftRecord(v);
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> field(
        rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    Kr_1_1::SmartPtr<ReflBasedPhase1DistCompensation> c(new ReflBasedPhase1DistCompensation(field, calib_.get()));
    // An empty 203 takes the table of 187.
    EXPECT_EQ(c->getActiveTable(), v.phase1Table);
    EXPECT_EQ(c->getAlternativeTable(), v.phase1TableAlt);
    EXPECT_TRUE(c->isExcluded());
    EXPECT_TRUE(c->getUseReflectance());

    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> angular(new Tz::Scan2DataCalib);
    angular->resizeScanLineInfos(5);
    angular->setReferenceData(4, 1.0, 1234);
    calib_->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(angular.get()));
    calib_->setCompensation(c);
    // endOfCalibration ends the preparation made in SetUp, so the next call prepares afresh with
    // the compensation just installed. The argument false clears the excluded state, and the five
    // column records arrive from the angular calibration. With true, further down, the
    // compensation is excluded and reports an empty table.
    calib_->endOfCalibration();
    ASSERT_TRUE(calib_->prepareForCalibration(false));
    EXPECT_FALSE(c->isExcluded());
    ASSERT_EQ(c->getScanLineDataInfos().size(), 5u);
    EXPECT_EQ(c->getScanLineDataInfos()[4].referenceReflectance, 1234);
    EXPECT_TRUE(c->getPreparedState());
    // Updating the cached values drops the prepared state, so a new preparation has to follow.
    c->updateCachedValues(calib_.get());
    EXPECT_FALSE(c->getPreparedState());
    ASSERT_TRUE(calib_->prepareForCalibration(true));
    EXPECT_TRUE(c->isExcluded());
    EXPECT_TRUE(c->isEmptyTable());
}

TEST_F(Refl, SensorFieldsAndWriteBack)
{
    kelvo::test::DistanceValues v = kelvo::test::allKindsValues();
    using Base = Kr_1_1::SmartPtr<const CompensationBase>;
    const auto ps = kelvo::test::phaseShiftRecord(v);
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> psField(
        ps->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    // The phase-shift record was filled before these changes, so the two records hold different
    // tables. That is why its table is compared with a fresh set of values and not with v.
    v.reflTable = {{0, 0.001}, {2000, 0.0005}};
    v.reflUseReflectance = false;
    const auto tof = kelvo::test::timeOfFlightRecord(v);
    const Kr_1_1::SmartPtr<const Tz::SensorFieldTOF> tofField(
        tof->getField<Tz::SensorFieldTOF>(Tz::ScannerParam::SENSOR_FIELD).get());
    const ReflBasedDistCompensation fromTof(tofField, calib_.get());
    EXPECT_EQ(fromTof.getTable(), v.reflTable);
    EXPECT_FALSE(fromTof.getUseReflectance());
    Kr_1_1::SmartPtr<ReflBasedDistCompensation> fromPs(new ReflBasedDistCompensation(psField, calib_.get()));
    EXPECT_EQ(fromPs->getTable(), kelvo::test::allKindsValues().reflTable);
    EXPECT_TRUE(fromPs->testEqual(Base(fromPs->duplicate(calib_.get()).get())));
    EXPECT_FALSE(fromPs->testEqual(Base(fromTof.duplicate(calib_.get()).get())));
    Kr_1_1::SmartPtr<ReflBasedPhase1DistCompensation> phase1(new ReflBasedPhase1DistCompensation(psField, calib_.get()));
    EXPECT_TRUE(phase1->testEqual(Base(phase1->duplicate(calib_.get()).get())));
    // NaNs compare equal.
    const Table nan{{0, std::nan("")}};
    // NaN == NaN is false, so comparing entries with the plain operator would make these two equal
    // tables differ.
    EXPECT_TRUE(kind4(nan)->testEqual(Base(kind4(nan).get())));
}

TEST_F(Refl, TheDataBlockRoundTripsAndBadBlocksKeepTheTable)
{
    const Table t{{0, 0.0012345678}, {512.5, -0.00098765432}, {2047, 1.2345678e-7}};
    const auto c = kind4(t);
    std::ostringstream os;
    {
        Tz::WriteToScope scope(os);
        ASSERT_EQ(c->writeData(os, 1, scope.writer(), nullptr), 0);
    }
    const auto readBack = [&](const std::string& text, const Table& before, int& result) {
        // Starting from a compensation that already holds a table shows whether the block replaced
        // it or left it alone.
        auto r = kind4(before);
        result = readBlock(*r, text);
        return r->getTable();
    };
    int result = -1;
    EXPECT_EQ(readBack(os.str(), table_, result), t);
    EXPECT_EQ(result, 0);
    // A negative count, a count far beyond the one pair present, a block that ends one pair short,
    // and one cut off inside a pair. The old table must survive them all, so new pairs may not
    // take its place until the whole block has been read.
    for (const std::string bad : {"ReflDeltaDistData -1 {\n}\n", "ReflDeltaDistData 1000001 {\n0 0\n}\n",
                                  "ReflDeltaDistData 3 {\n0 0.002\n1 0\n", "ReflDeltaDistData 2 {\n0 0.002\n1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(readBack(bad, table_, result), table_);
        EXPECT_EQ(result, 18);
    }
    // Another block's keyword is not read.
    EXPECT_EQ(readBlock(*c, "DeltaDistData 1 {\n0 0\n}\n"), 22);
    EXPECT_EQ(c->getTable(), t);
}

TEST(Phase1Table, TheFlagChoosesTheTableThatBecomesActive)
{
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        auto rec = host::scanner::RecordBuilder::v6().build();
        Tz::AttrContainer& s = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        // Attribute 110 picks the source: true takes table 196 with value 202, false takes table
        // 187 with value 193. The values differ, so a mixed-up pair would show.
        s.set<bool>(110, flag);
        s.set<Table>(187, Table{{0, 0.001}});
        s.set<int32_t>(193, 7);
        s.set<Table>(196, Table{{0, 0.002}, {100, 0.003}});
        s.set<int32_t>(202, 9);
        s.getAttribute(203)->clearMarks();
        Tz::restorePhase1CompensationTable(rec);
        EXPECT_EQ(s.getAttrValue<Table>(203), flag ? (Table{{0, 0.002}, {100, 0.003}}) : (Table{{0, 0.001}}));
        EXPECT_EQ(s.getAttrValue<int32_t>(209), flag ? 9 : 7);
        EXPECT_TRUE(s.getAttribute(203)->isMarked(Tz::Attribute::MARK_CHANGED));
        EXPECT_TRUE(s.getAttribute(209)->isMarked(Tz::Attribute::MARK_CHANGED));
    }
    // A missing source: an empty table and 0.
    auto rec = host::scanner::RecordBuilder::v6().build();
    Tz::AttrContainer& s = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    s.set<Table>(203, Table{{1, 1}});
    s.removeAttribute(187);
    s.removeAttribute(193);
    Tz::restorePhase1CompensationTable(rec);
    EXPECT_TRUE(s.getAttrValue<Table>(203).empty());
    EXPECT_EQ(s.getAttrValue<int32_t>(209), 0);
    Tz::restorePhase1CompensationTable(nullptr);
}

} // namespace
