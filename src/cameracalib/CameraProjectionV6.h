#pragma once
// The projection of scan points into a V6 picture through the picture's own camera model.
#include "host/numerics/CameraProjection.h"

namespace Tz {
class Picture;
}

class CameraProjectionV6 : public Tz::CameraProjectionInterface {
public:
    // The picture is not owned; it must be prepared for colouring.
    explicit CameraProjectionV6(Tz::Picture* picture) : picture_(picture) {}
    // The pixel position over the picture's width and height. The weight is the picture's at
    // that pixel, 0 for a point the camera does not see, and left as it was for a pixel
    // outside the picture. False without a picture or a size.
    bool project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out,
                       double* weight = nullptr) const override;

private:
    Tz::Picture* picture_;
};
