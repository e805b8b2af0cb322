// The scan's load entry: `load` (keyword blocks, old-scan fix-ups, write protections),
// `loadData` (loading state, store size, calibrations, dispatch to a loader, post-load steps)
// and `unloadData`.
#include "scan/Scan2DataBase.h"

#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanProperties.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "scan/LoadExtensions.h"
#include "scan/ScanLocks.h"
#include "scan/load/LoadLog.h"

#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr int SENSOR_TYPE_ATTR = 28;
constexpr int SENSOR_DOUBLE_ATTR = 18;
constexpr int RECORD_PROTECTED_ATTR = 45;
constexpr int SCAN_TYPE_ATTR = 32;
constexpr double VIEW_SPAN_TOLERANCE = 0.03490658503988659;  // 2 degrees

// The load thread itself and its registered workers count as the load's threads.
bool onLoadingThread(const Scan2DataBase& scan)
{
    // The stored thread id counts only while a load is running, so an id left from an earlier load
    // does not match.
    return scan.isALoadingThread() || (scan.isLoading() && scan.loadingThreadId.load() == GetCurrentThreadId());
}

} // namespace

// ---- load --------------------------------------------------------------------------------------

int Scan2DataBase::load(FileInfo* info)
{
    {
        AllocMain peek(false);
    }
    try {
        // The base class load comes first; unless a step below fails, its result is what the
        // caller gets.
        int result = PointSet::load(info);
        PtDataAccessLock lock(scanInfos().get(), PtDataAccess::LockAccessMode(0), 2, PtDataAccessLock::throwOnFailure);
        AllocMain hold(true);
        if (toErrorResult(result) != 0 || !hardware)
            return result;

        if (!hasValidData() && !isCalibLoaded() && hardware->getCalibDistFile().isEmpty() &&
            hardware->getSensorType() < 6) {
            loadCalib();
            unloadCalib();
        }

        const Kr_1_1::String type =
            scannerParam ? attrStringValue(scannerParam->getAttribute(SCAN_TYPE_ATTR)) : Kr_1_1::String(L"");
        if (!isScanTypeSupported(type))
            return 17;

        // Scans up to version 3.1.0.0.0 get their view's column angles compared with the angles
        // the calibration yields for the middle row, and replaced when the spans disagree.
        if (fileVersion <= VersionNum(3, 1, 0, 0, 0, Kr_1_1::String()) && viewDef) {
            // Remembered so that a calibration loaded by the caller is still loaded afterwards;
            // only one loaded here is unloaded.
            const bool hadCalib = isCalibLoaded();
            if (!hadCalib)
                loadCalib();
            const long rows = sizeRows();
            const long cols = sizeCols();
            if (cols > 0) {
                const double first = getPhi(static_cast<int>(rows / 2), 0);
                double last = getPhi(static_cast<int>(rows / 2), static_cast<int>(cols - 1));
                double span = std::fabs(last - first);
                // The last column of a full turn comes back to the angle of the first, so a span
                // of almost nothing per column is taken as a whole turn. With 8000 columns and a
                // span of 0.001, 0.001 / 8000 is below 1e-4, and both span and last grow by 2 pi,
                // the span to about 6.284.
                if (span / static_cast<double>(cols) < 1e-4) {
                    span += 2.0 * std::numbers::pi;
                    last += 2.0 * std::numbers::pi;
                }
                double oldStart, oldEnd;
                {
                    ScanWriteLockGuard wl(this);
                    oldStart = viewDef->getColStartAngle();
                    oldEnd = viewDef->getColEndAngle();
                }
                // Only the sizes of the spans are compared, so the direction of the columns does
                // not matter. Old angles 0 and 3.14 against a measured span of 6.28 differ by
                // 3.14, more than the tolerance, and are replaced; 0 and 6.27 differ by 0.01 and
                // stay.
                if (std::fabs(std::fabs(oldEnd - oldStart) - span) > VIEW_SPAN_TOLERANCE) {
                    {
                        ScanWriteLockGuard wl(this);
                        viewDef->setColEndAngle(last);
                        viewDef->setColStartAngle(first);
                    }
                    if (Models::isLogOn()) {
                        const Kr_1_1::String text =
                            Kr_1_1::String(L"Scan2DataBase::load: Fixed potentially wrong values in viewDef in scan version") +
                            fileVersion.getShortReleaseNumbers() + Kr_1_1::String(L"\n") + Kr_1_1::String(L"  old values: ") +
                            Kr_1_1::String::number(oldStart) + Kr_1_1::String(L", ") + Kr_1_1::String::number(oldEnd) +
                            Kr_1_1::String(L"  new values: ") + Kr_1_1::String::number(first) +
                            Kr_1_1::String(L", ") + Kr_1_1::String::number(last);
                        Models::appendLogMsgExt(text, host::log::State, loadlog::SOURCE, __LINE__,
                                                "Tz::Scan2DataBase::load");
                    }
                }
            }
            if (!hadCalib)
                unloadCalib();
        }

        addLoadWriteProtections();
        return result;
    } catch (const std::exception&) {
        return RESULT_EXCEPTION;
    }
}

void Scan2DataBase::addLoadWriteProtections()
{
    const LoadExtensions ext = loadExtensions();
    // Pushes an entry on each call, a null one when the container, the attribute or the extension
    // is absent, so the three calls below add three entries in a fixed order.
    const auto protect = [&](AttrContainer* c, uint32_t index, bool isDouble) {
        Kr_1_1::SmartPtr<Kr_1_1::BaseNode> p;
        if (c && c->getAttribute(index) && ext.writeProtection)
            p = ext.writeProtection(c, index, isDouble);
        writeProtections.push_back(p);
    };
    AttrContainer* sensor = scannerParam ? scannerParam->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
    protect(sensor, SENSOR_TYPE_ATTR, false);
    protect(sensor, SENSOR_DOUBLE_ATTR, true);
    protect(scannerParam.get(), RECORD_PROTECTED_ATTR, true);
}

// ---- loadData ----------------------------------------------------------------------------------

int Scan2DataBase::loadData(int maxLoadSize)
{
    firstLoadFilterHits.store(-1);
    ScanStatisticsEvaluation evaluation;
    ScanStatistics statistics;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<ScanProperties> props = getScanProperties();
        statistics.distStat.binWidth = props ? props->getDistStatPrecision() : 0.0;
        evaluation.wantReflStat = !props || !props->checkReflStatValid();
        evaluation.wantDistStat = !props || !props->checkDistStatValid();
        evaluation.wantReflBrightenedStat = !props || !props->checkReflBrightenedStatValid();
    }

    const bool raw = hasRawStreams();
    if (raw)
        prepareRawLoad(evaluation);

    setMaxLoadSize(maxLoadSize);
    {
        PtDataAccessLock lock(const_scan().get(), PtDataAccess::LockAccessMode(0), 2);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        AllocMain hold(true);
        updateSizeFor(getMaxLoadSize());
    }

    loadlog::entry(host::log::State, Kr_1_1::String(L"Scan2DataBase::loadData ") + fileInfo.stringPath + Kr_1_1::String(L" ..."),
                   __LINE__);
    {
        AllocMain peek(false);
    }

    std::unique_ptr<PtDataAccessLock> lock =
        std::make_unique<PtDataAccessLock>(const_scan().get(), PtDataAccess::LockAccessMode(0), 2);
    if (lock->getStatus() != 0)
        return lock->getStatus();
    {
        ScanWriteLockGuard wl(this);
        // Tested before the started flag, which a running load has set as well: the other way
        // round a second caller would get 0, as if the points were there, instead of 24. Test and
        // set share one write lock, so two callers cannot both start a load.
        if (isLoading()) {
            loadlog::resultCode(24, __LINE__);
            return 24;
        }
        if (pointSetFlags.load() & PS_LOAD_STARTED) {
            loadlog::resultCode(0, __LINE__);
            return 0;
        }
        // A request to stop that came after the last load ended is stale.
        pointSetFlags.fetch_or(PS_LOAD_STARTED);
        pointSetFlags.fetch_and(static_cast<uint16_t>(~PS_UNLOAD_REQUESTED));
    }
    // Stays in place until the function returns, on each exit path. It is set up before the access
    // lock goes, so there is no gap between the two.
    PointSet::HandleLoadingState loading(Kr_1_1::SmartPtr<PointSet>(this));
    lock.reset();

    // A load that ends before any point was written drops the started flag, so that the
    // next loadData loads again.
    const auto abandon = [this](int code, int line) {
        pointSetFlags.fetch_and(static_cast<uint16_t>(~PS_LOAD_STARTED));
        loadlog::resultCode(code, line);
        return code;
    };
    // For failures after the store may hold something: the points are unloaded, and the given code
    // is returned whatever unloadData says. unloadData accepts the call in mid-load because
    // onLoadingThread lets the load's own threads pass.
    const auto fail = [this](int code, int line) {
        unloadData();
        loadlog::resultCode(code, line);
        return code;
    };

    if (!resize(numRows, numCols))
        return fail(26, __LINE__);

    int result = loadCalib();
    if (result != 0) {
        loadlog::entry(host::log::ResultCode,
                       Kr_1_1::String(L"loadCalibRet returned with Error Code: ") + Kr_1_1::String::number(result),
                       __LINE__);
        pointSetFlags.fetch_and(static_cast<uint16_t>(~PS_LOAD_STARTED));
        return result;
    }
    if (getCalib() && !validateCalibCache()) {
        loadlog::entry(host::log::ResultCode, Kr_1_1::String(L"Cannot setup cache"), __LINE__);
        return abandon(165, __LINE__);
    }
    if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib())
        d->prepareForCalibration(raw);

    // An odd column count leaves a column outside two equal halves. With 2001 columns, column 2000
    // gets colour 0 and distance 0 in every row, so that it holds defined values whatever the
    // loader fills. Left out when s.x is above 1 or s.y above 0.
    if ((numCols % 2) != 0) {
        const SVec2i& s = validateLoadSubsample();
        if (s.x <= 1 && s.y <= 0) {
            for (int r = 0; r < numRows; ++r) {
                setColor(r, numCols - 1, Color(0, 0, 0, 0));
                setDistance(r, numCols - 1, 0.0);
            }
        }
    }

    checkStatisticsSettings(statistics, evaluation);

    if (!raw) {
        result = loadDataPrevCorvo2(-1, statistics, evaluation);
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
            c->evaluateFirstHalf();
        // The points now equal the stored streams, so a save has no reason to write them again.
        setModifiedScanData(false);
    } else {
        result = loadCalib();
        if (toErrorResult(result) == 0) {
            if (getCalib() && !validateCalibCache()) {
                loadlog::entry(host::log::ResultCode, Kr_1_1::String(L"Cannot setup cache"), __LINE__);
                return fail(165, __LINE__);
            }
            // prepareApd runs before the stream is read and its step afterwards, and only after a
            // plain 0: a skipped or failed load gets no such step.
            const ApdLoadStep apd = prepareApd();
            result = loadDataFromScanDataStream(statistics, evaluation);
            if (apd != ApdLoadStep::None && result == 0)
                result = runApdStep(apd, result, statistics);
            // Points from the raw recording exist in no stored stream yet. The three flags make
            // saveData go into writing mode and write reflections, distances and calibration.
            setModifiedCalib(true);
            setModifiedScanData(true);
            setModifiedImage(true);
        }
    }
    if (result == 24 || toErrorResult(result) != 0)
        return fail(result, __LINE__);

    if (result == 0)
        storeLoadStatistics(statistics, evaluation);
    checkMaxDistance();

    bool allDisabled = false, unload = false;
    result = runFirstLoadFilter(result, allDisabled, unload);
    if (unload)
        return fail(result, __LINE__);
    if (raw)
        startSeamLineAnalysis(allDisabled);
    return finishLoad(result);
}

// ---- unloadData --------------------------------------------------------------------------------

int Scan2DataBase::unloadData()
{
    int result = 0;
    try {
        PtDataAccessLock lock(const_scan().get(), PtDataAccess::LockAccessMode(0), 2, PtDataAccessLock::throwOnFailure);
        AllocMain hold(true);
        {
            ScanWriteLockGuard wl(this);
            // While another thread loads, nothing is unloaded: the request is left in the flags
            // and the caller gets 27. loadData clears a leftover request when it starts.
            if (isLoading() && !onLoadingThread(*this)) {
                pointSetFlags.fetch_or(PS_UNLOAD_REQUESTED);
                return 27;
            }
        }
        // Read before the unload, while the points are still valid. If numCols is 2000 and
        // sizeCols() 8000, the unloaded scan ends with numCols 8000; two zeros mean there is
        // nothing to put back.
        long keepCols = 0, keepRows = 0;
        if (hasValidData() && (sizeCols() != numCols || sizeRows() != numRows)) {
            keepCols = sizeCols();
            keepRows = sizeRows();
        }
        result = PointSet::unloadData();
        if (result == 0) {
            unloadCalib();
            unloadDistCalib();
            if (keepCols != 0 && keepRows != 0) {
                ScanWriteLockGuard wl(this);
                numCols = static_cast<int>(keepCols);
                numRows = static_cast<int>(keepRows);
            }
        }
        updateScanReferences(true);
        // Clears 0x04, which saveData reads as colour loaded, and 0x08. The available bits 0x01
        // and 0x02 stay, so 0x07 becomes 0x03.
        setColorMode(getColorMode() & ~(0x04 | 0x08));
        return result;
    } catch (const std::exception&) {
        // An error code from the base unload outranks the exception; after a successful unload a
        // throw is still reported as RESULT_EXCEPTION.
        return toErrorResult(result) != 0 ? result : RESULT_EXCEPTION;
    }
}

// ---- small members -----------------------------------------------------------------------------

int Scan2DataBase::loadParamsOfScanData()
{
    // Cleared first, so a storage that does not open leaves no parameters from an earlier call
    // behind.
    scanDataParam = nullptr;
    const Kr_1_1::String element =
        ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + ModelStrings::key(37);
    const Kr_1_1::String path = fileInfo.givenPath.isEmpty() ? fileInfo.stringPath : fileInfo.givenPath;
    ZipExtIStream is;
    if (!is.open(StgName(path), StgName(element), true)) {
        is.close();
        return 27;
    }
    Kr_1_1::SmartPtr<ScannerParam> p(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    p->init(Kr_1_1::CreateType(0), nullptr);
    p->initAttributes();
    // Assigned before reading: when the stream does not read, the initialised object stays, a
    // warning is logged and the result is still 0. Only a failed open gives 27.
    scanDataParam = p;
    ReadContextBase ctx;
    if (const int r = p->readFrom(is, ctx); r != 0)
        loadlog::entry(host::log::Warning,
                       Kr_1_1::String(L"The stored scanner parameters do not read: ") + Kr_1_1::String::number(r),
                       __LINE__, "Tz::Scan2DataBase::loadParamsOfScanData");
    return 0;
}

void Scan2DataBase::setLoadTimeToCurrent() { loadTime = Time::getCurrentTime(); }


} // namespace Tz
