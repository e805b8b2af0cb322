/*
 * Checks the bundle that builds the mirror and horizontal mappers, and the two converters that use
 * them, from one scanner record. The record's values are read at construction, with defaults for
 * missing or impossible ones. Converters and copies of the bundle share the same mapper objects,
 * so a new calibration set through one bundle shows in the others and in converters handed out
 * earlier. Moving passes the objects on and leaves the source without them.
 */
#include "bus/EncoderAngleMappers.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <numbers>

using Kr_1_1::SmartPtr;
using Tz::CompressedEncoderCalibParams;
using Tz::EncoderAngleMapperCalib;
using Tz::EncoderAngleMappers;
using Tz::FIRST_SCAN_HALF;
using Tz::ScannerHW;
using Tz::ScannerParam;
using Tz::SECOND_SCAN_HALF;
using host::scanner::RecordBuilder;

namespace {

// Wraps the record in a view. The record itself is shared, not duplicated, so later writes through
// another view reach it too.
SmartPtr<const ScannerHW> hw(const SmartPtr<ScannerParam>& record) { return SmartPtr<const ScannerHW>(new ScannerHW(record)); }

// The record of the contract: steps 40000 / 524288, subsample 2, oversample 2, trigger offset
// 0.01, first rows 9998 and 10000.
SmartPtr<ScannerParam> contractRecord()
{
    auto record = RecordBuilder::v6().triggerSubsample(2).oversample(2).triggerOffset(0.01).build();
    // The view writes through to the record, so both first rows remain after the view is gone.
    ScannerHW view(record);
    view.setEncoderIndexOfFirstRow(0, 9998);
    view.setEncoderIndexOfFirstRow(1, 10000);
    return record;
}

// The values a bundle took from its record, gathered so that tests can compare them by name.
struct Read {
    uint32_t mirror, horizontal, subsample, oversample, first0, first1;
    double offset;
};

// The initialisers must follow the field order of Read: the six counts share one type, so swapping
// two would still compile.
Read read(const EncoderAngleMappers& m)
{
    const auto r = m.getRowToTheta();
    return {m.getMirrorEncoderCalib()->getEncoderPulsesPerRevolution(),
            m.getHorEncoderCalib()->getEncoderPulsesPerRevolution(),
            r->getSubsampling(),
            r->getOversample(),
            r->getEncoderIndexOfFirstRow(FIRST_SCAN_HALF),
            r->getEncoderIndexOfFirstRow(SECOND_SCAN_HALF),
            r->getTriggerOffset()};
}

// Expects the defaults of a bundle without usable data: 10 pulses per mapper, factors of 1, and
// zero for the first rows and the offset.
void expectBlank(const EncoderAngleMappers& m)
{
    const Read r = read(m);
    EXPECT_EQ(r.mirror, 10u);
    EXPECT_EQ(r.horizontal, 10u);
    EXPECT_EQ(r.subsample, 1u);
    EXPECT_EQ(r.oversample, 1u);
    EXPECT_EQ(r.first0, 0u);
    EXPECT_EQ(r.first1, 0u);
    EXPECT_EQ(r.offset, 0.0);
    EXPECT_EQ(m.getHorAngleCoverter()->getEncoderPulsesPerRevolution(), 10u);
}

} // namespace

TEST(EncoderAngleMappers, ReadsTheSixValuesOfACopyOfTheRecord)
{
    const auto record = contractRecord();
    const EncoderAngleMappers m(hw(record));
    const Read r = read(m);
    EXPECT_EQ(r.mirror, 40000u);
    EXPECT_EQ(r.horizontal, 524288u);
    EXPECT_EQ(r.subsample, 2u);
    EXPECT_EQ(r.oversample, 2u);
    EXPECT_EQ(r.offset, 0.01);
    EXPECT_EQ(r.first0, 9998u);
    EXPECT_EQ(r.first1, 10000u);
    EXPECT_EQ(m.getHorAngleCoverter()->getEncoderPulsesPerRevolution(), 524288u);
    // The converters hold the bundle's own mapper objects, not equal copies. The setters depend on
    // this identity to reach them.
    EXPECT_EQ(m.getHorAngleCoverter()->getEncoderAngleMapper().get(), m.getHorEncoderCalib().get());
    EXPECT_EQ(m.getRowToTheta()->getEncoderAngleMapper().get(), m.getMirrorEncoderCalib().get());

    // Changes the record after the bundle was built: the bundle keeps 40000, and a new one reads
    // 1000.
    ScannerHW(record).setVertEncoderSteps(1000);
    EXPECT_EQ(read(m).mirror, 40000u);
    EXPECT_EQ(read(EncoderAngleMappers(hw(record))).mirror, 1000u);
}

TEST(EncoderAngleMappers, MissingRecordsBuildOverABlankOne)
{
    expectBlank(EncoderAngleMappers(nullptr));
    // A view without a record is treated like a null view and like a record without fields.
    expectBlank(EncoderAngleMappers(SmartPtr<const ScannerHW>(new ScannerHW())));
    expectBlank(EncoderAngleMappers(hw(RecordBuilder::blank().build())));

    // Without the mirror field: N = 10 by the mappers' rule and subsample 1; the rest stays.
    const EncoderAngleMappers noMirror(hw(RecordBuilder::v6().remove(4).build()));
    EXPECT_EQ(read(noMirror).mirror, 10u);
    EXPECT_EQ(read(noMirror).subsample, 1u);
    EXPECT_EQ(read(noMirror).horizontal, 524288u);
}

TEST(EncoderAngleMappers, ImpossibleCountsAreTakenAsDefaults)
{
    // The capture has to exist before the bundle is built, because the bad value is reported
    // during construction.
    host::testkit::LogCapture log;
    const auto record = RecordBuilder::v6().set(4, 32, 0).set(5, 29, 9).build();
    // A negative count must not be converted to unsigned, where -5 would become 4294967291 pulses.
    // It is reported and replaced by the default of 10.
    ScannerHW(record).setHorEncoderSteps(-5);
    const EncoderAngleMappers m(hw(record));
    EXPECT_EQ(read(m).subsample, 1u);
    EXPECT_EQ(read(m).oversample, 1u);
    EXPECT_EQ(read(m).horizontal, 10u);
    EXPECT_TRUE(log.find(Kr_1_1::String("horizontal encoder steps -5")));
}

TEST(EncoderAngleMappers, SettersReachEveryConverterAndCopy)
{
    EncoderAngleMappers m(hw(contractRecord()));
    // Taken before the setters run, so the checks below concern objects that were already handed
    // out.
    const auto rowToTheta = m.getRowToTheta();
    const auto horizontal = m.getHorAngleCoverter();
    const EncoderAngleMappers copy(m);
    const double before = rowToTheta->thetaFromRow(100, FIRST_SCAN_HALF);

    const CompressedEncoderCalibParams p({{1e-3, 1.0, 0.25}});
    const SmartPtr<const EncoderAngleMapperCalib> calib(new EncoderAngleMapperCalib(40000, p));
    // Takes over the contents of the argument into the shared mapper; the bundle's pointer stays
    // the same, which is why the earlier copy and converter see the change.
    m.setMirrorEncoderCalib(calib);
    const double after = rowToTheta->thetaFromRow(100, FIRST_SCAN_HALF);
    EXPECT_NE(after, before);
    const uint32_t e = rowToTheta->scanLineIndexFromRow(100, FIRST_SCAN_HALF) * 2;
    // Recomputes theta from the new calibration: the mapper's angle less the trigger offset and a
    // quarter turn. The comparison is exact, so the brackets matter, as another order of
    // subtraction may round differently. The factor 2 above turns the scan line index into an
    // encoder index.
    EXPECT_EQ(after, calib->alphaFromEncoderIndex(e) - (0.01 + std::numbers::pi / 2));
    EXPECT_EQ(copy.getMirrorEncoderCalib()->getCalibParams(), p);
    // The row-to-theta converter keeps its first rows.
    EXPECT_EQ(rowToTheta->getEncoderIndexOfFirstRow(FIRST_SCAN_HALF), 9998u);

    const SmartPtr<const EncoderAngleMapperCalib> hor(new EncoderAngleMapperCalib(1000, {}));
    m.setHorEncoderCalib(hor);
    EXPECT_EQ(copy.getHorEncoderCalib()->getEncoderPulsesPerRevolution(), 1000u);
    EXPECT_EQ(horizontal->getEncoderAngleMapper()->getEncoderPulsesPerRevolution(), 1000u);
    // A null calibration is ignored, so the 1000 pulses set before remain.
    m.setHorEncoderCalib(nullptr);
    EXPECT_EQ(copy.getHorEncoderCalib()->getEncoderPulsesPerRevolution(), 1000u);
}

TEST(EncoderAngleMappers, CopySharesAndMoveTakesOver)
{
    EncoderAngleMappers m(hw(contractRecord()));
    // A raw pointer adds no reference, so the counts below are those of the bundles and converters
    // alone.
    const auto* mirror = m.getMirrorEncoderCalib().get();
    const uint32_t count = mirror->getRefCount();
    {
        const EncoderAngleMappers copy(m);
        EXPECT_EQ(copy.getMirrorEncoderCalib().get(), mirror);
        EXPECT_EQ(copy.getHorEncoderCalib().get(), m.getHorEncoderCalib().get());
        EXPECT_EQ(copy.getHorAngleCoverter().get(), m.getHorAngleCoverter().get());
        EXPECT_EQ(copy.getRowToTheta().get(), m.getRowToTheta().get());
        // One more reference, not two: the copy holds the mapper itself but shares the converter
        // that also refers to it.
        EXPECT_EQ(mirror->getRefCount(), count + 1);
    }
    EXPECT_EQ(mirror->getRefCount(), count);

    EncoderAngleMappers moved(std::move(m));
    EXPECT_EQ(moved.getMirrorEncoderCalib().get(), mirror);
    // The move hands over the reference without adding one and leaves all four pointers of the
    // source null.
    EXPECT_EQ(mirror->getRefCount(), count);
    EXPECT_EQ(m.getMirrorEncoderCalib(), nullptr);
    EXPECT_EQ(m.getHorEncoderCalib(), nullptr);
    EXPECT_EQ(m.getHorAngleCoverter(), nullptr);
    EXPECT_EQ(m.getRowToTheta(), nullptr);
    m.setMirrorEncoderCalib(moved.getMirrorEncoderCalib());  // harmless on a moved-from bundle

    // Starts with a blank bundle of its own, so the assignment has objects to replace.
    EncoderAngleMappers assigned(nullptr);
    assigned = moved;
    EXPECT_EQ(assigned.getRowToTheta().get(), moved.getRowToTheta().get());
}
