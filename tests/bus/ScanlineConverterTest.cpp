// The hardware line to ring line converter.
#include "synthetic/synthetic_stream.h"

#include "bus/ScanPtCopyAndFilter.h"
#include "bus/ScanlineConverter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tz;
using kelvo::test::makePoint;

namespace {

using LinePtr = Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>>;

// The points are moved into the new line first, so numberOfPoints is read from line->points: the
// parameter has been moved from by then. The encoder values 11 and 22 are fixed marks, which the
// header checks read back as 11.0 and 22.0.
LinePtr lineOf(std::vector<ScanPtHwStage0> points)
{
    LinePtr line(new ScanLineHw<ScanPtHwStage0>());
    line->points = std::move(points);
    line->numberOfPoints = line->points.size();
    line->horEncoderFrom = 11;
    line->horEncoderTo = 22;
    return line;
}

// The tolerance is relative, about the rounding error of a few double operations. It shrinks to
// zero when want is 0, so a zero factor is checked with EXPECT_EQ instead.
void expectNear(double got, double want)
{
    EXPECT_NEAR(got, want, std::abs(want) * 1e-15) << want;
}

// One offset for each of the six phases. The converter refuses a list of five, so the length
// matters as much as the zeros.
const std::vector<int> NO_OFFSETS(6, 0);

} // namespace

TEST(ScanlineConverter, PhaseFactors)
{
    double f[6];
    // F(0) = 0.001 and F(i) = 0.000125 / r(i) at distance scale 1.
    ASSERT_TRUE(ScanlineConverter::phaseFactors(ScannerHWBase::SENSOR_DATA_FORMAT_2, 1.0, f));
    expectNear(f[0], 0.001);
    expectNear(f[1], 0.001);
    expectNear(f[2], 0.001142857142857143);
    expectNear(f[3], 0.0010666666666666667);
    expectNear(f[4], 0.000125 / 0.1015625);
    EXPECT_EQ(f[5], 0.0);
    // The same array is filled again, so each block of checks depends on the call just before it.
    // Format 3 uses other divisors: f[3] rises from about 0.00107 to 0.016, and f[5], which is 0
    // in format 2, becomes 0.064.
    ASSERT_TRUE(ScanlineConverter::phaseFactors(ScannerHWBase::SENSOR_DATA_FORMAT_3, 1.0, f));
    expectNear(f[3], 0.016);
    expectNear(f[5], 0.064);
    // The distance scale multiplies the factor: doubling it turns 0.001 into 0.002.
    ASSERT_TRUE(ScanlineConverter::phaseFactors(ScannerHWBase::SENSOR_DATA_FORMAT_3, 2.0, f));
    expectNear(f[0], 0.002);
    EXPECT_FALSE(ScanlineConverter::phaseFactors(ScannerHWBase::SensorDataFormat(1), 1.0, f));
}

TEST(ScanlineConverter, PointsPhasesAndHeader)
{
    // Phases: fine 1000, coarse 4 x 512 ... with offsets 0.
    const uint32_t w1 = 1000 | 4u << 15 | 8u << 24, w3 = 1 | 2u << 8 | 3u << 16;
    const auto line = lineOf({makePoint(12345, 0xABC, 0, true, w1, w3), makePoint(1, 2, 1, false, 0, 0)});
    // The reference point carries the same phase words as point 0, so one table of raw values
    // serves both the point phases and the reference phases below.
    line->referenceData = ScanPtHwStage0(0, w1, 0, w3);
    ScanLineBase2<RawScanLinePt> out;
    ScanPtCopyAndFilter copy;
    ASSERT_TRUE(ScanlineConverter::convert(line, out, &copy, NO_OFFSETS, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_3, nullptr));
    EXPECT_EQ(out.getCapacity(), 2);
    EXPECT_EQ(out.getNumPoints(), 2);
    EXPECT_EQ(out.getHorEncoderStart(), 11.0);
    EXPECT_EQ(out.getHorEncoderEnd(), 22.0);
    // Distances come out ten times larger and the reflectance loses its lowest bit: 12345 becomes
    // 123450, and 0xABC (2748) becomes 1374.
    EXPECT_EQ(out[0].distance, 123450);
    EXPECT_EQ(out[0].reflectance, 0xABC >> 1);
    EXPECT_EQ(out[1].distance, 10);
    double f[6];
    ScanlineConverter::phaseFactors(ScannerHWBase::SENSOR_DATA_FORMAT_3, 1.0, f);
    // Raw phases before scaling. The fine phase is used as it is and the five coarse ones count in
    // steps of 512. Phase 5 is 3 x 512 = 1536, and 1536 x 0.064 = 98.304 is cut to 98, not
    // rounded.
    const int32_t raw[6] = {1000, 4 * 512, 8 * 512, 512, 1024, 1536};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[0].phases[i], uint16_t(std::trunc(raw[i] * f[i]))) << i;
        EXPECT_EQ(out.getRefPhase(i), int32_t(std::trunc(raw[i] * f[i]))) << i;
        EXPECT_EQ(out[1].phases[i], 0) << i;
    }

    // With weights W(i) = 10000 / weight.
    double weights[6] = {10000, 5000, 10000, 10000, 10000, 2500};
    ASSERT_TRUE(ScanlineConverter::convert(line, out, &copy, NO_OFFSETS, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_3, weights));
    EXPECT_EQ(out[0].phases[1], uint16_t(std::trunc(raw[1] * f[1] * 2)));
    EXPECT_EQ(out[0].phases[5], uint16_t(std::trunc(raw[5] * f[5] * 4)));
}

TEST(ScanlineConverter, NegativePhasesWrap)
{
    // Phase 1 is 512; an offset of 1024 gives -512, which gains 131072.
    const auto line = lineOf({makePoint(0, 0, 0, true, 1u << 15, 0)});
    ScanLineBase2<RawScanLinePt> out;
    ScanPtCopyAndFilter copy;
    std::vector<int> offsets = {0, 1024, 0, 0, 0, 3 * 131072 + 1};
    ASSERT_TRUE(ScanlineConverter::convert(line, out, &copy, offsets, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_2, nullptr));
    // The wrap happens before scaling: 131072 - 512 = 130560, times 0.001 is 130.56, stored as
    // 130.
    EXPECT_EQ(out[0].phases[1], uint16_t(std::trunc((131072 - 512) * 0.001)));
    EXPECT_EQ(out[0].phases[5], 0);  // format 2 has no sixth phase
}

TEST(ScanlineConverter, RefusedInputsLeaveTheLineUntouched)
{
    const auto line = lineOf({makePoint(5, 5, 0, true)});
    ScanPtCopyAndFilter copy;
    // Capacity 7 and line index 3 are marks that a refused call must leave alone. The source line
    // has one point and encoder start 11, so a partial conversion would show up in the checks at
    // the end.
    ScanLineBase2<RawScanLinePt> out(7);
    out.setLineIndex(3);
    // A weight is a divisor (10000 / weight), so a single zero among the six is enough to refuse
    // the whole line.
    double zeroWeight[6] = {1, 1, 0, 1, 1, 1};
    EXPECT_FALSE(ScanlineConverter::convert(line, out, &copy, NO_OFFSETS, 1.0, ScannerHWBase::SensorDataFormat(1), nullptr));
    EXPECT_FALSE(ScanlineConverter::convert(line, out, &copy, NO_OFFSETS, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_2, zeroWeight));
    EXPECT_FALSE(ScanlineConverter::convert(line, out, &copy, {0, 0, 0, 0, 0}, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_2, nullptr));
    EXPECT_FALSE(ScanlineConverter::convert(line, out, nullptr, NO_OFFSETS, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_2, nullptr));
    EXPECT_FALSE(ScanlineConverter::convert(nullptr, out, &copy, NO_OFFSETS, 1.0, ScannerHWBase::SENSOR_DATA_FORMAT_2, nullptr));
    EXPECT_EQ(out.getCapacity(), 7);
    EXPECT_EQ(out.getLineIndex(), 3);
    EXPECT_EQ(out.getHorEncoderStart(), 0.0);
    EXPECT_EQ(out.getNumPoints(), 0);
}
