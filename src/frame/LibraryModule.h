#pragma once
// The plug-in's own module record: its runtime classes are filed under it.
#include "host/base/Module.h"

namespace Tz {

// Made on first use; lives until the plug-in is unloaded.
Kr_1_1::Module& libraryModule();

} // namespace Tz
