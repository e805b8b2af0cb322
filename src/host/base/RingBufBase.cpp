/*
 * Owns a raw byte block that is copied with memcpy, so the elements kept in it must be trivially
 * copyable.
 */
#include "host/base/RingBufBase.h"

#include "host/base/Memory.h"

#include <cstring>
#include <new>

namespace Tz {

RingBufBase::RingBufBase(const RingBufBase& other)
{
    allocateStorage(other.bytes_);
    if (bytes_)
        std::memcpy(data_, other.data_, bytes_);
}

RingBufBase& RingBufBase::operator=(const RingBufBase& other)
{
    if (this != &other) {
        allocateStorage(other.bytes_);
        if (bytes_)
            std::memcpy(data_, other.data_, bytes_);
    }
    return *this;
}

RingBufBase::~RingBufBase() { freeStorage(); }

void RingBufBase::clear()
{
    if (bytes_)
        std::memset(data_, 0, bytes_);
}

void RingBufBase::allocateStorage(size_t bytes)
{
    // Zero is handled first because the malloc wrapper returns a real pointer even for size 0.
    if (bytes == 0) {
        freeStorage();
        return;
    }
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // storage unchanged.
    void* p = host::mem::malloc(bytes);
    if (!p)
        throw std::bad_alloc();
    std::memset(p, 0, bytes);
    freeStorage();
    data_ = p;
    bytes_ = bytes;
}

void RingBufBase::freeStorage() noexcept
{
    host::mem::free(data_);
    data_ = nullptr;
    bytes_ = 0;
}

} // namespace Tz
