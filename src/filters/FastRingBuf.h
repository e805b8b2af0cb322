#pragma once
// The fixed-size history the line filters keep of the latest points of a line. The capacity is
// a power of two, so a position is a mask away from its slot. Position 0 is the oldest entry,
// capacity - 1 the one pushed last.
#include "host/base/RingBufBase.h"
#include "host/base/Vec.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Tz {

template <class T>
class FastRingBuf : public RingBufBase {
    // The storage is zeroed and copied as bytes.
    static_assert(std::is_trivially_copyable_v<T>);

public:
    FastRingBuf() = default;
    explicit FastRingBuf(size_t n) { resize(n); }
    ~FastRingBuf() override = default;
    FastRingBuf(const FastRingBuf&) = default;
    FastRingBuf& operator=(const FastRingBuf&) = default;

    // Every entry zero; the write counter stays.
    void clear() override { RingBufBase::clear(); }

    // Capacity: the smallest power of two not below n, all entries zero. 0 leaves an inert
    // ring: a push does nothing and every entry reads zero.
    virtual void resize(size_t n)
    {
        initialise();
        if (n == 0) {
            freeStorage();
            return;
        }
        const size_t capacity = std::bit_ceil(n);
        allocateStorage(capacity * sizeof(T));
        capacity_ = capacity;
        mask_ = capacity - 1;
    }

    // Capacity, mask and counter 0 (the storage stays until the next resize).
    virtual void initialise() noexcept
    {
        capacity_ = 0;
        mask_ = 0;
        counter_ = 0;
    }

    // Counter back to 0; release also frees the storage (an inert ring), else every entry is
    // zeroed.
    virtual void resetThis(bool release)
    {
        counter_ = 0;
        if (release) {
            initialise();
            freeStorage();
        } else {
            clear();
        }
    }

    // The value becomes the newest entry, in place of the oldest.
    void push(const T& value) noexcept
    {
        if (capacity_ == 0)
            return;
        const size_t slot = counter_;
        counter_ = (counter_ + 1) & mask_;
        storageAs<T>()[slot] = value;
    }

    // The entry at position k, 0 the oldest ... capacity - 1 the newest; k is taken modulo the
    // capacity.
    T at(size_t k) const noexcept
    {
        if (capacity_ == 0)
            return T{};
        return storageAs<T>()[(counter_ + k) & mask_];
    }

    size_t capacity() const noexcept { return capacity_; }
    size_t mask() const noexcept { return mask_; }
    // The slot the next push writes, which holds the oldest entry.
    size_t counter() const noexcept { return counter_; }

private:
    size_t counter_ = 0;
    size_t mask_ = 0;
    size_t capacity_ = 0;
};

extern template class FastRingBuf<double>;
extern template class FastRingBuf<Kr_1_1::Vec3d<double>>;

} // namespace Tz
