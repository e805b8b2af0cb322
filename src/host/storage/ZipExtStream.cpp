/*
 * Binds standard streams to single storage elements. Every way to name an element ends in
 * openElement, which closes the former element, parses the name, obtains a buffer from the storage
 * layer and attaches it to the stream. While nothing is open the stream points at its own closed_
 * buffer, so reads and writes fail instead of reaching a null or freed buffer. Attaching a buffer
 * resets the stream state, which is why both close functions save and restore it.
 */
#include "host/storage/ZipExtStream.h"

#include "host/platform/Faults.h"
#include "host/storage/ElementFileBuf.h"
#include "host/storage/StorageAccess.h"

namespace Tz {

namespace {

Kr_1_1::SmartPtr<StgStorage> storageOf(const Kr_1_1::String& storage, const ElementPath& element)
{
    return Kr_1_1::makeSmart<StgStorage>(storage, element.folder());
}

} // namespace

// ---- ZipExtIStream ----

ZipExtIStream::ZipExtIStream() : std::istream(nullptr)
{
    // The base is constructed before closed_, so the buffer is attached here. This also clears the
    // badbit that a null buffer sets, and an unbound stream starts in a good state.
    rdbuf(&closed_);
}

ZipExtIStream::ZipExtIStream(const StgName& storage, const StgName& element, int) : ZipExtIStream()
{
    // One given name is enough to try: an element without a storage path fails and sets failbit.
    if (!storage.empty() || !element.empty())
        open(storage, element);
}

ZipExtIStream::ZipExtIStream(const FileInfo& info, int) : ZipExtIStream()
{
    open(info);
}

ZipExtIStream::ZipExtIStream(const StgStorage* level, const StgName& element, int) : ZipExtIStream()
{
    open(level, element);
}

ZipExtIStream::~ZipExtIStream()
{
    // Detaches the stream before buf_ is destroyed; closed_ is declared first and so outlives it.
    rdbuf(&closed_);
}

bool ZipExtIStream::open(const StgName& storage, const StgName& element, bool)
{
    return openElement(storage.str(), element.str());
}

bool ZipExtIStream::open(const FileInfo& info, bool)
{
    return openElement(info.stringPath, info.elementName);
}

bool ZipExtIStream::open(const StgStorage* level, const StgName& element, bool)
{
    if (!level) {
        close();
        setstate(std::ios_base::failbit);
        return false;
    }
    return openElement(level->getPath(), level->elementPath(element.str()));
}

bool ZipExtIStream::openElement(const Kr_1_1::String& storage, const Kr_1_1::String& element)
{
    // The former element is given up even if the new open fails.
    close();
    std::optional<ElementPath> path = ElementPath::parse(element);
    std::optional<storage::ElementSource> src;
    // The fault point is asked only for names that would otherwise be tried.
    if (path && !storage.isEmpty() && !host::faults().hit("storage.open.read"))
        src = storage::openForRead(storage, *path);
    if (!src) {
        setstate(std::ios_base::failbit);
        return false;
    }
    buf_ = std::move(src->buf);
    size_ = src->size;
    storage_ = storageOf(storage, *path);
    element_ = path->text();
    open_ = true;
    rdbuf(buf_.get());  // also clears the state
    return true;
}

void ZipExtIStream::close()
{
    const std::ios_base::iostate state = rdstate();
    // Detach before the reset below, or the stream would briefly point at a freed buffer.
    rdbuf(&closed_);
    clear(state);  // rdbuf() cleared the state; keep what the reader saw
    buf_.reset();
    storage_ = nullptr;
    element_ = Kr_1_1::String();
    size_ = 0;
    open_ = false;
}

// ---- ZipExtOStream ----

ZipExtOStream::ZipExtOStream() : std::ostream(nullptr)
{
    rdbuf(&closed_);
}

ZipExtOStream::ZipExtOStream(const StgName& storage, const StgName& element, int mode) : ZipExtOStream()
{
    if (!storage.empty() || !element.empty())
        open(storage, element, mode);
}

ZipExtOStream::ZipExtOStream(const FileInfo& info, int mode) : ZipExtOStream()
{
    open(info, mode);
}

ZipExtOStream::ZipExtOStream(const StgStorage* level, const StgName& element, int mode) : ZipExtOStream()
{
    open(level, element, mode);
}

ZipExtOStream::~ZipExtOStream()
{
    // A destructor can't report a failed flush; callers that need the result must call close()
    // themselves.
    close();
}

bool ZipExtOStream::open(const StgName& storage, const StgName& element, int mode, bool, bool)
{
    return openElement(storage.str(), element.str(), mode);
}

bool ZipExtOStream::open(const FileInfo& info, int mode)
{
    return openElement(info.stringPath, info.elementName, mode);
}

bool ZipExtOStream::open(const StgStorage* level, const StgName& element, int mode, bool)
{
    if (!level) {
        close();
        setstate(std::ios_base::failbit);
        return false;
    }
    return openElement(level->getPath(), level->elementPath(element.str()), mode);
}

bool ZipExtOStream::openElement(const Kr_1_1::String& storage, const Kr_1_1::String& element, int mode)
{
    close();
    std::optional<ElementPath> path = ElementPath::parse(element);
    std::unique_ptr<ElementFileBuf> buf;
    // The write budget is read once here and handed to the buffer, so it is fixed at opening.
    if (path && !storage.isEmpty() && mode >= 0 && mode <= 2 && !host::faults().hit("storage.open.write"))
        buf = storage::openForWrite(storage, *path, storage::writeBudget());
    if (!buf) {
        setstate(std::ios_base::failbit);
        return false;
    }
    buf_ = std::move(buf);
    storage_ = storageOf(storage, *path);
    element_ = path->text();
    open_ = true;
    rdbuf(buf_.get());
    return true;
}

bool ZipExtOStream::close()
{
    // Closing twice is allowed. After a failed close the badbit remains, so the second call
    // returns false too; after a mere failed open, which sets only failbit, it returns true.
    if (!open_)
        return !bad();
    // The buffer is closed while still attached, and its result is kept because the buffer is gone
    // by the end.
    bool ok = buf_->close();
    const std::ios_base::iostate state = rdstate();
    rdbuf(&closed_);
    clear(state);
    // Must follow clear(state), which would wipe the bit again.
    if (!ok)
        setstate(std::ios_base::badbit);
    buf_.reset();
    storage_ = nullptr;
    element_ = Kr_1_1::String();
    open_ = false;
    return ok;
}

uint64_t ZipExtOStream::size() const noexcept
{
    // close() drops the buffer, so the count has to be read before it; afterwards it is 0.
    return buf_ ? buf_->size() : 0;
}

} // namespace Tz
