#include "host/base/File.h"

#include <system_error>

namespace Kr_1_1 {
namespace {

namespace fs = std::filesystem;

fs::path toNative(const String& s) { return fs::path(s.toUtf8()); }

String fromNative(const fs::path& p) { return String(std::string_view(p.native())); }

// Absolute, normal, without trailing separators (except the root).
std::optional<String> normalise(const String& text)
{
    if (text.isEmpty() || text.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    std::error_code ec;
    fs::path p = fs::absolute(toNative(text), ec);
    if (ec)
        return std::nullopt;
    std::string s = p.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return String(std::string_view(s));
}

} // namespace

std::optional<Directory> Directory::fromString(const String& path)
{
    auto n = normalise(path);
    if (!n)
        return std::nullopt;
    return Directory(*n);
}

bool Directory::isValid() const
{
    std::error_code ec;
    return fs::is_directory(nativePath(), ec);
}

bool Directory::create() const
{
    std::error_code ec;
    fs::create_directories(nativePath(), ec);
    return isValid();
}

String Directory::toString() const
{
    if (path_.endsWith(String(L"/")))
        return path_;
    return path_ + L"/";
}

fs::path Directory::nativePath() const { return toNative(path_); }

std::optional<File> File::fromString(const String& path)
{
    auto n = normalise(path);
    if (!n)
        return std::nullopt;
    return File(*n);
}

std::optional<File> File::fromString(const String& dir, const String& name)
{
    auto d = Directory::fromString(dir);
    if (!d)
        return std::nullopt;
    return fromString(*d, name);
}

std::optional<File> File::fromString(const Directory& dir, const String& name)
{
    if (name.isEmpty() || name[0] == L'/' || name.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    return fromString(dir.toString() + name);
}

std::optional<Directory> File::getDirectory() const
{
    fs::path p = nativePath();
    if (!p.has_relative_path())
        return std::nullopt;
    return Directory::fromString(fromNative(p.parent_path()));
}

String File::getFileName() const { return fromNative(nativePath().filename()); }

String File::getExtension() const
{
    std::string ext = nativePath().extension().native();
    return String(std::string_view(ext.empty() ? ext : ext.substr(1)));
}

fs::path File::nativePath() const { return toNative(path_); }

bool File::exists() const
{
    std::error_code ec;
    return fs::exists(nativePath(), ec);
}

uint64_t File::size() const
{
    std::error_code ec;
    if (!fs::is_regular_file(nativePath(), ec))
        return 0;
    auto n = fs::file_size(nativePath(), ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

} // namespace Kr_1_1

namespace Tz {
namespace {

size_t lastSeparator(const Kr_1_1::String& path)
{
    const std::wstring& s = path.wstr();
    return s.find_last_of(L"/\\");
}

} // namespace

Kr_1_1::String getDirectory(const Kr_1_1::String& path)
{
    size_t i = lastSeparator(path);
    return i == std::wstring::npos ? Kr_1_1::String(L"") : path.substr(0, i + 1);
}

Kr_1_1::String getFileName(const Kr_1_1::String& path)
{
    size_t i = lastSeparator(path);
    return i == std::wstring::npos ? path : path.substr(i + 1);
}

Kr_1_1::String getBaseName(const Kr_1_1::String& path)
{
    Kr_1_1::String name = getFileName(path);
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace Tz
