#pragma once
// The host's cancel info of a progress bar: cancelled once the user skipped the running
// operation (ProgressBar::isOperationSkipped).
#include "host/model/ProgressBar.h"
#include "host/services/ICancelInfo.h"

namespace Tz {

class ProgressBarCancelInfo : public ICancelInfo {
public:
    bool isCancelled() const override { return ProgressBar::isOperationSkipped(); }
};

} // namespace Tz
