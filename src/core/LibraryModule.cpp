#include "core/LibraryModule.h"

Kr_1_1::Module& theModule()
{
    static Kr_1_1::Module module("kelvoscan");
    // The overwrite question of the raw scan writer (one argument, the path).
    static const bool strings = (module.addStringResource(524, Kr_1_1::String(L"Overwrite %ls?")), true);
    (void)strings;
    return module;
}
