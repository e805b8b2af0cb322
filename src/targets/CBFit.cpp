#include "targets/CBFit.h"

namespace Tz {

KELVO_CLASS_DEFINE(CBFit, Kr_1_1::BaseNode, "CBFit")

} // namespace Tz
