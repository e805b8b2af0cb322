// The frame writer against memcpy: 16 KiB payloads marshalled into a raw consumer that
// does nothing, and the same bytes copied with memcpy, in the same run. MarshalVsMemcpy
// reports the writer's throughput as a fraction of memcpy's (counter "ratio").
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteProtocol.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t PAYLOAD = 16384;

// Returning true tells the writer that each write succeeded, and DoNotOptimize keeps the arguments
// alive, so what is timed is the writer's own work.
class NullRaw : public RawMessageProcessor {
public:
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(length);
        return true;
    }
};

Tz::VarnelBusLiteMessage payloadMessage()
{
    Tz::VarnelBusLiteMessage m("SCN", PAYLOAD);
    // The factor 131 is odd, so each run of 256 bytes holds every byte value once; k = 2 gives
    // 262, stored as 6.
    for (uint32_t k = 0; k < PAYLOAD; ++k)
        m.getData()[k] = static_cast<uint8_t>(k * 131);
    m.setTime(43200000);
    return m;
}

void Marshal16K(benchmark::State& state)
{
    const Tz::VarnelBusLiteMessage m = payloadMessage();
    NullRaw raw;
    Tz::VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(writer.marshall(m));
    // Counts payload bytes only, without what the writer adds, so the figure compares directly
    // with Memcpy16K.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAYLOAD);
}

void Memcpy16K(benchmark::State& state)
{
    const Tz::VarnelBusLiteMessage m = payloadMessage();
    // The copy starts at offset 13 and ends at 13 + 16,384 = 16,397, within the 16,400 bytes
    // allocated.
    std::vector<uint8_t> dest(PAYLOAD + 16);
    for (auto _ : state) {
        std::memcpy(dest.data() + 13, m.getData(), PAYLOAD);
        benchmark::DoNotOptimize(dest.data());
        // Makes the copied bytes count as observed, so that no memcpy is dropped as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAYLOAD);
}

// Both in one loop, timed in alternating batches, so they share the machine's state.
void MarshalVsMemcpy(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const Tz::VarnelBusLiteMessage m = payloadMessage();
    NullRaw raw;
    Tz::VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(true);
    std::vector<uint8_t> dest(PAYLOAD + 16);
    // One pair of clock readings covers 64 calls, or 1 MiB of payload, which keeps the cost of the
    // clock small beside the work.
    constexpr int BATCH = 64;
    Clock::duration marshalTime{}, copyTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int k = 0; k < BATCH; ++k)
            benchmark::DoNotOptimize(writer.marshall(m));
        auto t1 = Clock::now();
        for (int k = 0; k < BATCH; ++k) {
            std::memcpy(dest.data() + 13, m.getData(), PAYLOAD);
            benchmark::DoNotOptimize(dest.data());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        marshalTime += t1 - t0;
        copyTime += t2 - t1;
    }
    // Equal bytes on both sides turn the throughput ratio into copy time over marshal time: 30 us
    // against 40 us gives 0.75. The guard avoids dividing by zero when no time was measured.
    state.counters["ratio"] = marshalTime.count() > 0
                                  ? static_cast<double>(copyTime.count()) / static_cast<double>(marshalTime.count())
                                  : 0.0;
    // The factor 2 is there because each iteration moves the batch twice, once per side: 64 x
    // 16,384 x 2 = 2,097,152 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BATCH * PAYLOAD * 2);
}

} // namespace

BENCHMARK(Marshal16K);
BENCHMARK(Memcpy16K);
BENCHMARK(MarshalVsMemcpy);
BENCHMARK_MAIN();
