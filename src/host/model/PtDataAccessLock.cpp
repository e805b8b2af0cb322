/*
 * Supplies the timed wait that the inline acquire falls back on when a single try is refused in
 * lock modes other than 0 and 1, and keeps two process-wide call counters.
 */
#include "host/model/PtDataAccessLock.h"

#include "host/platform/HostControl.h"

#include <atomic>

namespace Tz {
namespace {

std::atomic<uint64_t> timedWaitCalls{0};
std::atomic<uint64_t> dialogCalls{0};

} // namespace

bool PtDataAccessLock::tryLockTimeout()
{
    timedWaitCalls.fetch_add(1, std::memory_order_relaxed);
    if (!scan)
        return false;
    // Until release resets it, a further wait keeps the first start time.
    if (!waitTimer)
        waitTimer = std::make_unique<Time>(Time::getCurrentTime());
    return scan->tryLockFor(accessMode, host::scaledTimeout(timeout));
}

void PtDataAccessLock::destroyDialog() { dialogCalls.fetch_add(1, std::memory_order_relaxed); }

uint64_t PtDataAccessLock::tryLockTimeoutCalls() { return timedWaitCalls.load(std::memory_order_relaxed); }
uint64_t PtDataAccessLock::destroyDialogCalls() { return dialogCalls.load(std::memory_order_relaxed); }

} // namespace Tz
