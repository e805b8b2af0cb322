#pragma once
// Storage of a ring buffer: a zeroed block the derived buffer indexes itself.
#include <cstddef>
#include <cstdint>

namespace Tz {

class RingBufBase {
public:
    RingBufBase() = default;
    RingBufBase(const RingBufBase& other);
    RingBufBase& operator=(const RingBufBase& other);
    virtual ~RingBufBase();

    // Zeroes the whole storage.
    virtual void clear();

    size_t storageBytes() const noexcept { return bytes_; }

protected:
    // Replaces the storage by `bytes` zero bytes (0 frees it); throws std::bad_alloc.
    void allocateStorage(size_t bytes);
    void freeStorage() noexcept;
    void* storage() noexcept { return data_; }
    const void* storage() const noexcept { return data_; }
    template <class T>
    T* storageAs() noexcept { return static_cast<T*>(data_); }
    template <class T>
    const T* storageAs() const noexcept { return static_cast<const T*>(data_); }

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

} // namespace Tz
