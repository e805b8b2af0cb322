/*
 * Holds the single instantiations that the header's extern declarations refer to.
 */
#include "filters/FastRingBuf.h"

namespace Tz {

template class FastRingBuf<double>;
template class FastRingBuf<Kr_1_1::Vec3d<double>>;

} // namespace Tz
