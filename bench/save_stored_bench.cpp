// Saving a scan into a folder storage and loading it back from its stored streams, against the
// recording rate.
//
// BM_Save: saveData (writing mode) of an 8,000,000-point scene scan into a fresh folder
// storage. BM_StoredLoad: loadData of a fresh scan over that save (both halves); hw_threads 0
// plans the workers with the machine's hardware threads, 1 converts on the loading threads; into
// the compact store (Scan2DataR) and the Cartesian one (Scan2DataXYZ).
// Counters "points_per_s" and "x_rate" (multiples of 976,562.5 points per second; the save must
// reach 10, the stored load 30). The PCD baseline of the stored load needs PCL, which is not
// part of this build: the run says so.
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"
#include "support/TempFolder.h"

#include "host/model/AttrContainer.h"
#include "host/model/Models.h"
#include "scan/load/HardwareThreads.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

constexpr double RECORDING_RATE = 976562.5;
constexpr int ROWS = 2000, COLS = 4000;  // 8 M points

Kr_1_1::SmartPtr<Tz::Scan2DataR> makeScene()
{
    Tz::Scan2DataBase::initStatics();
    Kr_1_1::SmartPtr<Tz::Scan2DataR> s(new Tz::Scan2DataR);
    s->validateData();
    s->setScannerParam(Tz::testsupport::sceneRecord(ROWS, COLS));
    Kr_1_1::SmartPtr<Tz::testsupport::AnalyticCalib> calib(new Tz::testsupport::AnalyticCalib(ROWS, COLS));
    s->setCalib(Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(calib.get()));
    for (int col = 0; col < COLS; ++col)
        for (int row = 0; row < ROWS; ++row) {
            s->setDistance(row, col, Tz::testsupport::sceneDistance(calib->phiOf(col), calib->thetaOf(row)));
            Kr_1_1::Color4d<unsigned char> c;
            c.setRawReflectance(static_cast<uint16_t>((7 * row + 13 * col) % 2048));
            s->setColor(row, col, c);
        }
    s->setColorMode(0x01);
    s->storageDistFactor = 100000.0;
    return s;
}

Tz::Scan2DataR& scene()
{
    static Kr_1_1::SmartPtr<Tz::Scan2DataR> s = makeScene();
    return *s;
}

void rate(benchmark::State& state)
{
    const double points = double(ROWS) * COLS * double(state.iterations());
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["x_rate"] = benchmark::Counter(points / RECORDING_RATE, benchmark::Counter::kIsRate);
}

void BM_Save(benchmark::State& state)
{
    Tz::Scan2DataR& s = scene();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<kelvo::test::TempFolder>();
        Tz::FileInfo info(dir->str());
        info.setWriteAll(true);
        state.ResumeTiming();
        const int r = s.saveData(&info);
        if (r != 0)
            state.SkipWithError("saveData failed");
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    rate(state);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

template <class Store>
void BM_StoredLoad(benchmark::State& state)
{
    kelvo::test::TempFolder dir;
    {
        Tz::FileInfo info(dir.str());
        info.setWriteAll(true);
        if (scene().save(info, false, true) != 0) {
            state.SkipWithError("save failed");
            return;
        }
    }
    Kr_1_1::SmartPtr<Tz::AttrContainer> settings(new Tz::AttrContainer);
    settings->setName(Kr_1_1::String(L"AppInterface"));
    settings->set<int>(1001, std::max(2u, std::thread::hardware_concurrency() / 2));
    Tz::Models::setApplicationSettings(settings);
    Tz::setHardwareThreadCountForTest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Kr_1_1::SmartPtr<Store> s(new Store);
        Tz::FileInfo info(dir.str());
        s->PointSet::load(&info);
        s->setCalib(Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(new Tz::testsupport::AnalyticCalib(ROWS, COLS)));
        state.ResumeTiming();
        const int r = s->loadData(0);
        if (r != 0)
            state.SkipWithError("loadData failed");
        state.PauseTiming();
        s = nullptr;
        state.ResumeTiming();
    }
    Tz::Models::setApplicationSettings(nullptr);
    Tz::setHardwareThreadCountForTest(0);
    rate(state);
    state.SetLabel("PCD baseline skipped: PCL not installed");
}
BENCHMARK(BM_StoredLoad<Tz::Scan2DataR>)->ArgName("hw_threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoredLoad<Tz::Scan2DataXYZ>)->ArgName("hw_threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
