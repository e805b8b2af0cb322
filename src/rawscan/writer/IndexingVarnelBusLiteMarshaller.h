#pragma once
// Frames bus messages (with their time stamps) into the scan data streams of a raw scan
// writer. The first frame that fails closes the path for the writer's whole life.
#include "bus/MessageProcessors.h"
#include "bus/VarnelBusLiteProtocol.h"

#include <cstdint>
#include <memory>

namespace Tz {

class Scan2DataWriteInterf;

class IndexingVarnelBusLiteMarshaller : public VarnelBusLiteMarshaller {
public:
    class RawDataConsumerAdapter : public RawMessageProcessor {
    public:
        explicit RawDataConsumerAdapter(Scan2DataWriteInterf* writer) noexcept : writer_(writer) {}
        // Writes one whole frame; false (nothing written) once a frame failed.
        bool process(uint64_t length, const uint8_t* bytes) override;
        int getLastResult() const noexcept { return lastResult_; }
        // A new recording frames again.
        void resetLastResult() noexcept { lastResult_ = 0; }

    private:
        Scan2DataWriteInterf* writer_;
        int lastResult_ = 0;
    };

    explicit IndexingVarnelBusLiteMarshaller(Scan2DataWriteInterf* writer);
    IndexingVarnelBusLiteMarshaller(const IndexingVarnelBusLiteMarshaller&) = delete;
    IndexingVarnelBusLiteMarshaller& operator=(const IndexingVarnelBusLiteMarshaller&) = delete;
    ~IndexingVarnelBusLiteMarshaller() override = default;

    bool process(const VarnelBusLiteMessage& message) override { return VarnelBusLiteMarshaller::process(message); }
    RawDataConsumerAdapter& getConsumer() const noexcept { return *consumer_; }

private:
    std::shared_ptr<RawDataConsumerAdapter> consumer_;
};

} // namespace Tz
