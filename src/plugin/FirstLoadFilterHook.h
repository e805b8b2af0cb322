#pragma once
// The scan load's first-load filter hook: the library's filter set of the default filter
// settings (FilterFirstLoad, hardware concurrency).
#include "scan/LoadExtensions.h"

#include <memory>

namespace Tz {

// The filter set of the settings, as the hook hands it to the load.
std::unique_ptr<FirstLoadFilter> makeFirstLoadFilter(const DefaultFilterSettings& settings);

// Set at attach; removal at detach takes the hook away only while it is still this library's
// (a test or host may have put its own in).
void installFirstLoadFilter();
void removeFirstLoadFilter();

} // namespace Tz
