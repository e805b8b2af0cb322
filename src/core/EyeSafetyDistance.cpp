#include "core/EyeSafetyDistance.h"

namespace Tz {

KELVO_CLASS_DEFINE(EyeSafetyDistance, Kr_1_1::BaseNode, "EyeSafetyDistance")

} // namespace Tz
