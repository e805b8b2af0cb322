/*
 * Checks the conversion between encoder index and angle, first with evenly spaced pulses and then
 * with cosine deviations added to them. The homogeneous mapper serves as the reference for the
 * calibrated one, which must agree with it when it has no terms. With terms, the forward direction
 * is recomputed from the formula, and the inverse is checked both by the width of its search and
 * by round trips. The last tests cover copying and the runtime class records.
 */
#include "bus/EncoderAngleMapper.h"

#include "core/LibraryModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using Kr_1_1::SmartPtr;
using Tz::CompressedEncoderCalibParams;
using Tz::EncoderAngleMapperCalib;
using Tz::EncoderAngleMapperHomogen;
using Tz::EncoderAngleMapperInterface;

namespace {

constexpr double PI = std::numbers::pi;

// Lets a test write its terms as a braced list of amplitude, frequency and phase.
CompressedEncoderCalibParams terms(std::initializer_list<CompressedEncoderCalibParams::Term> t)
{
    return CompressedEncoderCalibParams(std::vector<CompressedEncoderCalibParams::Term>(t));
}

} // namespace

TEST(EncoderAngleMapper, HomogenFoldsOnceAndTakesZeroPulsesAsTen)
{
    const EncoderAngleMapperHomogen zero(0);
    EXPECT_EQ(zero.getEncoderPulsesPerRevolution(), 10u);
    // Zero pulses would make the step infinite; with ten it is 2 pi / 10. An index maps to the
    // middle of its pulse, so index 0 gives half a step.
    EXPECT_EQ(zero.getAngleStep(), 0.6283185307179586);
    EXPECT_EQ(zero.alphaFromEncoderIndex(0), 0.3141592653589793);
    EXPECT_EQ(zero.alphaFromEncoderIndex(10), zero.alphaFromEncoderIndex(0));
    // The index is unsigned but read as signed, so 0xFFFFFFFF means -1 and folds to 9.
    EXPECT_EQ(zero.alphaFromEncoderIndex(static_cast<uint32_t>(-1)), zero.alphaFromEncoderIndex(9));
    EXPECT_EQ(zero.encoderIndexFromAlpha(-1e-9), 9u);
    // Two revolutions out is folded once only: 25 stands for 15.
    EXPECT_EQ(zero.alphaFromEncoderIndex(25), 15.5 * zero.getAngleStep());

    const EncoderAngleMapperHomogen four(4);
    EXPECT_DOUBLE_EQ(four.alphaFromEncoderIndex(0), PI / 4);
    EXPECT_EQ(four.alphaFromEncoderIndex(4), four.alphaFromEncoderIndex(0));
    EXPECT_EQ(four.alphaFromEncoderIndex(static_cast<uint32_t>(-1)), four.alphaFromEncoderIndex(3));
    // -0.1 lies in pulse -1, which folds to 3. Rounding toward zero instead of down would give 0.
    EXPECT_EQ(four.encoderIndexFromAlpha(-0.1), 3u);
    EXPECT_EQ(four.encoderIndexFromAlpha(2 * PI), 0u);
    // 5 pi is pulse 10 of 4 per revolution; one fold leaves 6, which is outside [0, 4).
    EXPECT_EQ(four.encoderIndexFromAlpha(5 * PI), 6u);
    // Bad angles give an index, not undefined behaviour.
    EXPECT_EQ(four.encoderIndexFromAlpha(std::nan("")), 0u);
    (void)four.encoderIndexFromAlpha(1e300);

    EncoderAngleMapperHomogen copy(four);
    EXPECT_EQ(copy.getEncoderPulsesPerRevolution(), 4u);
    copy = zero;
    EXPECT_EQ(copy.getEncoderPulsesPerRevolution(), 10u);
    EXPECT_EQ(copy.getAngleStep(), zero.getAngleStep());
}

TEST(EncoderAngleMapper, CalibWithoutTermsIsHomogenButFoldsFully)
{
    for (uint32_t n : {0u, 4u, 1000u, 40000u}) {
        const EncoderAngleMapperHomogen h(n);
        const EncoderAngleMapperCalib c(n, {});
        EXPECT_EQ(c.getEncoderPulsesPerRevolution(), h.getEncoderPulsesPerRevolution());
        const int64_t nn = h.getEncoderPulsesPerRevolution();
        // The range stays within one revolution either side of the base one, where a single fold
        // and a full fold agree. The max keeps the stride from becoming 0 for small counts: 10 /
        // 50 is 0.
        for (int64_t i = -nn; i < 2 * nn; i += std::max<int64_t>(1, nn / 50))
            EXPECT_EQ(c.alphaFromEncoderIndex(static_cast<uint32_t>(i)), h.alphaFromEncoderIndex(static_cast<uint32_t>(i)));
        for (double a = -1.9 * PI; a < 3.9 * PI; a += 0.05) {
            const auto k = static_cast<int32_t>(h.encoderIndexFromAlpha(a));
            // % keeps the sign of the dividend, so nn is added before the second % to land in [0,
            // nn).
            EXPECT_EQ(int64_t{c.encoderIndexFromAlpha(a)}, ((k % nn) + nn) % nn) << n << " " << a;
        }
    }
    // The same angle gave 6 in the homogeneous mapper; the full fold gives 10 mod 4 = 2.
    EXPECT_EQ(EncoderAngleMapperCalib(4, {}).encoderIndexFromAlpha(5 * PI), 2u);
}

TEST(EncoderAngleMapper, CalibAddsTheDeviationOfTheUnfoldedIndex)
{
    const uint32_t n = 1000;
    const auto p = terms({{0.002, 1.0, 0.3}, {-0.001, 2.5, 1.1}});
    const EncoderAngleMapperCalib c(n, p);
    // The sum takes absolute amplitudes, 0.002 + 0.001; signed ones would give 0.001 and too
    // narrow an inverse search.
    EXPECT_DOUBLE_EQ(c.getAmplitudeSum(), 0.003);
    EXPECT_EQ(c.getCalibParams(), p);
    const EncoderAngleMapperHomogen h(n);
    for (uint32_t i : {0u, 1u, 499u, 999u, 1003u, 1999u}) {
        double dev = 0.0;
        for (const auto& t : p.terms) {
            double whole;
            // Dropping whole turns before the cosine keeps its argument small and the rounding
            // error within the tolerance of 1e-15.
            dev += t.amplitude * std::cos(2 * PI * std::modf(t.frequency * i / n, &whole) + t.phase);
        }
        EXPECT_NEAR(c.alphaFromEncoderIndex(i), h.alphaFromEncoderIndex(i) + dev, 1e-15) << i;
    }
    // Frequency 2.5 tells index 1003 from its folded 3.
    EXPECT_NE(c.alphaFromEncoderIndex(1003), c.alphaFromEncoderIndex(3));
}

TEST(EncoderAngleMapper, InverseSearchWidthFollowsTheAmplitudeSum)
{
    struct Case {
        double amplitude;
        uint32_t candidates;
    };
    // The width is the amplitude sum in whole pulses. With a step of 0.00628, the amplitudes are
    // 0.16, 1.59 and 3.18 pulses, giving 0, 1 and 3 candidates.
    for (const Case k : {Case{0.001, 0}, Case{0.01, 1}, Case{0.02, 3}}) {
        const EncoderAngleMapperCalib c(1000, terms({{k.amplitude, 1.0, 0.0}}));
        (void)c.encoderIndexFromAlpha(1.0);
        // The count is static and describes the latest search, so it must be read before another
        // inverse call.
        EXPECT_EQ(EncoderAngleMapperCalib::lastCandidateCount(), k.candidates) << k.amplitude;
    }
    // A wild amplitude examines at most a revolution instead of running on.
    const EncoderAngleMapperCalib wild(1000, terms({{1e9, 1.0, 0.0}}));
    (void)wild.encoderIndexFromAlpha(1.0);
    EXPECT_EQ(EncoderAngleMapperCalib::lastCandidateCount(), 1000u);
    const EncoderAngleMapperCalib nan(1000, terms({{std::nan(""), 1.0, 0.0}}));
    // No particular index is defined for a NaN amplitude; it just has to stay within the
    // revolution.
    EXPECT_LT(nan.encoderIndexFromAlpha(1.0), 1000u);
}

TEST(EncoderAngleMapper, InverseFindsTheDeviatedIndex)
{
    // The deviation at index 100 is 1.28 pulses, so the homogeneous guess is one off; the one
    // candidate of amplitude 0.01 corrects it.
    const EncoderAngleMapperCalib c(1000, terms({{0.01, 1.0, 0.0}}));
    const EncoderAngleMapperHomogen h(1000);
    // In pulses this angle is 100.5 + 1.29 = 101.79, which the homogeneous mapper places in pulse
    // 101.
    const double a = c.alphaFromEncoderIndex(100);
    EXPECT_EQ(h.encoderIndexFromAlpha(a), 101u);
    EXPECT_EQ(c.encoderIndexFromAlpha(a), 100u);
}

TEST(EncoderAngleMapper, InverseRoundTripsEveryIndexOfACalibratedMirror)
{
    const uint32_t n = 1u << 17;
    // The amplitudes add up to 3e-6, about 0.06 of a pulse. The half-pulse centre therefore keeps
    // each angle inside its own pulse.
    const EncoderAngleMapperCalib c(n, terms({{2e-6, 1.0, 0.3}, {1e-6, 3.0, 1.1}}));
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < n; ++i)
        wrong += c.encoderIndexFromAlpha(c.alphaFromEncoderIndex(i)) != i;
    EXPECT_EQ(wrong, 0u);
}

TEST(EncoderAngleMapper, CopyFromTakesCountAndTerms)
{
    EncoderAngleMapperCalib a(100, terms({{0.001, 1.0, 0.0}}));
    const EncoderAngleMapperCalib b(0, terms({{0.002, 2.0, 0.5}, {0.003, 1.0, 0.0}}));
    // The source was built with 0 pulses, so the count taken over is its effective 10. The
    // amplitude sum must follow the terms, as it sets the search width.
    a.copyFrom(&b);
    EXPECT_EQ(a.getEncoderPulsesPerRevolution(), 10u);
    EXPECT_EQ(a.getCalibParams(), b.getCalibParams());
    EXPECT_DOUBLE_EQ(a.getAmplitudeSum(), 0.005);
    // A null source leaves the mapper as it was.
    a.copyFrom(nullptr);
    EXPECT_EQ(a.getEncoderPulsesPerRevolution(), 10u);

    const EncoderAngleMapperCalib copy(b);
    EXPECT_EQ(copy.getCalibParams(), b.getCalibParams());
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(copy.alphaFromEncoderIndex(i), b.alphaFromEncoderIndex(i));
    EncoderAngleMapperCalib assigned(7, {});
    assigned = b;
    EXPECT_EQ(assigned.getEncoderPulsesPerRevolution(), 10u);
    EXPECT_DOUBLE_EQ(assigned.getAmplitudeSum(), 0.005);
}

TEST(EncoderAngleMapper, RuntimeClassRecords)
{
    // The fatal check leaves just this lambda, before the null pointer would be used; the
    // remaining classes are still checked.
    const auto check = [](const Kr_1_1::TzClass* cls, const char* name, const Kr_1_1::TzClass* base) {
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->getName(), Kr_1_1::String(name));
        EXPECT_EQ(cls->getBase(), base);
        EXPECT_EQ(cls->getVersion(), 0);
        EXPECT_EQ(&cls->getModule(), &Tz::libraryModule());
        EXPECT_EQ(cls->create(), nullptr);
    };
    check(EncoderAngleMapperInterface::Class(), "EncoderAngleMapperInterface", Kr_1_1::BaseNode::Class());
    check(EncoderAngleMapperHomogen::Class(), "EncoderAngleMapperHomogen", EncoderAngleMapperInterface::Class());
    check(EncoderAngleMapperCalib::Class(), "EncoderAngleMapperCalib", EncoderAngleMapperInterface::Class());
    const SmartPtr<EncoderAngleMapperInterface> m(new EncoderAngleMapperCalib(4, {}));
    EXPECT_EQ(m->getClassType(), EncoderAngleMapperCalib::Class());
    EXPECT_TRUE(m->isKindOf(EncoderAngleMapperInterface::Class()));
}
