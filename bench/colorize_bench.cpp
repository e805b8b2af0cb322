// The V6 colorizer over a room scan from its camera pictures, as the host runs it.
//
// BM_ColorizeScan/visitors:8: a 4000 x 8000 room scan (SceneScan; BENCH_SCALE scales the point
// count) and 24 CameraScene pictures of 1920 x 1080 (8 azimuths in 3 rings): loadPictures, a
// colorization of two passes (the first subsampled by 4) with the compensation between the
// passes, through the host's runner. /visitors:1 is one visitor in one pass, reported beside.
//   rate      points per second (the scan's points over the whole run, loading excluded)
//   baseline  the recording rate, 976,562.5 points per second
//   ratio     rate / baseline (target 1, goal 3)
//   decodes   JPEG decodes per picture (expected 1)
// BM_SeamCompensation: the same two-pass run; the time between the passes (the seam samples
// merged and both compensations fitted and smoothed) as a share of the run.
//   share     that time / the run's time
//   ratio     1 - share (target 0.95: at most 5 %)
#include "MainRoadSupport.h"

#include "color/V6Colorizer.h"
#include "synthetic/CameraRoom.h"

#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The 4000 x 8000 room (scaled) with 24 pictures of 1920 x 1080 in 3 rings.
struct Room {
    static int rowsAtScale() { return std::max(50, static_cast<int>(4000.0 * std::sqrt(kelvo::bench::scale()))); }
    static kelvo::test::CameraRoom::Layout layout()
    {
        kelvo::test::CameraRoom::Layout l;
        l.zenith = false;
        return l;
    }
    Room() : rows(rowsAtScale()), cols(2 * rows), camera(rows, cols, 1920, 1080, {}, layout()) {}
    ~Room() { camera.object->setPointSet(nullptr); }
    host::testkit::AppSettingsScope settings;
    int rows = 0, cols = 0;
    kelvo::test::CameraRoom camera;
};

Room& room()
{
    static Room r;
    return r;
}

// Times the calls between the passes of the colorization it stands for.
class Timed : public Tz::IColorizer::Colorization {
public:
    explicit Timed(Tz::IColorizer::Colorization& inner) : inner_(inner) { visitors_ = inner.getVisitors(); }
    bool nextPass() override
    {
        const auto t0 = Clock::now();
        const bool more = inner_.nextPass();
        between += std::chrono::duration<double>(Clock::now() - t0).count();
        return more;
    }
    int finish() override { return inner_.finish(); }
    int getFlags() const override { return inner_.getFlags(); }
    double between = 0.0;

private:
    Tz::IColorizer::Colorization& inner_;
};

struct RunTimes {
    double run = 0.0, between = 0.0;
    double decodes = 0.0;
};

RunTimes colourOnce(Room& r, int visitors, bool twoPass)
{
    Tz::AttrContainer& app = *Tz::Models::getApplicationSettings();
    app.set<bool>(45, twoPass);
    app.set<int32_t>(52, 4);
    Tz::V6Colorizer colorizer(r.camera.object.get());
    if (colorizer.loadPictures() != 0)
        throw std::runtime_error("bench: the pictures do not load");
    std::unique_ptr<Tz::IColorizer::Colorization> run = colorizer.createRectColorization(visitors, -1, true, {});
    Timed timed(*run);
    const auto t0 = Clock::now();
    if (host::runColorization(*r.camera.scan, timed) != 0)
        throw std::runtime_error("bench: the colouring failed");
    RunTimes t;
    t.run = std::chrono::duration<double>(Clock::now() - t0).count();
    t.between = timed.between;
    int64_t loads = 0;
    for (const auto& e : colorizer.getSharedState()->getPictureEntries())
        loads += e.loadCount;
    t.decodes = static_cast<double>(loads) / static_cast<double>(colorizer.getSharedState()->getPictureCount());
    return t;
}

void BM_ColorizeScan(benchmark::State& st)
{
    Room& r = room();
    const int n = static_cast<int>(st.range(0));
    double spent = 0.0, decodes = 0.0;
    uint64_t points = 0;
    for (auto _ : st) {
        const RunTimes t = colourOnce(r, n, n > 1);
        st.SetIterationTime(t.run);
        spent += t.run;
        decodes = t.decodes;
        points += static_cast<uint64_t>(r.rows) * static_cast<uint64_t>(r.cols);
    }
    const double rate = spent > 0.0 ? static_cast<double>(points) / spent : 0.0;
    st.counters["rate"] = rate;
    st.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    st.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    st.counters["decodes"] = decodes;
    st.counters["passes"] = n > 1 ? 2 : 1;
}

void BM_SeamCompensation(benchmark::State& st)
{
    Room& r = room();
    double run = 0.0, between = 0.0;
    for (auto _ : st) {
        const RunTimes t = colourOnce(r, 8, true);
        st.SetIterationTime(t.run);
        run += t.run;
        between += t.between;
    }
    const double share = run > 0.0 ? between / run : 0.0;
    st.counters["share"] = share;
    st.counters["ratio"] = 1.0 - share;
}

} // namespace

BENCHMARK(BM_ColorizeScan)->ArgName("visitors")->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeamCompensation)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
