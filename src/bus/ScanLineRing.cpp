/*
 * Hands preallocated scan lines from a writer to a reader by changing slot states instead of
 * moving points. A slot claimed by nextWriteScan is filled by the caller, made readable by the
 * next nextWriteScan(true) or by releaseWriteLock, taken by nextReadScan and freed by a later
 * nextReadScan(true). Once a ScanLineRing is built, its states, positions and counters change
 * under stateMutex_, but getScan hands out a line without that lock, so the slot state alone tells
 * who may touch the points. RawScanLineRing only steps round its slots and takes no lock.
 */
#include "bus/ScanLineRing.h"

namespace Tz {

KELVO_BUS_CLASS_DEFINE(ScanLineRing, Kr_1_1::BaseNode)
KELVO_BUS_CLASS_DEFINE(RawScanLineRing, Kr_1_1::BaseNode)

Kr_1_1::SmartPtr<RawScanLineRing> RawScanLineRing::create(uint32_t slotCount, uint32_t lineCapacity)
{
    return Kr_1_1::SmartPtr<RawScanLineRing>(new RawScanLineRing(slotCount, lineCapacity));
}

// currentSlot_ stays where it was, so nextScan goes on from there after a clear.
void RawScanLineRing::clear()
{
    for (uint32_t k = 0; k < slotCount_; ++k) {
        slots_[k].setLineIndex(-1);
        slots_[k].setExtra(0);
    }
}

// The base class starts currentSlot_ at 0 and the step comes before the return, so the first calls
// on three slots yield 1, 2, 0.
uint32_t RawScanLineRing::nextScan()
{
    if (slotCount_ == 0)
        return NO_SLOT;
    currentSlot_ = static_cast<int32_t>((uint32_t(currentSlot_) + 1) % slotCount_);
    return static_cast<uint32_t>(currentSlot_);
}

// ---------------------------------------------------------------------------------------------

Kr_1_1::SmartPtr<ScanLineRing> ScanLineRing::create(uint32_t slotCount, uint32_t lineCapacity)
{
    return Kr_1_1::SmartPtr<ScanLineRing>(new ScanLineRing(slotCount, lineCapacity));
}

ScanLineRing::ScanLineRing(uint32_t slotCount, uint32_t lineCapacity)
    : slotCount_(slotCount), lineCapacity_(lineCapacity),
      slots_(slotCount ? std::make_unique<RawScanLine[]>(slotCount) : nullptr)
{
    for (uint32_t k = 0; k < slotCount_; ++k) {
        if (slots_[k].getCapacity() != static_cast<int32_t>(lineCapacity))
            slots_[k].setCapacity(static_cast<int32_t>(lineCapacity));
        slots_[k].setExtra(FREE);
    }
    // Set up after the line blocks: if an allocation throws above, the destructor does not run and
    // no section is left undeleted.
    InitializeCriticalSection(&sections_[0]);
    InitializeCriticalSection(&sections_[1]);
}

ScanLineRing::~ScanLineRing()
{
    DeleteCriticalSection(&sections_[0]);
    DeleteCriticalSection(&sections_[1]);
}

const RawScanLine& ScanLineRing::nil()
{
    static const RawScanLine line;
    return line;
}

// Callers hold stateMutex_ and rule out a ring without slots before the modulo. With 4 slots,
// start 3 and count 4 the order is 3, 0, 1, 2.
uint32_t ScanLineRing::findSlot(uint32_t start, uint32_t count, int32_t state) const noexcept
{
    for (uint32_t k = 0; k < count; ++k) {
        // The 64-bit sum keeps start + k from wrapping before the modulo.
        const uint32_t slot = static_cast<uint32_t>((uint64_t(start) + k) % slotCount_);
        if (slots_[slot].getExtra() == state)
            return slot;
    }
    return NO_SLOT;
}

void ScanLineRing::clear()
{
    std::lock_guard lock(stateMutex_);
    for (uint32_t k = 0; k < slotCount_; ++k) {
        slots_[k].setLineIndex(0);
        slots_[k].setExtra(FREE);
    }
    // maxSlotsInUse_ keeps its peak across a clear.
    slotsInUse_ = 0;
}

uint32_t ScanLineRing::peekNextWriteScan() const
{
    std::lock_guard lock(stateMutex_);
    if (slotCount_ == 0)
        return NO_SLOT;
    return findSlot(static_cast<uint32_t>(currentWriteSlot_ + 1), slotCount_, FREE);
}

// When no slot is free the result is NO_SLOT, yet the previous slot has already been given up; a
// later call resumes after lastWriteSlot_. With commitPrevious false that slot stays being written
// until releaseWriteLock is called for it.
uint32_t ScanLineRing::nextWriteScan(bool commitPrevious)
{
    std::lock_guard lock(stateMutex_);
    if (slotCount_ == 0)
        return NO_SLOT;
    uint32_t start;
    if (currentWriteSlot_ < 0) {
        start = static_cast<uint32_t>(lastWriteSlot_ + 1);
    } else {
        RawScanLine& current = slots_[currentWriteSlot_];
        // The state test keeps a slot that clear() has freed meanwhile from turning into a filled
        // one.
        if (commitPrevious && current.getExtra() == BEING_WRITTEN)
            current.setExtra(FILLED);
        start = static_cast<uint32_t>(currentWriteSlot_ + 1);
        currentWriteSlot_ = -1;
    }
    const uint32_t slot = findSlot(start, slotCount_, FREE);
    if (slot == NO_SLOT)
        return NO_SLOT;
    currentWriteSlot_ = lastWriteSlot_ = static_cast<int32_t>(slot);
    slots_[slot].setExtra(BEING_WRITTEN);
    // A slot counts as in use from this claim until nextReadScan frees it, so filled and being
    // read slots are included.
    ++slotsInUse_;
    if (slotsInUse_ > maxSlotsInUse_)
        maxSlotsInUse_ = slotsInUse_;
    return slot;
}

bool ScanLineRing::releaseWriteLock(uint32_t slot)
{
    std::lock_guard lock(stateMutex_);
    if (slot >= slotCount_)
        return false;
    // The position is dropped before the state is tested, so it goes even when the call returns
    // false.
    if (static_cast<int32_t>(slot) == currentWriteSlot_)
        currentWriteSlot_ = -1;
    if (slots_[slot].getExtra() != BEING_WRITTEN)
        return false;
    slots_[slot].setExtra(FILLED);
    return true;
}

// The previous slot is freed before the search, so it is released even when nothing is filled and
// NO_SLOT comes back. The next call then resumes after lastReadSlot_, which keeps the reader in
// ring order.
uint32_t ScanLineRing::nextReadScan(bool releasePrevious)
{
    std::lock_guard lock(stateMutex_);
    if (slotCount_ == 0)
        return NO_SLOT;
    uint32_t start;
    if (currentReadSlot_ < 0) {
        start = static_cast<uint32_t>(lastReadSlot_ + 1);
    } else {
        if (releasePrevious) {
            slots_[currentReadSlot_].setExtra(FREE);
            --slotsInUse_;
        }
        start = static_cast<uint32_t>(currentReadSlot_ + 1);
        currentReadSlot_ = -1;
    }
    const uint32_t slot = findSlot(start, slotCount_, FILLED);
    if (slot == NO_SLOT)
        return NO_SLOT;
    currentReadSlot_ = lastReadSlot_ = static_cast<int32_t>(slot);
    slots_[slot].setExtra(BEING_READ);
    return slot;
}

uint32_t ScanLineRing::getNextReadScan(uint32_t slot) const
{
    std::lock_guard lock(stateMutex_);
    if (slotCount_ == 0 || (slot >= slotCount_ && slot != NO_SLOT))
        return NO_SLOT;
    // NO_SLOT + 1 wraps to 0. The count leaves out the given slot itself: with 4 slots and slot 2
    // the order is 3, 0, 1.
    return findSlot(slot + 1, slotCount_ - 1, FILLED);
}

uint32_t ScanLineRing::getPrevReadScan(uint32_t slot) const
{
    std::lock_guard lock(stateMutex_);
    if (slot >= slotCount_ || slotCount_ == 1)
        return NO_SLOT;
    for (uint32_t k = 1; k < slotCount_; ++k) {
        // Adding slotCount_ first keeps the unsigned difference from dropping below zero: slot 0
        // of 4 with k = 1 gives 3.
        const uint32_t s = (slot + slotCount_ - k) % slotCount_;
        if (slots_[s].getExtra() == BEING_READ)
            return s;
    }
    return NO_SLOT;
}

uint32_t ScanLineRing::inqNumReadScans() const
{
    std::lock_guard lock(stateMutex_);
    uint32_t n = 0;
    for (uint32_t k = 0; k < slotCount_; ++k)
        n += slots_[k].getExtra() == FILLED;
    return n;
}

void ScanLineRing::setScanPtCodeInfo(ScanPtCodeInfo* info)
{
    std::lock_guard lock(stateMutex_);
    codeInfo_ = Kr_1_1::SmartPtr<ScanPtCodeInfo>(info);
}

Kr_1_1::SmartPtr<ScanPtCodeInfo> ScanLineRing::getScanPtCodeInfo() const
{
    std::lock_guard lock(stateMutex_);
    return codeInfo_;
}

int32_t ScanLineRing::getSlotState(uint32_t slot) const
{
    std::lock_guard lock(stateMutex_);
    // -1 lies outside the SlotState values, so it cannot be mistaken for a state.
    return slot < slotCount_ ? slots_[slot].getExtra() : -1;
}

int32_t ScanLineRing::getSlotsInUse() const
{
    std::lock_guard lock(stateMutex_);
    return slotsInUse_;
}

int32_t ScanLineRing::getMaxSlotsInUse() const
{
    std::lock_guard lock(stateMutex_);
    return maxSlotsInUse_;
}

// ---------------------------------------------------------------------------------------------

AllocScanLineRing::AllocScanLineRing(ScanLineRing* ring, bool flag) : ring_(ring), flag_(flag)
{
    // A null ring makes the guard do nothing. The reference is taken before the wait for the
    // section, so the ring outlives the wait.
    if (ring_) {
        ring_->addRef();
        EnterCriticalSection(&ring_->sections_[flag_ ? 1 : 0]);
    }
}

AllocScanLineRing::~AllocScanLineRing()
{
    if (ring_) {
        // Leave before release: dropping the last reference may destroy the ring together with
        // this section.
        LeaveCriticalSection(&ring_->sections_[flag_ ? 1 : 0]);
        ring_->release();
    }
}

} // namespace Tz
