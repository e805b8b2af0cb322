/*
 * Queues copied byte blocks under a list lock and serialises consumers with a second lock.
 * popFront unlinks a block and runs the processor with only the consumer lock held, while
 * processAll holds both for its whole walk. The count and byte total change together with the
 * list.
 */
#include "bus/RawMessageBuffer.h"

namespace Tz {

namespace {
constexpr DWORD SPIN_COUNT = 4000;
}

// The depth changes only while the section is held, so a plain int is enough.
class RawMessageBuffer::Guard {
public:
    Guard(CRITICAL_SECTION& section, int& depth) : section_(section), depth_(depth)
    {
        EnterCriticalSection(&section_);
        ++depth_;
    }
    ~Guard()
    {
        --depth_;
        LeaveCriticalSection(&section_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& section_;
    int& depth_;
};

RawMessageBuffer::RawMessageBuffer()
{
    InitializeCriticalSectionAndSpinCount(&listLock_, SPIN_COUNT);
    InitializeCriticalSectionAndSpinCount(&consumerLock_, SPIN_COUNT);
}

RawMessageBuffer::~RawMessageBuffer()
{
    DeleteCriticalSection(&consumerLock_);
    DeleteCriticalSection(&listLock_);
}

void RawMessageBuffer::pushBack(uint64_t length, const uint8_t* bytes)
{
    // The copy is made outside the lock; only the link-in is serialised.
    Kr_1_1::SmartPtr<MemBlock> block(new MemBlock(bytes, bytes ? length : 0));
    // Read here because block is moved into the queue below.
    const uint64_t stored = block->length();
    Guard list(listLock_, listDepth_);
    queue_.push_back(std::move(block));
    ++count_;
    bytesUsed_.fetch_add(stored, std::memory_order_relaxed);
}

bool RawMessageBuffer::popFront(RawMessageProcessor& processor)
{
    // Held through the processor call, so concurrent callers handle blocks one at a time in queue
    // order.
    Guard consumer(consumerLock_, consumerDepth_);
    Kr_1_1::SmartPtr<MemBlock> block;
    {
        Guard list(listLock_, listDepth_);
        if (queue_.empty())
            return false;
        block = std::move(queue_.front());
        queue_.pop_front();
        --count_;
        bytesUsed_.fetch_sub(block->length(), std::memory_order_relaxed);
    }
    // The block has already left the queue, so a refusal does not put it back.
    return processor.process(block->length(), block->data());
}

bool RawMessageBuffer::processAll(RawMessageProcessor& processor)
{
    Guard consumer(consumerLock_, consumerDepth_);
    Guard list(listLock_, listDepth_);
    // The processor must not call popFront or clear on this buffer: its thread can re-enter both
    // locks and would erase list nodes during the walk.
    for (const auto& block : queue_)
        if (!processor.process(block->length(), block->data()))
            return false;
    return true;
}

void RawMessageBuffer::clear()
{
    Guard list(listLock_, listDepth_);
    queue_.clear();
    count_ = 0;
    bytesUsed_.store(0, std::memory_order_relaxed);
}

bool RawMessageBuffer::empty()
{
    Guard list(listLock_, listDepth_);
    return count_ == 0;
}

} // namespace Tz
