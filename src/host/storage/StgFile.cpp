/*
 * Opens, deletes and edits a project storage on disk. An StgFile object holds a path and an open
 * flag, and its streams are handed out only while that flag is set. The static operations need no
 * open object: they check their names first, then ask the fault point, then look at the kind of
 * storage, and only then touch the disk. Copies and renames sync the data before the new name
 * appears and the folder afterwards.
 */
#include "host/storage/StgFile.h"

#include "host/platform/Faults.h"
#include "host/storage/StorageAccess.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tz {

namespace fs = std::filesystem;
using storage::StorageKind;

namespace {

constexpr int OK = 0;
constexpr int REFUSED = 17;
constexpr int FAILED = 18;

// A new, unused temporary file beside `file`, created with the mode of an ordinary element.
int createTemporary(const fs::path& file, std::string& name)
{
    // The process id fills the upper 32 bits and the counter the lower ones, so process 100 with
    // counter 5 gives 100 * 2^32 + 5. Threads differ by the counter, processes by the id.
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint64_t n = counter.fetch_add(1) ^ (static_cast<uint64_t>(::getpid()) << 32);
        name = (file.parent_path() / (".~" + file.filename().string() + "." + std::to_string(n) + ".tmp"))
                   .string();
        // O_EXCL makes the open fail if the name exists, so a file that someone else is writing is
        // never reused. Only that case is tried again, with the next number; other errors end the
        // search at once.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Copies one source into `file` through a temporary beside it, then renames it into place.
bool copyInto(std::streambuf& src, const fs::path& file)
{
    std::error_code ec;
    // This also creates a missing target storage, since its root is a parent of the element.
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return false;
    std::string tmp;
    int fd = createTemporary(file, tmp);
    if (fd < 0)
        return false;
    bool ok = true;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const std::streamsize n = src.sgetn(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (n <= 0)
            break;
        std::streamsize done = 0;
        // write() may take fewer bytes than offered, so the loop continues at `done`; a call
        // interrupted by a signal is repeated.
        while (ok && done < n) {
            ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w >= 0)
                done += w;
            else if (errno != EINTR)
                ok = false;
        }
        if (!ok)
            break;
    }
    // The order matters: the data is synced before the rename, so that after a crash the final
    // name doesn't refer to content that was never written out.
    ok = ok && ::fsync(fd) == 0;
    // close() stands on the left so that it runs even after a failure; otherwise the descriptor
    // would leak.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    storage::syncFolder(file.parent_path());
    return true;
}

// Works on the text of the path alone. "/a/.." normalizes to "/" and is refused, as are "." and
// "..". A trailing separator leaves an empty file name, so for "/data/p1/" the name is taken from
// the parent path and is "p1".
bool isUnsafeToRemove(const fs::path& root)
{
    const fs::path n = root.lexically_normal();
    if (n.empty() || n == n.root_path())
        return true;
    const fs::path name = n.filename().empty() ? n.parent_path().filename() : n.filename();
    return name.empty() || name == "." || name == "..";
}

} // namespace

StgFile::StgFile(const StgName& path, StgImplementation) : path_(path.str()) {}

bool StgFile::open(StgMode mode)
{
    // Cleared first, so a failed reopen doesn't leave the former open state behind.
    open_ = false;
    const fs::path root = nativeStoragePath(path_);
    const StorageKind kind = storage::storageKind(root);
    if (isReadMode(mode)) {
        // DIRECT_READ_WRITE counts as a read mode here: it doesn't create a missing folder.
        open_ = kind == StorageKind::Folder || kind == StorageKind::Archive;
    } else if (kind == StorageKind::Folder) {
        open_ = true;
    } else if (kind == StorageKind::Missing) {
        std::error_code ec;
        fs::create_directories(root, ec);
        open_ = !ec;
    }
    mode_ = mode;
    return open_;
}

Kr_1_1::SmartPtr<StgStorage> StgFile::getStorage() const
{
    return Kr_1_1::makeSmart<StgStorage>(path_);
}

std::unique_ptr<ZipExtIStream> StgFile::openStream(const StgName& element, StgMode mode) const
{
    auto s = std::make_unique<ZipExtIStream>();
    // openStream and createStream use the mode passed to them, not the one given to open(). The
    // failbit set here also covers the cases where the stream's own open was never called.
    if (!open_ || !isReadMode(mode) || !s->open(path_, element))
        s->setstate(std::ios_base::failbit);
    return s;
}

std::unique_ptr<ZipExtOStream> StgFile::createStream(const StgName& element, StgMode mode) const
{
    auto s = std::make_unique<ZipExtOStream>();
    const bool writable = mode != StgMode::DIRECT_READ && mode != StgMode::DIRECT_READ_EXCLUSIVE;
    if (!open_ || !writable || !s->open(path_, element, 1))
        s->setstate(std::ios_base::failbit);
    return s;
}

int StgFile::remove()
{
    const fs::path root = nativeStoragePath(path_);
    // Refusals come before the fault point and before any disk access.
    if (path_.isEmpty() || isUnsafeToRemove(root))
        return REFUSED;
    if (host::faults().hit("storage.remove"))
        return FAILED;
    std::error_code ec;
    switch (storage::storageKind(root)) {
    case StorageKind::Missing:
        return OK;
    case StorageKind::Folder:
        fs::remove_all(root, ec);
        break;
    default:
        // An empty regular file is of kind Invalid, yet it is removed here like an archive.
        // Devices, sockets and the like fail.
        if (!fs::is_regular_file(root, ec))
            return FAILED;
        fs::remove(root, ec);
        break;
    }
    open_ = false;
    return ec ? FAILED : OK;
}

bool StgFile::hasStreamDirect(const StgName& path, const StgName& element)
{
    std::optional<ElementPath> e = ElementPath::parse(element.str());
    return e && !path.empty() && storage::hasElement(path.str(), *e);
}

int StgFile::removeElementDirect(const StgName& path, const StgName& element)
{
    std::optional<ElementPath> e = ElementPath::parse(element.str());
    if (!e || path.empty())
        return REFUSED;
    if (host::faults().hit("storage.remove"))
        return FAILED;
    const fs::path root = nativeStoragePath(path.str());
    switch (storage::storageKind(root)) {
    case StorageKind::Missing:
        return OK;
    case StorageKind::Folder:
        break;
    default:
        return FAILED;
    }
    // lstat looks at a symbolic link itself, so a link is unlinked and its target stays.
    const fs::path file = e->under(root);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? OK : FAILED;
    if (S_ISDIR(st.st_mode))
        return FAILED;
    // ENOENT counts as success because the element may have vanished since the lstat, and the
    // wanted result is reached anyway.
    return ::unlink(file.c_str()) == 0 || errno == ENOENT ? OK : FAILED;
}

int StgFile::renameElementDirect(const StgName& path, const StgName& from, const StgName& to)
{
    std::optional<ElementPath> src = ElementPath::parse(from.str());
    std::optional<ElementPath> dst;
    if (src) {
        // With `from` as "Scans\a", the target "b" is a name beside it, while "Pictures\b" is
        // parsed from the storage root. Either kind of separator selects the second case.
        const bool shortName = to.str().view().find_first_of(L"\\/") == std::wstring_view::npos;
        dst = shortName ? src->beside(to.str()) : ElementPath::parse(to.str());
    }
    if (!src || !dst || path.empty())
        return REFUSED;
    if (host::faults().hit("storage.rename"))
        return FAILED;
    const fs::path root = nativeStoragePath(path.str());
    if (storage::storageKind(root) != StorageKind::Folder)
        return FAILED;
    const fs::path a = src->under(root);
    const fs::path b = dst->under(root);
    std::error_code ec;
    // Tested before any folder is created, so a missing source leaves no empty target folders
    // behind.
    if (!fs::is_regular_file(a, ec))
        return FAILED;
    fs::create_directories(b.parent_path(), ec);
    if (ec)
        return FAILED;
    // The new content must be on disk before its name replaces the old element.
    if (!storage::syncFile(a))
        return FAILED;
    if (::rename(a.c_str(), b.c_str()) != 0)
        return FAILED;
    storage::syncFolder(b.parent_path());
    // A move between folders changes two directories, and each needs its own sync; within one
    // folder a single sync is enough.
    if (a.parent_path() != b.parent_path())
        storage::syncFolder(a.parent_path());
    return OK;
}

int StgFile::copyStreamsDirect(const StgName& source, const StgName& target,
                               const std::vector<Kr_1_1::String>& names, unsigned)
{
    if (source.empty() || target.empty())
        return REFUSED;
    // All names are parsed and then all sources looked up before the first write, so one bad name
    // among many refuses the whole call with the target untouched.
    std::vector<ElementPath> elements;
    elements.reserve(names.size());
    for (const auto& n : names) {
        std::optional<ElementPath> e = ElementPath::parse(n);
        if (!e)
            return REFUSED;
        elements.push_back(std::move(*e));
    }
    for (const auto& e : elements)
        if (!storage::hasElement(source.str(), e))
            return REFUSED;
    if (host::faults().hit("storage.copy"))
        return FAILED;
    const fs::path root = nativeStoragePath(target.str());
    const StorageKind kind = storage::storageKind(root);
    // A missing target is accepted because copyInto creates it. With an empty list of names
    // nothing is created and the result is 0.
    if (kind != StorageKind::Folder && kind != StorageKind::Missing)
        return FAILED;
    for (const auto& e : elements) {
        std::optional<storage::ElementSource> src = storage::openForRead(source.str(), e);
        if (!src || !copyInto(*src->buf, e.under(root)))
            return FAILED;
    }
    return OK;
}

} // namespace Tz
