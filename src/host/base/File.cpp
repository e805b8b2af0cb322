/*
 * Turns path text into absolute, normal names and works on the file system through them. The
 * fromString factories end in normalise, and comparisons, joins and the nesting test in
 * copyContents rely on the form it gives. Holding a Directory or File does not mean that it
 * exists; the queries ask the disk at each call. The Tz helpers at the end cut text alone and
 * touch no disk.
 */
#include "host/base/File.h"

#include "host/platform/Files.h"
#include "host/platform/Paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fnmatch.h>

namespace Kr_1_1 {
namespace {

namespace fs = std::filesystem;

// '\' separates like '/', as in the platform calls.
fs::path toNative(const String& s) { return platform::osPath(s.view()); }

String fromNative(const fs::path& p) { return String(platform::fromOsPath(p)); }

// Absolute, normal, without trailing separators (except the root).
std::optional<String> normalise(const String& text)
{
    // A NUL is refused because the calls taking c_str() would stop at it and act on a shorter
    // path.
    if (text.isEmpty() || text.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    std::error_code ec;
    fs::path p = fs::absolute(toNative(text), ec);
    if (ec)
        return std::nullopt;
    // Works on text alone: "/a/./b/../c/" becomes "/a/c/" and then "/a/c", so a ".." after a
    // symbolic link drops the link's name rather than following it.
    return String(platform::stripTrailingSeparators(platform::fromOsPath(p.lexically_normal())));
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
    // Level by level through the platform call, so its fault point reaches this too.
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects upwards until a level exists: with /a present, /a/b/c gives [/a/b/c, /a/b]. The
    // root is its own parent, so without the break a root reported as absent would loop forever.
    for (fs::path p = nativePath(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    // Reversed, so that parents come first. A failed call is tolerated when the folder is there by
    // now, for example made by another process.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (_wmkdir(platform::fromOsPath(*it).c_str()) != 0 && !fs::is_directory(*it, ec))
            return false;
    return isValid();
}

std::vector<String> Directory::collectFiles(const String& pattern, bool recursive, std::error_code* error) const
{
    if (error)
        error->clear();
    // With flags 0 fnmatch gives a leading dot no special role, so "*" lists hidden files too.
    const std::string glob = pattern.toUtf8();
    std::vector<String> files;
    std::vector<fs::path> folders{nativePath()};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // The entry itself, never what a link points at.
            const fs::file_type type = it->symlink_status(ec).type();
            if (ec)
                break;
            if (type == fs::file_type::directory) {
                if (recursive)
                    folders.push_back(it->path());
            } else if (type == fs::file_type::regular &&
                       ::fnmatch(glob.c_str(), it->path().filename().c_str(), 0) == 0) {
                files.push_back(fromNative(it->path()));
            }
        }
        // The walk goes on with the remaining folders; after several failures the caller sees the
        // last one.
        if (ec && error)
            *error = ec;
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Directory::copyContents(const Directory& target, bool overwrite, bool recursive,
                             const std::function<void(double)>& progress) const
{
    if (!isValid())
        return false;
    const fs::path from = nativePath();
    const fs::path to = target.nativePath();
    if (recursive) {
        // Both paths are absolute and normal; a target at or below the source would grow
        // while it is copied.
        const auto [end, _] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
        // Compared by component: /a/b against /a/b/c uses up the source and is refused, while
        // /a/bc differs at the second name and passes.
        if (end == from.end())
            return false;
    }
    // The whole list first, so that the progress has its total and the copy does not meet
    // what it made itself.
    struct Entry {
        fs::path source;
        fs::path target;
        bool folder;
    };
    std::vector<Entry> entries;
    bool ok = true;
    std::vector<std::pair<fs::path, fs::path>> folders{{from, to}};
    while (!folders.empty()) {
        const auto [src, dst] = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(src, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::file_type type = it->symlink_status(ec).type();
            if (ec)
                break;
            const fs::path name = it->path().filename();
            if (type == fs::file_type::directory && recursive) {
                entries.push_back({it->path(), dst / name, true});
                folders.emplace_back(it->path(), dst / name);
            } else if (type == fs::file_type::regular) {
                entries.push_back({it->path(), dst / name, false});
            }
        }
        if (ec)
            ok = false;
    }
    // Folders before the files inside them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Depth is the component count: /t/a has 3 and /t/a/f has 4, so a parent sorts ahead of
        // its content.
        return std::distance(a.target.begin(), a.target.end()) < std::distance(b.target.begin(), b.target.end());
    });
    if (!target.create())
        return false;
    // Folders are not counted, as progress moves by files. With no files the division below is not
    // reached.
    size_t files = 0;
    for (const Entry& e : entries)
        files += e.folder ? 0 : 1;
    size_t done = 0;
    for (const Entry& e : entries) {
        if (e.folder) {
            const auto folder = Directory::fromString(fromNative(e.target));
            if (!folder || !folder->create())
                ok = false;
            continue;
        }
        std::error_code ec;
        const bool exists = fs::exists(e.target, ec);
        if (!exists || overwrite) {
            const std::wstring a = platform::fromOsPath(e.source), b = platform::fromOsPath(e.target);
            if (!CopyFileW(a.c_str(), b.c_str(), FALSE))
                ok = false;
        }
        // Counts kept and failed files as well, so the fraction still ends at 1.
        ++done;
        if (progress)
            progress(static_cast<double>(done) / static_cast<double>(files));
    }
    return ok;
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
    if (name.isEmpty() || name[0] == L'/' || name[0] == L'\\' || name.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    return fromString(dir.toString() + name);
}

std::optional<Directory> File::getDirectory() const
{
    fs::path p = nativePath();
    // The root's parent_path() is the root itself, so without this test a climb through
    // getDirectory would not end.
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
    // file_size on a folder is implementation-defined, hence the test. A missing file also gives
    // 0, so the size cannot show whether a file exists.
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

// Cuts at the same place as getFileName, so joining both results gives the path back: "a\b.c"
// splits into "a\" and "b.c". Nothing is made absolute or normal here.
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
    // The folder part goes first, so the dot in "v1.2/data" is not taken for an extension.
    Kr_1_1::String name = getFileName(path);
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace Tz
