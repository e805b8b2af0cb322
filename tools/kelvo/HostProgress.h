#pragma once
// The host's progress object shown on a progress display.
#include "kelvo/ProgressDisplay.h"

#include "host/services/Progress.h"

namespace kelvo::cli {

// Every fraction or text set on progress reaches sink together with the other half of the
// state. Both must outlive every later call on progress.
void showProgressOn(Progress& progress, ProgressSink& sink);

} // namespace kelvo::cli
