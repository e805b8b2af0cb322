#pragma once
// One raw image of the accessory as the imaging library takes it.
#include "host/imvex/Imvex.h"

namespace Tz::Orvix {

using OrvixImage = Imvex::Coloring::Image;

} // namespace Tz::Orvix
