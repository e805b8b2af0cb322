/*
 * Fills in the fixed time constants of a scan recording; the camera type selects none of them and
 * only decides whether a warning is logged, type 2 being the silent one.
 */
#include "core/ScanDurationParams.h"

#include "host/model/Models.h"

namespace Tz {

ScanDurationParams::ScanDurationParams(int cameraType)
    : scanBaseTime(36.62), exposureTime(0.2945), colorBaseTime(16.66), colorTurnTime(40.31),
      pictureTime(1.0276), extraExposureTime(0.89456), modeFactor1(5.05), modeFactor2(0.5)
{
    if (cameraType != 2)
        Models::appendLogMsgExt(Kr_1_1::String::format("Unknown or unsupported camera type %d", cameraType), 3,
                                "UpdateScanViewDependentValues", __LINE__,
                                "Tz::ScanDurationParams::ScanDurationParams");
}

} // namespace Tz
