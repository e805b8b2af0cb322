#pragma once
// Kernel handles: one thread-safe table maps HANDLE values to the objects behind them
// (events, threads, files). Values are never reused, so a stale handle stays invalid.
//
// Win32 waits take real milliseconds: the host time-out scale is for the host's own waits
// (locks, thread joins), not for what the library asks of the OS. With the deadlock watchdog
// on, an INFINITE wait gives WAIT_FAILED (last error ERROR_TIMEOUT) once the watchdog time
// has passed, instead of hanging the run.
#include "host/platform/WinTypes.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

DWORD GetLastError();
void SetLastError(DWORD error);

// FALSE with ERROR_INVALID_HANDLE for a value that is not in the table.
BOOL CloseHandle(HANDLE handle);

// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT, or WAIT_FAILED for a bad or unwaitable handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace platform::detail {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Only waitable objects override this; the default refuses the wait.
    virtual DWORD wait(DWORD milliseconds);
};

HANDLE addHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> findHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(findHandle(handle));
}

// The Win32 error of an errno value, stored as the last error.
void setLastErrorFromErrno(int error);

// The one wait of the kernel objects: 0 / 258 / WAIT_FAILED under the rules above. `ready`
// is checked under `lock`.
DWORD waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                const std::function<bool()>& ready, DWORD milliseconds);

} // namespace platform::detail
