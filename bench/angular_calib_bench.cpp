// The per-point queries of a scan's angular calibration (version 5), on a synthetic scan with a
// random model: BM_CartPointFromRowCol (the argument: encoder snapshots on no column, on every
// 10th as a scan records them, on every column), BM_GetRawDistance and BM_GetColRow (snapshots
// on every 10th column). Each times, in alternating batches of the same run, the operation it is
// measured against and reports the ratio of the times per item (its own time alone is the
// benchmark's time, so its items per second compare with those of the others in the run):
//   BM_CartPointFromRowCol  "x_trafo"      over the transform and point of BM_TrafoToLCS
//   BM_GetRawDistance       "x_cart"       over BM_CartPointFromRowCol
//   BM_GetColRow            "x_inversion"  over one BM_EncAnglesInversion; half the points lie
//                                          in each half, and the second half is found by the
//                                          second inversion
#include "../tests/support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "core/StoragePrecision.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using D = Tz::Scan2DataAnglesDataAccess;
constexpr std::size_t CELLS = 4096;

struct Loaded {
    explicit Loaded(uint32_t snapshotEvery)
    {
        std::mt19937_64 rng(41);
        kelvo::test::SyntheticAngularScanSetup setup;
        setup.lineIncrement = 0.2;
        setup.model = kelvo::test::randomAngularValues(rng, 0.005, 0.01);
        setup.triggerOffset = setup.model.base[0];
        setup.snapshotEvery = snapshotEvery;
        scan = std::make_unique<kelvo::test::SyntheticAngularScan>(setup);
        calib = new Tz::Scan2DataCalib(&scan->info);
        scan->replay(*calib);
        calib->evaluateFirstHalf();
        calib->setupCache(scan->info.viewDef, &scan->info, scan->info.loadSubsample);
        calib->setupPhiCache();
        std::uniform_int_distribution<int> row(1, scan->rows() - 2), column(1, scan->columns() - 2);
        for (std::size_t i = 0; i < CELLS; ++i)
            cells.push_back({row(rng), column(rng)});
    }
    struct Cell {
        int row, column;
    };
    std::unique_ptr<kelvo::test::SyntheticAngularScan> scan;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    std::vector<Cell> cells;
};

const Loaded& loaded(int64_t snapshotEvery)
{
    static const Loaded none(0), tenth(10), every(1);
    return snapshotEvery == 0 ? none : snapshotEvery == 1 ? every : tenth;
}

float cartPoints(const Loaded& l, double distance)
{
    float sum = 0;
    Kr_1_1::Vec3d<float> p;
    for (const auto& c : l.cells) {
        l.calib->getCartPointFromRowColAndDistance(c.row, c.column, distance, p);
        sum += p.x + p.y + p.z;
    }
    return sum;
}

// The forward of BM_TrafoToLCS for the cells' encoder angles.
double trafoPoints(const Tz::Scan2DataAnglesTrafo& t, const std::vector<Kr_1_1::SVec2d<double>>& angles, double d)
{
    double sum = 0;
    const double o = t[D::LaserOffsetY];
    for (const auto& a : angles) {
        const auto m = t.getTrafoToLCS<double>(a.x, a.y, false);
        const Kr_1_1::Vec3d<double> p = m.transformPoint(Kr_1_1::Vec3d<double>(0.0, 0.0, d + o));
        sum += p.x + p.y + p.z;
    }
    return sum;
}

void BM_CartPointFromRowCol(benchmark::State& state)
{
    const Loaded& l = loaded(state.range(0));
    std::vector<Kr_1_1::SVec2d<double>> angles;
    for (const auto& c : l.cells)
        angles.emplace_back(l.calib->getPhiNonAxisCompensated(c.row, c.column, true, nullptr),
                            l.calib->getCachedTheta(l.calib->getScanHalfFromColumn(c.column), c.row));
    Clock::duration own{}, reference{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(cartPoints(l, 12.5));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(trafoPoints(l.calib->getScan2DataAngles(), angles, 12.5));
        const auto t2 = Clock::now();
        own += t1 - t0;
        reference += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * CELLS));
    state.counters["x_trafo"] = double(own.count()) / double(reference.count());
}

void BM_GetRawDistance(benchmark::State& state)
{
    const Loaded& l = loaded(10);
    std::vector<Kr_1_1::Vec3d<float>> points;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(0.5, 60.0);
    for (const auto& c : l.cells) {
        Kr_1_1::Vec3d<float> p;
        l.calib->getCartPointFromRowColAndRawDistance(c.row, c.column, Tz::roundToStoragePrecision(dist(rng)), p);
        points.push_back(p);
    }
    Clock::duration own{}, reference{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        double sum = 0;
        for (std::size_t i = 0; i < CELLS; ++i)
            sum += l.calib->getRawDistance(l.cells[i].row, l.cells[i].column, points[i]);
        benchmark::DoNotOptimize(sum);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(cartPoints(l, 12.5));
        const auto t2 = Clock::now();
        own += t1 - t0;
        reference += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * CELLS));
    state.counters["x_cart"] = double(own.count()) / double(reference.count());
}

void BM_GetColRow(benchmark::State& state)
{
    const Loaded& l = loaded(10);
    const std::size_t n = 256;
    std::vector<Tz::ScanElevationPolar3d<float>> polar;
    std::vector<Kr_1_1::Vec3d<double>> cartesian;
    std::vector<Tz::ScanHalf> halves;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = l.cells[i];
        Kr_1_1::Vec3d<float> p;
        l.calib->getCartPointFromRowColAndDistance(c.row, c.column, 10.0, p);
        polar.push_back(Tz::scanPolarFromCartesian(p));
        cartesian.emplace_back(p.x, p.y, p.z);
        halves.push_back(l.calib->getScanHalfFromColumn(c.column));
    }
    const Tz::Scan2DataAnglesTrafo& trafo = l.calib->getScan2DataAngles();
    Clock::duration own{}, reference{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        double sum = 0;
        for (const auto& p : polar)
            sum += l.calib->getColRow(p, false).x;
        benchmark::DoNotOptimize(sum);
        const auto t1 = Clock::now();
        double inv = 0;
        for (std::size_t i = 0; i < n; ++i)
            inv += trafo.getEncAnglesAndRawDistance(cartesian[i], halves[i], true).x;
        benchmark::DoNotOptimize(inv);
        const auto t2 = Clock::now();
        own += t1 - t0;
        reference += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["x_inversion"] = double(own.count()) / double(reference.count());
}

} // namespace

BENCHMARK(BM_CartPointFromRowCol)->Arg(0)->Arg(10)->Arg(1)->UseManualTime();
BENCHMARK(BM_GetRawDistance)->UseManualTime();
BENCHMARK(BM_GetColRow)->UseManualTime();
