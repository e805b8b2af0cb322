#pragma once
// A storage level: the storage itself (level 0) or one of its folders. A stream's storage
// has a level for the storage and for each folder of its element, so a caller can open
// another element beside it.
#include "host/base/BaseNode.h"
#include "host/base/String.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tz {

class StgStorage : public Kr_1_1::BaseNode {
public:
    static constexpr uint32_t INNERMOST = 0xFFFFFFFF;

    explicit StgStorage(const Kr_1_1::String& storagePath, std::vector<std::wstring> folders = {});

    // The storage path (the folder or archive on disk).
    const Kr_1_1::String& getPath() const noexcept { return path_; }
    // The folder of this level inside the storage, '\'-joined; empty at level 0.
    Kr_1_1::String getFolder() const;
    const std::vector<std::wstring>& folders() const noexcept { return folders_; }
    // The element path of `name` inside this level.
    Kr_1_1::String elementPath(const Kr_1_1::String& name) const;

    // The storage plus each folder.
    uint32_t getNumStorages() const noexcept { return static_cast<uint32_t>(folders_.size()) + 1; }
    // Level 0 is the storage; getNumStorages() - 1 and INNERMOST are this innermost folder.
    // Null past the last level.
    Kr_1_1::SmartPtr<StgStorage> getStgStorage(uint32_t level) const;

private:
    Kr_1_1::String path_;
    std::vector<std::wstring> folders_;
};

} // namespace Tz
