// The conversions are const and run on many threads over one shared bundle.
#include "bus/EncoderAngleMappers.h"
#include "core/Modules.h"
#include "bus/RowAngleConverterStorage.h"

#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Tz::FIRST_SCAN_HALF;
using Tz::SECOND_SCAN_HALF;

namespace {

// Everything a reader of the bundle computes from one seed, folded into one number.
double work(const Tz::EncoderAngleMappers& m, uint32_t seed)
{
    const auto rows = m.getRowToTheta();
    const auto hor = m.getHorAngleCoverter();
    const auto mirror = m.getMirrorEncoderCalib();
    double sum = 0.0;
    for (uint32_t k = 0; k < 2000; ++k) {
        // Spreads the seeds over different rows: with k = 0, seed 1 starts at 7919 and seed 2 at
        // 15838 mod 10000 = 5838. The sums stay far below the 32-bit limit.
        const uint32_t row = (seed * 7919u + k * 31u) % 10000u;
        const double t = rows->thetaFromRow(row, k % 2 ? SECOND_SCAN_HALF : FIRST_SCAN_HALF);
        sum += t + rows->nearestRowFromTheta(t, FIRST_SCAN_HALF);
        sum += hor->angleFromEncoderIndex(seed * 13.25 + k * 101.5);
        // row * 3 is at most 29997, below the 40000 mirror pulses set by the test, so no folding
        // is involved.
        sum += mirror->encoderIndexFromAlpha(mirror->alphaFromEncoderIndex(row * 3u));
    }
    uint32_t first = 0, last = 0;
    rows->computeIncludingRowRange(-0.5, 0.7, first, last);
    double h[6];
    hor->computeScanHalfAngles(seed * 10.0, seed * 10.0 + 40.0, 0, 5000, *rows, h[0], h[1], h[2], h[3], h[4], h[5]);
    // The table is local to the call, so threads share nothing that is written here.
    Tz::RowAngleConverterStorage table;
    table.fillFrom(*rows, first, 200, false);
    return sum + first + last + h[0] + h[5] + table.getTableEntryFromRow(SECOND_SCAN_HALF, 199).theta;
}

} // namespace

TEST(EncoderConcurrency, SharedBundleConvertsOnEightThreads)
{
    auto record = host::scanner::RecordBuilder::v6().triggerSubsample(2).oversample(2).triggerOffset(0.01).build();
    Tz::ScannerHW(record).setEncoderIndexOfFirstRow(0, 20000);
    Tz::ScannerHW(record).setEncoderIndexOfFirstRow(1, 20002);
    Tz::EncoderAngleMappers m(SmartPtr<const Tz::ScannerHW>(new Tz::ScannerHW(record)));
    // The calibration changes the shared mapper in place, so it must be set before the threads
    // start converting.
    m.setMirrorEncoderCalib(SmartPtr<const Tz::EncoderAngleMapperCalib>(
        new Tz::EncoderAngleMapperCalib(40000, Tz::CompressedEncoderCalibParams({{2e-4, 1.0, 0.1}, {1e-4, 4.0, 2.0}}))));

    constexpr int threads = 8;
    std::vector<double> expected(threads);
    // Single-threaded reference results. The same operations on the same data give the same
    // doubles, which allows an exact comparison later.
    for (int t = 0; t < threads; ++t)
        expected[t] = work(m, t);
    std::vector<double> got(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const Tz::EncoderAngleMappers copy(m);  // copies share the objects
            ready.fetch_add(1);
            // Holds the threads until all eight have their copy, so that the conversions overlap
            // instead of running one after another.
            while (ready.load() < threads) {
            }
            // Each thread writes its own element of a vector that is not resized, so no lock is
            // needed; the joins come before the reads.
            got[t] = work(copy, t);
        });
    for (auto& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(got[t], expected[t]) << t;
}

TEST(HostModules, RecordsAreKeptAndCleared)
{
    const Kr_1_1::Module& viDir = Kr_1_1::Module::hostModule("ViDir");
    const Kr_1_1::Module& vuVaz2 = Kr_1_1::Module::hostModule("VuVaz2");
    // The module pointers are global to the process. They are saved here and put back at the end
    // so that other tests are unaffected.
    const auto* oldViDir = Tz::Modules::getViDir();
    const auto* oldVuVaz2 = Tz::Modules::getVuVaz2();
    Tz::Modules::setHostModules(&viDir, &vuVaz2);
    std::thread reader([&] {
        EXPECT_EQ(Tz::Modules::getViDir(), &viDir);
        EXPECT_EQ(Tz::Modules::getVuVaz2(), &vuVaz2);
    });
    reader.join();
    // Both pointers are set together, so clearing one means passing the current value of the
    // other.
    Tz::Modules::setHostModules(nullptr, Tz::Modules::getVuVaz2());
    EXPECT_EQ(Tz::Modules::getViDir(), nullptr);
    EXPECT_EQ(Tz::Modules::getVuVaz2(), &vuVaz2);
    Tz::Modules::setHostModules(oldViDir, oldVuVaz2);
}
