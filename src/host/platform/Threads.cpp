#include "host/platform/Threads.h"

#include "host/platform/Faults.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <sched.h>
#include <system_error>
#include <thread>

namespace {

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

DWORD newThreadId() { return nextThreadId.fetch_add(1); }

class Thread final : public platform::detail::KernelObject {
public:
    void finish(unsigned code)
    {
        {
            std::lock_guard lock(mutex_);
            exitCode_ = code;
            done_ = true;
        }
        cv_.notify_all();
    }

    DWORD exitCode()
    {
        std::lock_guard lock(mutex_);
        return done_ ? exitCode_ : STILL_ACTIVE;
    }

    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock lock(mutex_);
        return platform::detail::waitUntil(lock, cv_, [this] { return done_; }, milliseconds);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    DWORD exitCode_ = 0;
};

} // namespace

uintptr_t _beginthreadex(void*, unsigned, _beginthreadex_proc_type start, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    if (!start || initFlag != 0) {
        errno = EINVAL;
        return 0;
    }
    if (host::faults().hit("platform.beginThread")) {
        errno = EAGAIN;
        return 0;
    }
    auto thread = std::make_shared<Thread>();
    const DWORD id = newThreadId();
    try {
        std::thread([thread, start, argument, id] {
            currentThreadId = id;
            thread->finish(start(argument));
        }).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(platform::detail::addHandle(thread));
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto thread = platform::detail::findHandleAs<Thread>(handle);
    if (!thread || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->exitCode();
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
        sched_yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId()
{
    if (currentThreadId == 0)
        currentThreadId = newThreadId();
    return currentThreadId;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}
