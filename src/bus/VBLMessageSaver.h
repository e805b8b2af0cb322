#pragma once
// Keeps the non-bulk messages of a scan as frames without stamps, so they can be stored with
// the scan and replayed; writes raw blocks into a byte stream; and reads a byte stream into a
// de-marshaller in blocks.
#include "bus/MessageProcessors.h"
#include "bus/RawMessageBuffer.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/base/BaseNode.h"
#include "host/base/GenericStreams.h"

#include <istream>
#include <memory>
#include <ostream>

// Writes every block it gets into its stream (not owned).
class RawMessageProcessorStreamWriter : public RawMessageProcessor {
public:
    explicit RawMessageProcessorStreamWriter(std::ostream* stream) noexcept : stream_(stream) {}
    bool process(uint64_t length, const uint8_t* bytes) override;

private:
    std::ostream* stream_;
};

namespace Tz {

class VBLMessageSaver : public RawMessageProcessor, public VarnelBusLiteMessageProcessor, public Kr_1_1::BaseNode {
public:
    VBLMessageSaver();
    // Owns its buffer and marshaller, so it is never copied.
    VBLMessageSaver(const VBLMessageSaver&) = delete;
    VBLMessageSaver& operator=(const VBLMessageSaver&) = delete;
    ~VBLMessageSaver() override;

    // Message side: everything but the bulk types ("SCN", "GRV", "MIF", "CSD", "CSE", "COO",
    // "COL", answered true) goes through the marshaller into the raw side.
    bool process(const VarnelBusLiteMessage& message) override;
    // Raw side: queues the block; true.
    bool process(uint64_t length, const uint8_t* bytes) override;

    // The kept blocks in arrival order, concatenated; may be called any number of times.
    void writeTo(GenericOstream* stream);
    // Reads as many bytes as the stream reports as its position (tellg; -1 or 0 reads
    // nothing), in pieces of at most 64 KiB, and queues what arrived as one block.
    void readFrom(GenericIstream* stream);

    RawMessageBuffer& getRawBuffer() noexcept { return *buffer_; }

private:
    std::unique_ptr<RawMessageBuffer> buffer_;
    std::unique_ptr<VarnelBusLiteMarshaller> marshaller_;
};

} // namespace Tz

// Reads the stream in blocks of 4096 bytes while it is good and hands the bytes of each
// block to one de-marshaller bound to the target. Bytes of an unfinished last frame are
// dropped; a null target or a stream that did not open delivers nothing.
void demarshallStream(Tz::VarnelBusLiteMessageProcessor* target, std::istream& stream);
void demarshallStream(std::istream& stream, Tz::VarnelBusLiteMessageProcessor& target);
