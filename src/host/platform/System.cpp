/*
 * Answers a few Windows system calls with their POSIX counterparts: disk space through statvfs,
 * the user name through the password database, number parsing through wcstol and a volume flush
 * through syncfs. The BOOL functions report failure as FALSE with a last-error code, while
 * flushVolumeOf returns its own small codes. The one piece of shared state is the injected
 * free-space value, kept behind a mutex, which GetDiskFreeSpaceExW reads after a successful
 * statvfs.
 */
#include "host/platform/System.h"

#include "host/platform/Faults.h"
#include "host/platform/Handles.h"
#include "host/platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Guards injectedBytes, so a test can change it while other threads ask for free space.
std::mutex injectionMutex;
std::optional<uint64_t> injectedBytes;

std::string loginName()
{
    // sysconf gives -1 when the system names no limit; the buffer then takes 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry and marks that by a null result, so
    // both are tested. The name points into scratch and is copied into the returned string before
    // scratch goes away.
    if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

} // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes)
{
    // Tested before any output is written, so an injected failure leaves the caller's values as
    // they were.
    if (host::faults().hit("platform.diskFree")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A null name means the current directory's volume, as on Windows.
    const std::filesystem::path path =
        directoryName && *directoryName ? platform::osPath(directoryName) : ".";
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        platform::detail::setLastErrorFromErrno(errno);
        return FALSE;
    }
    // The block counts are in units of f_frsize; f_bsize serves only when that is zero. For
    // example, 1000 available blocks of 4096 bytes give 4096000 bytes.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    uint64_t caller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * unit;
    uint64_t totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    // Placed after statvfs, so a missing path still fails while a value is injected. The total is
    // raised where needed to keep free space from exceeding it: 500 injected on a 300-byte volume
    // reports a total of 500.
    if (auto injected = host::injectedFreeSpace()) {
        caller = totalFree = *injected;
        if (total < totalFree)
            total = totalFree;
    }
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = caller;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = total;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = totalFree;
    return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = loginName();
    if (name.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const std::wstring wide = platform::fromOsPath(name);
    // Counts the terminating NUL, so a four-letter name needs 5.
    const auto needed = static_cast<DWORD>(wide.size() + 1);
    // A null buffer is a size query: the caller reads the needed length from size, allocates and
    // calls again.
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(buffer, wide.c_str(), needed);
    *size = needed;
    return TRUE;
}

int _wtoi(const wchar_t* text)
{
    if (!text)
        return 0;
    // wcstol reports overflow only through errno and does not clear it on success, so errno is
    // zeroed first. The saved value is then put back, so a successful parse leaves the caller's
    // errno unchanged.
    const int saved = errno;
    errno = 0;
    const long value = std::wcstol(text, nullptr, 10);
    const bool overflow = errno == ERANGE;
    errno = saved;
    // Where long has 64 bits, 3000000000 parses without ERANGE and only the comparison with
    // INT_MAX catches it. When long itself overflows, wcstol returns its largest or smallest
    // value, so the sign still picks the right limit.
    if (overflow || value > INT_MAX || value < INT_MIN) {
        errno = ERANGE;
        return value > 0 ? INT_MAX : INT_MIN;
    }
    return static_cast<int>(value);
}

namespace host {

void setInjectedFreeSpace(std::optional<uint64_t> bytes)
{
    std::lock_guard lock(injectionMutex);
    injectedBytes = bytes;
}

std::optional<uint64_t> injectedFreeSpace()
{
    std::lock_guard lock(injectionMutex);
    return injectedBytes;
}

} // namespace host

namespace platform {

int flushVolumeOf(std::wstring_view path)
{
    if (path.empty())
        return 15;
    // syncfs needs only some descriptor on the file system, so read-only access is enough and a
    // directory works as well as a file.
    const int fd = ::open(osPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 15;
    const int rc = ::syncfs(fd);
    ::close(fd);
    return rc == 0 ? 0 : 1;
}

} // namespace platform
