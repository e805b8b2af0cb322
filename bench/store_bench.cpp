// Point stores and statistics against the plain loops they stand for, timed in alternating
// batches in the same run (counter "ratio": store time / baseline time):
// - RoundedSetAdd: 10^7 reflectance values (0..2047) added to a rounded statistics set
//   against incrementing a flat counter array with the same keys.
#include "scan/stats/StatisticValLimits.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, Clock::duration subject, Clock::duration baseline, double items)
{
    state.counters["ratio"] = static_cast<double>(subject.count()) / static_cast<double>(baseline.count());
    state.counters["subject_ns"] = std::chrono::duration<double, std::nano>(subject).count() / items;
    state.counters["baseline_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / items;
}

void RoundedSetAdd(benchmark::State& state)
{
    constexpr size_t N = 10'000'000;
    constexpr size_t BATCH = 100'000;
    std::vector<double> values(N);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> refl(0, 2047);
    for (double& v : values)
        v = refl(rng);
    Clock::duration setTime{}, flatTime{};
    for (auto _ : state) {
        Tz::StatisticValLimitsSetRounded<double> set(0, 0, 0, 0, 1.0);
        std::vector<int32_t> flat(2048);
        for (size_t start = 0; start < N; start += BATCH) {
            const auto t0 = Clock::now();
            for (size_t i = start; i < start + BATCH; ++i)
                set.add(values[i]);
            const auto t1 = Clock::now();
            for (size_t i = start; i < start + BATCH; ++i)
                ++flat[static_cast<size_t>(std::floor(values[i] / 1.0))];
            benchmark::DoNotOptimize(flat.data());
            const auto t2 = Clock::now();
            setTime += t1 - t0;
            flatTime += t2 - t1;
        }
        benchmark::DoNotOptimize(set.count);
    }
    report(state, setTime, flatTime, static_cast<double>(state.iterations()) * N);
}
BENCHMARK(RoundedSetAdd)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
