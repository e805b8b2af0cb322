/*
 * Implements the tree objects that have behaviour of their own: releasing a child from a folder,
 * opening stored binary data as a stream, and running fit updates. A binary object is filled by
 * one of the createFrom() overloads, and getStream() later picks the source from what was set:
 * bytes in memory, an archive entry, or a plain file. Fit updates go through replaceable hooks;
 * the refit hook is shared by the whole process and guarded by a mutex, and its calls are counted
 * in an atomic.
 */
#include "host/model/TreeObjects.h"

#include "host/base/File.h"
#include "host/storage/ArchiveEntry.h"
#include "host/storage/ElementPath.h"
#include "host/storage/FileStreams.h"
#include "host/platform/Faults.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <mutex>

TZ_HOST_CLASS_DEFINE(Tz::PtSetFolder, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Transform, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::DocumentationObject, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Sphere, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Point3d, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanFit, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanManager, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::GenericBinaryObjectV2, Tz::Object, "ViDir")

namespace Tz {

bool PtSetFolder::releaseChild(const Kr_1_1::SmartPtr<Object>& child, int mode)
{
    // Only a direct child can be released, and only in detach mode; any other request returns
    // false and changes nothing.
    if (!child || child->getParent() != this || mode != ADD_CHILD_DETACH)
        return false;
    // An injected fault refuses the release before removeChild() runs, so the child stays
    // attached.
    if (host::faults().hit("object.removeChild"))
        return false;
    return removeChild(child.get(), true);
}

Kr_1_1::SmartPtr<GenericBinaryObjectV2> GenericBinaryObjectV2::createFrom(const FileInfo& file,
                                                                          const Kr_1_1::String& format,
                                                                          const Kr_1_1::String& context,
                                                                          const Kr_1_1::String& path,
                                                                          const Kr_1_1::String& name, bool copy,
                                                                          bool isArchive)
{
    Kr_1_1::SmartPtr<GenericBinaryObjectV2> o(new GenericBinaryObjectV2(0, nullptr));
    o->file_ = file;
    o->set<Kr_1_1::String>(ATTR_FORMAT, format);
    o->set<Kr_1_1::String>(ATTR_CONTEXT, context);
    o->set<Kr_1_1::String>(ATTR_PATH, path);
    o->copy_ = copy;
    o->isArchive_ = isArchive;
    // An empty name falls back to the file name part of path.
    o->setName(name.isEmpty() ? getFileName(path) : name);
    return o;
}

Kr_1_1::SmartPtr<GenericBinaryObjectV2> GenericBinaryObjectV2::createFrom(std::vector<char> bytes,
                                                                          const Kr_1_1::String& format,
                                                                          const Kr_1_1::String& context,
                                                                          const Kr_1_1::String& path,
                                                                          const Kr_1_1::String& name, bool copy)
{
    // The empty FileInfo is not used for reading, since getStream() looks at data_ first.
    Kr_1_1::SmartPtr<GenericBinaryObjectV2> o = createFrom(FileInfo(), format, context, path, name, copy, false);
    // The block is const and shared, so several streams can read it at once, each with its own
    // position.
    o->data_ = std::make_shared<const std::vector<char>>(std::move(bytes));
    return o;
}

namespace {

// Reads a byte block that the stream shares, so the block outlives a dropped object.
class SharedBytesStream : public std::istream {
public:
    // The base starts without a buffer because buf_ is constructed only after it. The later
    // rdbuf() call attaches the buffer and also clears the bad state that a null buffer leaves.
    explicit SharedBytesStream(std::shared_ptr<const std::vector<char>> bytes)
        : std::istream(nullptr), bytes_(std::move(bytes))
    {
        // The get area takes char pointers, hence the cast; Buf sets up no put area, so the bytes
        // are only read.
        char* begin = const_cast<char*>(bytes_->data());
        buf_.pubsetbuf(begin, static_cast<std::streamsize>(bytes_->size()));
        rdbuf(&buf_);
    }

private:
    class Buf : public std::streambuf {
    public:
        std::streambuf* setbuf(char* s, std::streamsize n) override
        {
            // The whole block becomes the get area. The inherited underflow() then reports end of
            // file once it is used up.
            setg(s, s, s + n);
            return this;
        }
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
        {
            const off_type size = egptr() - eback();
            const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
            const off_type to = base + off;
            // A position equal to the size is allowed and means end of data. In a block of 10
            // bytes, an offset of -4 from the end gives 6, while +1 from the end fails and leaves
            // the position alone.
            if (to < 0 || to > size)
                return pos_type(off_type(-1));
            setg(eback(), eback() + to, egptr());
            return pos_type(to);
        }
        // Needed beside seekoff(), because the inherited seekpos() fails and an absolute seekg()
        // goes through it.
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
        {
            return seekoff(off_type(pos), std::ios_base::beg, which);
        }
    };
    std::shared_ptr<const std::vector<char>> bytes_;
    Buf buf_;
};

// An archive entry's stream, which owns its buffer.
class OwningStream : public std::istream {
public:
    // The base is initialized before buf_, so buf.get() is read while the parameter still owns the
    // buffer.
    explicit OwningStream(std::unique_ptr<std::streambuf> buf) : std::istream(buf.get()), buf_(std::move(buf)) {}

private:
    std::unique_ptr<std::streambuf> buf_;
};

} // namespace

std::unique_ptr<std::istream> GenericBinaryObjectV2::getStream(const std::unique_lock<std::shared_mutex>& lock) const
{
    // The caller proves that it holds this object's own mutex exclusively; a lock on another
    // mutex, or one already released, yields null.
    if (lock.mutex() != &mutex_ || !lock.owns_lock())
        return nullptr;
    // The stream takes its own reference to the bytes, so it stays readable after the lock or the
    // object is gone.
    if (data_)
        return std::make_unique<SharedBytesStream>(data_);
    if (isArchive_) {
        // For an archive, streamName names the entry inside it and stringPath the archive itself;
        // a name that does not parse yields null.
        const std::optional<ElementPath> entry = ElementPath::parse(file_.streamName);
        if (!entry)
            return nullptr;
        uint64_t size = 0;
        std::unique_ptr<std::streambuf> buf =
            storage::openArchiveEntry(std::filesystem::path(file_.stringPath.toUtf8()), *entry, size);
        if (!buf)
            return nullptr;
        return std::make_unique<OwningStream>(std::move(buf));
    }
    std::wstring path = file_.stringPath.wstr();
    // Backslashes become forward slashes, so paths written in the Windows style also open on other
    // platforms.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return openFileForReading(Kr_1_1::String(path));
}

namespace {

std::mutex& refitMutex()
{
    // A function-local static is constructed on first use, so the hook can be set from another
    // file's static initialization.
    static std::mutex m;
    return m;
}

UpdateFits::RefitHook& refitHook()
{
    static UpdateFits::RefitHook hook;
    return hook;
}

std::atomic<uint64_t> updateScanCount{0};

} // namespace

void ScanFit::update()
{
    // Without a hook the update does nothing.
    if (updateHook_)
        updateHook_(*this);
}

void UpdateFits::updateScan(Object* container, const Kr_1_1::TzClass* cls)
{
    // Counted before the hook is looked up, so calls without a hook count as well.
    ++updateScanCount;
    RefitHook hook;
    {
        // The hook is copied under the lock and called outside it, so it may itself call
        // setRefitHook() or updateScan() without deadlock. A hook replaced in the meantime can
        // still finish or start one call from such a copy.
        std::lock_guard lock(refitMutex());
        hook = refitHook();
    }
    if (hook)
        hook(container, cls);
}

void UpdateFits::setRefitHook(RefitHook hook)
{
    std::lock_guard lock(refitMutex());
    // An empty hook switches refitting off; updateScan() then only counts.
    refitHook() = std::move(hook);
}

uint64_t UpdateFits::getUpdateScanCount() { return updateScanCount.load(); }

void UpdateFits::resetUpdateScanCount() { updateScanCount.store(0); }

} // namespace Tz
