// The native scan file import: a scanner's own scan file (format-2 raw scan layout) becomes
// the scan's record and size; the points come later from its raw data streams.
#include "scan/Scan2DataBase.h"

#include "core/RawScanPaths.h"
#include "rawscan/RawScanParameters.h"

#include "host/base/File.h"
#include "host/base/VersionNum.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrVisitors.h"
#include "host/model/PtDataAccessLock.h"
#include "host/scanner/RawScanRecords.h"
#include "host/storage/StgFile.h"

namespace Tz {

namespace {

constexpr uint32_t PAYLOAD_INDEX_NAME = 106;
constexpr int RESULT_RESIZE = 3;
constexpr int RESULT_NO_FILE = 89;

// Puts the scan's name and record back unless the import went through.
class ImportRollback {
public:
    explicit ImportRollback(Scan2DataBase& scan) : scan_(scan), name_(scan.getId()) {}
    ~ImportRollback()
    {
        if (done_)
            return;
        scan_.setId(name_);
        if (recordSaved_) {
            if (previous_ && scan_.scannerParam)
                scan_.scannerParam->copyFrom(*previous_);
            else
                scan_.scannerParam = previous_;
        }
    }
    ImportRollback(const ImportRollback&) = delete;
    ImportRollback& operator=(const ImportRollback&) = delete;

    // Keeps a copy of the record as it is now (called under the locks of the merge).
    void saveRecord()
    {
        if (scan_.scannerParam)
            previous_ = Kr_1_1::SmartPtr<ScannerParam>(static_cast<ScannerParam*>(scan_.scannerParam->duplicate()));
        recordSaved_ = true;
    }
    void commit() noexcept { done_ = true; }

private:
    Scan2DataBase& scan_;
    Kr_1_1::String name_;
    Kr_1_1::SmartPtr<ScannerParam> previous_;
    bool recordSaved_ = false;
    bool done_ = false;
};

} // namespace

int Scan2DataBase::importV9(const Kr_1_1::String& path)
{
    std::optional<RawScanPaths> paths = RawScanPaths::fromVersion(VersionNum(1, 0, 0, 0, 0));
    RawScanParameters records;
    if (const int r = readRawScanParameters(path.wstr(), *paths, records))
        return r;

    const Kr_1_1::SmartPtr<ScannerParam> converted = ScanParametersConversion::toScannerParam(
        records.start.get(), records.end.get(), records.info.get(), records.hardware.get());
    const std::optional<Kr_1_1::File> file = Kr_1_1::File::fromString(path);
    if (!file || !converted)
        return RESULT_NO_FILE;

    const std::filesystem::path index = paths->getIndexPath();
    if (StgFile::hasStreamDirect(StgName(path), StgName(index)))
        converted->set<Kr_1_1::String>(PAYLOAD_INDEX_NAME, Kr_1_1::String(index.wstring()));
    else  // the converted record's empty value would replace the scan's
        converted->removeAttribute(PAYLOAD_INDEX_NAME);

    // Taken before the scan is renamed, so that a refusal changes nothing and a failure
    // puts the name and record back under the same lock.
    PtDataAccessLock lock(const_scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
    AllocMain hold(true);
    ImportRollback rollback(*this);
    Kr_1_1::String name = file->getFileName();
    if (file->getExtension().compare(Kr_1_1::String(L"qsx")) == 0)
        name = Kr_1_1::String(name.wstr().substr(0, name.wstr().size() - 4));
    setId(name);
    rollback.saveRecord();
    if (!scannerParam)
        scannerParam = Kr_1_1::SmartPtr<ScannerParam>(new ScannerParam());
    if (!AttrContMerger::merge(*scannerParam, *converted, AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE))
        return RESULT_NO_FILE;

    const Kr_1_1::SVec2d<int> size = computeRawScanSize(records.end, scannerParam);
    // The bounded size gives no cells for a record it cannot use.
    if (size.x <= 0 || size.y <= 0)
        return RESULT_RESIZE;
    bool resized;
    {
        ReleaseAllocMain unheld(hold);
        resized = resize(size.y, size.x);
    }
    if (!resized)
        return RESULT_RESIZE;
    // The view describes the grid the store now has.
    viewDef->setNumRows(size.y);
    viewDef->setNumCols(size.x);
    storedNumCols = static_cast<int>(numCols);
    rollback.commit();
    return 0;
}

} // namespace Tz
