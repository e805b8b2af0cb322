// The loading state of a scan: a load while one runs, a load after success, a foreign unload
// in the middle of a load, a failing calibration, and the codes of the raw loader.
#include "bus/VBLMessageSaver.h"
#include "core/Results.h"
#include "host/model/PointSet.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace Tz {
namespace {

using kelvo::test::RawScanFixture;

// A store whose calibration load, raw detection and column drop a test can script.
class ScriptedStore : public Scan2DataR {
public:
    int loadCalibResult = 0;  // returned once instead of loading
    bool failDrop = false;
    int loadCalibCalls = 0;

    int loadCalib() override
    {
        ++loadCalibCalls;
        if (int r = loadCalibResult) {
            loadCalibResult = 0;
            return r;
        }
        return Scan2DataR::loadCalib();
    }
    bool dropNumCols(int count) override { return failDrop ? false : Scan2DataR::dropNumCols(count); }
    int rawLoad(ScanStatistics& s, const ScanStatisticsEvaluation& e) { return loadDataFromScanDataStream(s, e); }
};

// On its first report, unloads the scan from another thread and waits for the answer.
class ForeignUnload : public IProgress {
public:
    explicit ForeignUnload(Scan2DataBase& scan) : scan_(scan) {}
    void setProgress(double) override
    {
        if (done_)
            return;
        done_ = true;
        std::thread t([this] { result = scan_.unloadData(); });
        t.join();
    }
    void advance(double) override {}
    double getProgress() const override { return 0.0; }
    void setText(const Kr_1_1::String&) override {}
    Kr_1_1::String getText() const override { return {}; }

    int result = -1;

private:
    Scan2DataBase& scan_;
    bool done_ = false;
};

class LoadStates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new kelvo::test::TempFolder();
        kelvo::test::RawScanFixtureOptions o;
        o.maxStreamBytes = 100000;
        fixture = new RawScanFixture(kelvo::test::makeRawScanFolder(folder->str(), o));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }
    Kr_1_1::SmartPtr<ScriptedStore> scan()
    {
        Kr_1_1::SmartPtr<ScriptedStore> s(new ScriptedStore());
        kelvo::test::makeFixtureScan(*fixture, Kr_1_1::SmartPtr<Scan2DataBase>(s.get()));
        return s;
    }
    host::testkit::AppSettingsScope settings;
    static kelvo::test::TempFolder* folder;
    static RawScanFixture* fixture;
};
kelvo::test::TempFolder* LoadStates::folder = nullptr;
RawScanFixture* LoadStates::fixture = nullptr;

TEST_F(LoadStates, WhileRunningAndAfterSuccess)
{
    auto s = scan();
    {
        PointSet::HandleLoadingState running(Kr_1_1::SmartPtr<PointSet>(s.get()));
        EXPECT_EQ(s->loadData(0), 24);
        EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_LOAD_STARTED, 0);
    }
    ASSERT_EQ(s->loadData(0), 0);
    // Loaded: a further load touches no point.
    s->setDistance(3, 7, 1.25);
    EXPECT_EQ(s->loadData(0), 0);
    EXPECT_DOUBLE_EQ(s->getDistance(3, 7), 1.25);
    // Unloaded, it loads again.
    EXPECT_EQ(s->unloadData(), 0);
    EXPECT_FALSE(s->hasValidData());
    ASSERT_EQ(s->loadData(0), 0);
    EXPECT_NEAR(s->getDistance(3, 7), fixture->cell(3, 7).distance, 1e-5);
}

TEST_F(LoadStates, ForeignUnloadStopsTheLoad)
{
    auto s = scan();
    auto reporter = std::make_shared<ForeignUnload>(*s);
    s->setLoadDataProgressReporter(reporter);
    EXPECT_EQ(s->loadData(0), 24);
    EXPECT_EQ(reporter->result, 27);
    EXPECT_FALSE(s->hasValidData());
    EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_LOAD_STARTED, 0);
    s->setLoadDataProgressReporter({});
    ASSERT_EQ(s->loadData(0), 0);
    EXPECT_TRUE(s->hasValidData());
    EXPECT_NEAR(s->getDistance(10, 20), fixture->cell(10, 20).distance, 1e-5);
}

TEST_F(LoadStates, FailingCalibrationThenALoad)
{
    auto s = scan();
    s->loadCalibResult = 17;
    EXPECT_EQ(s->loadData(0), 17);
    // The started flag went with the failure, so the next load works.
    ASSERT_EQ(s->loadData(0), 0);
    EXPECT_NEAR(s->getDistance(5, 5), fixture->cell(5, 5).distance, 1e-5);
}

TEST_F(LoadStates, CodesOfTheRawLoader)
{
    // No raw paths at the storage.
    {
        auto s = scan();
        s->fileInfo.stringPath = Kr_1_1::String(L"/nowhere/at/all");
        ScanStatistics st;
        EXPECT_EQ(s->rawLoad(st, {}), 89);
    }
    // A missing distance calibration: 3, and the last load's messages stay.
    {
        auto s = scan();
        ASSERT_EQ(s->loadData(0), 0);
        const Kr_1_1::SmartPtr<VBLMessageSaver> saver = s->messageSaver;
        ASSERT_TRUE(saver);
        s->distCalib = nullptr;
        ScanStatistics st;
        EXPECT_EQ(s->rawLoad(st, {}), 3);
        EXPECT_EQ(s->messageSaver.get(), saver.get());
    }
    // A store that cannot drop columns.
    {
        auto s = scan();
        s->failDrop = true;
        EXPECT_EQ(s->loadData(0), 230);
        EXPECT_FALSE(s->hasValidData());
    }
}

TEST_F(LoadStates, FolderWithoutScanLines)
{
    kelvo::test::TempFolder empty;
    kelvo::test::RawScanFixtureOptions o;
    o.noLines = true;
    const RawScanFixture f = kelvo::test::makeRawScanFolder(empty.str(), o);
    auto s = kelvo::test::makeFixtureScan(f);
    const int r = s->loadData(0);
    EXPECT_EQ(r, 32);
    EXPECT_FALSE(s->hasValidData());
}

// The store keeps its odd column count (it trims nothing) and starts with marked cells.
class OddColumnStore : public Scan2DataR {
public:
    bool resize(long rows, long cols) override
    {
        if (!Scan2DataR::resize(rows, cols))
            return false;
        for (long r = 0; r < rows; ++r)
            setScanPt(hitTest(r, cols - 1), marked());
        return true;
    }
    bool setNumCols(int, bool) override { return true; }
    static ScanPt marked()
    {
        ScanPt p{};
        p.x = 1.0f;
        p.color = Color(0x7F, 0x7F, 0x7F, 0);
        return p;
    }
};

TEST_F(LoadStates, OddColumnCountClearsTheLastColumn)
{
    Kr_1_1::SmartPtr<OddColumnStore> s(new OddColumnStore());
    kelvo::test::makeFixtureScan(*fixture, Kr_1_1::SmartPtr<Scan2DataBase>(s.get()));
    s->numCols = fixture->cols + 1;
    ASSERT_EQ(s->loadData(0), 0);
    const int last = s->numCols - 1;
    ASSERT_EQ(last, fixture->cols);
    for (int r = 0; r < s->numRows; ++r) {
        const Scan2DataBase::Color c = s->getColor(r, last);
        EXPECT_EQ(c.r | c.g | c.b | c.flags, 0) << r;
        EXPECT_EQ(s->getRawDistance(r, last), 0.0) << r;
        EXPECT_EQ(s->getDistance(r, last), 0.0) << r;
    }
}

TEST_F(LoadStates, FourLoadingThreadsAreSpawned)
{
    auto app = host::testkit::makeAppSettings();
    app->set<int32_t>(1001, 4);
    host::testkit::AppSettingsScope four(app);
    host::testkit::LogCapture log;
    auto s = scan();
    ASSERT_EQ(s->loadData(0), 0);
    size_t spawned = 0;
    for (const auto& r : log.records())
        if (r.text.wstr().rfind(L"Spawning Functor ", 0) == 0)
            ++spawned;
    EXPECT_EQ(spawned, 4u);
}

} // namespace
} // namespace Tz
