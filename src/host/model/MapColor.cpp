/*
 * Computes grey pixels from reflections: the ramp places a reflection between two bounds as a
 * value from 0 to 1, which is scaled to 255, faded by distance where one is given, and rounded. A
 * reflection map freezes its current type and bounds into a new rule object.
 */
#include "host/model/MapColor.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

MapColorValue greyValue(double g)
{
    const auto v = static_cast<unsigned char>(std::lround(std::clamp(g, 0.0, 255.0)));
    return MapColorValue(v, v, v, MapColorValue::COLOR_FLAG);
}

} // namespace

double MapColorImpl::ramp(int reflection) const
{
    if (upper_ <= lower_)
        return reflection < lower_ ? 0.0 : 1.0;
    // With bounds 0 and 2047 a reflection of 1024 gives about 0.5002, and 255 times that rounds to
    // grey 128.
    const double t = (static_cast<double>(reflection) - lower_) / (static_cast<double>(upper_) - lower_);
    return std::clamp(t, 0.0, 1.0);
}

unsigned char MapColorImpl::grey(int reflection) const
{
    return greyValue(255.0 * ramp(reflection)).r;
}

MapColorValue MapColorImpl::getColor(int reflection) const
{
    return greyValue(255.0 * ramp(reflection));
}

MapColorValue MapColorImpl::getColor(int reflection, double distance) const
{
    return greyValue(255.0 * ramp(reflection) * distanceFade(distance));
}

MapColorValue MapColorImpl::getColor(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) const
{
    const Kr_1_1::Color4d<unsigned char> c = point.color;
    if (c.hasColor())
        return c;
    return getColor(static_cast<int>(c.rawReflectance()));
}

double MapColorImpl::distanceFade(double metres)
{
    // Negated so that NaN, which fails every ordered comparison, also ends here.
    if (!(metres > 10.0))
        return 1.0;
    if (metres >= 100.0)
        return 0.5;
    // At 55 m this is 1 - 0.5 * 45 / 90 = 0.75.
    return 1.0 - 0.5 * (metres - 10.0) / 90.0;
}

Kr_1_1::SmartPtr<const MapColorImpl> MapReflectionColor::getImpl() const
{
    return Kr_1_1::SmartPtr<const MapColorImpl>(new MapColorImpl(type_, lower_, upper_));
}

} // namespace Tz
