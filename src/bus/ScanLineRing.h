#pragma once
// Rings of preallocated raw scan lines that a producer and a consumer hand over without
// copying.
//
// ScanLineRing moves each slot through free (0) -> being written (2) -> filled (1) -> being
// read (3) -> free. A state change is one short step under the ring's own mutex, so a
// producer and a consumer may work at once; the two critical sections are for the callers,
// who hold one of them with an AllocScanLineRing guard to serialise their own sequences.
// RawScanLineRing is a plain round robin over its slots.
//
// Slot numbers are uint32; NO_SLOT (all bits set) means none.
#include "bus/ScanLineBase.h"
#include "bus/ScanPtCodeInfo.h"

#include "host/base/BaseNode.h"
#include "host/platform/Sync.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Tz {

using RawScanLine = ScanLineBase2<RawScanLinePt>;

template <class L>
class ScanLineRingBuf : public Kr_1_1::BaseNode {
public:
    static constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;

    ScanLineRingBuf(const ScanLineRingBuf&) = delete;
    ScanLineRingBuf& operator=(const ScanLineRingBuf&) = delete;
    ~ScanLineRingBuf() override = default;

    virtual void clear() = 0;

    uint32_t getSlotCount() const noexcept { return slotCount_; }
    // The line of a slot; null out of range.
    L* getScan(uint32_t slot) noexcept { return slot < slotCount_ ? &slots_[slot] : nullptr; }
    const L* getScan(uint32_t slot) const noexcept { return slot < slotCount_ ? &slots_[slot] : nullptr; }
    int32_t getCurrentSlot() const noexcept { return currentSlot_; }

protected:
    ScanLineRingBuf(uint32_t slotCount, uint32_t lineCapacity)
        : slotCount_(slotCount), slots_(slotCount ? std::make_unique<L[]>(slotCount) : nullptr),
          currentSlot_(slotCount ? 0 : -1)
    {
        for (uint32_t k = 0; k < slotCount_; ++k)
            slots_[k].setCapacity(static_cast<int32_t>(lineCapacity));
    }

    uint32_t slotCount_;
    std::unique_ptr<L[]> slots_;
    int32_t currentSlot_;
};

class RawScanLineRing : public ScanLineRingBuf<RawScanLine> {
public:
    KELVO_BUS_CLASS();

    static Kr_1_1::SmartPtr<RawScanLineRing> create(uint32_t slotCount, uint32_t lineCapacity);

    // Every slot's line index becomes -1 and its extra value 0.
    void clear() override;
    // The next slot round robin; NO_SLOT without slots.
    virtual uint32_t nextScan();

private:
    RawScanLineRing(uint32_t slotCount, uint32_t lineCapacity) : ScanLineRingBuf(slotCount, lineCapacity) {}
};

class AllocScanLineRing;

class ScanLineRing : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    static constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;
    enum SlotState : int32_t { FREE = 0, FILLED = 1, BEING_WRITTEN = 2, BEING_READ = 3 };

    static Kr_1_1::SmartPtr<ScanLineRing> create(uint32_t slotCount, uint32_t lineCapacity);
    // Slots for `lineCapacity` points each; throws std::bad_alloc when a line block cannot be
    // allocated.
    ScanLineRing(uint32_t slotCount, uint32_t lineCapacity);
    ScanLineRing(const ScanLineRing&) = delete;
    ScanLineRing& operator=(const ScanLineRing&) = delete;
    ~ScanLineRing() override;

    // Every slot free with line index 0; slots in use 0.
    virtual void clear();
    // The first free slot after the current write slot (from slot 0 when none), unclaimed.
    virtual uint32_t peekNextWriteScan() const;
    // Commits the current write slot when asked (being written -> filled) and claims the next
    // free slot after it for writing.
    virtual uint32_t nextWriteScan(bool commitPrevious);
    // Being written -> filled; false for a slot out of range or not being written.
    virtual bool releaseWriteLock(uint32_t slot);
    // Frees the current read slot when asked and takes the next filled slot after it.
    virtual uint32_t nextReadScan(bool releasePrevious);

    // The first filled slot among the slot count - 1 slots after `slot` (NO_SLOT starts at 0).
    uint32_t getNextReadScan(uint32_t slot) const;
    // The nearest slot before `slot` that is being read.
    uint32_t getPrevReadScan(uint32_t slot) const;
    // Filled slots.
    uint32_t inqNumReadScans() const;

    void setScanPtCodeInfo(ScanPtCodeInfo* info);
    Kr_1_1::SmartPtr<ScanPtCodeInfo> getScanPtCodeInfo() const;

    uint32_t getSlotCount() const noexcept { return slotCount_; }
    uint32_t getLineCapacity() const noexcept { return lineCapacity_; }
    // The line of a slot; null out of range. The slot's extra value is its state.
    RawScanLine* getScan(uint32_t slot) noexcept { return slot < slotCount_ ? &slots_[slot] : nullptr; }
    // The same for reading; the shared empty line for NO_SLOT or a slot out of range.
    const RawScanLine& scanOrNil(uint32_t slot) const noexcept { return slot < slotCount_ ? slots_[slot] : nil(); }
    int32_t getSlotState(uint32_t slot) const;
    int32_t getSlotsInUse() const;
    int32_t getMaxSlotsInUse() const;

private:
    friend class AllocScanLineRing;

    // One shared empty line (capacity 1, all zero), made on first use.
    static const RawScanLine& nil();
    uint32_t findSlot(uint32_t start, uint32_t count, int32_t state) const noexcept;

    uint32_t slotCount_;
    uint32_t lineCapacity_;
    std::unique_ptr<RawScanLine[]> slots_;
    Kr_1_1::SmartPtr<ScanPtCodeInfo> codeInfo_;
    int32_t currentReadSlot_ = -1;
    int32_t lastReadSlot_ = -1;
    int32_t currentWriteSlot_ = -1;
    int32_t lastWriteSlot_ = -1;
    CRITICAL_SECTION sections_[2];
    int32_t slotsInUse_ = 0;
    int32_t maxSlotsInUse_ = 0;
    mutable std::mutex stateMutex_;
};

// Holds one of a ring's two critical sections, and a reference to the ring, for its
// lifetime: flag true the second, false the first.
class AllocScanLineRing {
public:
    AllocScanLineRing(ScanLineRing* ring, bool flag);
    ~AllocScanLineRing();
    AllocScanLineRing(const AllocScanLineRing&) = delete;
    AllocScanLineRing& operator=(const AllocScanLineRing&) = delete;

private:
    ScanLineRing* ring_;
    bool flag_;
};

} // namespace Tz
