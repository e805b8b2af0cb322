// The seam-line analysis on the synthetic seam room (3,600 x 1,500 cells at BENCH_SCALE=full,
// both sizes divided by sqrt(N) at 1/N, at least 720 x 300), parameter 0 stored 5e-4 rad off.
//
// BM_SeamLineErrors: the hinted computeErrors of seam line 0's filtered second-half points
// ("rate", points per second) against a nanoflann nearest-vertex query over the same seam
// line's mesh vertices for the same points, placed the same way, in the same run ("ratio":
// target 0.5, goal 1).
// BM_SeamLineErrorsParallel: computeErrorsParallel against computeErrors on the same points
// ("ratio": target 4 on 8 cores; "cores" says how many there are).
// BM_SeamLineExtraction: extractSeamLineDataFromScan ("rate", strip cells per second) against
// a one-thread loop of getFractionalColRowInScanHalf over the same strip cells ("ratio":
// target 0.7, goal 1).
// BM_DoOptimization: one search step, ten candidates of parameter 0 against both seam lines
// (doOptimization, a task per candidate), against the same candidates one after another
// ("ratio": target 4 on 8 cores, goal 6).
// BM_SeamLineRun: a whole run on the raw recording of the room (1800 x 750 at BENCH_SCALE=full,
// at least 720 x 300), against the raw load of that recording it follows, in the same run
// ("ratio", load seconds / run seconds: target 0.5, goal 5).
#include "MainRoadSupport.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "synthetic/SyntheticScan.h"
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "scan/stores/Scan2DataXYZ.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Comp = Tz::SeamLineBasedAngularCompensation;
using Vec = Kr_1_1::Vec3d<double>;

// Measures the steps of the seam-line analysis, each beside a baseline timed in the same
// iteration. Most benchmarks share one lazily built room whose seam lines are extracted and
// filtered once; the whole run instead loads a raw recording afresh for each iteration. Time
// points before, between and after the two sides split the seconds, which are summed over the
// iterations before the counters are formed. Only the analysis side is handed over as manual time,
// so the reported time leaves the baseline out.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Holds the scene, the analysis over its scan, and the filtered points and seam lines, both keyed
// by seam line id. The scene is declared first and so outlives the analysis when the members are
// destroyed.
struct SeamRoad {
    std::unique_ptr<kelvo::test::SyntheticScan> scene;
    std::unique_ptr<Comp> comp;
    Comp::SeamLineData filtered;
    std::map<uint64_t, Comp::SeamLine> lines;

    SeamRoad()
    {
        const double f = std::sqrt(kelvo::bench::scale());
        kelvo::test::SyntheticScanOptions o;
        // Dividing and multiplying by 2 rounds the column count down to an even number, as two
        // equal halves need: at scale 0.5, 3600 * 0.7071 gives 2545 and then 2544. At scale 0.04
        // or less the minimum of 720 x 300 applies.
        o.columns = std::max(720, static_cast<int>(3600 * f) / 2 * 2);
        o.rows = std::max(300, static_cast<int>(1500 * f));
        o.delta = 5e-4;
        scene = std::make_unique<kelvo::test::SyntheticScan>(o);
        Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> s(new Tz::SeamLineBasedAngularCompensationSettings());
        s->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        comp = std::make_unique<Comp>(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scene->scan.get()),
                                      Kr_1_1::SmartPtr<const Tz::SeamLineBasedAngularCompensationSettings>(s.get()), nullptr,
                                      nullptr);
        if (comp->extractSeamLineDataFromScan(nullptr) != 0 ||
            comp->generateFilteredSeamLineData(scene->storedTrafo, filtered, lines, nullptr) != 0 || !lines.count(0))
            throw std::runtime_error("seam-line bench: no seam line");
    }
};

// The first caller builds the room, before its timed loop starts. Later benchmarks get the same
// object, including whatever earlier ones changed in its seam lines.
SeamRoad& road()
{
    static SeamRoad r;
    return r;
}

// The point source nanoflann expects. The tree keeps a reference to it and not a copy, so the
// object must outlive the tree and its points must not change while the tree is in use.
struct Vertices {
    std::vector<Vec> points;
    size_t kdtree_get_point_count() const { return points.size(); }
    double kdtree_get_pt(size_t i, size_t d) const { return points[i][d]; }
    template <class B>
    bool kdtree_get_bbox(B&) const
    {
        // False tells nanoflann to work out the bounding box from the points itself.
        return false;
    }
};
using VertexTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Vertices>, Vertices, 3, uint32_t>;

void BM_SeamLineErrors(benchmark::State& state)
{
    SeamRoad& r = road();
    Comp::SeamLine& line = r.lines.at(0);
    const auto& d = r.filtered.at(0).at(Tz::SECOND_SCAN_HALF);
    const Tz::Scan2DataAnglesTrafo& t = r.scene->storedTrafo;
    // Brings the seam line to this transform before its mesh vertices are copied. The tree indexes
    // that copy, so a later update of the meshes would not reach it.
    line.update(t);
    Vertices v;
    // The meshes of all bins go into one point set, so that one query searches the whole seam
    // line.
    for (const auto& [bin, mesh] : line.interpolations)
        v.points.insert(v.points.end(), mesh->getMeshPts().begin(), mesh->getMeshPts().end());
    const VertexTree tree(3, v, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    double errorsTime = 0.0, baseTime = 0.0, sink = 0.0;
    // Declared outside the loop so that its storage can be reused from one iteration to the next.
    std::vector<double> e;
    for (auto _ : state) {
        Comp::Statistics stats;
        const auto t0 = Clock::now();
        line.computeErrors(t, stats, d.polarPoints, d.colRows, &e, nullptr);
        const auto t1 = Clock::now();
        for (const auto& p : d.polarPoints) {
            // Each polar point is placed with the transform inside the timed part, because the
            // error computation starts from polar points too.
            const Vec q = Tz::lcsPointFromPolar(p, t);
            const double query[3] = {q.x, q.y, q.z};
            uint32_t i = 0;
            double d2 = 0.0;
            tree.knnSearch(query, 1, &i, &d2);
            // The metric yields squared distances; they are only summed to keep the queries alive.
            sink += d2;
        }
        const auto t2 = Clock::now();
        errorsTime += seconds(t1 - t0);
        baseTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
        benchmark::DoNotOptimize(e.data());
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(d.polarPoints.size()) * static_cast<double>(state.iterations());
    state.counters["rate"] = n / errorsTime;
    state.counters["baseline"] = n / baseTime;
    state.counters["ratio"] = baseTime / errorsTime;
    state.counters["points"] = static_cast<double>(d.polarPoints.size());
}
BENCHMARK(BM_SeamLineErrors)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeamLineErrorsParallel(benchmark::State& state)
{
    SeamRoad& r = road();
    Comp::SeamLine& line = r.lines.at(0);
    const auto& d = r.filtered.at(0).at(Tz::SECOND_SCAN_HALF);
    const Tz::Scan2DataAnglesTrafo& t = r.scene->storedTrafo;
    double parallelTime = 0.0, serialTime = 0.0;
    std::vector<double> e;
    for (auto _ : state) {
        // Each side fills its own statistics, so the serial call does not add to what the parallel
        // one left. The error vector is shared, as its contents are not compared.
        Comp::Statistics a, b;
        const auto t0 = Clock::now();
        line.computeErrorsParallel(t, a, d.polarPoints, d.colRows, &e, nullptr);
        const auto t1 = Clock::now();
        line.computeErrors(t, b, d.polarPoints, d.colRows, &e, nullptr);
        const auto t2 = Clock::now();
        parallelTime += seconds(t1 - t0);
        serialTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    const double n = static_cast<double>(d.polarPoints.size()) * static_cast<double>(state.iterations());
    state.counters["rate"] = n / parallelTime;
    state.counters["baseline"] = n / serialTime;
    state.counters["ratio"] = serialTime / parallelTime;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_SeamLineErrorsParallel)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeamLineExtraction(benchmark::State& state)
{
    SeamRoad& r = road();
    const auto strips = r.comp->getGuessedSeamLineSelections();
    const Tz::Scan2DataCalib& calib = *r.scene->calib;
    // The strip cells are listed before any timing, so the baseline does not pay for the search
    // through the rectangles. A cell lying in two strips is listed twice.
    std::vector<std::pair<int, int>> cells;
    for (const auto& [id, strip] : strips) {
        const CRect b = strip->getRect();
        // Bottom and right are exclusive. The rectangle only bounds the strip, so contains decides
        // on each cell.
        for (int row = b.top; row < b.bottom; ++row)
            for (int col = b.left; col < b.right; ++col)
                if (strip->contains(col, row))
                    cells.emplace_back(col, row);
    }
    double extractTime = 0.0, baseTime = 0.0, sink = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Repeats the extraction on the shared analysis object; the filtered points and seam lines
        // kept beside it are not generated anew here.
        if (r.comp->extractSeamLineDataFromScan(nullptr) != 0)
            state.SkipWithError("the extraction failed");
        const auto t1 = Clock::now();
        for (const auto& [col, row] : cells) {
            const auto p = r.scene->scan->getScanPt(row, col).position();
            // A position of all zeros is taken as a cell without a point and skipped. It still
            // counts in n, for both sides alike.
            if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
                continue;
            Kr_1_1::SVec2d<double> cr;
            // The direction is looked up in the half that the cell does not belong to, so the
            // search cannot simply return the cell it came from.
            const Tz::ScanHalf other = calib.getScanHalfFromColumn(col) == Tz::FIRST_SCAN_HALF ? Tz::SECOND_SCAN_HALF
                                                                                              : Tz::FIRST_SCAN_HALF;
            if (calib.getFractionalColRowInScanHalf(Tz::scanPolarFromCartesian(p), other, cr, -1))
                sink += cr.x;
        }
        const auto t2 = Clock::now();
        extractTime += seconds(t1 - t0);
        baseTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(cells.size()) * static_cast<double>(state.iterations());
    state.counters["rate"] = n / extractTime;
    state.counters["baseline"] = n / baseTime;
    state.counters["ratio"] = baseTime / extractTime;
    state.counters["cells"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_SeamLineExtraction)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

void BM_DoOptimization(benchmark::State& state)
{
    SeamRoad& r = road();
    const Tz::Scan2DataAnglesTrafo& t = r.scene->storedTrafo;
    constexpr int N = 10;
    constexpr double STEP = 1e-5;
    double parallelTime = 0.0, serialTime = 0.0;
    for (auto _ : state) {
        // Both statistics start empty in each iteration; the combined one is passed along from
        // seam line to seam line, the other is kept per id.
        Comp::OptimizationStats combined;
        std::map<uint64_t, Comp::OptimizationStats> per;
        const auto t0 = Clock::now();
        for (auto& [id, line] : r.lines) {
            const auto& d = r.filtered.at(id).at(Tz::SECOND_SCAN_HALF);
            // The range N * STEP is 1e-4 and the step 1e-5, which makes the ten candidates that
            // the serial loop below rebuilds by hand.
            r.comp->doOptimization(t, Tz::Scan2DataAnglesDataAccess::DegreesOfFreedom(0), N * STEP, STEP, line,
                                   d.polarPoints, d.colRows, combined, per[id], nullptr);
        }
        const auto t1 = Clock::now();
        for (auto& [id, line] : r.lines) {
            const auto& d = r.filtered.at(id).at(Tz::SECOND_SCAN_HALF);
            for (int i = 0; i < N; ++i) {
                Tz::Scan2DataAnglesTrafo c(t);
                // Candidates are laid around the stored value: i = 0 lies 5e-5 below it, i = 5 on
                // it and i = 9 lies 4e-5 above, so the upper end of the range is left out. The
                // other parameters keep the values copied from t.
                c.set(Tz::Scan2DataAnglesDataAccess::DegreesOfFreedom(0), i * STEP - N * STEP * 0.5 + t[Tz::Scan2DataAnglesDataAccess::DegreesOfFreedom(0)]);
                // Each candidate gets its own copy, so it starts from the same seam line and
                // leaves the shared one untouched. The cost of copying counts in the baseline.
                Comp::SeamLine copy(line);
                Comp::Statistics s;
                copy.computeErrors(c, s, d.polarPoints, d.colRows, nullptr, nullptr);
                benchmark::DoNotOptimize(s.count);
            }
        }
        const auto t2 = Clock::now();
        parallelTime += seconds(t1 - t0);
        serialTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    // The rate is in candidates per second, with the 2 standing for the two seam lines; it has to
    // follow if the room ever gets another number. The ratio uses the seconds alone and does not
    // depend on it.
    state.counters["rate"] = 2.0 * N * static_cast<double>(state.iterations()) / parallelTime;
    state.counters["baseline"] = 2.0 * N * static_cast<double>(state.iterations()) / serialTime;
    state.counters["ratio"] = serialTime / parallelTime;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_DoOptimization)->UseManualTime()->Unit(benchmark::kMillisecond);

// The seam room's raw recording, made once.
struct RecordedRoom {
    // Declared first and so destroyed last; the recording lies in a subfolder of it and is read by
    // each iteration.
    kelvo::bench::DataDir dir{"seam-run"};
    kelvo::test::SyntheticScanOptions options;
    std::string folder;

    RecordedRoom()
    {
        Tz::Scan2DataBase::initStatics();
        const double f = std::sqrt(kelvo::bench::scale());
        // Even columns and minimum sizes as in SeamRoad, from half the base numbers: scale 0.25
        // gives 900 x 375, and from scale 0.16 down it is 720 x 300. The options are kept because
        // the run derives its cell count from them.
        options.columns = std::max(720, static_cast<int>(1800 * f) / 2 * 2);
        options.rows = std::max(300, static_cast<int>(750 * f));
        options.delta = 5e-4;
        options.load = false;
        folder = (dir.path() / "scan").string();
        kelvo::test::SyntheticScan::writeRawFolder(folder, options);
    }

    // A raw load of the recording, without the analysis the load would start; false when it
    // failed.
    bool load(Kr_1_1::SmartPtr<Tz::Scan2DataBase>& scan, Kr_1_1::SmartPtr<Tz::PtSetObject>& object) const
    {
        scan = new Tz::Scan2DataXYZ();
        scan->fileInfo.stringPath = Kr_1_1::String(folder);
        // The recorded parameters must be read first, since the next step duplicates them; without
        // them there is nothing to set and the load counts as failed.
        if (scan->loadParamsOfScanData() != 0 || !scan->scanDataParam)
            return false;
        // The scan is given a duplicate as its scanner parameters, separate from the object held
        // in scanDataParam.
        Kr_1_1::SmartPtr<Tz::ScannerParam> copy(static_cast<Tz::ScannerParam*>(scan->scanDataParam->duplicate()));
        scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(copy.get()));
        object = new Tz::PtSetObject();
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        // There may be no context, so both uses of it are guarded.
        const Kr_1_1::SmartPtr<Tz::ModelContext> context = Tz::Models::context(-1);
        if (context)
            context->seamLineAnalysisDisabled = true;
        const int r = scan->loadData(0);
        // Cleared before the result is looked at, so that a failed load does not leave the
        // analysis disabled either.
        if (context)
            context->seamLineAnalysisDisabled = false;
        return r == 0;
    }
};

const RecordedRoom& recordedRoom()
{
    static const RecordedRoom room;
    return room;
}

void BM_SeamLineRun(benchmark::State& state)
{
    const RecordedRoom& room = recordedRoom();
    auto app = host::testkit::makeAppSettings();
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
    app->set<int32_t>(1001, static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
    host::testkit::AppSettingsScope scope(app);
    Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> s(new Tz::SeamLineBasedAngularCompensationSettings());
    s->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    double runTime = 0.0, loadTime = 0.0;
    int result = -1;
    for (auto _ : state) {
        // Fresh in each iteration, so a run never starts from a scan that an earlier run has
        // already corrected.
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
        Kr_1_1::SmartPtr<Tz::PtSetObject> object;
        const auto t0 = Clock::now();
        if (!room.load(scan, object)) {
            state.SkipWithError("the recording does not load");
            return;
        }
        const auto t1 = Clock::now();
        // Making the analysis and its field falls between t1 and t2 and is charged to neither
        // side.
        Comp comp(scan, Kr_1_1::SmartPtr<const Tz::SeamLineBasedAngularCompensationSettings>(s.get()), nullptr, nullptr);
        Kr_1_1::SmartPtr<Tz::SeamLineCorrectionField> field(new Tz::SeamLineCorrectionField());
        const auto t2 = Clock::now();
        result = comp.run(field);
        const auto t3 = Clock::now();
        // Detaches the scan from its object once the clock has been read, before both are
        // released.
        object->setPointSet(nullptr);
        loadTime += seconds(t1 - t0);
        runTime += seconds(t3 - t2);
        state.SetIterationTime(seconds(t3 - t2));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["seconds"] = runTime / n;
    state.counters["load_seconds"] = loadTime / n;
    const double cells = static_cast<double>(room.options.columns) * room.options.rows;
    state.counters["rate"] = cells * n / runTime;
    state.counters["baseline"] = cells * n / loadTime;
    // Above 1 the analysis is quicker than the load it follows: 4 s of loading against 2 s of
    // running gives 2.
    state.counters["ratio"] = loadTime / runTime;
    // The return value of the last run is only shown here; a non-zero one does not stop the
    // benchmark.
    state.counters["result"] = result;
}
// Each iteration also performs a full load that the manual time leaves out, so a fixed count keeps
// the true duration bounded.
BENCHMARK(BM_SeamLineRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
