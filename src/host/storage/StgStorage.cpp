/*
 * Represents one level of a storage as the storage path plus the chain of folders leading to it,
 * from which outer levels are built as new objects.
 */
#include "host/storage/StgStorage.h"

#include "host/storage/ElementPath.h"

namespace Tz {

StgStorage::StgStorage(const Kr_1_1::String& storagePath, std::vector<std::wstring> folders)
    : path_(storagePath), folders_(std::move(folders))
{
}

Kr_1_1::String StgStorage::getFolder() const
{
    std::wstring out;
    for (const auto& f : folders_) {
        if (!out.empty())
            out.push_back(ELEMENT_SEPARATOR);
        out += f;
    }
    return Kr_1_1::String(std::move(out));
}

Kr_1_1::String StgStorage::elementPath(const Kr_1_1::String& name) const
{
    return joinElement(getFolder(), name);
}

Kr_1_1::SmartPtr<StgStorage> StgStorage::getStgStorage(uint32_t level) const
{
    const uint32_t count = getNumStorages();
    // INNERMOST must be replaced before the range check, which would reject it. With two folders
    // count is 3: level 1 keeps the first folder, INNERMOST becomes 2 and keeps both, and level 3
    // gives null.
    if (level == INNERMOST)
        level = count - 1;
    if (level >= count)
        return nullptr;
    return Kr_1_1::makeSmart<StgStorage>(
        path_, std::vector<std::wstring>(folders_.begin(), folders_.begin() + level));
}

} // namespace Tz
