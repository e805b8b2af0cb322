// The scan load's own start of the analysis reaches the library's "DoSeamLineAnalysis".
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/SyntheticScan.h"
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "SeamLineSupport.h"

#include "scan/Scan2DataBase.h"

#include "calib/angles/Scan2DataAnglesManager.h"
#include "calib/angles/Scan2DataCalib.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace Tz;

// A scan in its object.
struct Loaded {
    // Both members keep the scan alive through counted pointers: the tests reach it through scan,
    // the commands through the selected object.
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    Kr_1_1::SmartPtr<PtSetObject> object;
    ~Loaded()
    {
        // The destructor body runs before the members are released, so the object drops its point
        // set while scan still holds it.
        if (object)
            object->setPointSet(nullptr);
    }
};

class SeamLineLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A small recording is enough here: 40 lines with 20 points in each half line, written
        // once per test and read again by each load().
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 40;
        o.pointsPerHalfLine = 20;
        fixture = std::make_unique<kelvo::test::RawScanFixture>(kelvo::test::makeRawScanFolder(folder.str(), o));
        // Key 18 has to be on before the first load, because the analysis is started from inside
        // loadData and not by a later call.
        app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<bool>(18, true);
        Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext()));
    }
    void TearDown() override
    {
        // The context with id -1 outlives the test. Clearing the flag here keeps a test that stops
        // between the disable and the enable command from switching the analysis off for the tests
        // after it.
        Models::context(-1)->seamLineAnalysisDisabled = false;
        Models::context(-1)->setStateContext({});
    }
    // A fresh scan of the folder in its object; loaded.
    std::unique_ptr<Loaded> load(int correctionState = 0)
    {
        // The scan is put into its object before loadData, so whatever the load starts already
        // finds the two connected.
        auto l = std::make_unique<Loaded>();
        l->scan = kelvo::test::makeFixtureScan(*fixture);
        l->object = new PtSetObject();
        l->object->setPointSet(Kr_1_1::SmartPtr<PointSet>(l->scan.get()));
        // Zero means that the scan starts without a correction field; another value is stored in
        // entry 1 before the load, as if an earlier run had left it.
        if (correctionState != 0) {
            Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
            f->set<int32_t>(1, correctionState);
            l->scan->getScannerParamNonConst()->setField(ScannerParam::SEAM_LINE_CORRECTION_FIELD, f.get(),
                                                         SeamLineCorrectionField::Class()->getName());
        }
        // ASSERT cannot be used in a function that returns a value, so a failed load is reported
        // here and the scan is still handed back.
        EXPECT_EQ(l->scan->loadData(0), 0);
        return l;
    }
    // Returns null both without scanner parameters and without the field. The field belongs to the
    // scan's parameters, so the pointer is for use only while the Loaded lives.
    static const AttrContainer* field10(const Loaded& l)
    {
        const auto p = l.scan->getScannerParam();
        return p ? p->getContainer(ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
    }

    kelvo::test::TempFolder folder;
    std::unique_ptr<kelvo::test::RawScanFixture> fixture;
    Kr_1_1::SmartPtr<AppInterface> app = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope settings{app};
};

TEST_F(SeamLineLoad, TheLoadRunsTheLibrarysCommandUnlessDisabled)
{
    // The capture must exist before the load, since the message is written while loadData runs.
    host::testkit::LogCapture log;
    {
        // The fixture's scanner is refused (its angles are uncompensated or its sensor old):
        // the record shows the run.
        auto l = load();
        const AttrContainer* f = field10(*l);
        ASSERT_TRUE(f);
        // Entry 1 is 1 here although the run was refused, and it is 1 after a successful run too.
        // It tells that a run took place, not how it ended; the log line tells that.
        EXPECT_EQ(f->getAttrValue<int32_t>(1), 1);
        EXPECT_EQ(f->getAttrValue<int32_t>(2), 1);
        EXPECT_TRUE(log.find(L"Error doing seam line correction. Return code: 1"));
    }
    {
        // This state has no selection. The two commands need none, and the loads that follow feel
        // their effect.
        StateContext state;
        host::testkit::runCommand(Kr_1_1::String(L"DisableSeamLineAnalysisForModelContext"), state);
        auto l = load();
        // A disabled analysis leaves no field at all, which sets it apart from a refused run,
        // whose field is present.
        EXPECT_FALSE(field10(*l));
        host::testkit::runCommand(Kr_1_1::String(L"EnableSeamLineAnalysisForModelContext"), state);
        // A second scan is needed because the start happens during loading; the first one went
        // through loadData while the analysis was off.
        auto again = load();
        EXPECT_TRUE(field10(*again));
    }
    {
        // Without a field the load writes 1, as the first block shows. A stored -1 holds the load
        // back and comes out unchanged.
        auto l = load(-1);
        ASSERT_TRUE(field10(*l));
        EXPECT_EQ(field10(*l)->getAttrValue<int32_t>(1), -1);
        StateContext state;
        // The command finds its scan through the selection, so the object is selected and not the
        // scan itself.
        state.setSelection({Kr_1_1::SmartPtr<Object>(l->object.get())});
        const auto run = host::testkit::runCommand(Kr_1_1::String(L"DoSeamLineAnalysis"), state);
        EXPECT_TRUE(run.found);
        EXPECT_TRUE(run.executed);
        // The field is fetched anew, so the check holds whether the command edits the parameters
        // in place or replaces them. The explicit start overrides the -1 that stopped the load.
        EXPECT_EQ(field10(*l)->getAttrValue<int32_t>(1), 1);
    }
}

// The seam room recorded as a raw folder: its load is the scene.
class SeamLineRecorded : public ::testing::Test {
protected:
    // No seam line setting is touched here; a test that wants the analysis to run sets the
    // switches itself before calling load.
    void SetUp() override { Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext())); }
    void TearDown() override { Models::context(-1)->setStateContext({}); }

    // A load of the folder; with angles, the record's angular parameters are set to match them
    // first.
    std::unique_ptr<Loaded> load(const std::string& dir, const Scan2DataAnglesTrafo* angles = nullptr)
    {
        auto l = std::make_unique<Loaded>();
        l->scan = new Scan2DataXYZ();
        l->scan->fileInfo.stringPath = Kr_1_1::String(dir);
        EXPECT_EQ(l->scan->loadParamsOfScanData(), 0);
        // The angles are changed in a duplicate, which leaves the parameters read from the folder
        // as they were. The duplicate is installed even when no angles are given, so both kinds of
        // load take the same path.
        Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(l->scan->scanDataParam->duplicate()));
        if (angles) {
            Scan2DataAnglesManager manager(Kr_1_1::SmartPtr<const ScannerParam>(copy.get()));
            EXPECT_TRUE(manager.adjustDefaultParametersToMatch(*angles));
            // The manager works on its own values; only this call carries the matched parameters
            // into the copy.
            manager.setTo(copy, false);
        }
        // This has to come before loadData, because the points are computed from the parameters in
        // place at that moment.
        l->scan->setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(copy.get()));
        l->object = new PtSetObject();
        l->object->setPointSet(Kr_1_1::SmartPtr<PointSet>(l->scan.get()));
        EXPECT_EQ(l->scan->loadData(0), 0);
        return l;
    }

    kelvo::test::TempFolder folder;
    Kr_1_1::SmartPtr<AppInterface> app = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope settings{app};
};

TEST_F(SeamLineRecorded, EveryLoadedPointLiesOnTheScene)
{
    kelvo::test::SyntheticScanOptions o;
    o.load = false;
    const std::string dir = (folder.path() / "exact").string();
    kelvo::test::SyntheticScan::writeRawFolder(dir, o);
    const kelvo::test::SyntheticScan scene(o);
    auto l = load(dir);
    // The loops below take their bounds from the options, so a scan with another number of rows
    // must stop the test here.
    ASSERT_EQ(l->scan->sizeRows(), o.rows);
    size_t points = 0;
    double worst = 0.0;
    for (int row = 0; row < o.rows; ++row)
        for (int col = 0; col < o.columns; ++col) {
            const Scan2DataBase::ScanPt p = l->scan->getScanPt(row, col);
            // A point exactly at the origin marks a cell without a measurement; its distance to
            // the scene would mean nothing.
            if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
                continue;
            ++points;
            worst = std::max(worst, scene.distanceToScene(kelvo::test::SceneVec(p.x, p.y, p.z)));
        }
    // With no points at all, worst would stay 0 and the next check would pass, so more than nine
    // tenths of the cells must hold one.
    EXPECT_GT(points, static_cast<size_t>(o.rows * o.columns) * 9 / 10);
    EXPECT_LT(worst, 5e-4);
}

// New angles move the points of a recorded scan where a load with those angles puts them, and
// unchanged angles leave every point where it was.
TEST_F(SeamLineRecorded, NewAnglesMoveThePointsAsAFreshLoadPlacesThem)
{
    kelvo::test::SyntheticScanOptions o;
    o.load = false;
    o.columns = 96;
    o.rows = 40;
    o.dof = 0;
    o.delta = 5e-4;
    const std::string dir = (folder.path() / "recorded").string();
    kelvo::test::SyntheticScan::writeRawFolder(dir, o);
    auto l = load(dir);
    ASSERT_TRUE(l->scan->getCalib());
    ASSERT_EQ(l->scan->getCalib()->getCalibVersion(), 5);
    const Scan2DataAnglesTrafo stored = l->scan->getCalib()->getScan2DataAngles();
    // Empty cells are kept in the list, row by row, so that the same index means the same cell in
    // two loads.
    const auto points = [&o](const Loaded& s) {
        std::vector<Scan2DataBase::ScanPt> v;
        for (int row = 0; row < o.rows; ++row)
            for (int col = 0; col < o.columns; ++col)
                v.push_back(s.scan->getScanPt(row, col));
        return v;
    };
    // The largest distance between the points of two loads, and how many points they hold.
    const auto compare = [](const std::vector<Scan2DataBase::ScanPt>& a, const std::vector<Scan2DataBase::ScanPt>& b) {
        double worst = 0.0;
        size_t held = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            // Only empty points of the first list are left out of the count. The distance covers
            // each pair, so a cell filled in just one of the lists shows up as a large distance.
            const bool empty = a[k].x == 0.0f && a[k].y == 0.0f && a[k].z == 0.0f;
            held += empty ? 0 : 1;
            worst = std::max(worst, std::hypot(double{a[k].x} - b[k].x, double{a[k].y} - b[k].y,
                                               double{a[k].z} - b[k].z));
        }
        return std::make_pair(worst, held);
    };
    const std::vector<Scan2DataBase::ScanPt> before = points(*l);

    // Applying the stored angles again still recomputes the points, so the result is compared with
    // a tolerance of 2e-6 instead of exactly.
    ASSERT_EQ(l->scan->adjustScanPtsToNewAngles(stored), 0);
    const auto [unchanged, held] = compare(before, points(*l));
    EXPECT_GT(held, before.size() * 9 / 10);
    EXPECT_LT(unchanged, 2e-6);

    // Changed in one of the seam-line parameters and in one more.
    Scan2DataAnglesTrafo changed = stored;
    using D = Scan2DataAnglesDataAccess;
    // The recording stores this parameter 5e-4 too large, so the subtraction takes it back to the
    // true value; the second change has no such counterpart.
    changed.set(D::MirrorAngleOffset, stored[D::MirrorAngleOffset] - 5e-4);
    changed.set(D::LaserHorizontalAngle, stored[D::LaserHorizontalAngle] + 1e-3);
    ASSERT_EQ(l->scan->adjustScanPtsToNewAngles(changed), 0);
    const auto fresh = load(dir, &changed);
    const std::vector<Scan2DataBase::ScanPt> expected = points(*fresh);
    // The change must move some point by more than 1e-3; otherwise an adjustment that does nothing
    // could pass the last check.
    EXPECT_GT(compare(before, expected).first, 1e-3);
    EXPECT_LT(compare(expected, points(*l)).first, 2e-6);
}

// The recording with parameter 0 stored 5e-4 too large, loaded with the analysis enabled: the
// load's own start runs the analysis before loadData returns, and the scan ends up with the
// truth.
TEST_F(SeamLineRecorded, TheLoadRecalibratesTheRecordingToTheTruth)
{
    kelvo::test::SyntheticScanOptions o;
    o.load = false;
    o.dof = 0;
    o.delta = 5e-4;
    const std::string dir = (folder.path() / "offset").string();
    kelvo::test::SyntheticScan::writeRawFolder(dir, o);
    const kelvo::test::SyntheticScan scene(o);
    AttrContainer* settings = app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD);
    ASSERT_TRUE(settings);
    // The settings must be complete before load, since the run reads them while loadData is still
    // working.
    settings->set<int32_t>(SeamLineBasedAngularCompensationSettings::SETTINGS_REVISION,
                           SeamLineBasedAngularCompensation::algorithmRevision);
    settings->set<bool>(SeamLineBasedAngularCompensationSettings::ANALYSIS_ENABLED, true);
    settings->set<int32_t>(1, 0);

    host::testkit::LogCapture log;
    auto l = load(dir);
    const auto param = l->scan->getScannerParam();
    const AttrContainer* f = param ? param->getContainer(ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
    ASSERT_TRUE(f);
    EXPECT_EQ(f->getAttrValue<int32_t>(1), 1);
    EXPECT_EQ(f->getAttrValue<int32_t>(2), SeamLineBasedAngularCompensation::algorithmRevision);
    EXPECT_TRUE(f->getAttrValue<bool>(9));
    ASSERT_TRUE(f->getAttr<Kr_1_1::Vec4d<double>>(8));
    const double estimate = f->getAttrValue<Kr_1_1::Vec4d<double>>(8)[0];
    // The stored value starts 5e-4 away, 25 times this tolerance, so an estimate that never moved
    // cannot pass.
    EXPECT_NEAR(estimate, scene.trueValue(), 2e-5);
    EXPECT_FALSE(log.find(L"Error doing seam line correction"));
    // The scan's calibration carries the estimate, and its seam lines meet there.
    ASSERT_TRUE(l->scan->getCalib());
    // Compared exactly: the calibration must carry the very number that the record reports, not a
    // rounded or recomputed one.
    EXPECT_EQ(l->scan->getCalib()->getScan2DataAngles()[Scan2DataAnglesDataAccess::MirrorAngleOffset], estimate);
    SeamLineBasedAngularCompensation comp = testsupport::seamAnalysis(l->scan);
    std::vector<SeamLineBasedAngularCompensation::Cell> uncovered;
    const auto errors = comp.getErrors(estimate, true, uncovered);
    // This also guarantees that the list is not empty, which the median below relies on.
    ASSERT_GT(errors.size(), 1000u);
    std::vector<double> e;
    // Absolute values are needed, since signed errors on both sides of zero would give a small
    // median even when they are large.
    for (const auto& [cell, error] : errors)
        e.push_back(std::fabs(error.first));
    // The median needs only one element in its place: with 1001 errors that is index 500. Unlike
    // the maximum, it is not decided by a few outlying cells.
    std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2), e.end());
    EXPECT_LT(e[e.size() / 2], 5e-5);
}

} // namespace
