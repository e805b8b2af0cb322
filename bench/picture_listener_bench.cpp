// The camera picture listener against memcpy, in the same run: 64 MiB of camera messages
// (pictures of 200 KB to 2 MB with their ENC, PIC and SCB messages) in each payload form,
// built before timing, into a fresh listener per iteration; baseline: memcpy of the same
// payload bytes into a preallocated buffer.
//   rate      MB/s of payload bytes through the listener
//   baseline  MB/s of memcpy of those bytes
//   ratio     rate / baseline (targets in bench/check_ratios.py)
#include "MainRoadSupport.h"

#include "color/ColorPictureListener.h"
#include "synthetic/CameraStream.h"

#include "bus/VarnelBusLiteMessage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kelvo::test::CameraPayload;

constexpr uint64_t FULL_BYTES = uint64_t(64) << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t payloadBytes(const std::vector<Tz::VarnelBusLiteMessage>& messages)
{
    uint64_t n = 0;
    for (const auto& m : messages)
        n += m.getLength();
    return n;
}

// Shots until the payload bytes reach `bytes`; sizes from 680 x 454 to 2100 x 1404 give
// JPEGs of about 200 KB to 2 MB.
std::vector<Tz::VarnelBusLiteMessage> cameraMessages(CameraPayload payload, uint64_t bytes, uint32_t& pictures,
                                                     uint64_t& smallest, uint64_t& largest)
{
    kelvo::test::CameraStreamConfig c;
    c.payload = payload;
    c.seed = 40;
    c.imageNoise = 60;
    std::vector<Tz::VarnelBusLiteMessage> out;
    pictures = 0;
    smallest = UINT64_MAX;
    largest = 0;
    for (uint32_t k = 0; payloadBytes(out) < bytes; ++k) {
        const int step = static_cast<int>(k * 7 % 11);
        c.size = [step](uint32_t) { return std::pair<int, int>(680 + 142 * step, 454 + 95 * step); };
        const uint64_t n = kelvo::test::CameraStream::makeShot(c, k, k * 1000 + 17, 500 + k, out).bytes.size();
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
        ++pictures;
    }
    return out;
}

void BM_PictureListener(benchmark::State& state, CameraPayload payload)
{
    uint32_t pictures = 0;
    uint64_t smallest = 0, largest = 0;
    const std::vector<Tz::VarnelBusLiteMessage> messages =
        cameraMessages(payload, kelvo::bench::scaled(FULL_BYTES, 1 << 20), pictures, smallest, largest);
    const uint64_t bytes = payloadBytes(messages);
    std::vector<uint8_t> dest(bytes);
    Clock::duration listenTime{}, copyTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        uint32_t received = 0;
        {
            Tz::ColorPictureListener listener(2);
            for (const auto& m : messages)
                listener.process(m);
            received = listener.getNumPicturesReceived();
            benchmark::DoNotOptimize(listener.getNumPictures());
        }
        auto t1 = Clock::now();
        uint8_t* out = dest.data();
        for (const auto& m : messages) {
            std::memcpy(out, m.getData(), m.getLength());
            out += m.getLength();
        }
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        listenTime += t1 - t0;
        copyTime += t2 - t1;
        if (received != pictures) {
            state.SkipWithError("the listener lost pictures");
            break;
        }
    }
    const double passes = static_cast<double>(state.iterations());
    const double rate = passes * static_cast<double>(bytes) / seconds(listenTime) * 1e-6;
    const double baseline = passes * static_cast<double>(bytes) / seconds(copyTime) * 1e-6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["pictures"] = pictures;
    state.counters["smallest_picture"] = static_cast<double>(smallest);
    state.counters["largest_picture"] = static_cast<double>(largest);
    state.counters["scale"] = kelvo::bench::scale();
}

} // namespace

BENCHMARK_CAPTURE(BM_PictureListener, COO, CameraPayload::COO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PictureListener, COL, CameraPayload::COL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PictureListener, COR, CameraPayload::COR)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
