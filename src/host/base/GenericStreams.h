#pragma once
// The host's generic byte streams are the standard streams.
#include <istream>
#include <ostream>

namespace Tz {

using GenericIstream = std::istream;
using GenericOstream = std::ostream;

} // namespace Tz
