#pragma once
// The host's "ViDir" and "VuVaz2" module records as the library entry found them at load.
#include "host/base/Module.h"

namespace Tz::Modules {

// Null before a successful load and again after unloading.
const Kr_1_1::Module* getViDir();
const Kr_1_1::Module* getVuVaz2();

// For the library entry only: the records found at load, and (nullptr, nullptr) at unload.
void setHostModules(const Kr_1_1::Module* viDir, const Kr_1_1::Module* vuVaz2);

} // namespace Tz::Modules
