#pragma once
// Stands in for the raw scan folder detection in the scan's tests: a storage path counts as a
// raw scan of a format while a script for it lives. Link RawScanStub.cpp into the test
// executable itself (it replaces the plug-in's own definition).
#include <string>

namespace Tz::testsupport {

class RawScanScript {
public:
    RawScanScript(std::wstring path, unsigned formatNumber);
    ~RawScanScript();
    RawScanScript(const RawScanScript&) = delete;
    RawScanScript& operator=(const RawScanScript&) = delete;

    // How many detections were asked for since the process started.
    static unsigned long detections();

private:
    std::wstring path_;
};

} // namespace Tz::testsupport
