// The inclinometer's evaluations (counters "rate", "baseline", "ratio" = rate / baseline, as
// bench/check_ratios.py reads them):
//   BM_SinglePointEvaluation   evaluations/s of a single-point fit over 10,000 samples
//                              against LinearSolver::solve of the same 20,000 x 2 rows
//                              (the rows form: a vector of rows and the right side)
//   BM_ProcessorWithSinglePoint  samples/s of the processor after an INC 2 over 5,000
//                              samples (every sample evaluates the whole buffer: quadratic
//                              by design); reported, no target
//
//   bench_inclinometer --benchmark_format=json | bench/check_ratios.py
#include "MainRoadSupport.h"
#include "support/InclinometerSamples.h"

#include "bus/Inclinometer.h"
#include "host/numerics/LinearSolver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;
using kelvo::test::InclinometerSamples;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

InclinometerSamples turn(uint32_t samples)
{
    // The remaining fields keep their defaults, and the benchmark below reads the same truth back
    // through s.truth(), so the generated samples and the solver's rows share one set of scales
    // and phases.
    kelvo::test::InclinometerTruth t;
    t.samplesPerTurn = samples;
    // The solver rows of the benchmark have no column for a constant and subtract none from the
    // readings, so both offsets must be zero here.
    t.constX = t.constY = 0.0;
    return InclinometerSamples(t);
}

// Each record is copied into a node of its own, in record order, so the buffer does not depend on
// the sample set afterwards.
Kr_1_1::SmartPtr<Tz::NodeBuffer> bufferOf(const InclinometerSamples& s)
{
    Kr_1_1::SmartPtr<Tz::NodeBuffer> b(new Tz::NodeBuffer());
    for (const auto& d : s.records())
        b->pushBack(Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(new Tz::InclinationData(d)));
    return b;
}

void BM_SinglePointEvaluation(benchmark::State& state)
{
    const InclinometerSamples s = turn(10000);
    const auto buffer = bufferOf(s);
    const auto record = s.record();
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> params(record.get());
    Tz::InclinationDataSinglePointEvaluator e(Tz::InclinationDataSinglePointEvaluator::FIT,
                                              Kr_1_1::SmartPtr<const Tz::NodeBuffer>(buffer.get()));
    // The same rows for the solver alone.
    const auto& t = s.truth();
    // Sample k gives two equations: row k for x and row 10000 + k for y, so sample 3 fills rows 3
    // and 10003. The literal 10000 must match the count given to turn().
    Tz::LinearSolver::Rows a(2 * 10000);
    std::vector<double> b(2 * 10000);
    for (size_t k = 0; k < 10000; ++k) {
        const auto& p = s.placed()[k];
        // The two unknowns multiply the cosine and the negative sine. At alpha = phaseX with scale
        // and weight 1 the row is {1, 0}, and the reading is the first unknown itself. The weight
        // stands on both sides, so it scales the residual without moving an exact solution.
        a[k] = {std::cos(p.alpha - t.phaseX) * t.scaleX * p.weight, -std::sin(p.alpha - t.phaseX) * t.scaleX * p.weight};
        b[k] = p.rx * p.weight;
        a[10000 + k] = {std::cos(p.alpha - t.phaseY) * t.scaleY * p.weight,
                        -std::sin(p.alpha - t.phaseY) * t.scaleY * p.weight};
        b[10000 + k] = p.ry * p.weight;
    }
    // The braces matter: a duration without an initializer would start with an indeterminate
    // value.
    Clock::duration evaluation{}, solve{};
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto f = e.evaluate(params);
        // The sink stands before the next clock reading, so the result has to be computed inside
        // its own interval.
        benchmark::DoNotOptimize(f);
        auto t1 = Clock::now();
        auto x = Tz::LinearSolver::solve(a, b);
        benchmark::DoNotOptimize(x);
        auto t2 = Clock::now();
        evaluation += t1 - t0;
        solve += t2 - t1;
        ++n;
    }
    // Both rates use the same n, so the ratio is solve time over evaluation time: 4 ms per
    // evaluation and 2 ms per solve give 0.5.
    const double rate = double(n) / seconds(evaluation);
    const double baseline = double(n) / seconds(solve);
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
}
BENCHMARK(BM_SinglePointEvaluation)->Unit(benchmark::kMillisecond);

void BM_ProcessorWithSinglePoint(benchmark::State& state)
{
    const InclinometerSamples s = turn(5000);
    const auto record = s.record();
    // The INC must be first in the list, because the messages are processed in order and it has to
    // precede each sample.
    std::vector<Tz::VarnelBusLiteMessage> messages{InclinometerSamples::inc(2)};
    for (const auto& d : s.records())
        messages.push_back(InclinometerSamples::ind(d));
    int64_t samples = 0;
    for (auto _ : state) {
        // Each pass starts from an empty buffer and a new processor; a reused buffer would make
        // later passes evaluate more samples than the first.
        Kr_1_1::SmartPtr<Tz::NodeBuffer> buffer(new Tz::NodeBuffer());
        Tz::InclinationDataProcessor p(record, buffer);
        for (const auto& m : messages)
            p.process(m);
        samples += int64_t(buffer->getNumElements());
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
// One iteration is fixed because a pass is costly: with the buffer growing from 1 to 5,000
// samples, the evaluations visit 12,502,500 samples in total.
BENCHMARK(BM_ProcessorWithSinglePoint)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
