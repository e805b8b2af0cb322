#pragma once
// Pieces the four point stores share: the per-thread result point, the Cartesian point of a
// stored distance, the once-per-store report of distances that do not fit the store.
#include "core/ScanPolar.h"
#include "scan/stores/PointRecords.h"

#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/Models.h"
#include "host/services/ThreadLocalStorage.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace Tz::stores {

using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

// The calling thread's scan-point buffer; null without thread-local storage or thread data.
inline ScanPt* threadScanPoint() noexcept
{
    ThreadData* t = ThreadLocalStorage::the();
    if (!t)
        return nullptr;
    ThreadData::Data* d = t->getData();
    return d ? &d->scratchPoint : nullptr;
}

// The result of a thread without thread data: never filled, so always all zero.
inline const ScanPt& zeroRecord() noexcept
{
    static const ScanPt zero{};
    return zero;
}

// x = d cos(theta) cos(phi), y = -d cos(theta) sin(phi), z = d sin(theta), as floats.
inline void setPolarPosition(ScanPt& out, double d, double phi, double theta) noexcept
{
    const Kr_1_1::Vec3d<double> c = scanCartesianFromPolar(d, phi, theta);
    out.x = static_cast<float>(c.x);
    out.y = static_cast<float>(c.y);
    out.z = static_cast<float>(c.z);
}

inline void setPosition(ScanPt& out, const Kr_1_1::Vec3d<float>& p) noexcept
{
    out.x = p.x;
    out.y = p.y;
    out.z = p.z;
}

// Lengths as the stores compute them: single precision, or double from the float coordinates.
inline float lengthF(float x, float y, float z) noexcept { return std::sqrt(x * x + y * y + z * z); }
inline float lengthF(const ScanPt& p) noexcept { return lengthF(p.x, p.y, p.z); }
inline float lengthF(const Kr_1_1::Vec3d<float>& p) noexcept { return lengthF(p.x, p.y, p.z); }
inline double lengthD(const ScanPt& p) noexcept
{
    const double x = p.x, y = p.y, z = p.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Encodes a distance for a store and reports, once per store, a distance that had to be
// clamped (or a NaN or infinite one, stored as 0).
class DistanceEncoder {
public:
    int32_t operator()(double d, const char* source, const char* function) noexcept
    {
        bool clamped = false;
        const int32_t s = encodeStoreDistance(d, clamped);
        if (clamped) [[unlikely]]
            report(d, source, function);
        return s;
    }

private:
    void report(double d, const char* source, const char* function) noexcept;

    std::atomic<bool> reported_{false};
};

} // namespace Tz::stores
