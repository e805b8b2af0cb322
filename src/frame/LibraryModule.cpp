#include "frame/LibraryModule.h"

namespace Tz {

Kr_1_1::Module& libraryModule()
{
    static Kr_1_1::Module module("kelvoscan");
    return module;
}

} // namespace Tz
