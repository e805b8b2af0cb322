/*
 * Keeps a heap block of bytes whose used length never exceeds its capacity. Constructors,
 * assignment and setLength get any extra room through resize, the one place that replaces data_
 * and capacity_. Bytes written within the capacity count as used once setLength covers them.
 */
#include "host/base/MemBlock.h"

#include "host/base/Memory.h"

#include <algorithm>
#include <cstring>
#include <new>

TZ_HOST_CLASS_DEFINE(Tz::MemBlock, Kr_1_1::BaseNode, "ViDir")

namespace Tz {

MemBlock::MemBlock(size_t capacity) { resize(capacity); }

MemBlock::MemBlock(const void* bytes, size_t length)
{
    resize(length);
    if (length)
        std::memcpy(data_, bytes, length);
    length_ = length;
}

MemBlock::MemBlock(const MemBlock& other) : MemBlock(other.data_, other.length_) {}

MemBlock& MemBlock::operator=(const MemBlock& other)
{
    if (this != &other) {
        if (capacity_ < other.length_)
            resize(other.length_);
        if (other.length_)
            std::memcpy(data_, other.data_, other.length_);
        length_ = other.length_;
    }
    return *this;
}

MemBlock::~MemBlock() { host::mem::free(data_); }

void MemBlock::resize(size_t capacity)
{
    // The result is checked before data_ is overwritten: a failed realloc leaves the old block
    // valid, so the object is unchanged when this throws.
    void* p = host::mem::realloc(data_, capacity);
    if (!p)
        throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    // Fresh room is zero, so a block never exposes stale heap contents.
    if (capacity > capacity_)
        std::memset(data_ + capacity_, 0, capacity - capacity_);
    capacity_ = capacity;
    length_ = std::min(length_, capacity_);
}

void MemBlock::setLength(size_t length)
{
    // With capacity 100, setLength(101) grows to 200 and setLength(500) to 500. Above SIZE_MAX / 2
    // doubling would overflow, so the exact length is used.
    if (length > capacity_) {
        // Geometric growth keeps repeated appends linear.
        size_t grown = capacity_ > SIZE_MAX / 2 ? length : std::max(length, capacity_ * 2);
        resize(grown);
    }
    length_ = length;
}

void MemBlock::reallocate(size_t capacity) { resize(capacity); }

} // namespace Tz
