// A scan brought in line with new scanner parameters (an imported calibration, a target
// evaluation, values the host wrote).
//
// The new record is compared with the scan's; what differs is a change mask, from which
// (with the scan's state) an action mask follows:
//
//   change 0x001 mirror 32 or 16        action 0x001 refuse (39): edited Cartesian data would go
//          0x002 basis 38 or 16                0x002 unload the points, reload the calibration
//          0x004 angle model                   0x004 apply the new angles, reload the points
//          0x008 mirror 24 (trigger offset)    0x008 copy the encoder attributes
//          0x010 distance calibration          0x010 apply the new angular parameters
//          0x020 inclinometer calibration      0x040 the distance or velocity model changed
//          0x040 camera field                  0x080 install the new distance calibration
//          0x080 inclinometer latitude         0x100 re-evaluate the inclinometer
//          0x100 velocity model                0x200 copy the camera field
//                                              0x400 rescale the tilt for the local gravity
//
// Actions 0x002, 0x001 and 0x004 derive from the other actions (0x010, 0x002 and 0x040), so
// a change of the camera field alone copies the field and reloads nothing.
#include "scan/Scan2DataBase.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/RowAngleConverterStorage.h"
#include "bus/ScanAreaEvaluation.h"
#include "calib/angles/Scan2DataAnglesManager.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrVisitors.h"
#include "host/model/Models.h"
#include "host/model/PtSetObject.h"
#include "host/services/FunctorThread.h"
#include "host/storage/ModelStrings.h"
#include "scan/LoadExtensions.h"
#include "scan/ScanLocks.h"
#include "scan/calibration/HandleNewCalibFunctor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace Tz {

namespace {

constexpr const char* SOURCE = "TzScan2DataCalibration";
constexpr const char* FUNCTION = "Tz::Scan2DataBase::handleNewCalib";

// Change bits.
constexpr unsigned CHANGE_MIRROR = 0x001, CHANGE_BASIS = 0x002, CHANGE_ANGLES = 0x004, CHANGE_TRIGGER = 0x008,
                   CHANGE_DISTANCE = 0x010, CHANGE_INCLINOMETER = 0x020, CHANGE_CAMERA = 0x040,
                   CHANGE_LATITUDE = 0x080, CHANGE_VELOCITY = 0x100;
// Action bits.
constexpr unsigned ACT_REFUSE = 0x001, ACT_UNLOAD = 0x002, ACT_RELOAD = 0x004, ACT_ENCODER = 0x008,
                   ACT_ANGLES = 0x010, ACT_MODEL = 0x040, ACT_DISTANCE = 0x080, ACT_REEVALUATE = 0x100,
                   ACT_CAMERA = 0x200, ACT_GRAVITY = 0x400;

constexpr uint32_t MIRROR_SUBSAMPLE = 32, MIRROR_STEPS = 16, MIRROR_TRIGGER_OFFSET = 24;
constexpr uint32_t BASIS_38 = 38, BASIS_STEPS = 16;
constexpr uint32_t INCL_ANGLE = 7, INCL_AXIS = 44, INCL_EVALUATED_ANGLE = 45, INCL_LATITUDE = 53;
// A change of a single one of these attributes is enough to ask for a re-evaluation of the
// inclinometer.
constexpr uint32_t INCL_CALIBRATION[] = {26, 27, 28, 29, 32, 33, 34, 35};

constexpr int EDITS_WOULD_BE_LOST = 39;
constexpr int NO_CALIB_CACHE = 165;
constexpr int NOT_LOADED = 27;

// A missing container or attribute counts as unchanged, so callers can pass the result of
// getContainer unchecked. The marks are valid only after the comparison in handleNewCalib has set
// them.
bool isChanged(const AttrContainer* c, uint32_t index)
{
    const Attribute* a = c ? c->getAttribute(index) : nullptr;
    return a && a->isMarked(Attribute::MARK_CHANGED);
}

int countChanged(AttrContainer* c)
{
    if (!c)
        return 0;
    AttrCountMarkedVisitor count(Attribute::MARK_CHANGED);
    count.run(*c);
    return count.getCount();
}

// The default is a 64-bit count while the load budget is an int, so a larger value is capped at
// INT_MAX instead of wrapping.
int defaultLoadBudget()
{
    return static_cast<int>(std::min<int64_t>(PointSet::getDefaultNumLoadPoints(), INT_MAX));
}

// A tilt angle for another gravity: sin(angle) scales with gOld / gNew; the sine is kept in
// [-1, 1], and an angle beyond +-pi/2 (the scanner overhead) stays on its side.
double rescaleTilt(double angle, double gOld, double gNew)
{
    // With gOld 9.81 and gNew 9.78 an angle of 0.1 becomes about 0.1003. The clamp matters near
    // +-pi/2, where the scaled sine can pass 1 and asin would give NaN.
    const double s = std::clamp(std::sin(angle) / gNew * gOld, -1.0, 1.0);
    const double a = std::asin(s);
    constexpr double halfPi = std::numbers::pi / 2.0;
    // asin only returns angles within +-pi/2, so the overhead case is mirrored back: for 3.0 and
    // equal gravities the sine is 0.1411, asin gives 0.1416, and pi minus that is 3.0 again.
    if (angle > halfPi)
        return std::numbers::pi - a;
    if (angle < -halfPi)
        return -std::numbers::pi - a;
    return a;
}

} // namespace

HandleNewCalibFunctor::HandleNewCalibFunctor(Kr_1_1::SmartPtr<Scan2DataBase> scan, Kr_1_1::SmartPtr<ScannerParam> record)
    : GenericFunctor(false), scan_(std::move(scan)), record_(std::move(record))
{
}

void HandleNewCalibFunctor::run()
{
    if (!scan_)
        return;
    const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(WAIT_FOR_CONTEXT_SECONDS);
    // The wait only polls the count and takes no hold, so the context can be taken again before
    // the next call. That is harmless to the logic, as handleNewCalib makes its own check and
    // queues another functor if needed.
    while (ctx && ctx->holdCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int r = scan_->handleNewCalib(record_.get());
    if (r != 0)
        Models::appendLogMsgExt(Kr_1_1::String(L"Deferred handleNewCalib returned ") + Kr_1_1::String::number(r),
                                host::log::Warning, SOURCE, __LINE__, "Tz::HandleNewCalibFunctor::run");
}

// Returns 0 when the calibration was applied, when nothing relevant differs, and also when the
// work was only queued, so a caller can't take 0 as proof that the scan has changed. Otherwise it
// returns 27 without a record or hardware or during a load, 39 when edits would be lost, 165
// without an angular calibration, or the code of a failed load. The caller's record is not left as
// it was: its marks are cleared and set anew.
int Scan2DataBase::handleNewCalib(ScannerParam* newParams)
{
    if (!newParams)
        return NOT_LOADED;
    const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);

    // ---- deferral ----
    bool defer = false;
    {
        // The probe's own hold counts as one, so only a count above 1 shows an enclosing
        // operation. The probe ends with this block, before the method queues the work or takes
        // its real hold.
        AllocMain probe(false, ctx);
        defer = probe.isHeld() && ctx && ctx->holdCount() > 1;
    }
    if (defer) {
        // No exclusive hold here: the enclosing hold may be another thread's, and waiting for
        // it is what deferring avoids.
        Kr_1_1::SmartPtr<HandleNewCalibFunctor> functor(
            new HandleNewCalibFunctor(Kr_1_1::SmartPtr<Scan2DataBase>(this), Kr_1_1::SmartPtr<ScannerParam>(newParams)));
        // The functor owns references to the scan and the record, so both outlive this call. The
        // outcome of the queued run reaches only the log, not this caller.
        Kr_1_1::SmartPtr<FunctorThread> thread(new FunctorThread(true));
        thread->addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor>(functor.get()));
        char text[64];
        std::snprintf(text, sizeof text, "Spawning Functor %lx to new thread.",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(functor.get())));
        Models::appendLogMsgExt(text, host::log::Trace, SOURCE, __LINE__, FUNCTION);
        return 0;
    }

    AllocMain hold(true, ctx);
    // 1.-2.
    if (isLoading())
        return NOT_LOADED;
    const bool hadValidData = hasValidData();
    const bool raw = hasRawStreams();
    const Kr_1_1::SmartPtr<ScannerParam> record(newParams);
    const Kr_1_1::SmartPtr<const ScannerParam> current = getScannerParam();
    if (!current || !hardware)
        return NOT_LOADED;

    // 3. The differences, marked in the new record.
    SetAttrMarksVisitor(false, Attribute::ALL_MARKS).run(*record);
    // The marks were cleared just before, since one left from an earlier comparison would read as
    // a change. This call marks the attributes that differ, and isChanged and countChanged read
    // those marks below. If it returns 0, the change mask stays empty and the method ends at the
    // empty action mask.
    const int differences = AttrContComparerMarkDiffs(1).compare(*record, *current);

    // 4. The change mask.
    const Kr_1_1::SmartPtr<ScannerHW> newHw(new ScannerHW(record));
    const Kr_1_1::SmartPtr<const ScannerHW> newHwConst(newHw.get());
    Kr_1_1::SmartPtr<Scan2DataDistCalib> oldDist(new Scan2DataDistCalib);
    Kr_1_1::SmartPtr<Scan2DataDistCalib> newDist(new Scan2DataDistCalib);
    unsigned change = 0;
    if (differences != 0) {
        const AttrContainer* mirror = record->getContainer(ScannerParam::MIRROR_FIELD);
        const AttrContainer* basis = record->getContainer(ScannerParam::BASIS_FIELD);
        if (isChanged(mirror, MIRROR_SUBSAMPLE) || isChanged(mirror, MIRROR_STEPS))
            change |= CHANGE_MIRROR;
        if (isChanged(basis, BASIS_38) || isChanged(basis, BASIS_STEPS))
            change |= CHANGE_BASIS;
        if (isChanged(mirror, MIRROR_TRIGGER_OFFSET))
            change |= CHANGE_TRIGGER;

        // Distance calibrations are compared as objects built from the two records, not through
        // attribute marks. A non-zero action needs a non-empty change mask, which is only built in
        // this branch, so newDist is always filled from the new record by the time a later step
        // installs it.
        oldDist->adjustParamTo(current);
        newDist->adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam>(record.get()));
        if (!newDist->isEqualTo(*oldDist)) {
            change |= CHANGE_DISTANCE;
            const auto kind = CompensationBase::REFL_BASED_PHASE1_DIST_COMPENSATION;
            const Kr_1_1::SmartPtr<CompensationBase> oldPhase1 = oldDist->getCompensation(kind);
            const Kr_1_1::SmartPtr<CompensationBase> newPhase1 = newDist->getCompensation(kind);
            if (oldPhase1 && newPhase1 && oldPhase1->isKindOf(ReflBasedPhase1DistCompensation::Class()) &&
                newPhase1->isKindOf(ReflBasedPhase1DistCompensation::Class()) &&
                !newPhase1->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(oldPhase1.get()))) {
                restorePhase1CompensationTable(record);
                // The record was just handed to the table restoration, so the new calibration is
                // read from it a second time.
                newDist->adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam>(record.get()));
                // For a raw scan whose points are not loaded, a prepared copy of the old
                // calibration is kept on the scan with its flag on. This method doesn't clear the
                // two again: the reload below resets them only after a swap, and a swap is made
                // only for scans without raw streams.
                if (raw && !hadValidData) {
                    Kr_1_1::SmartPtr<Scan2DataDistCalib> keep(new Scan2DataDistCalib);
                    keep->copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataDistCalib>(oldDist.get()));
                    keep->prepareForCalibration(false);
                    oldDistCalib = keep;
                    useOldDistCalib = true;
                }
            }
        }

        const EncoderAngleMappers currentMappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware.get())};
        if (const auto converter = currentMappers.getRowToTheta()) {
            // This calibration serves only the comparison: it is set to the present hardware and
            // asked whether the new hardware would change its angles or its velocity model.
            // Without a converter or a probe, neither bit is set.
            const Kr_1_1::SmartPtr<Scan2DataCalib> probe = createCalib(*converter, 0, hardware->getSensorType(), 0);
            if (probe) {
                probe->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
                if (probe->hasAnglesManagerChanged(newHwConst))
                    change |= CHANGE_ANGLES;
                if (probe->hasVelocityTrafoChanged(newHwConst))
                    change |= CHANGE_VELOCITY;
            }
        }

        AttrContainer* inclinometer = record->getContainer(ScannerParam::INCLINOMETER_FIELD);
        if (countChanged(inclinometer) > 0) {
            for (uint32_t a : INCL_CALIBRATION)
                if (isChanged(inclinometer, a))
                    change |= CHANGE_INCLINOMETER;
            // A new latitude sets both bits, so that a re-evaluation is tried first and the tilt
            // rescaling remains as the fallback when it gives nothing.
            if (isChanged(inclinometer, INCL_LATITUDE))
                change |= CHANGE_INCLINOMETER | CHANGE_LATITUDE;
        }
        if (countChanged(record->getContainer(ScannerParam::CAMERA_FIELD)) > 0)
            change |= CHANGE_CAMERA;
    }

    // 5. The action mask; 0x002, 0x001 and 0x004 follow from the others.
    unsigned action = 0;
    // A change of the mirror steps alone (change 0x001) gives action 0x018, and 0x01A when
    // Cartesian points are loaded. A new distance calibration on a raw scan (change 0x010) gives
    // 0x0C6: model, distance, unload and reload.
    if (change & (CHANGE_MIRROR | CHANGE_BASIS))
        action |= ACT_ENCODER;
    if (change & (CHANGE_MIRROR | CHANGE_BASIS | CHANGE_ANGLES | CHANGE_TRIGGER))
        action |= ACT_ANGLES;
    if (change & (CHANGE_DISTANCE | CHANGE_VELOCITY))
        action |= ACT_MODEL;
    if (raw && (action & ACT_MODEL))
        action |= ACT_DISTANCE;
    if (change & CHANGE_INCLINOMETER)
        action |= ACT_REEVALUATE;
    if (change & CHANGE_CAMERA)
        action |= ACT_CAMERA;
    if (change & CHANGE_LATITUDE)
        action |= ACT_GRAVITY;
    // New angles need an unload only if points are loaded in Cartesian form, since those
    // coordinates already contain the old angles. A changed distance or velocity model unloads in
    // either case.
    if ((hadValidData && storesCartesian() && (action & ACT_ANGLES)) || (action & ACT_MODEL))
        action |= ACT_UNLOAD;
    // This test reads the unload bit, so it must follow the line that sets it. Changes that came
    // only from a calibration don't count as edits and don't block the new one.
    if (storesCartesian() && isModifiedData() && !isModifiedByCalibOnly() && (action & ACT_UNLOAD))
        action |= ACT_REFUSE;
    if (action & ACT_MODEL)
        action |= ACT_RELOAD;

    // 6.-7.
    if (action == 0)
        return 0;
    // Taken before the steps below set the modified flags themselves; read later, it could no
    // longer tell a user's edits from this method's own changes.
    const bool keepCalibOnly = !isModified() || isModifiedByCalibOnly();
    // The refusal comes before the unload, so the edited points stay in memory.
    if (action & ACT_REFUSE) {
        Models::appendLogMsgExt("The new calibration would discard edits of the scan's points.", host::log::Warning,
                                SOURCE, __LINE__, FUNCTION);
        return EDITS_WOULD_BE_LOST;
    }
    // The trigger offset as the scan had it, before the encoder attributes are copied over it.
    const double oldTriggerOffset = hardware->getTriggerOffset();

    // 8.-9.
    PtSetObject* container = getContainer();
    // A scan in a container is unloaded through it; one without a container unloads itself, with
    // the context hold given up for that time.
    if (action & ACT_UNLOAD) {
        if (container) {
            container->unloadData(false);
        } else {
            ReleaseAllocMain released(hold);
            unloadData();
        }
        setLoading(true);
        const int r = loadCalib();
        // The loading flag is cleared before the result is looked at. If it stayed on after a
        // failure, every later call would stop at the isLoading test.
        setLoading(false);
        if (r != 0)
            return r;
    }
    {
        setLoading(true);
        // This load runs for every action, so the angular calibration fetched next is also there
        // when nothing was unloaded.
        const int r = loadCalib();
        setLoading(false);
        if (r != 0)
            return r;
    }
    Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
    if (!c)
        return NO_CALIB_CACHE;
    // The calibration is set to the new hardware here, while the scan's own hardware gets its new
    // angles only in step 11.
    c->adjustParamTo(newHwConst);

    // 10. The encoder attributes.
    if (action & ACT_ENCODER) {
        {
            // The scan's own record is edited in place, so the write lock covers the whole copy.
            // It ends with this block, before the mappers are built from the hardware and the
            // horizontal angles are updated with them.
            ScanWriteLockGuard wl(this);
            const Kr_1_1::SmartPtr<ScannerParam> own = getScannerParamNonConst();
            AttrContainer* mirror = own->getContainer(ScannerParam::MIRROR_FIELD);
            AttrContainer* basis = own->getContainer(ScannerParam::BASIS_FIELD);
            const AttrContainer* newMirror = record->getContainer(ScannerParam::MIRROR_FIELD);
            const AttrContainer* newBasis = record->getContainer(ScannerParam::BASIS_FIELD);
            if (mirror && newMirror) {
                mirror->set<int32_t>(MIRROR_SUBSAMPLE, newMirror->getAttrValue<int32_t>(MIRROR_SUBSAMPLE));
                mirror->set<int32_t>(MIRROR_STEPS, newMirror->getAttrValue<int32_t>(MIRROR_STEPS));
                mirror->set<double>(MIRROR_TRIGGER_OFFSET, newMirror->getAttrValue<double>(MIRROR_TRIGGER_OFFSET));
            }
            if (basis && newBasis) {
                basis->set<int32_t>(BASIS_38, newBasis->getAttrValue<int32_t>(BASIS_38));
                basis->set<int32_t>(BASIS_STEPS, newBasis->getAttrValue<int32_t>(BASIS_STEPS));
            }
        }
        const EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hardware.get())};
        c->updateAnglesFromEncoderIndices(mappers.getHorAngleCoverter().get());
        setModifiedInfo(true);
    }

    // 11. The angular parameters.
    bool triggerOffsetChanged = false;
    if (action & ACT_ANGLES) {
        // Rounding at 1e-8 ignores numerical noise: a difference of 3e-9 becomes 0.3 and rounds to
        // 0, while 6e-9 rounds to 1 and counts as a change. The old value has to be the one saved
        // before step 10, which may have copied the new offset already.
        triggerOffsetChanged = std::round((newHw->getTriggerOffset() - oldTriggerOffset) * 1e8) != 0.0;
        setModifiedCalib(true);
        {
            ScanWriteLockGuard wl(this);
            Scan2DataAnglesManager(static_cast<const ConstScannerHW*>(newHw.get())).setTo(hardware.get());
        }
        setCalibVersion(newHw->getCalibVersion());
        // What the cache holds was worked out with the former angles.
        c->invalidateCache();
        // The distance calibration refers to the angular one, so new angles install it again even
        // if no distance parameter changed and the scan has no raw streams.
        action |= ACT_DISTANCE;
    }

    // 12.-13. The new distance calibration.
    if (raw && (action & ACT_MODEL))
        action |= ACT_DISTANCE;
    if (action & ACT_DISTANCE) {
        {
            ReleaseAllocMain released(hold);
            // The new calibration is tied to the angular calibration before it is installed, and
            // prepared only after that. The context hold is given up around the installation, as
            // it is in the reload below.
            newDist->setScanCalib(Kr_1_1::SmartPtr<const Scan2DataCalib>(c.get()));
            setDistCalib(newDist);
        }
        newDist->prepareForCalibration(false);
        // A scan that was unmodified, or modified by calibration only, keeps that standing; one
        // with real edits does not gain it here.
        setModifiedByCalibOnly(keepCalibOnly);
        setModified(true);
    }

    // 14. The row table of a changed trigger offset.
    if (triggerOffsetChanged) {
        EncoderAngleMappers mappers{newHwConst};
        Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> converter = mappers.getRowToTheta();
        const Kr_1_1::SmartPtr<RowAngleConverterStorage> table = c->getRowAngles();
        // Only a raw scan that is about to be reloaded gets a new row table, because its rows will
        // be decoded again. In the other cases the existing table is adjusted in place.
        if (converter && raw && (action & ACT_RELOAD)) {
            uint32_t firstRows[2] = {0, 0};
            ScanAreaEvaluation::computeIndecesOfFirstRows(converter->getEncoderAngleMapper(),
                                                          converter->getSubsampling(), newHw->getTriggerOffset(),
                                                          firstRows, true);
            // The new first-row indices, one for each scan half, must be in the new hardware
            // before the mappers are built again, since the converter made earlier still rests on
            // the previous indices.
            newHw->setEncoderIndexOfFirstRow(0, firstRows[0]);
            newHw->setEncoderIndexOfFirstRow(1, firstRows[1]);
            mappers = EncoderAngleMappers{newHwConst};
            converter = mappers.getRowToTheta();
            uint32_t offset = 0, last = 0;
            {
                ScanWriteLockGuard wl(this);
                // The view's start and end angles are turned into rows with the new converter.
                // Only the first row is used further, as the saved offset and as the start of the
                // rebuilt table.
                converter->computeIncludingRowRange(viewDef->getRowStartAngle(), viewDef->getRowEndAngle(), offset,
                                                    last);
                viewDef->setOffsetOfFirstSavedRow(offset);
            }
            Kr_1_1::SmartPtr<RowAngleConverterStorage> rebuilt(new RowAngleConverterStorage());
            // The rebuilt table keeps the row count of the old one's first scan half, or 0 if
            // there was no table.
            rebuilt->fillFrom(*converter, offset, table ? table->getNumberOfRows(FIRST_SCAN_HALF) : 0, false);
            c->setRowAngles(rebuilt);
            ScanWriteLockGuard wl(this);
            hardware->setEncoderIndexOfFirstRow(0, firstRows[0]);
            hardware->setEncoderIndexOfFirstRow(1, firstRows[1]);
        } else if (converter && table) {
            table->adjustToScanDataRowToThetaConverter(*converter);
        }
        // Needed after both branches: a table that was rebuilt or adjusted has to be fitted to the
        // load subsampling and row count in use, and cached values from the old rows must go.
        c->applyReducedSizeLoadToVerticalAngleStorage(validateLoadSubsample(), static_cast<unsigned>(sizeRows()));
        c->invalidateCache();
    }

    // 15. New angles and the reload.
    int result = 0;
    // Loads the points again, through the container if there is one. For a changed distance model
    // on a scan without raw streams, the old calibration is set beside the new one for the length
    // of this load, as the saved points have no raw stream to be decoded from. A raw scan needs no
    // such pair.
    const auto reload = [&](bool swapDistance) {
        const bool swap = swapDistance && (action & ACT_MODEL) && !raw;
        if (container) {
            {
                SyncAll sync(false, ctx);
                if (swap) {
                    useOldDistCalib = true;
                    oldDistCalib = oldDist;
                    // The hold comes back at the end of this block, so the request below is set
                    // with the context held again.
                    ReleaseAllocMain released(hold);
                    setDistCalib(newDist);
                }
                container->set<Kr_1_1::String>(PtSetObject::ATTR_REQUEST, AttrStrings::key(5));
                // The hold is released before the SyncAll goes out of scope and taken again only
                // after that, so the request can be dealt with while the context is free. Keeping
                // it across the end of the block could leave the load waiting for this thread.
                hold.release();
            }
            hold.lock();
            // The old calibration is dropped only once the hold is back after the request;
            // clearing it sooner would take it away from the load that needs it.
            if (swap) {
                useOldDistCalib = false;
                oldDistCalib = nullptr;
            }
            // The container gives no error code, so a load that failed for whatever reason is
            // reported as 27.
            return container->isLoaded() ? 0 : NOT_LOADED;
        }
        ReleaseAllocMain released(hold);
        if (swap) {
            useOldDistCalib = true;
            oldDistCalib = oldDist;
            setDistCalib(newDist);
        }
        // Without a container the load runs directly, with the context released, and its own
        // result code is passed on.
        const int r = loadData(defaultLoadBudget());
        if (swap) {
            useOldDistCalib = false;
            oldDistCalib = nullptr;
        }
        return r;
    };
    if (action & ACT_RELOAD) {
        if (!hasValidData()) {
            {
                ScanWriteLockGuard wl(this);
                // A pure distance change skips step 11, so the adjustments and angles are written
                // to the scan's hardware here too. They must be in place before the reload turns
                // stored values into points.
                hardware->setCalibVersion(newHw->getCalibVersion());
                hardware->setMirrorAdjustment(newHw->getMirrorAdjustment());
                hardware->setMirrorAxisAdjustment(newHw->getMirrorAxisAdjustment());
                hardware->setHorLaserAdjustment(newHw->getHorLaserAdjustment());
                hardware->setVertLaserAdjustment(newHw->getVertLaserAdjustment());
                Scan2DataAnglesManager(static_cast<const ConstScannerHW*>(newHw.get())).setTo(hardware.get());
            }
            result = reload(true);
        }
        setModifiedByCalibOnly(keepCalibOnly);
    }

    // 16. Inclinometer and camera.
    if (result == 0) {
        // Reached only if the reload, where there was one, succeeded; after a failure the
        // inclinometer and camera fields stay as they were.
        const LoadExtensions hooks = loadExtensions();
        bool reevaluated = false;
        if ((action & ACT_REEVALUATE) && raw && hooks.reevaluateInclinometer) {
            const Kr_1_1::SmartPtr<AttrContainer> field =
                hooks.reevaluateInclinometer(Kr_1_1::SmartPtr<const ScannerParam>(record.get()),
                                             Kr_1_1::SmartPtr<Scan2DataBase>(this));
            if (field) {
                // The result goes into a duplicate that replaces the scan's record only when it is
                // complete, so holders of the previous record don't see it half updated.
                Kr_1_1::SmartPtr<ScannerParam> dup(static_cast<ScannerParam*>(getScannerParam()->duplicate()));
                if (AttrContainer* target = dup->getContainer(ScannerParam::INCLINOMETER_FIELD))
                    AttrCopyVisitor(*target, true).run(*field);
                ScannerStatus status(dup);
                status.setAngle(field->getAttrValue<double>(INCL_EVALUATED_ANGLE));
                status.setAxis(field->getAttrValue<Kr_1_1::Vec3d<double>>(INCL_AXIS));
                setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(dup.get()));
                reevaluated = true;
            }
        }
        // The re-evaluation already worked with the new record, latitude included; rescaling its
        // angle as well would apply the gravity change twice.
        if ((action & ACT_GRAVITY) && !reevaluated) {
            if (!hooks.localGravity) {
                Models::appendLogMsgExt("No local gravity model: the tilt angle is not corrected for the new latitude.",
                                        host::log::Warning, SOURCE, __LINE__, FUNCTION);
            } else {
                {
                    AllocMain fresh(true, ctx);
                    ScanWriteLockGuard wl(this);
                    inclinationDataBuffer = nullptr;
                }
                Kr_1_1::SmartPtr<ScannerParam> dup(static_cast<ScannerParam*>(getScannerParam()->duplicate()));
                AttrContainer* field = dup->getContainer(ScannerParam::INCLINOMETER_FIELD);
                const AttrContainer* newField = record->getContainer(ScannerParam::INCLINOMETER_FIELD);
                if (field && newField) {
                    const double latitude = newField->getAttrValue<double>(INCL_LATITUDE);
                    // The old gravity comes from the scan's own latitude, so it must be read
                    // before that attribute is overwritten below. Both values are taken at height
                    // 0, which leaves the latitude as the only difference.
                    const double gOld = hooks.localGravity(field->getAttrValue<double>(INCL_LATITUDE), 0.0);
                    const double gNew = hooks.localGravity(latitude, 0.0);
                    double angle = field->getAttrValue<double>(INCL_ANGLE);
                    // A new gravity that rounds to 0 at five decimals would make the division
                    // meaningless, so the angle is then kept; the new latitude is stored all the
                    // same.
                    if (std::round(gNew * 100000.0) != 0.0)
                        angle = rescaleTilt(angle, gOld, gNew);
                    field->set<double>(INCL_ANGLE, angle);
                    field->set<double>(INCL_LATITUDE, latitude);
                    ScannerStatus(dup).setAngle(angle);
                    setScannerParam(Kr_1_1::SmartPtr<const ScannerParam>(dup.get()));
                }
            }
        }
        if (action & ACT_CAMERA) {
            {
                // The camera field is copied into the live record, hence the write lock; the info
                // is marked as modified after the lock is gone.
                ScanWriteLockGuard wl(this);
                AttrContainer* camera = getScannerParamNonConst()->getContainer(ScannerParam::CAMERA_FIELD);
                if (AttrContainer* newCamera = record->getContainer(ScannerParam::CAMERA_FIELD); camera && newCamera)
                    AttrCopyVisitor(*camera, true).run(*newCamera);
            }
            setModifiedInfo(true);
        }
    }

    // 17. Points that went with an unload come back.
    if (hadValidData && !hasValidData()) {
        // This is the way back for points unloaded only because of new angles: action 0x01A has no
        // reload bit, so step 15 passed them by. No calibration swap is needed here. It also gives
        // a second try to points that were loaded at the start and whose reload failed, but the
        // first error stays the result even if this try succeeds.
        const int r = reload(false);
        if (result == 0)
            result = r;
    }
    return result;
}

} // namespace Tz
