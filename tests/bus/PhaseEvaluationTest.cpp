// Phase-to-distance evaluation: phase preparation, ranges, and the round trip through the
// hardware words with the host's forward model.
#include "synthetic/synthetic_stream.h"

#include "bus/ScanPtCopyAndFilter.h"
#include "bus/ScanPtPhaseToDistV5.h"

#include "host/base/DistanceEvaluationV5.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tz;

namespace {

// Answers with a fixed host result, or with the prepared fine phase.
class FakeHost : public ScanPtPhaseToDistV5 {
public:
    using ScanPtPhaseToDistV5::ScanPtPhaseToDistV5;
    // When empty, the fake returns the first working phase, which lets a test read the prepared
    // fine phase through the normal evaluate call.
    std::optional<int64_t> result;

protected:
    int64_t calcHostDistance() const override { return result ? *result : workingPhases()[0].value; }
};

ScannerHWBase::DistanceEvaluationType type(int t) { return static_cast<ScannerHWBase::DistanceEvaluationType>(t); }

// The hardware words that carry these raw phases (coarse ones multiples of 512).
ScanPtHwStage0 withPhases(const std::array<int32_t, 6>& raw, uint32_t distance = 0, uint32_t status = 0)
{
    // Shifting by 9 divides by 512 and the mask keeps eight bits, so a raw phase of 1024 is stored
    // as 2.
    const auto c = [&](int i) { return uint32_t(raw[i]) >> 9 & 0xFF; };
    // The first word holds the fine phase in its low 14 bits and two coarse phases from bits 15
    // and 24; the second word holds the other three in its low 24 bits.
    return kelvo::test::makePoint(distance, 0x7AB, status, true, (uint32_t(raw[0]) & 0x3FFF) | c(1) << 15 | c(2) << 24,
                                  c(3) | c(4) << 8 | c(5) << 16);
}

} // namespace

TEST(PhaseEvaluation, ErrorPointsKeepTheirOtherValues)
{
    ScanPtPhaseToDistV5 eval;
    ScanPtHwStage1 out;
    // The phases are not zero, so the zero distance comes from the error status and not from empty
    // input.
    eval.evaluate(withPhases({1, 512, 0, 0, 0, 0}, 4321, 2), out);
    EXPECT_EQ(out.distance, 0);
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.reflectance, 0x7AB >> 1);
    EXPECT_EQ(out.sync, 1);
    // The copying evaluator keeps the hardware distance.
    ScanPtCopyAndFilter copy;
    copy.evaluate(withPhases({}, 4321, 2), out);
    EXPECT_EQ(out.distance, 4321);
    EXPECT_EQ(out.status, 2);
}

TEST(PhaseEvaluation, OffsetsWrapIntoThePeriod)
{
    FakeHost eval;
    struct Row {
        int32_t raw, offset, expect;
    } rows[] = {{10, 20, 16374}, {10, 10 - 16384, 0}, {10, 10 + 16384, 0}, {5, 0, 5}, {16383, -1, 0}};
    // The offset is subtracted and the result wrapped into 0 to 16383. So 10 - 20 = -10 becomes
    // 16374, and 16383 + 1 becomes 0.
    for (const Row& row : rows) {
        eval.setRefPhases({double(row.offset)});
        int32_t phases[6] = {row.raw, 0, 0, 0, 0, 0};
        // The flag starts as true so that the check below sees evaluate clear it.
        bool flag = true;
        EXPECT_EQ(eval.evaluate(phases, flag), row.expect) << row.raw << " " << row.offset;
        EXPECT_FALSE(flag);
    }
}

TEST(PhaseEvaluation, ReferencePhases)
{
    ScanPtPhaseToDistV5 eval;
    // Only six offsets are kept; the seventh value is ignored.
    eval.setRefPhases({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(eval.getRefPhaseOffsets(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // Values are cut towards zero, so -3.9 gives -3. A shorter list changes only the offsets it
    // names and leaves the rest as they were.
    eval.setRefPhases({3.9, -3.9});
    EXPECT_EQ(eval.getRefPhaseOffsets(), (std::vector<int32_t>{3, -3, 3, 4, 5, 6}));
    // A value too large for the type is held at the maximum, and a value that is not a number
    // becomes 0.
    eval.setRefPhases({1e20, std::nan("")});
    EXPECT_EQ(eval.getRefPhaseOffsets()[0], INT32_MAX);
    EXPECT_EQ(eval.getRefPhaseOffsets()[1], 0);
    // A copy has its own evaluator and the same offsets and type.
    ScanPtPhaseToDistV5 copy(eval);
    EXPECT_EQ(copy.getRefPhaseOffsets(), eval.getRefPhaseOffsets());
    // Starting from type 1, whose range is 8388608, makes the range check below prove that
    // assignment also takes over the type.
    ScanPtPhaseToDistV5 other(type(1));
    other = eval;
    EXPECT_EQ(other.getDistanceRange(), 2097152u);
}

TEST(PhaseEvaluation, RangesAndReduction)
{
    EXPECT_EQ(ScanPtPhaseToDistV5(type(0)).getDistanceRange(), 2097152u);
    EXPECT_EQ(ScanPtPhaseToDistV5(type(1)).getDistanceRange(), 8388608u);
    EXPECT_EQ(ScanPtPhaseToDistV5(type(2)).getDistanceRange(), 2097152u);
    EXPECT_EQ(ScanPtPhaseToDistV5(type(3)).getDistanceRange(), 2097152u);
    EXPECT_EQ(ScanPtPhaseToDistV5(type(5)).getDistanceRange(), 0u);
    EXPECT_EQ(ScanPtPhaseToDistV5().getDistanceRange(), 2097152u);
    ScanPtHwStage1 out;
    // The range of this type is 0, so there is no period to reduce by, and the distance must come
    // out as 0.
    ScanPtPhaseToDistV5(type(5)).evaluate(withPhases({100, 512, 1024, 0, 0, 0}), out);
    EXPECT_EQ(out.distance, 0);

    for (int t : {0, 1}) {
        FakeHost eval(type(t));
        const int64_t range = int64_t(eval.getDistanceRange());
        struct Row {
            int64_t host, expect;
        } rows[] = {{range + 5, 5}, {-1, range - 1}, {range, 0}, {-range, 0}, {3 * range + 7, 7}, {0, 0}};
        // The host result is reduced into 0 to range - 1 whatever its sign or number of periods:
        // -1 becomes range - 1, -range becomes 0 and 3 * range + 7 becomes 7.
        for (const Row& row : rows) {
            eval.result = row.host;
            eval.evaluate(withPhases({}), out);
            EXPECT_EQ(out.distance, row.expect) << t << " " << row.host;
        }
    }
}

// Distances put into the words by the forward model, with random reference offsets, come
// back: extraction, offset removal and reduction agree with the host's decoding.
TEST(PhaseEvaluation, HardwareWordsRoundTrip)
{
    // The fixed seed makes each run use the same offsets and distances, so a failure can be
    // repeated.
    std::mt19937_64 rng(6);
    for (int t = 0; t <= 3; ++t) {
        ScanPtPhaseToDistV5 eval(type(t));
        const uint64_t range = eval.getDistanceRange();
        std::array<int32_t, 6> offsets{};
        // The fine offset stays below its period of 16384. The coarse ones are multiples of 512
        // below 256 * 512 = 131072.
        offsets[0] = int32_t(rng() % 16384);
        for (int i = 1; i < 6; ++i)
            offsets[i] = int32_t(rng() % 256) * 512;
        eval.setRefPhases(std::vector<double>(offsets.begin(), offsets.end()));
        int wrong = 0;
        for (int k = 0; k < 100002; ++k) {
            // The first two rounds pin both ends of the range, 0 and range - 1, which random draws
            // would hardly hit; the other 100000 are random.
            const uint64_t d = k == 0 ? 0 : k == 1 ? range - 1 : rng() % range;
            const auto raw = DistanceEvaluationV5::forwardModel(d, t, offsets);
            ASSERT_TRUE(raw);
            ScanPtHwStage1 out;
            eval.evaluate(withPhases(*raw), out);
            // The counter rises on each mismatch, but only the first four are printed, so a broken
            // evaluation does not flood the output.
            if (uint64_t(out.distance) != d && ++wrong < 5)
                ADD_FAILURE() << "type " << t << ": " << d << " gave " << out.distance;
        }
        EXPECT_EQ(wrong, 0) << t;
    }
}
