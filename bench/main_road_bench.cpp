// The main road of a scan against its yardsticks, each benchmark beside its baseline in the
// same run. Every benchmark reports the counters "rate" and "baseline" (in the unit that
// bench/check_ratios.py names for it) and "ratio" = rate / baseline, which check_ratios.py
// compares with its target:
//
//   bench_main_road --benchmark_format=json | bench/check_ratios.py
//
// Sizes follow BENCH_SCALE (MainRoadSupport.h); the data is made before the timed loop.
#include "MainRoadSupport.h"

#include "../tests/support/synthetic_stream.h"

#include "bus/ScanlineParser.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------------------------------------
// BM_Demarshal: stamped frames (16 KiB payloads, small frames between) read in 65,536-byte
// blocks into a consumer that only counts; baseline: memcpy of the same blocks.

constexpr size_t BLOCK = 65536;
constexpr uint64_t DEMARSHAL_FULL_BYTES = uint64_t(256) << 20;

class AppendRaw : public RawMessageProcessor {
public:
    explicit AppendRaw(std::vector<uint8_t>& out) : out_(out) {}
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        out_.insert(out_.end(), bytes, bytes + length);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
};

class CountMessages : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const Tz::VarnelBusLiteMessage& m) override
    {
        ++count;
        benchmark::DoNotOptimize(m.getData());
        return true;
    }
    uint64_t count = 0;
};

Tz::VarnelBusLiteMessage message(const char* type, uint16_t length, uint8_t seed)
{
    Tz::VarnelBusLiteMessage m(type, length);
    for (uint16_t k = 0; k < length; ++k)
        m.getData()[k] = static_cast<uint8_t>(seed + k * 131);
    return m;
}

// Frames written by the project's frame writer until `bytes` are reached; `messages` counts them.
std::vector<uint8_t> stampedFrames(uint64_t bytes, uint64_t& messages)
{
    std::vector<uint8_t> out;
    out.reserve(bytes + 20000);
    AppendRaw raw(out);
    Tz::VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(true);
    Tz::VarnelBusLiteMessage scn = message("SCN", 16384, 1), enc = message("ENC", 8, 2), inf = message("INF", 2, 3),
                             dat = message("DAT", 1, 4);
    messages = 0;
    for (uint32_t t = 0; out.size() < bytes; ++t) {
        for (Tz::VarnelBusLiteMessage* m : {&scn, &enc, &inf, &dat}) {
            m->setTime(t % 86400000u);
            writer.marshall(*m);
            ++messages;
        }
    }
    return out;
}

void BM_Demarshal(benchmark::State& state)
{
    uint64_t messages = 0;
    const std::vector<uint8_t> frames = stampedFrames(kelvo::bench::scaled(DEMARSHAL_FULL_BYTES, BLOCK), messages);
    std::vector<uint8_t> dest(BLOCK);
    Clock::duration readTime{}, copyTime{};
    for (auto _ : state) {
        CountMessages sink;
        auto t0 = Clock::now();
        {
            Tz::VarnelBusLiteDeMarshaller reader(sink);
            for (size_t pos = 0; pos < frames.size(); pos += BLOCK)
                reader.process(std::min(BLOCK, frames.size() - pos), frames.data() + pos);
        }
        auto t1 = Clock::now();
        for (size_t pos = 0; pos < frames.size(); pos += BLOCK) {
            std::memcpy(dest.data(), frames.data() + pos, std::min(BLOCK, frames.size() - pos));
            benchmark::DoNotOptimize(dest.data());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        readTime += t1 - t0;
        copyTime += t2 - t1;
        if (sink.count != messages) {
            state.SkipWithError("the reader lost messages");
            break;
        }
    }
    const double passes = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(frames.size());
    const double rate = passes * bytes / seconds(readTime) * 1e-9;
    const double baseline = passes * bytes / seconds(copyTime) * 1e-9;
    state.counters["rate"] = rate;          // GB/s read into messages
    state.counters["baseline"] = baseline;  // GB/s memcpy of the same blocks
    state.counters["memcpy_GBps"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["bytes"] = bytes;
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["scale"] = kelvo::bench::scale();
}

// ---------------------------------------------------------------------------------------------
// BM_ParseScanLines: 100 lines of 40,000 points from the synthetic stream, read in
// 65,536-byte blocks through the reader, the selection byte filter and the distributor into
// the parser, whose lines a null consumer drops; baseline: the recording rate.

constexpr uint32_t PARSE_FULL_LINES = 100;
constexpr uint32_t POINTS_PER_LINE = 40000;

void BM_ParseScanLines(benchmark::State& state, kelvo::test::PointForm form)
{
    kelvo::test::SyntheticStreamConfig config;
    config.form = form;
    config.pointsPerLine = POINTS_PER_LINE;
    config.lines = static_cast<uint32_t>(kelvo::bench::scaled(PARSE_FULL_LINES));
    config.encoderEvery = 1000;
    config.referenceHead = 30;
    config.referenceTail = 30;
    config.stamps = true;
    const kelvo::test::SyntheticStream stream(config);
    const std::vector<uint8_t>& bytes = stream.bytes();

    Clock::duration parseTime{};
    uint64_t lines = 0;
    for (auto _ : state) {
        Tz::ScanlineParser parser;
        parser.init(POINTS_PER_LINE, true, 700, true, false);
        Tz::VarnelBusLiteMessageDistributor distributor;
        distributor.addProcessor(&parser);
        Tz::VarnelBusLiteSelectionByteFilter filter(&distributor, 0);
        Tz::VarnelBusLiteDeMarshaller reader(filter);
        lines = 0;
        auto t0 = Clock::now();
        for (size_t pos = 0; pos < bytes.size(); pos += BLOCK) {
            reader.process(std::min(BLOCK, bytes.size() - pos), bytes.data() + pos);
            lines += parser.finishedLines.size();
            parser.finishedLines.clear();
        }
        parseTime += Clock::now() - t0;
        if (lines != config.lines || parser.getNumErrors() != 0) {
            state.SkipWithError("the parser lost lines or found errors");
            break;
        }
    }
    const double points = static_cast<double>(config.lines) * POINTS_PER_LINE;
    const double rate = static_cast<double>(state.iterations()) * points / seconds(parseTime);
    state.counters["rate"] = rate;  // points/s
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["points"] = points;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["scale"] = kelvo::bench::scale();
}

} // namespace

BENCHMARK(BM_Demarshal)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseScanLines, SCN, kelvo::test::PointForm::SCN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseScanLines, CSD, kelvo::test::PointForm::CSD)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
