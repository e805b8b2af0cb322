// Raw to real conversion of the distance calibration, as the loading workers run it: the
// first electronic compensation acting on most points, the second with its 6283-entry
// table, a 200-entry distance table and the intensity compensation, all prepared.
// BM_ConvertRaw2Real reports points per second (items_per_second) and, as "recordings", the
// multiple of the scanner's recording rate of 976,562.5 points per second; its 8-thread run
// shares one calibration.
//
// Against BM_ConvertRaw2Real's calibration over the same points, in the same run:
//   BM_ConvertRaw2Real_Idle  a calibration from a record whose kinds 4, 8, 32 and 64 carry
//                            nothing;
//   BM_ConvertRaw2Real_All   all nine kinds with data (multi-wave I = 5, J = 3, scan-half grids
//                            20 x 50 with intensity parts, 200-entry reflectance tables), points
//                            in scan-line order (1,000 per column) or random, phase 1 excluded
//                            as in a raw load or acting as in a stored load; threads:8 against
//                            the same on one thread.
//   BM_PrepareMultiWave      the datasets of I = 5, J = 3 at step 0.001 against a plain loop
//                            of the same 5 x 700,000 x 3 cosines (ratio: loop time / build
//                            time); bytes per dataset.
#include "support/DistanceRecords.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double RECORDING_RATE = 976562.5;
// Must stay a power of two, because BM_ConvertRaw2Real wraps its index with & (POINTS - 1): index
// 65,536 becomes 0 and 65,540 becomes 4.
constexpr size_t POINTS = 1 << 16;

struct Fixture {
    // Sets the factors and compensations first, prepares the calibration once, then counts how
    // many points the first electronic compensation changes. After that the object is only read,
    // through fixture().
    Fixture() : calib(new Tz::Scan2DataDistCalib)
    {
        using Tz::CompensationBase;
        calib->setCalibFlags(1);
        calib->setDistFactor(1.0002);
        calib->setDistOffset(0.0012);
        calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new Tz::ElectronicCompensation1(0.002, 0.4, calib.get(), 10)));
        calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(
            new Tz::ElectronicCompensation2(0.0004, 0.0002, 0.001, 0.3, -0.7, calib.get(), 10)));
        // The fixed seed makes each run use the same table and points. baseValues() repeats this
        // seed and draws its table first as well, so both calibrations get an identical distance
        // table; change the two together.
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        CompensationBase::Table table{{0, 0}};
        // A random walk at 0, 0.5, ... 99.5: each entry differs from the one before by at most
        // 0.0002, so the corrections stay small and continuous.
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
        // Counts the points whose signal changes in apply(). The distance is a dummy 1.0, and the
        // grey value is first turned into the output signal that the compensation works on.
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
    // The benchmark threads may all arrive here at once. Initialization of a local static is
    // thread-safe, so one thread builds the fixture while the others wait, and then all share it.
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
    // Threads start 4096 points apart, so thread 3 begins at index 12,288. Each iteration moves on
    // by 4096, and after 16 iterations a thread is back where it began.
    size_t start = static_cast<size_t>(state.thread_index()) * 4096;
    double sum = 0.0;
    for (auto _ : state) {
        for (size_t k = 0; k < 4096; ++k) {
            // Works on a copy, since convertRaw2Real writes its result into the pair and the
            // points are shared by all threads and used again after the index wraps.
            std::pair<double, double> p = f.points[(start + k) & (POINTS - 1)];
            calib.convertRaw2Real(p, -1, static_cast<int>(k), 0.0);
            sum += p.first + p.second;
        }
        start += 4096;
    }
    // Uses the sum so that the optimizer cannot drop the conversions.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    // kIsRate divides by the elapsed time, so 9,765,625 points converted in one second are
    // reported as 10 recordings.
    state.counters["recordings"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 4096 / RECORDING_RATE, benchmark::Counter::kIsRate);
    // Each thread reports the same share; kAvgThreads averages them, so a share of 0.95 stays 0.95
    // with eight threads instead of adding up to 7.6.
    state.counters["ec1_acting"] = benchmark::Counter(static_cast<double>(f.acting) / POINTS, benchmark::Counter::kAvgThreads);
}

// Rates are taken over wall time, so that the eight-thread run shows its real throughput and not
// points per CPU second.
BENCHMARK(BM_ConvertRaw2Real)->Threads(1)->Threads(8)->UseRealTime();

// --- Against BM_ConvertRaw2Real's calibration --------------------------------------------------

using Clock = std::chrono::steady_clock;
using Calib = Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int LINE_POINTS = 1000;
// 262,144 points make 262 full lines and a last one of 144 points, in columns 0 to 262. The size
// also divides evenly among eight threads.
constexpr size_t LINE_SET = 1 << 18;

// A raw point with its column and vertical angle.
struct LinePoint {
    double distance, grey, angle;
    int column;
};

// Lines of 1,000 points, distances smooth along each line, as a loader meets them.
std::vector<LinePoint> linePoints()
{
    std::vector<LinePoint> v(LINE_SET);
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t i = 0; i < LINE_SET; ++i) {
        const int col = static_cast<int>(i / LINE_POINTS), row = static_cast<int>(i % LINE_POINTS);
        const double t = static_cast<double>(row) / LINE_POINTS;
        // Distances run from 5,000 to 35,000 mm, grey values from 400 to 1800 and angles from -1.2
        // to just under 1.2. Point 2500, for example, is row 500 of column 2, with t = 0.5 and
        // angle 0.
        v[i] = {1000.0 * (20.0 + 15.0 * std::sin(6.0 * t + col * 0.01)), 400.0 + 1400.0 * u(rng), -1.2 + 2.4 * t, col};
    }
    return v;
}

// The base calibration's values in a record, and an angular calibration for the columns.
kelvo::test::DistanceValues baseValues()
{
    // These values repeat those set directly in Fixture. The comparisons against the base
    // calibration mean something only while the two agree.
    kelvo::test::DistanceValues v;
    v.sensorType = 10;
    v.calibFlags = 1;
    v.distFactor = 1.0002;
    v.distOffset = 0.0012;
    v.ec1Length = 0.002;
    v.ec1Angle = 0.4;
    v.ec2Length1 = 0.0004;
    v.ec2Length2 = 0.0002;
    v.ec2Angle1 = 0.3;
    v.ec2Angle2 = -0.7;
    v.intensityReference = 10.0;
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    v.deltaDist = {{0, 0}};
    for (int i = 1; i < 200; ++i)
        v.deltaDist.push_back({0.5 * i, v.deltaDist.back().y + 0.0004 * (u(rng) - 0.5)});
    return v;
}

kelvo::test::DistanceValues allValues()
{
    // Starts from the base values, so the cost measured against the base calibration comes from
    // the kinds added here.
    kelvo::test::DistanceValues v = baseValues();
    for (int i = 0; i < 200; ++i) {
        const double x = 10.0 * i;
        v.reflTable.push_back({x, 0.003 * std::exp(-x / 600.0)});
        v.phase1Table.push_back({x, 0.002 * std::exp(-x / 500.0)});
    }
    v.reflUseReflectance = true;
    v.phase1UseReflectance = true;
    v.phase1Active = v.phase1Table;
    v.wavePeriods = {1.2, 2.5, 0.6};
    v.waveSignalAxis = {0.05, 0.2, 0.5, 1.0, 2.0};
    // One entry for each signal and period, with the period running fastest: index = period + 3 *
    // signal. Entry 7 is period 1 at signal 2, with amplitude 0.0004 and phase 2.1.
    for (int i = 0; i < 15; ++i) {
        v.waveAmplitudes.push_back(0.0001 * (1 + i % 4));
        v.wavePhases.push_back(0.3 * i);
    }
    const auto angles = kelvo::test::evenSteps(-1.3, 1.3, 20);
    const auto distances = kelvo::test::evenSteps(0.5, 100.0, 50);
    // The angle range of -1.3 to 1.3 encloses the -1.2 to 1.2 of linePoints(). The halves correct
    // in opposite directions: at angle 0 and distance 50 they give 0.0005 and -0.0005.
    v.half1 = kelvo::test::halfGrid(angles, distances, [](double a, double d) { return 0.001 + 0.0005 * a - 1e-5 * d; });
    v.half2 = kelvo::test::halfGrid(angles, distances, [](double a, double d) { return -0.001 + 0.0003 * a + 1e-5 * d; });
    // Angle is the outer loop and distance the inner one, giving 20 x 50 = 1,000 factors in which
    // the 50 distances of one angle lie together.
    for (double a : angles)
        for (double d : distances)
            v.halfIntensityFactors.push_back(1.0 + 0.05 * a + 0.001 * d);
    v.halfEnabled = true;
    v.halfSecondHalf = true;
    return v;
}

Calib calibFrom(const kelvo::test::DistanceValues& v, bool excludePhase1)
{
    // Built on the first call and kept for the whole program, so all calibrations made here share
    // one angular calibration.
    static const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> angular = [] {
        Kr_1_1::SmartPtr<Tz::Scan2DataCalib> a(new Tz::Scan2DataCalib);
        // Rounds up for the partial last line: 262 + 1 = 263 columns, so every column number from
        // linePoints() has an entry.
        const int columns = static_cast<int>(LINE_SET / LINE_POINTS) + 1;
        a->resizeScanLineInfos(static_cast<uint64_t>(columns));
        for (int c = 0; c < columns; ++c) {
            a->setHorAngleAndIndex(c, {0.0, 0.0}, {0.0, 0.0}, c < columns / 2 ? 1 : 3);
            a->setReferenceData(static_cast<size_t>(c), 1.0, static_cast<uint16_t>(800 + c));
        }
        return a;
    }();
    Calib c(new Tz::Scan2DataDistCalib);
    c->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(angular.get()));
    c->adjustParamTo(kelvo::test::phaseShiftRecord(v));
    c->prepareForCalibration(excludePhase1);
    return c;
}

// Points per second of calib over points on `threads` threads, each taking its share.
double pass(const Tz::Scan2DataDistCalib& calib, const std::vector<LinePoint>& points, int threads)
{
    // Each thread writes only its own slot, once at the end of its share, so no lock is needed.
    std::vector<double> sums(static_cast<size_t>(threads), 0.0);
    const auto run = [&](size_t t) {
        // The thread count should divide the number of points: a remainder would not be converted
        // but would still count in the returned rate. 262,144 points on 8 threads give 32,768
        // each.
        const size_t n = points.size() / static_cast<size_t>(threads);
        double sum = 0.0;
        for (size_t i = t * n; i < (t + 1) * n; ++i) {
            const LinePoint& q = points[i];
            std::pair<double, double> p{q.distance, q.grey};
            calib.convertRaw2Real(p, -1, q.column, q.angle);
            sum += p.first + p.second;
        }
        sums[t] = sum;
    };
    const auto start = Clock::now();
    // A single share runs on the calling thread. With more threads, the measured time includes
    // starting and joining them.
    if (threads == 1) {
        run(0);
    } else {
        std::vector<std::thread> pool;
        for (size_t t = 0; t < static_cast<size_t>(threads); ++t)
            pool.emplace_back(run, t);
        // All threads must be joined before the clock is read, and before sums and run, which they
        // use by reference, go out of scope.
        for (auto& th : pool)
            th.join();
    }
    const double secs = seconds(Clock::now() - start);
    benchmark::DoNotOptimize(sums);
    return static_cast<double>(points.size()) / secs;
}

void reportRatio(benchmark::State& state, double points, double oursTime, double theirsTime)
{
    // Both sides handle the same number of points, so the ratio equals theirsTime / oursTime: 2 s
    // against 1 s gives 0.5. A zero time gives 0 instead of a division by zero.
    const double rate = oursTime > 0.0 ? points / oursTime : 0.0;
    const double baseline = theirsTime > 0.0 ? points / theirsTime : 0.0;
    state.counters["rate"] = rate;
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = baseline > 0.0 ? rate / baseline : 0.0;
    state.counters["recordings"] = rate / RECORDING_RATE;
}

// ours against theirs, alternating within each iteration.
template <class Ours, class Theirs>
void versus(benchmark::State& state, Ours ours, Theirs theirs)
{
    // One untimed call of each side, so that first-use costs such as cold caches do not count
    // against whichever runs first.
    ours();
    theirs();
    double oursTime = 0.0, theirsTime = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double a = ours(), b = theirs();
        // Both callables return points per second over LINE_SET points, so dividing turns the rate
        // back into seconds. Summed times weigh the iterations correctly, which an average of
        // rates would not.
        oursTime += static_cast<double>(LINE_SET) / a;
        theirsTime += static_cast<double>(LINE_SET) / b;
        state.SetIterationTime(seconds(Clock::now() - start));
    }
    reportRatio(state, static_cast<double>(state.iterations()) * LINE_SET, oursTime, theirsTime);
}

const std::vector<LinePoint>& inLineOrder()
{
    static const std::vector<LinePoint> p = linePoints();
    return p;
}

const std::vector<LinePoint>& inRandomOrder()
{
    // Shuffles the same points that inLineOrder() returns, with column and angle moving along with
    // each point. Only the access order differs between the two sets.
    static const std::vector<LinePoint> p = [] {
        std::vector<LinePoint> v = linePoints();
        std::shuffle(v.begin(), v.end(), std::mt19937_64(5));
        return v;
    }();
    return p;
}

// The intensity parts are decided when the compensation is made.
struct IntensityParts {
    IntensityParts() : settings(host::testkit::makeAppSettings())
    {
        settings->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->set<bool>(1, true);
    }
    // Must be declared before scope, which is initialized from it.
    Kr_1_1::SmartPtr<Tz::AppInterface> settings;
    host::testkit::AppSettingsScope scope{settings};
};

void BM_ConvertRaw2Real_Idle(benchmark::State& state)
{
    const Calib idle = calibFrom(baseValues(), false);
    const Tz::Scan2DataDistCalib& base = *fixture().calib;
    const auto& points = inLineOrder();
    versus(state, [&] { return pass(*idle, points, 1); }, [&] { return pass(base, points, 1); });
}
BENCHMARK(BM_ConvertRaw2Real_Idle)->UseManualTime();

// Arguments: threads, random order (0/1), phase 1 acting (0/1).
void BM_ConvertRaw2Real_All(benchmark::State& state)
{
    // Has to exist before calibFrom() makes the compensations, because the setting is read at that
    // moment.
    const IntensityParts parts;
    const int threads = static_cast<int>(state.range(0));
    const Calib all = calibFrom(allValues(), state.range(2) == 0);
    const auto& points = state.range(1) ? inRandomOrder() : inLineOrder();
    const Tz::Scan2DataDistCalib& base = *fixture().calib;
    // With one thread the baseline is the base calibration, so the ratio shows the cost of the
    // added kinds. With more, it is this same calibration on one thread, so the ratio is the
    // speedup: 6 means six times the throughput.
    if (threads == 1)
        versus(state, [&] { return pass(*all, points, 1); }, [&] { return pass(base, points, 1); });
    else
        versus(state, [&] { return pass(*all, points, threads); }, [&] { return pass(*all, points, 1); });
}
BENCHMARK(BM_ConvertRaw2Real_All)
    ->ArgNames({"threads", "random", "phase1"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Args({8, 0, 0})
    ->UseManualTime();

void BM_PrepareMultiWave(benchmark::State& state)
{
    const kelvo::test::DistanceValues v = allValues();
    const size_t datasets = v.waveSignalAxis.size(), waves = v.wavePeriods.size();
    // Times initData() alone, as the constructor runs before the clock starts. A negative result
    // tells the loop below that preparation failed.
    const auto build = [&] {
        Tz::MultiWaveCompensation c(v.wavePeriods, v.waveAmplitudes, v.wavePhases, v.waveSignalAxis, 0.0, 0.001,
                                    fixture().calib.get(), 14);
        const auto start = Clock::now();
        bool changed = false;
        c.initData(changed);
        const double secs = seconds(Clock::now() - start);
        if (!c.getPreparedState())
            return -1.0;
        state.counters["bytes_per_dataset"] = static_cast<double>(c.getDatasets()[0]->getTableBytes());
        return secs;
    };
    // Evaluates 5 x 700,000 x 3 = 10.5 million cosines for r from 0 to 699.999, reading amplitudes
    // and phases in the order allValues() stores them. The sum keeps the loop from being optimized
    // away.
    const auto plain = [&] {
        const auto start = Clock::now();
        double sum = 0.0;
        for (size_t i = 0; i < datasets; ++i)
            for (size_t k = 0; k < 700000; ++k) {
                const double r = static_cast<double>(k) * 0.001;
                for (size_t j = 0; j < waves; ++j)
                    sum += v.waveAmplitudes[j + i * waves] * std::cos(r * 6.2831853 / v.wavePeriods[j] +
                                                                     v.wavePhases[j + i * waves]);
            }
        benchmark::DoNotOptimize(sum);
        return seconds(Clock::now() - start);
    };
    double buildTime = 0.0, plainTime = 0.0;
    for (auto _ : state) {
        const double b = build(), p = plain();
        if (b < 0.0) {
            state.SkipWithError("multi-wave compensation not prepared");
            return;
        }
        buildTime += b;
        plainTime += p;
        state.SetIterationTime(b + p);
    }
    // Above 1 means that building the datasets is faster than the plain loop: 300 ms of loop
    // against 100 ms of build gives 3.
    state.counters["ratio"] = buildTime > 0.0 ? plainTime / buildTime : 0.0;
    state.counters["build_ms"] = 1000.0 * buildTime / static_cast<double>(state.iterations());
    state.counters["loop_ms"] = 1000.0 * plainTime / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrepareMultiWave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
