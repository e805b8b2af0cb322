/*
 * Implements the data store twice, once in memory and once as pairs of files in a folder. Both
 * give each item a new UUID, match items by that id alone and guard their own state with a mutex.
 * Searches copy the descriptions under the lock and filter the copy afterwards. The folder store
 * keeps no index: queries and additions read the descriptions from disk, and a sequence number in
 * each restores the order of addition.
 */
#include "host/model/DataStore.h"

#include "host/base/Uuid.h"
#include "host/model/Models.h"
#include "host/services/Json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Tz {

namespace {

std::string newId() { return Uuid::generate().str().toUtf8(); }

// An id names two files of the folder, so only the UUID form is accepted.
bool isItemId(const std::string& id) { return id.size() == 36 && Uuid::fromStr(std::string_view(id)).has_value(); }

} // namespace

int InMemoryDataStore::addItem(const StoreItemDescription& description, const std::vector<char>& bytes)
{
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{StoreItem{newId(), description}, bytes});
    return 0;
}

int InMemoryDataStore::removeItem(const StoreItem& item)
{
    std::lock_guard lock(mutex_);
    // Only the id is compared; a changed description in the caller's copy does not matter.
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.item.id == item.id; });
    if (it == entries_.end())
        return 27;
    entries_.erase(it);
    return 0;
}

std::vector<StoreItem> InMemoryDataStore::findItems(const std::function<bool(const StoreItem&)>& predicate) const
{
    std::vector<StoreItem> items;
    {
        std::lock_guard lock(mutex_);
        // Only ids and descriptions are copied; the bytes are fetched separately through
        // readItemData.
        for (const Entry& e : entries_)
            items.push_back(e.item);
    }
    // The predicate runs outside the lock, so it may call the store.
    std::erase_if(items, [&](const StoreItem& i) { return !predicate(i); });
    return items;
}

std::vector<StoreItem> InMemoryDataStore::findItemsOfKind(const std::string& kind) const
{
    return findItems([&](const StoreItem& i) { return i.description.kind == kind; });
}

std::vector<char> InMemoryDataStore::readItemData(const StoreItem& item) const
{
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.item.id == item.id)
            return e.bytes;
    // An item stored with no bytes gives the same answer as an unknown one.
    return {};
}

FolderDataStore::FolderDataStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

namespace {

// The bytes go to a temporary file beside the target, which is then renamed over it, so the final
// name does not show a half-written file. The inner block closes the stream before the rename. A
// file that cannot be opened also fails the flush test, since the stream is then already in a
// failed state.
bool writeReplacing(const std::filesystem::path& file, const char* bytes, size_t count)
{
    const std::filesystem::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes, static_cast<std::streamsize>(count));
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec)
        std::filesystem::remove(temp, ec);
    return !ec;
}

void logSkipped(const std::filesystem::path& file, const std::string& why)
{
    Models::appendLogMsgExt("Data store item skipped: " + file.string() + ": " + why, 3, __FILE__, __LINE__,
                            "Tz::FolderDataStore");
}

} // namespace

int FolderDataStore::addItem(const StoreItemDescription& description, const std::vector<char>& bytes)
{
    // Held from reading the highest sequence until the new description is written, so two
    // additions through this object cannot take the same number.
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The error is not tested here: without a folder, the first write below cannot open its file
    // and the call returns 18.
    std::filesystem::create_directories(folder_, ec);
    // Store order survives a restart through the sequence number.
    const std::vector<std::pair<int64_t, StoreItem>> present = readAll();
    // readAll sorts ascending, so the last entry has the highest number: 1, 2, 5 makes the new
    // item 6, and an empty folder starts at 1. Gaps left by removed items are not filled.
    const int64_t sequence = present.empty() ? 0 : present.back().first;
    const std::string id = newId();
    Json::Value d(Json::objectValue);
    d["kind"] = description.kind;
    d["contentType"] = description.contentType;
    d["sequence"] = Json::Int64{sequence + 1};
    Json::Value meta(Json::objectValue);
    for (const auto& [k, v] : description.metadata)
        meta[k] = v;
    d["metadata"] = meta;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    const std::string text = Json::writeString(w, d);
    if (!writeReplacing(folder_ / (id + ".data"), bytes.data(), bytes.size()))
        return 18;
    // The description last: an item without one is not listed.
    if (!writeReplacing(folder_ / (id + ".json"), text.data(), text.size())) {
        std::filesystem::remove(folder_ / (id + ".data"), ec);
        return 18;
    }
    return 0;
}

int FolderDataStore::removeItem(const StoreItem& item)
{
    // The id becomes part of a path, so a text that is no UUID is answered as unknown before the
    // disk is touched.
    if (!isItemId(item.id))
        return 27;
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The description goes first because it is what lists the item, and its removal alone decides
    // the result. A data file already gone does not turn success into 27.
    const bool removed = std::filesystem::remove(folder_ / (item.id + ".json"), ec);
    std::filesystem::remove(folder_ / (item.id + ".data"), ec);
    return removed ? 0 : 27;
}

// Takes no lock itself: the callers hold mutex_, which is not recursive. Unreadable entries are
// logged and left out, so one bad file does not hide the others.
std::vector<std::pair<int64_t, StoreItem>> FolderDataStore::readAll() const
{
    std::vector<std::pair<int64_t, StoreItem>> found;
    std::error_code ec;
    // With the error code form, a folder that does not exist yields an empty range and so an empty
    // store.
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
        const std::filesystem::path p = e.path();
        // Passes over data files and temporary ones: the extension of a name ending in .json.tmp
        // is .tmp.
        if (p.extension() != ".json" || !isItemId(p.stem().string()))
            continue;
        std::ifstream in(p, std::ios::binary);
        Json::Value d;
        // A file that cannot be opened gets a result of the same form as a parse error, so both
        // take the skip path below.
        const JsonResult r = in ? JSONReader::parseStream(in, d) : JsonResult{248, Json::Value("cannot open")};
        if (!r) {
            logSkipped(p, r.description.isObject() ? r.description.get("message", "").asString() : "unreadable");
            continue;
        }
        // isObject is tested first because the member lookups need an object. A missing member
        // reads as null, which fails its type test.
        if (!d.isObject() || !d["kind"].isString() || !d["contentType"].isString() || !d["metadata"].isObject() ||
            !d["sequence"].isInt64()) {
            logSkipped(p, "not an item description");
            continue;
        }
        StoreItem item;
        item.id = p.stem().string();
        item.description.kind = d["kind"].asString();
        item.description.contentType = d["contentType"].asString();
        // The flag carries the failure out of the inner loop, where continue would only go on to
        // the next metadata key.
        bool ok = true;
        for (const std::string& k : d["metadata"].getMemberNames()) {
            if (!d["metadata"][k].isString()) {
                ok = false;
                break;
            }
            item.description.metadata[k] = d["metadata"][k].asString();
        }
        if (!ok) {
            logSkipped(p, "a metadata value is no text");
            continue;
        }
        found.emplace_back(d["sequence"].asInt64(), std::move(item));
    }
    // Equal sequence numbers are ordered by id, so the result does not depend on the order in
    // which the directory lists its files.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    return found;
}

std::vector<StoreItem> FolderDataStore::findItems(const std::function<bool(const StoreItem&)>& predicate) const
{
    std::vector<StoreItem> items;
    {
        std::lock_guard lock(mutex_);
        for (auto& entry : readAll())
            items.push_back(std::move(entry.second));
    }
    // Runs after the lock is released, so a predicate may call this store without deadlock.
    std::erase_if(items, [&](const StoreItem& i) { return !predicate(i); });
    return items;
}

std::vector<StoreItem> FolderDataStore::findItemsOfKind(const std::string& kind) const
{
    return findItems([&](const StoreItem& i) { return i.description.kind == kind; });
}

std::vector<char> FolderDataStore::readItemData(const StoreItem& item) const
{
    if (!isItemId(item.id))
        return {};
    std::lock_guard lock(mutex_);
    // Only the data file is consulted, not the description. A missing file and a file of zero
    // length both give an empty vector.
    std::ifstream in(folder_ / (item.id + ".data"), std::ios::binary);
    if (!in)
        return {};
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Tz
