/*
 * Messages and raw blocks end up in one queue: a message that is not of a bulk type is marshalled,
 * and the marshaller, bound to this object as its raw sink, hands the frame to the raw process(),
 * which queues it. Saving replays that queue into a stream, and loading appends the bytes of a
 * stream to it as one block. The free functions at the end go from stream bytes back to messages.
 */
#include "bus/VBLMessageSaver.h"

#include "bus/VarnelBusLiteMessage.h"

#include <algorithm>
#include <vector>

bool RawMessageProcessorStreamWriter::process(uint64_t length, const uint8_t* bytes)
{
    if (stream_ && length > 0 && bytes)
        stream_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return true;
}

namespace Tz {

VBLMessageSaver::VBLMessageSaver()
    : buffer_(std::make_unique<RawMessageBuffer>()),
      marshaller_(std::make_unique<VarnelBusLiteMarshaller>(static_cast<RawMessageProcessor&>(*this)))
{
}

VBLMessageSaver::~VBLMessageSaver() = default;

bool VBLMessageSaver::process(const VarnelBusLiteMessage& message)
{
    static constexpr const char* BULK[] = {"SCN", "GRV", "MIF", "CSD", "CSE", "COO", "COL"};
    for (const char* type : BULK)
        if (message.isCMD(type))
            return true;
    return marshaller_->marshall(message);
}

bool VBLMessageSaver::process(uint64_t length, const uint8_t* bytes)
{
    buffer_->pushBack(length, bytes);
    return true;
}

void VBLMessageSaver::writeTo(GenericOstream* stream)
{
    if (!stream)
        return;
    RawMessageProcessorStreamWriter writer(stream);
    buffer_->processAll(writer);
}

void VBLMessageSaver::readFrom(GenericIstream* stream)
{
    if (!stream)
        return;
    const std::streamoff reported = stream->tellg();
    if (reported <= 0)
        return;
    constexpr std::streamsize PIECE = 65536;
    std::vector<uint8_t> bytes;
    // Counts down across the pieces: 70000 reported bytes are read as 65536 and then 4464.
    uint64_t left = static_cast<uint64_t>(reported);
    while (left > 0 && stream->good()) {
        const std::streamsize want = static_cast<std::streamsize>(std::min<uint64_t>(left, PIECE));
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(want));
        stream->read(reinterpret_cast<char*>(bytes.data() + at), want);
        const std::streamsize got = stream->gcount();
        // Cuts the piece back to what arrived, so a short read leaves no zero filling at the end
        // of the block.
        bytes.resize(at + static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
        if (got < want)
            break;
    }
    if (!bytes.empty())
        buffer_->pushBack(bytes.size(), bytes.data());
}

} // namespace Tz

void demarshallStream(Tz::VarnelBusLiteMessageProcessor* target, std::istream& stream)
{
    if (!target)
        return;
    constexpr std::streamsize BLOCK = 4096;
    std::vector<uint8_t> block(BLOCK);
    // One reader serves all blocks, because a frame may begin in one block and end in the next.
    Tz::VarnelBusLiteDeMarshaller reader(*target);
    if (stream.eof())
        return;
    while (stream.good()) {
        stream.read(reinterpret_cast<char*>(block.data()), BLOCK);
        const std::streamsize got = stream.gcount();
        // A short last read sets the eof and fail bits but still delivers bytes, so they are
        // handed over before the state is tested.
        if (got > 0)
            reader.process(static_cast<uint64_t>(got), block.data());
        if (stream.eof())
            break;
    }
}

void demarshallStream(std::istream& stream, Tz::VarnelBusLiteMessageProcessor& target)
{
    demarshallStream(&target, stream);
}
