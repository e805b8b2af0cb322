#pragma once
// The host commands of the calibration targets and the seam-line self-calibration:
// "Chessboard2:Detect", "EnableSeamLineAnalysisForModelContext", "DoSeamLineAnalysis" and
// "DisableSeamLineAnalysisForModelContext". For now each has the host command's defaults.
#include "host/model/Command.h"

namespace Commands {

class Chessboard2DetectionCommand : public Tz::Command {
public:
    using Tz::Command::Command;
};

class SeamLineEnableCommand : public Tz::Command {
public:
    using Tz::Command::Command;
};

class SeamLineAnalysisCommand : public Tz::Command {
public:
    using Tz::Command::Command;
};

class SeamLineDisableCommand : public Tz::Command {
public:
    using Tz::Command::Command;
};

} // namespace Commands
