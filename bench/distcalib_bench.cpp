// Raw to real conversion of the distance calibration, as the loading workers run it: the
// first electronic compensation acting on most points, the second with its 6283-entry
// table, a 200-entry distance table and the intensity compensation, all prepared.
// BM_ConvertRaw2Real reports points per second (items_per_second) and, as "recordings", the
// multiple of the scanner's recording rate of 976,562.5 points per second; its 8-thread run
// shares one calibration.
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr double RECORDING_RATE = 976562.5;
constexpr size_t POINTS = 1 << 16;

struct Fixture {
    Fixture() : calib(new Tz::Scan2DataDistCalib)
    {
        using Tz::CompensationBase;
        calib->setCalibFlags(1);
        calib->setDistFactor(1.0002);
        calib->setDistOffset(0.0012);
        calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new Tz::ElectronicCompensation1(0.002, 0.4, calib.get(), 10)));
        calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(
            new Tz::ElectronicCompensation2(0.0004, 0.0002, 0.001, 0.3, -0.7, calib.get(), 10)));
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        CompensationBase::Table table{{0, 0}};
        for (int i = 1; i < 200; ++i)
            table.push_back({0.5 * i, table.back().y + 0.0004 * (u(rng) - 0.5)});
        calib->setCompensation(
            Kr_1_1::SmartPtr<CompensationBase>(new Tz::DistBasedDistCompensation(table, calib.get(), 12)));
        calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new Tz::IntensityCompensation(10.0, calib.get(), 10)));
        prepared = calib->prepareForCalibration(false);

        // Raw distances 0.5 m to 100 m (millimetre units), grey values over the whole range:
        // the electronic compensation acts below grey ~1950, about 95 % of the points.
        points.resize(POINTS);
        for (auto& p : points)
            p = {500.0 + 99500.0 * u(rng), 2047.0 * u(rng)};
        const auto* ec1 = static_cast<const CompensationBase*>(
            calib->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_1).get());
        for (const auto& p : points) {
            double d = 1.0, s = calib->refl2PMOutputSignal(p.second), s0 = s;
            ec1->apply(d, s, 0, 0, 0.0);
            acting += s != s0;
        }
    }
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib;
    std::vector<std::pair<double, double>> points;
    bool prepared = false;
    size_t acting = 0;
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void BM_ConvertRaw2Real(benchmark::State& state)
{
    const Fixture& f = fixture();
    if (!f.prepared) {
        state.SkipWithError("calibration not prepared");
        return;
    }
    const Tz::Scan2DataDistCalib& calib = *f.calib;
    size_t start = static_cast<size_t>(state.thread_index()) * 4096;
    double sum = 0.0;
    for (auto _ : state) {
        for (size_t k = 0; k < 4096; ++k) {
            std::pair<double, double> p = f.points[(start + k) & (POINTS - 1)];
            calib.convertRaw2Real(p, -1, static_cast<int>(k), 0.0);
            sum += p.first + p.second;
        }
        start += 4096;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    state.counters["recordings"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 4096 / RECORDING_RATE, benchmark::Counter::kIsRate);
    state.counters["ec1_acting"] = benchmark::Counter(static_cast<double>(f.acting) / POINTS, benchmark::Counter::kAvgThreads);
}

BENCHMARK(BM_ConvertRaw2Real)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
