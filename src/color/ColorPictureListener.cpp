#include "color/ColorPictureListener.h"

namespace Tz {

bool ColorPictureListener::process(const VarnelBusLiteMessage&) { return true; }

} // namespace Tz
