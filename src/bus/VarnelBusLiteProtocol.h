#pragma once
// The frame writer and the frame reader of the bus.
//
// A frame: [4 stamp bytes, only when written with stamps] '!' selection '$' T T T '$'
// LEN(16-bit LE) payload [one zero pad byte when LEN is even].
#include "bus/MessageProcessors.h"
#include "bus/VarnelBusLiteMessage.h"

#include <cstdint>
#include <vector>

namespace Tz {

class VarnelBusLiteMarshaller : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint64_t HEADER_SIZE = 9;

    VarnelBusLiteMarshaller();
    explicit VarnelBusLiteMarshaller(RawMessageProcessor& processor);
    VarnelBusLiteMarshaller(const VarnelBusLiteMarshaller&) = default;
    VarnelBusLiteMarshaller(VarnelBusLiteMarshaller&&) = default;
    VarnelBusLiteMarshaller& operator=(const VarnelBusLiteMarshaller&) = default;
    VarnelBusLiteMarshaller& operator=(VarnelBusLiteMarshaller&&) = default;
    ~VarnelBusLiteMarshaller() override = default;

    // Writes one frame and hands it whole to the raw processor; its answer is the result.
    // False without a raw processor, or for a message whose length claims a missing payload.
    bool marshall(const VarnelBusLiteMessage& message);
    bool process(const VarnelBusLiteMessage& message) override { return marshall(message); }

    void setWriteTimeStamps(bool on) noexcept { writeTimeStamps_ = on; }
    bool getWriteTimeStamps() const noexcept { return writeTimeStamps_; }
    void setRawMessageProcessor(RawMessageProcessor* processor) noexcept { raw_ = processor; }
    RawMessageProcessor* getRawMessageProcessor() const noexcept { return raw_; }

private:
    void init();

    // Never shorter than 13 bytes; '!' at 4 and '$' at 6 and 10 from construction on.
    std::vector<uint8_t> frame_;
    RawMessageProcessor* raw_ = nullptr;
    bool writeTimeStamps_ = false;
};

// Cuts arbitrary chunks of bytes into messages and hands each to one target. The message's
// payload is borrowed from the byte buffer and valid only during the target's call.
class VarnelBusLiteDeMarshaller : public RawMessageProcessor {
public:
    static constexpr uint64_t HEADER_SIZE = 9;

    enum HeaderCheckResult { PACKAGE_COMPLETE = 0, NEED_MORE_DATA = 1, NO_HEADER = 2, HEADER_FOUND = 3 };

    explicit VarnelBusLiteDeMarshaller(VarnelBusLiteMessageProcessor& target);
    VarnelBusLiteDeMarshaller(const VarnelBusLiteDeMarshaller&) = delete;
    VarnelBusLiteDeMarshaller& operator=(const VarnelBusLiteDeMarshaller&) = delete;
    ~VarnelBusLiteDeMarshaller() override = default;

    // Appends the bytes and delivers every frame that is complete. False when the target
    // refused at least one message of the call.
    bool process(uint64_t length, const uint8_t* bytes) override;
    bool demarshall(const std::vector<uint8_t>& bytes);

    // Bytes buffered and not yet delivered; the pad byte of the last delivered frame is part
    // of that frame and does not count.
    uint64_t getResidualDataSize() const noexcept;
    // Hands those bytes to `processor` in one call (none when there are none) and empties the
    // buffer.
    void processResidualData(RawMessageProcessor& processor);

    void setOverwriteCurrentTimeStamp(bool on) noexcept { overwriteTime_ = on; }
    bool getOverwriteCurrentTimeStamp() const noexcept { return overwriteTime_; }

    void notifyConnectivityChange(ChannelConnectivityChange change) { target_.notifyConnectivityChange(change); }

private:
    void appendBuffer(const std::vector<uint8_t>& bytes);
    HeaderCheckResult checkHeaderFromPos(uint64_t pos) const noexcept;
    HeaderCheckResult getNextPackage();
    bool processBuffer();
    // Where the undelivered bytes begin.
    uint64_t residualStart() const noexcept;

    std::vector<uint8_t> buffer_;
    uint64_t readPos_ = 0;
    VarnelBusLiteMessage current_;
    VarnelBusLiteMessageProcessor& target_;
    uint16_t lastLength_ = 0;
    uint8_t lastType_[3] = {0, 0, 0};
    uint64_t lastHeaderPos_ = 0;
    bool overwriteTime_ = false;
    // Bytes just before readPos_ that a search passed over and that compaction keeps, so that
    // a stamp cut from its header by a block boundary is still found (at most 4).
    uint64_t held_ = 0;
    // The pad byte of the last delivered frame (even payload length) is at padIndex_, once it
    // has arrived; the next search passes over it as over any other byte.
    bool padPending_ = false;
    uint64_t padIndex_ = 0;
};

} // namespace Tz
