/*
 * Projects a scan point into a V6 picture: the picture's KelvoPicture turns the point and its
 * distance from the origin into a pixel position, which is then scaled to fractions of the
 * picture's size.
 */
#include "cameracalib/CameraProjectionV6.h"

#include "color/KelvoPicture.h"

#include "host/model/Picture.h"

#include <cmath>

bool CameraProjectionV6::project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out,
                                       double* weight) const
{
    const Tz::KelvoPicture* kp = picture_ ? Tz::KelvoPicture::get(picture_) : nullptr;
    if (!kp)
        return false;
    const Kr_1_1::Vec3d<double> point(p.x, p.y, p.z);
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    Kr_1_1::Vec3d<double> position(0.0, 0.0, 0.0);
    Kr_1_1::SVec2d<int> pixel(0, 0);
    kp->inqPositionForScanPoint(point, r, &position, &pixel, weight, nullptr);
    const auto& cached = kp->getCachedV6Values();
    // Keeps the divisions below off a zero size; x 500 at width 2000 gives 0.25.
    if (cached.width <= 0 || cached.height <= 0)
        return false;
    out = Kr_1_1::SVec2d<double>(position.x / cached.width, position.y / cached.height);
    return true;
}
