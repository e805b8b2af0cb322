#pragma once
// What the library's static initialisation builds, as far as others ask about it.
#include <span>

namespace Tz::frame {

// The rows of the library's runtime class table (1 to 58, in table order) whose classes are
// not part of the library yet, so that no record of theirs is made at load.
std::span<const int> missingClassRows();

} // namespace Tz::frame
