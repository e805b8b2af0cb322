#pragma once
// The eye-safety distance of a scanner. Runtime class only for now.
#include "core/LibraryClass.h"

namespace Tz {

class EyeSafetyDistance : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();
};

} // namespace Tz
