/*
 * Defines the static operation context, keyed by PointSetKey, and constructs it with its own
 * qualified name.
 */
#include "host/model/SphereFit.h"

TZ_HOST_CLASS_DEFINE(Tz::SphereFit, Tz::Object, "ViDir")

namespace Tz {

Operation::Context<PointSetKey,
                   int(const SphereFit*, Kr_1_1::SmartPtr<SelectionEntry>, const Kr_1_1::Mat4d<double>&)>
    SphereFit::revertSensorResponseFunction("SphereFit::revertSensorResponseFunction");

} // namespace Tz
