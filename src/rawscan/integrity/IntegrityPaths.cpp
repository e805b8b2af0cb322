/*
 * Builds the format-1 signature path; the optional is dereferenced without a test because
 * fromFormatNumber returns a value for 1.
 */
#include "rawscan/integrity/IntegrityPaths.h"

#include "core/RawScanPaths.h"

#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

namespace Tz::integrity {

Kr_1_1::String v1SignaturePath()
{
    return joinElement(Kr_1_1::String(RawScanPaths::fromFormatNumber(1)->getScanDataDir().wstring()),
                       ModelStrings::key(52));
}

} // namespace Tz::integrity
