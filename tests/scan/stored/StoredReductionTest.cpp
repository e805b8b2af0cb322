// Stored streams of an oversampled recording reduced by the mean subsampler, and basic
// distances converted through the distance calibration while they load.
#include "StoredFixtures.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tz {
namespace {

using namespace storedtest;
using Kr_1_1::String;

TEST(StoredReduction, OversampledStreamsGoToEveryOtherGridColumn)
{
    // The source has 16 x 252 samples and the fresh scan 8 x 126 cells, so each cell stands for a
    // block of 2 x 2 samples.
    constexpr int R = 8, C = 126, O = 2;
    kelvo::test::TempFolder dir;
    auto source = sceneXYZ(R * O, C * O);
    // Oversampling and data mode are set before the save because the fresh scan is built from the
    // folder alone and must find the reduced grid there.
    source->hardware->setOversample(O);
    source->setDataMode(source->getDataMode() | 0x20);
    source->setColorMode(0x01);
    for (int r = 0; r < R * O; ++r)
        for (int c = 0; c < C * O; ++c)
            source->setReflection(source->hitTest(long(r), long(c)), source->getReflection(r, c));
    ASSERT_EQ(saveInto(*source, dir.str()), 0);

    auto fresh = freshFrom(dir.str());
    ASSERT_EQ(fresh->sizeCols(), C);
    ASSERT_EQ(fresh->sizeRows(), R);
    // These settings would allow threads, as in the threaded load test; the missing message below
    // therefore comes from the narrow grid and not from a limit of one thread.
    Settings settings(4);
    HardwareThreads hw(8);
    host::testkit::LogCapture log;
    ScanStatistics stats;
    ASSERT_EQ(loadStored(*fresh, stats, wantAll()), 0);
    EXPECT_FALSE(log.find(String(L"Spawning Functor ")).has_value());  // 126 columns: one thread
    EXPECT_FALSE(log.find(String(L"Inconsistent scan state")).has_value());
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            // Cell (1, 3) averages source rows 2 and 3 with columns 6 and 7. Each distance is
            // first rounded to five decimals, because the streams hold it that way and the
            // reduction sees no finer value.
            double sum = 0;
            int64_t refl = 0;
            for (int dr = 0; dr < O; ++dr)
                for (int dc = 0; dc < O; ++dc) {
                    sum += std::round(source->getRawDistance(r * O + dr, c * O + dc) * 100000.0) / 100000.0;
                    refl += source->getReflection(r * O + dr, c * O + dc);
                }
            ASSERT_NEAR(fresh->getDistance(r, c), sum / (O * O), 2e-5) << r << "," << c;
            // The mean is rounded to the nearest integer with halves away from zero: a sum of 42
            // gives 10.5 and so 11. Four 16-bit values add up to at most 262140, which a float
            // holds exactly.
            ASSERT_EQ(fresh->getReflection(r, c), std::lround(float(refl) / float(O * O))) << r << "," << c;
        }
}

TEST(StoredReduction, BasicDistancesGoThroughTheDistanceCalibration)
{
    kelvo::test::TempFolder dir;
    auto source = sceneXYZ(8, 16);
    source->setColorMode(0x01);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c)
            source->setReflection(source->hitTest(long(r), long(c)), source->getReflection(r, c));
    ASSERT_EQ(saveInto(*source, dir.str()), 0);
    auto fresh = freshFrom(dir.str());
    fresh->forceCalib();
    ASSERT_TRUE(fresh->getDistCalib());
    // The bit is set after the save and before the load, so the streams hold unconverted distances
    // and the conversion happens while they are read.
    fresh->setDataMode(fresh->getDataMode() | 0x04);
    // The conversion the load must apply, from an independent copy.
    SmartPtr<Scan2DataDistCalib> check(new Scan2DataDistCalib);
    check->copyParamFrom(SmartPtr<const Scan2DataDistCalib>(fresh->getDistCalib().get()));
    check->prepareForCalibration(false);
    ScanStatistics stats;
    ASSERT_EQ(loadStored(*fresh, stats, wantAll()), 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) {
            // The conversion works in place on this pair, so it must start from what the stream
            // delivers, the rounded distance. The elevation angle is computed from the distance
            // before conversion, as it is evaluated before the call changes the pair.
            Scan2DataDistCalib::DistRefl pair(std::round(source->getRawDistance(r, c) * 100000.0) / 100000.0,
                                              source->getReflection(r, c));
            check->convertBasic2Real(pair, r, c, fresh->getCalib()->getTheta(r, c, pair.first));
            ASSERT_NEAR(fresh->getRawDistance(r, c), pair.first, 2e-5) << r << "," << c;
            // The calibration may push a reflectance out of the 16-bit range, so it is rounded
            // first and then limited: -3.2 becomes 0 and 70000.4 becomes 65535.
            ASSERT_EQ(fresh->getReflection(r, c), std::clamp<long>(std::lround(pair.second), 0, 65535));
        }
}

} // namespace
} // namespace Tz
