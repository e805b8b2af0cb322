#pragma once
// Raw scan lines in one heap block each: a header followed by `capacity` points.
//
// Header: line index, horizontal encoder start and end, number of points, two 64-bit values
// that travel with the header, six reference phases, capacity. A default line has capacity
// 1 and a zero header. Changing the capacity allocates a new block (at least one point),
// copies the header and drops the points. Blocks come from host::mem and start zeroed; a
// failed allocation throws std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "host/base/Memory.h"

namespace Tz {

struct RawScanLinePt {
    int32_t distance = 0;
    uint16_t reflectance = 0;
    uint16_t phases[6] = {};
    uint16_t extra = 0;

    static const RawScanLinePt NIL;

    friend bool operator==(const RawScanLinePt&, const RawScanLinePt&) = default;
};

struct ScanLinePt {
    int32_t distance = 0;
    uint16_t reflectance = 0;

    friend bool operator==(const ScanLinePt&, const ScanLinePt&) = default;
};

inline const RawScanLinePt RawScanLinePt::NIL{};

struct ScanLineHeader {
    int32_t lineIndex = 0;
    double horEncoderStart = 0.0;
    double horEncoderEnd = 0.0;
    int32_t numPoints = 0;
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    int32_t refPhases[6] = {};
    int32_t capacity = 0;
};

template <class P>
class ScanLineBase {
    static_assert(std::is_trivially_copyable_v<P>);

public:
    using Point = P;

    ScanLineBase() { allocate(1); }
    explicit ScanLineBase(int32_t capacity) { allocate(capacity); }
    // Copies the header and the points.
    ScanLineBase(const ScanLineBase& other)
    {
        allocate(other.getCapacity());
        copyHeaderFrom(other);
        std::memcpy(points(), other.points(), pointBytes(other.getCapacity()));
    }
    ScanLineBase& operator=(const ScanLineBase& other)
    {
        if (this != &other) {
            if (getCapacity() != other.getCapacity())
                setCapacity(other.getCapacity());
            copyHeaderFrom(other);
            std::memcpy(points(), other.points(), pointBytes(other.getCapacity()));
        }
        return *this;
    }
    virtual ~ScanLineBase()
    {
        host::mem::free(block_);
        block_ = nullptr;
    }

    int32_t getLineIndex() const noexcept { return header().lineIndex; }
    void setLineIndex(int32_t v) noexcept { header().lineIndex = v; }
    double getHorEncoderStart() const noexcept { return header().horEncoderStart; }
    void setHorEncoderStart(double v) noexcept { header().horEncoderStart = v; }
    double getHorEncoderEnd() const noexcept { return header().horEncoderEnd; }
    void setHorEncoderEnd(double v) noexcept { header().horEncoderEnd = v; }
    int32_t getNumPoints() const noexcept { return header().numPoints; }
    void setNumPoints(int32_t n) noexcept { header().numPoints = n; }
    int32_t getRefPhase(int i) const noexcept { return header().refPhases[i]; }
    void setRefPhase(int i, int32_t v) noexcept { header().refPhases[i] = v; }
    int32_t getCapacity() const noexcept { return header().capacity; }

    ScanLineHeader& header() noexcept { return *block_; }
    const ScanLineHeader& header() const noexcept { return *block_; }
    P* points() noexcept { return reinterpret_cast<P*>(reinterpret_cast<unsigned char*>(block_) + POINTS_OFFSET); }
    const P* points() const noexcept
    {
        return reinterpret_cast<const P*>(reinterpret_cast<const unsigned char*>(block_) + POINTS_OFFSET);
    }
    P& operator[](size_t i) noexcept { return points()[i]; }
    const P& operator[](size_t i) const noexcept { return points()[i]; }

    // A new block for `capacity` points (at least one); the header is kept, the points are
    // zero. Nothing happens when the capacity is already that.
    void setCapacity(int32_t capacity)
    {
        if (capacity == getCapacity())
            return;
        ScanLineHeader* old = block_;
        block_ = nullptr;
        try {
            allocate(capacity);
        } catch (...) {
            block_ = old;
            throw;
        }
        const int32_t kept = block_->capacity;
        *block_ = *old;
        block_->capacity = kept;
        host::mem::free(old);
    }

protected:
    void copyHeaderFrom(const ScanLineBase& other) noexcept
    {
        const int32_t capacity = getCapacity();
        header() = other.header();
        header().capacity = capacity;
    }

private:
    static constexpr size_t POINTS_OFFSET =
        (sizeof(ScanLineHeader) + alignof(P) - 1) / alignof(P) * alignof(P);

    static size_t pointBytes(int32_t capacity) noexcept { return sizeof(P) * size_t(capacity > 0 ? capacity : 0); }

    void allocate(int32_t capacity)
    {
        const size_t n = capacity > 1 ? size_t(capacity) : 1;
        const size_t bytes = POINTS_OFFSET + sizeof(P) * n;
        void* p = host::mem::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        std::memset(p, 0, bytes);
        block_ = new (p) ScanLineHeader();
        block_->capacity = capacity;
    }

    ScanLineHeader* block_ = nullptr;
};

// A line with one more value: the slot state in a ScanLineRing, 0 in a RawScanLineRing.
template <class P>
class ScanLineBase2 : public ScanLineBase<P> {
public:
    using ScanLineBase<P>::ScanLineBase;
    ScanLineBase2() = default;
    ScanLineBase2(const ScanLineBase2&) = default;
    ScanLineBase2& operator=(const ScanLineBase2&) = default;
    ~ScanLineBase2() override = default;

    int32_t getExtra() const noexcept { return extra_; }
    void setExtra(int32_t v) noexcept { extra_ = v; }

private:
    int32_t extra_ = 0;
};

class ScanLineInterf {
public:
    // Header and the distance and reflectance of every point of the source's capacity; the
    // target takes the source's capacity first. False only for a null target.
    static bool fillScanLine(ScanLineBase<ScanLinePt>* target, const ScanLineBase<RawScanLinePt>& source);
    // The same, and the extra value.
    static bool fillScanLineEx(ScanLineBase2<ScanLinePt>* target, const ScanLineBase2<RawScanLinePt>& source);
};

} // namespace Tz
