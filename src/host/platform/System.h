#pragma once
// Disk space, the user name and the C runtime's number parsing.
#include "host/platform/WinTypes.h"

#include <optional>
#include <string_view>

// statvfs of the path: bytes free to the caller f_bavail·f_frsize, total f_blocks·f_frsize,
// total free f_bfree·f_frsize. Any output may be null.
// Fault point "platform.diskFree": FALSE with ERROR_ACCESS_DENIED.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes);

// The effective user's login name (passwd entry, else $USER). `size` is the buffer length in
// characters with the NUL; on return it is the length written with the NUL, or the length
// needed with ERROR_INSUFFICIENT_BUFFER.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// The process id (getpid).
DWORD GetCurrentProcessId();

// The leading decimal integer after optional blanks and sign; no digits give 0, and a value
// outside int clamps to INT_MAX / INT_MIN (errno ERANGE).
int _wtoi(const wchar_t* text);

namespace platform {

// Flushes the whole file system that holds `path` (syncfs of the path): 0 on success, 15 when
// the path cannot be opened, 1 when the flush fails. Windows flushes the volume of a drive
// letter; the storage's file system is the Linux counterpart.
int flushVolumeOf(std::wstring_view path);

} // namespace platform

namespace host {

// While set, GetDiskFreeSpaceExW reports this many bytes free (for the caller and in total)
// for any path that exists, so tests can reach a low-space case.
void setInjectedFreeSpace(std::optional<uint64_t> bytes);
std::optional<uint64_t> injectedFreeSpace();

} // namespace host
