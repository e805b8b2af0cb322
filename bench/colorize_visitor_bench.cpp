// One colouring pass of a room scan from its camera pictures, through the host's runner.
//
// BM_ColorizeOnePass/visitors:N: a 1000 x 2000 room scan (SceneScan) and 25 CameraScene
// pictures of 1920 x 1080 (8 azimuths in 3 rings and one looking up), their images loaded
// before timing; N visitors colour every point into the scan.
//   rate      points per second
//   baseline  the recording rate, 976,562.5 points per second
//   ratio     rate / baseline (targets 1 for one visitor and 5 for eight; goals 3 and 15)
//   decodes   JPEG decodes per picture over the whole run (expected 1)
#include "MainRoadSupport.h"

#include "color/ColorizePoinstVisitorSharedHelper.h"
#include "color/ColorizePointsVisitorV6.h"
#include "synthetic/CameraRoom.h"

#include "host/model/Colorizers.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using State = Tz::ColorizePoinstVisitorSharedHelper;

struct Room {
    Room() : room(rowsAtScale(), 2 * rowsAtScale(), 1920, 1080)
    {
        // BENCH_SCALE scales the point count.
        rows = rowsAtScale();
        cols = 2 * rows;
        state = Kr_1_1::SmartPtr<State>(new State());
        for (const auto& p : room.pictures)
            if (state->addPicture(p) != 0)
                throw std::runtime_error("bench: a picture is refused");
        for (size_t i = 0; i < state->getPictureCount(); ++i) {
            Kr_1_1::SmartPtr<Tz::BitmapPS> image;
            if (state->loadPictureImage(i, image) != 0)
                throw std::runtime_error("bench: a picture does not load");
        }
    }
    static int rowsAtScale() { return std::max(50, static_cast<int>(1000.0 * std::sqrt(kelvo::bench::scale()))); }

    host::testkit::AppSettingsScope settings;
    kelvo::test::CameraRoom room;
    int rows = 0, cols = 0;
    Kr_1_1::SmartPtr<State> state;
};

Room& room()
{
    static Room r;
    return r;
}

// One pass; the images stay with the state, so every run after the first decodes nothing.
class OnePass : public Tz::IColorizer::Colorization {
public:
    OnePass(Room& r, int n)
    {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<Tz::ColorizePointsVisitorV6>(
                r.room.interf, Kr_1_1::SmartPtr<const State>(r.state.get()), true, false));
            visitors_.push_back(owned.back().get());
        }
    }
    bool nextPass() override { return false; }
    int finish() override { return 0; }
    int getFlags() const override { return 16; }
    std::vector<std::unique_ptr<Tz::ColorizePointsVisitorV6>> owned;
};

void BM_ColorizeOnePass(benchmark::State& st)
{
    Room& r = room();
    const int n = static_cast<int>(st.range(0));
    double spent = 0.0;
    uint64_t points = 0;
    for (auto _ : st) {
        OnePass run(r, n);
        const auto t0 = Clock::now();
        if (host::runColorization(*r.room.scan, run) != 0)
            st.SkipWithError("the run failed");
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        st.SetIterationTime(t);
        spent += t;
        points += static_cast<uint64_t>(r.rows) * static_cast<uint64_t>(r.cols);
    }
    int64_t loads = 0;
    for (const auto& e : r.state->getPictureEntries())
        loads += e.loadCount;
    const double rate = spent > 0.0 ? static_cast<double>(points) / spent : 0.0;
    st.counters["rate"] = rate;
    st.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    st.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    st.counters["decodes"] = static_cast<double>(loads) / static_cast<double>(r.state->getPictureCount());
}

} // namespace

BENCHMARK(BM_ColorizeOnePass)->ArgName("visitors")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
