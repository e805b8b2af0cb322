/*
 * Runs the seam-line analysis and the checkerboard search on a selected scan, and sets the flag
 * that turns the analysis off for a model context. The evaluate methods only answer whether a
 * command can run; the execute methods look up their scan again and fall back to the host's
 * execution when there is none. The analysis works on its own copies of the settings and the
 * correction record, taken under an AllocMain hold. It computes without that hold and takes it
 * again to store the record in the scanner parameters. The checkerboard search likewise gives up
 * its hold before the long work starts.
 */
#include "targets/TargetCommands.h"

#include "targets/CBFit.h"
#include "targets/seamline/SeamLineBasedAngularCompensation.h"
#include "targets/seamline/SeamLineLog.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/LibraryModule.h"
#include "core/Modules.h"
#include "scan/Scan2DataBase.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/SelectionEntry.h"
#include "host/model/Selections.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/platform/Threads.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/Progress.h"

#include <cmath>
#include <mutex>

namespace Commands {

namespace {

using Tz::AllocMain;
using Pair = std::pair<Tz::CommandInterf::Accessibility, Tz::CommandInterf::Switchability>;

constexpr int WAIT_CURSOR = 32514;
constexpr uint32_t PROGRESS_TITLE = 33306;
constexpr const char* EXECUTE = "Commands::SeamLineAnalysisCommand::execute";
// Field numbers inside the SeamLineCorrectionField record. The analysis command sets the state
// after a finished run, the acceptance only after return code 0 and the revision only on the error
// path; the corrected angles are read through applyCorrectedAnglesToTrafo.
constexpr uint32_t CORRECTION_STATE = 1;
constexpr uint32_t CORRECTION_REVISION = 2;
constexpr uint32_t CORRECTED_ANGLES = 8;
constexpr uint32_t CORRECTION_ACCEPTED = 9;

// The tests' cancel info, made on first use (nothing is built at load but the registrations).
struct TestCancel {
    // Guards cancel, because a test may replace it on one thread while an analysis picks it up on
    // another.
    std::mutex mutex;
    std::shared_ptr<Tz::ICancelInfo> cancel;
};
TestCancel& testCancel()
{
    static TestCancel t;
    return t;
}

// One shared empty result. It is a function-local static, so the returned reference stays valid
// after the call.
const Kr_1_1::SmartPtr<Tz::Object>& none()
{
    static const Kr_1_1::SmartPtr<Tz::Object> empty;
    return empty;
}

// The function name in the entry is fixed to the analysis command's execute, so callers pass their
// own __LINE__ to tell the failing branches apart.
void log(const std::wstring& text, int line)
{
    Tz::seamline::log(1, text, line, EXECUTE);
}

// Can only lower the answer: a base that is already not ACCESSIBLE passes through unchanged, and
// the switchability half of the pair is never touched.
Pair evaluateModelContext(Pair base, const Tz::StateContext& state)
{
    if (base.first != Tz::CommandInterf::ACCESSIBLE)
        return base;
    AllocMain hold(true);
    if (!state.getModelContext())
        base.first = Tz::CommandInterf::ACCESSIBILITY_2;
    return base;
}

// A null node or a node without a class counts as "not of the class", so callers may pass
// unchecked pointers. Derived classes are accepted.
bool isOfClass(const Kr_1_1::BaseNode* node, const Kr_1_1::TzClass* cls)
{
    return node && node->getClassType() && node->getClassType()->isDerivedFrom(cls);
}

// The scan behind a point-set object, or null.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> scanOf(const Tz::Object* object)
{
    // The class tests come before the static_casts, which check nothing themselves; another kind
    // of object or point set ends here as null.
    if (!isOfClass(object, Tz::PtSetObject::Class()))
        return {};
    const Kr_1_1::SmartPtr<Tz::PointSet> ps = static_cast<const Tz::PtSetObject*>(object)->getPointSet();
    if (!isOfClass(ps.get(), Tz::Scan2DataBase::Class()))
        return {};
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(static_cast<Tz::Scan2DataBase*>(ps.get()));
}

// The settings to run with: a duplicate of field 14, or new defaults of the current revision
// (also stored) when the stored ones are older. Null without an application settings object.
Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> currentSettings()
{
    using Settings = Tz::SeamLineBasedAngularCompensationSettings;
    Kr_1_1::SmartPtr<Tz::AttrContainer> app;
    Kr_1_1::SmartPtr<Settings> settings;
    {
        AllocMain hold(true);
        app = Tz::Models::getApplicationSettings();
        if (!app)
            return {};
        if (const Tz::AttrContainer* stored = app->getContainer(Tz::AppInterface::SEAM_LINE_SETTINGS_FIELD))
            if (Tz::AttrContainer* copy = stored->duplicate(Kr_1_1::CREATE_DEFAULT)) {
                // duplicate hands over a raw pointer. A copy of the right class is kept in
                // settings; one of another class is wrapped only so that it gets released.
                if (isOfClass(copy, Settings::Class()))
                    settings = Kr_1_1::SmartPtr<Settings>(static_cast<Settings*>(copy));
                else
                    Kr_1_1::SmartPtr<Tz::AttrContainer> drop(copy);
            }
        // Stored settings with revision 0 fail this test and are replaced by the defaults below,
        // as are missing ones and those of a wrong class; revision 1 passes.
        if (settings && settings->getAttrValue<int32_t>(Settings::SETTINGS_REVISION) >= 1)
            return settings;
    }
    settings = Kr_1_1::SmartPtr<Settings>(new Settings());
    settings->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    settings->set<int32_t>(Settings::SETTINGS_REVISION, Tz::SeamLineBasedAngularCompensation::algorithmRevision);
    {
        // Replacing the stored field changes the application's settings, so this takes
        // AllocMainAll instead of the plain hold used for reading. The first hold has ended with
        // its block, so the two do not overlap.
        Tz::AllocMainAll all;
        app->setField(Tz::AppInterface::SEAM_LINE_SETTINGS_FIELD, settings.get());
    }
    // The stored object is the application's; the run reads its own copy.
    return Kr_1_1::SmartPtr<Settings>(static_cast<Settings*>(settings->duplicate(Kr_1_1::CREATE_DEFAULT)));
}

// Null as soon as one link is missing: no entry, no scan data, no point set or no container. The
// result is a raw pointer that keeps nothing alive, so use it under the caller's hold.
Tz::PtSetObject* scanObjectOf(const Kr_1_1::SmartPtr<Tz::SelectionEntry>& entry)
{
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = entry ? entry->getScanData() : nullptr;
    const Tz::PointSet* set = data ? data->getPointSet() : nullptr;
    return set ? set->getContainer() : nullptr;
}

} // namespace

Pair SeamLineEnableCommand::evaluate(const Tz::StateContext& state) const
{
    return evaluateModelContext(Tz::CommandInterf::evaluate(state), state);
}

Pair SeamLineDisableCommand::evaluate(const Tz::StateContext& state) const
{
    return evaluateModelContext(Tz::CommandInterf::evaluate(state), state);
}

namespace {

// Enable and disable: the model context's switch, or the host's default without a context.
Kr_1_1::SmartPtr<Tz::Object> setAnalysisDisabled(Tz::Command& command, const Tz::StateContext& state, bool disabled)
{
    Tz::CursorShape cursor(WAIT_CURSOR, command.getModule());
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::ModelContext> ctx = state.getModelContext();
    // The qualified call reaches the host's default directly. A plain command.execute(state) would
    // dispatch back to the enable or disable command and from there into this function again,
    // without end.
    if (!ctx)
        return command.Tz::CommandInterf::execute(state);
    // The stored flag means "disabled", so the enable command passes false and the disable command
    // true.
    ctx->seamLineAnalysisDisabled.store(disabled);
    return none();
}

} // namespace

Kr_1_1::SmartPtr<Tz::Object> SeamLineEnableCommand::execute(const Tz::StateContext& state)
{
    return setAnalysisDisabled(*this, state, false);
}

Kr_1_1::SmartPtr<Tz::Object> SeamLineDisableCommand::execute(const Tz::StateContext& state)
{
    return setAnalysisDisabled(*this, state, true);
}

// Narrower than execute: here the first selected object itself must be the scan's point-set
// object, loaded and ready, while execute lets FindObject search from that object.
Pair SeamLineAnalysisCommand::evaluate(const Tz::StateContext& state) const
{
    Pair r = Tz::CommandInterf::evaluate(state);
    if (r.first != ACCESSIBLE)
        return r;
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = scanOf(first.get());
    // A scan from scanOf proves that first is a PtSetObject, so the null test has to stay in front
    // of the two casts.
    if (!scan || static_cast<const Tz::PtSetObject*>(first.get())->isLoading() ||
        !static_cast<const Tz::PtSetObject*>(first.get())->isReady())
        r.first = ACCESSIBILITY_2;
    return r;
}

Kr_1_1::SmartPtr<Tz::CommandInputDescription> SeamLineAnalysisCommand::getCommandInputDescription() const
{
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> d = Tz::Command::getCommandInputDescription();
    if (d)
        d->addInputKind(1);
    return d;
}

// The value stays in force for later analyses until it is replaced; a null pointer clears it. An
// analysis already running holds its own copy and does not notice the change.
void SeamLineAnalysisCommand::setCancelInfoForTests(std::shared_ptr<Tz::ICancelInfo> cancel)
{
    TestCancel& t = testCancel();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.cancel = std::move(cancel);
}

// Goes from settings to scan to record, runs the compensation, applies an accepted result to the
// points and stores the record last. The returns before that last block (no settings, no scan, an
// exception) leave the record in the scanner parameters as it was.
Kr_1_1::SmartPtr<Tz::Object> SeamLineAnalysisCommand::execute(const Tz::StateContext& state)
{
    Tz::CursorShape cursor(WAIT_CURSOR, getModule());
    const Kr_1_1::SmartPtr<Tz::SelectionEntry> selection = getContextSelectionEntry(state, true);

    const Kr_1_1::SmartPtr<Tz::SeamLineBasedAngularCompensationSettings> settings = currentSettings();
    if (!settings) {
        log(L"Error during angular compensation: No seam line settings.", __LINE__);
        return none();
    }

    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
        if (!first)
            return Tz::CommandInterf::execute(state);
        Tz::FindObject find(Tz::PtSetObject::Class(), 0, 0xFFFFFFFFu);
        // The search result needs no test of its own: scanOf turns a null match into a null scan,
        // which leads to the host's execution.
        find.search(first.get());
        scan = scanOf(find.getMatch().get());
        if (!scan)
            return Tz::CommandInterf::execute(state);
    }

    // The run fills this private copy while the model is not held, so readers of the scanner
    // parameters keep seeing the previous record until the new one is stored at the end.
    Kr_1_1::SmartPtr<Tz::SeamLineCorrectionField> field;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<const Tz::ScannerParam> param = scan->getScannerParam();
        const Tz::AttrContainer* stored = param ? param->getContainer(Tz::ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
        if (Tz::AttrContainer* copy = stored ? stored->duplicate(Kr_1_1::CREATE_DEFAULT) : nullptr) {
            if (isOfClass(copy, Tz::SeamLineCorrectionField::Class()))
                field = Kr_1_1::SmartPtr<Tz::SeamLineCorrectionField>(static_cast<Tz::SeamLineCorrectionField*>(copy));
            else
                Kr_1_1::SmartPtr<Tz::AttrContainer> drop(copy);
        }
        // A scan's first analysis makes its record.
        if (!field)
            field = Kr_1_1::SmartPtr<Tz::SeamLineCorrectionField>(new Tz::SeamLineCorrectionField());
    }

    const Kr_1_1::Module* vuvaz2 = Tz::Modules::getVuVaz2();
    // Without the library module there is no resource to load the title from, so a fixed text
    // takes its place.
    Tz::ScopedProgressBar bar(vuvaz2 ? Kr_1_1::String::loadFromResource(PROGRESS_TITLE, *vuvaz2)
                                     : Kr_1_1::String(L"Seam line analysis"));
    // Only the main thread pumps window messages; before the library knows it, nobody does.
    const DWORD mainThread = MainThreadIdContainer::mainThreadID.load();
    const auto progress = std::make_shared<Progress>(
        [mainThread](double p) {
            // p is a fraction and the bar takes whole percent: 0.256 becomes 25.6 and is shown as
            // 26.
            Tz::ScopedProgressBar::setProgress(static_cast<int>(std::lround(p * 100.0)));
            if (mainThread != 0 && GetCurrentThreadId() == mainThread)
                Tz::TzProcessMessages(nullptr, 0, 0);
        },
        [](const Kr_1_1::String&) {});
    // The pointer is copied under the lock and the lock dropped at once, so a long analysis does
    // not block setCancelInfoForTests.
    std::shared_ptr<Tz::ICancelInfo> cancel;
    {
        TestCancel& t = testCancel();
        std::lock_guard<std::mutex> lock(t.mutex);
        cancel = t.cancel;
    }

    // An optional, so that construction happens inside the try and its exceptions are logged,
    // while the object outlives the try for testResult below.
    std::optional<Tz::SeamLineBasedAngularCompensation> comp;
    int rc = 0;
    try {
        comp.emplace(scan, Kr_1_1::SmartPtr<const Tz::SeamLineBasedAngularCompensationSettings>(settings.get()), progress,
                     cancel);
        rc = comp->run(field);
        // The bar ends full, from the thread that runs the command.
        progress->setProgress(1.0);
    } catch (const Tz::InternalErrorException& e) {
        log(L"Error during angular compensation: " + e.getMessage().wstr(), __LINE__);
        return none();
    } catch (const std::exception& e) {
        log(L"Error during angular compensation: " + Kr_1_1::String(std::string(e.what())).wstr(), __LINE__);
        return none();
    }

    if (rc == 0) {
        Tz::Scan2DataAnglesTrafo corrected;
        // Without a calibration, corrected holds only default angles plus the record's
        // corrections. This flag keeps such angles from being applied to the points.
        bool haveCalib = false;
        {
            AllocMain hold(true);
            if (const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib = scan->getCalib()) {
                corrected = calib->getScan2DataAngles();
                haveCalib = true;
            }
        }
        Tz::applyCorrectedAnglesToTrafo(*field, corrected, CORRECTED_ANGLES);
        bool accepted = comp->testResult(Kr_1_1::SmartPtr<const Tz::SeamLineCorrectionField>(field.get()));
        // The order matters: a rejected result stops at the first operand, so the points are not
        // touched and no error is logged. For an accepted one, a missing calibration or a non-zero
        // return from the adjustment is logged and takes the acceptance back.
        if (accepted && (!haveCalib || scan->adjustScanPtsToNewAngles(corrected) != 0)) {
            log(L"Error during applying new angles to scan.", __LINE__);
            // The points do not carry the correction.
            accepted = false;
        }
        // The state is 1 for accepted and rejected results alike; only CORRECTION_ACCEPTED tells
        // them apart.
        field->set<int32_t>(CORRECTION_STATE, 1);
        // Return code 24 skips both branches: nothing is logged and no state is set here, but the
        // record is still stored below as the run left it.
        field->set<bool>(CORRECTION_ACCEPTED, accepted);
    } else if (rc != 24) {
        log(L"Error doing seam line correction. Return code: " + std::to_wstring(rc), __LINE__);
        field->set<int32_t>(CORRECTION_REVISION, Tz::SeamLineBasedAngularCompensation::algorithmRevision);
        field->set<int32_t>(CORRECTION_STATE, 1);
    }
    // Destroyed before the next hold is taken, so that its teardown does not run under it.
    comp.reset();
    {
        AllocMain hold(true);
        // A scan without scanner parameters has no place for the record, which is then dropped
        // silently.
        if (const Kr_1_1::SmartPtr<Tz::ScannerParam> param = scan->getScannerParamNonConst())
            param->setField(Tz::ScannerParam::SEAM_LINE_CORRECTION_FIELD, field.get(),
                            Tz::SeamLineCorrectionField::Class()->getName());
    }
    return none();
}

std::pair<Tz::CommandInterf::Accessibility, Tz::CommandInterf::Switchability>
Chessboard2DetectionCommand::evaluate(const Tz::StateContext& state) const
{
    auto answer = Tz::Command::evaluate(state);
    if (answer.first != ACCESSIBLE)
        return answer;
    const Kr_1_1::SmartPtr<Tz::SelectionEntry> entry = getContextSelectionEntry(state, false);
    const Tz::AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
    Kr_1_1::SmartPtr<Tz::Object> scanObject;
    // Without a point selection the object shown in the active viewer stands in for the scan,
    // provided it is a point-set object.
    if (!entry) {
        const Kr_1_1::SmartPtr<Tz::Viewer> viewer = state.getActiveViewer();
        const Kr_1_1::SmartPtr<Tz::Object> shown = viewer ? viewer->getObject() : nullptr;
        if (shown && shown->isKindOf(Tz::PtSetObject::Class()))
            scanObject = shown;
    } else {
        if (state.isSelectionPointWriteLocked())
            return {ACCESSIBILITY_2, answer.second};
        Tz::PtSetObject* object = scanObjectOf(entry);
        Tz::FindObject find(object, 0, 0xFFFFFFFFu);
        // The null test of object must precede the search. The search then checks that the
        // selection's own scan object is found from the first selected object.
        if (!object || !first || !find.search(first.get()))
            return {ACCESSIBILITY_1, answer.second};
        scanObject = find.getMatch();
    }
    if (!scanObject || state.isObjectPointWriteLocked(scanObject.get()))
        return {ACCESSIBILITY_2, answer.second};
    return answer;
}

Kr_1_1::SmartPtr<Tz::Object> Chessboard2DetectionCommand::execute(const Tz::StateContext& state)
{
    const Tz::CursorShape cursor(WAIT_CURSOR, theModule());
    const Kr_1_1::SmartPtr<Tz::SelectionEntry> entry = getContextSelectionEntry(state, true);
    // Not const, unlike the hold in evaluate: it is opened for loading and given up before the
    // search.
    Tz::AllocMain hold(true);
    const Kr_1_1::SmartPtr<Tz::Object> first = state.getFirstSelectionObject();
    if (!first)
        return Tz::Command::execute(state);
    Tz::FindObject find(Tz::PtSetObject::Class(), 0, 0xFFFFFFFFu);
    find.search(first.get());
    const Kr_1_1::SmartPtr<Tz::Object> match = find.getMatch();
    // The cast gives null both for a missing match and for another class, and the test of data
    // below covers both.
    auto* object = dynamic_cast<Tz::PtSetObject*>(match.get());
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = object ? object->getScanDataInterf() : nullptr;
    if (!data || !data->getPointSet())
        return Tz::Command::execute(state);
    if (!object->isLoaded()) {
        int loaded;
        {
            // Loading runs with the hold released; it is taken again when this block ends, before
            // the result is tested. match keeps the object alive in between.
            const Tz::ReleaseAllocMain released(hold);
            loaded = object->loadDataAndUnloadUnusedData();
        }
        if (loaded != 0)
            return Tz::Command::execute(state);
    }
    {
        Kr_1_1::SmartPtr<Tz::CBFit> finder(new Tz::CBFit(data, Tz::CBFit::getDefaultCriteria()));
        // The finder is built under the hold, then the hold ends before SyncAll is taken, so the
        // search runs under SyncAll alone.
        hold.release();
        const Tz::SyncAll sync(false, Tz::Models::context(-1));
        finder->findCBs();
    }
    return nullptr;
}

Kr_1_1::SmartPtr<Tz::CommandInputDescription> Chessboard2DetectionCommand::getCommandInputDescription() const
{
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> description = Tz::Command::getCommandInputDescription();
    // A null description from the base class is passed on as it is.
    if (description) {
        description->addInputKind(1);
        description->addInputKind(34);
        description->allowViewer(6);
        description->allowViewer(8);
        description->allowViewer(4);
    }
    return description;
}


} // namespace Commands
