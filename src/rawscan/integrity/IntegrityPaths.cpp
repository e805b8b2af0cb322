#include "rawscan/integrity/IntegrityPaths.h"

#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

namespace Tz::integrity {

Kr_1_1::String hashListPath(const RawScanPaths&) { return ModelStrings::key(57); }

Kr_1_1::String signaturePath(const RawScanPaths& paths) { return hashListPath(paths) + L".sig"; }

Kr_1_1::String v1Key0StreamPath(const RawScanPaths& paths)
{
    return paths.getFormatNumber() == 1 ? ModelStrings::key(0) : Kr_1_1::String(L"");
}

Kr_1_1::String v1ParametersPath(const RawScanPaths& paths)
{
    if (paths.getFormatNumber() != 1)
        return Kr_1_1::String(L"");
    return joinElement(Kr_1_1::String(paths.getScanDataDir().wstring()), ModelStrings::key(37));
}

Kr_1_1::String v1SignaturePath()
{
    return joinElement(Kr_1_1::String(RawScanPaths::fromFormatNumber(1)->getScanDataDir().wstring()),
                       ModelStrings::key(52));
}

} // namespace Tz::integrity
