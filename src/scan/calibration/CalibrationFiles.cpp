// A scan's calibration from and into files: a compensation data file or a whole parameter
// record file in, a parameter record file of what the calibrations write out.
#include "scan/Scan2DataBase.h"

#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/storage/FileStreams.h"
#include "host/storage/ModelFormat.h"
#include "scan/ScanLocks.h"

#include <cmath>

namespace Tz {

namespace {

constexpr const char* SOURCE = "TzScan2DataCalibration";
constexpr int NOT_A_COMPENSATION_FILE = 32;
constexpr int REPAIRED = 38;
constexpr int CANNOT_OPEN = 17;
constexpr int STREAM_FAILED = 18;
constexpr int NO_INPUT = 27;

bool accepted(int r) { return r == 0 || r == REPAIRED; }

// A duplicate of the scan's record, taken under the model-context hold.
Kr_1_1::SmartPtr<ScannerParam> candidateOf(const Scan2DataBase& scan)
{
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<const ScannerParam> own = scan.getScannerParam();
    if (!own)
        return nullptr;
    return Kr_1_1::SmartPtr<ScannerParam>(static_cast<ScannerParam*>(own->duplicate(Kr_1_1::CreateType(0))));
}

// The file as a parameter record into the candidate: 0, 17 when it does not open, 32 when it
// does not read as a record.
int readRecordFile(const FileInfo& file, ScannerParam& candidate)
{
    const std::unique_ptr<std::istream> in = openFileForReading(file.getPath());
    if (!in)
        return CANNOT_OPEN;
    ReadContextBase ctx;
    return candidate.readFrom(*in, ctx) == 0 ? 0 : NOT_A_COMPENSATION_FILE;
}

} // namespace

int Scan2DataBase::checkImportCalibTasks(FileInfo* file)
{
    if ((!isCalibLoaded() && loadCalib() != 0) || !file)
        return -1;
    const Kr_1_1::SmartPtr<ScannerParam> candidate = candidateOf(*this);
    Kr_1_1::SmartPtr<ScannerHW> hw;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> current;
    {
        ScanWriteLockGuard wl(this);
        hw = hardware;
    }
    if (!hw || !candidate)
        return 0;
    Kr_1_1::SmartPtr<Scan2DataDistCalibStreamReader> reader(new Scan2DataDistCalibStreamReader);
    reader->adjustParamTo(getScannerParam());
    int r = reader->importData(file);
    if (accepted(r))
        reader->copyParamTo(candidate);
    if (r == NOT_A_COMPENSATION_FILE) {
        const int record = readRecordFile(*file, *candidate);
        if (record == CANNOT_OPEN)
            return -1;
        r = record;
    }
    if (!accepted(r))
        return -1;

    Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh(new Scan2DataDistCalib);
    fresh->adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam>(candidate.get()));
    const bool infoChanged = fresh->isInfoChangedAgainst(Kr_1_1::SmartPtr<const ScannerHW>(hw.get()));
    // Both calibrations made afresh and prepared: a loaded scan's own one carries what its
    // preparation derived (and an export of it writes that down, an unset intensity reference
    // as its default), which is no change of the calibration.
    current = Kr_1_1::SmartPtr<Scan2DataDistCalib>(new Scan2DataDistCalib);
    current->adjustParamTo(getScannerParam());
    fresh->updateCompensations();
    current->updateCompensations();
    fresh->prepareForCalibration(false);
    current->prepareForCalibration(false);
    if (fresh->isEqualTo(*current))
        return infoChanged ? 1 : 0;
    const ConstScannerHW candidateHw(Kr_1_1::SmartPtr<const ScannerParam>(candidate.get()));
    double own;
    {
        ScanWriteLockGuard wl(this);
        own = hw->getTriggerOffset();
    }
    return std::round((own - candidateHw.getTriggerOffset()) * 100000.0) != 0.0 ? 4 : 3;
}

int Scan2DataBase::importCalib(FileInfo* file)
{
    if (!file)
        return CANNOT_OPEN;
    const Kr_1_1::SmartPtr<ScannerParam> candidate = candidateOf(*this);
    if (!candidate)
        return NO_INPUT;
    Kr_1_1::SmartPtr<Scan2DataDistCalibStreamReader> reader(new Scan2DataDistCalibStreamReader);
    int r;
    {
        AcquireWriteLockForScanDataSetter lock(this, true, false);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        if (!isCalibLoaded()) {
            r = loadCalib();
            if (r != 0)
                return r;
        }
        if (getDistCalib())
            reader->adjustParamTo(getScannerParam());
        r = reader->importData(file);
        reader->copyParamTo(candidate);
    }
    if (r == NOT_A_COMPENSATION_FILE)
        r = readRecordFile(*file, *candidate);
    if (accepted(r))
        return handleNewCalib(candidate.get());
    return r;
}

int Scan2DataBase::exportCalib(FileInfo* file)
{
    constexpr const char* FUNCTION = "Tz::Scan2DataBase::exportCalib";
    if (!file)
        return NO_INPUT;
    // Written beside the target and renamed over it: a failed write keeps the old file.
    const Kr_1_1::String target = file->getPath();
    const Kr_1_1::String temporary = target + L".tmp";
    std::unique_ptr<FileOutStream> out = openFileForWriting(temporary);
    if (!out) {
        Models::appendLogMsgExt(Kr_1_1::String(L"Error opening file ") + temporary, host::log::Error, SOURCE, __LINE__,
                                FUNCTION);
        return CANNOT_OPEN;
    }
    Kr_1_1::SmartPtr<ScannerParam> record(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    record->init(Kr_1_1::CreateType(0), nullptr);
    record->initAttributes();
    {
        AllocMain hold(true);
        forceCalib();
        if (const Kr_1_1::SmartPtr<Scan2DataDistCalib> d = getDistCalib())
            d->copyParamTo(record);
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
            c->copyParamTo(Kr_1_1::SmartPtr<ScannerHW>(new ScannerHW(record)));
    }
    WriteContextBase ctx(0);
    ctx.setWriteOnlyMarked(true);
    ctx.setWriteDefaultValues(true);
    record->writeTo(*out, ctx);
    if (!out->close()) {
        out.reset();
        removeFile(temporary);
        Models::appendLogMsgExt(Kr_1_1::String(L"Error writing file ") + temporary, host::log::Error, SOURCE, __LINE__,
                                FUNCTION);
        return STREAM_FAILED;
    }
    out.reset();
    if (!replaceFile(temporary, target)) {
        removeFile(temporary);
        Models::appendLogMsgExt(Kr_1_1::String(L"Error renaming ") + temporary + L" to " + target, host::log::Error,
                                SOURCE, __LINE__, FUNCTION);
        return STREAM_FAILED;
    }
    return 0;
}

} // namespace Tz
