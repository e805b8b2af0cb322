// Encoder index to angle, the path under every row and angle conversion, against the plain
// arithmetic it stands for, timed in alternating batches in the same run (counter "ratio":
// mapper time / plain time):
// - HomogenVsPlain: the homogeneous mapper against (i + 0.5) * step (HomogenInterfaceVsPlain:
//   the same through the interface, one virtual call more per index);
// - CalibVsCos: the calibrated mapper with 4 terms against a loop of 4 std::cos per index.
// Reported on their own: the inverse with 4 terms at N = 2^17, and computeScanHalfAngles per line.
#include "bus/EncoderAngleMapper.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanAreaEvaluation.h"
#include "bus/ScanDataRowToThetaConverter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;
using Kr_1_1::SmartPtr;

constexpr uint32_t INDICES = 10'000'000;
constexpr uint32_t BATCH = 100'000;

const Tz::CompressedEncoderCalibParams FOUR_TERMS({{2e-6, 1.0, 0.3}, {1e-6, 3.0, 1.1}, {5e-7, 4.0, 2.0}, {2e-7, 8.0, 0.7}});

template <class Mapped, class Plain>
void paired(benchmark::State& state, Mapped mapped, Plain plain)
{
    Clock::duration mappedTime{}, plainTime{};
    for (auto _ : state) {
        for (uint32_t start = 0; start < INDICES; start += BATCH) {
            const auto t0 = Clock::now();
            double a = 0.0;
            for (uint32_t i = start; i < start + BATCH; ++i)
                a += mapped(i);
            benchmark::DoNotOptimize(a);
            const auto t1 = Clock::now();
            double b = 0.0;
            for (uint32_t i = start; i < start + BATCH; ++i)
                b += plain(i);
            benchmark::DoNotOptimize(b);
            const auto t2 = Clock::now();
            mappedTime += t1 - t0;
            plainTime += t2 - t1;
        }
    }
    state.counters["ratio"] = static_cast<double>(mappedTime.count()) / static_cast<double>(plainTime.count());
    state.counters["mapped_ns"] = std::chrono::duration<double, std::nano>(mappedTime).count() /
                                  (static_cast<double>(state.iterations()) * INDICES);
    state.counters["plain_ns"] = std::chrono::duration<double, std::nano>(plainTime).count() /
                                 (static_cast<double>(state.iterations()) * INDICES);
}

// Through the mapper's own type, as the calibrated mapper and typed holders call it.
void HomogenVsPlain(benchmark::State& state)
{
    const SmartPtr<const Tz::EncoderAngleMapperHomogen> m(new Tz::EncoderAngleMapperHomogen(1u << 22));
    const Tz::EncoderAngleMapperHomogen* mapper = m.get();
    benchmark::DoNotOptimize(mapper);
    volatile double stepSource = 2.0 * 3.141592653589793 / (1u << 22);
    const double step = stepSource;
    paired(
        state, [mapper](uint32_t i) { return mapper->alphaFromEncoderIndex(i); },
        [step](uint32_t i) { return (i + 0.5) * step; });
}

// Through the interface: one virtual call per index on top.
void HomogenInterfaceVsPlain(benchmark::State& state)
{
    const SmartPtr<const Tz::EncoderAngleMapperInterface> m(new Tz::EncoderAngleMapperHomogen(1u << 22));
    const Tz::EncoderAngleMapperInterface* mapper = m.get();
    benchmark::DoNotOptimize(mapper);
    volatile double stepSource = 2.0 * 3.141592653589793 / (1u << 22);
    const double step = stepSource;
    paired(
        state, [mapper](uint32_t i) { return mapper->alphaFromEncoderIndex(i); },
        [step](uint32_t i) { return (i + 0.5) * step; });
}

void CalibVsCos(benchmark::State& state)
{
    const SmartPtr<const Tz::EncoderAngleMapperInterface> m(new Tz::EncoderAngleMapperCalib(1u << 17, FOUR_TERMS));
    const Tz::EncoderAngleMapperInterface* mapper = m.get();
    benchmark::DoNotOptimize(mapper);
    volatile double scale = 1.0 / (1u << 17);
    const double r = scale;
    paired(
        state, [mapper](uint32_t i) { return mapper->alphaFromEncoderIndex(i); },
        [r](uint32_t i) {
            const double x = i * r;
            return std::cos(x) + std::cos(3.0 * x + 1.1) + std::cos(4.0 * x + 2.0) + std::cos(8.0 * x + 0.7);
        });
}

void InverseFourTerms(benchmark::State& state)
{
    const uint32_t n = 1u << 17;
    const Tz::EncoderAngleMapperCalib m(n, FOUR_TERMS);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.encoderIndexFromAlpha(i * 4.793689960306688e-05 + 1e-6));
        i = (i + 7919) % n;
    }
}

void ScanHalfAnglesPerLine(benchmark::State& state)
{
    const SmartPtr<const Tz::EncoderAngleMapperInterface> mirror(new Tz::EncoderAngleMapperCalib(40000, {}));
    uint32_t first[2];
    Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(mirror, 2, 0.01, first, false);
    Tz::ScanDataRowToThetaConverter rows(mirror);
    rows.init(first, 2, 0.01, 1);
    const Tz::HorizontalAngleConverter hor(
        SmartPtr<const Tz::EncoderAngleMapperInterface>(new Tz::EncoderAngleMapperCalib(524288, {})));
    double hs = 1000.0;
    double out[6];
    for (auto _ : state) {
        hor.computeScanHalfAngles(hs, hs + 40.0, 0, 9000, rows, out[0], out[1], out[2], out[3], out[4], out[5]);
        benchmark::DoNotOptimize(out);
        hs = hs > 520000.0 ? 1000.0 : hs + 40.0;
    }
}

} // namespace

BENCHMARK(HomogenVsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(HomogenInterfaceVsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(CalibVsCos)->Unit(benchmark::kMillisecond);
BENCHMARK(InverseFourTerms);
BENCHMARK(ScanHalfAnglesPerLine);
BENCHMARK_MAIN();
