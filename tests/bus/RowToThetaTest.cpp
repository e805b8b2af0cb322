/*
 * Checks the conversion between rows, scan line indices, encoder indices and the angle theta, and
 * the choice of the encoder indices at which the two scan halves begin. The converter works from
 * an encoder mapper and one first index per half: rows of the first half count down from theirs
 * and rows of the second count up, both round the scan line, and theta is mirrored between the
 * halves. The default setup has 1000 positions with first indices 300 and 301. The range tests let
 * computeIndecesOfFirstRows supply the first indices and then hold the resulting rows against the
 * requested angles.
 */
#include "../support/RowConverters.h"

#include "bus/ScanAreaEvaluation.h"

#include "host/base/Exceptions.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using Kr_1_1::SmartPtr;
using Tz::FIRST_SCAN_HALF;
using Tz::ScanAreaEvaluation;
using Tz::ScanDataRowToThetaConverter;
using Tz::ScanHalf;
using Tz::SECOND_SCAN_HALF;
using kelvo::test::makeMapper;
using kelvo::test::makeRowToTheta;
using kelvo::test::RowSetup;

namespace {

constexpr double PI = std::numbers::pi;

// Callers pass view(...).get() straight to a function: the temporary pointer lives until the end
// of that statement, so the raw pointer must not be kept longer.
SmartPtr<Tz::ConstScanViewDef> view(double rowStart, double rowEnd, double colStart, double colEnd)
{
    auto record = host::scanner::RecordBuilder::v6().rowAngles(rowStart, rowEnd).colAngles(colStart, colEnd).build();
    return SmartPtr<Tz::ConstScanViewDef>(new Tz::ConstScanViewDef(SmartPtr<const Tz::ScannerParam>(record.get())));
}

// The first rows that computeIndecesOfFirstRows gives, for a converter over them.
RowSetup aligned(uint32_t n, uint32_t s, double t, bool shift, Tz::CompressedEncoderCalibParams terms = {})
{
    // The first indices are 0 only until computeIndecesOfFirstRows has filled them in; it needs a
    // mapper, which is built from the same setup beforehand.
    RowSetup setup{n, s, 0, 0, t, 1, terms};
    uint32_t first[2];
    ScanAreaEvaluation::computeIndecesOfFirstRows(makeMapper(setup), s, t, first, shift);
    setup.first0 = first[0];
    setup.first1 = first[1];
    return setup;
}

} // namespace

TEST(RowToTheta, RowsToScanLineIndicesAndBack)
{
    const auto c = makeRowToTheta({});
    EXPECT_EQ(c->sizeOfScanline(), 1000u);
    struct Case {
        uint32_t row;
        ScanHalf half;
        uint32_t s;
    };
    // Rows are held at half the scan line, 500, before they wrap: row 700 of the first half is 300
    // - 500 = -200, so 800, while row 301 gives -1, so 999.
    for (const Case k : {Case{0, FIRST_SCAN_HALF, 300}, Case{5, FIRST_SCAN_HALF, 295}, Case{301, FIRST_SCAN_HALF, 999},
                         Case{0, SECOND_SCAN_HALF, 301}, Case{700, SECOND_SCAN_HALF, 801},
                         Case{500, SECOND_SCAN_HALF, 801}, Case{700, FIRST_SCAN_HALF, 800}})
        EXPECT_EQ(c->scanLineIndexFromRow(k.row, k.half), k.s) << k.row << " " << k.half;

    // Set to the half that the first call must not return, so a call that leaves it untouched is
    // noticed.
    ScanHalf half = SECOND_SCAN_HALF;
    EXPECT_EQ(c->rowFromScanLineIndex(300, half), 0u);
    EXPECT_EQ(half, FIRST_SCAN_HALF);
    EXPECT_EQ(c->rowFromScanLineIndex(301, half), 0u);
    EXPECT_EQ(half, SECOND_SCAN_HALF);

    // The second half's first row past the middle: its rows wrap through the seam.
    const auto w = makeRowToTheta({.first1 = 700});
    EXPECT_EQ(w->scanLineIndexFromRow(299, SECOND_SCAN_HALF), 999u);
    EXPECT_EQ(w->scanLineIndexFromRow(300, SECOND_SCAN_HALF), 0u);
    struct Back {
        uint32_t s;
        ScanHalf half;
        uint32_t row;
    };
    // Indices up to the first half's 300 belong to that half and the others to the second, counted
    // round the seam: 500 - 700 = -200 gives row 800.
    for (const Back k : {Back{500, SECOND_SCAN_HALF, 800}, Back{999, SECOND_SCAN_HALF, 299},
                         Back{700, SECOND_SCAN_HALF, 0}, Back{0, FIRST_SCAN_HALF, 300}}) {
        EXPECT_EQ(w->rowFromScanLineIndex(k.s, half), k.row) << k.s;
        EXPECT_EQ(half, k.half) << k.s;
    }
    // Every row of the second half up to the seam comes back from its scan line index (past
    // the seam its indices are the first half's).
    for (uint32_t row = 0; row < 300; ++row) {
        EXPECT_EQ(w->rowFromScanLineIndex(w->scanLineIndexFromRow(row, SECOND_SCAN_HALF), half), row);
        EXPECT_EQ(half, SECOND_SCAN_HALF);
    }

    // Division by the subsample drops the remainder: encoder index 302 is scan line index 100,
    // which leads back to 300, and 1000 / 3 leaves 333 positions.
    const auto s3 = makeRowToTheta({.subsample = 3, .first0 = 301, .first1 = 304});
    EXPECT_EQ(s3->sizeOfScanline(), 333u);
    EXPECT_EQ(s3->scanLineIndexFromEncoderIndex(302), 100u);
    EXPECT_EQ(s3->encoderIndexFromScanLineIndex(100), 300u);
    EXPECT_EQ(s3->scanLineIndexFromRow(0, FIRST_SCAN_HALF), 100u);
    EXPECT_EQ(s3->scanLineIndexFromRow(0, SECOND_SCAN_HALF), 101u);
}

TEST(RowToTheta, InitKeepsWhatItCanUse)
{
    // A subsample of 0 becomes 1. An oversample of 4 is kept, but 5 falls back to 1, not to 4, and
    // 0 becomes 1 as well.
    RowSetup s;
    s.subsample = 0;
    s.oversample = 5;
    const auto c = makeRowToTheta(s);
    EXPECT_EQ(c->getSubsampling(), 1u);
    EXPECT_EQ(c->getOversample(), 1u);
    s.oversample = 4;
    EXPECT_EQ(makeRowToTheta(s)->getOversample(), 4u);
    s.oversample = 0;
    EXPECT_EQ(makeRowToTheta(s)->getOversample(), 1u);
    EXPECT_EQ(c->getEncoderIndexOfFirstRow(FIRST_SCAN_HALF), 300u);
    EXPECT_EQ(c->getEncoderIndexOfFirstRow(static_cast<ScanHalf>(7)), 301u);

    EXPECT_THROW(ScanDataRowToThetaConverter(nullptr), Tz::InternalErrorException);
    EXPECT_THROW(c->setEncoderAngleMapper(nullptr), Tz::InternalErrorException);
    EXPECT_NE(c->getEncoderAngleMapper(), nullptr);
}

TEST(RowToTheta, CopySharesTheMapperAndMoveTakesIt)
{
    const auto c = makeRowToTheta({.triggerOffset = 0.02, .oversample = 3});
    const auto* mapper = c->getEncoderAngleMapper().get();
    const uint32_t count = mapper->getRefCount();
    {
        ScanDataRowToThetaConverter copy(*c);
        EXPECT_EQ(copy.getEncoderAngleMapper().get(), mapper);
        EXPECT_EQ(mapper->getRefCount(), count + 1);
        EXPECT_EQ(copy.getTriggerOffset(), 0.02);
        EXPECT_EQ(copy.getOversample(), 3u);
        EXPECT_EQ(copy.thetaFromRow(17, SECOND_SCAN_HALF), c->thetaFromRow(17, SECOND_SCAN_HALF));
        // The move hands its reference over instead of taking another, so the count stays at count
        // + 1 and copy is left with no mapper.
        ScanDataRowToThetaConverter moved(std::move(copy));
        EXPECT_EQ(copy.getEncoderAngleMapper(), nullptr);
        EXPECT_EQ(mapper->getRefCount(), count + 1);
    }
    EXPECT_EQ(mapper->getRefCount(), count);
}

TEST(RowToTheta, ThetaAndAlphaAreInverse)
{
    const auto c = makeRowToTheta({.triggerOffset = 0.013});
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> any(-PI, 3 * PI);
    for (int k = 0; k < 1000; ++k) {
        // The angles span two turns, so this also shows that the pair of conversions does not fold
        // an angle into one turn.
        const double a = any(rng);
        for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF})
            EXPECT_NEAR(c->alphaFromTheta(c->thetaFromAlpha(a, h), h), a, 1e-12);
    }
    // 0.013 + pi/2 is the zero of theta in the first half; an angle 0.25 beyond it is 0.25 there
    // and pi - 0.25 in the second.
    EXPECT_EQ(c->thetaFromAlpha(0.013 + PI / 2 + 0.25, FIRST_SCAN_HALF), 0.25);
    EXPECT_DOUBLE_EQ(c->thetaFromAlpha(0.013 + PI / 2 + 0.25, SECOND_SCAN_HALF), PI - 0.25);
    EXPECT_EQ(c->getNormTriggerEncoderAngle(1.0), 1.0 - 0.013);

    // Theta of a row is theta of the angle at its encoder index.
    const auto step = 2 * PI / 1000;
    // The angle belongs to the middle of an encoder step: row 0 has index 300 and so 300.5 steps,
    // and row 2 of the second half has 303 and so 303.5.
    EXPECT_DOUBLE_EQ(c->thetaFromRow(0, FIRST_SCAN_HALF), 300.5 * step - (0.013 + PI / 2));
    EXPECT_DOUBLE_EQ(c->thetaFromRow(2, SECOND_SCAN_HALF), PI - (303.5 * step - (0.013 + PI / 2)));
    // The weighted form runs from the previous measuring position to this one.
    EXPECT_DOUBLE_EQ(c->thetaFromRowVd(0, 0, FIRST_SCAN_HALF), 299.5 * step - (0.013 + PI / 2));
    // Weight 0 is one encoder step back and 255 the row itself; 51 / 255 = 0.2 puts row 2 of the
    // second half at 302.5 + 0.2 steps. Back means a lower encoder index in both halves, although
    // first-half rows count down.
    EXPECT_DOUBLE_EQ(c->thetaFromRowVd(0, 255, FIRST_SCAN_HALF), c->thetaFromRow(0, FIRST_SCAN_HALF));
    EXPECT_DOUBLE_EQ(c->thetaFromRowVd(2, 51, SECOND_SCAN_HALF), PI - ((302.5 + 0.2) * step - (0.013 + PI / 2)));
}

TEST(RowToTheta, OversampledRows)
{
    using C = ScanDataRowToThetaConverter;
    // An oversampled row covers o rows from row * o: an odd o gives the middle one, 2 * 3 + 1 = 7,
    // and an even o the middle two, 9 and 10 out of 8 to 11.
    EXPECT_EQ(C::rowRangeFromOversampledRow(2, 3), std::make_pair(7u, 7u));
    EXPECT_EQ(C::rowRangeFromOversampledRow(2, 4), std::make_pair(9u, 10u));
    EXPECT_EQ(C::rowRangeFromOversampledRow(0, 2, SECOND_SCAN_HALF), std::make_pair(0u, 1u));
    EXPECT_EQ(C::rowRangeFromOversampledRow(5, 1), std::make_pair(5u, 5u));

    const auto even = makeRowToTheta({.oversample = 2});
    EXPECT_DOUBLE_EQ(even->thetaFromRowWithOversample(3, FIRST_SCAN_HALF),
                     0.5 * (even->thetaFromRow(6, FIRST_SCAN_HALF) + even->thetaFromRow(7, FIRST_SCAN_HALF)));
    const auto odd = makeRowToTheta({.oversample = 3});
    EXPECT_EQ(odd->thetaFromRowWithOversample(3, SECOND_SCAN_HALF), odd->thetaFromRow(10, SECOND_SCAN_HALF));
}

TEST(RowToTheta, SuggestedColumnCounts)
{
    const auto c = makeRowToTheta({});
    struct Case {
        double start, end;
        long cols;
    };
    // A step is 2 pi / 1000, so half a turn gives 500 columns. A full turn gets 6 more than its
    // 1000, and so does a range just 0.001 short of one. An end before the start, a NaN or a range
    // under one step gives 0.
    for (const Case k : {Case{0, 2 * PI, 1006}, Case{0, PI, 500}, Case{1.0, 1.0 + 2 * PI - 0.001, 1006},
                         Case{0.5, 0.25, 0}, Case{0, std::nan(""), 0}, Case{0, 0, 0}, Case{0, 0.0035, 0}})
        EXPECT_EQ(c->suggestNumCols(view(-PI / 2, PI / 2, k.start, k.end).get()), k.cols) << k.start << " " << k.end;
    EXPECT_EQ(c->suggestNumCols(nullptr), 0);
    EXPECT_EQ(c->suggestNumRows(nullptr), 0);
}

TEST(RowToTheta, SuggestedRowsAreAMultipleOfTheOversample)
{
    for (uint32_t o = 1; o <= 4; ++o) {
        RowSetup s = aligned(40000, 2, 0.01, true);
        s.oversample = o;
        const auto c = makeRowToTheta(s);
        for (const auto& [start, end] : {std::pair{-PI / 2, PI / 2}, std::pair{-0.3, 0.71}, std::pair{0.2, -0.2001}}) {
            uint32_t first = 0, last = 0;
            c->computeIncludingRowRange(start, end, first, last);
            // Scan line indices fall as the rows of the first half rise, so first minus last is
            // the positive way; the casts to long keep the subtraction signed.
            const long plain = long(c->scanLineIndexFromRow(first, FIRST_SCAN_HALF)) -
                               long(c->scanLineIndexFromRow(last, FIRST_SCAN_HALF)) + 1;
            const long n = c->suggestNumRows(view(start, end, 0, 2 * PI).get());
            EXPECT_EQ(n % o, 0) << o;
            EXPECT_EQ(n, plain - plain % o) << o << " " << start;
            EXPECT_GT(n, 0);
        }
    }
}

TEST(RowToTheta, IncludingRowRangeCoversBothAnglesInBothHalves)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> theta(-PI / 2, PI / 2);
    std::uniform_real_distribution<double> offset(-0.05, 0.05);
    const Tz::CompressedEncoderCalibParams wobble({{3e-5, 1.0, 0.2}, {1e-5, 2.0, 1.0}});
    int checked = 0;
    for (const auto& [n, s, terms] :
         {std::tuple{40000u, 1u, Tz::CompressedEncoderCalibParams{}}, std::tuple{40000u, 2u, wobble},
          std::tuple{131072u, 4u, wobble}, std::tuple{1000u, 3u, Tz::CompressedEncoderCalibParams{}}}) {
        const auto c = makeRowToTheta(aligned(n, s, offset(rng), rng() % 2 == 0, terms));
        const uint32_t l = c->sizeOfScanline();
        ScanHalf half;
        // The last row that both halves reach before the encoder seam: the second half stops at
        // scan line index l - 1, the first at 0, which lies as many rows away as its first scan
        // line index. With 1000 positions and first indices 300 and 301 these are rows 698 and
        // 300, so m is 300.
        const uint32_t m = std::min(c->rowFromScanLineIndex(l - 1, half), c->scanLineIndexFromEncoderIndex(
                                                                               c->getEncoderIndexOfFirstRow(FIRST_SCAN_HALF)));
        for (int k = 0; k < 250; ++k) {
            const double a = theta(rng), b = theta(rng);
            uint32_t first = 0, last = 0;
            c->computeIncludingRowRange(a, b, first, last);
            ASSERT_LE(first, last);
            ASSERT_LE(last, m);
            for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
                // Theta falls as the row rises, so the first row has to lie at or above the larger
                // angle and the last at or below the smaller, in both halves. Only at row 0 and
                // row m may an angle stay uncovered.
                EXPECT_TRUE(first == 0 || c->thetaFromRow(first, h) >= std::max(a, b)) << n << " " << a << " " << b;
                EXPECT_TRUE(last == m || c->thetaFromRow(last, h) <= std::min(a, b)) << n << " " << a << " " << b;
            }
            // Not wider than needed: one row in from either end misses an angle in some half.
            if (first + 1 < last) {
                bool needFirst = false, needLast = false;
                for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
                    needFirst |= c->thetaFromRow(first + 1, h) < std::max(a, b);
                    needLast |= c->thetaFromRow(last - 1, h) > std::min(a, b);
                }
                EXPECT_TRUE(needFirst || first == 0);
                EXPECT_TRUE(needLast || last == m);
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1000);
}

TEST(RowToTheta, AnglesPastTheSeamGiveTheFarRows)
{
    // A negative trigger offset puts theta -pi/2 of the first half just past the encoder seam,
    // a positive one that of the second half; the nearest rows are at the far end, not row 0.
    for (double t : {-0.02, 0.02}) {
        const auto c = makeRowToTheta(aligned(40000, 2, t, false));
        const uint32_t l = c->sizeOfScanline();
        const Tz::ScanHalf h = t < 0 ? FIRST_SCAN_HALF : SECOND_SCAN_HALF;
        const uint32_t row = c->nearestRowFromTheta(-PI / 2, h);
        EXPECT_GT(row, l / 2 - 200) << t;
        // (on the circle: rows past the seam have their theta a turn up)
        EXPECT_LE(std::fabs(std::remainder(c->thetaFromRow(row, h) + PI / 2, 2 * PI)), PI / l + 1e-12) << t;
        // Above the top both halves still give row 0.
        EXPECT_EQ(c->nearestRowFromTheta(PI / 2 + 0.01, FIRST_SCAN_HALF), 0u);
        EXPECT_EQ(c->nearestRowFromTheta(PI / 2 + 0.01, SECOND_SCAN_HALF), 0u);

        uint32_t first = 0, last = 0;
        c->computeIncludingRowRange(-PI / 2, PI / 2, first, last);
        EXPECT_EQ(first, 0u);
        EXPECT_GT(last, l / 2 - 200);
        const long rows = c->suggestNumRows(view(-PI / 2, PI / 2, 0, 2 * PI).get());
        EXPECT_GT(rows, long(l / 2) - 200) << t;
        EXPECT_LE(rows, long(l / 2) + 1) << t;
        // Both angles below the bottom: the last usable row, never an empty run.
        c->computeIncludingRowRange(-PI / 2 - 0.2, -PI / 2 - 0.1, first, last);
        EXPECT_LE(first, last);
    }
}

TEST(RowToTheta, FirstRowsPickTheClosestPairOfDirections)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> offset(-0.1, 0.1);
    const Tz::CompressedEncoderCalibParams wobble({{4e-5, 1.0, 0.7}});
    for (int k = 0; k < 1000; ++k) {
        const uint32_t n = k % 3 == 0 ? 40000 : k % 3 == 1 ? 131072 : 1000;
        const uint32_t s = 1 + k % 4;
        const double t0 = offset(rng);
        const bool shift = k % 2 == 0;
        const auto mapper = makeMapper({.pulses = n, .terms = k % 5 == 0 ? wobble : Tz::CompressedEncoderCalibParams{}});
        uint32_t out[2];
        ScanAreaEvaluation::computeIndecesOfFirstRows(mapper, s, t0, out, shift);
        ASSERT_EQ(out[0] % s, 0u);
        ASSERT_EQ(out[1] % s, 0u);

        // The three candidate pairs around the index of mirror angle pi + x, and their spread
        // of row 0 directions, from the mapper directly.
        const double x = t0 + (shift ? PI / (n / s) : 0.0);
        // e becomes an index at or below mirror angle x + pi, then the multiple of s at or below
        // that. It lies near half a turn, far above s, so e - s further down cannot wrap below 0.
        uint32_t e = mapper->encoderIndexFromAlpha(x + PI);
        if (x + PI < mapper->alphaFromEncoderIndex(e))
            --e;
        e -= e % s;
        // The difference between the theta of row 0 in the two halves, the second one mirrored,
        // for a given pair of first indices.
        const auto spread = [&](uint32_t e0, uint32_t e1) {
            const double t1 = mapper->alphaFromEncoderIndex(e0) - (x + PI / 2);
            const double t2 = PI - (mapper->alphaFromEncoderIndex(e1) - (x + PI / 2));
            return std::fabs(t1 - t2);
        };
        const double c00 = spread(e, e + s), c01 = spread(e, e + 2 * s), c10 = spread(e - s, e + s);
        const double best = std::min({c00, c01, c10});
        EXPECT_EQ(spread(out[0], out[1]), best) << n << " " << s << " " << t0;
        // The pair (e, e + s) is the default; another replaces it only when its spread is strictly
        // smaller than both others, so a tie with the default keeps e and e + s.
        uint32_t want[2] = {e, e + s};
        if (c01 < c00 && c01 < c10)
            want[1] += s;
        if (c10 < c00 && c10 < c01)
            want[0] -= s;
        EXPECT_EQ(out[0], want[0]);
        EXPECT_EQ(out[1], want[1]);
    }
}

TEST(RowToTheta, FirstRowsTakeSubsampleZeroAsOne)
{
    for (bool shift : {false, true}) {
        const auto mapper = makeMapper({.pulses = 40000});
        uint32_t zero[2], one[2];
        ScanAreaEvaluation::computeIndecesOfFirstRows(mapper, 0, 0.01, zero, shift);
        ScanAreaEvaluation::computeIndecesOfFirstRows(mapper, 1, 0.01, one, shift);
        EXPECT_EQ(zero[0], one[0]);
        EXPECT_EQ(zero[1], one[1]);
        // A subsample beyond the revolution leaves no measuring position to shift by.
        uint32_t wide[2];
        // 40000 / 50000 is 0 in whole numbers, so there is no step to halve for the shift; the
        // test only asks that the first index is still a multiple of the subsample.
        ScanAreaEvaluation::computeIndecesOfFirstRows(mapper, 50000, 0.01, wide, shift);
        EXPECT_EQ(wide[0] % 50000, 0u);
    }
    uint32_t out[2];
    EXPECT_THROW(ScanAreaEvaluation::computeIndecesOfFirstRows(nullptr, 1, 0.0, out, false),
                 Tz::InternalErrorException);
    EXPECT_EQ(ScanAreaEvaluation::Class()->getName(), Kr_1_1::String("ScanAreaEvaluation"));
    EXPECT_EQ(ScanDataRowToThetaConverter::Class()->getName(), Kr_1_1::String("ScanDataRowToThetaConverter"));
    EXPECT_EQ(ScanDataRowToThetaConverter::Class()->create(), nullptr);
}
