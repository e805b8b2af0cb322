#pragma once
// A thread-safe queue of raw byte blocks: producers push from any thread, one consumer at a
// time takes blocks off the front or walks the whole queue.
#include "bus/MessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/MemBlock.h"
#include "host/platform/Windows.h"

#include <atomic>
#include <cstdint>
#include <list>

namespace Tz {

class RawMessageBuffer {
public:
    RawMessageBuffer();
    RawMessageBuffer(const RawMessageBuffer&) = delete;
    RawMessageBuffer& operator=(const RawMessageBuffer&) = delete;
    virtual ~RawMessageBuffer();

    // Queues a copy of the bytes.
    void pushBack(uint64_t length, const uint8_t* bytes);
    // Takes the first block and hands it to the processor, whose answer is the result. False
    // without a call when the queue is empty. Producers keep pushing meanwhile.
    bool popFront(RawMessageProcessor& processor);
    // Offers every block in queue order, stopping at the first refusal (false). The blocks
    // stay queued; producers wait until the walk ends.
    bool processAll(RawMessageProcessor& processor);
    void clear();
    bool empty();
    // Sum of the queued lengths; read without the lock, so it may be stale.
    uint64_t bytesUsed() const noexcept { return bytesUsed_.load(std::memory_order_relaxed); }

private:
    class Guard;

    // Lock order: consumer lock first, then the list lock.
    CRITICAL_SECTION listLock_;
    int listDepth_ = 0;
    CRITICAL_SECTION consumerLock_;
    int consumerDepth_ = 0;
    std::list<Kr_1_1::SmartPtr<MemBlock>> queue_;
    uint64_t count_ = 0;
    std::atomic<uint64_t> bytesUsed_{0};
};

} // namespace Tz
