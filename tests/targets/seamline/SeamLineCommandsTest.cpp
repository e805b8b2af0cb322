/*
 * Runs the seam line commands on synthetic scans and checks what they leave behind: the model
 * context's flag, the log, the record in the scan's ScannerParam, the calibration and the points.
 * An analysis takes its scan from the selection in a StateContext and its limits from the
 * application settings. The tests therefore steer a run by editing a setting or installing a
 * cancel callback, then read the stored record back. The callback and the main thread id are
 * shared by the whole process, so a test that changes them has to put them back.
 */
#include "SeamLineSupport.h"

#include "targets/TargetCommands.h"

#include "calib/angles/Scan2DataCalib.h"
#include "scan/load/CancelInfo.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/model/Models.h"
#include "host/model/ModelContext.h"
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

#include <cmath>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Vec4 = Kr_1_1::Vec4d<double>;
using kelvo::test::SyntheticScan;
using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;

const wchar_t* const EXECUTE = L"Commands::SeamLineAnalysisCommand::execute";

// The analysis command asks for this module while it is itself being constructed, so the module is
// finished first and destroyed after the command.
Kr_1_1::Module& testModule()
{
    static Kr_1_1::Module m("SeamLineCommandsTest");
    return m;
}

Commands::SeamLineAnalysisCommand& analysis()
{
    static Commands::SeamLineAnalysisCommand c(L"SeamLineCommandsTest:Analysis", testModule());
    return c;
}

// A null object leaves the selection empty instead of putting a null entry into it, which is how
// the tests express "nothing selected".
StateContext selecting(const Kr_1_1::SmartPtr<Object>& object)
{
    StateContext s;
    if (object)
        s.setSelection({object});
    return s;
}

StateContext selecting(const SyntheticScan& s) { return selecting(Kr_1_1::SmartPtr<Object>(s.object.get())); }

// Returns null both when the scan has no ScannerParam and when no record has been stored yet. The
// pointer does not own the record, so the tests fetch it again after a run.
const AttrContainer* field10(const SyntheticScan& s)
{
    const auto p = s.scan->getScannerParam();
    return p ? p->getContainer(ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
}

// Each call builds a separate scan, so a run that stores a record or changes the calibration
// cannot affect another test. The 360 by 150 grid used by several callers has a quarter of the
// default's cells.
std::unique_ptr<SyntheticScan> scene(double delta = 5e-4, int dof = 0, int columns = 720, int rows = 300)
{
    kelvo::test::SyntheticScanOptions o;
    o.delta = delta;
    o.dof = dof;
    o.columns = columns;
    o.rows = rows;
    return std::make_unique<SyntheticScan>(o);
}

// Edits the settings that are installed at the moment, so an AppSettingsScope should be open
// first. The return type has to be void for ASSERT_TRUE, and a failure there leaves only this
// helper, not the calling test.
void setSeamSetting(const std::function<void(AttrContainer&)>& edit)
{
    AttrContainer* s = Models::getApplicationSettings()->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD);
    ASSERT_TRUE(s);
    edit(*s);
}

TEST(SeamLineCommands, EnableAndDisableSetTheModelContextsFlag)
{
    Commands::SeamLineEnableCommand enable(L"SeamLineCommandsTest:Enable", testModule());
    Commands::SeamLineDisableCommand disable(L"SeamLineCommandsTest:Disable", testModule());
    const StateContext state;
    ASSERT_TRUE(state.getModelContext());
    // Old events are dropped so that the cursor event found below must come from these commands.
    host::ui::clearEvents();
    EXPECT_EQ(disable.evaluate(state).first, CommandInterf::ACCESSIBLE);
    // execute returns false although the flag does get set, so its result cannot be read as
    // success or failure.
    EXPECT_FALSE(disable.execute(state));
    EXPECT_TRUE(state.getModelContext()->seamLineAnalysisDisabled.load());
    EXPECT_FALSE(enable.execute(state));
    EXPECT_FALSE(state.getModelContext()->seamLineAnalysisDisabled.load());
    bool cursor = false;
    for (const auto& e : host::ui::events())
        cursor = cursor || (e.kind == "cursor" && e.a == 32514);
    EXPECT_TRUE(cursor);

    // This state is built around a null model context. Both commands then report themselves as not
    // accessible, and execute has to cope with the null as well.
    const StateContext none{Kr_1_1::SmartPtr<ModelContext>()};
    EXPECT_EQ(enable.evaluate(none).first, CommandInterf::ACCESSIBILITY_2);
    EXPECT_EQ(disable.evaluate(none).first, CommandInterf::ACCESSIBILITY_2);
    EXPECT_FALSE(enable.execute(none));
    EXPECT_FALSE(state.getModelContext()->seamLineAnalysisDisabled.load());
}

TEST(SeamLineCommands, AnalysisAccessibilityAndInput)
{
    const SyntheticScan& s = testsupport::seamRoom();
    EXPECT_EQ(analysis().evaluate(selecting(s)).first, CommandInterf::ACCESSIBLE);
    EXPECT_EQ(analysis().evaluate(selecting(Kr_1_1::SmartPtr<Object>())).first, CommandInterf::ACCESSIBILITY_2);
    // From here the selection gets closer to a usable scan step by step: a plain object, a point
    // set object without a point set, one with a bare PointSet, and one with a scan type that
    // holds no data. All are refused.
    EXPECT_EQ(analysis().evaluate(selecting(Kr_1_1::SmartPtr<Object>(new Object()))).first, CommandInterf::ACCESSIBILITY_2);
    EXPECT_EQ(analysis().evaluate(selecting(Kr_1_1::SmartPtr<Object>(new PtSetObject()))).first,
              CommandInterf::ACCESSIBILITY_2);
    {
        Kr_1_1::SmartPtr<PtSetObject> o(new PtSetObject());
        o->setPointSet(Kr_1_1::SmartPtr<PointSet>(new PointSet()));
        EXPECT_EQ(analysis().evaluate(selecting(Kr_1_1::SmartPtr<Object>(o.get()))).first, CommandInterf::ACCESSIBILITY_2);
    }
    {
        Kr_1_1::SmartPtr<PtSetObject> o(new PtSetObject());
        o->setPointSet(Kr_1_1::SmartPtr<PointSet>(new Scan2DataXYZ()));  // no valid data: not ready
        EXPECT_EQ(analysis().evaluate(selecting(Kr_1_1::SmartPtr<Object>(o.get()))).first, CommandInterf::ACCESSIBILITY_2);
    }
    {
        // The same scan was accessible at the top of the test. It is refused only while this
        // handle marks it as loading, so the handle must live until evaluate has returned.
        PointSet::HandleLoadingState loading(Kr_1_1::SmartPtr<PointSet>(s.scan.get()));
        EXPECT_EQ(analysis().evaluate(selecting(s)).first, CommandInterf::ACCESSIBILITY_2);
    }
    EXPECT_EQ(analysis().getCommandInputDescription()->getInputKinds(), std::vector<int>{1});
}

TEST(SeamLineCommands, AnAcceptedRunThatCannotBeAppliedIsRecordedAsNotAccepted)
{
    host::testkit::AppSettingsScope app;
    // The in-memory scan has no raw streams to take a new calibration from: the apply fails.
    auto s = scene(5e-4, 0);
    host::testkit::LogCapture log;
    EXPECT_FALSE(field10(*s));  // a scan's first analysis makes its record
    // Kept to show that a failed apply leaves the calibration exactly as it was.
    const double before = s->scan->getCalib()->getScan2DataAngles()[D(0)];
    EXPECT_FALSE(analysis().execute(selecting(*s)));
    const AttrContainer* f = field10(*s);
    ASSERT_TRUE(f);
    EXPECT_TRUE(log.expectOne(1, L"Error during applying new angles to scan.", EXECUTE));
    EXPECT_EQ(f->getAttrValue<int32_t>(1), 1);
    EXPECT_EQ(f->getAttrValue<int32_t>(2), 1);
    // The record is stored even though the apply failed: attributes 1 and 2 are written and
    // attribute 8 keeps the value found, but attribute 9 stays false.
    EXPECT_FALSE(f->getAttrValue<bool>(9));
    EXPECT_NEAR(f->getAttrValue<Vec4>(8)[0], s->trueValue(), 2e-5);
    EXPECT_EQ(s->scan->getCalib()->getScan2DataAngles()[D(0)], before);
}

TEST(SeamLineCommands, SettingsOfRevisionZeroAreReplacedAndInvalidOnesRefused)
{
    const SyntheticScan& s = testsupport::seamRoom();
    {
        Kr_1_1::SmartPtr<AppInterface> settings = host::testkit::makeAppSettings();
        settings->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<int32_t>(27, 0);
        // The invalid limit shows that the whole settings record is replaced. If only the revision
        // were raised from 0 to 1, this -1.0 would survive.
        settings->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD)->set<double>(25, -1.0);
        host::testkit::AppSettingsScope app(Kr_1_1::SmartPtr<AttrContainer>(settings.get()));
        // The callback asks for cancellation from the first query. The settings are replaced all
        // the same, which is all this block looks at.
        Commands::SeamLineAnalysisCommand::setCancelInfoForTests(std::make_shared<CancelInfo>([] { return true; }));
        analysis().execute(selecting(s));
        // The callback is static, so leaving it in place would cancel the later runs too.
        Commands::SeamLineAnalysisCommand::setCancelInfoForTests(nullptr);
        const AttrContainer* stored = Models::getApplicationSettings()->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD);
        EXPECT_EQ(stored->getAttrValue<int32_t>(27), 1);
        EXPECT_EQ(stored->getAttrValue<double>(25), 0.005);  // the new defaults, used for the run
    }
    {
        host::testkit::AppSettingsScope app;
        // The revision is left alone this time, so the same -1.0 is not replaced by defaults but
        // reported as an error.
        setSeamSetting([](AttrContainer& c) { c.set<double>(25, -1.0); });
        host::testkit::LogCapture log;
        const AttrContainer* before = field10(s);
        analysis().execute(selecting(s));
        EXPECT_TRUE(log.expectOne(1, L"Error during angular compensation: Invalid max allowed parameter change.", EXECUTE));
        EXPECT_EQ(log.count(1), 1u);
        // The pointers are compared, not the contents: a refused run must not put a new record
        // into the shared scan.
        EXPECT_EQ(field10(s), before);
    }
    {
        // Installs a null settings object, which gives an error message of its own instead of a
        // run with defaults.
        host::testkit::AppSettingsScope app{Kr_1_1::SmartPtr<AttrContainer>()};
        host::testkit::LogCapture log;
        analysis().execute(selecting(s));
        EXPECT_TRUE(log.expectOne(1, L"Error during angular compensation: No seam line settings.", EXECUTE));
    }
}

TEST(SeamLineCommands, RunResultsDecideWhatIsStored)
{
    host::testkit::AppSettingsScope app;
    host::testkit::LogCapture log;
    // No selection, or nothing that holds a scan: the base answer, nothing stored.
    EXPECT_FALSE(analysis().execute(selecting(Kr_1_1::SmartPtr<Object>())));
    EXPECT_FALSE(analysis().execute(selecting(Kr_1_1::SmartPtr<Object>(new Object()))));
    {
        // 24: the field as the run left it.
        auto s = scene(5e-4, 0, 360, 150);
        Kr_1_1::SmartPtr<SeamLineCorrectionField> f(new SeamLineCorrectionField());
        // The values -1, 7 and true differ from the 1, 1 and false that the other runs in this
        // file leave, so any rewriting of the record after the cancelled run would show.
        f->set<int32_t>(1, -1);
        f->set<int32_t>(2, 7);
        f->set<bool>(9, true);
        s->scan->getScannerParamNonConst()->setField(ScannerParam::SEAM_LINE_CORRECTION_FIELD, f.get());
        Commands::SeamLineAnalysisCommand::setCancelInfoForTests(std::make_shared<CancelInfo>([] { return true; }));
        analysis().execute(selecting(*s));
        Commands::SeamLineAnalysisCommand::setCancelInfoForTests(nullptr);
        const AttrContainer* stored = field10(*s);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getAttrValue<int32_t>(1), -1);
        EXPECT_EQ(stored->getAttrValue<int32_t>(2), 7);
        EXPECT_TRUE(stored->getAttrValue<bool>(9));
    }
    {
        // 1: logged, revision and state written.
        auto s = scene(5e-4, 0, 360, 150);
        // Attribute 25 is the largest parameter change allowed. The scan is built with a delta of
        // 5e-4, which is above 1e-4, so the run ends with code 1; the default of 0.005 would let
        // it through.
        setSeamSetting([](AttrContainer& c) { c.set<double>(25, 1e-4); });
        // The capture spans the whole test, so earlier messages are dropped before exactly one is
        // expected.
        log.clear();
        analysis().execute(selecting(*s));
        EXPECT_TRUE(log.expectOne(1, L"Error doing seam line correction. Return code: 1", EXECUTE));
        const AttrContainer* stored = field10(*s);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getAttrValue<int32_t>(1), 1);
        EXPECT_EQ(stored->getAttrValue<int32_t>(2), 1);
        // The settings scope also covers the next block, which would otherwise stop at this limit
        // and not reach the check it is about.
        setSeamSetting([](AttrContainer& c) { c.set<double>(25, 0.005); });
    }
    {
        // testResult false: the points stay byte for byte.
        auto s = scene(5e-4, 0);
        // With this value the check of the result fails although the run itself completes, so a
        // record is written with attribute 9 false.
        setSeamSetting([](AttrContainer& c) { c.set<double>(12, -1.0); });
        std::vector<Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>> before;
        // The row index runs over twice rows(). Steps of 3 both ways sample about a ninth of the
        // points, and the loops after the run must keep the same order because i simply counts
        // through the saved list.
        for (int r = 0; r < s->rows() * 2; r += 3)
            for (int c = 0; c < s->columns(); c += 3)
                before.push_back(s->scan->getScanPt(r, c));
        analysis().execute(selecting(*s));
        size_t i = 0;
        for (int r = 0; r < s->rows() * 2; r += 3)
            for (int c = 0; c < s->columns(); c += 3)
                ASSERT_EQ(s->scan->getScanPt(r, c), before[i++]);
        const AttrContainer* stored = field10(*s);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->getAttrValue<bool>(9));
        EXPECT_EQ(stored->getAttrValue<int32_t>(1), 1);
        setSeamSetting([](AttrContainer& c) { c.set<double>(12, 0.01); });
    }
}

TEST(SeamLineCommands, MessagesArePumpedOnlyOnTheMainThread)
{
    host::testkit::AppSettingsScope app;
    const auto pumped = [] {
        size_t n = 0;
        // The comparison yields 0 or 1, so this adds one for each matching event.
        for (const auto& e : host::ui::events())
            n += e.kind == "processMessages";
        return n;
    };
    const DWORD previous = MainThreadIdContainer::mainThreadID.load();
    {
        auto s = scene(5e-4, 0, 360, 150);
        // Declares the test's own thread to be the main one, so the analysis may pump messages.
        MainThreadIdContainer::mainThreadID.store(GetCurrentThreadId());
        host::ui::clearEvents();
        analysis().execute(selecting(*s));
        EXPECT_GT(pumped(), 0u);
    }
    {
        auto s = scene(5e-4, 0, 360, 150);
        // 0 is not the id of any running thread on Windows, so the same kind of run now counts as
        // being off the main thread.
        MainThreadIdContainer::mainThreadID.store(0);
        host::ui::clearEvents();
        analysis().execute(selecting(*s));
        EXPECT_EQ(pumped(), 0u);
    }
    // Nothing above uses a fatal assertion, so a failed check still gets here and later tests see
    // the original id.
    MainThreadIdContainer::mainThreadID.store(previous);
}

} // namespace
