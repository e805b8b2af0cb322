#include "host/model/GPSData.h"

TZ_HOST_CLASS_DEFINE(Tz::GPSData, Tz::AttrContainer, "ViDir")

namespace Tz {

bool GPSData::calcTrafoOutFor(Kr_1_1::Mat4d<double>& m, const Object*) const
{
    std::lock_guard lock(mutex_);
    if (!reference_)
        return false;
    m = *reference_ * m;
    return true;
}

void GPSData::setReference(const Kr_1_1::Mat4d<double>& projectToOuter)
{
    std::lock_guard lock(mutex_);
    reference_ = projectToOuter;
}

void GPSData::clearReference()
{
    std::lock_guard lock(mutex_);
    reference_.reset();
}

} // namespace Tz
