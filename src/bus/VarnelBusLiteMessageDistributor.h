#pragma once
// Fan-out of one message to many consumers, and a filter that passes one selection byte.
#include "bus/MessageProcessors.h"

#include <cstdint>
#include <list>

namespace Tz {

// Offers every message to each listed processor in the order they were added; the
// processors are not owned and must outlive the distributor.
class VarnelBusLiteMessageDistributor : public VarnelBusLiteMessageProcessor {
public:
    using ProcessorList = std::list<VarnelBusLiteMessageProcessor*>;

    VarnelBusLiteMessageDistributor() = default;
    VarnelBusLiteMessageDistributor(const VarnelBusLiteMessageDistributor&) = default;
    VarnelBusLiteMessageDistributor& operator=(const VarnelBusLiteMessageDistributor&) = default;
    VarnelBusLiteMessageDistributor(VarnelBusLiteMessageDistributor&& other) noexcept
        : processors_(std::move(other.processors_))
    {
        other.processors_.clear();
    }
    VarnelBusLiteMessageDistributor& operator=(VarnelBusLiteMessageDistributor&& other) noexcept
    {
        if (this != &other) {
            processors_ = std::move(other.processors_);
            other.processors_.clear();
        }
        return *this;
    }

    // True whatever the processors answer: a refusal never stops the chain.
    bool process(const VarnelBusLiteMessage& message) override;

    // The owner appends to the list directly.
    ProcessorList& processors() noexcept { return processors_; }
    const ProcessorList& processors() const noexcept { return processors_; }
    void addProcessor(VarnelBusLiteMessageProcessor* processor) { processors_.push_back(processor); }

private:
    ProcessorList processors_;
};

// Passes messages of one selection byte to its target and answers true for the others.
class VarnelBusLiteSelectionByteFilter : public VarnelBusLiteMessageProcessor {
public:
    VarnelBusLiteSelectionByteFilter(VarnelBusLiteMessageProcessor* target, uint8_t selectionByte) noexcept
        : target_(target), selection_(selectionByte)
    {
    }

    bool process(const VarnelBusLiteMessage& message) override;

    VarnelBusLiteMessageProcessor* getTarget() const noexcept { return target_; }
    void setTarget(VarnelBusLiteMessageProcessor* target) noexcept { target_ = target; }
    uint8_t getSelectionByte() const noexcept { return selection_; }
    void setSelectionByte(uint8_t b) noexcept { selection_ = b; }

private:
    VarnelBusLiteMessageProcessor* target_;
    uint8_t selection_;
};

} // namespace Tz
