#include "rawscan/integrity/ScanEntries.h"

#include "host/storage/ElementPath.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <filesystem>
#include <streambuf>
#include <system_error>

namespace Tz {

namespace fs = std::filesystem;
using Kr_1_1::String;

bool FolderScanEntries::hasStream(const String& entry) const { return StgFile::hasStreamDirect(path_, entry); }

ScanEntries::Kind FolderScanEntries::classify(const String& name) const
{
    const std::optional<ElementPath> element = ElementPath::parse(name);
    if (!element)
        return Kind::Refused;
    fs::path p = nativeStoragePath(path_);
    const std::vector<std::wstring>& parts = element->components();
    for (size_t i = 0; i < parts.size(); ++i) {
        p /= fs::path(String(parts[i]).toUtf8());
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(p, ec).type();
        if (type == fs::file_type::not_found)
            return Kind::Missing;
        if (ec)
            return Kind::Refused;
        const bool last = i + 1 == parts.size();
        if (type != (last ? fs::file_type::regular : fs::file_type::directory))
            return Kind::Refused;
    }
    return StgFile::hasStreamDirect(path_, element->text()) ? Kind::Plain : Kind::Missing;
}

ScanEntries::Opened FolderScanEntries::open(const String& entry) const
{
    auto in = std::make_unique<ZipExtIStream>(StgName(path_), StgName(entry));
    if (!in->good())
        return {};
    const uint64_t size = in->size();
    return {std::move(in), size};
}

namespace {

std::optional<std::wstring> keyOf(const String& entry)
{
    const std::optional<ElementPath> element = ElementPath::parse(entry);
    if (!element)
        return std::nullopt;
    return element->text().wstr();
}

// A stream over bytes it does not own (they outlive it).
class HeldStream : public std::istream {
public:
    explicit HeldStream(const std::string& bytes) : std::istream(nullptr), buf_(bytes) { rdbuf(&buf_); }

private:
    struct Buf : std::streambuf {
        explicit Buf(const std::string& bytes)
        {
            char* p = const_cast<char*>(bytes.data());
            setg(p, p, p + bytes.size());
        }
    };
    Buf buf_;
};

} // namespace

bool MemoryScanEntries::put(const String& entry, std::string bytes)
{
    const std::optional<std::wstring> key = keyOf(entry);
    if (!key)
        return false;
    entries_[*key] = std::move(bytes);
    return true;
}

void MemoryScanEntries::remove(const String& entry)
{
    if (const std::optional<std::wstring> key = keyOf(entry))
        entries_.erase(*key);
}

const std::string* MemoryScanEntries::find(const String& entry) const
{
    const std::optional<std::wstring> key = keyOf(entry);
    if (!key)
        return nullptr;
    const auto it = entries_.find(*key);
    return it == entries_.end() ? nullptr : &it->second;
}

bool MemoryScanEntries::hasStream(const String& entry) const { return find(entry) != nullptr; }

ScanEntries::Kind MemoryScanEntries::classify(const String& name) const
{
    const std::optional<std::wstring> key = keyOf(name);
    if (!key)
        return Kind::Refused;
    // An entry on the way is a stream where a folder should be.
    for (size_t at = key->find(ELEMENT_SEPARATOR); at != std::wstring::npos; at = key->find(ELEMENT_SEPARATOR, at + 1))
        if (entries_.count(key->substr(0, at)))
            return Kind::Refused;
    if (entries_.count(*key))
        return Kind::Plain;
    const std::wstring folder = *key + ELEMENT_SEPARATOR;
    const auto next = entries_.lower_bound(folder);
    return next != entries_.end() && next->first.starts_with(folder) ? Kind::Refused : Kind::Missing;
}

ScanEntries::Opened MemoryScanEntries::open(const String& entry) const
{
    const std::string* bytes = find(entry);
    if (!bytes)
        return {};
    return {std::make_unique<HeldStream>(*bytes), bytes->size()};
}

} // namespace Tz
