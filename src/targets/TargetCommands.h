#pragma once
// The host commands of the calibration targets and the seam-line self-calibration:
// "Chessboard2:Detect", "EnableSeamLineAnalysisForModelContext", "DoSeamLineAnalysis" and
// "DisableSeamLineAnalysisForModelContext".
//
// The analysis runs on the first selected object's scan and applies an accepted result to
// its points; every run leaves its record as field 10 of the scan's scanner parameters. The
// scan load starts it by name after a raw load, on the loading thread.
#include "host/model/Command.h"
#include "host/services/ICancelInfo.h"

#include <memory>

namespace Commands {

// Finds checkerboard targets in the selected scan (Tz::CBFit with the default criteria).
// evaluate: 3 when a usable scan is at hand; 2 without one or with its points write-locked; 1
// when the point selection's scan object is not below the first selected object. execute: the
// finder's run (after loading the scan when needed), always an empty result; without a scan or
// after a failed load, the host's default execution.
class Chessboard2DetectionCommand : public Tz::Command {
public:
    using Tz::Command::Command;
    std::pair<Accessibility, Switchability> evaluate(const Tz::StateContext& state) const override;
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> getCommandInputDescription() const override;
};

// Allows the automatic analysis on load for the state's model context.
class SeamLineEnableCommand : public Tz::Command {
public:
    using Tz::Command::Command;
    std::pair<Accessibility, Switchability> evaluate(const Tz::StateContext& state) const override;
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;
};

class SeamLineAnalysisCommand : public Tz::Command {
public:
    using Tz::Command::Command;
    std::pair<Accessibility, Switchability> evaluate(const Tz::StateContext& state) const override;
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> getCommandInputDescription() const override;

    // Tests: the cancel info the next analyses pass to the compensation (none by default).
    static void setCancelInfoForTests(std::shared_ptr<Tz::ICancelInfo> cancel);
};

// Suppresses the automatic analysis on load for the state's model context.
class SeamLineDisableCommand : public Tz::Command {
public:
    using Tz::Command::Command;
    std::pair<Accessibility, Switchability> evaluate(const Tz::StateContext& state) const override;
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;
};

} // namespace Commands
