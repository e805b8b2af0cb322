/*
 * Builds the relative entry paths of a raw scan from its format number alone, without looking at
 * any container. The stream paths are built on the scan data directory, so a change to that
 * directory moves the streams as well.
 */
#include "rawscan/RawScanPaths.h"

#include "host/model/Models.h"
#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

#include <string>

namespace Tz {

namespace {

std::wstring key(int n) { return ModelStrings::key(n).wstr(); }

std::wstring join(const std::wstring& a, const std::wstring& b)
{
    // No separator after an empty parent, so a stream of an unknown format stays a plain name at
    // the root.
    if (a.empty())
        return b;
    return a + ELEMENT_SEPARATOR + b;
}

} // namespace

RawScanPaths::RawScanPaths(VersionNum version) : version_(std::move(version))
{
    // Read from the member, because the parameter has already been moved from.
    const int format = version_.getFormatNumber();
    if (format != 1 && format != 2) {
        Kr_1_1::String text(L"Unsupported scan format version: ");
        text += version_.getShortReleaseNumbers();
        Models::appendLogMsgExt(text, 1, "RawScanPaths", __LINE__, "Tz::RawScanPaths::RawScanPaths");
    }
}

std::optional<RawScanPaths> RawScanPaths::fromFormatNumber(unsigned formatNumber)
{
    // Filtered before construction, so an unknown number gives nothing and the constructor has no
    // reason to log.
    if (formatNumber != 1 && formatNumber != 2)
        return std::nullopt;
    return RawScanPaths(VersionNum(int(formatNumber), 0, 0, 0, 0, Kr_1_1::String(FORMAT_LABEL)));
}

std::filesystem::path RawScanPaths::getScanDataDir() const
{
    switch (getFormatNumber()) {
    case 1: return std::filesystem::path(join(key(1), L"1"));
    case 2: return std::filesystem::path(L"ScanData");
    default: return {};
    }
}

std::filesystem::path RawScanPaths::getDataStreamPath(int32_t n) const
{
    return std::filesystem::path(join(getScanDataDir().wstring(), key(33) + std::to_wstring(n)));
}

} // namespace Tz
