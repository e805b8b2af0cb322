// A raw scan folder loaded into a scan against the recording rate.
//
// BM_RawLoad/<threads>/<store>: loadData of a fixture folder (400 lines of 2 x 2,000 points, 1.6
// million points, in numbered streams) into a new Scan2DataR (store 0) or Scan2DataXYZ (store 1)
// with that many loading threads (0: the machine's hardware threads). Counters "points_per_s" and "x_rate" (multiples of
// 976,562.5 points per second; one thread must reach 8, the best of 2, 4 and N threads 25).
#include "../tests/support/RawScanFixture.h"
#include "../tests/support/TempFolder.h"

#include "host/scanner/AppSettings.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

constexpr double RECORDING_RATE = 976562.5;

struct Folder {
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixture fixture;
    Folder()
    {
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 400;
        o.pointsPerHalfLine = 2000;
        o.maxStreamBytes = 8388608;
        fixture = kelvo::test::makeRawScanFolder(dir.str(), o);
    }
};

const Folder& folder()
{
    static const Folder f;
    return f;
}

void BM_RawLoad(benchmark::State& state)
{
    const Folder& f = folder();
    int threads = static_cast<int>(state.range(0));
    if (threads == 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto settings = host::testkit::makeAppSettings();
    settings->set<int32_t>(1001, threads);
    host::testkit::AppSettingsScope scope(settings);
    double points = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = kelvo::test::makeFixtureScan(
            f.fixture, state.range(1) ? Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataXYZ()) : Kr_1_1::SmartPtr<Tz::Scan2DataBase>());
        state.ResumeTiming();
        if (scan->loadData(0) != 0) {
            state.SkipWithError("load failed");
            return;
        }
        points += static_cast<double>(scan->sizeRows()) * static_cast<double>(scan->sizeCols());
        state.PauseTiming();
        scan = nullptr;
        state.ResumeTiming();
    }
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["x_rate"] = benchmark::Counter(points / RECORDING_RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawLoad)->ArgsProduct({{1, 2, 4, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
BENCHMARK_MAIN();
