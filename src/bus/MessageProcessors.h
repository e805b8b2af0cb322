#pragma once
// The two consumer interfaces of the bus: consumers of raw byte blocks and consumers of whole
// messages.
#include "host/base/Automation.h"
#include "host/base/BaseNode.h"

#include <cstdint>

namespace Tz {
class VarnelBusLiteMessage;
}

// Consumes one block of bytes.
class RawMessageProcessor {
public:
    RawMessageProcessor() = default;
    RawMessageProcessor(const RawMessageProcessor&) = default;
    RawMessageProcessor& operator=(const RawMessageProcessor&) = default;
    virtual bool process(uint64_t length, const uint8_t* bytes) = 0;
    virtual ~RawMessageProcessor() = default;
};

namespace Tz {

// Consumes one message; the result tells whether the consumer accepted it.
class VarnelBusLiteMessageProcessor {
public:
    VarnelBusLiteMessageProcessor() = default;
    VarnelBusLiteMessageProcessor(const VarnelBusLiteMessageProcessor&) = default;
    VarnelBusLiteMessageProcessor& operator=(const VarnelBusLiteMessageProcessor&) = default;
    virtual bool process(const VarnelBusLiteMessage& message) = 0;
    virtual void notifyConnectivityChange(ChannelConnectivityChange) {}
    virtual ~VarnelBusLiteMessageProcessor() = default;
};

// A raw consumer that can be held by a SmartPtr.
class RawMessageProcessorNode : public RawMessageProcessor, public Kr_1_1::BaseNode {
public:
    RawMessageProcessorNode() = default;
    RawMessageProcessorNode(const RawMessageProcessorNode&) = default;
    RawMessageProcessorNode& operator=(const RawMessageProcessorNode&) = default;
};

} // namespace Tz
