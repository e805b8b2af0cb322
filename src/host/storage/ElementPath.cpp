/*
 * Turns element text into a checked list of components and maps that list onto files below a
 * storage folder. parse() builds a path from text and beside() derives a sibling; both pass each
 * new component through isValidComponent(), so text() and under() can join the parts without
 * checking again. joinElement() works on plain strings and checks nothing.
 */
#include "host/storage/ElementPath.h"

namespace Tz {

namespace {

bool isControl(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

bool ElementPath::isValidComponent(std::wstring_view c)
{
    if (c.empty() || c == L"." || c == L"..")
        return false;
    for (wchar_t ch : c)
        if (ch == L':' || ch == L'\\' || ch == L'/' || isControl(ch))
            return false;
    return true;
}

std::optional<ElementPath> ElementPath::parse(const Kr_1_1::String& text)
{
    const std::wstring_view s = text.view();
    if (s.empty())
        return std::nullopt;
    ElementPath path;
    size_t start = 0;
    for (;;) {
        size_t end = s.find_first_of(L"\\/", start);
        // After a trailing separator start equals the size, which substr() accepts: "a\" gives "a"
        // and then an empty part, so it is refused like "a\\b".
        std::wstring_view part = s.substr(start, end == std::wstring_view::npos ? end : end - start);
        // An empty first component is a leading separator, i.e. an absolute path.
        if (!isValidComponent(part))
            return std::nullopt;
        path.parts_.emplace_back(part);
        if (end == std::wstring_view::npos)
            break;
        start = end + 1;
    }
    return path;
}

std::optional<ElementPath> ElementPath::beside(const Kr_1_1::String& name) const
{
    if (!isValidComponent(name.view()))
        return std::nullopt;
    ElementPath p = *this;
    // Needs at least one component. parse() guarantees that; a default-constructed path has none.
    p.parts_.back() = name.wstr();
    return p;
}

Kr_1_1::String ElementPath::text() const
{
    std::wstring out;
    for (const auto& p : parts_) {
        if (!out.empty())
            out.push_back(ELEMENT_SEPARATOR);
        out += p;
    }
    return Kr_1_1::String(std::move(out));
}

std::filesystem::path ElementPath::under(const std::filesystem::path& root) const
{
    std::filesystem::path p = root;
    for (const auto& part : parts_)
        p /= Kr_1_1::toUtf8(part);
    return p;
}

Kr_1_1::String joinElement(const Kr_1_1::String& a, const Kr_1_1::String& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    std::wstring out = a.wstr();
    out.push_back(ELEMENT_SEPARATOR);
    out += b.wstr();
    return Kr_1_1::String(std::move(out));
}

std::filesystem::path nativeStoragePath(const Kr_1_1::String& storage)
{
    return std::filesystem::path(storage.toUtf8());
}

} // namespace Tz
