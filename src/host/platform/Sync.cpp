/*
 * Forwards critical sections to a recursive mutex and implements events as kernel objects kept in
 * the handle table. SetEvent and ResetEvent look the handle up as an Event, so a handle of another
 * kind is refused like an unknown one. Waits test a flag guarded by the event's mutex, so a signal
 * set before the wait begins isn't lost.
 */
#include "host/platform/Sync.h"

#include <condition_variable>

void InitializeCriticalSection(LPCRITICAL_SECTION) {}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION, DWORD) { return TRUE; }

void EnterCriticalSection(LPCRITICAL_SECTION section) { section->mutex.lock(); }

// The calling thread must own the section, and must leave as many times as it entered before
// another thread can get in.
void LeaveCriticalSection(LPCRITICAL_SECTION section) { section->mutex.unlock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return section->mutex.try_lock() ? TRUE : FALSE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION) {}

namespace {

class Event final : public platform::detail::KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void set()
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        // Waking one waiter is enough for auto-reset, as the first one through clears the flag.
        if (manualReset_)
            cv_.notify_all();
        else
            cv_.notify_one();
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock lock(mutex_);
        DWORD result = platform::detail::waitUntil(
            lock, cv_, [this] { return signalled_; }, milliseconds);
        // The mutex is held again here, so one wait alone consumes the signal. Two set() calls
        // with no wait between them let only one wait through.
        if (result == WAIT_OBJECT_0 && !manualReset_)
            signalled_ = false;
        return result;
    }

private:
    const bool manualReset_;
    bool signalled_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    return platform::detail::addHandle(
        std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    auto e = platform::detail::findHandleAs<Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = platform::detail::findHandleAs<Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->reset();
    return TRUE;
}
