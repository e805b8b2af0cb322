// Bitmap rendering of a whole scan, grey through the host's type-0 map, at the target
// resolution of 10,144 rows x 4,268 columns (BENCH_SCALE divides the rows; 1/64 unless set).
// Baselines in the same run:
// - BM_Bitmap/bands:1: the Cartesian store on one band against a plain loop that reads the
//   same 18-byte records from a std::vector and writes one BGR pixel each through a
//   2,048-entry table (counter "ratio": rendering rate / loop rate, target 0.1);
// - BM_Bitmap/bands:8: eight bands (application settings attribute 1001) against one band of
//   the same run (counter "ratio_bands", target 4);
// - BM_BitmapR/bands:1: the distance store (points computed from distance and angles) on one
//   band against the same plain loop, reported only;
// - BM_BitmapProgress/bands:8: eight bands against one with a progress step per row, as the
//   short form the host calls does, reported only.
// The others render without progress, so that they time the rendering alone.
// bench/check_ratios.py reads the JSON output (--benchmark_format=json).
#include "MainRoadSupport.h"

#include "host/imaging/BitmapBase.h"
#include "host/model/MapColor.h"
#include "host/scanner/AppSettings.h"
#include "host/model/Models.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/PointRecords.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Pt = Tz::Scan2DataBase::ScanPt;

constexpr uint64_t FULL_ROWS = 10144;
constexpr int COLS = 4268;

int rows() { return static_cast<int>(kelvo::bench::scaled(FULL_ROWS, 16)); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint16_t reflectanceOf(int row, int col) { return static_cast<uint16_t>((7 * row + 13 * col) % 2048); }

template <class S>
Kr_1_1::SmartPtr<S> makeScan(int rowCount)
{
    Kr_1_1::SmartPtr<S> s(new S);
    s->validateData();
    s->setScannerParam(host::scanner::RecordBuilder::v6()
                           .size(rowCount, COLS)
                           .rowAngles(-1.2, 1.2)
                           .colAngles(0.0, 2.0 * std::numbers::pi)
                           .build());
    s->setColorMode(0x01);
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < COLS; ++c) {
            if constexpr (std::is_same_v<S, Tz::Scan2DataXYZ>) {
                s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(1.0f + c % 5, 2.0f, 0.5f), Tz::reflectionColor(reflectanceOf(r, c))));
            } else {
                s->setDistance(r, c, 1.0 + (r + c) % 97);
                s->setColor(r, c, Tz::reflectionColor(reflectanceOf(r, c)));
            }
        }
    return s;
}

// The plain loop: the same records from a vector, one BGR pixel each through a table.
class PlainLoop {
public:
    explicit PlainLoop(int rowCount) : rows_(rowCount), points_(static_cast<size_t>(rowCount) * COLS)
    {
        for (int r = 0; r < rowCount; ++r)
            for (int c = 0; c < COLS; ++c)
                points_[static_cast<size_t>(r) * COLS + c] =
                    Pt(Kr_1_1::Vec3d<float>(1.0f, 2.0f, 0.5f), Tz::reflectionColor(reflectanceOf(r, c)));
        const Kr_1_1::SmartPtr<const Tz::MapColorImpl> impl = Tz::MapReflectionColor().getImpl();
        for (int i = 0; i < 2048; ++i)
            table_[static_cast<size_t>(i)] = impl->getColor(i).r;
    }

    void run(Tz::BitmapBase& bitmap) const
    {
        for (int y = 0; y < rows_; ++y) {
            unsigned char* out = bitmap.rowPointer(y);
            const Pt* in = points_.data() + static_cast<size_t>(y) * COLS;
            for (int x = 0; x < COLS; ++x, out += 3) {
                const unsigned char v = table_[in[x].color.rawReflectance() & 2047];
                out[0] = v;
                out[1] = v;
                out[2] = v;
            }
        }
        benchmark::DoNotOptimize(bitmap.rowPointer(0));
        benchmark::ClobberMemory();
    }

private:
    int rows_;
    std::vector<Pt> points_;
    std::array<unsigned char, 2048> table_{};
};

// Application settings with 1001 = bands for the scope.
class BandSetting {
public:
    explicit BandSetting(int bands)
    {
        previous_ = Tz::Models::getApplicationSettings();
        Kr_1_1::SmartPtr<Tz::AppInterface> app(new Tz::AppInterface());
        app->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        app->set<int32_t>(1001, bands);
        Tz::Models::setApplicationSettings(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
    }
    ~BandSetting() { Tz::Models::setApplicationSettings(previous_); }

private:
    Kr_1_1::SmartPtr<Tz::AttrContainer> previous_;
};

Clock::duration render(Tz::Scan2DataBase& scan, Tz::BitmapBase& bitmap, int bands, bool progress,
                       benchmark::State& state)
{
    const BandSetting setting(bands);
    const Kr_1_1::SmartPtr<Tz::MapReflectionColor> map = scan.getMapColor(Tz::PointSet::REFL_STAT_NORMAL);
    const auto t0 = Clock::now();
    const int result =
        scan.grey2Bitmap(bitmap, Kr_1_1::SVec2d<int>(1, 0), *map, Kr_1_1::SVec2d<int>(-1, -1), progress, true, 0);
    const auto t1 = Clock::now();
    if (result != 0)
        state.SkipWithError("grey2Bitmap failed");
    return t1 - t0;
}

template <class S>
void renderAgainstLoop(benchmark::State& state, int bands, bool progress = false)
{
    const int rowCount = rows();
    const Kr_1_1::SmartPtr<S> scan = makeScan<S>(rowCount);
    const PlainLoop loop(rowCount);
    Kr_1_1::SmartPtr<Tz::BitmapBase> bitmap(new Tz::BitmapBase(COLS, rowCount));
    Clock::duration subject{}, oneBand{}, plain{};
    for (auto _ : state) {
        subject += render(*scan, *bitmap, bands, progress, state);
        if (bands > 1)
            oneBand += render(*scan, *bitmap, 1, progress, state);
        const auto t0 = Clock::now();
        loop.run(*bitmap);
        plain += Clock::now() - t0;
    }
    const double pixels = static_cast<double>(state.iterations()) * rowCount * COLS;
    const double rate = pixels / seconds(subject) * 1e-6;
    const double baseline = pixels / seconds(plain) * 1e-6;
    state.counters["rate"] = rate;          // Mpixel/s rendered
    state.counters["baseline"] = baseline;  // Mpixel/s of the plain loop
    state.counters["ratio"] = rate / baseline;
    if (bands > 1) {
        const double single = pixels / seconds(oneBand) * 1e-6;
        state.counters["baseline_bands"] = single;  // Mpixel/s of one band
        state.counters["ratio_bands"] = rate / single;
    }
    state.counters["pixels"] = static_cast<double>(rowCount) * COLS;
    state.counters["scale"] = kelvo::bench::scale();
}

void BM_Bitmap(benchmark::State& state) { renderAgainstLoop<Tz::Scan2DataXYZ>(state, static_cast<int>(state.range(0))); }
void BM_BitmapR(benchmark::State& state) { renderAgainstLoop<Tz::Scan2DataR>(state, static_cast<int>(state.range(0))); }
// The host's short form, with a progress step per row of every band: the stand-in's progress
// bar records each step under one lock, which the bands then share.
void BM_BitmapProgress(benchmark::State& state)
{
    renderAgainstLoop<Tz::Scan2DataXYZ>(state, static_cast<int>(state.range(0)), true);
}

BENCHMARK(BM_Bitmap)->ArgName("bands")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitmapR)->ArgName("bands")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitmapProgress)->ArgName("bands")->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
