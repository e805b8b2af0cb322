/*
 * Turns bus messages into frames and cuts a byte stream back into messages. The writer builds each
 * frame in one reused buffer and passes it to its raw processor. The reader appends incoming bytes
 * to buffer_, searches from readPos_ for a header, fills the one shared message current_ and calls
 * the target, again and again until a search runs short of data. Payloads point into buffer_, so
 * used bytes are erased once, after the last delivery of the call.
 */
#include "bus/VarnelBusLiteProtocol.h"

#include "bus/BusLog.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Tz {

namespace {

constexpr uint8_t FRAME_START = '!';
constexpr uint8_t FIELD_MARK = '$';
// Stamp, header and the smallest payload's pad byte.
constexpr size_t MIN_FRAME_BUFFER = 13;

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

VarnelBusLiteMarshaller::VarnelBusLiteMarshaller() { init(); }

VarnelBusLiteMarshaller::VarnelBusLiteMarshaller(RawMessageProcessor& processor) : raw_(&processor) { init(); }

void VarnelBusLiteMarshaller::init()
{
    writeTimeStamps_ = false;
    frame_.resize(MIN_FRAME_BUFFER);
    frame_[4] = FRAME_START;
    frame_[6] = FIELD_MARK;
    frame_[10] = FIELD_MARK;
}

bool VarnelBusLiteMarshaller::marshall(const VarnelBusLiteMessage& message)
{
    if (!raw_)
        return false;
    const uint16_t length = message.getLength();
    const uint8_t* payload = message.getData();
    if (length > 0 && !payload)
        return false;

    // An even payload length gets one zero pad byte, so every frame has even length.
    const size_t n = MIN_FRAME_BUFFER + length + (length % 2 == 0 ? 1 : 0);
    if (frame_.size() < n)
        frame_.resize(n);
    uint8_t* f = frame_.data();
    std::memcpy(f, message.getTimeBytes(), 4);
    // The markers are rewritten too: a moved-from writer has lost its buffer.
    f[4] = FRAME_START;
    f[5] = message.getSelectionByte();
    f[6] = FIELD_MARK;
    std::memcpy(f + 7, message.getCMD(), 3);
    f[10] = FIELD_MARK;
    // Low byte first: a length of 300 is written as 0x2C, 0x01.
    f[11] = static_cast<uint8_t>(length & 0xFF);
    f[12] = static_cast<uint8_t>(length >> 8);
    if (length > 0)
        std::memcpy(f + 13, payload, length);
    // Lengths 2 and 3 both give n = 16. For 2 the last byte is this pad, and it has to be written
    // because the reused buffer may still hold an older payload there.
    if (length % 2 == 0)
        f[13 + length] = 0;

    // The stamp lies in front of the frame, so leaving it out is just a later start: 16 bytes
    // become 12. The processor gets a pointer into the reused buffer and must copy what it needs
    // beyond the next frame.
    if (writeTimeStamps_)
        return raw_->process(n, f);
    return raw_->process(n - 4, f + 4);
}

// ---------------------------------------------------------------------------------------------
// Reader

VarnelBusLiteDeMarshaller::VarnelBusLiteDeMarshaller(VarnelBusLiteMessageProcessor& target) : target_(target) {}

bool VarnelBusLiteDeMarshaller::process(uint64_t length, const uint8_t* bytes)
{
    // Null or empty input adds nothing, but the bytes already buffered are still searched.
    if (length > 0 && bytes)
        buffer_.insert(buffer_.end(), bytes, bytes + length);
    return processBuffer();
}

bool VarnelBusLiteDeMarshaller::demarshall(const std::vector<uint8_t>& bytes)
{
    appendBuffer(bytes);
    return processBuffer();
}

void VarnelBusLiteDeMarshaller::appendBuffer(const std::vector<uint8_t>& bytes)
{
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Nine bytes must be present before a position can be accepted or rejected; this also ends the
// search loop in getNextPackage. The three markers decide, while selection, type and length are
// not looked at.
VarnelBusLiteDeMarshaller::HeaderCheckResult VarnelBusLiteDeMarshaller::checkHeaderFromPos(uint64_t pos) const noexcept
{
    if (buffer_.size() < pos + HEADER_SIZE)
        return NEED_MORE_DATA;
    const uint8_t* b = buffer_.data() + pos;
    return b[0] == FRAME_START && b[2] == FIELD_MARK && b[6] == FIELD_MARK ? HEADER_FOUND : NO_HEADER;
}

VarnelBusLiteDeMarshaller::HeaderCheckResult VarnelBusLiteDeMarshaller::getNextPackage()
{
    const uint64_t s = readPos_;
    // Bytes an earlier search passed over and held back count as passed over by this one.
    const uint64_t start = s - held_;
    uint64_t i = s;
    HeaderCheckResult check;
    while ((check = checkHeaderFromPos(i)) == NO_HEADER)
        ++i;
    readPos_ = i;
    if (check == NEED_MORE_DATA) {
        // Example: a stamp and five header bytes arrive. Position 0 fails and position 1 has only
        // 8 bytes left, so held_ becomes 1. The next call starts counting at 0 again, finds the
        // header at 4 and still sees the whole stamp before it.
        held_ = std::min<uint64_t>(4, i - start);
        return NEED_MORE_DATA;
    }
    held_ = 0;
    padPending_ = false;

    const uint8_t* b = buffer_.data();
    const uint64_t n = i - start;
    if (i - s > 10) {
        std::string text = "tempRaw.size()=" + std::to_string(buffer_.size()) +
                           ", lastCommandStartIndex=" + std::to_string(lastHeaderPos_) +
                           ", headerStartIndex=" + std::to_string(i) + ", lastStartIndex=" + std::to_string(start) +
                           ", bytes between=" + std::to_string(n) + ", last header: ";
        text.append(reinterpret_cast<const char*>(lastType_), 3);
        text += ", next header: ";
        text.append(reinterpret_cast<const char*>(b + i + 3), 3);
        text += ", Data: ";
        const uint64_t shown = std::min<uint64_t>(n + HEADER_SIZE, buffer_.size() - start);
        Kr_1_1::String message = Kr_1_1::String::fromLatin1(text);
        message += VarnelBusLiteToAsciiConverter::binToAsciiHex(b + start, shown);
        bus::log(bus::LOG_ERROR, message, "VarnelBusLiteProtocol", 252,
                 "Tz::VarnelBusLiteDeMarshaller::getNextPackage");
    } else if (n >= 4) {
        const uint8_t* stamp = b + i - 4;
        // The AND keeps 0x80 only if all four bytes have their top bit set, which marks them as a
        // stamp. With fewer than four bytes before the header, current_ keeps the time it had.
        if (stamp[0] & stamp[1] & stamp[2] & stamp[3] & 0x80)
            current_.setTimeBytes(stamp);
        else
            current_.clearTime();
    }

    lastHeaderPos_ = i;
    std::memcpy(lastType_, b + i + 3, 3);
    lastLength_ = static_cast<uint16_t>(b[i + 7] | b[i + 8] << 8);

    // readPos_ stays on the header, so the next call finds it at once with n = 0 and leaves the
    // stamp already stored in current_ alone.
    if (buffer_.size() < i + HEADER_SIZE + lastLength_)
        return NEED_MORE_DATA;

    current_.setSelectionByte(b[i + 1]);
    current_.setCMD(b[i + 3], b[i + 4], b[i + 5]);
    current_.setData(buffer_.data() + i + HEADER_SIZE, lastLength_, false);
    // The pad byte after an even payload is left to the next search.
    readPos_ = i + HEADER_SIZE + lastLength_;
    if (lastLength_ % 2 == 0) {
        padPending_ = true;
        padIndex_ = readPos_;
    }
    return PACKAGE_COMPLETE;
}

bool VarnelBusLiteDeMarshaller::processBuffer()
{
    bool result = true;
    while (getNextPackage() == PACKAGE_COMPLETE) {
        if (overwriteTime_)
            current_.setTime(VarnelBusLiteMessage::CURRENT_TIME);
        // The call stands left of the && so that the target still gets the later messages after it
        // has refused one.
        result = target_.process(current_) && result;
    }
    // The one compaction of the call.
    const uint64_t drop = readPos_ - held_;
    // Erasing moves readPos_ down to held_. A pad byte in the erased part is gone, so its flag is
    // cleared; otherwise its index moves along with the data.
    if (drop > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        readPos_ -= drop;
        if (padPending_ && padIndex_ < drop)
            padPending_ = false;
        else
            padIndex_ -= drop;
    }
    return result;
}

uint64_t VarnelBusLiteDeMarshaller::residualStart() const noexcept
{
    const uint64_t start = readPos_ - held_;
    // The pad is skipped only when it is the first undelivered byte and has arrived. While it is
    // still missing, padIndex_ equals the buffer size.
    return padPending_ && padIndex_ == start && padIndex_ < buffer_.size() ? start + 1 : start;
}

uint64_t VarnelBusLiteDeMarshaller::getResidualDataSize() const noexcept
{
    return buffer_.size() - std::min<uint64_t>(residualStart(), buffer_.size());
}

void VarnelBusLiteDeMarshaller::processResidualData(RawMessageProcessor& processor)
{
    const uint64_t start = std::min<uint64_t>(residualStart(), buffer_.size());
    if (start < buffer_.size())
        processor.process(buffer_.size() - start, buffer_.data() + start);
    // Everything is dropped whatever the processor answered, a half-received frame included, so
    // the next bytes start a new search from position 0.
    buffer_.clear();
    readPos_ = 0;
    held_ = 0;
    padPending_ = false;
}

} // namespace Tz
