// The angular model's forward transform runs once per point of every scan. BM_TrafoToLCS
// evaluates the transform and the point at raw distance d + o, for the polynomial sine and
// cosine of the model and, in the same run, for the library functions (counter
// "x_recording_rate": the throughput as a multiple of the recording rate of 976,562.5 points
// per second). TrafoPolynomialVsLibrary times both in alternating batches and reports the
// polynomial's speed-up (counter "ratio"). BM_EncAnglesInversion inverts points made by the
// laser model, in their own half ("x_forward": its time per point over the forward's).
#include "calib/angles/Scan2DataAnglesTrafo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Tz::Scan2DataAnglesTrafo;
using Trig = Scan2DataAnglesTrafo::Trig;
using D = Tz::Scan2DataAnglesDataAccess;

constexpr double RECORDING_RATE = 976562.5;
constexpr std::size_t N = 4096;
constexpr double PI = std::numbers::pi;

struct Input {
    double phi, alpha, d;
};

Scan2DataAnglesTrafo makeTrafo(double angleLimit, double offsetLimit, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> a(-angleLimit, angleLimit), o(-offsetLimit, offsetLimit);
    Scan2DataAnglesTrafo t;
    for (D::DegreesOfFreedom d : D::degreesOfFreedom)
        t.set(d, d < 8 ? a(rng) : o(rng));
    return t;
}

std::vector<Input> makeInputs(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phi(0.0, 2 * PI), alpha(-1.4, 1.4), dist(1.0, 100.0);
    std::vector<Input> v(N);
    for (auto& in : v)
        in = {phi(rng), alpha(rng), dist(rng)};
    return v;
}

template <class T, Trig K>
T runForward(const Scan2DataAnglesTrafo& t, const std::vector<Input>& inputs, double offset)
{
    T sum = 0;
    for (const Input& in : inputs) {
        const auto m = t.template getTrafoToLCS<T, K>(in.phi, in.alpha, false);
        const Kr_1_1::Vec3d<T> p = m.transformPoint(Kr_1_1::Vec3d<T>(T(0), T(0), static_cast<T>(in.d + offset)));
        sum += p.x + p.y + p.z;
    }
    return sum;
}

template <class T, Trig K>
void BM_TrafoToLCS(benchmark::State& state)
{
    const Scan2DataAnglesTrafo t = makeTrafo(0.01, 0.1, 1);
    const std::vector<Input> inputs = makeInputs(2);
    const double offset = t[D::LaserOffsetY];
    for (auto _ : state)
        benchmark::DoNotOptimize(runForward<T, K>(t, inputs, offset));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
    state.counters["x_recording_rate"] =
        benchmark::Counter(double(state.iterations() * N) / RECORDING_RATE, benchmark::Counter::kIsRate);
}

// Both variants in one loop, timed in alternating batches.
template <class T>
void TrafoPolynomialVsLibrary(benchmark::State& state)
{
    const Scan2DataAnglesTrafo t = makeTrafo(0.01, 0.1, 1);
    const std::vector<Input> inputs = makeInputs(2);
    const double offset = t[D::LaserOffsetY];
    using Clock = std::chrono::steady_clock;
    Clock::duration poly{}, lib{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(runForward<T, Trig::Polynomial>(t, inputs, offset));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(runForward<T, Trig::Library>(t, inputs, offset));
        const auto t2 = Clock::now();
        poly += t1 - t0;
        lib += t2 - t1;
    }
    state.counters["ratio"] = double(lib.count()) / double(poly.count());
}

void BM_EncAnglesInversion(benchmark::State& state)
{
    const Scan2DataAnglesTrafo t = makeTrafo(0.01, 0.01, 3);
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> phi(0.0, 2 * PI), dist(1.0, 100.0);
    std::uniform_real_distribution<double> alpha0(-1.4, 1.4), alpha1(PI / 2 + 0.2, 3 * PI / 2 - 0.2);
    struct Point {
        Kr_1_1::Vec3d<double> p;
        Tz::ScanHalf half;
    };
    std::vector<Point> points(256);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Tz::ScanHalf half = i % 2 ? Tz::SECOND_SCAN_HALF : Tz::FIRST_SCAN_HALF;
        const double a = half ? alpha1(rng) : alpha0(rng);
        points[i] = {t.getTrafoToLCS<double>(phi(rng), a, false).transformPoint({0, 0, dist(rng)}), half};
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration inv{}, fwd{};
    const std::vector<Input> inputs = makeInputs(2);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        double sum = 0;
        for (const Point& p : points)
            sum += t.getEncAnglesAndRawDistance(p.p, p.half, true).x;
        benchmark::DoNotOptimize(sum);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(runForward<double, Trig::Polynomial>(t, inputs, 0.0));
        const auto t2 = Clock::now();
        inv += t1 - t0;
        fwd += t2 - t1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points.size()));
    const double perInversion = double(inv.count()) / double(points.size());
    const double perForward = double(fwd.count()) / double(N);
    state.counters["x_forward"] = perInversion / perForward;
}

} // namespace

BENCHMARK(BM_TrafoToLCS<double, Trig::Polynomial>);
BENCHMARK(BM_TrafoToLCS<float, Trig::Polynomial>);
BENCHMARK(BM_TrafoToLCS<double, Trig::Library>);
BENCHMARK(BM_TrafoToLCS<float, Trig::Library>);
BENCHMARK(TrafoPolynomialVsLibrary<double>);
BENCHMARK(TrafoPolynomialVsLibrary<float>);
BENCHMARK(BM_EncAnglesInversion);

BENCHMARK_MAIN();
