#pragma once
// The packed point records of the stores.
//
//   CompactScanPt      10 bytes: int32 distance × 100000, 16 reserved bits, 4 colour bytes
//   ScanPtWithExtra    20 bytes: the host's 18-byte Cartesian point, then a 16-bit extra value
//
// With bit 0 of the fourth colour byte clear the first two colour bytes are the point's 16-bit
// reflectance and the last two are zero; with it set the point carries a colour and its
// reflectance is (max + min of R, G, B) × 8.
#include "core/Points.h"

#include "host/base/PointTypes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Tz {

// Stored distances are integers of distance × 100000.
inline constexpr double STORE_DISTANCE_FACTOR = 100000.0;

// (int)round(d × 100000) with the cases the cast leaves undefined made safe: NaN and ±inf
// store 0, values beyond the 32-bit range the nearest end. `clamped` tells the caller, which
// reports it.
inline int32_t encodeStoreDistance(double d, bool& clamped) noexcept
{
    clamped = false;
    const double s = std::round(d * STORE_DISTANCE_FACTOR);
    if (s >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        s <= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return static_cast<int32_t>(s);
    clamped = true;
    if (!std::isfinite(d))
        return 0;
    return d < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
}

inline double decodeStoreDistance(int32_t stored) noexcept { return stored / STORE_DISTANCE_FACTOR; }

// The reflectance as a colour value: zero-extended over the four colour bytes.
inline Kr_1_1::Color4d<unsigned char> reflectionColor(uint16_t v) noexcept
{
    return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8), 0, 0);
}

#pragma pack(push, 1)

struct CompactScanPt {
    int32_t distance = 0;
    uint16_t reserved = 0;
    Kr_1_1::Color4d<unsigned char> color;

    double getDistance() const noexcept { return decodeStoreDistance(distance); }
    uint16_t getReflection() const noexcept { return scanPtReflection(color); }
    void setReflection(uint16_t v) noexcept { color = reflectionColor(v); }
};

struct ScanPtWithExtra {
    Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> point;
    uint16_t extra = 0;
};

#pragma pack(pop)

static_assert(sizeof(CompactScanPt) == 10);
static_assert(sizeof(ScanPtWithExtra) == 20);
static_assert(std::is_trivially_copyable_v<CompactScanPt> && std::is_trivially_copyable_v<ScanPtWithExtra>);

} // namespace Tz
