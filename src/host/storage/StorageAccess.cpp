/*
 * Decides what a storage path refers to and opens, finds or syncs elements accordingly. Each
 * element function converts the path, asks storageKind and then takes the folder or the archive
 * branch. Nothing is cached between calls, so each one sees the disk as it is at that moment.
 * Failures come back as null, an empty optional or false.
 */
#include "host/storage/StorageAccess.h"

#include "host/platform/Faults.h"
#include "host/storage/ArchiveEntry.h"

#include <system_error>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tz::storage {

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to a folder is a Folder.
StorageKind storageKind(const fs::path& root)
{
    if (root.empty())
        return StorageKind::Invalid;
    struct stat st {};
    // Missing is reported only when the path surely doesn't exist, because callers create a folder
    // then. Other errors, such as denied access, give Invalid and stop them.
    if (::stat(root.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? StorageKind::Missing : StorageKind::Invalid;
    if (S_ISDIR(st.st_mode))
        return StorageKind::Folder;
    // A file of 0 bytes can't be a zip and is Invalid.
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        return StorageKind::Archive;
    return StorageKind::Invalid;
}

std::optional<ElementSource> openForRead(const Kr_1_1::String& storage, const ElementPath& element)
{
    const fs::path root = nativeStoragePath(storage);
    const StorageKind kind = storageKind(root);
    if (kind == StorageKind::Archive) {
        ElementSource src;
        src.buf = openArchiveEntry(root, element, src.size);
        if (!src.buf)
            return std::nullopt;
        return src;
    }
    if (kind != StorageKind::Folder)
        return std::nullopt;
    auto buf = std::make_unique<ElementFileBuf>();
    if (!buf->openRead(element.under(root)))
        return std::nullopt;
    ElementSource src;
    // The size must be read before the move, which leaves `buf` null.
    src.size = buf->size();
    src.buf = std::move(buf);
    return src;
}

std::unique_ptr<ElementFileBuf> openForWrite(const Kr_1_1::String& storage, const ElementPath& element,
                                             uint64_t budget)
{
    const fs::path root = nativeStoragePath(storage);
    const StorageKind kind = storageKind(root);
    if (kind != StorageKind::Folder && kind != StorageKind::Missing)
        return nullptr;
    const fs::path file = element.under(root);
    std::error_code ec;
    // For a missing storage this creates the root as well, since the element's parent folder lies
    // in it or is the root itself.
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return nullptr;
    auto buf = std::make_unique<ElementFileBuf>();
    if (!buf->openWrite(file, budget))
        return nullptr;
    return buf;
}

bool hasElement(const Kr_1_1::String& storage, const ElementPath& element)
{
    const fs::path root = nativeStoragePath(storage);
    const StorageKind kind = storageKind(root);
    if (kind == StorageKind::Archive)
        return archiveHasEntry(root, element);
    if (kind != StorageKind::Folder)
        return false;
    std::error_code ec;
    // The error_code overload doesn't throw; an unreadable path simply counts as no element.
    return fs::is_regular_file(element.under(root), ec);
}

uint64_t writeBudget()
{
    host::FaultPlan plan;
    if (host::faults().plan("storage.write", plan))
        return plan.after;
    return ElementFileBuf::NO_LIMIT;
}

namespace {

// fsync needs only an open descriptor, so reading access is enough for files, and folders can't be
// opened for writing at all.
bool syncPath(const fs::path& p, int flags)
{
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool syncFile(const fs::path& file)
{
    return syncPath(file, O_RDONLY);
}

bool syncFolder(const fs::path& folder)
{
    // Syncing the folder makes a new or renamed entry in it durable. O_DIRECTORY makes the call
    // fail if the path is not a folder.
    return syncPath(folder, O_RDONLY | O_DIRECTORY);
}

} // namespace Tz::storage
