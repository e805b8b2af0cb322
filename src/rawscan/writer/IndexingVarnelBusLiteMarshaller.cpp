/*
 * Passes the frames built by the base marshaller to the writer's writeFrame() and keeps the first
 * nonzero result, which refuses later frames until resetLastResult() clears it.
 */
#include "rawscan/writer/IndexingVarnelBusLiteMarshaller.h"

#include "rawscan/writer/Scan2DataWriteInterf.h"

namespace Tz {

IndexingVarnelBusLiteMarshaller::IndexingVarnelBusLiteMarshaller(Scan2DataWriteInterf* writer)
    : consumer_(std::make_shared<RawDataConsumerAdapter>(writer))
{
    setRawMessageProcessor(consumer_.get());
}

bool IndexingVarnelBusLiteMarshaller::RawDataConsumerAdapter::process(uint64_t length, const uint8_t* bytes)
{
    if (lastResult_ != 0)
        return false;
    const int r = writer_->writeFrame(length, bytes);
    lastResult_ = r;
    return r == 0;
}

} // namespace Tz
