// The scan's raw scan signature: made for format-1 raw scans, checked for every format.
#include "scan/RawScanDetection.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

#include "rawscan/integrity/DataSigner.h"
#include "rawscan/integrity/IntegrityPaths.h"
#include "rawscan/integrity/RawScanVerification.h"
#include "rawscan/integrity/V1Selection.h"

#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

namespace Tz {

namespace {

constexpr int NOTHING_SIGNED = 256;
constexpr int WRITE_FAILED = 18;
constexpr int NO_RAW_SCAN = 89;

} // namespace

// Returns 0 once the new signature is in place, 256 when there is nothing to sign or signing
// fails, and 18 when storing fails. The cases with 256 end before the storage is written.
int Scan2DataBase::createScanSignature(const Kr_1_1::String& storagePath) const
{
    const std::unique_ptr<RawScanPaths> paths = storagePath.isEmpty() ? nullptr : detectRawScanPaths(storagePath.wstr());
    if (!paths)
        return NOTHING_SIGNED;
    const std::vector<char> content = collectV1Selection(storagePath, *paths);
    if (content.empty())
        return NOTHING_SIGNED;
    std::vector<char> signature;
    if (!DataSigner::createSignature(signature, content))
        return NOTHING_SIGNED;

    // Written beside the old signature and renamed over it, so a failure keeps the old one.
    const Kr_1_1::String element = integrity::v1SignaturePath();
    const Kr_1_1::String temporary = element + L".new";
    {
        // The inner scope destroys the stream before the rename, so the element is no longer open
        // for writing by then.
        ZipExtOStream out{StgName(storagePath), StgName(temporary)};
        if (!out.isOpen())
            return WRITE_FAILED;
        out.write(signature.data(), static_cast<std::streamsize>(signature.size()));
        // Buffered data may reach the storage only on closing, so success is judged here and not
        // after write. On failure the partial element is removed.
        if (!out.close()) {
            StgFile::removeElementDirect(storagePath, temporary);
            return WRITE_FAILED;
        }
    }
    if (StgFile::renameElementDirect(storagePath, temporary, element) != 0) {
        StgFile::removeElementDirect(storagePath, temporary);
        return WRITE_FAILED;
    }
    return 0;
}

// The path is copied under the lock, and the signing with its file access then runs without it.
int Scan2DataBase::createScanSignature() const
{
    Kr_1_1::String path;
    {
        ScanWriteLockGuard lock(this);
        path = fileInfo.stringPath;
    }
    return createScanSignature(path);
}

// Gives 89 for an empty path or one where no raw scan is detected; otherwise the result of
// verifyRawScanSignature is passed on unchanged.
int Scan2DataBase::verifyScanSignature(const Kr_1_1::String& storagePath) const
{
    const std::unique_ptr<RawScanPaths> paths = storagePath.isEmpty() ? nullptr : detectRawScanPaths(storagePath.wstr());
    if (!paths)
        return NO_RAW_SCAN;
    return verifyRawScanSignature(storagePath, *paths);
}

int Scan2DataBase::verifyScanSignature() const
{
    Kr_1_1::String path;
    {
        ScanWriteLockGuard lock(this);
        path = fileInfo.stringPath;
    }
    return verifyScanSignature(path);
}

} // namespace Tz
