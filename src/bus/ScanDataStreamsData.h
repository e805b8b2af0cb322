#pragma once
// The numbered raw data streams of a raw scan folder, read one after the other as one byte
// sequence: stream 0, 1, 2, ... up to the first number that cannot be opened.
#include "core/RawScanPaths.h"

#include "host/base/String.h"
#include "host/storage/ZipExtStream.h"

#include <cstdint>
#include <vector>

namespace Tz {

class ScanDataStreamsData {
public:
    // Opens stream 0. The paths must outlive the object.
    ScanDataStreamsData(const Kr_1_1::String& folder, const RawScanPaths& paths);
    ScanDataStreamsData(const ScanDataStreamsData&) = delete;
    ScanDataStreamsData& operator=(const ScanDataStreamsData&) = delete;
    ~ScanDataStreamsData();

    // Reads up to maxBytes of the data into the buffer (which then holds exactly the bytes
    // read) and returns true; at the end of a stream it goes on with the next one. False
    // when no stream is left: a missing stream 0, the first missing number, or a stream that
    // failed before its end (logged).
    bool readData(uint64_t maxBytes);

    const std::vector<unsigned char>& getBuffer() const noexcept { return buffer_; }
    uint32_t getStreamNumber() const noexcept { return streamNumber_; }
    // The missing stream n >= 1 behind which a stream n + 1 exists; -1 when there is none.
    int64_t getMissingStreamNumber() const noexcept { return missingStream_; }

private:
    bool openStream(uint32_t n);

    uint32_t streamNumber_ = 0;
    ZipExtIStream stream_;
    const RawScanPaths& paths_;
    Kr_1_1::String folder_;
    std::vector<unsigned char> buffer_;
    // Bytes taken from the current stream.
    uint64_t position_ = 0;
    // No stream is open: the data has ended.
    bool ended_ = false;
    int64_t missingStream_ = -1;
};

} // namespace Tz
