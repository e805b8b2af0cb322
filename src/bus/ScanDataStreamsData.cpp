/*
 * Serves the numbered streams as successive chunks in one reused buffer. The constructor opens
 * stream 0; each readData call then continues at position_ and moves to the next number once the
 * current stream is used up. A failed open, an empty stream or a short read sets ended_, after
 * which readData only clears the buffer and returns false.
 */
#include "bus/ScanDataStreamsData.h"

#include "bus/BusLog.h"

#include <algorithm>

namespace Tz {

namespace {
constexpr const char* SOURCE = "RawScanDataImport";
} // namespace

ScanDataStreamsData::ScanDataStreamsData(const Kr_1_1::String& folder, const RawScanPaths& paths)
    : paths_(paths), folder_(folder)
{
    openStream(0);
}

ScanDataStreamsData::~ScanDataStreamsData() = default;

bool ScanDataStreamsData::openStream(uint32_t n)
{
    streamNumber_ = n;
    position_ = 0;
    stream_.clear();
    const bool opened = stream_.open(StgName(folder_), StgName(paths_.getDataStreamPath(static_cast<int32_t>(n))));
    if (!opened) {
        ended_ = true;
        // A gap silently cuts the scan; say so when data lies behind it.
        if (n >= 1) {
            // Looks one number ahead only: with stream 3 missing, stream 4 is tried but not stream
            // 5. The probe is a local stream, so stream_ is untouched.
            ZipExtIStream next(StgName(folder_), StgName(paths_.getDataStreamPath(static_cast<int32_t>(n + 1))));
            if (next.isOpen()) {
                missingStream_ = n;
                bus::log(bus::LOG_ERROR,
                         Kr_1_1::String::format("Raw data stream %u is missing; stream %u exists and is not read",
                                                unsigned(n), unsigned(n + 1)),
                         SOURCE, __LINE__, "Tz::ScanDataStreamsData::openStream");
            }
        }
        return false;
    }
    if (stream_.size() == 0) {
        ended_ = true;
        return false;
    }
    ended_ = false;
    return true;
}

bool ScanDataStreamsData::readData(uint64_t maxBytes)
{
    if (ended_) {
        buffer_.clear();
        return false;
    }
    if (position_ >= stream_.size() && !openStream(streamNumber_ + 1)) {
        buffer_.clear();
        return false;
    }
    // A chunk never spans two streams: with 250 bytes and maxBytes 100, the calls yield 100, 100
    // and 50, and the fourth opens the next stream.
    const uint64_t n = std::min<uint64_t>(maxBytes, stream_.size() - position_);
    buffer_.resize(n);
    stream_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(n));
    const uint64_t got = static_cast<uint64_t>(stream_.gcount());
    position_ += got;
    if (got < n) {
        // The stream ended before its size: a read error or a file cut while it was read.
        ended_ = true;
        // The bytes that did arrive are dropped, so a false return always leaves an empty buffer.
        buffer_.clear();
        bus::log(bus::LOG_ERROR,
                 Kr_1_1::String::format("Raw data stream %u could not be read after %llu of %llu bytes",
                                        unsigned(streamNumber_), static_cast<unsigned long long>(position_),
                                        static_cast<unsigned long long>(stream_.size())),
                 SOURCE, __LINE__, "Tz::ScanDataStreamsData::readData");
        return false;
    }
    return true;
}

} // namespace Tz
