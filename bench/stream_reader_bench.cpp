// The raw data stream reader against the recording rate, and the line worker's point kernel
// on one and on eight threads.
//
// StreamReader/<noise compression>: processStreamData over 100 generated lines of 40,000 CSD
// points in 65,536-byte blocks (both halves, the copying evaluator, jump correction with three
// sizes). Counters "points_per_s" and "x_rate" (multiples of 976,562.5 points per second; the
// reader must reach 10).
// LineWorkerKernel/<threads>: getScanPt over every point of the finished sections of that
// stream (version-5 angular calibration), the sections split among the threads. Counter
// "points_per_s" (the eight-thread run must be 6 times faster than the one-thread run) and
// "cpu_ns_per_point" (the CPU time of all threads).
#include "../tests/support/RawDecodeHarness.h"
#include "synthetic/synthetic_stream.h"

#include "bus/reader/ScanDataStreamReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr double RECORDING_RATE = 976562.5;
constexpr uint32_t LINES = 100;
constexpr uint32_t POINTS = 40000;
constexpr uint64_t BLOCK = 65536;

kelvo::test::RawScanSpec spec()
{
    kelvo::test::RawScanSpec s;
    s.pulses = POINTS;
    s.subsample = 1;
    s.columns = 2 * LINES;
    return s;
}

kelvo::test::RawDecodeHarness& harness()
{
    static kelvo::test::RawDecodeHarness h(kelvo::test::makeRawScanRecord(spec()));
    return h;
}

// Surfaces a few metres to a hundred away with measurement noise and a jump now and then.
const std::vector<std::vector<uint8_t>>& blocks()
{
    static const std::vector<std::vector<uint8_t>> out = [] {
        kelvo::test::SyntheticStreamConfig c;
        c.pointsPerLine = POINTS;
        c.lines = LINES;
        c.form = kelvo::test::PointForm::CSD;
        c.referenceHead = c.referenceTail = 1100;
        c.horizontalCount = [](uint32_t l) { return 1000 + (l + 1) * 2621; };
        c.distance = [](uint32_t l, uint32_t i) {
            const double d = 20000.0 + 15000.0 * std::sin(0.0005 * i) + 40.0 * l;
            const uint32_t noise = (l * 7919u + i * 104729u) % 7;
            return static_cast<uint32_t>(d) + noise + ((i * 31u + l) % 997 == 0 ? 2000u : 0u);
        };
        c.reflectance = [](uint32_t l, uint32_t i) { return 600 + (l * 13 + i * 7) % 3000; };
        const kelvo::test::SyntheticStream s(c);
        std::vector<std::vector<uint8_t>> b;
        for (size_t pos = 0; pos < s.bytes().size(); pos += BLOCK)
            b.emplace_back(s.bytes().begin() + static_cast<std::ptrdiff_t>(pos),
                           s.bytes().begin() + static_cast<std::ptrdiff_t>(std::min(pos + BLOCK, s.bytes().size())));
        return b;
    }();
    return out;
}

Kr_1_1::SmartPtr<Tz::ScanDataStreamReader> newReader(uint32_t noiseCompression)
{
    kelvo::test::RawDecodeHarness& h = harness();
    Kr_1_1::SmartPtr<Tz::ScanDataStreamReader> r(new Tz::ScanDataStreamReader());
    Tz::JumpsCorrectionParameters jumps;
    jumps.jumpSizes = {1000, 2000, 3000};
    jumps.tolerance = 20;
    jumps.maxConsecutive = 2;
    r->init(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(h.calib.get()),
            Kr_1_1::SmartPtr<const Tz::Scan2DataDistCalib>(h.distCalib.get()), h.mappers->getHorAngleCoverter(),
            h.mappers->getRowToTheta(), h.view->getOffsetOfFirstSavedRow(), LINES, h.view->getRowStartAngle(),
            h.view->getRowEndAngle(), 0.0, 2.0 * 3.141592653589793, Tz::ScanLineCodeInfo::BOTH_HALVES, {1, 0},
            noiseCompression, false, 153.5, 2047, 0.0, 700, Tz::ScannerHWBase::DISTANCE_EVALUATION_V7_FIVE_PHASES,
            jumps, 1, false);
    return r;
}

void StreamReader(benchmark::State& state)
{
    const auto noise = static_cast<uint32_t>(state.range(0));
    const auto& data = blocks();
    uint64_t sections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Kr_1_1::SmartPtr<Tz::ScanDataStreamReader> reader = newReader(noise);
        state.ResumeTiming();
        for (const std::vector<uint8_t>& b : data)
            reader->processStreamData(b, nullptr);
        state.PauseTiming();
        sections = reader->finishedSections.size();
        reader = nullptr;
        state.ResumeTiming();
    }
    const double points = double(LINES) * POINTS * double(state.iterations());
    state.counters["sections"] = double(sections);
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["x_rate"] = benchmark::Counter(points / RECORDING_RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(StreamReader)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<Kr_1_1::SmartPtr<Tz::ScanLineDistSection>>& finished()
{
    static const std::vector<Kr_1_1::SmartPtr<Tz::ScanLineDistSection>> out = [] {
        Kr_1_1::SmartPtr<Tz::ScanDataStreamReader> reader = newReader(1);
        for (const std::vector<uint8_t>& b : blocks())
            reader->processStreamData(b, nullptr);
        std::vector<Kr_1_1::SmartPtr<Tz::ScanLineDistSection>> s(reader->finishedSections.begin(),
                                                                 reader->finishedSections.end());
        // The line worker's records of every column, so the angles come from the calibration.
        kelvo::test::RawDecodeHarness& h = harness();
        for (const auto& x : s)
            h.calib->setHorAngleAndIndex(static_cast<int>(x->getProposedColumn()), x->getHorAngles(),
                                         x->getHorEncoderIndex(), x->getScanHalf() != Tz::FIRST_SCAN_HALF ? 3 : 1);
        return s;
    }();
    return out;
}

// User and system time of the whole process, in seconds.
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void LineWorkerKernel(benchmark::State& state)
{
    const auto threads = static_cast<size_t>(state.range(0));
    const auto& sections = finished();
    uint64_t points = 0;
    for (const auto& s : sections)
        points += s->size();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::atomic<double> sink{0.0};
        const auto work = [&] {
            double sum = 0.0;
            for (size_t k; (k = next.fetch_add(1)) < sections.size();) {
                const Tz::ScanLineDistSection& s = *sections[k];
                for (uint64_t i = 0; i < s.size(); ++i) {
                    double d;
                    int r, m;
                    const auto& p = s.getScanPt(i, d, r, m);
                    sum += p.x + d;
                }
            }
            sink.fetch_add(sum);
        };
        std::vector<std::thread> pool;
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (auto& t : pool)
            t.join();
        benchmark::DoNotOptimize(sink.load());
    }
    const double total = double(points) * double(state.iterations());
    state.counters["points_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    // CPU time of all threads per point: equal on one and on eight threads when the threads do
    // not slow each other down, whatever else runs on the machine.
    state.counters["cpu_ns_per_point"] = (processCpuSeconds() - cpuBefore) * 1e9 / total;
}
BENCHMARK(LineWorkerKernel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
