/*
 * Checks the conversion between horizontal encoder counts and angles, first for single values and
 * then for the two halves of a whole scan line. The converter gets its angles from a shared
 * mapper, either uniform or with calibration terms, and interpolates between neighbouring indices.
 * For a scan line it turns the counts at the line's start and end into counts and angles at given
 * rows, using a row converter for the mirror. The expected values are worked out here by plain
 * linear interpolation, and the encoder seam, where the count returns to 0, gets most of the
 * attention.
 */
#include "../support/RowConverters.h"

#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanAreaEvaluation.h"

#include "host/base/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using Kr_1_1::SmartPtr;
using Tz::EncoderAngleMapperCalib;
using Tz::FIRST_SCAN_HALF;
using Tz::HorizontalAngleConverter;
using Tz::SECOND_SCAN_HALF;
using kelvo::test::makeRowToTheta;
using kelvo::test::RowSetup;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2 * PI;

HorizontalAngleConverter converter(uint32_t n, Tz::CompressedEncoderCalibParams terms = {})
{
    return HorizontalAngleConverter(SmartPtr<const Tz::EncoderAngleMapperInterface>(new EncoderAngleMapperCalib(n, terms)));
}

// Distance on the circle.
double circular(double a, double b)
{
    // Values on both sides of the seam are close although their plain difference is nearly a full
    // turn: 0.1 and TWO_PI - 0.1 differ by TWO_PI - 0.2, and the smaller arc is 0.2.
    const double d = std::fmod(std::fabs(a - b), TWO_PI);
    return std::min(d, TWO_PI - d);
}

} // namespace

TEST(HorizontalAngle, EncoderValuesToAngles)
{
    const uint32_t n = 524288;
    const auto c = converter(n);
    const double step = TWO_PI / n;
    EXPECT_EQ(c.getEncoderPulsesPerRevolution(), n);
    EXPECT_EQ(c.getAngleStep(), step);
    // An index stands for the middle of its step, hence the added half: index 1000 lies at 1000.5
    // steps and 1000.25 at 1000.75.
    EXPECT_DOUBLE_EQ(c.angleFromEncoderIndex(1000.0), 1000.5 * step);
    EXPECT_NEAR(c.angleFromEncoderIndex(1000.25), 1000.75 * step, 1e-12);
    // 21-bit values from 2^20 on stand for negative ones.
    EXPECT_EQ(c.angleFromEncoderIndex(2097151.0), c.angleFromEncoderIndex(n - 1.0));
    // 2097151 is 2^21 - 1 and reads as -1, which is index n - 1. Its middle lies half a step
    // before the full turn.
    EXPECT_DOUBLE_EQ(c.angleFromEncoderIndex(2097151.0), TWO_PI - 0.5 * step);
    EXPECT_NEAR(c.angleFromEncoderIndex(-1.25), TWO_PI - 0.75 * step, 1e-12);
    EXPECT_NEAR(c.angleFromEncoderIndex(1048577.0), 1.5 * step, 1e-12);
    // Half way between the last index and the first lies on the seam, from either side.
    EXPECT_LT(circular(c.angleFromEncoderIndex(n - 0.5), 0.0), 1e-12);
    EXPECT_LT(circular(c.angleFromEncoderIndex(2097151.5), 0.0), 1e-12);
    EXPECT_LT(circular(c.angleFromEncoderIndex(-0.5), 0.0), 1e-12);
    // Whole revolutions out are folded fully.
    EXPECT_DOUBLE_EQ(c.angleFromEncoderIndex(3.0 * n + 7.0), 7.5 * step);
    EXPECT_TRUE(std::isnan(c.angleFromEncoderIndex(std::nan(""))));

    // The result range is half open, so TWO_PI itself must never come back. 524287.9 tests this
    // closely: with the half step it is 524288.4, which folds to 0.4 steps.
    for (double x : {0.0, 17.3, 524287.9, 2097151.5, -3.5}) {
        const double a = c.angleFromEncoderIndex(x);
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, TWO_PI);
    }
    // The inverse rounds down to the step that contains the angle, so 1000.7 steps give 1000. A
    // negative angle is folded first: -0.5 steps become n - 0.5 and give n - 1.
    EXPECT_EQ(c.encoderIndexFromAngle(1000.7 * step), 1000.0);
    EXPECT_EQ(c.encoderIndexFromAngle(-0.5 * step), n - 1.0);
}

TEST(HorizontalAngle, CalibratedAnglesInterpolateBetweenNeighbours)
{
    const uint32_t n = 1000;
    const auto c = converter(n, Tz::CompressedEncoderCalibParams({{0.002, 1.0, 0.4}}));
    const auto& m = *c.getEncoderAngleMapper();
    EXPECT_DOUBLE_EQ(c.angleFromEncoderIndex(10.0), m.alphaFromEncoderIndex(10));
    EXPECT_DOUBLE_EQ(c.angleFromEncoderIndex(10.25),
                     m.alphaFromEncoderIndex(10) + 0.25 * (m.alphaFromEncoderIndex(11) - m.alphaFromEncoderIndex(10)));
    // Across the seam the interpolation takes the short way.
    const double last = m.alphaFromEncoderIndex(n - 1), first = m.alphaFromEncoderIndex(0) + TWO_PI;
    // For n - 0.25 the neighbours are n - 1 and 0, with weight 0.75 on the latter. The turn added
    // to the angle of index 0 keeps their difference at about one step instead of almost a full
    // turn backwards.
    EXPECT_LT(circular(c.angleFromEncoderIndex(n - 0.25), last + 0.75 * (first - last)), 1e-12);
}

TEST(HorizontalAngle, NullMapperThrows)
{
    EXPECT_THROW(HorizontalAngleConverter(nullptr), Tz::InternalErrorException);
    auto c = converter(10);
    EXPECT_THROW(c.setEncoderAngleMapper(nullptr), Tz::InternalErrorException);
    // The failed set leaves the earlier mapper in place, so the converter still answers with 10
    // pulses.
    EXPECT_EQ(c.getEncoderPulsesPerRevolution(), 10u);
    EXPECT_EQ(HorizontalAngleConverter::Class()->getName(), Kr_1_1::String("HorizontalAngleConverter"));
    EXPECT_EQ(HorizontalAngleConverter::Class()->getBase(), Kr_1_1::BaseNode::Class());
}

TEST(HorizontalAngle, CopySharesTheMapper)
{
    const auto c = converter(4096);
    const auto* mapper = c.getEncoderAngleMapper().get();
    const uint32_t count = mapper->getRefCount();
    HorizontalAngleConverter copy(c);
    EXPECT_EQ(mapper->getRefCount(), count + 1);
    EXPECT_EQ(copy.getAngleStep(), c.getAngleStep());
    HorizontalAngleConverter moved(std::move(copy));
    // The move hands the copy's reference over rather than taking another one, so the count stays
    // one above the start.
    EXPECT_EQ(mapper->getRefCount(), count + 1);
    EXPECT_EQ(moved.angleFromEncoderIndex(12.5), c.angleFromEncoderIndex(12.5));
}

namespace {

// Results of one call: h1 and h2 are the counts at row 0 of the first and second scan half, span
// is row 0 minus the last row of the first half, and a1, a2 and angleSpan are the same in radians.
struct Six {
    double h1, h2, span, a1, a2, angleSpan;
};

Six scanHalfAngles(const HorizontalAngleConverter& c, double hs, double he, uint32_t rows,
                   const Tz::ScanDataRowToThetaConverter& r)
{
    Six o{};
    c.computeScanHalfAngles(hs, he, 12345, rows, r, o.h1, o.h2, o.span, o.a1, o.a2, o.angleSpan);
    return o;
}

// A mirror of 40000 pulses, subsample 2, with the first rows the scanner would use.
Kr_1_1::SmartPtr<Tz::ScanDataRowToThetaConverter> mirror()
{
    RowSetup s{40000, 2, 0, 0, 0.01, 1, {}};
    uint32_t first[2];
    // The first rows depend on the mapper of this same setup, so they are computed while the setup
    // still holds zeros and filled in before the row converter is built.
    Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(kelvo::test::makeMapper(s), 2, 0.01, first, true);
    s.first0 = first[0];
    s.first1 = first[1];
    return makeRowToTheta(s);
}

} // namespace

TEST(HorizontalAngle, ScanHalfAnglesFollowTheLine)
{
    const uint32_t nh = 524288;
    const auto c = converter(nh);
    const auto r = mirror();
    const double l = r->sizeOfScanline();
    const uint32_t rows = 9000;
    const double hs = 100000.3, he = 100041.9;
    // Count at line position s: hs at 0, he at the full line length l, and linear in between.
    const auto h = [&](double s) { return hs + (he - hs) * s / l; };
    const double s1 = r->scanLineIndexFromRow(0, FIRST_SCAN_HALF);
    const double s2 = r->scanLineIndexFromRow(0, SECOND_SCAN_HALF);
    const double sl = r->scanLineIndexFromRow(rows - 1, FIRST_SCAN_HALF);

    const Six o = scanHalfAngles(c, hs, he, rows, *r);
    EXPECT_NEAR(o.h1, h(s1), 1e-8);
    EXPECT_NEAR(o.h2, h(s2), 1e-8);
    EXPECT_NEAR(o.span, h(s1) - h(sl), 1e-8);
    EXPECT_NEAR(o.a1, c.angleFromEncoderIndex(h(s1)), 1e-12);
    EXPECT_NEAR(o.a2, c.angleFromEncoderIndex(h(s2)), 1e-12);
    EXPECT_NEAR(o.angleSpan, c.angleFromEncoderIndex(h(s1)) - c.angleFromEncoderIndex(h(sl)), 1e-12);
    // Row 0 lies further along the line than the last row of the first half, so with a rising
    // count the difference is positive.
    EXPECT_GT(o.span, 0.0);
}

TEST(HorizontalAngle, ScanHalfAnglesCrossTheEncoderSeamForwards)
{
    const uint32_t nh = 524288;
    const auto c = converter(nh);
    const auto r = mirror();
    const double l = r->sizeOfScanline();
    const uint32_t rows = 9000;
    // The line starts 10.25 counts before the seam and ends 30.5 after it, a forward travel of
    // 40.75 counts, although he is far below hs as a number.
    const double hs = nh - 10.25, he = 30.5;
    // Forward across the seam: he stands for nh + 30.5.
    const auto h = [&](double s) { return std::fmod(hs + (he + nh - hs) * s / l, double(nh)); };
    const double s1 = r->scanLineIndexFromRow(0, FIRST_SCAN_HALF);
    const double sl = r->scanLineIndexFromRow(rows - 1, FIRST_SCAN_HALF);
    // These two conditions make sure that the rows compared below really lie on different sides of
    // the seam.
    ASSERT_GT(hs + (he + nh - hs) * s1 / l, nh);  // the first row lies past the seam
    ASSERT_LT(hs + (he + nh - hs) * sl / l, nh);  // the last one before it

    const Six o = scanHalfAngles(c, hs, he, rows, *r);
    EXPECT_NEAR(o.h1, h(s1), 1e-8);
    EXPECT_NEAR(o.h2, h(r->scanLineIndexFromRow(0, SECOND_SCAN_HALF)), 1e-8);
    EXPECT_GE(o.h1, 0.0);
    EXPECT_LT(o.h1, nh);
    // The count difference is plain; the angle difference goes round the circle.
    EXPECT_NEAR(o.span, h(s1) - h(sl), 1e-8);
    EXPECT_LT(o.span, -nh / 2.0);
    const double step = TWO_PI / nh;
    EXPECT_NEAR(o.angleSpan, (he + nh - hs) * (s1 - sl) / l * step, 1e-9);
    EXPECT_LT(circular(o.a1, (h(s1) + 0.5) * step), 1e-12);
}

TEST(HorizontalAngle, ScanHalfAnglesOfBadCountsStayDefined)
{
    const auto c = converter(524288);
    const auto r = mirror();
    // A NaN start and a row count of 0 have no meaningful answer, so only finite results are asked
    // for.
    const Six o = scanHalfAngles(c, std::nan(""), 5.0, 0, *r);
    EXPECT_TRUE(std::isfinite(o.h1));
    EXPECT_TRUE(std::isfinite(o.span));
    // A first row beyond the revolution takes the end of the line.
    const auto beyond = makeRowToTheta({.pulses = 1000, .first0 = 300, .first1 = 2500});
    const Six b = scanHalfAngles(c, 10.0, 20.0, 10, *beyond);
    EXPECT_DOUBLE_EQ(b.h2, 20.0);
}
