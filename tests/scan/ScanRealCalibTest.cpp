// The scan with the library's angular calibration, built from a synthetic raw scan while it
// loads: the calibration reads the scan through ScanInfo, and the scan's cells, points and
// searches go through the calibration.
#include "host/base/Exceptions.h"
#include "host/model/PointSet.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/RawScanStub.h"
#include "synthetic/SceneScan.h"
#include "support/SyntheticAngularScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tz {
namespace {

using testsupport::TestStore;

class ScanRealCalib : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvo::test::SyntheticAngularScanSetup setup;
        setup.rowsPerHalf = 60;
        setup.columnsPerHalf = 40;
        synthetic = std::make_unique<kelvo::test::SyntheticAngularScan>(setup);
        scan = TestStore::make(Kr_1_1::SmartPtr<const ScannerParam>(
            static_cast<ScannerParam*>(synthetic->record->duplicate())));
        scan->fileInfo.stringPath = Kr_1_1::String(L"/raw/synthetic");
    }

    // The calibration made from the scan while it loads, filled as the line workers fill it.
    Kr_1_1::SmartPtr<Scan2DataCalib> loadedCalib()
    {
        testsupport::RawScanScript raw(L"/raw/synthetic", 1);
        PointSet::HandleLoadingState loading(Kr_1_1::SmartPtr<PointSet>(scan.get()));
        Kr_1_1::SmartPtr<Scan2DataCalib> c = scan->createCalib();
        synthetic->replay(*c);
        return c;
    }

    std::unique_ptr<kelvo::test::SyntheticAngularScan> synthetic;
    Kr_1_1::SmartPtr<TestStore> scan;
};

TEST_F(ScanRealCalib, BuiltFromTheScanWhileItLoads)
{
    // Not raw, not loading: refused with the calibration's messages.
    try {
        scan->createCalib();
        ADD_FAILURE() << "no exception";
    } catch (const InternalErrorException& e) {
        EXPECT_NE(e.getDesc().find(Kr_1_1::String(L"Only works for raw scans.")), std::wstring::npos);
    }
    const Kr_1_1::SmartPtr<Scan2DataCalib> c = loadedCalib();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getNumScanLines(), 80u);
    scan->setCalib(c);
    EXPECT_TRUE(scan->isCalibLoaded());
    ASSERT_TRUE(scan->validateCalibCache());
    EXPECT_EQ(c->getNumRows(), 60);
    EXPECT_EQ(scan->getIndexEndFirstHalf(), 39);
    EXPECT_EQ(scan->getCalibVersion(), 5);
}

TEST_F(ScanRealCalib, CellsOfTheSceneComeBack)
{
    scan->setCalib(loadedCalib());
    ASSERT_TRUE(scan->validateCalibCache());
    testsupport::fillScene(*scan);
    const Scan2DataBase::PropertyCache cache = scan->getPropertyCache();
    int wrongPolar = 0, wrongCartesian = 0, checked = 0;
    for (int r = 1; r < 59; ++r) {
        for (int c = 0; c < 80; ++c) {
            if (c == 0 || c == 39 || c == 40 || c == 79)
                continue;
            ++checked;
            const Polar3d<float> p = scan->getPolar(r, c);
            const CPoint got = scan->getColRow(p, cache);
            wrongPolar += (got.x != c || got.y != r) ? 1 : 0;
            const Scan2DataBase::ScanPt pt = scan->getScanPt(r, c);
            const Kr_1_1::SVec2d<int> cell =
                scan->getColRow(Kr_1_1::Vec3d<double>(pt.x, pt.y, pt.z), Kr_1_1::SVec2d<int>(c, r));
            wrongCartesian += (cell.x != c || cell.y != r) ? 1 : 0;
            // The raw distance reproduces the stored point's distance (no offsets in the model).
            EXPECT_NEAR(scan->getRawDistance(r, c), scan->getDistance(r, c), 2e-4);
        }
    }
    EXPECT_GT(checked, 4000);
    EXPECT_EQ(wrongPolar, 0);
    EXPECT_EQ(wrongCartesian, 0);
    // The estimated polar form of a cell has no distance but the cell's angles.
    Polar3d<double> e(3.0, 0.0, 0.0);
    scan->getEstimatedPolar(e, Kr_1_1::SVec2d<int>(12, 30));
    EXPECT_EQ(e.x, 0.0);
    EXPECT_NEAR(e.y, scan->getPolar(30, 12).y, 1e-5);
}

// A cut-out gets a copy of the calibration cut to the rectangle: its cells look where the
// source's cells of the rectangle look.
TEST_F(ScanRealCalib, CopyOfARectangleKeepsTheDirections)
{
    scan->setCalib(loadedCalib());
    ASSERT_TRUE(scan->validateCalibCache());
    scan->forceCalib();
    const CRect rect(10, 5, 30, 45);  // columns 10..29, rows 5..44
    const Kr_1_1::SmartPtr<TestStore> cut = TestStore::make(Kr_1_1::SmartPtr<const ScannerParam>(
        static_cast<ScannerParam*>(synthetic->record->duplicate())));
    ASSERT_TRUE(cut->setViewDef(Kr_1_1::SmartPtr<const ScanViewDef>(
                    new ScanViewDef(host::scanner::RecordBuilder::v6().size(40, 20).build()))) == 0);
    cut->copyParamFrom(scan.get(), &rect, 1, false);
    ASSERT_TRUE(cut->getCalib());
    ASSERT_NE(cut->getCalib().get(), scan->getCalib().get());
    ASSERT_TRUE(cut->getDistCalib());
    EXPECT_NE(cut->getDistCalib().get(), scan->getDistCalib().get());
    EXPECT_EQ(cut->sizeColRows(), Kr_1_1::SVec2d<int>(20, 40));
    EXPECT_EQ(cut->viewDef->getOffsetOfFirstSavedRow(), scan->viewDef->getOffsetOfFirstSavedRow() + 5);
    ASSERT_TRUE(cut->validateCalibCache());
    for (int r = 0; r < 40; r += 3)
        for (int c = 0; c < 20; c += 3) {
            EXPECT_NEAR(cut->getPhi(r, c, 10.0), scan->getPhi(r + 5, c + 10, 10.0), 1e-12) << r << " " << c;
            EXPECT_NEAR(cut->getTheta(r, c, 10.0), scan->getTheta(r + 5, c + 10, 10.0), 1e-12) << r << " " << c;
        }
}

} // namespace
} // namespace Tz
