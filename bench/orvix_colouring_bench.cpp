// The panoramic camera accessory's colorizer over a scan.
//
// BM_OrvixColorization: the whole colorization of a 2000 x 4000 room scan (SceneScan; the
// size scales with BENCH_SCALE) from 8 images of 800 x 600: the input with its samplers and
// streams, the imaging library, the visitor's copy into the points and the finish. "ratio":
// cells per second over the recording rate of 976,562.5 points per second (target 3, goal 10).
// BM_OrvixVisitorCopy: the visitor's copy of one library output alone against a plain loop
// that sets the same colours through the scan's setColor; "ratio": the loop's time over the
// visitor's (target 0.5).
#include "MainRoadSupport.h"

#include "color/orvix/ColoringInput.h"
#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/OrvixImages.h"
#include "synthetic/SceneScan.h"

#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int IMAGES = 8;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Everything both benchmarks need: a filled scan, the object that holds it as its point set, and
// the picture index and pictures attached to that object as children. The constructor throws if
// the scan refuses its record, so no benchmark runs on a half-built scene.
struct AccessoryScan {
    AccessoryScan()
    {
        Tz::Scan2DataBase::initStatics();
        {
            // The block releases the registry's mutex before the slow scene building starts.
            std::lock_guard lock(Tz::Orvix::SourceSpecification::registryMutex);
            Tz::Orvix::SourceSpecification::registry["StationaryScan"] =
                Tz::Orvix::createStationaryScansSourceSpecification();
        }
        // The square root spreads the scale over both sides, so the cell count follows it: a scale
        // of 0.25 gives 1000 x 2000, a quarter of 8,000,000 cells. Very small scales stop at 50 x
        // 100.
        rows = std::max(50, static_cast<int>(2000.0 * std::sqrt(kelvo::bench::scale())));
        cols = 2 * rows;
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        if (scan->setScannerParam(Tz::testsupport::sceneRecord(rows, cols)) != 0)
            throw std::runtime_error("bench: the scan takes no record");
        Tz::testsupport::fillScene(*scan);
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        add(kelvo::test::orvixIndexText(IMAGES), "application/json", "ORVIX_METADATA", "Orvix/index.json");
        for (int k = 0; k < IMAGES; ++k) {
            // The step of an eighth of a turn spreads the pictures over the full circle; it has to
            // agree with the count given to the index text above.
            const std::vector<char> tiff = kelvo::test::writeOrvixImage(
                kelvo::test::renderOrvixImage(Tz::Orvix::imagePose(k, 2.0 * std::numbers::pi / IMAGES), 0.0, 800, 600),
                kelvo::test::OrvixImageForm::Rgb);
            add(std::string(tiff.begin(), tiff.end()), "image/x-adobe-dng", "ORVIX_PICTURE",
                "Orvix/" + kelvo::test::orvixImageName(k));
        }
        // The scope is opened before the setting is written, so the value lands inside it.
        settings.emplace();
        Tz::Models::getApplicationSettings()->set<int32_t>(307, 0xFF);
    }
    // Detaches the scan before the members go. They are then destroyed in reverse order: settings,
    // object, scan.
    ~AccessoryScan() { object->setPointSet(nullptr); }
    // Wraps a copy of the bytes in a binary object and attaches it as a child of the point set
    // object, which must therefore exist before the first call.
    void add(const std::string& bytes, const char* type, const char* kind, const std::string& name)
    {
        auto o = Tz::GenericBinaryObjectV2::createFrom(std::vector<char>(bytes.begin(), bytes.end()),
                                                       Kr_1_1::String(type), Kr_1_1::String(kind),
                                                       Kr_1_1::String(name), Kr_1_1::String(L""), false);
        object->addChild(Kr_1_1::SmartPtr<Tz::Object>(o.get()), Tz::Object::ADD_CHILD_48);
    }
    Tz::Orvix::PointSetColorizer colorizer() const
    {
        return Tz::Orvix::PointSetColorizer(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scan.get()), object);
    }

    int rows = 0, cols = 0;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    // Optional so that the scope begins at emplace() in the constructor body rather than with the
    // other members.
    std::optional<host::testkit::AppSettingsScope> settings;
};

// Built by the first call and kept until the program ends. The benchmarks share it, so colours
// written by one are still in the points when the next starts.
AccessoryScan& accessoryScan()
{
    static AccessoryScan s;
    return s;
}

void BM_OrvixColorization(benchmark::State& state)
{
    // Fetched before the loop, so building the scene is never timed.
    AccessoryScan& s = accessoryScan();
    double spent = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::unique_ptr<Tz::IColorizer::Colorization> run = s.colorizer().createColorization(true);
        // A missing run or one without visitors would copy nothing and look very fast, so it ends
        // the benchmark instead.
        if (!run || run->getVisitors().empty())
            throw std::runtime_error("bench: no colorization");
        if (host::runColorization(*s.scan, *run) != 0)
            throw std::runtime_error("bench: the colorization failed");
        // Taken while run is still alive, so destroying it is not counted.
        const double t = seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        spent += t;
        ++runs;
    }
    // Counts grid cells, including those without a valid point.
    const double cells = double(s.rows) * double(s.cols) * double(runs);
    state.counters["rate"] = cells / spent;
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["ratio"] = cells / spent / kelvo::bench::RECORDING_POINTS_PER_SECOND;
}
BENCHMARK(BM_OrvixColorization)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OrvixVisitorCopy(benchmark::State& state)
{
    AccessoryScan& s = accessoryScan();
    // One output of the library, then only its copy.
    Imvex::Coloring::Input input;
    // The input's images refer to these streams, so they are cleared only after colorizeScan has
    // returned.
    Tz::Orvix::ImageStreams streams;
    if (Tz::Orvix::initializeInput(*s.object, input, streams) != 0)
        throw std::runtime_error("bench: no input");
    // Set after initializeInput, so it holds whatever that call leaves in the field.
    input.calibrationMode = 1;
    const Imvex::Coloring::Output output = Imvex::Coloring::colorizeScan(std::move(input), nullptr);
    streams.clear();
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = s.object->getScanDataInterf();
    double visitor = 0.0, loop = 0.0;
    for (auto _ : state) {
        // Each iteration gets a new run and visitor over the same library output, both built
        // before the clock starts.
        Tz::Orvix::Colorization run(s.object, "", std::make_unique<Tz::Orvix::ColorizationVisitor>(interf, output.image),
                                    {}, true);
        auto t0 = Clock::now();
        if (host::runColorization(*s.scan, run) != 0)
            throw std::runtime_error("bench: the copy failed");
        const double t = seconds(Clock::now() - t0);
        visitor += t;
        state.SetIterationTime(t);

        // The comparison loop follows on the same points. Its time goes into loop only, and the
        // pause keeps it off the framework's clocks.
        state.PauseTiming();
        t0 = Clock::now();
        const auto& px = output.image.pixels;
        for (int row = 0; row < s.rows; ++row)
            for (int col = 0; col < s.cols; ++col) {
                const Tz::SelectItem item = s.scan->hitTest(row, col);
                if (!item.isValid())
                    continue;
                // The pixels are row-major with the scan's width: at 4000 columns, row 2, column 5
                // is index 8005.
                const Imvex::Imaging::Pixel::RGBA32 p = px[size_t(row) * size_t(s.cols) + size_t(col)];
                // Alpha 0 leaves the point's present colour alone. For the others alpha only
                // decides; the fourth component written is a fixed 1.
                if (p.a != 0)
                    s.scan->setColor(item, Kr_1_1::Color4d<unsigned char>(p.r, p.g, p.b, 1));
            }
        loop += seconds(Clock::now() - t0);
        state.ResumeTiming();
    }
    const double cells = double(s.rows) * double(s.cols) * double(state.iterations());
    state.counters["rate"] = cells / visitor;
    state.counters["baseline"] = cells / loop;
    // Above 1 the visitor is the faster: 50 ms for the loop against 100 ms for the visitor gives
    // 0.5.
    state.counters["ratio"] = loop / visitor;
}
BENCHMARK(BM_OrvixVisitorCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
