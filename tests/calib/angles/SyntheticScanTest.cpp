// A raw scan of known geometry through the calibration: directions back to their cells, points
// back to their raw distances, and the directions of an ideal scanner from the encoder angles.
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "core/StoragePrecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace Tz;
using kelvo::test::SyntheticAngularScan;
using kelvo::test::SyntheticAngularScanSetup;

namespace {

SyntheticAngularScanSetup calibratedSetup(double lineIncrement, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    SyntheticAngularScanSetup setup;
    setup.lineIncrement = lineIncrement;
    setup.model = kelvo::test::randomAngularValues(rng, 0.005, 0.01);
    setup.triggerOffset = setup.model.base[Scan2DataAnglesDataAccess::MirrorAngleOffset];
    return setup;
}

struct Loaded {
    explicit Loaded(const SyntheticAngularScanSetup& setup) : scan(setup), calib(new Scan2DataCalib(&scan.info))
    {
        scan.replay(*calib);
        calib->evaluateFirstHalf();
        EXPECT_TRUE(calib->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample));
    }
    SyntheticAngularScan scan;
    Kr_1_1::SmartPtr<Scan2DataCalib> calib;
};

bool interior(const SyntheticAngularScan& s, int row, int column)
{
    const int k = column % static_cast<int>(s.setup.columnsPerHalf);
    return row > 0 && row < s.rows() - 1 && k > 0 && k < static_cast<int>(s.setup.columnsPerHalf) - 1;
}

} // namespace

class SyntheticScanCells : public ::testing::TestWithParam<std::pair<double, double>> {};

// Every interior cell, seen at 10 m, is found again in its own half.
TEST_P(SyntheticScanCells, DirectionsFindTheirCells)
{
    const auto [increment, columnTolerance] = GetParam();
    Loaded l(calibratedSetup(increment, 11));
    const Scan2DataCalib& c = *l.calib;
    int checked = 0, wrong = 0;
    for (int k = 0; k < l.scan.columns(); ++k)
        for (int i = 0; i < l.scan.rows(); ++i) {
            if (!interior(l.scan, i, k))
                continue;
            Kr_1_1::Vec3d<float> p;
            c.getCartPointFromRowColAndDistance(i, k, 10.0, p);
            const Kr_1_1::SVec2d<double> cr = c.getColRow(scanPolarFromCartesian(p), false);
            ++checked;
            if (std::fabs(cr.y - i) > 0.01 || std::fabs(cr.x - k) > columnTolerance) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "cell (" << i << ", " << k << ") found at row " << cr.y << ", column " << cr.x;
            }
        }
    EXPECT_EQ(wrong, 0) << "of " << checked;
    EXPECT_EQ(checked, 2 * 598 * 298);
}

INSTANTIATE_TEST_SUITE_P(Increments, SyntheticScanCells,
                         ::testing::Values(std::pair{0.0, 0.01}, std::pair{0.2, 0.25}));

TEST(SyntheticScan, RawDistancesComeBack)
{
    Loaded l(calibratedSetup(0.2, 12));
    std::mt19937_64 rng(13);
    std::uniform_int_distribution<int> row(0, l.scan.rows() - 1), column(0, l.scan.columns() - 1);
    // Stored raw distances lie on the 1e-5 grid; single-precision points tell its neighbours
    // apart up to about 64 m.
    std::uniform_real_distribution<double> distance(0.5, 60.0);
    for (int n = 0; n < 1000; ++n) {
        const int i = row(rng), k = column(rng);
        const double d = roundToStoragePrecision(distance(rng));
        Kr_1_1::Vec3d<float> p;
        l.calib->getCartPointFromRowColAndRawDistance(i, k, d, p);
        EXPECT_NEAR(l.calib->getRawDistance(i, k, p), d, 5e-6) << i << ", " << k << ", " << d;
    }
}

// With every model parameter 0 the beam of a cell points along its encoder angles.
TEST(SyntheticScan, IdealScannerLooksAlongTheEncoderAngles)
{
    SyntheticAngularScanSetup setup;
    setup.lineIncrement = 0.2;
    setup.snapshotEvery = 0;
    Loaded l(setup);
    for (int k = 0; k < l.scan.columns(); k += 7)
        for (int i = 0; i < l.scan.rows(); i += 13) {
            const Kr_1_1::SVec2d<double> e = l.scan.encoderAngles(i, k);
            Kr_1_1::Vec3d<float> p;
            l.calib->getCartPointFromRowColAndDistance(i, k, 1.0, p);
            EXPECT_NEAR(p.x, std::cos(e.y) * std::cos(e.x), 1e-6) << i << ", " << k;
            EXPECT_NEAR(p.y, -std::cos(e.y) * std::sin(e.x), 1e-6) << i << ", " << k;
            EXPECT_NEAR(p.z, std::sin(e.y), 1e-6) << i << ", " << k;
        }
}
