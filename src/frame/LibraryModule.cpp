/*
 * Keeps one module record in a function-local static, built on first call.
 */
#include "frame/LibraryModule.h"

Kr_1_1::Module& theModule()
{
    static Kr_1_1::Module module("kelvoscan");
    return module;
}
