// Pixel weights and the reference-picture correction against their yardsticks, in the same run.
//
// BM_ComputeWeight: 10^7 random pixels of a prepared 1920 x 1080 picture (CameraScene's
// nominal camera) whose table is attached.
//   rate      lookups per second
//   baseline  reads per second of the same cells from a std::vector<std::vector<float>>
//   ratio     rate / baseline (goal 0.8)
//   build_ms  the table's build time for one picture (goal below 50 ms)
// BM_ReferenceCorrection: every pixel of a 1920 x 1080 picture through the reference
// correction, row by row as the corrected bitmap makes it (applyColorCorrectionToRow), with a
// 480 x 270 vignette reference.
//   rate      pixels per second
//   baseline  pixels per second of a per-channel 256-entry lookup over the same pixels
//   ratio     rate / baseline (goal 0.5)
#include "MainRoadSupport.h"

#include "color/KelvoPicture.h"
#include "synthetic/CameraScene.h"

#include "host/scanner/ScannerFields.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Picture {
    Picture()
    {
        record = kelvo::test::CameraScene::record(0, 1920, 1080);
        hardware = Kr_1_1::SmartPtr<Tz::ScannerHW>(new Tz::ScannerHW(record));
        auto* field = record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD, true).get();
        const auto placement = kelvo::test::CameraScene::placements(*hardware, 1, 1, false, 0.2, 0.2).front();
        picture = Kr_1_1::SmartPtr<Tz::Picture>(new Tz::Picture());
        Tz::PictureListener::PictureData d;
        d.horizontalEncoder = placement.horizontalEncoder;
        d.verticalEncoder = placement.mirrorEncoder;
        data = Tz::KelvoPicture::get(picture.get());
        data->setPicturesAttributesFromPictureData(d);
        if (!data->prepareForColorize(field, hardware.get()))
            throw std::runtime_error("bench: the picture does not prepare");
    }
    host::testkit::AppSettingsScope settings;
    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    Kr_1_1::SmartPtr<Tz::ScannerHW> hardware;
    Kr_1_1::SmartPtr<Tz::Picture> picture;
    Tz::KelvoPicture* data = nullptr;
};

void BM_ComputeWeight(benchmark::State& state)
{
    const Tz::KelvoPicture::WeightCacheTablesUser tables;
    Picture p;
    const auto b0 = Clock::now();
    p.data->computeWeight(0, 0);
    const double buildMs = 1e3 * seconds(Clock::now() - b0);
    const std::vector<std::vector<float>> plain = p.data->getCachedV6Values().weightTable->weights;
    const size_t n = kelvo::bench::scaled(10000000, 100000);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(0, 1919), v(0, 1079);
    std::vector<std::pair<int, int>> pixels(n);
    for (auto& q : pixels)
        q = {u(rng), v(rng)};
    // Each weight is stored, as a caller keeps it per pixel.
    std::vector<double> weights(n);
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < n; ++i)
            weights[i] = p.data->computeWeight(pixels[i].first, pixels[i].second);
        benchmark::DoNotOptimize(weights.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (size_t i = 0; i < n; ++i)
            weights[i] = plain[static_cast<size_t>(pixels[i].first >> 3)][static_cast<size_t>(pixels[i].second >> 3)];
        benchmark::DoNotOptimize(weights.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(n);
    state.counters["rate"] = total / seconds(ours);
    state.counters["baseline"] = total / seconds(theirs);
    state.counters["ratio"] = seconds(theirs) / seconds(ours);
    state.counters["build_ms"] = buildMs;
    state.counters["scale"] = kelvo::bench::scale();
}

void BM_ReferenceCorrection(benchmark::State& state)
{
    Picture p;
    auto& c = const_cast<Tz::KelvoPicture::CachedV6Values&>(p.data->getCachedV6Values());
    c.referenceWidth = 480;
    c.referenceHeight = 270;
    c.referenceScaleX = 0.25;
    c.referenceScaleY = 0.25;
    p.data->cacheReferenceIndex();
    std::mt19937 rng(9);
    // A vignette's correction, as a scan's reference picture gives it: 0 in the middle, up to
    // about 300 in the corners, blue a little more than red.
    std::vector<short> reference(480 * 270 * 3);
    for (int x = 0; x < 480; ++x)
        for (int y = 0; y < 270; ++y) {
            const double dx = (x - 240) / 240.0, dy = (y - 135) / 135.0;
            for (int k = 0; k < 3; ++k)
                reference[(static_cast<size_t>(x) * 270 + static_cast<size_t>(y)) * 3 + static_cast<size_t>(k)] =
                    static_cast<short>((130 + 20 * k) * (dx * dx + dy * dy));
        }
    const int height = static_cast<int>(kelvo::bench::scaled(1080, 16));
    std::vector<uint32_t> in(static_cast<size_t>(1920) * static_cast<size_t>(height)), out(in.size());
    for (uint32_t& x : in)
        x = static_cast<uint32_t>(rng()) & 0xFFFFFF;
    std::array<std::array<uint8_t, 256>, 3> lut{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
            lut[k][i] = static_cast<uint8_t>((i * (200 + k)) >> 8);
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int y = 0; y < height; ++y) {
            const size_t i = static_cast<size_t>(y) * 1920;
            p.data->applyColorCorrectionToRow(y, 0, in.data() + i, out.data() + i, 1920, reference);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (size_t i = 0; i < in.size(); ++i) {
            const uint32_t v = in[i];
            out[i] = lut[0][v & 0xFF] | static_cast<uint32_t>(lut[1][v >> 8 & 0xFF]) << 8 |
                     static_cast<uint32_t>(lut[2][v >> 16 & 0xFF]) << 16;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(in.size());
    state.counters["rate"] = total / seconds(ours);
    state.counters["baseline"] = total / seconds(theirs);
    state.counters["ratio"] = seconds(theirs) / seconds(ours);
    state.counters["scale"] = kelvo::bench::scale();
}

} // namespace

BENCHMARK(BM_ComputeWeight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCorrection)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
