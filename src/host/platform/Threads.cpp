/*
 * Provides Windows-style threads, sleeping, thread ids and a performance counter on top of
 * std::thread and the steady clock. _beginthreadex starts a detached std::thread and returns a
 * handle to a Thread object, through which the exit code and the end of the thread can be
 * observed. The process-wide Detached record counts these threads and can hold new ones at a gate.
 * A thread is counted before it starts, passes the gate, runs its function, publishes its exit
 * code and only then leaves the count.
 */
#include "host/platform/Threads.h"

#include "host/platform/Faults.h"
#include "host/platform/HostControl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>

namespace {

// Ids start at 1, which leaves 0 in currentThreadId to mean that the thread has no id yet.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

DWORD newThreadId() { return nextThreadId.fetch_add(1); }

// The threads of _beginthreadex: how many run, and the start gate.
struct Detached {
    std::mutex mutex;
    // Serves two conditions, the opening of the gate and the count reaching zero. Changes are
    // announced with notify_all, because notify_one could wake a waiter of the other kind.
    std::condition_variable cv;
    size_t running = 0;
    bool held = false;
};

// Never destroyed: a detached thread may still leave it while the process exits.
Detached& detached()
{
    static Detached* d = new Detached;
    return *d;
}

void leaveDetached()
{
    Detached& d = detached();
    {
        std::lock_guard lock(d.mutex);
        --d.running;
    }
    d.cv.notify_all();
}

// The running thread shares ownership of this object, so finish has a live target even if the
// caller closes the handle first. done_ is never reset, so a finished thread stays signalled.
class Thread final : public platform::detail::KernelObject {
public:
    void finish(unsigned code)
    {
        {
            // The code and the flag change under one lock, so a reader that sees done_ also sees
            // the final exit code.
            std::lock_guard lock(mutex_);
            exitCode_ = code;
            done_ = true;
        }
        cv_.notify_all();
    }

    DWORD exitCode()
    {
        std::lock_guard lock(mutex_);
        // A start function that itself returns 259 reads the same as one still running; waiting on
        // the handle tells them apart.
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
    {
        // Counting here rather than on the new thread means that detachedThreadsIdle, called right
        // after this function returns, cannot miss a thread the scheduler has not run yet.
        std::lock_guard lock(detached().mutex);
        ++detached().running;
    }
    try {
        std::thread([thread, start, argument, id] {
            // Set before the start function runs, so GetCurrentThreadId there returns the id
            // handed to the creator instead of drawing a new one.
            currentThreadId = id;
            {
                Detached& d = detached();
                std::unique_lock lock(d.mutex);
                d.cv.wait(lock, [&] { return !d.held; });
            }
            // The exit code is published before the count drops, so once detachedThreadsIdle
            // returns true, the exit codes of the counted threads are final.
            thread->finish(start(argument));
            leaveDetached();
        }).detach();
    } catch (const std::system_error&) {
        // The new thread never ran, so its count is taken back here; otherwise an idle wait would
        // never see zero. The id is not reused.
        leaveDetached();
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
    // Reached by threads that _beginthreadex did not make, such as the main thread; they get an id
    // when they first ask.
    if (currentThreadId == 0)
        currentThreadId = newThreadId();
    return currentThreadId;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    // A difference of two counts divided by the frequency gives seconds: 2500000 / 1000000000 is
    // 2.5 ms. The steady clock does not jump when the system time is set.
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

namespace host {

void setNewThreadsHeld(bool held)
{
    Detached& d = detached();
    {
        std::lock_guard lock(d.mutex);
        d.held = held;
    }
    // Opening the gate must release all waiting threads. Closing it does not affect threads that
    // have already passed.
    d.cv.notify_all();
}

bool newThreadsHeld()
{
    std::lock_guard lock(detached().mutex);
    return detached().held;
}

bool detachedThreadsIdle(double timeoutSeconds)
{
    Detached& d = detached();
    std::unique_lock lock(d.mutex);
    const auto idle = [&] { return d.running == 0; };
    double limit = timeoutSeconds;
    // Written as a negation so that NaN takes the same path as a negative value. A watchdog time
    // of zero or less means waiting without limit.
    if (!(limit >= 0.0)) {
        limit = deadlockWatchdog();
        if (limit <= 0.0) {
            d.cv.wait(lock, idle);
            return true;
        }
    }
    // The cap keeps the conversion to clock ticks in range, even for infinity: 1e8 seconds is 1e17
    // nanoseconds, well inside 64 bits. On time-out the result is the condition's value at that
    // moment.
    return d.cv.wait_for(lock, std::chrono::duration<double>(std::min(limit, 1e8)), idle);
}

} // namespace host
