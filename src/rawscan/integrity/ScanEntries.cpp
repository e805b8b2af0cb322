/*
 * Serves scan entries from two sources, a storage on disk and a map in memory, behind one
 * interface. On both sides classify sorts a listed name into readable, absent or refused, and open
 * hands out a stream together with its byte count. The disk side asks the file system about one
 * path component after the other, while the memory side turns a name into a canonical key with
 * keyOf and answers from its map. Streams of the memory side read the map's bytes in place, so the
 * container has to outlive them.
 */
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
        // symlink_status looks at the link itself and does not follow it, so a link at any
        // component has neither expected type and is refused.
        const fs::file_type type = fs::symlink_status(p, ec).type();
        // A missing path may set ec as well, so absence is tested first; otherwise a name that is
        // merely absent would come back as Refused.
        if (type == fs::file_type::not_found)
            return Kind::Missing;
        if (ec)
            return Kind::Refused;
        // For a\b, a has to be a directory and b a regular file.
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
    // Read before the return, because the braces are evaluated left to right and `in` is already
    // moved from by then.
    const uint64_t size = in->size();
    return {std::move(in), size};
}

namespace {

// The element path's canonical text, built in place: every lookup of a verification takes
// one, and the parsed path's parts and texts were most of its cost.
std::optional<std::wstring> keyOf(const String& entry)
{
    const std::wstring_view s = entry.view();
    if (s.empty())
        return std::nullopt;
    std::wstring key;
    key.reserve(s.size());
    // Has no end condition, the returns end it. M1/1/M37 gives the parts M1, 1 and M37 and the key
    // M1\1\M37. After a trailing separator start equals the size, where substr still gives an
    // empty part for isValidComponent to judge.
    for (size_t start = 0;;) {
        const size_t end = s.find_first_of(L"\\/", start);
        const std::wstring_view part = s.substr(start, end == std::wstring_view::npos ? end : end - start);
        if (!ElementPath::isValidComponent(part))
            return std::nullopt;
        if (start != 0)
            key.push_back(ELEMENT_SEPARATOR);
        key += part;
        if (end == std::wstring_view::npos)
            return key;
        start = end + 1;
    }
}

// A stream over bytes it does not own (they outlive it).
class HeldStream : public std::istream {
public:
    // The base is built before buf_ exists, so it starts without a buffer and in a bad state;
    // rdbuf then attaches buf_ and clears that state.
    explicit HeldStream(const std::string& bytes) : std::istream(nullptr), buf_(bytes) { rdbuf(&buf_); }

private:
    struct Buf : std::streambuf {
        explicit Buf(const std::string& bytes)
        {
            // setg wants a mutable pointer, but the buffer only has a get area and nothing is
            // written through it.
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
    // Replaces the bytes of an entry already there. A stream opened on them must be gone by then,
    // and likewise before remove.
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
    const std::wstring_view k = *key;
    // For a\b\c this looks up a and then a\b; the full name is left to the next test.
    for (size_t at = k.find(ELEMENT_SEPARATOR); at != std::wstring_view::npos; at = k.find(ELEMENT_SEPARATOR, at + 1))
        if (entries_.find(k.substr(0, at)) != entries_.end())
            return Kind::Refused;
    if (entries_.find(k) != entries_.end())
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
