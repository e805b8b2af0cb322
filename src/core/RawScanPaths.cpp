/*
 * Maps each kind of raw scan entry to its path, chosen by the format number of the held version.
 * The getters only build strings and do not look at the storage. An entry that a format lacks
 * comes back as an empty path or list, so callers must test for that before use. Index, hash list,
 * signature and anchor paths are the same whatever the format.
 */
#include "core/RawScanPaths.h"

#include "host/model/Models.h"
#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

#include <string>

namespace Tz {

namespace {

using std::filesystem::path;

std::wstring key(int n) { return ModelStrings::key(n).wstr(); }

// Joins with the storage separator; never path::operator/, which would join with '/' here.
std::wstring join(const std::wstring& a, const std::wstring& b)
{
    // Without this, an empty directory would give a name with a leading separator.
    if (a.empty())
        return b;
    return a + ELEMENT_SEPARATOR + b;
}

// Format 1 entries live in the scan data directory.
std::wstring inScanDir(const std::wstring& name) { return join(join(key(1), L"1"), name); }

} // namespace

RawScanPaths::RawScanPaths(VersionNum version) : version_(std::move(version))
{
    const int format = version_.getFormatNumber();
    // Another format is only logged and the object still comes into being; its format-dependent
    // getters then fall to their empty answers. The two factories test first and return nullopt,
    // so they never reach this entry.
    if (format != 1 && format != 2) {
        Kr_1_1::String text(L"Unsupported scan format version: ");
        text += version_.getShortReleaseNumbers();
        Models::appendLogMsgExt(text, 1, "RawScanPaths", __LINE__, "Tz::RawScanPaths::RawScanPaths");
    }
}

std::optional<RawScanPaths> RawScanPaths::fromFormatNumber(unsigned formatNumber)
{
    // Compared while still unsigned, so the cast to int below only ever sees 1 or 2.
    if (formatNumber != 1 && formatNumber != 2)
        return std::nullopt;
    return RawScanPaths(VersionNum(int(formatNumber), 0, 0, 0, 0, Kr_1_1::String(FORMAT_LABEL)));
}

std::optional<RawScanPaths> RawScanPaths::fromVersion(const VersionNum& version)
{
    const int format = version.getFormatNumber();
    if (format != 1 && format != 2)
        return std::nullopt;
    return RawScanPaths(version);
}

path RawScanPaths::getScanDataDir() const
{
    switch (getFormatNumber()) {
    case 1: return path(join(key(1), L"1"));
    case 2: return path(L"ScanData");
    default: return {};
    }
}

path RawScanPaths::getDataStreamPath(int32_t n) const
{
    // The number is appended without padding: n = 7 in format 2 gives "ScanData", the separator,
    // then the text of key 33 followed by "7". For an unsupported format the directory is empty
    // and the bare stream name remains, not an empty path.
    return path(join(getScanDataDir().wstring(), key(33) + std::to_wstring(n)));
}

path RawScanPaths::getIndexPath() const { return path(L"Index"); }

path RawScanPaths::getVersionPath() const { return getFormatNumber() == 2 ? path(L"Version") : path(); }

path RawScanPaths::getHashListPath() const { return path(key(57)); }

// Always the hash list's name plus ".sig", so the two must change together.
path RawScanPaths::getSignaturePath() const { return path(key(57) + L".sig"); }

path RawScanPaths::getScanStartParametersPath() const
{
    return getFormatNumber() == 2 ? path(join(L"Parameters", L"Scan0")) : path();
}

path RawScanPaths::getScanEndParametersPath() const
{
    return getFormatNumber() == 2 ? path(join(L"Parameters", L"Scan1")) : path();
}

path RawScanPaths::getScannerHardwareParametersPath() const
{
    return getFormatNumber() == 2 ? path(join(L"Parameters", L"ScannerHardware")) : path();
}

path RawScanPaths::getScannerInfoParametersPath() const
{
    return getFormatNumber() == 2 ? path(join(L"Parameters", L"ScannerInfo")) : path();
}

path RawScanPaths::getV1ParametersPath() const { return getFormatNumber() == 1 ? path(inScanDir(key(37))) : path(); }

// Sits at the top level, unlike the other format 1 entries, which go through inScanDir.
path RawScanPaths::getV1Key0StreamPath() const { return getFormatNumber() == 1 ? path(key(0)) : path(); }

path RawScanPaths::getKey50StreamPath() const
{
    // Both formats use the same name; only format 1 puts it in the scan data directory.
    switch (getFormatNumber()) {
    case 1: return path(inScanDir(key(50)));
    case 2: return path(key(50));
    default: return {};
    }
}

std::vector<path> RawScanPaths::getReferencePicturePaths() const
{
    // An empty list, not a list of empty paths. In format 1 the order is fixed: key 51, then key
    // 42.
    if (getFormatNumber() != 1)
        return {};
    return {path(inScanDir(key(51))), path(inScanDir(key(42)))};
}

path RawScanPaths::getQuorlLiveTrajectoryPath() const
{
    switch (getFormatNumber()) {
    case 1: return path(inScanDir(key(60)));
    // Format 2 keeps this entry under "SP", not under "ScanData".
    case 2: return path(join(L"SP", key(60)));
    default: return {};
    }
}

path RawScanPaths::getAnchorScansDir() const { return path(L"Anchor"); }

path RawScanPaths::getAnchorScansMetadataPath() const { return path(join(L"Anchor", L"Metadata")); }

} // namespace Tz
