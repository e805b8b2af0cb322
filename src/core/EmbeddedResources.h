#pragma once
// The files of src/resources/, built into the library (resource type METADATA, named by the
// file's base name: "QsxPayloadIndexJsonSchema"). theModule() holds them.
#include <cstddef>
#include <span>

namespace kelvo {

struct EmbeddedResource {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};

std::span<const EmbeddedResource> embeddedResources();

} // namespace kelvo
