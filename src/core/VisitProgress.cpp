/*
 * Advances the progress bar in steps counted across calls that share one state.
 */
#include "core/VisitProgress.h"

#include "host/model/ProgressBar.h"

#include <algorithm>

namespace Tz {

int reportVisitProgress(VisitProgress& state, uint64_t points)
{
    if (state.countdown > 1) {
        --state.countdown;
        return 0;
    }
    // For 1000 points a step is 21; it is added to the total when it begins, hence the cap at 100.
    const uint64_t step = (points + 1) / 50 + 1;
    state.countdown = step;
    state.total += step;
    const double percent = std::min(100.0 * static_cast<double>(state.total) / static_cast<double>(points + 1), 100.0);
    ProgressBar::setProgress(percent);
    return ProgressBar::isOperationSkipped() ? 2 : 0;
}

} // namespace Tz
