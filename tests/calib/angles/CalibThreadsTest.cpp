// Line workers filling a calibration while others query it, and concurrent first cache builds.
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace Tz;
using Kr_1_1::SmartPtr;
using kelvo::test::SyntheticAngularScan;

namespace {

kelvo::test::SyntheticAngularScanSetup setup(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    kelvo::test::SyntheticAngularScanSetup s;
    s.lineIncrement = 0.2;
    s.model = kelvo::test::randomAngularValues(rng, 0.005, 0.01);
    // The trigger offset stands in the setup twice, here and as base value 0 of the model, and the
    // two are kept equal.
    s.triggerOffset = s.model.base[0];
    return s;
}

// Everything one cell query yields. The defaulted comparison is exact, so a reader that differs in
// the last bit counts as a mismatch, and so would a NaN.
struct Answer {
    Kr_1_1::Vec3d<float> point;
    Kr_1_1::SVec2d<double> cell;
    double raw = 0.0;
    double theta = 0.0;
    bool operator==(const Answer&) const = default;
};

// Runs the chain in both directions: row and column at distance 8 become a point, whose polar form
// goes back to a cell, and a second point made from the raw distance is turned back into that
// distance.
Answer ask(const Scan2DataCalib& c, int row, int column)
{
    Answer a;
    c.getCartPointFromRowColAndDistance(row, column, 8.0, a.point);
    a.cell = c.getColRow(scanPolarFromCartesian(a.point), false);
    Kr_1_1::Vec3d<float> raw;
    c.getCartPointFromRowColAndRawDistance(row, column, 8.0, raw);
    a.raw = c.getRawDistance(row, column, raw);
    a.theta = c.getTheta(row, column, 8.0);
    return a;
}

} // namespace

TEST(CalibThreads, LineWorkersFillWhileOthersQuery)
{
    const SyntheticAngularScan scan(setup(31));
    SmartPtr<Scan2DataCalib> c(new Scan2DataCalib(&scan.info));
    const int half = static_cast<int>(scan.setup.columnsPerHalf);
    scan.replay(*c, 0, half);
    // Both caches are built before any thread starts, so the readers below query finished caches
    // and only the line records are still being filled.
    ASSERT_TRUE(c->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample));
    c->setupPhiCache();

    std::vector<std::pair<int, int>> cells;
    std::mt19937_64 rng(32);
    // Both ends are inclusive, so cells stay one row and one column off the edges and inside the
    // half already filled; the serial answers therefore have to hold while the writers run.
    std::uniform_int_distribution<int> row(1, scan.rows() - 2), column(1, half - 2);
    for (int n = 0; n < 200; ++n)
        cells.emplace_back(row(rng), column(rng));
    std::vector<Answer> serial;
    for (const auto& [i, k] : cells)
        serial.push_back(ask(*c, i, k));

    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    // Each reader touches only its own element, and the main thread reads them after the joins, so
    // plain ints suffice.
    std::vector<int> mismatches(4, 0), rounds(4, 0);
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // At least one full round, and on while the writers run.
            do {
                for (size_t n = 0; n < cells.size(); ++n)
                    if (!(ask(*c, cells[n].first, cells[n].second) == serial[n]))
                        ++mismatches[t];
                ++rounds[t];
            } while (writing.load());
        });
    std::vector<std::thread> writers;
    // Adding one makes eight blocks cover the half: with 300 columns, 300 / 8 + 1 = 38 and 8 * 38
    // = 304; the last block is cut at the end of the scan.
    const int per = half / 8 + 1;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            const int first = half + t * per;
            scan.replay(*c, first, std::min(first + per, scan.columns()));
        });
    for (auto& w : writers)
        w.join();
    // Cleared only after the last writer is joined, so the readers' rounds span the whole writing
    // phase.
    writing.store(false);
    for (auto& r : readers)
        r.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(mismatches[t], 0) << t;
        EXPECT_GE(rounds[t], 1);
    }

    // The records are those of one worker filling every column.
    SmartPtr<Scan2DataCalib> reference(new Scan2DataCalib(&scan.info));
    scan.replay(*reference);
    EXPECT_EQ(c->getIndexEndFirstHalf(), reference->getIndexEndFirstHalf());
    for (int k = 0; k < scan.columns(); ++k) {
        const ScanLineDataInfo& a = c->getAllScanLineDataInfo()[k];
        const ScanLineDataInfo& b = reference->getAllScanLineDataInfo()[k];
        ASSERT_EQ(a.horAngle, b.horAngle) << k;
        ASSERT_EQ(a.automationTimeTo, b.automationTimeTo) << k;
        ASSERT_EQ(a.hasEncoderMeasures(), b.hasEncoderMeasures()) << k;
        if (a.hasEncoderMeasures()) {
            ASSERT_EQ(a.encoderSnapShots->horAngleFunction.extractValues(),
                      b.encoderSnapShots->horAngleFunction.extractValues());
        }
    }
}

TEST(CalibThreads, ConcurrentFirstCacheBuildsBuildOnce)
{
    for (int version : {5, 4}) {
        SCOPED_TRACE(version);
        kelvo::test::SyntheticAngularScanSetup s = setup(33);
        s.calibVersion = version;
        const SyntheticAngularScan scan(s);
        // This one gets no lines at all: the theta and phi offset caches compared below must come
        // out the same with and without line records.
        SmartPtr<Scan2DataCalib> serial(new Scan2DataCalib(&scan.info));
        ASSERT_TRUE(serial->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample));

        SmartPtr<Scan2DataCalib> c(new Scan2DataCalib(&scan.info));
        scan.replay(*c);
        std::vector<std::thread> threads;
        // Bytes, not vector<bool>, whose packed bits would make writes to neighbouring elements a
        // data race.
        std::vector<char> results(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                results[t] = c->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample);
                c->setupPhiCache();
            });
        for (auto& t : threads)
            t.join();
        for (int t = 0; t < 8; ++t)
            EXPECT_TRUE(results[t]) << t;
        for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
            EXPECT_EQ(c->getThetaCache(h), serial->getThetaCache(h));
            EXPECT_EQ(c->getPhiOffsetCache(h), serial->getPhiOffsetCache(h));
        }
        EXPECT_TRUE(c->getScanLineDataInfosManager()->isPhiCacheValid());
        EXPECT_EQ(c->getScanLineDataInfosManager()->getCachedPhi(SECOND_SCAN_HALF).size(), scan.setup.columnsPerHalf);
    }
}
