#pragma once
// Least-squares planes of selected points.
//
//   PtReference ref; ref.setSelection(rect.createWrapperFormula(false));
//   SmartPtr<Plane> plane = PlaneFit::createFitTo(ref, nullptr);   // null: < 3 or collinear
//   PlaneFit* fit = PlaneFit::getActiveIn(plane.get(), false);
//
// The fit works in the project frame (the points through their scan object's calcTrafoTo):
// PlaneFit attribute 16 is the centroid, 14 the RMS point-to-plane distance (m); Plane
// attribute 9 is the unit normal, facing the scan's origin. Plane::applyTrafo moves both.
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"
#include "host/model/Object.h"
#include "host/model/SelectionEntry.h"

#include <vector>

namespace Tz {

class PtReference : public Object {
public:
    TZ_HOST_CLASS();
    explicit PtReference(int createType = 0) : Object(createType) {}
    void setSelection(Kr_1_1::SmartPtr<SelectionEntry> selection) { selection_ = std::move(selection); }
    const Kr_1_1::SmartPtr<SelectionEntry>& getSelection() const noexcept { return selection_; }

private:
    Kr_1_1::SmartPtr<SelectionEntry> selection_;
};

class Plane : public Object {
public:
    TZ_HOST_CLASS();
    static constexpr uint32_t ATTR_NORMAL = 9;
    explicit Plane(int createType = 0);
    Kr_1_1::Vec3d<double> getNormal() const { return getAttrValue<Kr_1_1::Vec3d<double>>(ATTR_NORMAL); }
    void setNormal(const Kr_1_1::Vec3d<double>& n) { set<Kr_1_1::Vec3d<double>>(ATTR_NORMAL, n); }
    // Transforms the plane and its fits by m (normals by its rotation block).
    void applyTrafo(const Kr_1_1::Mat4d<double>& m);
};

class PlaneFit : public Object {
public:
    TZ_HOST_CLASS();
    static constexpr uint32_t ATTR_DEVIATION = 14;
    static constexpr uint32_t ATTR_POINT = 16;
    explicit PlaneFit(int createType = 0);
    double getDeviation() const { return getAttrValue<double>(ATTR_DEVIATION); }
    Kr_1_1::Vec3d<double> getPoint() const { return getAttrValue<Kr_1_1::Vec3d<double>>(ATTR_POINT); }

    // Fits the referenced points into plane (a new one when null) and makes the fit its active
    // child; null for fewer than 3 or collinear points.
    static Kr_1_1::SmartPtr<Plane> createFitTo(const PtReference& reference, Kr_1_1::SmartPtr<Plane> plane);
    // The plane's active fit (its last PlaneFit child); null when none.
    static PlaneFit* getActiveIn(const Plane* plane, bool create);

    struct Result {
        Kr_1_1::Vec3d<double> centroid, normal;
        double rms = 0.0;
    };
    // The fit itself: the normal faces viewpoint. False for < 3 or collinear points.
    static bool fit(const std::vector<Kr_1_1::Vec3d<double>>& points, const Kr_1_1::Vec3d<double>& viewpoint,
                    Result& out);
};

} // namespace Tz
