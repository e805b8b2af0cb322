// The main road of a scan against its yardsticks, each benchmark beside its baseline in the
// same run. Every benchmark reports the counters "rate" and "baseline" (in the unit that
// bench/check_ratios.py names for it) and "ratio" = rate / baseline, which check_ratios.py
// compares with its target:
//
//   bench_main_road --benchmark_format=json | bench/check_ratios.py
//
// Sizes follow BENCH_SCALE (MainRoadSupport.h); the data is made before the timed loop.
#include "MainRoadSupport.h"

#include "bus/VarnelBusLiteMessage.h"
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

} // namespace

BENCHMARK(BM_Demarshal)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
