/*
 * Implements Win32-style file calls and some wide-character C runtime calls on POSIX descriptors
 * and std::filesystem. CreateFileW turns a path into a File object registered in the handle table;
 * the calls that take a handle look it up through fileOf, and the shared_ptr they get keeps the
 * descriptor open until they return. The Win32-style calls report failure through SetLastError,
 * while the _w calls return -1 with errno set. Creating, copying and making a folder ask the fault
 * table before they touch the disk.
 */
#include "host/platform/Files.h"

#include "host/platform/Faults.h"
#include "host/platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and, when the path is not empty, the duty to delete that file. Both are
// settled in the destructor, so they wait for the last shared_ptr: a read still running on another
// thread delays the close.
class File final : public platform::detail::KernelObject {
public:
    File(int fd, fs::path deleteOnClose) : fd_(fd), deleteOnClose_(std::move(deleteOnClose)) {}
    ~File() override
    {
        ::close(fd_);
        if (!deleteOnClose_.empty())
            ::unlink(deleteOnClose_.c_str());
    }
    int fd() const { return fd_; }

private:
    const int fd_;
    const fs::path deleteOnClose_;
};

// A null result has already set ERROR_INVALID_HANDLE, so callers only return FALSE.
std::shared_ptr<File> fileOf(HANDLE handle)
{
    auto file = platform::detail::findHandleAs<File>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// The POSIX access modes are not bits to be combined, so reading plus writing needs its own case.
// Access without any of these bits, such as 0, opens read-only.
int openFlags(DWORD access)
{
    const bool read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    if (read && write)
        return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

// O_CLOEXEC keeps the descriptor from leaking into programs started by exec. The 0666 mode matters
// only when a file is created, and the umask narrows it.
int openFile(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); }

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (!fileName || !*fileName || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Asked after the argument check, so a call with bad arguments does not count as a hit.
    if (host::faults().hit("platform.createFile")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const fs::path path = platform::osPath(fileName);
    const int base = openFlags(desiredAccess);
    bool existed = false;
    int fd = -1;
    switch (creationDisposition) {
    case CREATE_NEW:
        fd = openFile(path, base | O_CREAT | O_EXCL);
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        // Creating exclusively first tells whether the file was there.
        fd = openFile(path, base | O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            // CREATE_ALWAYS empties the file it finds; OPEN_ALWAYS keeps the content.
            fd = openFile(path, base | (creationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        break;
    }
    case OPEN_EXISTING:
        fd = openFile(path, base);
        break;
    case TRUNCATE_EXISTING:
        fd = openFile(path, base | O_TRUNC);
        break;
    default:
        break;
    }
    if (fd < 0) {
        platform::detail::setLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // open() accepts a directory for reading, so it has to be refused here unless the caller
    // passed FILE_FLAG_BACKUP_SEMANTICS.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
        !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Kept absolute so that a later change of the working folder deletes the right file.
    fs::path deleteOnClose;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
        std::error_code ec;
        deleteOnClose = fs::absolute(path, ec);
        if (ec)
            deleteOnClose = path;
    }
    HANDLE handle = platform::detail::addHandle(std::make_shared<File>(fd, std::move(deleteOnClose)));
    // Set on success too, because it is how a caller of CREATE_ALWAYS or OPEN_ALWAYS learns that
    // the file was already there. It comes last so that no earlier step can overwrite it.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped)
{
    if (bytesRead)
        *bytesRead = 0;
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!buffer && bytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    // read() may deliver less than asked, so the loop runs until the count is met or the file
    // ends. Asking for 100 bytes with 30 left gets 30, then 0, and returns TRUE with 30 in
    // bytesRead.
    while (done < bytesToRead) {
        ssize_t n = ::read(file->fd(), static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            platform::detail::setLastErrorFromErrno(errno);
            if (bytesRead)
                *bytesRead = done;
            return FALSE;
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    if (bytesRead)
        *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!buffer && bytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t n =
            ::write(file->fd(), static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress would keep the loop spinning, so 0 is reported as a full
        // disk. bytesWritten still tells how much went out before the failure.
        if (n <= 0) {
            platform::detail::setLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            if (bytesWritten)
                *bytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten)
        *bytesWritten = done;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    struct stat st {};
    if (!size || ::fstat(file->fd(), &st) != 0) {
        // A null size skips fstat and leaves errno without meaning, hence the explicit EINVAL.
        platform::detail::setLastErrorFromErrno(size ? errno : EINVAL);
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                 : moveMethod == FILE_END ? SEEK_END
                                           : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t pos = ::lseek(file->fd(), static_cast<off_t>(distance.QuadPart), whence);
    if (pos < 0) {
        // whence is already known to be valid, so EINVAL points to the target offset, as when
        // moving by -10 from position 4.
        if (errno == EINVAL)
            SetLastError(ERROR_NEGATIVE_SEEK);
        else
            platform::detail::setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (newPosition)
        newPosition->QuadPart = pos;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    // Seeking by 0 reads the position without moving it, and that position becomes the file size.
    // With 100 bytes, position 40 keeps the first 40, and position 150 adds 50 zero bytes.
    off_t pos = ::lseek(file->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(file->fd(), pos) != 0) {
        platform::detail::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    auto file = fileOf(handle);
    if (!file)
        return FALSE;
    if (::fsync(file->fd()) != 0) {
        platform::detail::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    if (!existingFileName || !newFileName || !*existingFileName || !*newFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (host::faults().hit("platform.copyFile")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const fs::path from = platform::osPath(existingFileName);
    const fs::path to = platform::osPath(newFileName);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
        SetLastError(ec ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Copying a file onto itself with overwrite would truncate it first.
    if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) {
        SetLastError(failIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    if (!fs::copy_file(from, to, options, ec)) {
        // Arises when failIfExists chose copy_options::none and the target is present.
        if (ec == std::errc::file_exists)
            SetLastError(ERROR_FILE_EXISTS);
        else
            platform::detail::setLastErrorFromErrno(ec.value());
        return FALSE;
    }
    return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
{
    if (filePart)
        *filePart = nullptr;
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::error_code ec;
    fs::path full = fs::absolute(platform::osPath(fileName), ec);
    if (ec) {
        platform::detail::setLastErrorFromErrno(ec.value());
        return 0;
    }
    // lexically_normal folds "." and ".." in the text alone, so the file need not exist.
    const std::wstring text = platform::fromOsPath(full.lexically_normal());
    // The two results count differently: the size needed includes the terminator, the length
    // written does not. For a text of 11 characters, a buffer of 11 is left untouched and the
    // answer is 12; a buffer of 12 is filled and the answer is 11.
    if (text.size() + 1 > bufferLength || !buffer)
        return static_cast<DWORD>(text.size() + 1);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    if (filePart) {
        const size_t slash = text.find_last_of(L'/');
        // A path ending in a slash has no file part, so filePart stays null. Without any slash,
        // npos + 1 wraps to 0 and the whole text is the file part.
        if (slash + 1 < text.size())
            *filePart = buffer + slash + 1;
    }
    return static_cast<DWORD>(text.size());
}

int _waccess(const wchar_t* path, int mode)
{
    // Accepts 0 for existence, 2 for writing, 4 for reading and 6 for both; any other bit is
    // EINVAL.
    if (!path || (mode & ~6) != 0) {
        errno = EINVAL;
        return -1;
    }
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    return ::access(platform::osPath(path).c_str(), how) == 0 ? 0 : -1;
}

int _wmkdir(const wchar_t* path)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (host::faults().hit("platform.mkdir")) {
        errno = EACCES;
        return -1;
    }
    return ::mkdir(platform::osPath(path).c_str(), 0777) == 0 ? 0 : -1;
}

int _wremove(const wchar_t* path)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    const fs::path p = platform::osPath(path);
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link to a directory is unlinked while a real
    // directory is refused.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    return ::unlink(p.c_str()) == 0 ? 0 : -1;
}

int _wstat64i32(const wchar_t* path, struct _stat64i32* buffer)
{
    if (!path || !*path || !buffer) {
        errno = !buffer ? EINVAL : ENOENT;
        return -1;
    }
    struct stat st {};
    // stat() has set errno here, and the caller's buffer is still unchanged.
    if (::stat(platform::osPath(path).c_str(), &st) != 0)
        return -1;
    *buffer = {};
    buffer->st_dev = static_cast<unsigned int>(st.st_dev);
    buffer->st_ino = static_cast<unsigned short>(st.st_ino);
    // Types other than directory and regular file, such as a pipe, get no type bits, only the
    // permissions.
    unsigned short kind = S_ISDIR(st.st_mode) ? _S_IFDIR : S_ISREG(st.st_mode) ? _S_IFREG : 0;
    buffer->st_mode = static_cast<unsigned short>(kind | (st.st_mode & 0777));
    buffer->st_nlink = static_cast<short>(st.st_nlink);
    buffer->st_uid = static_cast<short>(st.st_uid);
    buffer->st_gid = static_cast<short>(st.st_gid);
    buffer->st_rdev = static_cast<unsigned int>(st.st_rdev);
    // The field has 32 bits, so a file of 3 GB reports 2147483647 instead of wrapping to a
    // negative size.
    buffer->st_size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    return 0;
}
