/*
 * Runs the same 400 random inputs through one shared transformation and one shared axis
 * compensation, first on the main thread and then on eight threads at once, and demands identical
 * numbers. Both objects are fully set up before the first thread starts and are only queried
 * afterwards. Each thread appends to a result list of its own, so apart from the inputs they read,
 * the threads share nothing but the two objects under test.
 */
#include "../../support/AngularReference.h"

#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"

#include <gtest/gtest.h>

#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace Tz;

namespace {

constexpr double PI = std::numbers::pi;

class Compensation : public TzAxisMisalignmentCompensation {
public:
    Compensation() : TzAxisMisalignmentCompensation(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr) {}
};

struct Result {
    Kr_1_1::Mat4d<double> forward;
    Polar3d<double> inverse;
    Kr_1_1::SVec2d<double> compensated;
};

} // namespace

// One trafo and one compensation read by eight threads give the serial results.
TEST(AnglesConcurrency, SharedTrafoAndCompensation)
{
    std::mt19937_64 rng(30);
    const auto trafo = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.01, 0.01));
    Compensation comp;
    comp.setValues(0.002, -0.001, 0.003, 0.0005);

    std::uniform_real_distribution<double> angle(0.0, 2 * PI), alpha(-1.2, 1.2), dist(1.0, 50.0);
    struct Input {
        double phi, alpha, d;
    };
    std::vector<Input> inputs(400);
    for (auto& in : inputs)
        in = {angle(rng), alpha(rng), dist(rng)};

    auto run = [&](const Input& in) {
        Result r;
        r.forward = trafo.getTrafoToLCS<double>(in.phi, in.alpha, false);
        // The inverse is fed the point at distance d on the z axis of the forward matrix, so this
        // query builds on the one before it.
        r.inverse = trafo.getEncAnglesAndRawDistance(r.forward.transformPoint({0, 0, in.d}), FIRST_SCAN_HALF, true);
        // The compensation takes the angle a quarter turn further: alpha in (-1.2, 1.2) becomes
        // about 0.37 to 2.77, inside (0, pi).
        r.compensated = comp.compensate(Kr_1_1::SVec2d<double>(in.phi, in.alpha + PI / 2));
        return r;
    };
    std::vector<Result> serial;
    for (const auto& in : inputs)
        serial.push_back(run(in));

    std::vector<std::vector<Result>> parallel(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back([&, t] {
            for (const auto& in : inputs)
                parallel[t].push_back(run(in));
        });
    for (auto& th : threads)
        th.join();

    for (const auto& results : parallel) {
        ASSERT_EQ(results.size(), serial.size());
        for (std::size_t i = 0; i < serial.size(); ++i) {
            // Compared without tolerance: the same operations on the same inputs must give the
            // same values on each thread.
            ASSERT_TRUE(results[i].forward == serial[i].forward);
            ASSERT_EQ(results[i].inverse.x, serial[i].inverse.x);
            ASSERT_EQ(results[i].inverse.y, serial[i].inverse.y);
            ASSERT_EQ(results[i].inverse.z, serial[i].inverse.z);
            ASSERT_EQ(results[i].compensated.x, serial[i].compensated.x);
            ASSERT_EQ(results[i].compensated.y, serial[i].compensated.y);
        }
    }
}
