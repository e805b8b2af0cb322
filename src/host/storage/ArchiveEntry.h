#pragma once
// Entries of a scan archive (a zip file), read through libzip. Every open makes its own
// archive handle, so streams of one archive may be read on several threads.
#include "host/storage/ElementPath.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <streambuf>

namespace Tz::storage {

// Whether libzip opens the file as an archive (a zip that is cut short or damaged does not).
bool archiveOpens(const std::filesystem::path& archive);

// The entry's index in the archive: the element's components joined by '/', compared
// case-sensitively; an entry written with '\' separators matches too. Folder entries
// (names ending in '/') are no elements. False when the archive cannot be opened.
bool archiveHasEntry(const std::filesystem::path& archive, const ElementPath& element);

// A read buffer over one entry and its uncompressed size; null when the archive or the entry
// cannot be opened (a damaged or cut archive, an encrypted entry, a folder entry). A read
// error inside the entry (cut data, a CRC mismatch) ends the entry early.
std::unique_ptr<std::streambuf> openArchiveEntry(const std::filesystem::path& archive, const ElementPath& element,
                                                 uint64_t& size);

} // namespace Tz::storage
