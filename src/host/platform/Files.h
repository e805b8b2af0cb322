#pragma once
// File handles and the file-system calls of the C runtime. Paths may use '\' or '/'.
// Failures set GetLastError (Win32 calls) or errno (C runtime calls).
#include "host/platform/Handles.h"
#include "host/platform/WinTypes.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// open(2) underneath. CREATE_ALWAYS truncates, CREATE_NEW fails on an existing file,
// OPEN_EXISTING opens existing files only, OPEN_ALWAYS creates when missing; CREATE_ALWAYS
// and OPEN_ALWAYS leave ERROR_ALREADY_EXISTS when the file was there. Share modes,
// attributes and the template are ignored. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_DELETE_ON_CLOSE unlinks the file at CloseHandle.
// Fault point "platform.createFile": INVALID_HANDLE_VALUE with ERROR_ACCESS_DENIED.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous only: a non-null OVERLAPPED is refused. A read at the end gives TRUE and 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

// Overwrites an existing target unless failIfExists; never copies a file onto itself.
// Fault point "platform.copyFile": FALSE with ERROR_ACCESS_DENIED.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);

// The absolute, lexically normal form (std::filesystem::absolute + lexically_normal); a
// trailing separator is kept and "/" stays "/". Returns the length without the NUL, or the
// buffer size needed (with the NUL) when the buffer is too small, or 0 on failure.
// `filePart` points at the last component in the buffer, or is null when there is none.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);

// access(2): mode 0 exists, 2 writable, 4 readable, 6 both. 0 or -1 with errno.
int _waccess(const wchar_t* path, int mode);
// Creates one folder level. 0 or -1 with errno (EEXIST, ENOENT, ...).
// Fault point "platform.mkdir": -1 with EACCES.
int _wmkdir(const wchar_t* path);
// Removes a file; a folder is refused with EACCES. 0 or -1 with errno.
int _wremove(const wchar_t* path);

// The Windows stat record without the time fields (their names are macros of <sys/stat.h>).
inline constexpr unsigned short _S_IFMT = 0xF000;
inline constexpr unsigned short _S_IFDIR = 0x4000;
inline constexpr unsigned short _S_IFREG = 0x8000;
struct _stat64i32 {
    unsigned int st_dev;
    unsigned short st_ino;
    unsigned short st_mode; // _S_IFDIR or _S_IFREG, plus the permission bits
    short st_nlink;
    short st_uid;
    short st_gid;
    unsigned int st_rdev;
    int32_t st_size;        // clamped to INT32_MAX
};
// 0, or -1 with errno (ENOENT for a missing path).
int _wstat64i32(const wchar_t* path, struct _stat64i32* buffer);
