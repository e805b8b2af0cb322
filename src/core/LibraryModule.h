#pragma once
// The plug-in's own module record: its commands and runtime classes are filed under it.
#include "host/base/Module.h"

// Made on first use (the first static initialiser of the library asks for it); lives until
// the plug-in is unloaded, destroyed after every other static of the library.
Kr_1_1::Module& theModule();

namespace Tz {

// The same record, under the name the library's first classes used.
inline Kr_1_1::Module& libraryModule()
{
    return theModule();
}

} // namespace Tz
