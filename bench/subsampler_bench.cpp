// The median line subsampler of stored points against the mean one on the same lines, group
// size 2 (counters "rate", "baseline", "ratio" = rate / baseline, as bench/check_ratios.py
// reads them). Neither allocates per call once the median's work vectors have grown.
//
//   bench_subsampler --benchmark_format=json | bench/check_ratios.py
#include "MainRoadSupport.h"

#include "bus/LineSubsampler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Pt = Kr_1_1::ScanPtColor<double>;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Gives each line the same repeatable values, so both subsamplers see equal input. For l = 1, i =
// 2 the value is 1 + 0.001 * 27 = 1.027; the modulus keeps values between 1.0 and 1.996.
std::vector<Tz::ScanLineBase<Pt>> lines(int count, int points)
{
    std::vector<Tz::ScanLineBase<Pt>> out;
    for (int l = 0; l < count; ++l) {
        Tz::ScanLineBase<Pt> line(points);
        line.setNumPoints(points);
        line.setLineIndex(l);
        for (int i = 0; i < points; ++i) {
            Pt p;
            p.value = 1.0 + 0.001 * ((i * 7 + l * 13) % 997);
            p.color.setRawReflectance(static_cast<uint16_t>((i * 31 + l) % 4096));
            line[static_cast<size_t>(i)] = p;
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Returns output points per second over the lines for which process() returns true. A call that
// returns false adds time but no points.
double run(Tz::LineSubsampler<Pt>& s, const std::vector<Tz::ScanLineBase<Pt>>& in, double& sink)
{
    const auto start = Clock::now();
    int64_t points = 0;
    for (size_t l = 0; l < in.size(); ++l)
        if (s.process(in[l], static_cast<int>(l))) {
            const auto& out = s.getOutputLine();
            points += out.getNumPoints();
            // Reading a result into the caller's sink, which later goes to DoNotOptimize, keeps
            // the work observable.
            sink += out[0].value;
        }
    return double(points) / seconds(Clock::now() - start);
}

void BM_MedianSubsampler(benchmark::State& state)
{
    // The floor of 0.05 means that a small scale still leaves 20000 * 0.05 = 1000 points per line.
    const auto in = lines(64, static_cast<int>(20000 * std::max(0.05, kelvo::bench::scale())));
    // Both live outside the loop, so what they have grown is kept from one iteration to the next.
    Tz::LineMedianSubsampler<Pt> median(2);
    Tz::LineMeanSubsampler<Pt> mean(2);
    double sink = 0.0, rate = 0.0, baseline = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        rate += run(median, in, sink);
        baseline += run(mean, in, sink);
        ++n;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["rate"] = rate / double(n);
    state.counters["baseline"] = baseline / double(n);
    // Both sums cover the same n iterations, so n cancels and the sums can be divided directly.
    state.counters["ratio"] = rate / baseline;
}
BENCHMARK(BM_MedianSubsampler)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
