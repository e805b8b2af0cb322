#pragma once
// Streams on one element of a project storage. They are ordinary std::istream/std::ostream
// objects (deletable through those base pointers) whose bytes are exactly the element's.
//
// An element is named by a storage path and an element path, by a FileInfo (its stringPath
// and elementName) or by a storage level and a name inside that level. An element that
// cannot be opened (refused path, missing element, read-only archive, injected fault) leaves
// the stream not open with failbit set.
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/storage/ElementPath.h"
#include "host/storage/FileInfo.h"
#include "host/storage/StgStorage.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

namespace Tz {

namespace storage {
// The buffer of a stream that is not open: it holds nothing and takes nothing.
class ClosedBuf : public std::streambuf {};
} // namespace storage

class ElementFileBuf;

class ZipExtIStream : public std::istream {
public:
    ZipExtIStream();
    // Empty names leave the stream unbound; otherwise it opens at once. The flag is kept
    // for the callers' sake: elements are always read as bytes.
    ZipExtIStream(const StgName& storage, const StgName& element, int flag = 1);
    explicit ZipExtIStream(const FileInfo& info, int flag = 1);
    ZipExtIStream(const StgStorage* level, const StgName& element, int flag = 1);
    ZipExtIStream(const ZipExtIStream&) = delete;
    ZipExtIStream& operator=(const ZipExtIStream&) = delete;
    ~ZipExtIStream() override;

    // A successful open clears the stream state; a failed one sets failbit.
    bool open(const StgName& storage, const StgName& element, bool flag = true);
    bool open(const FileInfo& info, bool flag = true);
    bool open(const StgStorage* level, const StgName& element, bool flag = true);
    void close();

    bool isOpen() const noexcept { return open_; }
    bool is_open() const noexcept { return open_; }
    // The element's size in bytes (0 when not open).
    uint64_t size() const noexcept { return size_; }
    // The levels of the open element's storage (null when not open).
    Kr_1_1::SmartPtr<StgStorage> getStorage() const { return storage_; }
    const Kr_1_1::String& getElementName() const noexcept { return element_; }

private:
    bool openElement(const Kr_1_1::String& storage, const Kr_1_1::String& element);

    storage::ClosedBuf closed_;
    std::unique_ptr<std::streambuf> buf_;
    Kr_1_1::SmartPtr<StgStorage> storage_;
    Kr_1_1::String element_;
    uint64_t size_ = 0;
    bool open_ = false;
};

class ZipExtOStream : public std::ostream {
public:
    ZipExtOStream();
    // Empty names leave the stream unbound; otherwise it opens at once.
    ZipExtOStream(const StgName& storage, const StgName& element, int mode = 1);
    explicit ZipExtOStream(const FileInfo& info, int mode = 1);
    ZipExtOStream(const StgStorage* level, const StgName& element, int mode = 1);
    ZipExtOStream(const ZipExtOStream&) = delete;
    ZipExtOStream& operator=(const ZipExtOStream&) = delete;
    // Closes (flushes) the element.
    ~ZipExtOStream() override;

    // Modes 0, 1 and 2 all create or truncate the element and create missing folders; other
    // modes are refused. Elements are stored as written: `compressed` and `shared` change
    // nothing. A successful open clears the stream state; a failed one sets failbit.
    bool open(const StgName& storage, const StgName& element, int mode = 1, bool compressed = false,
              bool shared = false);
    bool open(const FileInfo& info, int mode = 1);
    bool open(const StgStorage* level, const StgName& element, int mode = 1, bool compressed = false);
    // Flushes and closes; false (and badbit) when any byte did not reach the element.
    bool close();

    bool isOpen() const noexcept { return open_; }
    bool is_open() const noexcept { return open_; }
    // Bytes written so far.
    uint64_t size() const noexcept;
    Kr_1_1::SmartPtr<StgStorage> getStorage() const { return storage_; }
    const Kr_1_1::String& getElementName() const noexcept { return element_; }

private:
    bool openElement(const Kr_1_1::String& storage, const Kr_1_1::String& element, int mode);

    storage::ClosedBuf closed_;
    std::unique_ptr<ElementFileBuf> buf_;
    Kr_1_1::SmartPtr<StgStorage> storage_;
    Kr_1_1::String element_;
    bool open_ = false;
};

} // namespace Tz
