#pragma once
// The host command "PtSetObject:ApdArtifactsDetection": runs the APD artifact detection on the
// selected scan and draws what it found into the scan's colours (colour mode 2).
#include "host/model/Command.h"

class PtSetObjectCommand_DetectApdArtifacts : public Tz::Command {
public:
    using Tz::Command::Command;
    ~PtSetObjectCommand_DetectApdArtifacts() override;

    // 1 without a selected point set object, 2 when it holds no scan or one without its
    // angular calibration; otherwise the host's answer.
    std::pair<Accessibility, Switchability> evaluate(const Tz::StateContext& state) const override;
    // The detection's exceptions reach the caller; the colours and the colour mode are then
    // as they were.
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;
    // The host's description with input kind 6.
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> getCommandInputDescription() const override;
};
