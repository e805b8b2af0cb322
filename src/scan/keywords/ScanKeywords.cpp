// The scan's keyword blocks: what writeInfo writes, and everything readInfo accepts, the
// older values that describe view, hardware, status, operator, operation and statistics
// included, with the end steps that fix colour mode, oversampling and sizes.
#include "scan/Scan2DataBase.h"

#include "core/Results.h"
#include "host/base/VersionNum.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanProperties.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"
#include "scan/ScanLocks.h"
#include "scan/keywords/LegacyDistCalib.h"
#include "scan/keywords/StatisticsFormat.h"
#include "scan/streams/StreamKeys.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <mutex>

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2DataKeywords";
const char* const READ_INFO = "Tz::Scan2DataBase::readInfo";

// The factory together with the mutex that guards it; replacing, conditionally removing and
// copying it out all happen under that mutex.
struct FactorySlot {
    std::mutex mutex;
    LegacyDistCalibFactory factory;
};

FactorySlot& factorySlot()
{
    // Built on the first call, so a factory can be installed even while other static objects are
    // still being constructed.
    static FactorySlot slot;
    return slot;
}

// Reads the fields of one value in order; each get leaves the target alone once the stream
// failed, so a caller applies them only when the stream is still good.
class Fields {
public:
    Fields(std::istream& is, int format) : is_(is), format_(format) {}
    template <class T>
    T get()
    {
        // Value-initialised, so that fields after a failed one still have a defined value. Callers
        // test ok() before they apply any of them.
        T v{};
        DataInFormat<T>::get(is_, v, format_);
        return v;
    }
    template <class T>
    void skip(int n)
    {
        // Skipped fields are still parsed: this keeps the stream in step, and a malformed one
        // fails it like a used one would.
        for (int i = 0; i < n; ++i)
            get<T>();
    }
    bool ok() const { return !is_.fail(); }

private:
    std::istream& is_;
    int format_;
};

// round half away from zero into the int range; 0 for NaN.
int32_t roundToInt(double v)
{
    // NaN is the one value that differs from itself. It has to go first, because both range tests
    // below are false for it and the cast would then be undefined.
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    // The range is checked in double, before the cast, since casting an out-of-range value is
    // undefined. 2.5 gives 3, -2.5 gives -3 and 3e9 gives 2147483647.
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// The 64-bit parameters keep the product of two int sizes from overflowing: 50000 x 50000 is
// 2500000000, which exceeds the int limit and is rejected. A size of zero passes.
bool storableView(int64_t rows, int64_t cols)
{
    return rows >= 0 && cols >= 0 && rows * cols <= std::numeric_limits<int32_t>::max();
}

} // namespace

LegacyDistCalibFactory setLegacyDistCalibFactory(LegacyDistCalibFactory factory)
{
    FactorySlot& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    // After the swap the parameter holds the previous factory, which goes back to the caller and
    // so is not destroyed under the lock.
    std::swap(slot.factory, factory);
    return factory;
}

bool removeLegacyDistCalibFactoryIf(const std::function<bool(const LegacyDistCalibFactory&)>& isOwn)
{
    FactorySlot& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    // isOwn runs with the mutex held, which makes test and removal one step. It must not call the
    // factory functions of this file, as the mutex is not recursive.
    if (!slot.factory || !isOwn(slot.factory))
        return false;
    slot.factory = nullptr;
    return true;
}

std::unique_ptr<LegacyDistCalibReader> makeLegacyDistCalibReader()
{
    LegacyDistCalibFactory f;
    {
        FactorySlot& slot = factorySlot();
        std::lock_guard lock(slot.mutex);
        // The factory is copied under the lock and called outside it, so it may use the slot
        // itself. One removed in the meantime can still be called this once.
        f = slot.factory;
    }
    return f ? f() : nullptr;
}

// Picks a case by the keyword's token. The cases read a value in full and then apply it under the
// scan write lock; unknown keywords go to PointSet::readInfo. In the switch, continue means that
// the case has already moved the reader on, while break leads to the common checks and the
// nextKeyword at the loop's end. h is the latest result of the base class and D the combined one
// that is returned.
int Scan2DataBase::readInfo(std::istream& is, ReadContextBase* ctx)
{
    AllocMain hold(true, Models::context());
    ReadFromScope scope(is, ctx);
    ModelInFormat& r = scope.reader();
    const int format = scope.getFormat();
    ReadContextBase localContext;
    // The parameter record's readFrom takes a reference, so a local context stands in for a null
    // ctx. The base class still gets the original pointer.
    ReadContextBase& context = ctx ? *ctx : localContext;
    const std::shared_ptr<const KeyTable> keys = keyTable();
    const VersionNum firstCalibLength(1, 0, 2, 23, 0);

    int h = 0;
    int D = 0;
    // A value that does not parse (22) or cannot be used (3): reading ends, the end steps run
    // but the size update does not.
    int refused = 0;
    bool parameterBlock = false;

    const auto refuse = [&](int code, const std::string& what) {
        Models::logMsgOnline(host::log::Error, "Scan2DataBase::readInfo: " + what, SOURCE, __LINE__, READ_INFO);
        refused = code;
    };

    while (toErrorResult(h) == 0 && refused == 0) {
        // The reader stays on the block's end; it is not moved past it here.
        if (!r.hasKeyword() || r.isEndOfBlock())
            break;
        if (r.isComment()) {
            r.skipRestOfLine();
            r.nextKeyword();
            continue;
        }
        const std::string keyText = r.keywordText();
        // Without a key table nothing matches a case, and every keyword goes to the base class.
        const uint32_t token = keys ? keys->token(r.keyword()) : KeyTable::NO_TOKEN;
        Fields f(is, format);
        bool host = false;
        switch (token) {
        case StreamKeys::BLOCK:
            // The block gets no call of its own: the reader steps into it and this same loop
            // handles the keywords inside.
            r.nextKeyword();
            r.nextKeyword();
            continue;
        case StreamKeys::SCAN_PARAMETER: {
            if (!scannerParam) {
                // With no record to fill, the block is left to the base class like an unknown
                // keyword.
                host = true;
                break;
            }
            r.nextKeyword();
            r.nextKeyword();
            const int pr = scannerParam->readFrom(is, context);
            // A failure inside the parameter block returns at once, so the end steps do not run,
            // unlike after a value that does not parse.
            if (toErrorResult(pr) != 0)
                return pr;
            r.nextKeyword();
            if (!r.isEndOfBlock()) {
                Models::logMsgOnline(host::log::Error, "Scan2DataBase::readInfo: \"ScanParameter\" does not end",
                                     SOURCE, __LINE__, READ_INFO);
                return 22;
            }
            {
                ScanWriteLockGuard lock(this);
                setColorMode(scannerParam->getColorMode());
            }
            // The record now counts as the source of the colour mode: the end steps neither
            // overwrite it for want of a block nor look for a legacy distance calibration.
            parameterBlock = true;
            r.nextKeyword();
            continue;
        }
        case StreamKeys::SCAN_VIEW_DEF: {
            const int rows = f.get<int>();
            const int cols = f.get<int>();
            // Declarators are evaluated from left to right, which keeps the fields in stream
            // order. The same calls written as function arguments would have no fixed order.
            const double rs = f.get<double>(), re = f.get<double>(), cs = f.get<double>(), ce = f.get<double>();
            if (!f.ok())
                break;
            ScanWriteLockGuard lock(this);
            if (viewDef) {
                // The counts are taken unchecked here; the end steps refuse a negative or too
                // large size.
                viewDef->setNumRows(rows);
                viewDef->setNumCols(cols);
                viewDef->setRowStartAngle(rs);
                viewDef->setRowEndAngle(re);
                viewDef->setColStartAngle(cs);
                viewDef->setColEndAngle(ce);
            }
            break;
        }
        case StreamKeys::SCAN_VIEW_DEF_EX1:
            f.skip<int>(5);
            f.skip<double>(4);
            break;
        case StreamKeys::SCAN_HARDWARE: {
            const auto id = f.get<Kr_1_1::String>(), type = f.get<Kr_1_1::String>(), serial = f.get<Kr_1_1::String>();
            const double range = f.get<double>();
            const auto info = f.get<Kr_1_1::String>();
            // Two cases leave here: a failed stream is refused with 22 after the switch, whereas
            // missing hardware just drops the value and reading goes on.
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setId(id);
            hardware->setType(type);
            hardware->setSerNo(serial);
            hardware->setRange(range);
            hardware->setInfo(info);
            // The calibration version falls back to 0 until a SCAN_HARDWARE_EX7 value sets it, so
            // that value counts only when it comes after this one.
            hardware->setCalibVersion(0);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX1: {
            const double offset = f.get<double>(), factor = f.get<double>();
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setDistOffset(offset);
            hardware->setDistFactor(factor);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX2: {
            const int minGrey = f.get<int>();
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setMinGreyVal(minGrey);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX3: {
            const int trigger = f.get<int>(), vert = f.get<int>(), hor = f.get<int>();
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setTriggerMode(trigger);
            hardware->setVertEncoderSteps(vert);
            hardware->setHorEncoderSteps(hor);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX4: {
            double v[6];
            for (double& x : v)
                x = f.get<double>();
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setTriggerOffset(v[0]);
            hardware->setHorSpeedFactor(v[1]);
            hardware->setMirrorAdjustment(v[2]);
            hardware->setRefDistanceDeviation(v[3]);
            // The laser mode arrives as a floating-point field; rounding turns 1.9999 into 2,
            // where a plain cast would give 1.
            hardware->setLaserMode(roundToInt(v[4]));
            hardware->setMirrorAxisAdjustment(v[5]);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX5: {
            const auto file = f.get<Kr_1_1::String>();
            f.skip<Kr_1_1::String>(2);
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setCalibDistFile(file);
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX6: {
            double v[8];
            for (double& x : v)
                x = f.get<double>();
            if (!f.ok() || !hardware)
                break;
            // In files before this version the third and fourth values are not used and both
            // settings become 0. All eight are read in either case, so the stream stays in step.
            const bool oldVersion = fileVersion < firstCalibLength;
            ScanWriteLockGuard lock(this);
            hardware->setHorLaserAdjustment(v[0]);
            hardware->setVertLaserAdjustment(v[1]);
            hardware->setDistCalibAngle(oldVersion ? 0.0 : v[2]);
            hardware->setDistCalibLength(oldVersion ? 0.0 : v[3]);
            hardware->setAddtlAmplOffset(v[4]);
            // A factor of 0 stands for no correction and also cancels the offset read before it:
            // 12 and 0 are stored as offset 0 and factor 1.
            if (v[5] == 0.0) {
                hardware->setAddtlAmplOffset(0.0);
                hardware->setAddtlAmplFactor(1.0);
            } else {
                hardware->setAddtlAmplFactor(v[5]);
            }
            break;
        }
        case StreamKeys::SCAN_HARDWARE_EX7: {
            const int version = f.get<int>();
            const int a = f.get<int>(), b = f.get<int>(), c = f.get<int>();
            f.skip<int>(1);
            if (!f.ok() || !hardware)
                break;
            ScanWriteLockGuard lock(this);
            hardware->setCalibVersion(version);
            hardware->setRawDistDelay(Kr_1_1::SVec3d<uint16_t>(static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                                               static_cast<uint16_t>(c)));
            break;
        }
        case StreamKeys::SCAN_STATUS: {
            double v[4];
            for (double& x : v)
                x = f.get<double>();
            const auto position = f.get<Kr_1_1::Vec3d<double>>();
            const auto axis = f.get<Kr_1_1::Vec3d<double>>();
            const double angle = f.get<double>();
            const Time time = f.get<Time>();
            if (!f.ok() || !scannerStatus)
                break;
            ScanWriteLockGuard lock(this);
            scannerStatus->setTemperature(v[0]);
            scannerStatus->setLaserPower(v[1]);
            scannerStatus->setLaserCurrent(v[2]);
            scannerStatus->setMotorCurrent(v[3]);
            scannerStatus->setPosition(position);
            scannerStatus->setAxis(axis);
            scannerStatus->setAngle(angle);
            scannerStatus->setTime(time);
            break;
        }
        case StreamKeys::SCAN_OPERATOR: {
            const auto name = f.get<Kr_1_1::String>(), company = f.get<Kr_1_1::String>(),
                       info = f.get<Kr_1_1::String>();
            if (!f.ok() || !scanOperator)
                break;
            ScanWriteLockGuard lock(this);
            scanOperator->setName(name);
            scanOperator->setCompany(company);
            scanOperator->setInfo(info);
            break;
        }
        case StreamKeys::SCAN_OPERATION: {
            Kr_1_1::String s[6];
            for (auto& x : s)
                x = f.get<Kr_1_1::String>();
            if (!f.ok() || !scanOperation)
                break;
            ScanWriteLockGuard lock(this);
            scanOperation->setName(s[0]);
            scanOperation->setCompany(s[1]);
            scanOperation->setDivision(s[2]);
            scanOperation->setSubDivision(s[3]);
            scanOperation->setArea(s[4]);
            scanOperation->setInfo(s[5]);
            break;
        }
        case StreamKeys::REFL_STAT: {
            const auto stat = f.get<StatisticValLimits<double>>();
            if (!f.ok())
                break;
            const Kr_1_1::SmartPtr<ScanProperties> props = getScanProperties();
            ScanWriteLockGuard lock(this);
            // Reflection statistics that the scan properties already hold as valid win over the
            // value read here.
            if (!props || !props->checkReflStatValid())
                setReflStat(stat, true, REFL_STAT_NORMAL);
            break;
        }
        case StreamKeys::DIST_STAT: {
            const auto stat = f.get<StatisticVal<double>>();
            if (!f.ok())
                break;
            const Kr_1_1::SmartPtr<ScanProperties> props = getScanProperties();
            ScanWriteLockGuard lock(this);
            if (!props || !props->checkDistStatValid()) {
                // The distance figures are stored rounded, with 0.1 as the rounding argument, and
                // the properties are then told that their distance statistics are not valid.
                const StatisticValLimitsRounded<double> rounded(stat.mean, stat.minimum, stat.maximum, stat.deviation,
                                                                0.1);
                setDistStat(rounded, true);
                if (props)
                    props->setDistStatValid(false);
            }
            break;
        }
        case StreamKeys::SCAN_INFO: {
            const auto text = f.get<Kr_1_1::String>();
            if (!f.ok())
                break;
            ScanWriteLockGuard lock(this);
            scanInfo = text;
            break;
        }
        case StreamKeys::STORAGE_DIST_FACT: {
            const double factor = f.get<double>();
            if (!f.ok())
                break;
            // The negated comparison catches NaN as well as zero and negative numbers, and
            // isfinite adds infinity. The scan keeps its former factor when the value is refused.
            if (!(factor > 0.0) || !std::isfinite(factor)) {
                refuse(3, "\"StorageDistFact\" is not a positive finite number");
                break;
            }
            ScanWriteLockGuard lock(this);
            storageDistFactor = factor;
            break;
        }
        case StreamKeys::DATA_MODE: {
            const int mode = f.get<int>();
            if (!f.ok())
                break;
            {
                // The lock ends with this block, so checkCalibrateLoadDataMode sees the new mode
                // but runs without the lock.
                ScanWriteLockGuard lock(this);
                dataMode = mode;
            }
            checkCalibrateLoadDataMode();
            break;
        }
        default:
            host = true;
            break;
        }
        if (host) {
            {
                // The base class reads without this function's hold on the model context, which is
                // taken back when the scope ends.
                ReleaseAllocMain released(hold);
                h = PointSet::readInfo(is, ctx);
            }
            // Combined before the test, so that a failure also reaches D. Such a failure ends the
            // loop but is no refusal: the end steps still run, updateSize included.
            D = combineResults(D, h);
            if (toErrorResult(h) != 0)
                break;
        } else if (!f.ok()) {
            // Reached when one of the cases above broke off on a failed stream; none of that
            // value's fields has been applied.
            refuse(22, "the value of \"" + keyText + "\" does not parse");
            break;
        }
        if (refused != 0)
            break;
        r.nextKeyword();
    }

    // ---- end steps ----
    if (!parameterBlock) {
        {
            // Without a parameter block the colour mode flows the other way, from the scan into
            // the record.
            ScanWriteLockGuard lock(this);
            if (scannerParam)
                scannerParam->setColorMode(getColorMode());
        }
        // Strictly newer than 1.0.2.0.0: a file of exactly that version, or an older one, goes on
        // without a reader.
        if (VersionNum(1, 0, 2, 0, 0) < fileVersion) {
            const std::unique_ptr<LegacyDistCalibReader> reader = makeLegacyDistCalibReader();
            if (!reader) {
                Models::logMsgOnline(host::log::Warning,
                                     "Scan2DataBase::readInfo: no parameter block and no distance calibration reader",
                                     SOURCE, __LINE__, READ_INFO);
                return 17;
            }
            // The load has to succeed before copyParamTo has parameters to give. A failure returns
            // 17 and skips the remaining end steps.
            if (reader->load(fileInfo) != 0) {
                Models::logMsgOnline(host::log::Warning,
                                     "Scan2DataBase::readInfo: the distance calibration cannot be loaded", SOURCE,
                                     __LINE__, READ_INFO);
                return 17;
            }
            reader->copyParamTo(getScannerParamNonConst());
        }
    }
    // A colour mode of 0 starts a search of the available streams, and the record then takes over
    // the mode the scan has afterwards.
    if (getColorMode() == 0) {
        findAvailableColorGreyStreams();
        ScanWriteLockGuard lock(this);
        if (scannerParam)
            scannerParam->setColorMode(getColorMode());
    }
    // Clears bits 2 and 3 of the mode and keeps the rest: 0x0D becomes 0x01.
    setColorMode(getColorMode() & ~0x0C);

    int oversample;
    {
        ScanWriteLockGuard lock(this);
        oversample = hardware ? hardware->getOversample() : 1;
    }
    if ((dataMode & 0x20) && oversample > 1) {
        PtDataAccessLock lock(isALoadingThread() ? nullptr : const_scan().get(), PtDataAccess::LOCK_READ, 2);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        int q;
        {
            ScanWriteLockGuard guard(this);
            if (scannerParam)
                scannerParam->unUseOversample();
            // The divisor is read again after unUseOversample, so the sizes shrink by the figure
            // in force at that point and not by the one tested above. With 4 here, 2002 rows
            // become 500, as the division drops the remainder. A figure below 1 leaves the sizes
            // alone, which also avoids dividing by zero.
            q = hardware ? hardware->getOversample() : 1;
            if (q >= 1) {
                numCols /= q;
                numRows /= q;
            }
        }
        lock.release();
        setModifiedInfo(true);
    }
    int viewRowsRead, viewColsRead;
    {
        ScanWriteLockGuard lock(this);
        // Copied after the oversampling division and before updateSize, so these keep the size and
        // mode as read.
        storedNumCols = numCols;
        storedDataMode = dataMode;
        viewRowsRead = viewDef ? viewDef->getNumRows() : 0;
        viewColsRead = viewDef ? viewDef->getNumCols() : 0;
        // Skipped after an earlier refusal, so that the first code is the one returned.
        if (refused == 0 && (!storableView(viewRowsRead, viewColsRead) || !storableView(numRows, numCols)))
            refuse(3, "the scan's size is negative or too large");
    }
    if (refused != 0)
        return refused;

    // The model context is given up while waiting for the exclusive data lock and taken again
    // afterwards. Waiting with it held could deadlock with a thread that has the data and needs
    // the context.
    hold.release();
    PtDataAccessLock sizeLock(const_scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 0);
    hold.lock();
    updateSize();
    sizeLock.release();
    return D;
}

int Scan2DataBase::writeInfo(std::ostream& os, WriteContextBase* ctx, bool flag)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    const int format = scope.getFormat();
    double factor;
    int mode;
    Kr_1_1::String info;
    {
        // The three values are copied under the lock so that the stream is not written while it is
        // held.
        ScanWriteLockGuard lock(this);
        factor = storageDistFactor;
        mode = dataMode;
        info = scanInfo;
    }
    w.startBlock(key(StreamKeys::BLOCK));
    // The precision is set again before each of the scan's own values, so it does not depend on
    // what the previous write left on the stream.
    os << std::setprecision(8);
    w.startValue(key(StreamKeys::STORAGE_DIST_FACT));
    DataOutFormat<double>::put(os, factor, format);
    w.endValue();
    os << std::setprecision(8);
    w.startValue(key(StreamKeys::DATA_MODE));
    DataOutFormat<int>::put(os, mode, format);
    w.endValue();
    checkCalibrateLoadDataMode();
    os << std::setprecision(8);
    w.startValue(key(StreamKeys::SCAN_INFO));
    // A null text is written as an empty one, so the keyword is always followed by a value.
    DataOutFormat<Kr_1_1::String>::put(os, info.isNull() ? Kr_1_1::String(L"") : info, format);
    w.endValue();
    // Without a record no parameter block is written, and readInfo then takes the path for scans
    // that lack one.
    if (const Kr_1_1::SmartPtr<const ScannerParam> record = getScannerParam()) {
        WriteContextBase localContext;
        w.startBlock(key(StreamKeys::SCAN_PARAMETER));
        record->writeTo(os, ctx ? *ctx : localContext);
        w.endBlock();
    }
    // The base class writes inside the scan's block. Its result is held until the block is closed,
    // so the end is written even after a failure.
    const int result = PointSet::writeInfo(os, ctx, flag);
    w.endBlock();
    return result;
}

int Scan2DataBase::writeIdInfo(std::ostream& os, WriteContextBase* ctx)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    // The key that opens a block in writeInfo introduces a plain value here, the scan's id.
    w.startValue(key(StreamKeys::BLOCK));
    os << std::setprecision(8);
    DataOutFormat<Kr_1_1::String>::put(os, getId().isNull() ? Kr_1_1::String(L"") : getId(), scope.getFormat());
    w.endValue();
    return 0;
}

// Data does not pass through this pair of methods: both answer 3 and leave stream and context
// untouched.
int Scan2DataBase::readData(std::istream&, ReadContextBase*) { return 3; }

int Scan2DataBase::writeData(std::ostream&, WriteContextBase*) { return 3; }

} // namespace Tz
