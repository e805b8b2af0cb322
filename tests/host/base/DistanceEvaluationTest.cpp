#include "host/base/DistanceEvaluationV5.h"
#include "host/base/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using Tz::DistanceEvaluationV5;
using Phases = DistanceEvaluationV5::Phases;

namespace {

struct TypeCase {
    int type;
    std::uint64_t range; // the range the scan reader reduces into
    std::uint8_t count;  // phases calcDistanceV7 decodes; 0 for calcDistance12Mhz
};
constexpr TypeCase kTypes[] = {{0, 1u << 21, 0}, {1, 1u << 23, 6}, {2, 1u << 21, 5}, {3, 1u << 21, 4}};

std::uint64_t decode(const DistanceEvaluationV5& ev, const TypeCase& t, const Phases& p,
                     DistanceEvaluationV5::Uncertainty* unc)
{
    auto u = [&](int i) { return static_cast<std::uint64_t>(p[i]); };
    if (t.count == 0)
        return ev.calcDistance12Mhz(u(0), u(1), u(2), u(3), u(4), unc);
    return ev.calcDistanceV7(u(0), u(1), u(2), u(3), u(4), u(5), t.count, unc);
}

// What the scan reader does before decoding: subtract the reference offsets, reduce.
Phases removeOffsets(const Phases& raw, const Phases& offsets)
{
    Phases p{};
    for (int i = 0; i < 6; ++i) {
        const std::int64_t period = i == 0 ? 16384 : 131072;
        std::int64_t v = (std::int64_t(raw[i]) - offsets[i]) % period;
        p[i] = static_cast<std::int32_t>(v < 0 ? v + period : v);
    }
    return p;
}

} // namespace

TEST(DistanceEvaluation, ForwardModelPhasesOfOneFineCycle)
{
    // D = F: the fine phase wraps to 0; coarse phase i is 256 r_i steps of 512.
    // 1/512 of 256 steps is half a step, which rounds up.
    const Phases type0 = {0, 32 * 512, 28 * 512, 30 * 512, 26 * 512, 0};
    const Phases type1 = {0, 32 * 512, 28 * 512, 2 * 512, 1 * 512, 1 * 512};
    EXPECT_EQ(DistanceEvaluationV5::forwardModel(16384, 0), type0);
    EXPECT_EQ(DistanceEvaluationV5::forwardModel(16384, 1), type1);
    EXPECT_EQ(DistanceEvaluationV5::forwardModel(0, 2), Phases{});
    // Offsets wrap into each phase's period.
    EXPECT_EQ(DistanceEvaluationV5::forwardModel(10, 3, {20, -1, 131072, 0, 0, 0}),
              (Phases{30, 131071, 0, 0, 0, 0}));
    EXPECT_FALSE(DistanceEvaluationV5::forwardModel(1, 4));
    EXPECT_FALSE(DistanceEvaluationV5::forwardModel(1, -1));
}

TEST(DistanceEvaluation, RandomDistancesRoundTripExactlyPerType)
{
    const DistanceEvaluationV5 ev(14, 8, 9);
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<std::int32_t> offsetDist(-300000, 300000);
    for (const TypeCase& t : kTypes) {
        std::uniform_int_distribution<std::uint64_t> dist(0, t.range - 1);
        std::vector<std::uint64_t> ds = {0, t.range - 1};
        for (int i = 0; i < 100000; ++i)
            ds.push_back(dist(rng));
        int failures = 0;
        double worstResidual = 0;
        for (std::uint64_t d : ds) {
            Phases offsets;
            for (auto& o : offsets)
                o = offsetDist(rng);
            const auto raw = ev.forward(d, t.type, offsets);
            ASSERT_TRUE(raw);
            DistanceEvaluationV5::Uncertainty unc;
            const std::uint64_t got = decode(ev, t, removeOffsets(*raw, offsets), &unc) % t.range;
            if (got != d && failures++ < 5)
                ADD_FAILURE() << "type " << t.type << ": D " << d << " decoded as " << got;
            worstResidual = std::max(worstResidual, unc.maxResidual);
            EXPECT_EQ(unc.phasesUsed, t.count == 0 ? 5u : t.count);
        }
        EXPECT_EQ(failures, 0) << "type " << t.type;
        EXPECT_LE(worstResidual, 1.0 / 512 + 1e-12) << "type " << t.type;
    }
}

TEST(DistanceEvaluation, CoarsePhasesUpToSevenStepsOffStillDecode)
{
    // The refinement chain leaves margin for noise: every coarse phase may be
    // off by up to 7 of its 256 steps (the beat p1 - p2 then carries 14, the
    // most its half cycle allows).
    const DistanceEvaluationV5 ev;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> noise(-7, 7);
    for (const TypeCase& t : kTypes) {
        std::uniform_int_distribution<std::uint64_t> dist(0, t.range - 1);
        int failures = 0;
        for (int i = 0; i < 10000; ++i) {
            const std::uint64_t d = dist(rng);
            Phases p = *ev.forward(d, t.type);
            for (int k = 1; k < 6; ++k)
                p[k] = static_cast<std::int32_t>((p[k] + noise(rng) * 512 + 131072) % 131072);
            failures += decode(ev, t, p, nullptr) % t.range != d;
        }
        EXPECT_EQ(failures, 0) << "type " << t.type;
    }
}

TEST(DistanceEvaluation, UncertaintyAndBadInput)
{
    const DistanceEvaluationV5 ev;
    const std::uint64_t d = 1234567;
    const Phases p = *ev.forward(d, 0);
    DistanceEvaluationV5::Uncertainty unc;
    // The fifth phase does not enter the distance, only the residual.
    const std::uint64_t wrongP4 = (std::uint64_t(p[4]) + 65536) % 131072;
    EXPECT_EQ(ev.calcDistance12Mhz(p[0], p[1], p[2], p[3], wrongP4, &unc), d);
    EXPECT_NEAR(unc.maxResidual, 0.5, 1.0 / 512);
    // Without an uncertainty record.
    EXPECT_EQ(ev.calcDistance12Mhz(p[0], p[1], p[2], p[3], p[4]), d);

    for (std::uint8_t count : {0, 3, 7}) {
        unc = {0.25, 9};
        EXPECT_EQ(ev.calcDistanceV7(1, 2, 3, 4, 5, 6, count, &unc), 0u) << int(count);
        EXPECT_EQ(unc.phasesUsed, 0u);
    }

    EXPECT_THROW(DistanceEvaluationV5(0, 8, 9), Tz::InvalidParamsException);
    EXPECT_THROW(DistanceEvaluationV5(14, 8, 24), Tz::InvalidParamsException);
    EXPECT_THROW(DistanceEvaluationV5(14, 17, 0), Tz::InvalidParamsException);
}
