// The steps loadData runs around the loaders: the raw preparation, the statistics settings
// check, the APD preparation and step, the statistics of the load, the maximum distance, the
// first-load filter, the seam-line analysis and the final data-mode conversion.
#include "scan/Scan2DataBase.h"

#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/IntensityCompensation.h"
#include "core/Results.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Command.h"
#include "host/model/ModelContext.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanProperties.h"
#include "host/model/Selections.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/platform/Mfc.h"
#include "host/scanner/AppSettings.h"
#include "host/services/PartialProgress.h"
#include "host/services/Progress.h"
#include "scan/LoadExtensions.h"
#include "scan/ScanLocks.h"
#include "scan/load/CancelInfo.h"
#include "scan/load/HardwareThreads.h"
#include "scan/load/LoadLog.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

namespace Tz {

namespace {

constexpr uint32_t SENSOR_KEEP_ATTR = 219, SENSOR_ZEROED_ATTR = 140;
constexpr uint32_t PENDING_STATE_ATTR = 1, PENDING_SWITCH_ATTR = 13, PENDING_TRIGGER_ATTR = 12,
                   PENDING_VERSION_ATTR = 14;
constexpr uint32_t FRACTIONS_1_ATTR = 159, FRACTIONS_2_ATTR = 160;
constexpr uint32_t ALL_DISABLED_ATTR = 2;
constexpr const char* ALL_DISABLED_TEXT =
    "Attention: All filters and compensations are disabled! Filter and compensations can be re-enabled in the "
    "Options.";

AppInterface* appSettings() { return dynamic_cast<AppInterface*>(Models::getApplicationSettings().get()); }

// Missing application or scan settings count as not disabled.
bool allFiltersDisabled()
{
    AllocMain hold(true);
    AppInterface* app = appSettings();
    AttrContainer* scanSettings = app ? app->getContainer(AppInterface::SCAN_SETTINGS_FIELD) : nullptr;
    return scanSettings && scanSettings->getAttrValue<bool>(ALL_DISABLED_ATTR);
}

// The returned pointer is only borrowed: holder carries the reference, so the caller must keep
// holder alive for as long as it uses the pointer. The result is null without a calibration,
// without a compensation of this kind, or when the object is of another class than C.
template <class C>
C* compensationOf(const Kr_1_1::SmartPtr<Scan2DataDistCalib>& d, CompensationBase::Compensations kind,
                  Kr_1_1::SmartPtr<CompensationBase>& holder)
{
    if (!d)
        return nullptr;
    holder = d->getCompensation(kind);
    return dynamic_cast<C*>(holder.get());
}

void setFractions(StatisticValLimitsSetRounded<double>& s, const Kr_1_1::SVec2d<double>& a,
                  const Kr_1_1::SVec2d<double>& b)
{
    s.lowerFraction1 = a.x;
    s.upperFraction1 = a.y;
    s.lowerFraction2 = b.x;
    s.upperFraction2 = b.y;
}

// Exact comparison is enough because setFractions copies the settings without computing anything.
// A missing record counts as different, which makes the caller collect the statistics again.
bool sameFractions(const StatisticValLimits<double>* s, const Kr_1_1::SVec2d<double>& a, const Kr_1_1::SVec2d<double>& b)
{
    return s && s->lowerFraction1 == a.x && s->upperFraction1 == a.y && s->lowerFraction2 == b.x &&
           s->upperFraction2 == b.y;
}

} // namespace

// ---- before the load ---------------------------------------------------------------------------

void Scan2DataBase::prepareRawLoad(ScanStatisticsEvaluation& eval)
{
    // With an oversample other than 1 the column count returns to the stored one. For subsampled
    // data that is the count in the view definition, while the scan's own numCols stays; otherwise
    // numCols itself is reset.
    if (hardware && hardware->getOversample() != 1) {
        AllocMain hold(true);
        if (storedDataMode & 0x20)
            dataMode |= 0x20;
        if (hasSubsampledData()) {
            if (viewDef)
                viewDef->setONumCols(storedNumCols);
        } else {
            numCols = storedNumCols;
        }
    }
    // A raw load collects both reflectance statistics anew, whatever the caller asked for. The
    // wish for distance statistics stays as it came in.
    eval.wantReflStat = true;
    eval.wantReflBrightenedStat = true;
    {
        AllocMain hold(true);
        AttrContainer* sensor = scannerParam ? scannerParam->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
        if (sensor && !sensor->getAttrValue<bool>(SENSOR_KEEP_ATTR)) {
            sensor->set<double>(SENSOR_ZEROED_ATTR, 0.0);
            // The calibration is given the parameters again because one of them has just been set
            // to zero; without this it would go on with what it took from them earlier.
            if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib()) {
                d->endOfCalibration();
                d->adjustParamTo(getScannerParam());
            }
        }
    }
    {
        AllocMain hold(true);
        AttrContainer* pending =
            scannerParam ? scannerParam->getContainer(ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
        // A pending trigger offset is taken over once: state 1 with the switch on moves it to the
        // hardware and sets the state to 0, so that the next load does not enter here again. The
        // calibration version follows only when it is positive.
        if (pending && hardware && pending->getAttrValue<int32_t>(PENDING_STATE_ATTR) == 1 &&
            pending->getAttrValue<bool>(PENDING_SWITCH_ATTR)) {
            hardware->setTriggerOffset(pending->getAttrValue<double>(PENDING_TRIGGER_ATTR));
            pending->set<int32_t>(PENDING_STATE_ATTR, 0);
            const int version = pending->getAttrValue<int32_t>(PENDING_VERSION_ATTR);
            if (version > 0)
                hardware->setCalibVersion(version);
        }
    }
}

// Stored reflectance statistics can be kept only if their limits belong to the fractions now set
// in the application. If the stored lower fraction is 0.01 and the setting is 0.02, the stored set
// is marked invalid and the load collects a new one. Without application settings nothing is
// changed.
void Scan2DataBase::checkStatisticsSettings(ScanStatistics& stats, ScanStatisticsEvaluation& eval)
{
    AllocMain hold(true);
    AppInterface* app = appSettings();
    if (!app)
        return;
    const auto a = app->getAttrValue<Kr_1_1::SVec2d<double>>(FRACTIONS_1_ATTR);
    const auto b = app->getAttrValue<Kr_1_1::SVec2d<double>>(FRACTIONS_2_ATTR);
    const Kr_1_1::SmartPtr<ScanProperties> props = getScanProperties();
    if (!eval.wantReflStat) {
        const StatisticsSlot slot = getReflStat(REFL_STAT_NORMAL);
        if (!sameFractions(slot.as<StatisticValLimits<double>>(), a, b)) {
            if (props)
                props->setReflStatValid(false);
            eval.wantReflStat = true;
        }
    }
    // Not an else branch: it also serves the case where the flag was switched on just above. The
    // fractions must be in the sets before they are finished.
    if (eval.wantReflStat) {
        setFractions(stats.reflStat, a, b);
        setFractions(stats.reflStatNoDistance, a, b);
    }
    if (!eval.wantReflBrightenedStat) {
        const StatisticsSlot slot = getReflStat(REFL_STAT_BRIGHTENED);
        if (!sameFractions(slot.as<StatisticValLimits<double>>(), a, b)) {
            if (props)
                props->setReflBrightenedStatValid(false);
            eval.wantReflBrightenedStat = true;
        }
    }
    if (eval.wantReflBrightenedStat)
        setFractions(stats.reflBrightenedStat, a, b);
}

// ---- APD ---------------------------------------------------------------------------------------

Scan2DataBase::ApdLoadStep Scan2DataBase::prepareApd()
{
    const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib();
    if (d)
        d->prepareForCalibration(true);
    const LoadExtensions ext = loadExtensions();
    const bool feasible = isApdCompensationFeasible();
    Kr_1_1::SmartPtr<CompensationBase> h1, h2;
    auto* ac = compensationOf<ApdArtifactsCompensation>(d, CompensationBase::APD_ARTIFACTS_COMPENSATION, h2);
    ApdLoadStep step = ApdLoadStep::None;
    // A necessary determination goes before stored artifacts, so when both conditions hold the
    // artifacts are determined again instead of being applied as they are.
    if (feasible && ext.apdDeterminationNecessary && ext.apdDeterminationNecessary(getScannerParam()))
        step = ApdLoadStep::Determine;
    // Stored artifacts cannot act during the decode (its points have no row, and the scan
    // line records the model needs are not there yet); they are applied after it.
    else if (feasible && ac && ac->hasArtifacts())
        step = ApdLoadStep::ApplyStored;
    // With either step both compensations stay out of the decode. applyIntensityCompensation
    // switches the intensity one on again after the load, and the artifacts come in through the
    // calibration that runApdStep builds from the parameters. With step None both keep their
    // state.
    if (step != ApdLoadStep::None) {
        if (auto* ic = compensationOf<IntensityCompensation>(d, CompensationBase::INTENSITY_COMPENSATION, h1))
            ic->setActive(false);
        if (ac)
            ac->setActive(false);
    }
    return step;
}

// The new calibration gets the angular calibration, then the parameters, and is prepared before
// setDistCalib puts it in place, so that the scan never refers to one that is half set up. The
// caller receives the same object for further work.
Kr_1_1::SmartPtr<Scan2DataDistCalib> Scan2DataBase::installDistCalibFromParams()
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh(new Scan2DataDistCalib());
    fresh->setScanCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(getCalib().get()));
    fresh->adjustParamTo(getScannerParam());
    fresh->prepareForCalibration(false);
    setDistCalib(fresh);
    return fresh;
}

// Brings the artifacts into the scan after the decode, either the stored ones or newly determined
// ones, and then runs the intensity pass over the points. A step other than ApplyStored takes the
// determination branch. Only a cancel during the determination leaves early, with 24 and without
// the intensity pass.
int Scan2DataBase::runApdStep(ApdLoadStep step, int result, ScanStatistics& stats)
{
    const LoadExtensions ext = loadExtensions();
    const auto applyArtifacts = [&] {
        const Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh = installDistCalibFromParams();
        const Kr_1_1::SmartPtr<CompensationBase> apdComp =
            fresh->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION);
        if (dynamic_cast<ApdArtifactsCompensation*>(apdComp.get()) && ext.apdApplyToScan) {
            // An InternalErrorException costs only the artifact step: it is logged and the load
            // continues with the new calibration already installed. Other exceptions pass through
            // to the caller.
            try {
                ext.apdApplyToScan(*apdComp, Kr_1_1::SmartPtr<Scan2DataBase>(this));
            } catch (const InternalErrorException& e) {
                Models::appendLogMsgExt(Kr_1_1::String(L"APD artifacts compensation applying error: ") + e.getMessage(),
                                        host::log::Warning, loadlog::SOURCE, __LINE__, loadlog::LOAD_DATA);
            }
        }
    };
    if (step == ApdLoadStep::ApplyStored) {
        // The parameters already hold the artifacts: nothing to determine or to write.
        applyArtifacts();
    } else {
        ScopedProgressBar bar(loadlog::hostText(792));
        // The progress callback compares its thread with this id to decide who may pump messages.
        // If none is recorded yet, the current thread takes the role; otherwise the comparison
        // would not match and the window would not be served.
        if (MainThreadIdContainer::mainThreadID.load() == 0)
            MainThreadIdContainer::mainThreadID.store(GetCurrentThreadId());
        // The progress is a fraction; the bar shows percent.
        auto progress = std::make_shared<Progress>([](double value) {
            // A fraction of 0.8 shows as 80; lround keeps a product just below a whole number from
            // losing a percent.
            ScopedProgressBar::setProgress(static_cast<int>(std::lround(value * 100.0)));
            if (GetCurrentThreadId() == MainThreadIdContainer::mainThreadID.load())
                TzProcessMessages(nullptr, 0, 0);
        });
        auto cancel = std::make_shared<CancelInfo>([] { return ProgressBar::isOperationSkipped(); });
        auto part = std::make_shared<PartialProgress>(progress, 0.8);
        std::unique_ptr<ApdCompensationCreator> creator;
        if (ext.apdCreator)
            creator = ext.apdCreator(Kr_1_1::SmartPtr<const Scan2DataBase>(this), part, cancel);
        // A cancelled determination leaves the parameters and the calibration as they were.
        if (cancel->isCancelled())
            return 24;
        // The last fifth of the bar belongs to applying the artifacts. It reaches 1.0 only when
        // the creator found the compensation necessary and its result was applied.
        progress->setProgress(0.8);
        if (creator && creator->isNecessary()) {
            {
                // The artifacts must be in the parameters before applyArtifacts runs, since the
                // new calibration is filled from there. The hold ends with this block and does not
                // span the long application.
                AllocMain hold(true);
                creator->setToScannerParam(getScannerParamNonConst());
            }
            applyArtifacts();
            // A cancel this late does not return at once: the parameters are already written, so
            // 24 is only combined into the result and the intensity pass still runs.
            if (cancel->isCancelled())
                result = combineResults(result, 24);
            progress->setProgress(1.0);
        }
    }
    // The set collected during the decode describes reflectances without the intensity
    // compensation. It is replaced, not merged, because the pass counts each point again with its
    // new value.
    stats.reflBrightenedStat = applyIntensityCompensation(stats.reflBrightenedStat);
    return result;
}

// Runs the intensity compensation over the columns on n threads and returns the statistics of the
// new reflectances. Two gates steer the workers: the caller opens start once all have reported
// started, and done once all have reported finished. A worker's exception is thrown again here,
// after the others have ended.
StatisticValLimitsSetRounded<double> Scan2DataBase::applyIntensityCompensation(StatisticValLimitsSetRounded<double>&)
{
    Kr_1_1::SmartPtr<CompensationBase> holder;
    // This takes back the setActive(false) of prepareApd and has to happen before the workers
    // start using the compensation.
    if (auto* ic = compensationOf<IntensityCompensation>(getDistCalib(), CompensationBase::INTENSITY_COMPENSATION, holder))
        ic->setActive(true);
    // Bin width 1 and the default fractions, whatever the incoming set had.
    StatisticValLimitsSetRounded<double> result(0.0, 0.0, 0.0, 0.0, 1.0);

    // Worker i takes the columns c with c mod n = i. Every worker starts before any begins
    // its columns and stays until all have finished, so that all are loading threads of the
    // scan for the whole time any of them writes.
    const int n = std::max(1, hardwareThreadCount());
    const int columns = static_cast<int>(sizeCols());
    struct Worker {
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        // Each worker adds to its own set, so counting needs no lock; the sets are merged after
        // the threads have ended.
        StatisticValLimitsSetRounded<double> statistics{0.0, 0.0, 0.0, 0.0, 1.0};
    };
    // Sized once, before a task exists: the tasks keep references to the elements, and the atomics
    // make Worker impossible to move, so the vector must not grow.
    std::vector<Worker> workers(static_cast<size_t>(n));
    std::atomic<bool> start{false}, done{false};
    const auto waitFor = [](const std::atomic<bool>& flag) {
        // The acquire load pairs with the release stores, so what a thread wrote before raising
        // its flag is visible to the one that waited for it. A flag already raised costs no sleep.
        while (!flag.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::vector<std::future<void>> tasks;
    tasks.reserve(static_cast<size_t>(n));
    // A task that cannot start: the started ones are let through and collected.
    struct Release {
        std::atomic<bool>& start;
        std::atomic<bool>& done;
        bool armed = true;
        // If the fourth task cannot be created, three are already waiting at the start gate, and
        // the destructors of their futures wait for them. release is declared after tasks and is
        // therefore destroyed first, opening both gates. Declared the other way round, the futures
        // would wait forever.
        ~Release()
        {
            if (armed) {
                start.store(true, std::memory_order_release);
                done.store(true, std::memory_order_release);
            }
        }
    } release{start, done};
    for (int i = 0; i < n; ++i) {
        // The async policy is required: a deferred task would run only at get, and the wait for
        // its started flag below would never end.
        tasks.push_back(std::async(std::launch::async, [&, i] {
            Worker& w = workers[static_cast<size_t>(i)];
            // Registered before started is raised, so that at the opening of the start gate all n
            // workers are already loading threads.
            addLoadingThread();
            // A failing column still finishes the worker, so that nobody waits for it.
            struct Leave {
                Scan2DataBase& s;
                Worker& w;
                const std::atomic<bool>& done;
                const decltype(waitFor)& wait;
                ~Leave()
                {
                    w.finished.store(true, std::memory_order_release);
                    // A worker that is done early keeps its registration here until the slowest
                    // one has finished its columns. Removing it sooner would break the rule that
                    // all of them are loading threads while one still writes.
                    wait(done);
                    s.removeLoadingThread();
                }
            } leave{*this, w, done, waitFor};
            w.started.store(true, std::memory_order_release);
            waitFor(start);
            // With three workers and eight columns, worker 0 takes 0, 3 and 6, worker 1 takes 1, 4
            // and 7, and worker 2 takes 2 and 5. No column goes to two workers.
            for (int c = i; c < columns; c += n)
                compensateColumnIntensities(c, w.statistics);
        }));
    }
    // All tasks exist from here on, and the gates are opened in order below; the destructor must
    // not open them a second way.
    release.armed = false;
    for (const Worker& w : workers)
        waitFor(w.started);
    start.store(true, std::memory_order_release);
    for (const Worker& w : workers)
        waitFor(w.finished);
    done.store(true, std::memory_order_release);
    // Every task is collected before an exception leaves, so none outlives the call.
    std::exception_ptr failure;
    for (auto& t : tasks) {
        try {
            t.get();
        } catch (...) {
            // The failure kept is the first in worker order, which need not be the first in time.
            // Later ones are dropped.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    for (const Worker& w : workers)
        result.merge(w.statistics);
    return result;
}

// Recomputes the reflectance of one column in place. Running it twice over a column would
// compensate twice, so the caller has to hand out each column once.
void Scan2DataBase::compensateColumnIntensities(int c, StatisticValLimitsSetRounded<double>& stats)
{
    Kr_1_1::SmartPtr<CompensationBase> holder;
    IntensityCompensation* ic =
        compensationOf<IntensityCompensation>(getDistCalib(), CompensationBase::INTENSITY_COMPENSATION, holder);
    if (!ic)
        return;
    const long rows = sizeRows();
    SelectItem item;
    for (long r = 0; r < rows; ++r) {
        createSelectItem(static_cast<int>(r), c, item);
        // The stored reflectance is turned into a signal, compensated with the point's distance
        // and turned back. Only s is used afterwards; d is a local copy, and the stored distance
        // is not written.
        double s = ic->refl2PMOutputSignal(getReflection(item));
        double d = getDistance(item);
        ic->apply(d, s, -1, -1, 0.0);
        // Rounding and clamping come before the cast because a double outside the range of
        // uint16_t has no defined conversion: 70000.4 becomes 65535 and -3 becomes 0. The
        // statistics receive the same value that is stored.
        const double v = std::clamp(std::round(ic->pmOutputSignal2refl(s)), 0.0, 65535.0);
        stats.add(v);
        setReflection(item, static_cast<uint16_t>(v));
    }
}

// ---- after the load ----------------------------------------------------------------------------

void Scan2DataBase::storeLoadStatistics(ScanStatistics& stats, const ScanStatisticsEvaluation& eval)
{
    const int sensorType = hardware ? hardware->getSensorType() : 0;
    if (eval.wantReflStat) {
        // For these sensor types the set of points without distance becomes a set of all points.
        // The merge stands before reflStat.finish, so both sets are finished from their collected
        // values. Without hardware the type is 0 and this step is left out.
        if (sensorType > 11) {
            stats.reflStatNoDistance.merge(stats.reflStat);
            stats.reflStatNoDistance.finish();
        }
        stats.reflStat.finish();
        if (sensorType > 11) {
            // The lower limits are drawn towards those of all points, with weights one third and
            // two thirds: 300 for points with distance and 150 for all give 100 + 100 = 200. The
            // upper limits stay as finished, and the combined set itself is not stored.
            stats.reflStat.lowerLimit1 = stats.reflStat.lowerLimit1 * 0.3333333333333333 +
                                         stats.reflStatNoDistance.lowerLimit1 * 0.6666666666666666;
            stats.reflStat.lowerLimit2 = stats.reflStat.lowerLimit2 * 0.3333333333333333 +
                                         stats.reflStatNoDistance.lowerLimit2 * 0.6666666666666666;
        }
        // The finished sets themselves, so that the stored statistics keep their counts.
        setReflStat(stats.reflStat, true, REFL_STAT_NORMAL);
    }
    if (eval.wantReflBrightenedStat) {
        stats.reflBrightenedStat.finish();
        setReflStat(stats.reflBrightenedStat, true, REFL_STAT_BRIGHTENED);
    }
    if (eval.wantDistStat) {
        stats.distStat.finish();
        // Read as a StatisticValLimitsRounded, which the set is.
        setDistStat(stats.distStat, true);
    }
}

// Raises the scan's maximum range when the stored distance statistics exceed it; it never lowers
// it. It has to follow storeLoadStatistics to see the distances of the current load.
void Scan2DataBase::checkMaxDistance()
{
    double maximum = 0.0;
    bool have = false;
    {
        // The lock covers only the copying of the value; getMaxRange and setMaxRange are called
        // after it is released.
        ScanWriteLockGuard wl(this);
        const StatisticsSlot slot = PointSet::getDistStat();
        if (const auto* s = slot.as<StatisticValLimitsRounded<double>>()) {
            maximum = s->maximum;
            have = true;
        }
    }
    const double range = getMaxRange();
    // Written as a negated less-than, so a NaN on either side also returns without touching the
    // range.
    if (!have || !(range < maximum))
        return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "ScanPt with greater distance than MaxScan Distance (%g > %g). Should not be, MaxScanDistance adjusted.",
                  maximum, range);
    Models::appendLogMsgExt(Kr_1_1::String(text), host::log::State, loadlog::SOURCE, __LINE__, loadlog::LOAD_DATA);
    setMaxRange(maximum);
}

int Scan2DataBase::runFirstLoadFilter(int result, bool& allDisabled, bool& unload)
{
    allDisabled = allFiltersDisabled();
    unload = false;
    if (allDisabled) {
        SyncMessageBoxUserInform(Kr_1_1::String(ALL_DISABLED_TEXT), 0, 0);
        return result;
    }
    const Kr_1_1::SmartPtr<const ScannerParam> p = getScannerParam();
    if (!p || p->getApplyDefaultFilter() == 0)
        return result;
    result = combineResults(result, applyFirstLoadFilter());
    // The incoming result is combined first, so an earlier error can ask for the unload as well.
    // The returns above leave unload false even when result already holds an error.
    if ((pointSetFlags.load() & PS_UNLOAD_REQUESTED) || result == 24 || toErrorResult(result) != 0)
        unload = true;
    return result;
}

int Scan2DataBase::applyFirstLoadFilter()
{
    if (!scan())
        return 24;
    // Bit 0x08 is set below after a completed filter run, and finishLoad preserves it, so a scan
    // already filtered is not filtered again.
    if (dataMode & 0x08)
        return 0;
    DefaultFilterSettings settings;
    {
        AllocMain hold(true);
        if (AppInterface* app = appSettings())
            settings = app->getDefaultFilterSettings();
    }
    // With filtering on load switched off the user is only informed, and not even that while
    // dialogs are blocked. The data mode stays unmarked, so a later load comes here again.
    if (!settings.filterOnLoad) {
        if (!DlgBaseBlock::isBlocked()) {
            const Kr_1_1::String format = loadlog::hostText(982);
            Kr_1_1::String text = format;
            if (format.wstr().find(L"%ls") != std::wstring::npos) {
                std::wstring w = format.wstr();
                // The path is inserted by replacing the three characters of the first placeholder,
                // not by a formatting call, so a percent sign in the path is taken literally.
                w.replace(w.find(L"%ls"), 3, fileInfo.stringPath.wstr());
                text = Kr_1_1::String(w);
            }
            SyncMessageBoxUserInform(text, 64, 0);
        }
        return 0;
    }
    {
        ProgressBar bar(loadlog::hostText(782));
        const LoadExtensions ext = loadExtensions();
        std::unique_ptr<FirstLoadFilter> filter = ext.firstLoadFilter ? ext.firstLoadFilter(settings) : nullptr;
        if (!filter)
            return 0;
        const Kr_1_1::SmartPtr<RectSelection> whole(
            new RectSelection(this, 0, 0, static_cast<int>(sizeCols()), static_cast<int>(sizeRows())));
        firstLoadFilterHits.store(filter->run(Kr_1_1::SmartPtr<Scan2DataBase>(this), *whole));
        // A skipped run returns before the bits are set, so the scan does not count as filtered.
        if (ProgressBar::isOperationSkipped())
            return 24;
    }
    dataMode |= 0x08 | 0x10;
    setModifiedInfo(true);
    setModifiedData(true);
    if (const Kr_1_1::SmartPtr<ScanProperties> props = getScanProperties()) {
        // These statistics were collected before the filter ran and may no longer describe the
        // points.
        props->setReflStatValid(false);
        props->setDistStatValid(false);
    }
    if (const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1))
        ctx->setModifiedOnLoad(true);
    return 0;
}

// Runs the analysis command on this scan if settings and state allow it. A missing container,
// command, executor or state context ends it silently, since the load does not depend on it.
// Without application settings the context's flag alone decides whether to skip.
void Scan2DataBase::startSeamLineAnalysis(bool allDisabled)
{
    bool skip = false;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
        skip = ctx && ctx->seamLineAnalysisDisabled.load();
        if (!skip)
            if (AppInterface* app = appSettings()) {
                AttrContainer* seam = app->getContainer(AppInterface::SEAM_LINE_SETTINGS_FIELD);
                skip = !(seam && seam->getAttrValue<bool>(SeamLineBasedAngularCompensationSettings::ANALYSIS_ENABLED));
            }
    }
    if (skip || allDisabled)
        return;
    PtSetObject* container = getContainer();
    if (!container)
        return;
    AllocMain hold(true);
    AttrContainer* correction =
        scannerParam ? scannerParam->getContainer(ScannerParam::SEAM_LINE_CORRECTION_FIELD) : nullptr;
    // This is the same state attribute that prepareRawLoad tests for 1; the value -1 keeps the
    // analysis from running.
    if (correction && correction->getAttrValue<int32_t>(1) == -1)
        return;
    CommandInterf* command = UIDispatcher::getCommand(Kr_1_1::String(L"DoSeamLineAnalysis"));
    CommandInterf* executor = command ? command->getExecutor() : nullptr;
    const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
    const Kr_1_1::SmartPtr<StateContext> state = ctx ? ctx->getStateContext() : Kr_1_1::SmartPtr<StateContext>();
    if (!executor || !state)
        return;
    StateContextLatch latch(*state);
    const Kr_1_1::SmartPtr<Object> self(container);
    // The command works on the latch, where this scan's container is the only selected and context
    // object, so it does not depend on what the user has selected.
    latch.setSelectedObjects(Kr_1_1::SmartPtr<ImmutableObjectList<Object>>(new ImmutableObjectList<Object>(self)));
    latch.setContextObjects(self);
    // The hold is given up before the locking state is updated and the command runs, as neither
    // should run inside it; it is needed only for the lookups above.
    ReleaseAllocMain unhold(hold);
    latch.updatePointLockingState();
    executor->execute(latch);
}

int Scan2DataBase::finishLoad(int result)
{
    determineEffectiveNumPoints();
    setLoadTimeToCurrent();
    // Marks loaded data as converted: 0x01, 0x04 and 0x20 go, 0x02 comes, and the filter bits 0x08
    // and 0x10 survive. For example 0x29 becomes 0x0A.
    if (dataMode & (0x01 | 0x04 | 0x20)) {
        const int kept = dataMode & (0x08 | 0x10);
        setModifiedData(true);
        // Left on, this flag would let the next conversion take the previous phase compensation
        // out of the distances again.
        useOldDistCalib = false;
        dataMode = (dataMode & ~(0x01 | 0x04 | 0x20 | 0x08 | 0x10)) | kept | 0x02;
        setModifiedInfo(true);
    }
    try {
        // Failing to get exclusive access throws and ends in the handler below, which combines
        // RESULT_EXCEPTION into the result. The data mode has already been changed by then and is
        // not put back.
        PtDataAccessLock lock(scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
        if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib())
            d->endOfCalibration();
        updateScanReferences(false);
    } catch (const std::exception&) {
        result = combineResults(result, RESULT_EXCEPTION);
        loadlog::resultCode(result, __LINE__);
        return result;
    }
    loadlog::entry(host::log::State,
                   Kr_1_1::String(L"... Scan2DataBase::loadData ") + fileInfo.stringPath + Kr_1_1::String(L" done"),
                   __LINE__);
    // The closing entry above is written for non-zero results too, so the code follows as a
    // separate entry.
    if (result != 0)
        loadlog::resultCode(result, __LINE__);
    return result;
}

} // namespace Tz
