// How a scan holds its angular and distance calibration: loading, replacing, dropping,
// creating them, the calibration version and the angle cache.
#include "scan/Scan2DataBase.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/Results.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/platform/System.h"
#include "scan/ScanLocks.h"
#include "scan/ThetaShift.h"

#include <cmath>
#include <numbers>

namespace Tz {

namespace {
// A view offset with this value makes loadCalib compute the offset from the trigger offset and the
// view's angles.
constexpr uint32_t UNKNOWN_FIRST_SAVED_ROW = 0xFFFFFFFFu;
constexpr uint32_t ROW_STEPS_PER_PI_ATTR = 15;
// loadCalib does not install a calibration whose final result is this code, even where
// toErrorResult maps it to 0.
constexpr int CALIB_STREAM_MISSING = 42;
constexpr int CALIB_READER_WARNING = 43;
} // namespace

// ---- the calibration-loaded bit --------------------------------------------------------------

void Scan2DataBase::setCalibLoadedBit(bool on) noexcept
{
    // Each atomic operation changes just this one bit, so other flags set at the same time by
    // another thread survive. The cast trims the int that ~ promotes the mask to.
    if (on)
        pointSetStateFlags.fetch_or(PS_STATE_CALIB_LOADED, std::memory_order_release);
    else
        pointSetStateFlags.fetch_and(static_cast<uint16_t>(~PS_STATE_CALIB_LOADED), std::memory_order_release);
}

// ---- replacing and dropping ------------------------------------------------------------------

void Scan2DataBase::setCalib(const Kr_1_1::SmartPtr<Scan2DataCalib>& c)
{
    // A refused lock leaves the present calibration in place, and the caller is not told.
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    if (c)
        c->invalidateCache();
    // unloadCalib takes the setter lock again while this method holds it, so the lock has to nest.
    // It also clears the loaded bit, which stays clear when c is null.
    unloadCalib();
    Kr_1_1::SmartPtr<ScannerHW> hw;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d;
    {
        ScanWriteLockGuard wl(this);
        calib = c;
        if (calib) {
            setCalibLoadedBit(true);
            calib->copyParamTo(hardware);
        }
        // Both references are copied under the write lock so that the distance calibration can be
        // adjusted after it is released.
        hw = hardware;
        d = distCalib;
    }
    if (c && d)
        d->adjustParamTo(getScannerParam());
    // This has to follow unloadCalib, which ends by setting the modified flag to false.
    setModifiedCalib(true);
}

void Scan2DataBase::setDistCalib(const Kr_1_1::SmartPtr<Scan2DataDistCalib>& d)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    {
        ScanWriteLockGuard wl(this);
        // The new calibration's parameters overwrite the scanner record here, so a caller with a
        // fresh object should first fill it through adjustParamTo, as forceCalib does.
        if (d)
            d->copyParamTo(getScannerParamNonConst());
        else
            hardware->setCalibDistFile(Kr_1_1::String(L""));
    }
    setModifiedInfo(true);
    unloadDistCalib();
    Kr_1_1::SmartPtr<Scan2DataCalib> c;
    {
        ScanWriteLockGuard wl(this);
        distCalib = d;
        c = calib;
    }
    // The angular calibration is adjusted last, when the hardware parameters and the new distance
    // calibration are both in place.
    if (c)
        c->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
    setModifiedCalib(true);
}

void Scan2DataBase::unloadCalib()
{
    AcquireWriteLockForScanDataSetter lock(this, true, true);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    // Declared outside the guarded block: if this is the last reference, the calibration is
    // destroyed after the write lock is released but still under the setter lock.
    Kr_1_1::SmartPtr<Scan2DataCalib> old;
    {
        ScanWriteLockGuard wl(this);
        old = std::move(calib);
        calib = nullptr;
        setCalibLoadedBit(false);
    }
    // Dropping a calibration counts as no change to it; the setters that install a new one raise
    // the flag again afterwards.
    setModifiedCalib(false);
}

void Scan2DataBase::unloadDistCalib()
{
    AcquireWriteLockForScanDataSetter lock(this, true, true);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    Kr_1_1::SmartPtr<Scan2DataDistCalib> old;
    {
        ScanWriteLockGuard wl(this);
        old = std::move(distCalib);
        distCalib = nullptr;
    }
    setModifiedCalib(false);
}

// Skipped when the setter lock is refused, as every other calibration change is.
void Scan2DataBase::setCalibVersion(int version)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    {
        ScanWriteLockGuard wl(this);
        hardware->setCalibVersion(version);
    }
    setModifiedInfo(true);
    // Both calibrations are adjusted only after the hardware holds the new version, so they work
    // from the updated parameters.
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
        c->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
    if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib())
        d->adjustParamTo(getScannerParam());
    hold.release();
    setModifiedCalib(true);
}

bool Scan2DataBase::validateCalibCache() const
{
    // The local reference keeps the calibration alive during the cache setup, even if another
    // thread replaces it meanwhile.
    const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
    if (!c)
        return false;
    if (c->isCacheValid())
        return true;
    const SVec2i subsample = validateLoadSubsample();
    // Passing the scan itself selects the overload that first takes a ScanInfo snapshot of it.
    return c->setupCache(getViewDef(), this, subsample);
}

Kr_1_1::SmartPtr<Scan2DataCalib> Scan2DataBase::createCalib(const ScanDataRowToThetaConverter& converter,
                                                            unsigned offsetOfFirstSavedRow, int sensorType,
                                                            size_t scanLineCount) const
{
    // This form reads nothing from the scan; loadCalib fills the object through load afterwards.
    return Kr_1_1::SmartPtr<Scan2DataCalib>(
        new Scan2DataCalib(converter, offsetOfFirstSavedRow, sensorType, scanLineCount));
}

Kr_1_1::SmartPtr<Scan2DataCalib> Scan2DataBase::createCalib() const
{
    // This form derives the calibration from the scan's own data. loadCalib uses it as a fallback
    // and expects that it may throw InternalErrorException.
    return Kr_1_1::SmartPtr<Scan2DataCalib>(new Scan2DataCalib(Kr_1_1::SmartPtr<const Scan2DataBase>(this)));
}

void Scan2DataBase::forceCalib()
{
    if (getDistCalib())
        return;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
    // Adjusting comes first because setDistCalib copies the object's parameters back into the
    // scanner record; otherwise the fresh object's own values would be written there.
    d->adjustParamTo(getScannerParam());
    setDistCalib(d);
}

// ---- loading ---------------------------------------------------------------------------------

int Scan2DataBase::loadCalib()
{
    if (isCalibLoaded())
        return 0;
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    // Checked again because another thread may have finished loading while this one waited for the
    // lock.
    if (isCalibLoaded())
        return 0;

    // Own references keep the view and the hardware alive for the whole load. The old calibration
    // is then dropped, so a failed load leaves the scan without one.
    const Kr_1_1::SmartPtr<ScanViewDef> view = viewDef;
    const Kr_1_1::SmartPtr<ScannerHW> hw = hardware;
    setCalib(nullptr);

    uint32_t offset;
    {
        ScanWriteLockGuard wl(this);
        offset = view->getOffsetOfFirstSavedRow();
    }
    EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const ScannerHW>(hw.get())};
    Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> converter = mappers.getRowToTheta();
    if (offset == UNKNOWN_FIRST_SAVED_ROW) {
        uint32_t firstRows[2] = {0, 0};
        double triggerOffset;
        {
            ScanWriteLockGuard wl(this);
            triggerOffset = hw->getTriggerOffset();
        }
        ScanAreaEvaluation::computeIndecesOfFirstRows(converter->getEncoderAngleMapper(), converter->getSubsampling(),
                                                      triggerOffset, firstRows, true);
        {
            ScanWriteLockGuard wl(this);
            hw->setEncoderIndexOfFirstRow(0, firstRows[0]);
            hw->setEncoderIndexOfFirstRow(1, firstRows[1]);
        }
        // Mappers and converter are made anew so that they are built from hardware that already
        // holds the new first-row indices.
        mappers = EncoderAngleMappers{Kr_1_1::SmartPtr<const ScannerHW>(hw.get())};
        converter = mappers.getRowToTheta();
        uint32_t firstRow = 0, lastRow = 0;
        ScanWriteLockGuard wl(this);
        // The offset becomes the first row of the range that covers the view's start and end
        // angles. Storing it in the view lets a later load skip this branch.
        converter->computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), firstRow, lastRow);
        offset = firstRow;
        view->setOffsetOfFirstSavedRow(offset);
    }

    int sensorType, oversample, rowStepsPerPi;
    SVec2i fullCounts;
    {
        ScanWriteLockGuard wl(this);
        sensorType = hw->getSensorType();
        // Only bit 0x20 of the data mode brings in the hardware's oversampling: mode 0x21 uses it,
        // mode 0x11 gives 1.
        oversample = (dataMode & 0x20) ? hw->getOversample() : 1;
        rowStepsPerPi = attrIntValue(scannerParam->getAttribute(ROW_STEPS_PER_PI_ATTR));
        fullCounts = SVec2i(view->getONumCols(), view->getONumRows());
    }
    Kr_1_1::SmartPtr<Scan2DataCalib> c = createCalib(*converter, offset, sensorType, 0);
    if (!c)
        return RESULT_EXCEPTION;
    if (hasSubsampledData())
        c->setLoadSubsample(evaluateSubsample(fullCounts, 0));

    int r = c->load(&fileInfo, view.get(), oversample, *converter, rowStepsPerPi, static_cast<unsigned>(sizeRows()));

    const bool raw = hasRawStreams();
    // With raw streams, code 43 on sensor type 8 becomes 0, while type 7 keeps 43. Code 42 on type
    // 10 goes to the next branch, which rebuilds from the scan if it is still loading.
    if (r == CALIB_READER_WARNING && raw && sensorType >= 8) {
        r = 0;
    } else if (r != 0 && sensorType >= 10 && raw && isLoading()) {
        try {
            if (Kr_1_1::SmartPtr<Scan2DataCalib> rebuilt = createCalib()) {
                c = rebuilt;
                r = 0;
            }
        } catch (const InternalErrorException&) {
            // The raw data cannot give a calibration: the reader's result stands.
        }
    }

    // These steps come after the choice above, so they apply equally to a calibration that was
    // read and to a rebuilt one.
    c->applyReducedSizeLoadToVerticalAngleStorage(validateLoadSubsample(), static_cast<unsigned>(sizeRows()));
    if (!c->getEncoderIndicesPresent())
        c->fillEncoderIndicesFromAngles(mappers.getHorAngleCoverter().get());

    if (toErrorResult(r) == 0 && r != CALIB_STREAM_MISSING) {
        // Adjusted before it is installed, because setCalib copies the calibration's parameters
        // back into the hardware.
        if (hw)
            c->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hw.get()));
        setCalib(c);
    }
    const int result = combineResults(0, r);

    if (!getDistCalib()) {
        // setDistCalib marks the scan info as modified; creating a default during a load is no
        // user change, so the earlier state is put back at the end.
        const bool modifiedInfo = isModifiedInfo();
        setDistCalib(nullptr);
        Kr_1_1::SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
        d->setScanCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(getCalib().get()));
        if (hw)
            d->adjustParamTo(getScannerParam());
        setDistCalib(d);
        // The calibration a reload recalibrates from keeps one line record per scan line.
        const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
        // This c hides the outer one: it is the installed calibration, and null if the load
        // failed. The kind check below is what makes the static_cast valid.
        if (useOldDistCalib && oldDistCalib && c) {
            const Kr_1_1::SmartPtr<CompensationBase> phase1 =
                oldDistCalib->getCompensation(CompensationBase::REFL_BASED_PHASE1_DIST_COMPENSATION);
            if (phase1 && phase1->isKindOf(ReflBasedPhase1DistCompensation::Class()))
                static_cast<ReflBasedPhase1DistCompensation&>(*phase1).resizeScanLineDataInfos(c->getNumScanLines());
        }
        setModifiedInfo(modifiedInfo);
    }

    // Done after the distance calibration exists, since the shift takes its offset, factor and
    // lambda from there.
    if (getCalib())
        storeThetaShift();
    // With code 42 nothing was installed, so the bit ends up clear whatever toErrorResult says.
    // The modified flag raised by the setters is then lowered, as loaded data is unchanged data.
    setCalibLoadedBit(getCalib() && toErrorResult(r) == 0);
    setModifiedCalib(false);
    return result;
}

void Scan2DataBase::storeThetaShift()
{
    const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
    if (!c)
        return;
    ThetaShift t;
    {
        // The values are computed under the write lock into a local, and handed to the calibration
        // after its release.
        ScanWriteLockGuard wl(this);
        t = computeThetaShift(hardware.get(), distCalib.get());
    }
    c->setThetaShiftPeriod(t.period);
    c->setThetaShiftStep(t.step);
    c->setThetaShiftScale(t.scale);
    c->setThetaShiftPhase(t.phase);
    c->setThetaShiftDistOffset(t.distOffset);
    c->setThetaShiftDistFactor(t.distFactor);
}

// ---- theta shift of old calibration versions -------------------------------------------------

int firmwareRevision(const ScannerParam* record)
{
    // Anything missing or of another type yields 0, which computeThetaShift treats as firmware
    // older than 19.
    if (!record)
        return 0;
    const AttrContainer* sensor = record->getContainer(ScannerParam::SENSOR_FIELD);
    if (!sensor)
        return 0;
    const uint32_t index = sensor->getAttrToken(Kr_1_1::String(L"RevisionFW"));
    const Attribute* a = sensor->getAttribute(index);
    if (!a)
        return 0;
    // The revision may be stored as text or as an integer. _wtoi reads the leading digits, so
    // "19.2" gives 19 and text without them gives 0.
    if (a->getTypeCode() == AttrTraits<Kr_1_1::String>::code)
        return _wtoi(attrStringValue(a).c_str());
    if (a->getTypeCode() == AttrTraits<int32_t>::code)
        return attrIntValue(a);
    return 0;
}

ThetaShift computeThetaShift(const ConstScannerHW* hw, const Scan2DataDistCalib* distCalib)
{
    ThetaShift t;
    // The distance calibration takes precedence over the hardware record. The record supplies no
    // lambda, so the default stays in force in that case.
    double offset = 0.0, factor = 0.585372247107845, lambda = 1.199169832;
    if (distCalib) {
        offset = distCalib->getDistOffset();
        factor = distCalib->getDistFactor();
        lambda = distCalib->getLambda();
    } else if (hw && !hw->isNull()) {
        offset = hw->getDistOffset();
        factor = hw->getDistFactor();
    }
    t.distOffset = offset;
    t.distFactor = factor;
    const int sensorType = hw ? hw->getSensorType() : 0;
    // From sensor type 4 on, only the distance offset and factor are filled in. Missing hardware
    // counts as type 0 and goes on.
    if (sensorType >= 4)
        return t;
    const bool newFirmware = firmwareRevision(hw ? hw->getRecord().get() : nullptr) >= 19;
    const int steps = hw ? hw->getVertEncoderSteps() : 0;
    const int subsample = hw ? hw->getTriggerSubsample() : 0;
    // With the default lambda the period is 0.299792458 for firmware 19 and later, and 0.599584916
    // before.
    t.period = (newFirmware ? 0.25 : 0.5) * lambda;
    // Zero encoder steps would divide by zero, so a fixed step equal to 40000 steps per turn is
    // used. Without hardware the subsample is 0, and so is the step.
    t.step = (steps == 0 ? 0.00015707963267948965 : 2.0 * std::numbers::pi / steps) * subsample;
    t.scale = newFirmware ? 0.5 : 1.0;
    // Rounding to 0.00001 treats tiny offsets as zero: on new firmware 0.000004 gives phase 0.05,
    // while 0.00002 gives 0.1.
    t.phase = newFirmware ? (std::round(offset * 100000.0) != 0.0 ? 0.1 : 0.05) : 0.0;
    return t;
}

} // namespace Tz
