/*
 * Converts between wide path texts and native UTF-8 paths, and checks element paths before they
 * become native. Both toNativePath and elementToNative end in osPath, which does the encoding;
 * fromOsPath goes the other way through the decoder. The checks are layered: elementToNative
 * relies on isValidElementPath, which splits the text and passes each component to
 * isSafeComponent. The work is on text alone, with no shared state and no look at the file system.
 */
#include "host/platform/Paths.h"

#include <cstdint>

namespace platform {
namespace {

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool isControl(wchar_t c)
{
    // The unsigned cast keeps a negative wchar_t, where that type is signed, from counting as
    // below 0x20.
    const auto u = static_cast<uint32_t>(c);
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// Picks the shortest form for the code point. For example 0x20AC takes the three-byte branch and
// gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c > 0x10FFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::wstring decodeUtf8(const std::string& s)
{
    // The smallest code point allowed for each count of continuation bytes, indexed by extra. It
    // rejects overlong forms: C0 AF would otherwise decode to 0x2F, a '/'.
    static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    std::wstring out;
    out.reserve(s.size());
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = b[i];
        size_t extra = 0;
        uint32_t cp = lead;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07u;
        }
        // The bound on i + extra keeps the loop below inside the buffer, so a sequence cut off at
        // the end is invalid. A stray continuation byte such as 0x80 matches no lead pattern,
        // keeps extra at 0 and is invalid too.
        bool ok = lead < 0x80 || (extra > 0 && i + extra < n);
        for (size_t k = 1; ok && k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b[i + k] & 0x3Fu);
        }
        if (ok && extra > 0 &&
            (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // An invalid byte stands for itself, so decoding never fails.
            out.push_back(static_cast<wchar_t>(lead));
            // Moves on by one byte only, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

} // namespace

std::filesystem::path osPath(std::wstring_view path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (wchar_t c : path)
        appendUtf8(bytes, c == L'\\' ? uint32_t{'/'} : static_cast<uint32_t>(c));
    return std::filesystem::path(std::move(bytes));
}

std::wstring fromOsPath(const std::filesystem::path& path) { return decodeUtf8(path.native()); }

std::filesystem::path toNativePath(std::wstring_view windowsPath,
                                   const std::filesystem::path& root)
{
    std::wstring_view rest = windowsPath;
    bool rooted = false;
    // A drive counts as rooted even without a separator after it: "C:Scans" and "C:\Scans" both
    // become root/Scans.
    if (rest.size() >= 2 && rest[1] == L':' && ((rest[0] >= L'A' && rest[0] <= L'Z') ||
                                                (rest[0] >= L'a' && rest[0] <= L'z'))) {
        rest.remove_prefix(2);
        rooted = true;
    }
    // Every leading separator has to go, because joining root with an absolute path would discard
    // root.
    while (!rest.empty() && isSeparator(rest.front())) {
        rest.remove_prefix(1);
        rooted = true;
    }
    std::filesystem::path relative = osPath(rest);
    return rooted ? root / relative : relative;
}

std::wstring stripTrailingSeparators(std::wstring_view path)
{
    size_t end = path.size();
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    if (end == 0 && !path.empty())
        end = 1;
    return std::wstring(path.substr(0, end));
}

bool isSafeComponent(std::wstring_view name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name) {
        if (isSeparator(c) || c == L':' || isControl(c))
            return false;
    }
    return true;
}

bool isValidElementPath(std::wstring_view element)
{
    if (element.empty())
        return false;
    size_t start = 0;
    // A leading, trailing or doubled separator yields an empty component and so a refusal. For
    // "a\" the first turn accepts "a" and sets start to 2, the size; the second turn then tests an
    // empty piece and fails.
    while (true) {
        size_t end = start;
        while (end < element.size() && !isSeparator(element[end]))
            ++end;
        if (!isSafeComponent(element.substr(start, end - start)))
            return false;
        if (end == element.size())
            return true;
        start = end + 1;
    }
}

std::optional<std::filesystem::path> elementToNative(std::wstring_view element)
{
    if (!isValidElementPath(element))
        return std::nullopt;
    return osPath(element);
}

} // namespace platform
