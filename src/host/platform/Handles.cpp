/*
 * Keeps one mutex-guarded map from numeric handle values to shared kernel objects, and a
 * last-error code per thread. Closing or waiting takes a shared pointer from the table and goes on
 * outside the table's lock, so a long wait doesn't hold up calls on other handles. The virtual
 * wait decides what waiting means for an object, and waitUntil holds the time-out rules such an
 * override can use. The errno mapping gives C runtime failures a Win32 code in the same per-thread
 * slot.
 */
#include "host/platform/Handles.h"

#include "host/platform/HostControl.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unordered_map>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

class HandleTable {
public:
    HANDLE add(std::shared_ptr<platform::detail::KernelObject> object)
    {
        std::lock_guard lock(mutex_);
        // Stepped before use, so the first handle is 0x1004 and the next 0x1008. Removal doesn't
        // give a value back.
        next_ += 4;
        objects_.emplace(next_, std::move(object));
        return reinterpret_cast<HANDLE>(next_);
    }

    std::shared_ptr<platform::detail::KernelObject> find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        // The caller gets its own reference, so the object survives a CloseHandle from another
        // thread in the middle of a call.
        return it == objects_.end() ? nullptr : it->second;
    }

    std::shared_ptr<platform::detail::KernelObject> remove(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end())
            return nullptr;
        // Moved out before the erase, so the last reference can drop in the caller once the mutex
        // is free. A destructor run under the lock would block other handle calls, and deadlock if
        // it used the table.
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    uintptr_t next_ = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<platform::detail::KernelObject>> objects_;
};

HandleTable& table()
{
    static HandleTable* instance = new HandleTable; // outlives threads still running at exit
    return *instance;
}

} // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL CloseHandle(HANDLE handle)
{
    auto object = table().remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A file closes (and deletes itself on close) when the last user lets go, which is here
    // unless another thread is inside a call on the same handle.
    object.reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto object = table().find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds);
}

namespace platform::detail {

DWORD KernelObject::wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

void setLastErrorFromErrno(int error)
{
    // Stays in force for an errno value without a case below.
    DWORD code = ERROR_GEN_FAILURE;
    switch (error) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR:
    case ENAMETOOLONG: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    case EMFILE:
    case ENFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case ENOSPC:
    case EDQUOT: code = ERROR_DISK_FULL; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    default: break;
    }
    SetLastError(code);
}

HANDLE addHandle(std::shared_ptr<KernelObject> object) { return table().add(std::move(object)); }

std::shared_ptr<KernelObject> findHandle(HANDLE handle) { return table().find(handle); }

DWORD waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                const std::function<bool()>& ready, DWORD milliseconds)
{
    using namespace std::chrono;
    // With 0 milliseconds the condition is still tested, so one already met gives WAIT_OBJECT_0,
    // not WAIT_TIMEOUT.
    if (milliseconds != INFINITE) {
        if (!cv.wait_for(lock, duration<int64_t, std::milli>(milliseconds), ready))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    // Read once, so a change to the watchdog doesn't affect a wait already in progress.
    const double watchdog = host::deadlockWatchdog();
    if (watchdog <= 0.0) {
        cv.wait(lock, ready);
        return WAIT_OBJECT_0;
    }
    if (cv.wait_for(lock, duration<double>(watchdog), ready))
        return WAIT_OBJECT_0;
    std::fprintf(stderr, "[kelvo] INFINITE wait gave up after the %g s deadlock watchdog\n",
                 watchdog);
    SetLastError(ERROR_TIMEOUT);
    return WAIT_FAILED;
}

} // namespace platform::detail
