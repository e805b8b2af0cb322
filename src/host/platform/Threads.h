#pragma once
// Threads, sleeping, thread ids and the high-resolution counter.
#include "host/platform/Handles.h"
#include "host/platform/WinTypes.h"

inline constexpr DWORD STILL_ACTIVE = 259;

using _beginthreadex_proc_type = unsigned(__stdcall*)(void*);

// Runs `start(argument)` on a new thread and returns a waitable handle (signalled when the
// thread has ended), or 0 with errno set when no thread could be made. Security and stack
// size are ignored; a non-zero initFlag (CREATE_SUSPENDED) is refused with EINVAL.
// `threadId` receives the id that GetCurrentThreadId gives on the new thread.
// Fault point "platform.beginThread": the thread is not created (errno EAGAIN).
uintptr_t _beginthreadex(void* security, unsigned stackSize, _beginthreadex_proc_type start,
                         void* argument, unsigned initFlag, unsigned* threadId);

// STILL_ACTIVE while the thread runs, then what its function returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Sleep(0) yields the rest of the time slice. Real milliseconds (not scaled).
void Sleep(DWORD milliseconds);

// Stable for the life of a thread, unique in the process and never 0.
DWORD GetCurrentThreadId();

// Nanoseconds of the steady clock; the frequency is 1e9.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace host {

// While held, every thread that _beginthreadex makes waits before its start function until
// the hold is released, so a test can look at a caller before its detached thread has run.
// (testkit::ThreadStartGate holds for its scope.)
void setNewThreadsHeld(bool held);
bool newThreadsHeld();

// Waits until no thread of _beginthreadex is running (held ones count as running).
// timeoutSeconds is the caller's own, in real seconds; a negative value waits without a
// time-out, but at most the deadlock watchdog's time when that is on. False on time-out.
// (functorThreadsIdle covers the functor threads only.)
bool detachedThreadsIdle(double timeoutSeconds);

} // namespace host
