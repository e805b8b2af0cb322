#pragma once
// The fit of a sphere target: centre (attribute 16, three doubles in the frame of the
// sphere's parent) and radius (attribute 17). Its parent is the Sphere.
#include "host/base/Mat4d.h"
#include "host/model/Object.h"
#include "host/model/OperationRegistries.h"

namespace Tz {

class SelectionEntry;

class SphereFit : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;

    // Corrects the sphere's points for the sensor's response, per point-set class.
    static Operation::Context<PointSetKey,
                              int(const SphereFit*, Kr_1_1::SmartPtr<SelectionEntry>, const Kr_1_1::Mat4d<double>&)>
        revertSensorResponseFunction;
};

} // namespace Tz
