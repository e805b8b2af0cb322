#pragma once
// Where an object is stored: the storage, how it was named, and the element being worked on.
#include "host/base/String.h"
#include "host/base/Uuid.h"

#include <cstdint>

namespace Tz {

struct FileInfo {
    Kr_1_1::String stringPath{L""};   // the storage (folder or scan archive)
    Kr_1_1::String givenPath{L""};    // the path as the user gave it
    uint8_t writeAll = 0;             // save writes every element, not only changed ones
    uint8_t flag2 = 0;
    Uuid uuid;
    int32_t index = -1;
    Kr_1_1::String streamName{L""};   // inside a scan archive: the payload's name
    Kr_1_1::String elementName{L""};  // the element being opened (kept when it fails)

    FileInfo() = default;
    explicit FileInfo(const Kr_1_1::String& storage) : stringPath(storage) {}

    const Kr_1_1::String& getPath() const noexcept { return stringPath; }
    void setPath(const Kr_1_1::String& p) { stringPath = p; }
    const Kr_1_1::String& getGivenPath() const noexcept { return givenPath; }
    void setGivenPath(const Kr_1_1::String& p) { givenPath = p; }
    const Kr_1_1::String& getStreamName() const noexcept { return streamName; }
    void setStreamName(const Kr_1_1::String& n) { streamName = n; }
    const Kr_1_1::String& getElementName() const noexcept { return elementName; }
    void setElementName(const Kr_1_1::String& n) { elementName = n; }
    bool isWriteAll() const noexcept { return writeAll != 0; }
    void setWriteAll(bool on) noexcept { writeAll = on ? 1 : 0; }
    bool hasPath() const noexcept { return !stringPath.isEmpty(); }
};

} // namespace Tz
