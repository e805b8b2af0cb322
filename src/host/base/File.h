#pragma once
// Files and directories of the operating system, named by absolute native paths, and the
// textual path helpers. On input '\' separates like '/', as in the platform calls.
#include "host/base/String.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

namespace Kr_1_1 {

class Directory {
public:
    // The path made absolute and normal. An empty path or one with a NUL gives nothing.
    static std::optional<Directory> fromString(const String& path);

    // True when the path names an existing directory.
    bool isValid() const;
    bool exists() const { return isValid(); }
    // Creates every missing level (fault point "platform.mkdir" applies); true when the
    // directory exists afterwards.
    bool create() const;

    // Full paths of the regular files whose name matches the pattern ('*' and '?' as in the
    // shell), in this directory and, when recursive, in every folder below it; sorted by code
    // point. Symbolic links are neither listed nor followed, and nor are FIFOs, sockets or
    // devices, so the listing stays inside the directory and every listed file can be read to
    // its end. A folder that cannot be read is skipped and sets `error` (when given).
    std::vector<String> collectFiles(const String& pattern = String(L"*"), bool recursive = true,
                                     std::error_code* error = nullptr) const;

    // Copies the regular files of this directory into `target` (made when missing, through
    // create), and with `recursive` its folders too, each into a folder of the same name. An
    // existing file of the target is replaced only with `overwrite`, else kept. Symbolic links,
    // FIFOs, sockets and devices are left out, as in collectFiles. Files are copied through
    // the platform call (fault point "platform.copyFile"). `progress` (may be empty) gets the
    // fraction of files done after each one. False, having copied what it could, when a file
    // or folder cannot be copied or made; false at once, copying nothing, when this directory
    // does not exist or when a recursive target lies inside it (the copy would copy itself).
    bool copyContents(const Directory& target, bool overwrite, bool recursive,
                      const std::function<void(double)>& progress = {}) const;

    // Without a trailing separator (the root stays "/").
    const String& getPath() const noexcept { return path_; }
    // The text form ends in '/', so a file name can follow directly.
    String toString() const;
    std::filesystem::path nativePath() const;

    friend bool operator==(const Directory& a, const Directory& b) { return a.path_ == b.path_; }

private:
    explicit Directory(String path) : path_(std::move(path)) {}
    String path_;
};

class File {
public:
    // The path made absolute and normal; a folder is accepted as well. An empty path or one
    // with a NUL gives nothing.
    static std::optional<File> fromString(const String& path);
    // `name` inside `dir`; an empty or absolute name gives nothing.
    static std::optional<File> fromString(const String& dir, const String& name);
    static std::optional<File> fromString(const Directory& dir, const String& name);

    // The containing directory; nothing for the root.
    std::optional<Directory> getDirectory() const;
    // The last component, with its extension.
    String getFileName() const;
    // The text after the last dot of the file name, without the dot ("" when none; a name
    // that starts with its only dot has none).
    String getExtension() const;
    const String& getPath() const noexcept { return path_; }
    String toString() const { return path_; }
    std::filesystem::path nativePath() const;

    // True for anything at the path, file or folder.
    bool exists() const;
    // Bytes of a regular file; 0 otherwise.
    uint64_t size() const;

    friend bool operator==(const File& a, const File& b) { return a.path_ == b.path_; }

private:
    explicit File(String path) : path_(std::move(path)) {}
    String path_;
};

} // namespace Kr_1_1

// Tz-side names of the same types.
namespace Tz {
using Kr_1_1::Directory;
using Kr_1_1::File;

// Textual helpers; both '/' and '\' separate components.
// Everything up to and including the last separator ("" when there is none).
Kr_1_1::String getDirectory(const Kr_1_1::String& path);
// Everything after the last separator.
Kr_1_1::String getFileName(const Kr_1_1::String& path);
// The file name without its last extension ("a.b.c" -> "a.b"; ".hidden" stays).
Kr_1_1::String getBaseName(const Kr_1_1::String& path);

} // namespace Tz
