// Phase-to-distance evaluation against the recording rate: 10^7 evaluations of records made
// by the host's forward model (a pool of 2^20 distinct records, cycled), for evaluation types
// 0 and 1, on one thread. The copying evaluator runs on the same records beside it.
// Counters: "points_per_s" and "x_rate" (multiples of 976,562.5 points per second; the
// phase evaluation must reach 20).
#include "bus/ScanPtCopyAndFilter.h"
#include "bus/ScanPtPhaseToDistV5.h"

#include "host/base/DistanceEvaluationV5.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr double RECORDING_RATE = 976562.5;
constexpr size_t POOL = size_t(1) << 20;
constexpr int64_t EVALUATIONS = 10000000;

const std::vector<Tz::ScanPtHwStage0>& records(int type)
{
    static std::vector<Tz::ScanPtHwStage0> pools[2];
    std::vector<Tz::ScanPtHwStage0>& pool = pools[type];
    if (pool.empty()) {
        std::mt19937_64 rng(uint64_t(type) + 1);
        const uint64_t range = type == 0 ? 2097152 : 8388608;
        pool.reserve(POOL);
        for (size_t k = 0; k < POOL; ++k) {
            const uint64_t d = rng() % range;
            const auto p = *Tz::DistanceEvaluationV5::forwardModel(d, type);
            const auto c = [&](int i) { return uint32_t(p[i]) >> 9 & 0xFF; };
            pool.emplace_back(0x80000000u | uint32_t(rng() & 0xFFF), (uint32_t(p[0]) & 0x3FFF) | c(1) << 15 | c(2) << 24,
                              0xA0000000u | uint32_t(d), c(3) | c(4) << 8 | c(5) << 16);
        }
    }
    return pool;
}

void run(benchmark::State& state, const Tz::ScanPtPhaseToDistanceEvaluationInterf& eval, int type)
{
    const std::vector<Tz::ScanPtHwStage0>& pool = records(type);
    Tz::ScanPtHwStage1 out;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int64_t k = 0; k < EVALUATIONS; ++k) {
            eval.evaluate(pool[size_t(k) & (POOL - 1)], out);
            sum += out.distance;
        }
        benchmark::DoNotOptimize(sum);
    }
    const double points = double(EVALUATIONS) * double(state.iterations());
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["x_rate"] = benchmark::Counter(points / RECORDING_RATE, benchmark::Counter::kIsRate);
}

void PhaseEvaluation(benchmark::State& state)
{
    const int type = int(state.range(0));
    const Tz::ScanPtPhaseToDistV5 eval(static_cast<Tz::ScannerHWBase::DistanceEvaluationType>(type));
    run(state, eval, type);
}

void CopyAndFilter(benchmark::State& state)
{
    const Tz::ScanPtCopyAndFilter eval;
    run(state, eval, int(state.range(0)));
}

} // namespace

BENCHMARK(PhaseEvaluation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyAndFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
