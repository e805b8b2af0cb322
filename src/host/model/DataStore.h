#pragma once
// The application's data store: items of data bytes with a kind, a content type and a text
// metadata map, found by predicate or kind. Found through the ServiceLocator as
// IDataStoreService. Item ids are UUID texts given by the store.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tz {

struct StoreItemDescription {
    std::string kind;
    std::string contentType;
    std::unordered_map<std::string, std::string> metadata;
};

struct StoreItem {
    std::string id;
    StoreItemDescription description;
};

class IDataStoreService {
public:
    virtual ~IDataStoreService() = default;
    // 0 when the item was stored; its id is new.
    virtual int addItem(const StoreItemDescription& description, const std::vector<char>& bytes) = 0;
    // 0 when an item of that id was removed, else 27.
    virtual int removeItem(const StoreItem& item) = 0;
    // The items the predicate accepts, in store order (the order they were added).
    virtual std::vector<StoreItem> findItems(const std::function<bool(const StoreItem&)>& predicate) const = 0;
    virtual std::vector<StoreItem> findItemsOfKind(const std::string& kind) const = 0;
    // The item's bytes; empty for an unknown item.
    virtual std::vector<char> readItemData(const StoreItem& item) const = 0;
};

// Items in memory.
class InMemoryDataStore : public IDataStoreService {
public:
    int addItem(const StoreItemDescription& description, const std::vector<char>& bytes) override;
    int removeItem(const StoreItem& item) override;
    std::vector<StoreItem> findItems(const std::function<bool(const StoreItem&)>& predicate) const override;
    std::vector<StoreItem> findItemsOfKind(const std::string& kind) const override;
    std::vector<char> readItemData(const StoreItem& item) const override;

private:
    struct Entry {
        StoreItem item;
        std::vector<char> bytes;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Items in a folder: <id>.data and <id>.json ({kind, contentType, metadata}), each written
// under a temporary name and renamed. The folder is read on every query, so a second store on
// the same folder sees the items; an item whose description does not read is skipped with a
// log entry (level 3). Store order is the order of the ids' first write (kept in the
// description as "sequence").
class FolderDataStore : public IDataStoreService {
public:
    explicit FolderDataStore(std::filesystem::path folder);

    int addItem(const StoreItemDescription& description, const std::vector<char>& bytes) override;
    int removeItem(const StoreItem& item) override;
    std::vector<StoreItem> findItems(const std::function<bool(const StoreItem&)>& predicate) const override;
    std::vector<StoreItem> findItemsOfKind(const std::string& kind) const override;
    std::vector<char> readItemData(const StoreItem& item) const override;

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    // (sequence, item) in store order.
    std::vector<std::pair<int64_t, StoreItem>> readAll() const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
};

} // namespace Tz
