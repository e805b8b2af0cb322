// The checkerboard finder's hot paths: the candidate search over a 4,000 x 2,000 targets sector
// against a plain loop over the same points (squared distance, odd test), its eight-thread
// speedup, and one optimisation pass (170 renders of a 40 x 40 window) against its blurs alone.
#include "targets/CBFit.h"

#include "synthetic/TargetScene.h"

#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Holds the scene and a flat copy of its points, so that the plain loop reads a simple array and
// pays nothing for scan access.
struct Sector {
    Sector()
    {
        kelvo::test::TargetSceneOptions o;
        o.width = o.height = 0.3490658503988659;  // 20 degrees
        o.step = o.width / 2000.0;                // 2 x 2,000 columns, 2,000 rows
        scene = std::make_unique<kelvo::test::TargetScene>(o);
        const Tz::Scan2DataXYZ& s = *scene->scan->scan;
        cols = static_cast<int>(s.sizeCols());
        rows = static_cast<int>(s.sizeRows());
        // Row by row, column by column: BM_CandidateSearch walks the copy with one running index
        // in the same order, so the two loops must stay nested alike.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                points.push_back(s.getScanPt(s.hitTest(r, c)));
    }
    std::unique_ptr<kelvo::test::TargetScene> scene;
    std::vector<Tz::PointSet::ScanPt> points;
    int cols = 0, rows = 0;
};

// Built on the first call and shared by both benchmarks. The settings scope is declared first, so
// it exists before the scene is made and is destroyed after it.
Sector& sector()
{
    static host::testkit::AppSettingsScope settings;
    static Sector s;
    return s;
}

// Returns the seconds of one candidate search. The thread count goes into the application settings
// before the CBFit is made, and it stays there after the return, so each call sets it anew.
double search(Sector& s, int threads, size_t* found = nullptr)
{
    Tz::Models::getApplicationSettings()->set<int32_t>(1002, threads);
    Tz::CBFit fit(s.scene->scan->object->getScanDataInterf());
    std::vector<Tz::CBFit::CB1> out;
    // The clock starts after the CBFit is constructed, so only the search itself is measured.
    const auto t0 = Clock::now();
    // The last bound is 2 pi, a full turn. The square of 1000.0 is the 1e6 that the plain loop
    // compares with.
    fit.findCandidates(0.0, 1000.0, 0.0, 6.283185307179586, out);
    benchmark::DoNotOptimize(out.data());
    const double t = seconds(Clock::now() - t0);
    if (found)
        *found = out.size();
    return t;
}

// Times three things separately in each iteration: the search with the requested threads, the
// plain loop and, for more than one thread, a one-thread search. Only the first is reported as the
// iteration's time.
void BM_CandidateSearch(benchmark::State& state)
{
    Sector& s = sector();
    const int threads = static_cast<int>(state.range(0));
    double searchTime = 0.0, baseTime = 0.0, oneTime = 0.0, sink = 0.0;
    size_t found = 0;
    for (auto _ : state) {
        const double t = search(s, threads, &found);
        const auto t0 = Clock::now();
        size_t i = 0;
        // The index advances for every point, also for those the odd test rejects. With 4,000 x
        // 2,000 points a quarter pass, 2,000,000, while the rates below count all 8,000,000.
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c, ++i)
                if ((c & 1) && (r & 1)) {
                    const auto& p = s.points[i];
                    const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
                    sink += d2 >= 0.0f && d2 <= 1e6f ? 1.0 : 0.0;
                }
        baseTime += seconds(Clock::now() - t0);
        searchTime += t;
        // With one thread the speedup would compare the search with itself, so this run is left
        // out. It leaves the thread setting at 1, which the next search() overwrites.
        if (threads != 1)
            oneTime += search(s, 1);
        // Needed by UseManualTime in the registration; without it the plain loop and the
        // one-thread run would have to count as search time.
        state.SetIterationTime(t);
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(s.points.size()) * static_cast<double>(state.iterations());
    state.counters["rate"] = n / searchTime;
    state.counters["baseline"] = n / baseTime;
    // Times are inverted against rates: a search of 40 ms against a plain loop of 10 ms gives 10 /
    // 40 = 0.25.
    state.counters["ratio"] = baseTime / searchTime;
    if (threads != 1)
        state.counters["speedup"] = oneTime / searchTime;
    state.counters["points"] = static_cast<double>(s.points.size());
    state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_CandidateSearch)->ArgName("threads")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs angle, X and Y optimisation once per iteration on a synthetic checkerboard corner, then
// times the blurs alone on an image of the same size.
void BM_OptimizeIteration(benchmark::State& state)
{
    Sector& s = sector();
    const Kr_1_1::SmartPtr<const Tz::Scan2DataDistCalib> dist(s.scene->scan->scan->getDistCalib().get());
    Tz::CBFit::SampleGrid grid(40, std::vector<Kr_1_1::Vec3d<float>>(40));
    for (int j = 0; j < 40; ++j)
        for (int k = 0; k < 40; ++k) {
            // The small offsets keep samples off the axes: j = 19 gives u = -0.0013 and j = 20
            // gives 0.0002, so the sign tests below never meet a zero.
            const float u = 0.0015f * (j - 20) + 0.0002f, v = 0.0015f * (k - 20) + 0.0001f;
            // Equal signs of u and v are bright, which makes two opposite quadrants bright. j =
            // 25, k = 25 gets 1500, while j = 25, k = 10 gets 300.
            const bool bright = (u >= 0.0f) == (v >= 0.0f);
            grid[static_cast<size_t>(j)][static_cast<size_t>(k)] =
                Kr_1_1::Vec3d<float>(static_cast<float>(dist->refl2PMOutputSignal(bright ? 1500 : 300)), u, v);
        }
    Tz::CBFit::CB1 cb;
    cb.windowCols = cb.windowRows = 40;
    // The same two levels that the grid was made from, so the candidate's brightness fits the
    // samples.
    cb.darkLevel = 300;
    cb.brightLevel = 1500;
    double iterationTime = 0.0, blurTime = 0.0;
    cv::Mat_<double> image(40, 40, 1.0);
    for (auto _ : state) {
        // A fresh copy for each iteration, taken before the clock starts; otherwise a later
        // iteration would begin from the result of the one before and do different work.
        Tz::CBFit::CB1 work = cb;
        const auto t0 = Clock::now();
        Tz::CBFit::optimizeCandidateAngle(dist, work, grid, 3.0, 3.0);
        Tz::CBFit::optimizeCandidateX(dist, work, grid, 3.0, 3.0);
        Tz::CBFit::optimizeCandidateY(dist, work, grid, 3.0, 3.0);
        const auto t1 = Clock::now();
        // 170 rounds of five kernel sizes are 850 blurs. The image holds only ones and the kernels
        // are normalised, so blurring it in place leaves the values as they are, apart from
        // rounding.
        for (int i = 0; i < 170; ++i)
            for (const int k : {1, 3, 5, 7, 9})
                cv::GaussianBlur(image, image, cv::Size(k, k), 3.0, 3.0, cv::BORDER_REFLECT_101);
        const auto t2 = Clock::now();
        iterationTime += seconds(t1 - t0);
        blurTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
        benchmark::DoNotOptimize(work.fitCost);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rate"] = n / iterationTime;
    state.counters["baseline"] = n / blurTime;
    state.counters["ratio"] = blurTime / iterationTime;
}
BENCHMARK(BM_OptimizeIteration)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
