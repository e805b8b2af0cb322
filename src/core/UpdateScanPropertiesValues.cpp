/*
 * Finds the free space on the volume that holds a path, as a number in MiB or as rounded text. The
 * path is first reduced to a folder: itself when it is a valid directory, otherwise the parent
 * directory of the file it names. Each failure on the way is logged and returns false, which the
 * text form shows as "?".
 */
#include "core/UpdateScanPropertiesValues.h"

#include "host/base/File.h"
#include "host/model/Models.h"
#include "host/platform/System.h"

#include <cmath>

namespace Tz {

namespace {

void logError(const Kr_1_1::String& text, int line)
{
    Models::appendLogMsgExt(text, 1, "UpdateScanViewDependentValues", line,
                            "Tz::UpdateScanPropertiesValues::calcFreeDiskSpace");
}

} // namespace

bool UpdateScanPropertiesValues::calcFreeDiskSpace(const Kr_1_1::String& path, double& freeMiB)
{
    Kr_1_1::String folder;
    const auto dir = Kr_1_1::Directory::fromString(path);
    if (dir && dir->isValid()) {
        folder = path;
    } else {
        const auto file = Kr_1_1::File::fromString(path);
        if (!file) {
            logError(Kr_1_1::String(L"The given path ") + path + L"is neither a valid file nor directory", __LINE__);
            return false;
        }
        const auto parent = file->getDirectory();
        if (!parent) {
            logError(Kr_1_1::String(L"Could not obtain directory of file ") + file->getPath(), __LINE__);
            return false;
        }
        folder = parent->getPath();
    }
    // Windows refuses a bare drive here; on Linux only the empty path names no volume.
    if (folder.isEmpty()) {
        logError(Kr_1_1::String::format("The path %ls is invalid, cannot compute the free disk space for it.",
                                        folder.c_str()),
                 __LINE__);
        return false;
    }
    // The first output counts the bytes available to the caller, which under a disk quota can be
    // fewer than the volume has free.
    ULARGE_INTEGER bytes{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &bytes, nullptr, nullptr)) {
        logError(Kr_1_1::String::format("Failed to compute the free disk space for path: %ls", folder.c_str()),
                 __LINE__);
        return false;
    }
    // 1048576 bytes are one MiB, so 1572864 bytes give 1.5; freeMiB is written only on success.
    freeMiB = static_cast<double>(bytes.QuadPart) / 1048576.0;
    return true;
}

Kr_1_1::String UpdateScanPropertiesValues::inqFreeDiskSpaceString(const Kr_1_1::String& path)
{
    double freeMiB = 0.0;
    if (!calcFreeDiskSpace(path, freeMiB))
        return Kr_1_1::String(L"?");
    Kr_1_1::String text(L"");
    // Halves round away from zero, so 1.5 MiB is shown as 2.
    text += std::round(freeMiB);
    return text;
}

} // namespace Tz
