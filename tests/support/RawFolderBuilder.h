#pragma once
// Writes raw scan folders entry by entry, in either layout, for tests of the readers.
//
//   RawFolderBuilder b(folder.path());
//   b.dataStream(2, 0, "x").version("2.5");          // a format-2 folder
//   b.dataStream(1, 0, frames).entry(L"Scans\\1\\ScanParam", text);
//
// Entries are written through the host storage (so "\" makes the subfolders), byte for byte.
#include "core/RawScanPaths.h"

#include "host/base/String.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {

class RawFolderBuilder {
public:
    explicit RawFolderBuilder(std::filesystem::path folder);

    const std::filesystem::path& path() const noexcept { return folder_; }
    // The folder as a storage path.
    Kr_1_1::String str() const;
    std::wstring wstr() const { return str().wstr(); }

    // Writes (replaces) one entry; throws std::runtime_error when it cannot be written.
    RawFolderBuilder& entry(const std::wstring& elementPath, std::string_view bytes);
    RawFolderBuilder& entry(const std::wstring& elementPath, const std::vector<uint8_t>& bytes);
    // Scan data stream n of format 1 or 2.
    RawFolderBuilder& dataStream(unsigned format, int32_t n, std::string_view bytes);
    RawFolderBuilder& dataStream(unsigned format, int32_t n, const std::vector<uint8_t>& bytes);
    // The format-2 version entry "Version".
    RawFolderBuilder& version(std::string_view text);
    // The four Parameters entries of the record, split as the importer reads them; R 33 of
    // the end record is linesPerHalf.
    RawFolderBuilder& writeParameters(const Tz::ScannerParam& record, int32_t linesPerHalf);
    // The payload index entry "Index" with these bytes.
    RawFolderBuilder& writeIndex(std::string_view json);
    // Removes an entry when it is there.
    RawFolderBuilder& remove(const std::wstring& elementPath);

    // The paths of format 1 or 2.
    static Tz::RawScanPaths paths(unsigned format);

private:
    std::filesystem::path folder_;
};

} // namespace kelvo::test
