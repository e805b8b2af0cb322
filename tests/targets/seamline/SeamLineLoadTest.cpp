// The scan load's own start of the analysis reaches the library's "DoSeamLineAnalysis".
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/SyntheticScan.h"

#include "scan/Scan2DataBase.h"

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

namespace {

using namespace Tz;

// A scan in its object.
struct Loaded {
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    Kr_1_1::SmartPtr<PtSetObject> object;
    ~Loaded()
    {
        if (object)
            object->setPointSet(nullptr);
    }
};

class SeamLineLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 40;
        o.pointsPerHalfLine = 20;
        fixture = std::make_unique<kelvo::test::RawScanFixture>(kelvo::test::makeRawScanFolder(folder.str(), o));
        app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<bool>(18, true);
        Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext()));
    }
    void TearDown() override
    {
        Models::context(-1)->seamLineAnalysisDisabled = false;
        Models::context(-1)->setStateContext({});
    }
    // A fresh scan of the folder in its object; loaded.
    std::unique_ptr<Loaded> load(int correctionState = 0)
    {
        auto l = std::make_unique<Loaded>();
        l->scan = kelvo::test::makeFixtureScan(*fixture);
        l->object = new PtSetObject();
        l->object->setPointSet(Kr_1_1::SmartPtr<PointSet>(l->scan.get()));
        if (correctionState != 0) {
            Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
            f->set<int32_t>(1, correctionState);
            l->scan->getScannerParamNonConst()->setField(ScannerParam::SEAM_LINE_CORRECTION_FIELD, f.get(),
                                                         SeamLineCorrectionField::Class()->getName());
        }
        EXPECT_EQ(l->scan->loadData(0), 0);
        return l;
    }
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
    host::testkit::LogCapture log;
    {
        // The fixture's scanner is refused (its angles are uncompensated or its sensor old):
        // the record shows the run.
        auto l = load();
        const AttrContainer* f = field10(*l);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->getAttrValue<int32_t>(1), 1);
        EXPECT_EQ(f->getAttrValue<int32_t>(2), 1);
        EXPECT_TRUE(log.find(L"Error doing seam line correction. Return code: 1"));
    }
    {
        StateContext state;
        host::testkit::runCommand(Kr_1_1::String(L"DisableSeamLineAnalysisForModelContext"), state);
        auto l = load();
        EXPECT_FALSE(field10(*l));
        host::testkit::runCommand(Kr_1_1::String(L"EnableSeamLineAnalysisForModelContext"), state);
        auto again = load();
        EXPECT_TRUE(field10(*again));
    }
    {
        auto l = load(-1);
        ASSERT_TRUE(field10(*l));
        EXPECT_EQ(field10(*l)->getAttrValue<int32_t>(1), -1);
        StateContext state;
        state.setSelection({Kr_1_1::SmartPtr<Object>(l->object.get())});
        const auto run = host::testkit::runCommand(Kr_1_1::String(L"DoSeamLineAnalysis"), state);
        EXPECT_TRUE(run.found);
        EXPECT_TRUE(run.executed);
        EXPECT_EQ(field10(*l)->getAttrValue<int32_t>(1), 1);
    }
}

// The seam room recorded as a raw folder: its load is the scene.
class SeamLineRecorded : public ::testing::Test {
protected:
    void SetUp() override { Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext())); }
    void TearDown() override { Models::context(-1)->setStateContext({}); }

    std::unique_ptr<Loaded> load(const std::string& dir)
    {
        auto l = std::make_unique<Loaded>();
        l->scan = new Scan2DataXYZ();
        l->scan->fileInfo.stringPath = Kr_1_1::String(dir);
        EXPECT_EQ(l->scan->loadParamsOfScanData(), 0);
        Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(l->scan->scanDataParam->duplicate()));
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
    ASSERT_EQ(l->scan->sizeRows(), o.rows);
    size_t points = 0;
    double worst = 0.0;
    for (int row = 0; row < o.rows; ++row)
        for (int col = 0; col < o.columns; ++col) {
            const Scan2DataBase::ScanPt p = l->scan->getScanPt(row, col);
            if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
                continue;
            ++points;
            worst = std::max(worst, scene.distanceToScene(kelvo::test::SceneVec(p.x, p.y, p.z)));
        }
    EXPECT_GT(points, static_cast<size_t>(o.rows * o.columns) * 9 / 10);
    EXPECT_LT(worst, 5e-4);
}

} // namespace
