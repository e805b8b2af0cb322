#pragma once
// Path texts of the host and their native forms.
//
// OS paths are native '/' paths. The Win32 calls of the shim read '\' as a separator too,
// as Windows does, so host code may join OS paths with either. Storage element paths keep
// '\' and are checked and mapped here for the storage.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The OS path a Win32 call of the shim uses for `path`: '\' becomes '/', text is UTF-8.
std::filesystem::path osPath(std::wstring_view path);
// The wide text of an OS path (UTF-8 decoded; an invalid byte stands for itself).
std::wstring fromOsPath(const std::filesystem::path& path);

// A Windows-style path of a test ("C:\Scans\a", "\Scans\a", "Scans\a") as a native path:
// a drive and a leading separator are replaced by `root`; a relative path stays relative.
std::filesystem::path toNativePath(std::wstring_view windowsPath,
                                   const std::filesystem::path& root = "/");

// Removes every trailing '/' and '\', but a path made of separators only keeps its first one
// ("/" stays "/").
std::wstring stripTrailingSeparators(std::wstring_view path);

// One safe file-name component: not empty, not "." or "..", and no '/', '\', ':' or control
// character. Names taken from records (serial numbers, module and user names) must pass.
bool isSafeComponent(std::wstring_view name);

// A storage element path ("Scans\1\Dist0"; '/' is read as '\' too): not empty, not absolute,
// and every component safe ("~" is allowed).
bool isValidElementPath(std::wstring_view element);
// The element's relative native path, or nothing when the element path is refused.
std::optional<std::filesystem::path> elementToNative(std::wstring_view element);

} // namespace platform
