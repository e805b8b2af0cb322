#pragma once
// Names inside a project storage. An element path is relative to its storage and uses '\'
// between components ('/' is accepted on input); the storage maps it to a file of the
// storage folder.
#include "host/base/String.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tz {

// A storage path or element name as callers hold it: a host String, wide text, UTF-8 text
// or a std::filesystem::path. Only a parameter type.
class StgName {
public:
    StgName() = default;
    StgName(const Kr_1_1::String& s) : text_(s) {}
    StgName(const wchar_t* s) : text_(s ? Kr_1_1::String(s) : Kr_1_1::String()) {}
    StgName(const std::wstring& s) : text_(s) {}
    StgName(std::wstring_view s) : text_(s) {}
    StgName(const char* utf8) : text_(utf8 ? Kr_1_1::String(utf8) : Kr_1_1::String()) {}
    StgName(const std::string& utf8) : text_(std::string_view(utf8)) {}
    StgName(const std::filesystem::path& p) : text_(p.wstring()) {}

    const Kr_1_1::String& str() const noexcept { return text_; }
    operator const Kr_1_1::String&() const noexcept { return text_; }
    bool empty() const noexcept { return text_.isEmpty(); }

private:
    Kr_1_1::String text_;
};

inline constexpr wchar_t ELEMENT_SEPARATOR = L'\\';

// A checked element path. Refused: empty or absolute paths, empty components, ".", "..",
// ':' and control characters. "~" is an ordinary character.
class ElementPath {
public:
    static std::optional<ElementPath> parse(const Kr_1_1::String& text);
    static bool isValidComponent(std::wstring_view component);

    const std::vector<std::wstring>& components() const noexcept { return parts_; }
    // The canonical text, components joined by '\'.
    Kr_1_1::String text() const;
    // The element's folder (all but the last component) and its name.
    std::vector<std::wstring> folder() const { return {parts_.begin(), parts_.end() - 1}; }
    const std::wstring& name() const { return parts_.back(); }
    // The element named `name` in this element's folder; nothing when `name` is not one
    // valid component.
    std::optional<ElementPath> beside(const Kr_1_1::String& name) const;
    // The file of this element inside a storage folder.
    std::filesystem::path under(const std::filesystem::path& root) const;

private:
    std::vector<std::wstring> parts_;
};

// Joins element path pieces with '\' (an empty piece adds nothing).
Kr_1_1::String joinElement(const Kr_1_1::String& a, const Kr_1_1::String& b);

// The OS path of a storage (UTF-8 on disk).
std::filesystem::path nativeStoragePath(const Kr_1_1::String& storage);

} // namespace Tz
