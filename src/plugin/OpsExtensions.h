#pragma once
// Replaceable hooks of the scan operations for the work of the panoramic camera accessory:
// whether a scan object is one of its scans, and its pre-processing job. An empty hook means
// "no accessory": no scan is panoramic, and the job returns no results.
//
// Install and read them through opsExtensions(); the owner sets them at start-up (or a test
// for its scope, see ScopedOpsExtensions) and the operations take a copy per call.
#include "host/base/String.h"
#include "host/model/IOResult.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Tz {

class PtSetObject;

struct OpsExtensions {
    // Whether the scan object is a panoramic-camera scan; empty: never.
    std::function<bool(const PtSetObject&)> isOrvixScan;
    // The pre-processing job for the scans of these UUID texts: a result per UUID text;
    // empty: no results.
    std::function<std::map<Kr_1_1::String, IOMessages::IOResult>(
        std::shared_ptr<IProgress>, std::shared_ptr<ICancelInfo>, const std::vector<Kr_1_1::String>&)>
        doPerform;
};

// A copy of the installed hooks.
OpsExtensions opsExtensions();
void setOpsExtensions(OpsExtensions extensions);

// The hooks' answers, with the defaults of empty hooks.
bool isOrvixScan(const PtSetObject& scan);
std::map<Kr_1_1::String, IOMessages::IOResult> doPerform(std::shared_ptr<IProgress> progress,
                                                         std::shared_ptr<ICancelInfo> cancel,
                                                         const std::vector<Kr_1_1::String>& scans);

// Installs hooks for its scope and puts the previous ones back.
class ScopedOpsExtensions {
public:
    explicit ScopedOpsExtensions(OpsExtensions extensions) : previous_(opsExtensions())
    {
        setOpsExtensions(std::move(extensions));
    }
    ~ScopedOpsExtensions() { setOpsExtensions(std::move(previous_)); }
    ScopedOpsExtensions(const ScopedOpsExtensions&) = delete;
    ScopedOpsExtensions& operator=(const ScopedOpsExtensions&) = delete;

private:
    OpsExtensions previous_;
};

} // namespace Tz
