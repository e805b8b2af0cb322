#pragma once
// A project storage as a whole, and the direct element operations on it.
//
// Result codes: 0 success; 17 a refused storage or element path (or a missing source
// element of a copy); 18 the operation failed (nothing is changed then).
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/storage/ElementPath.h"
#include "host/storage/StgStorage.h"
#include "host/storage/ZipExtStream.h"

#include <memory>
#include <ranges>
#include <vector>

namespace Tz {

enum class StgMode {
    DIRECT_READ,
    DIRECT_READ_EXCLUSIVE,
    DIRECT_WRITE,
    DIRECT_WRITE_EXCLUSIVE,
    DIRECT_READ_WRITE,
    CREATE,
};

// Only one implementation exists; callers name it anyway.
enum class StgImplementation { DEFAULT };

inline bool isReadMode(StgMode m)
{
    return m == StgMode::DIRECT_READ || m == StgMode::DIRECT_READ_EXCLUSIVE || m == StgMode::DIRECT_READ_WRITE;
}

class StgFile {
public:
    explicit StgFile(const StgName& path, StgImplementation = StgImplementation::DEFAULT);

    // Read modes need an existing storage; the other modes create a missing storage folder.
    // A scan archive opens for reading only.
    bool open(StgMode mode);
    bool isOpen() const noexcept { return open_; }
    void close() noexcept { open_ = false; }
    const Kr_1_1::String& getPath() const noexcept { return path_; }
    Kr_1_1::SmartPtr<StgStorage> getStorage() const;

    // Never null: an element that cannot be opened (or a storage that is not open for that
    // mode) gives a stream that is not open.
    std::unique_ptr<ZipExtIStream> openStream(const StgName& element, StgMode mode) const;
    std::unique_ptr<ZipExtOStream> createStream(const StgName& element, StgMode mode = StgMode::CREATE) const;

    // Deletes the whole storage (folder and content, or the archive file): 0, also when it
    // is missing; 17 for an empty path or "/"; 18 on failure.
    int remove();

    // True when the element exists as a stream (a file, never a folder).
    static bool hasStreamDirect(const StgName& path, const StgName& element);
    // 0 also when the element is missing; 18 when it cannot be removed (a folder, a
    // read-only archive, a fault).
    static int removeElementDirect(const StgName& path, const StgName& element);
    // Renames `from` atomically over any existing target. A target without a separator is
    // a name beside `from`; one with a separator is an element path of the storage. The file
    // is synced before the rename and the folder after it, so a crash leaves either the old
    // or the new element. 18 when `from` is missing or the rename fails.
    static int renameElementDirect(const StgName& path, const StgName& from, const StgName& to);
    // Copies elements of one storage into another (or the same) storage, each through a
    // temporary and a rename. 17 when a source element is missing (nothing is copied), 18 when
    // a copy fails. The mode is accepted and not used.
    static int copyStreamsDirect(const StgName& source, const StgName& target,
                                 const std::vector<Kr_1_1::String>& names, unsigned mode = 0);
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<R>, Kr_1_1::String>
    static int copyStreamsDirect(const StgName& source, const StgName& target, const R& names,
                                 unsigned mode = 0)
    {
        std::vector<Kr_1_1::String> list;
        for (const auto& n : names)
            list.emplace_back(n);
        return copyStreamsDirect(source, target, list, mode);
    }

private:
    Kr_1_1::String path_;
    StgMode mode_ = StgMode::DIRECT_READ;
    bool open_ = false;
};

} // namespace Tz
