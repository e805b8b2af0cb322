// The cell of a direction in a linear 2,000 x 4,000 scan: the scan's search with a property
// cache against the closed-form cell of the same points.
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/TestStore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Looks up the cells of a million random directions in two ways, through the scan's cached search
// and by plain arithmetic, and counts where they differ. The fixture draws each direction close to
// a cell centre, so that rounding has one clear answer. It is built once, ahead of the timed
// loops, and the benchmarks share its scan, cache and points. The summed cell numbers only keep
// the lookups from being optimised away.
constexpr int ROWS = 2000;
constexpr int COLS = 4000;
constexpr int POINTS = 1000000;
constexpr double PI = std::numbers::pi;

struct Fixture {
    Kr_1_1::SmartPtr<Tz::testsupport::TestStore> scan;
    Tz::Scan2DataBase::PropertyCache cache;
    std::vector<Tz::Polar3d<float>> points;

    Fixture()
    {
        scan = Tz::testsupport::TestStore::make(host::scanner::RecordBuilder::v6()
                                                    .size(ROWS, COLS)
                                                    .rowAngles(-1.2, 1.2)
                                                    .colAngles(0.0, 2.0 * PI)
                                                    .build());
        // Taken once here and reused for each lookup, so the timed loop does not pay for it.
        cache = scan->getPropertyCache();
        // The fixed seed makes repeated runs of one build use the same points.
        std::mt19937_64 rng(11);
        std::uniform_int_distribution<int> row(0, ROWS - 1), col(0, COLS - 1);
        // Staying below half a step leaves 0.05 of a step to the cell border, room enough for the
        // rounding to float.
        std::uniform_real_distribution<double> within(-0.45, 0.45);
        const double colStep = 2.0 * PI / COLS, rowStep = 2.4 / ROWS;
        points.reserve(POINTS);
        for (int i = 0; i < POINTS; ++i) {
            // Column 0 with a negative offset falls below zero and is moved up a full turn: offset
            // -0.4 becomes 3999.6 steps.
            double phi = (col(rng) + within(rng)) * colStep;
            if (phi < 0.0)
                phi += 2.0 * PI;
            const double theta = -1.2 + (row(rng) + within(rng)) * rowStep;
            // The angles sit in y (phi) and z (theta), where the closed form reads them.
            points.emplace_back(10.0f, static_cast<float>(phi), static_cast<float>(theta));
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_GetColRowWithPropertyCache(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        long sum = 0;
        for (const Tz::Polar3d<float>& p : f.points) {
            const CPoint c = f.scan->getColRow(p, f.cache);
            sum += c.x + c.y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_GetColRowWithPropertyCache)->Unit(benchmark::kMillisecond);

// The cell in closed form: the column and row whose angles lie nearest.
void BM_ClosedFormCell(benchmark::State& state)
{
    Fixture& f = fixture();
    const double colStep = 2.0 * PI / COLS, rowStep = 2.4 / ROWS;
    for (auto _ : state) {
        long sum = 0;
        for (const Tz::Polar3d<float>& p : f.points) {
            int c = static_cast<int>(std::floor(p.y / colStep + 0.5));
            // Undoes the fixture's wrap: 3999.6 steps round to 4000, which is column 0 again.
            if (c >= COLS)
                c -= COLS;
            int r = static_cast<int>(std::lround((p.z + 1.2) / rowStep));
            // Fixture points round into range by themselves; the clamp covers angles beyond the
            // first or last row.
            r = std::min(std::max(r, 0), ROWS - 1);
            sum += c + r;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ClosedFormCell)->Unit(benchmark::kMillisecond);

// Both give the same cells.
void BM_CheckAgreement(benchmark::State& state)
{
    Fixture& f = fixture();
    const double colStep = 2.0 * PI / COLS, rowStep = 2.4 / ROWS;
    long mismatches = 0;
    for (auto _ : state) {
        mismatches = 0;
        // Every 97th point is compared, 10,310 of the million.
        for (size_t i = 0; i < f.points.size(); i += 97) {
            const Tz::Polar3d<float>& p = f.points[i];
            int c = static_cast<int>(std::floor(p.y / colStep + 0.5));
            if (c >= COLS)
                c -= COLS;
            const int r = std::min(std::max(static_cast<int>(std::lround((p.z + 1.2) / rowStep)), 0), ROWS - 1);
            const CPoint got = f.scan->getColRow(p, f.cache);
            mismatches += (got.x != c || got.y != r) ? 1 : 0;
        }
    }
    // A mismatch shows up in this counter alone; the run does not fail.
    state.counters["mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_CheckAgreement)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
