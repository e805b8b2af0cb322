#pragma once
// A picture's bitmap as the host's pictures hand it out. For now only a node that a picture's
// custom data can hand out (or not); its pixels come with the picture API.
#include "host/base/BaseNode.h"

namespace Tz {

class BitmapPS : public Kr_1_1::BaseNode {
};

} // namespace Tz
