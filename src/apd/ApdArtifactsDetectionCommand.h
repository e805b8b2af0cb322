#pragma once
// The host command "PtSetObject:ApdArtifactsDetection". For now it has the host command's
// defaults: offered, and doing nothing when executed.
#include "host/model/Command.h"

class PtSetObjectCommand_DetectApdArtifacts : public Tz::Command {
public:
    using Tz::Command::Command;
};
