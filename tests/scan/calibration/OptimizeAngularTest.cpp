// The angular compensation optimiser with a scan fit whose error is a known function of the
// mirror axis adjustment: where it ends, how many trials it runs, the fit-count penalty and
// costs that are not numbers.
#include "scan/calibration/OptimizeAngularCompensation.h"

#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerViews.h"
#include "support/CalibrationScans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace Tz {
namespace {

using Kr_1_1::SmartPtr;

constexpr double TARGET = 0.0013;

// Takes every new record as it is; the fit reads the adjustments from the record.
class AdoptingScan : public testsupport::CountingScan {
public:
    int handleNewCalib(ScannerParam* record) override
    {
        ++trials;
        setScannerParam(SmartPtr<const ScannerParam>(static_cast<ScannerParam*>(record->duplicate())));
        return 0;
    }
    int trials = 0;
};

struct FitScene {
    SmartPtr<AdoptingScan> scan{new AdoptingScan};
    SmartPtr<PtSetObject> object{new PtSetObject};
    SmartPtr<ScanFit> fit{new ScanFit(0, object.get())};
    // The cost of the adjustments in the record (a trial's entries count given by `entries`).
    std::function<double(double mirror, double vertical)> cost = [](double m, double) {
        return (m - TARGET) * (m - TARGET);
    };
    std::function<size_t(int trial)> entries = [](int) { return size_t(5); };
    int updates = 0;

    explicit FitScene(double mirror = 0.0, double vertical = 0.0)
    {
        scan->validateData();
        auto record = host::scanner::RecordBuilder::v6().size(8, 16).build();
        ScannerHW hw(record);
        hw.setMirrorAxisAdjustment(mirror);
        hw.setVertLaserAdjustment(vertical);
        scan->setScannerParam(SmartPtr<const ScannerParam>(record.get()));
        scan->loadCalib();
        object->setPointSet(SmartPtr<PointSet>(scan.get()));
        fit->setUpdateHook([this](ScanFit& f) {
            const ConstScannerHW hw(scan->getScannerParam());
            f.set<double>(ScanFit::FIT_ERROR, cost(hw.getMirrorAxisAdjustment(), hw.getVertLaserAdjustment()));
            f.set<std::vector<double>>(ScanFit::FIT_ENTRIES, std::vector<double>(entries(updates), 0.0));
            ++updates;
        });
        UpdateFits::resetUpdateScanCount();
    }
    ~FitScene() { object->setPointSet({}); }
    double mirror() const { return ConstScannerHW(scan->getScannerParam()).getMirrorAxisAdjustment(); }
    double vertical() const { return ConstScannerHW(scan->getScannerParam()).getVertLaserAdjustment(); }
};

// The grid points optimize visits from -e to e.
int gridPoints(double e)
{
    int n = 0;
    for (double f = -e; f <= e; f += OptimizeAngularCompensation::GRID_STEP)
        ++n;
    return n;
}

TEST(OptimizeAngular, EndsAtTheBestAdjustmentAfterCountedTrials)
{
    FitScene s;
    ASSERT_NEAR(s.scan->getCalib()->getMirrorAxisAdjustment(), 0.0, 1e-15);
    OptimizeAngularCompensation o(s.scan.get());
    ASSERT_EQ(o.getScanFit(), s.fit.get());
    const double best = o.optimize();
    EXPECT_NEAR(s.mirror(), TARGET, 1e-6);
    EXPECT_NEAR(s.vertical(), -TARGET, 1e-6);
    EXPECT_EQ(best, o.getBestCost());
    EXPECT_LT(best, 1e-12);
    const int grid = gridPoints(0.004);
    EXPECT_LE(grid, 41);
    EXPECT_EQ(s.scan->trials, 1 + grid + o.getNumEvaluations() + 1);
    EXPECT_EQ(s.updates, s.scan->trials);
    EXPECT_EQ(UpdateFits::getUpdateScanCount(), uint64_t(s.scan->trials));
    EXPECT_EQ(s.scan->optimizeAngularCompensation(), 0);
}

TEST(OptimizeAngular, WithoutAScanFitNothingChanges)
{
    FitScene s;
    s.object->removeChild(s.fit.get());
    const auto before = s.scan->getScannerParam();
    OptimizeAngularCompensation o(s.scan.get());
    EXPECT_EQ(o.optimize(), 0.0);
    EXPECT_EQ(s.scan->trials, 0);
    EXPECT_EQ(s.scan->getScannerParam().get(), before.get());
    EXPECT_EQ(OptimizeAngularCompensation(nullptr).optimize(), 0.0);
}

TEST(OptimizeAngular, FewerEntriesThanSeenCostThePenalty)
{
    FitScene s;
    const std::vector<size_t> counts{5, 4, 6, 5, 6};
    s.entries = [&](int trial) { return counts.at(static_cast<size_t>(trial)); };
    s.cost = [](double, double) { return 0.25; };
    OptimizeAngularCompensation o(s.scan.get());
    EXPECT_EQ(o.evaluateCost(0.0), 0.25);
    EXPECT_EQ(o.evaluateCost(0.0), OptimizeAngularCompensation::PENALTY);
    EXPECT_EQ(o.evaluateCost(0.0), 0.25);
    EXPECT_EQ(o.getMaxFitCount(), 6);
    EXPECT_EQ(o.evaluateCost(0.0), OptimizeAngularCompensation::PENALTY);
    EXPECT_EQ(o.evaluateCost(0.0), 0.25);
}

TEST(OptimizeAngular, GridStartsAtTheLargerAdjustment)
{
    FitScene s(-0.01, 0.002);
    std::vector<double> seen;
    s.cost = [&](double m, double) {
        seen.push_back(m);
        return (m - TARGET) * (m - TARGET);
    };
    OptimizeAngularCompensation o(s.scan.get());
    o.optimize();
    ASSERT_GE(seen.size(), 3u);
    // Trial 0 at the start, trial 1 at -e: the mirror adjustment -0.01 + (-0.01).
    EXPECT_NEAR(seen[0], -0.01, 1e-15);
    EXPECT_NEAR(seen[1], -0.02, 1e-15);
    EXPECT_EQ(s.scan->trials, 1 + gridPoints(0.01) + o.getNumEvaluations() + 1);
    EXPECT_NEAR(s.mirror(), TARGET, 1e-6);
}

TEST(OptimizeAngular, ConstantAndNotANumberCosts)
{
    {
        FitScene s(0.001, 0.0);
        s.cost = [](double, double) { return 2.0; };
        OptimizeAngularCompensation o(s.scan.get());
        EXPECT_EQ(o.optimize(), 2.0);
        EXPECT_EQ(o.getBestOffset(), 0.0);
        EXPECT_NEAR(s.mirror(), 0.001, 1e-15);
    }
    // A NaN at one grid point changes nothing.
    double plain = 0.0, plainMirror = 0.0;
    {
        FitScene s;
        OptimizeAngularCompensation o(s.scan.get());
        plain = o.optimize();
        plainMirror = s.mirror();
    }
    {
        FitScene s;
        s.cost = [](double m, double) {
            if (std::abs(m - (-0.002)) < 1e-9)
                return std::numeric_limits<double>::quiet_NaN();
            return (m - TARGET) * (m - TARGET);
        };
        OptimizeAngularCompensation o(s.scan.get());
        EXPECT_EQ(o.optimize(), plain);
        EXPECT_EQ(s.mirror(), plainMirror);
    }
    // A NaN on the fit's own path ends the fit; the best point stays.
    {
        FitScene s;
        int calls = 0;
        const int beforeFit = 1 + gridPoints(0.004);
        s.cost = [&](double m, double) {
            ++calls;
            if (calls > beforeFit && calls < 1000)
                return std::numeric_limits<double>::quiet_NaN();
            return (m - TARGET) * (m - TARGET);
        };
        OptimizeAngularCompensation o(s.scan.get());
        const double best = o.optimize();
        EXPECT_FALSE(std::isnan(best));
        EXPECT_NEAR(s.mirror(), o.getBestOffset(), 1e-15);
        EXPECT_NEAR(std::abs(s.mirror() - TARGET), 0.0001, 1e-9);  // a grid neighbour
        EXPECT_EQ(s.scan->trials, beforeFit + 1 + 1);
    }
}

} // namespace
} // namespace Tz

#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

namespace Tz {
namespace {

// The real new-calibration handling on a loaded raw scan in a polar store: each trial
// recalculates the scan. The handling takes calibration values at five decimals, so the
// fit's difference steps change nothing and the scan ends at the best grid point.
TEST(OptimizeAngular, ARawScanThroughTheRealNewCalibrationHandling)
{
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 12;
    o.pointsPerHalfLine = 24;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    const SmartPtr<Scan2DataBase> scan = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(scan->loadData(0), 0);
    SmartPtr<PtSetObject> object(new PtSetObject);
    object->setPointSet(SmartPtr<PointSet>(scan.get()));
    object->setLoaded(true);
    SmartPtr<ScanFit> fit(new ScanFit(0, object.get()));
    const double base = scan->getCalib()->getMirrorAxisAdjustment();
    int updates = 0;
    fit->setUpdateHook([&](ScanFit& sf) {
        // The calibration the scan's points now reflect.
        const double m = scan->getCalib()->getMirrorAxisAdjustment() - base;
        sf.set<double>(ScanFit::FIT_ERROR, (m - TARGET) * (m - TARGET));
        sf.set<std::vector<double>>(ScanFit::FIT_ENTRIES, std::vector<double>(5, 0.0));
        ++updates;
    });
    OptimizeAngularCompensation opt(scan.get());
    const double best = opt.optimize();
    EXPECT_NEAR(best, 1e-8, 1e-12);
    EXPECT_NEAR(std::abs(scan->getCalib()->getMirrorAxisAdjustment() - base - TARGET), 1e-4, 1e-9);
    EXPECT_NEAR(ConstScannerHW(scan->getScannerParam()).getMirrorAxisAdjustment(),
                scan->getCalib()->getMirrorAxisAdjustment(), 1e-15);
    EXPECT_NEAR(ConstScannerHW(scan->getScannerParam()).getVertLaserAdjustment(),
                scan->getCalib()->getVertLaserAdjustment(), 1e-15);
    EXPECT_GT(updates, 40);
    EXPECT_TRUE(scan->hasValidData());
    object->setPointSet({});
}

} // namespace
} // namespace Tz
