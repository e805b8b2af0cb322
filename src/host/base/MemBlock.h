#pragma once
// A counted block of bytes with a used length and a capacity.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"

#include <cstddef>
#include <cstdint>

namespace Tz {

class MemBlock : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();

    // Room for `capacity` bytes, length 0.
    explicit MemBlock(size_t capacity = 0);
    // A copy of `length` bytes.
    MemBlock(const void* bytes, size_t length);
    // Copies the used bytes; the copy starts with its own count of 0.
    MemBlock(const MemBlock& other);
    MemBlock& operator=(const MemBlock& other);
    ~MemBlock() override;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t length() const noexcept { return length_; }
    size_t capacity() const noexcept { return capacity_; }

    // Sets the used length, growing the block when needed. Bytes already in the block are
    // kept (callers fill data() first, then set the length); new room is zero.
    void setLength(size_t length);
    // Sets the capacity, keeping the contents (the length shrinks with a smaller capacity).
    void reallocate(size_t capacity);

private:
    // Every allocation failure, real or injected, throws std::bad_alloc.
    void resize(size_t capacity);

    uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

} // namespace Tz
