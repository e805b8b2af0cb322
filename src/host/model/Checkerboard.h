#pragma once
// Features the detectors file below a scan object: a checkerboard target, and the containers
// that group features by class.
//
// Checkerboard: attribute 7 the crossing (three doubles, scan coordinates), 10 the target's
// unit normal (three doubles), 9 the deviation of its plane fit (double).
//
// Container: a folder of the project tree; getTypeClass() is the class of the objects it holds
// (null for a folder of mixed content). A scan object's automatic-features container is a
// Container marked as such (PtSetObject::findAutoFeaturesContainer).
#include "host/base/Vec.h"
#include "host/model/Object.h"

namespace Tz {

class Checkerboard : public Object {
public:
    TZ_HOST_CLASS();
    static constexpr uint32_t ATTR_POSITION = 7;
    static constexpr uint32_t ATTR_DEVIATION = 9;
    static constexpr uint32_t ATTR_NORMAL = 10;

    explicit Checkerboard(int createType = 0, Object* parent = nullptr);

    Kr_1_1::Vec3d<double> getPosition() const { return getAttrValue<Kr_1_1::Vec3d<double>>(ATTR_POSITION); }
    void setPosition(const Kr_1_1::Vec3d<double>& p) { set<Kr_1_1::Vec3d<double>>(ATTR_POSITION, p); }
    Kr_1_1::Vec3d<double> getNormal() const { return getAttrValue<Kr_1_1::Vec3d<double>>(ATTR_NORMAL); }
    void setNormal(const Kr_1_1::Vec3d<double>& n) { set<Kr_1_1::Vec3d<double>>(ATTR_NORMAL, n); }
    double getDeviation() const { return getAttrValue<double>(ATTR_DEVIATION); }
    void setDeviation(double d) { set<double>(ATTR_DEVIATION, d); }
};

class Container : public Object {
public:
    TZ_HOST_CLASS();
    explicit Container(const Kr_1_1::TzClass* typeClass = nullptr, bool autoFeatures = false);

    const Kr_1_1::TzClass* getTypeClass() const noexcept { return typeClass_; }
    bool isAutoFeatures() const noexcept { return autoFeatures_; }

private:
    const Kr_1_1::TzClass* typeClass_;
    bool autoFeatures_;
};

} // namespace Tz
