// The steps around the loaders: the statistics of the load and the settings' fractions, the
// maximum distance, the first-load filter, the seam-line start, the data mode, and the APD
// step with the intensity compensation.
#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/IntensityCompensation.h"
#include "host/model/ModelContext.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanProperties.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/SkipControl.h"
#include "scan/Scan2DataBase.h"
#include "scan/load/HardwareThreads.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/LoadFakes.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace Tz {
namespace {

// Checks the steps that go with loading the points, partly by calling one step directly through
// PostLoadScan and partly by a full loadData of a small fixture scan. Settings go in through the
// app object, and LoadFakes stands in for the filter and the APD step, recording calls or playing
// a cancel or an exception. The outcome is read from the scan, the fakes' records, the host's
// event list and the log.
constexpr const wchar_t* ALL_DISABLED =
    L"Attention: All filters and compensations are disabled! Filter and compensations can be re-enabled in the "
    L"Options.";

// The post-load steps of a store, open to the tests.
class PostLoadScan : public Scan2DataXYZ {
public:
    using Scan2DataBase::applyIntensityCompensation;
    using Scan2DataBase::checkMaxDistance;
    using Scan2DataBase::checkStatisticsSettings;
    using Scan2DataBase::storeLoadStatistics;
};

// Kind 256 that multiplies every reflectance by `factor`, or throws.
class ScalingIntensity : public IntensityCompensation {
public:
    double factor = 1.0;
    bool throws = false;
    // The factor works on the reflectance and not on the signal: the signal is converted,
    // multiplied and converted back, while the distance stays as it is. The workers share one
    // object, which is only read here.
    void apply(double&, double& signal, int, int, const double&) const override
    {
        if (throws)
            throw std::runtime_error("column step");
        signal = refl2PMOutputSignal(pmOutputSignal2refl(signal) * factor);
    }
};

class PostLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new kelvo::test::TempFolder();
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 10;
        fixture = new kelvo::test::RawScanFixture(kelvo::test::makeRawScanFolder(folder->str(), o));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }
    // The event list is shared by all tests, so messages of an earlier one would be counted by
    // informs().
    void SetUp() override { host::ui::clearEvents(); }
    // The fakes' skips stay armed until cleared.
    void TearDown() override { host::testkit::clearSkip(); }

    Kr_1_1::SmartPtr<PostLoadScan> scan()
    {
        Kr_1_1::SmartPtr<PostLoadScan> s(new PostLoadScan());
        kelvo::test::makeFixtureScan(*fixture, Kr_1_1::SmartPtr<Scan2DataBase>(s.get()));
        return s;
    }
    static size_t informs(const std::wstring& text)
    {
        size_t n = 0;
        for (const auto& e : host::ui::events())
            if (e.kind == "inform" && e.text.wstr() == text)
                ++n;
        return n;
    }

    // The order of these members matters: settings takes app and hooks takes fakes, and members
    // are built in the order they are declared. They go in reverse, so the hooks are gone before
    // the fakes they came from.
    Kr_1_1::SmartPtr<AppInterface> app = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope settings{app};
    kelvo::test::LoadFakes fakes;
    std::unique_ptr<ScopedLoadExtensions> hooks = fakes.install();
    static kelvo::test::TempFolder* folder;
    static kelvo::test::RawScanFixture* fixture;
};
kelvo::test::TempFolder* PostLoad::folder = nullptr;
kelvo::test::RawScanFixture* PostLoad::fixture = nullptr;

TEST_F(PostLoad, SensorTypeTwelveBlendsTheLowerLimits)
{
    auto s = scan();
    s->hardware->setSensorType(12);
    ScanStatistics st;
    // With all samples of a set equal, its own lower limit lies near 300 or near 150. The expected
    // 200 is a third of the way up from 150, as in (300 + 2 * 150) / 3; neither set alone nor the
    // plain mean of 225 would give it.
    for (int i = 0; i < 100; ++i) {
        st.reflStat.add(300.0);
        st.reflStatNoDistance.add(150.0);
    }
    s->storeLoadStatistics(st, {true, false, false});
    const auto* stored = s->getReflStat(PointSet::REFL_STAT_NORMAL).as<StatisticValLimits<double>>();
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->lowerLimit1, 200.0);
}

TEST_F(PostLoad, MaximumDistanceRaisesTheRange)
{
    auto s = scan();
    // 80.5 is the largest measured distance. A scanner range of 90 covers it and stays; a range of
    // 70 does not, so the maximum becomes 80.5 and the adjustment is logged.
    s->setDistStat(StatisticValLimitsRounded<double>(10.0, 1.0, 80.5), true);
    s->hardware->setRange(90.0);
    s->checkMaxDistance();
    EXPECT_DOUBLE_EQ(s->getMaxRange(), 90.0);
    s->hardware->setRange(70.0);
    host::testkit::LogCapture log;
    s->checkMaxDistance();
    EXPECT_TRUE(log.expectOne(host::log::State,
                              Kr_1_1::String(L"ScanPt with greater distance than MaxScan Distance (80.5 > 70). Should "
                                             L"not be, MaxScanDistance adjusted."),
                              Kr_1_1::String(L"Tz::Scan2DataBase::loadData")));
    EXPECT_DOUBLE_EQ(s->getMaxRange(), 80.5);
}

TEST_F(PostLoad, SettingsFractionsAgainstTheStoredOnes)
{
    struct Case {
        Kr_1_1::SVec2d<double> a, b;
        bool recompute;
    };
    // The stored statistics below are default built, with 0.01 and 0.05 as their fractions. The
    // first case differs in the first pair only, 0.02 against 0.01, and that is enough to ask for
    // new statistics; the second matches and keeps them.
    const Case cases[] = {{{0.02, 0.02}, {0.05, 0.05}, true}, {{0.01, 0.01}, {0.05, 0.05}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.x);
        app->set<Kr_1_1::SVec2d<double>>(159, c.a);
        app->set<Kr_1_1::SVec2d<double>>(160, c.b);
        auto s = scan();
        s->setScanProperties(Kr_1_1::SmartPtr<ScanProperties>(new ScanProperties()));
        s->setReflStat(StatisticValLimits<double>(), true, PointSet::REFL_STAT_NORMAL);
        // Marked valid first, so that the check has something to withdraw: the flag must fall
        // exactly when new statistics are wanted.
        s->getScanProperties()->setReflStatValid(true);
        ScanStatistics st;
        ScanStatisticsEvaluation ev;
        s->checkStatisticsSettings(st, ev);
        EXPECT_EQ(ev.wantReflStat, c.recompute);
        EXPECT_EQ(s->getScanProperties()->checkReflStatValid(), !c.recompute);
        if (c.recompute)
            for (const auto* set : {&st.reflStat, &st.reflStatNoDistance}) {
                EXPECT_EQ(set->lowerFraction1, c.a.x);
                EXPECT_EQ(set->upperFraction1, c.a.y);
                EXPECT_EQ(set->lowerFraction2, c.b.x);
                EXPECT_EQ(set->upperFraction2, c.b.y);
            }
    }
}

TEST_F(PostLoad, AllDisabledInformsAndNeitherFiltersNorStartsTheSeamLine)
{
    // This attribute alone must hold back both steps. Everything else they need is provided below:
    // the seam-line setting, filtering on load, the scan's own filter flag, a container and a
    // state context.
    app->getContainer(AppInterface::SCAN_SETTINGS_FIELD)->set<bool>(2, true);
    app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<bool>(18, true);
    DefaultFilterSettings on;
    on.filterOnLoad = true;
    app->setDefaultFilterSettings(on);
    kelvo::test::SeamLineCommandFake seam;
    auto s = scan();
    s->scannerParam->setApplyDefaultFilter(1);
    Kr_1_1::SmartPtr<PtSetObject> container(new PtSetObject());
    container->setPointSet(Kr_1_1::SmartPtr<PointSet>(s.get()));
    Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext()));
    EXPECT_EQ(s->loadData(0), 0);
    EXPECT_EQ(informs(ALL_DISABLED), 1u);
    EXPECT_TRUE(fakes.filterRuns.empty());
    EXPECT_EQ(seam.runs.load(), 0);
    // The message comes with each load, not once per scan: the events are not cleared in between,
    // so the count goes from 1 to 2.
    ASSERT_EQ(s->unloadData(), 0);
    EXPECT_EQ(s->loadData(0), 0);
    EXPECT_EQ(informs(ALL_DISABLED), 2u);
    // The model context outlives the test, so the state context is taken out again, and the
    // container lets go of the scan.
    container->setPointSet(nullptr);
    Models::context(-1)->setStateContext({});
}

TEST_F(PostLoad, FirstLoadFilter)
{
    DefaultFilterSettings on;
    on.filterOnLoad = true;
    app->setDefaultFilterSettings(on);
    {
        auto s = scan();
        s->scannerParam->setApplyDefaultFilter(1);
        s->setScanProperties(Kr_1_1::SmartPtr<ScanProperties>(new ScanProperties()));
        ASSERT_EQ(s->loadData(0), 0);
        ASSERT_EQ(fakes.filterRuns.size(), 1u);
        const CRect r = fakes.filterRuns[0].rect;
        EXPECT_EQ(CRect(r.left, r.top, r.right, r.bottom).left, 0);
        EXPECT_EQ(r.top, 0);
        // Right and bottom lie one past the last column and row, so width and height equal the
        // sizes without adding 1.
        EXPECT_EQ(r.right - r.left, s->sizeCols());
        EXPECT_EQ(r.bottom - r.top, s->sizeRows());
        // Compared with the whole mask, because a mere nonzero test would also pass with just one
        // of the two bits set.
        EXPECT_EQ(s->dataMode & 0x18, 0x18);
        // Statistics from before the filter run must no longer count as valid, since a filter
        // changes the points they describe.
        EXPECT_FALSE(s->getScanProperties()->checkReflStatValid());
        EXPECT_FALSE(s->getScanProperties()->checkDistStatValid());
        // Already filtered: no second run.
        EXPECT_EQ(s->applyFirstLoadFilter(), 0);
        EXPECT_EQ(fakes.filterRuns.size(), 1u);
    }
    // Skipped by the user: 24 and unloaded.
    {
        fakes.filterSkips = true;
        auto s = scan();
        s->scannerParam->setApplyDefaultFilter(1);
        EXPECT_EQ(s->loadData(0), 24);
        EXPECT_FALSE(s->hasValidData());
        // The flag and the skip it armed are separate: clearing only the flag would leave the next
        // step seeing a cancel.
        fakes.filterSkips = false;
        host::testkit::clearSkip();
    }
    // Default filters off: the resource-982 message, unless dialogs are blocked.
    app->setDefaultFilterSettings(DefaultFilterSettings());
    // Not loaded; the step is called directly, and one scan does for both passes because no filter
    // run marks it as filtered.
    auto s = scan();
    for (bool blocked : {false, true}) {
        host::ui::clearEvents();
        host::ui::setDialogsBlocked(blocked);
        EXPECT_EQ(s->applyFirstLoadFilter(), 0);
        size_t n = 0;
        for (const auto& e : host::ui::events())
            n += e.kind == "inform" && e.a == 64u;
        EXPECT_EQ(n, blocked ? 0u : 1u);
    }
    host::ui::setDialogsBlocked(false);
    EXPECT_EQ(fakes.filterRuns.size(), 2u);  // the skipped run
}

TEST_F(PostLoad, SeamLineStart)
{
    app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<bool>(18, true);
    kelvo::test::SeamLineCommandFake seam;
    Models::context(-1)->setStateContext(Kr_1_1::SmartPtr<StateContext>(new StateContext()));
    // RUNS is the case with every condition met; each other case changes exactly one of them, so a
    // missing start has one possible cause.
    enum What { RUNS, CONTEXT_FLAG, SETTING_OFF, FIELD_MINUS_ONE };
    for (What w : {RUNS, CONTEXT_FLAG, SETTING_OFF, FIELD_MINUS_ONE}) {
        SCOPED_TRACE(static_cast<int>(w));
        seam.runs = 0;
        seam.selected.clear();
        seam.context.clear();
        auto s = scan();
        Kr_1_1::SmartPtr<PtSetObject> container(new PtSetObject());
        container->setPointSet(Kr_1_1::SmartPtr<PointSet>(s.get()));
        Models::context(-1)->seamLineAnalysisDisabled = w == CONTEXT_FLAG;
        app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<bool>(18, w != SETTING_OFF);
        if (w == FIELD_MINUS_ONE) {
            auto* field = dynamic_cast<AttrContainer*>(SeamLineCorrectionField::Class()->create());
            field->init(Kr_1_1::CREATE_DEFAULT, nullptr);
            // -1 in attribute 1 of this field keeps the analysis from starting, although the
            // setting and the context allow it.
            field->set<int32_t>(1, -1);
            s->scannerParam->setField(ScannerParam::SEAM_LINE_CORRECTION_FIELD, field,
                                      SeamLineCorrectionField::Class()->getName());
        }
        EXPECT_EQ(s->loadData(0), 0);
        EXPECT_EQ(seam.runs.load(), w == RUNS ? 1 : 0);
        if (w == RUNS) {
            // The command gets the container holding the scan, both as selection and as context,
            // and not the scan itself.
            EXPECT_EQ(seam.selected, std::vector<const Object*>{container.get()});
            EXPECT_EQ(seam.context, std::vector<const Object*>{container.get()});
        }
        container->setPointSet(nullptr);
    }
    Models::context(-1)->seamLineAnalysisDisabled = false;
    Models::context(-1)->setStateContext({});
}

TEST_F(PostLoad, PendingDataModeBecomesConverted)
{
    auto s = scan();
    s->dataMode = 0x35;
    ASSERT_EQ(s->loadData(0), 0);
    // 0x35 is 0x20 + 0x10 + 0x04 + 0x01 and 0x12 is 0x10 + 0x02, so the load drops 0x20, 0x04 and
    // 0x01, keeps 0x10 and adds 0x02.
    EXPECT_EQ(s->dataMode, 0x12);
}

TEST_F(PostLoad, ApdStep)
{
    fakes.apdNecessary = true;
    {
        auto s = scan();
        ASSERT_EQ(s->loadData(0), 0);
        // Both compensations must rest while the points load, and the intensity one must be active
        // afterwards, as checked below. Were it active already, a value could be compensated
        // twice.
        EXPECT_FALSE(fakes.intensityActiveDuringLoad);
        EXPECT_FALSE(fakes.apdActiveDuringLoad);
        EXPECT_EQ(fakes.apdCreatorRuns, 1);
        EXPECT_EQ(fakes.apdSetToScannerParam, 1);
        EXPECT_EQ(fakes.apdApplyCalls, 1);
        const auto d = s->getDistCalib();
        ASSERT_TRUE(d);
        // Same object, not an equal one: the distance calibration must work with the scan's own
        // angular calibration.
        EXPECT_EQ(d->getAngularCalib().get(), s->getCalib().get());
        const auto* ic = dynamic_cast<IntensityCompensation*>(d->getCompensation(CompensationBase::INTENSITY_COMPENSATION).get());
        ASSERT_TRUE(ic);
        EXPECT_TRUE(ic->isActive());
        const auto* brightened = s->getReflStat(PointSet::REFL_STAT_BRIGHTENED).as<StatisticValLimits<double>>();
        ASSERT_TRUE(brightened);
        // Over every cell, also those without a distance that the line workers leave out.
        double sum = 0.0;
        for (int r = 0; r < s->sizeRows(); ++r)
            for (int c = 0; c < s->sizeCols(); ++c)
                sum += s->getReflection(r, c);
        EXPECT_NEAR(brightened->mean, sum / static_cast<double>(s->sizeRows() * s->sizeCols()), 1e-9);
    }
    // Cancelled: 24, nothing written into the parameters, unloaded.
    {
        fakes.apdCancel = true;
        fakes.apdSetToScannerParam = 0;
        auto s = scan();
        EXPECT_EQ(s->loadData(0), 24);
        EXPECT_EQ(fakes.apdSetToScannerParam, 0);
        EXPECT_FALSE(s->hasValidData());
        fakes.apdCancel = false;
        host::testkit::clearSkip();
    }
    // A throwing compensation is logged; the load succeeds.
    {
        fakes.apdApplyThrows = "no artifacts";
        host::testkit::LogCapture log;
        auto s = scan();
        EXPECT_EQ(s->loadData(0), 0);
        EXPECT_TRUE(log.expectOne(host::log::Warning,
                                  Kr_1_1::String(L"APD artifacts compensation applying error: no artifacts"),
                                  Kr_1_1::String(L"Tz::Scan2DataBase::loadData")));
    }
}

TEST_F(PostLoad, IntensityCompensationOverAnyNumberOfWorkers)
{
    auto s = scan();
    ASSERT_EQ(s->loadData(0), 0);
    const long rows = s->sizeRows(), cols = s->sizeCols();
    // applyIntensityCompensation rewrites the points in place, so every worker count has to start
    // again from these values; otherwise the factor of 70 would be applied to results already
    // scaled.
    std::vector<uint16_t> before;
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c)
            before.push_back(s->getReflection(static_cast<int>(r), static_cast<int>(c)));
    Kr_1_1::SmartPtr<ScalingIntensity> comp(new ScalingIntensity());
    comp->factor = 70.0;  // the brightest (1000) becomes 70,000
    comp->updateCachedValues(s->getDistCalib().get());
    s->getDistCalib()->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(comp.get()));

    struct Result {
        std::vector<uint16_t> values;
        StatisticValLimitsSetRounded<double> stats;
    };
    std::vector<Result> results;
    for (int workers : {1, 3, 16}) {
        setHardwareThreadCountForTest(workers);
        size_t i = 0;
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < cols; ++c)
                s->setReflection(s->createSelectItem(static_cast<int>(r), static_cast<int>(c)), before[i++]);
        // The result has bin width 1 and the default fractions whatever comes in.
        StatisticValLimitsSetRounded<double> in(0.0, 0.0, 0.0, 0.0, 5.0);
        // 0.25 differs from both defaults, 0.01 and 0.05, so a fraction carried over from the
        // input would show.
        in.lowerFraction1 = in.upperFraction2 = 0.25;
        Result res{{}, s->applyIntensityCompensation(in)};
        EXPECT_EQ(res.stats.binWidth, 1.0);
        EXPECT_EQ(res.stats.lowerFraction1, 0.01);
        EXPECT_EQ(res.stats.upperFraction2, 0.05);
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < cols; ++c)
                res.values.push_back(s->getReflection(static_cast<int>(r), static_cast<int>(c)));
        results.push_back(std::move(res));
    }
    setHardwareThreadCountForTest(0);
    bool clamped = false;
    for (size_t i = 0; i < before.size(); ++i) {
        // The store holds 16 bits: 936 becomes 65520 and fits, while 937 would become 65590 and is
        // cut to 65535.
        const uint16_t expected = static_cast<uint16_t>(std::min(65535.0, before[i] * 70.0));
        clamped |= before[i] * 70.0 > 65535.0;
        ASSERT_EQ(results[0].values[i], expected) << i;
    }
    // Without at least one value at the limit the clamping would go untested.
    EXPECT_TRUE(clamped);
    for (const Result& r : results) {
        EXPECT_EQ(r.values, results[0].values);
        // Each cell is counted once, however the work was split among the workers.
        EXPECT_EQ(r.stats.count, before.size());
        EXPECT_EQ(r.stats.minimum, results[0].stats.minimum);
        EXPECT_EQ(r.stats.maximum, 65535.0);
        EXPECT_EQ(r.stats.histogram(), results[0].stats.histogram());
    }

    comp->throws = true;
    // An exception that leaves a thread's function ends the program, so the workers have to hand
    // it to the caller, with its type kept.
    setHardwareThreadCountForTest(4);
    const auto start = std::chrono::steady_clock::now();
    StatisticValLimitsSetRounded<double> in;
    EXPECT_THROW(s->applyIntensityCompensation(in), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The worker count is global and would otherwise stay at 4 for later tests.
    setHardwareThreadCountForTest(0);
}

} // namespace
} // namespace Tz
