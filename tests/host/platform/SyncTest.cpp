/*
 * Drives the Win32-style events, critical sections, interlocked calls, threads and performance
 * counter with real threads, and checks return values and error codes. Test and worker threads
 * share handles, atomics and locals captured by reference, so a test joins its threads, or waits
 * for them to end, before it reads a plain variable they wrote. The start-gate test needs its
 * order: the gate must be gone before the wait for idle threads can succeed. Changes to host
 * settings and faults are undone by the test itself or by a scope object.
 */
#include "host/platform/HostControl.h"
#include "host/platform/Sync.h"
#include "host/platform/Threads.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/ThreadStartGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Win32 waits are not scaled by the host time-out scale (0.01 in the tests): 50 ms are 50 ms.
TEST(Event, WaitGivesSignalledTimeoutOrFailed)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);

    // The clock is read before the wait starts, so the measured time can only be longer than the
    // wait itself and the lower bound of 50 ms holds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(manual, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(WAIT_TIMEOUT, 258u);

    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // The second successful wait in a row shows that waiting does not use up a manual-reset
    // signal. Only ResetEvent clears it, as the time-out after it proves.
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0) << "manual reset stays set";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // The third argument of CreateEventW made this event signalled, so the first wait succeeds
    // with no SetEvent, and that same wait clears it for the second.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "created signalled";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "auto reset lets one through";

    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    // The handle is used after CloseHandle on purpose. The last error is read before the next wait
    // or SetEvent on a bad handle can overwrite it.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
}

TEST(Event, SetOnAnotherThreadWakesTheWaiter)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([event] {
        // The sleep makes it likely that the main thread is already waiting. If the set should
        // still come first, a manual-reset event stays signalled and the wait succeeds anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    // The join comes before CloseHandle so that the handle cannot be closed while SetEvent is
    // still using it.
    setter.join();
    CloseHandle(event);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0)
                ++through;
        });
    // The next set waits until the count has reached i. An auto-reset event holds one signal at
    // most, so two sets with no waiter released in between would merge and leave one waiter
    // blocked until its time-out.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(SetEvent(event));
        // Polls at most 10000 times with a pause of 1 ms, so a lost wake-up ends in a failed
        // expectation and not in an endless loop.
        for (int spin = 0; spin < 10000 && through.load() < i; ++spin)
            Sleep(1);
        Sleep(20); // room for a wrong second pass to show
        EXPECT_EQ(through.load(), i) << "one set lets exactly one waiter through";
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(through.load(), 4);
    CloseHandle(event);
}

TEST(Event, InfiniteWaitGivesUpAtTheDeadlockWatchdog)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The limit stays in force after the test, so the old value is kept here and put back before
    // the handle is closed.
    const double saved = host::deadlockWatchdog();
    host::setDeadlockWatchdog(0.05);
    // Nothing ever sets this event. An infinite wait cut off by the watchdog reports WAIT_FAILED
    // with ERROR_TIMEOUT, unlike a finite wait that runs out, which returns WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    host::setDeadlockWatchdog(saved);
    CloseHandle(event);
}

TEST(CriticalSection, RecursesOnOneThreadAndExcludesOthers)
{
    CRITICAL_SECTION cs;
    EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Starts as true, so the expectation below fails unless the other thread really was refused
    // and wrote false. The join in the same statement makes the plain bool readable afterwards.
    bool otherGot = true;
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs) != FALSE; }).join();
    EXPECT_FALSE(otherGot);
    // Two enters and one successful try make three levels, and the section becomes free for others
    // only after the third leave.
    for (int i = 0; i < 3; ++i)
        LeaveCriticalSection(&cs);
    std::thread([&] {
        // The thread that got the section must also leave it, since ownership belongs to the
        // thread and the section has to be free before it is deleted.
        otherGot = TryEnterCriticalSection(&cs) != FALSE;
        if (otherGot)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, AndInterlockedKeepCountsExactUnderThreads)
{
    static CRITICAL_SECTION cs; // usable without an initialiser run, like the library's statics
    InitializeCriticalSection(&cs);
    // A plain integer with no atomic access, so only the critical section keeps its count exact.
    // The nested enter adds a second demand: the inner leave must not let another thread in.
    int64_t guarded = 0;
    LONG counter = 0;
    LONG64 wide = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                ++guarded;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd64(&wide, 3);
            }
        });
    for (auto& t : threads)
        t.join();
    // 8 threads times 20000 rounds give 160000, and adding 3 each time gives 480000. A single lost
    // update would show.
    EXPECT_EQ(guarded, 160000);
    EXPECT_EQ(counter, 160000);
    EXPECT_EQ(wide, 480000);
    // Decrement returns the new value, while compare-exchange and exchange return the previous
    // one. So 160000 becomes 159999, the comparison with 1 changes nothing, the comparison with
    // 159999 stores 7, and the last exchange returns that 7 and leaves 1.
    EXPECT_EQ(InterlockedDecrement(&counter), 159999);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 1), 159999) << "no exchange on a mismatch";
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 159999), 159999);
    EXPECT_EQ(InterlockedExchange(&counter, 1), 7);
    EXPECT_EQ(counter, 1);
}

namespace {
// Shared by a test and the thread that runs recordId. The thread holds only a pointer, so the
// object must outlive it, and id may be read only once the thread has ended.
struct ThreadSeen {
    DWORD id = 0;
    HANDLE release = nullptr;  // the thread ends once the test has seen it running
};

// Stores the id first and then stays alive until the release event is set, which lets the test see
// a running thread. Without an event it returns at once. A failed wait also ends the loop, as only
// a time-out repeats it. The return value becomes the exit code.
unsigned __stdcall recordId(void* arg)
{
    auto* seen = static_cast<ThreadSeen*>(arg);
    seen->id = GetCurrentThreadId();
    // Host waits are scaled down in tests: wait again until the release comes.
    while (seen->release && WaitForSingleObject(seen->release, 10000) == WAIT_TIMEOUT) {
    }
    return 42;
}
} // namespace

TEST(Thread, BeginThreadExGivesAWaitableHandleAndItsId)
{
    ThreadSeen seen;
    seen.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned id = 0;
    auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, recordId, &seen, 0, &id));
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    // Asked before the release is set; otherwise the thread could already have ended and the code
    // would be 42.
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(SetEvent(seen.release));
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seen.id, id);
    EXPECT_NE(seen.id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(seen.release));

    host::testkit::FaultScope fault("platform.beginThread");
    // With the fault active the start fails before recordId runs, so the release handle closed
    // above is not used again.
    EXPECT_EQ(_beginthreadex(nullptr, 0, recordId, &seen, 0, &id), 0u);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(Thread, IdsAreStablePerThreadAndDistinct)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // The calling thread's id goes in first, so eight more distinct ids make nine. The threads
    // need not overlap in time, so the count would also drop if an ended thread's id were given to
    // a later one.
    std::set<DWORD> ids{mine};
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const DWORD a = GetCurrentThreadId();
            const DWORD b = GetCurrentThreadId();
            std::lock_guard lock(m);
            EXPECT_EQ(a, b);
            ids.insert(a);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 9u);
}

TEST(Thread, PerformanceCounterCountsNanoseconds)
{
    LARGE_INTEGER f{}, a{}, b{};
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    // At 1000000000 ticks per second one tick is a nanosecond: the 10 ms sleep must show as at
    // least 10000000 ticks, and the upper bound stands for ten seconds.
    EXPECT_EQ(f.QuadPart, 1000000000);
    EXPECT_TRUE(QueryPerformanceCounter(&a));
    Sleep(10);
    Sleep(0);
    EXPECT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart - a.QuadPart, 10000000);
    EXPECT_LT(b.QuadPart - a.QuadPart, 10000000000);
}

namespace {

// Adds one to the atomic counter that the argument points to. The counter belongs to the test and
// must outlive every thread started with it.
unsigned __stdcall countUp(void* argument)
{
    ++*static_cast<std::atomic<int>*>(argument);
    return 0;
}

} // namespace

TEST(Thread, StartGateHoldsNewThreadsAndIdleWaitsForThemAll)
{
    std::atomic<int> ran{0};
    {
        host::testkit::ThreadStartGate gate;
        EXPECT_TRUE(host::newThreadsHeld());
        for (int i = 0; i < 4; ++i) {
            auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, countUp, &ran, 0, nullptr));
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT) << "held before its function";
            // Closing the handle does not end the thread. From here on the test can follow it only
            // through the counter and detachedThreadsIdle.
            CloseHandle(h);
        }
        EXPECT_FALSE(host::detachedThreadsIdle(0.02)) << "held threads count as running";
        EXPECT_EQ(ran.load(), 0);
    }
    EXPECT_FALSE(host::newThreadsHeld());
    // Must come before the counter is read: no handles are left to wait on, and the threads may
    // only just have been let go by the gate.
    EXPECT_TRUE(host::detachedThreadsIdle(10.0));
    EXPECT_EQ(ran.load(), 4);
    {
        host::testkit::FaultScope fault("platform.beginThread");
        EXPECT_EQ(_beginthreadex(nullptr, 0, countUp, &ran, 0, nullptr), 0u);
    }
    EXPECT_TRUE(host::detachedThreadsIdle(0.0)) << "a thread that was never made is not waited for";
}
