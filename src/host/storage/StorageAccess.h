#pragma once
// The one place that maps a storage path and an element path to bytes. A storage is a
// folder (an element is a file in it) or a scan archive (a non-empty regular file: a zip,
// read only). Streams, element operations and copies all go through here.
#include "host/base/String.h"
#include "host/storage/ElementFileBuf.h"
#include "host/storage/ElementPath.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <streambuf>

namespace Tz::storage {

enum class StorageKind { Invalid, Missing, Folder, Archive };

StorageKind storageKind(const std::filesystem::path& root);

struct ElementSource {
    std::unique_ptr<std::streambuf> buf;
    uint64_t size = 0;
};

// Opens an element for reading, or nothing when the storage or the element cannot be read.
std::optional<ElementSource> openForRead(const Kr_1_1::String& storage, const ElementPath& element);

// Creates or truncates an element of a folder storage, creating the storage folder and the
// element's folders as needed. Null for archives and unusable paths. Every write past
// `budget` bytes fails.
std::unique_ptr<ElementFileBuf> openForWrite(const Kr_1_1::String& storage, const ElementPath& element,
                                             uint64_t budget = ElementFileBuf::NO_LIMIT);

bool hasElement(const Kr_1_1::String& storage, const ElementPath& element);

// The byte budget of the storage.write fault point (its plan's `after`), or NO_LIMIT when it
// is not armed. Every stream opened while the point is armed gets the budget; the point
// stays armed until it is disarmed.
uint64_t writeBudget();

// Durability helpers for temporary-then-rename writes.
bool syncFile(const std::filesystem::path& file);
bool syncFolder(const std::filesystem::path& folder);

} // namespace Tz::storage
