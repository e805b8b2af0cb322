#pragma once
// Paged record arrays of the point stores.
//
// Record i lives in page i >> shift at position i & mask; all pages but the last hold
// mask + 1 records, the last the remainder. The first attempt puts every record in one
// power-of-two page. With the fallback, a failed allocation frees what was made, lets the host
// give back its reserve memory and halves the page length, as long as the new length − 1 is at
// least the minimum page length; then the failure (std::bad_alloc) propagates. Without the
// fallback it propagates at once.
//
// Pages come from host::mem (fault point "mem.alloc"), zeroed by the allocator: pages fresh
// from the system are not touched before the store is filled, so that a load's threads, not
// the resize, take their first-touch faults.
#include "scan/stores/PointRecords.h"

#include "host/base/Memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tz {

template <class Rec, bool Fallback>
class PtPages {
    static_assert(std::is_trivially_copyable_v<Rec>, "records are copied as bytes");

public:
    struct Page {
        Rec* records = nullptr;
        uint64_t count = 0;
    };

    explicit PtPages(uint64_t minPageLength = 1) noexcept : minPageLength_(std::max<uint64_t>(minPageLength, 1)) {}
    // An array of n zeroed records.
    PtPages(uint64_t minPageLength, uint64_t n) : PtPages(minPageLength) { build(n); }
    PtPages(const PtPages& o) : PtPages(o.minPageLength_)
    {
        pages_.reserve(o.pages_.size());
        try {
            for (const Page& p : o.pages_) {
                Page copy{allocate(p.count), p.count};
                if (!copy.records)
                    throw std::bad_alloc();
                std::memcpy(static_cast<void*>(copy.records), p.records, p.count * sizeof(Rec));
                pages_.push_back(copy);
            }
        } catch (...) {
            freePages(pages_);
            throw;
        }
        count_ = o.count_;
        mask_ = o.mask_;
        shift_ = o.shift_;
    }
    PtPages(PtPages&& o) noexcept
        : minPageLength_(o.minPageLength_), pages_(std::move(o.pages_)), count_(o.count_), mask_(o.mask_),
          shift_(o.shift_)
    {
        o.pages_.clear();
        o.count_ = o.mask_ = o.shift_ = 0;
    }
    PtPages& operator=(PtPages o) noexcept
    {
        swap(o);
        return *this;
    }
    ~PtPages() { freePages(pages_); }

    void swap(PtPages& o) noexcept
    {
        std::swap(minPageLength_, o.minPageLength_);
        pages_.swap(o.pages_);
        std::swap(count_, o.count_);
        std::swap(mask_, o.mask_);
        std::swap(shift_, o.shift_);
    }

    // n records, the first min(n, size()) of them kept, the others zero. On failure the
    // array is unchanged and std::bad_alloc propagates.
    void resize(uint64_t n)
    {
        PtPages fresh(minPageLength_);
        fresh.build(n);
        fresh.copyFrom(*this, std::min(n, count_));
        swap(fresh);
    }
    // Frees every page; the minimum page length stays.
    void clear() noexcept
    {
        freePages(pages_);
        count_ = mask_ = shift_ = 0;
    }
    // Every record all zero.
    void zero() noexcept
    {
        for (const Page& p : pages_)
            std::memset(static_cast<void*>(p.records), 0, p.count * sizeof(Rec));
    }
    void fill(const Rec& r) noexcept
    {
        for (const Page& p : pages_)
            std::fill(p.records, p.records + p.count, r);
    }

    Rec& operator[](uint64_t i) noexcept { return pages_[i >> shift_].records[i & mask_]; }
    const Rec& operator[](uint64_t i) const noexcept { return pages_[i >> shift_].records[i & mask_]; }

    // Record i and the number of records from it to the end of its page (i < size()).
    const Rec* contiguous(uint64_t i, uint64_t& n) const noexcept
    {
        const Page& p = pages_[i >> shift_];
        const uint64_t at = i & mask_;
        n = p.count - at;
        return p.records + at;
    }

    uint64_t size() const noexcept { return count_; }
    uint64_t mask() const noexcept { return mask_; }
    uint64_t shift() const noexcept { return shift_; }
    uint64_t minPageLength() const noexcept { return minPageLength_; }
    const std::vector<Page>& pages() const noexcept { return pages_; }

private:
    static Rec* allocate(uint64_t n, bool zeroed = false) noexcept
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(Rec))
            return nullptr;
        const size_t bytes = static_cast<size_t>(n) * sizeof(Rec);
        return static_cast<Rec*>(zeroed ? host::mem::calloc(bytes) : host::mem::malloc(bytes));
    }
    static void freePages(std::vector<Page>& pages) noexcept
    {
        for (const Page& p : pages)
            host::mem::free(p.records);
        pages.clear();
    }

    // A new layout for n zeroed records (the array is empty before).
    void build(uint64_t n)
    {
        count_ = n;
        mask_ = shift_ = 0;
        if (n == 0)
            return;
        if (n > 1) {
            shift_ = 1;
            while (shift_ < 63 && (uint64_t(1) << shift_) < n)
                ++shift_;
            mask_ = (uint64_t(1) << shift_) - 1;
        }
        for (;;) {
            if (tryAllocate())
                break;
            const uint64_t next = mask_ >> 1;
            if (!Fallback || shift_ == 0 || next < minPageLength_) {
                count_ = mask_ = shift_ = 0;
                throw std::bad_alloc();
            }
            KeepMemoryForReallocator::cleanup();
            mask_ = next;
            --shift_;
        }
    }
    bool tryAllocate() noexcept
    {
        const uint64_t length = mask_ + 1;
        const uint64_t full = count_ >> shift_;
        const uint64_t rest = count_ & mask_;
        std::vector<Page> pages;
        try {
            pages.reserve(static_cast<size_t>(full + (rest != 0)));
        } catch (...) {
            return false;
        }
        for (uint64_t i = 0; i < full + (rest != 0); ++i) {
            const uint64_t n = i < full ? length : rest;
            Rec* r = allocate(n, true);
            if (!r) {
                freePages(pages);
                return false;
            }
            pages.push_back({r, n});
        }
        pages_.swap(pages);
        return true;
    }
    // The first n records of o, page run by page run.
    void copyFrom(const PtPages& o, uint64_t n) noexcept
    {
        uint64_t i = 0;
        while (i < n) {
            const uint64_t srcLeft = (o.mask_ + 1) - (i & o.mask_);
            const uint64_t dstLeft = (mask_ + 1) - (i & mask_);
            const uint64_t run = std::min({n - i, srcLeft, dstLeft});
            std::memcpy(static_cast<void*>(&(*this)[i]), &o[i], run * sizeof(Rec));
            i += run;
        }
    }

    uint64_t minPageLength_;
    std::vector<Page> pages_;
    uint64_t count_ = 0;
    uint64_t mask_ = 0;
    uint64_t shift_ = 0;
};

// The compact records of the distance stores, with the fallback to smaller pages.
using CompactPtPages = PtPages<CompactScanPt, true>;
// The Cartesian records, without the fallback.
using ScanPtPages = PtPages<Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>, false>;
using ScanPtPagesExt = PtPages<ScanPtWithExtra, false>;

} // namespace Tz
