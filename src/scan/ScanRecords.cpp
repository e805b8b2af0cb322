// The sub-records and the identity of a scan: getters, the record setters with their locking,
// data and colour modes, range, GPS text, load progress and subsample.
#include "scan/Scan2DataBase.h"

#include "bus/AutomationData.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/model/GPSData.h"
#include "host/model/Models.h"
#include "host/scanner/ScannerParamTable.h"
#include "scan/ScanLocks.h"

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2Data";
constexpr int NO_RECORD = 27;
constexpr int RESIZE_REFUSED = 26;
constexpr uint32_t TRAFO_INITIALIZED_ATTR = 97;

// Copies one view's values from another record (a view over no record gives nothing).
void copyView(const ScannerParamView& from, ScannerParam& to, host::scanner::View view)
{
    const Kr_1_1::SmartPtr<const ScannerParam> src = from.getRecord();
    // A caller may hand back a view of the scan's own record; source and target are then the same
    // object and there is nothing to copy.
    if (src && src.get() != &to)
        host::scanner::copyRows(*src, to, view);
}

} // namespace

// ---- getters ---------------------------------------------------------------------------------

Kr_1_1::SmartPtr<const ScannerParam> Scan2DataBase::getScannerParam() const
{
    return Kr_1_1::SmartPtr<const ScannerParam>(scannerParam.get());
}

Kr_1_1::SmartPtr<ScannerParam> Scan2DataBase::getScannerParamNonConst() const
{
    return Kr_1_1::SmartPtr<ScannerParam>(const_cast<ScannerParam*>(getScannerParam().get()));
}

Kr_1_1::SmartPtr<const ScanViewDef> Scan2DataBase::getViewDef() const
{
    return Kr_1_1::SmartPtr<const ScanViewDef>(viewDef.get());
}

Kr_1_1::SmartPtr<NodeBuffer> Scan2DataBase::getInclinationDataBuffer() const
{
    // The returned pointer is built before the guard's destructor runs, so the member is read
    // under the lock. What the caller later does with the buffer is not covered by it.
    ScanWriteLockGuard lock(this);
    return inclinationDataBuffer;
}

Kr_1_1::SmartPtr<AutomationData> Scan2DataBase::getAutomationData() const
{
    ScanWriteLockGuard lock(this);
    return automationData;
}

Kr_1_1::String Scan2DataBase::getScanInfo() const
{
    ScanWriteLockGuard lock(this);
    return scanInfo;
}

Kr_1_1::SmartPtr<Scan2DataCalib> Scan2DataBase::getCalib() const
{
    ScanWriteLockGuard lock(this);
    return calib;
}

Kr_1_1::SmartPtr<Scan2DataDistCalib> Scan2DataBase::getDistCalib() const
{
    ScanWriteLockGuard lock(this);
    return distCalib;
}

std::unique_ptr<Time> Scan2DataBase::getScanRecordingTime() const
{
    ScanWriteLockGuard lock(this);
    return std::make_unique<Time>(scannerStatus->getTime());
}

double Scan2DataBase::getMaxRange() const
{
    ScanWriteLockGuard lock(this);
    return hardware->getRange();
}

void Scan2DataBase::setMaxRange(double range)
{
    {
        // The inner scope ends the write lock before setModifiedInfo is called, so this function
        // does not hold it during that call.
        ScanWriteLockGuard lock(this);
        hardware->setRange(range);
    }
    setModifiedInfo(true);
}

bool Scan2DataBase::isTrafoInitialized() const
{
    ScanWriteLockGuard lock(this);
    // A scan without a record counts as initialized, while setTrafoInitialized on such a scan
    // changes nothing.
    if (!scannerParam)
        return true;
    return attrBoolValue(scannerParam->getAttribute(TRAFO_INITIALIZED_ATTR));
}

void Scan2DataBase::setTrafoInitialized(bool on)
{
    // The model-context hold comes before the scan write lock, the order ScanLocks.h asks for;
    // turning the two round could deadlock against a thread that follows it.
    AllocMain hold(true);
    ScanWriteLockGuard lock(this);
    if (!scannerParam)
        return;
    Attribute* a = scannerParam->getAttribute(TRAFO_INITIALIZED_ATTR);
    // The type code is compared before the cast, because getAttribute gives only the base type. A
    // missing attribute or one of another type leaves b null, and nothing is written.
    Attr<bool>* b = a && a->getTypeCode() == AttrTraits<bool>::code ? static_cast<Attr<bool>*>(a) : nullptr;
    // setValue runs only for a real change, so setting the same state again does not touch the
    // attribute.
    if (b && attrBoolValue(b) != on)
        b->setValue(on);
}

// ---- record setters --------------------------------------------------------------------------
// Each takes the setter lock and a model-context hold; the record itself changes under the
// scan write lock.

int Scan2DataBase::setHardware(Kr_1_1::SmartPtr<const ScannerHW> record)
{
    // Waits for the lock, but does not take it on one of the scan's loading threads. A refusal
    // returns the lock's status before the record is looked at, so a null record gives 27 only
    // once this test has passed.
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!record)
        return NO_RECORD;
    {
        ScanWriteLockGuard wl(this);
        scannerParam->setStruct(*record);
    }
    // The write lock has been given back by now. getCalib and getDistCalib each take it briefly to
    // fetch the pointer, and the calibrations then adapt to the new hardware values with only the
    // setter lock and the model-context hold of this function around them.
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
        c->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
    if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib())
        d->adjustParamTo(getScannerParam());
    setModifiedInfo(true);
    return 0;
}

// Copies just the rows of the Operation view into the scan's record; setOperator and
// setScannerStatus do the same for their views. A record that views nothing leaves the values
// alone, yet the scan is still marked modified and 0 returned.
int Scan2DataBase::setOperation(Kr_1_1::SmartPtr<const ScanOperation> record)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!record)
        return NO_RECORD;
    {
        ScanWriteLockGuard wl(this);
        copyView(*record, *scannerParam, host::scanner::View::Operation);
    }
    setModifiedInfo(true);
    return 0;
}

int Scan2DataBase::setOperator(Kr_1_1::SmartPtr<const ScanOperator> record)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!record)
        return NO_RECORD;
    {
        ScanWriteLockGuard wl(this);
        copyView(*record, *scannerParam, host::scanner::View::Operator);
    }
    setModifiedInfo(true);
    return 0;
}

int Scan2DataBase::setScannerStatus(Kr_1_1::SmartPtr<const ScannerStatus> record)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!record)
        return NO_RECORD;
    {
        ScanWriteLockGuard wl(this);
        copyView(*record, *scannerParam, host::scanner::View::Status);
    }
    setModifiedInfo(true);
    return 0;
}

// With valid data the old counts go back into the view before the store's resize, which
// compares the view with the new size and sets the counts when it succeeds; a refused resize
// leaves the old counts.
int Scan2DataBase::setScannerParam(Kr_1_1::SmartPtr<const ScannerParam> record)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!record)
        return NO_RECORD;
    int code = 0;
    {
        ScanWriteLockGuard wl(this);
        // The counts must be read before the merge: viewDef shows the values of the record that
        // the merge changes, so the same getters give the new counts afterwards.
        const int oldCols = viewDef->getNumCols();
        const int oldRows = viewDef->getNumRows();
        AttrContMerger::merge(*scannerParam, *record,
                              AttrContMerger::TRIGGER_OBSERVERS_AFTER_MERGE_IS_COMPLETE |
                                  AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE |
                                  AttrContMerger::ASSIGN_ONLY_CHANGED_VALUES);
        const int newCols = viewDef->getNumCols();
        const int newRows = viewDef->getNumRows();
        // Both calibrations follow the merged values before the resize is tried, and they keep
        // them when it is refused.
        if (distCalib)
            distCalib->adjustParamTo(getScannerParam());
        if (calib)
            calib->adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
        if (newCols != oldCols || newRows != oldRows) {
            // Example: a scan of 1000 columns gets a record with 1200. After the merge the view
            // already says 1200, so the resize would see no difference; putting 1000 back first
            // lets it find the change from 1000 to 1200.
            if (hasValidData()) {
                viewDef->setNumCols(oldCols);
                viewDef->setNumRows(oldRows);
            }
            // resize takes rows first, whereas the counts here are read and set columns first.
            if (!resize(newRows, newCols))
                code = RESIZE_REFUSED;
        }
    }
    // Needed after a refused resize too, because the other merged values stay in the record.
    setModifiedInfo(true);
    return code;
}

// Works the other way round from setScannerParam: the resize comes first, while the view still
// holds the old counts, and the view's values are copied afterwards. The write lock is held to the
// end, so the counts cannot change between the comparison and the copy under that lock.
int Scan2DataBase::setViewDef(Kr_1_1::SmartPtr<const ScanViewDef> view)
{
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    AllocMain hold(true);
    if (!view)
        return NO_RECORD;
    int code = 0;
    ScanWriteLockGuard wl(this);
    const int oldCols = viewDef->getNumCols();
    const int oldRows = viewDef->getNumRows();
    if (view->getNumCols() != oldCols || view->getNumRows() != oldRows) {
        if (!resize(view->getNumRows(), view->getNumCols()))
            code = RESIZE_REFUSED;
    }
    copyView(*view, *scannerParam, host::scanner::View::ViewDef);
    // The copy has brought in the new counts along with the rest of the view. After a refused
    // resize from 1000 to 1200 columns the view would say 1200 over a store of 1000, so the old
    // counts are written back; the other copied values stay.
    if (code == RESIZE_REFUSED) {
        viewDef->setNumCols(oldCols);
        viewDef->setNumRows(oldRows);
    }
    setModifiedInfo(true);
    return code;
}

// ---- modes -----------------------------------------------------------------------------------

int Scan2DataBase::getDataMode() const
{
    ScanWriteLockGuard lock(this);
    return dataMode;
}

void Scan2DataBase::setDataMode(int mode)
{
    bool changed;
    {
        ScanWriteLockGuard lock(this);
        // Comparison and assignment share one lock scope, so changed refers to the very value that
        // was replaced.
        changed = mode != dataMode;
        dataMode = mode;
    }
    if (changed)
        setModifiedInfo(true);
    // Runs for an unchanged mode as well, so each call with a doubtful mode is logged again.
    checkCalibrateLoadDataMode();
}

void Scan2DataBase::setModifiedData(bool on)
{
    if (on) {
        ScanWriteLockGuard lock(this);
        // Adds two bits and keeps the others: 0x04 becomes 0x1C. Calling with false does not take
        // them away again; it only reaches the PointSet flag.
        dataMode |= 0x18;
    }
    PointSet::setModifiedData(on);
}

void Scan2DataBase::setColorMode(int mode)
{
    // The point set is told first and outside the write lock; the record then gets the same mode,
    // if there is one.
    PointSet::setColorMode(mode);
    ScanWriteLockGuard lock(this);
    if (scannerParam)
        scannerParam->setColorMode(mode);
}

void Scan2DataBase::checkCalibrateLoadDataMode() const
{
    int sensorType, mode;
    {
        ScanWriteLockGuard lock(this);
        // Missing hardware counts as sensor type 0, which falls under the limit below and so gives
        // no message.
        sensorType = hardware ? hardware->getSensorType() : 0;
        mode = dataMode;
    }
    // A message needs both the 0x04 bit and a sensor type of 15 or more. The check only logs;
    // dataMode stays as it was set.
    if ((mode & 0x04) == 0 || sensorType <= 14)
        return;
    Kr_1_1::String text(L"CalibrateLoad data mode set although not expected for sensor type ");
    text += sensorType;
    text += L" dataMode= ";
    text += mode;
    Models::logMsgOnline(host::log::ResultCode, text, SOURCE, __LINE__,
                         "Tz::Scan2DataBase::checkCalibrateLoadDataMode");
}

// ---- GPS text, progress, subsample -----------------------------------------------------------

void Scan2DataBase::setGPSData(const std::list<Kr_1_1::String>& lines)
{
    if (!scannerParam)
        return;
    std::list<GPSDataPackage> kept;
    GPSDataPackage work;
    for (const Kr_1_1::String& line : lines) {
        // One package object is reused for all lines, so it is emptied first; otherwise values of
        // the line before could remain in it.
        work.clear();
        if (GPSDataManipulator::parseNMEA(line, work))
            kept.push_back(work);
    }
    const GPSDataPackage best = GPSDataEvaluator::computeBestPackage(kept);
    Kr_1_1::String text(L"");
    for (const Kr_1_1::String& sentence : best.sentences) {
        text += sentence;
        text += L'\n';
    }
    // Taken only after the parsing, so the exclusive lock is held just for storing the text. The
    // function returns nothing, so a refusal simply ends it with the stored text unchanged.
    PtDataAccessLock lock(const_scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
    if (lock.getStatus() != 0)
        return;
    AllocMain hold(true);
    ScanWriteLockGuard wl(this);
    scannerStatus->setGPSNMEA(text);
}

void Scan2DataBase::setLoadDataProgressReporter(std::weak_ptr<IProgress> reporter)
{
    // Only a weak reference is stored: the scan does not keep the reporter alive, and its owner
    // may drop it during a load.
    std::lock_guard guard(progressMutex_);
    loadDataProgressReporter = std::move(reporter);
}

void Scan2DataBase::setLoadProgress(double fraction)
{
    std::shared_ptr<IProgress> reporter;
    {
        std::lock_guard guard(progressMutex_);
        // Turning the weak reference into a shared one keeps the reporter alive through the call
        // below. That call is made after the mutex is released, so a slow reporter does not block
        // setLoadDataProgressReporter.
        reporter = loadDataProgressReporter.lock();
    }
    if (reporter)
        reporter->setProgress(fraction);
}

const Scan2DataBase::SVec2i& Scan2DataBase::validateLoadSubsample() const
{
    // The answer (1, 0) stands when the scan has no subsampled data and also when the read lock is
    // refused.
    SVec2i value(1, 0);
    if (hasSubsampledData()) {
        const bool onLoadingThread = isALoadingThread();
        // A loading thread passes a null object, so no scan-info lock is requested for it, and the
        // status is then ignored in the test below.
        PtDataAccessLock lock(onLoadingThread ? nullptr : scanInfos().get(), PtDataAccess::LOCK_READ, 2);
        if (onLoadingThread || lock.getStatus() == 0) {
            SVec2i full;
            {
                ScanWriteLockGuard wl(this);
                full = SVec2i(viewDef->getONumCols(), viewDef->getONumRows());
            }
            // Released before evaluateSubsample, which needs only the copied counts; the write
            // lock has already ended with its scope.
            lock.release();
            value = const_cast<Scan2DataBase*>(this)->evaluateSubsample(full, 0);
        }
    }
    std::lock_guard guard(loadSubsampleMutex_);
    // The result is a reference to the member, so a later call that finds another value changes
    // what earlier callers see. An equal value is not written.
    if (!(loadSubsample == value))
        loadSubsample = value;
    return loadSubsample;
}

// ---- identity --------------------------------------------------------------------------------

bool Scan2DataBase::hasUuid() const
{
    ScanWriteLockGuard lock(this);
    return scannerParam && scannerParam->hasUuid();
}

Uuid Scan2DataBase::getUuidNoCreate() const
{
    ScanWriteLockGuard lock(this);
    // hasUuid enters the scan write lock a second time; this works because the critical section is
    // re-entrant.
    return hasUuid() ? scannerParam->getUuid() : Uuid();
}

Uuid Scan2DataBase::getUuid()
{
    const Kr_1_1::SmartPtr<ScannerParam> record = scannerParam;
    ScanWriteLockGuard lock(this);
    if (!record)
        return Uuid();
    // An existing id is returned without marking the scan modified. Only the path below, where the
    // record has none yet, sets the mark before asking the record.
    if (hasUuid())
        return getUuidNoCreate();
    setModifiedInfo(true);
    return record->getUuid();
}

bool Scan2DataBase::setUuid(const Uuid& uuid)
{
    const Kr_1_1::SmartPtr<ScannerParam> record = scannerParam;
    ScanWriteLockGuard lock(this);
    // The result is true with or without a record, so it does not tell whether the id was stored.
    if (record)
        record->setUuid(uuid);
    return true;
}

} // namespace Tz
