// A raw scan folder loaded into a scan against the recording rate.
//
// BM_RawLoad/threads:<n>: loadData of a fixture folder (400 lines of 2 x 2,000 points, 1.6
// million points, in numbered streams) into a new Scan2DataXYZ (the factory's store) with that
// many loading threads (0: the machine's hardware threads); BM_RawLoadR the same into a
// Scan2DataR. Counters "points_per_s" and "ratio" (multiples of 976,562.5 points per second;
// one thread must reach 8, the best of 2, 4 and N threads 25).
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

void rawLoad(benchmark::State& state, bool distanceStore)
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
            f.fixture, distanceStore ? Kr_1_1::SmartPtr<Tz::Scan2DataBase>() : Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataXYZ()));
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
    state.counters["ratio"] = benchmark::Counter(points / RECORDING_RATE, benchmark::Counter::kIsRate);
}

void BM_RawLoad(benchmark::State& state) { rawLoad(state, false); }
void BM_RawLoadR(benchmark::State& state) { rawLoad(state, true); }
BENCHMARK(BM_RawLoad)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawLoadR)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
