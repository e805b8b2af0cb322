/*
 * Keeps one process-wide set of hooks, read and replaced as a whole under a mutex.
 */
#include "plugin/OpsExtensions.h"

#include <mutex>

namespace Tz {

namespace {
std::mutex& extensionsMutex()
{
    // Local to the function, so it is built on first use, even when that comes from another file's
    // static initialiser.
    static std::mutex m;
    return m;
}
OpsExtensions& installed()
{
    static OpsExtensions e;
    return e;
}
} // namespace

OpsExtensions opsExtensions()
{
    std::lock_guard lock(extensionsMutex());
    return installed();
}

void setOpsExtensions(OpsExtensions extensions)
{
    std::lock_guard lock(extensionsMutex());
    installed() = std::move(extensions);
}

bool isOrvixScan(const PtSetObject& scan)
{
    // The lock is released once the copy is back, so the hook may itself read or replace the hooks
    // without deadlock.
    const OpsExtensions e = opsExtensions();
    return e.isOrvixScan && e.isOrvixScan(scan);
}

std::map<Kr_1_1::String, IOMessages::IOResult> doPerform(std::shared_ptr<IProgress> progress,
                                                         std::shared_ptr<ICancelInfo> cancel,
                                                         const std::vector<Kr_1_1::String>& scans)
{
    const OpsExtensions e = opsExtensions();
    if (!e.doPerform)
        return {};
    return e.doPerform(std::move(progress), std::move(cancel), scans);
}

} // namespace Tz
