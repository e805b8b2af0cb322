#pragma once
// The library's exported entry, as the loader calls it.
#include "host/platform/WinTypes.h"

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
