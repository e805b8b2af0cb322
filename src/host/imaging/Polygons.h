#pragma once
// Polygons in integer picture coordinates: a region with a centre point and a weight query,
// the AND of two polygons, and the clipping of a 3-D polygon against a view frustum.
#include "host/base/Point2dSet.h"
#include "host/base/Vec.h"

#include <array>
#include <list>

namespace Tz {

// A polygon region (vertices in order, either orientation) with a centre point.
class Point2dSetSmartHit : public Point2dSet {
public:
    using Point2dSet::Point2dSet;
    Point2dSetSmartHit() = default;
    explicit Point2dSetSmartHit(const Point2dSet& points) : Point2dSet(points) {}

    // The area centroid; the mean of the vertices when the area is 0; (0, 0) when empty.
    Kr_1_1::SVec2d<double> calcCentroid() const;
    // The absolute area (shoelace formula).
    double area() const;
    void setCenterPoint(const Kr_1_1::SVec2d<double>& centre) noexcept { centre_ = centre; }
    const Kr_1_1::SVec2d<double>& getCenterPoint() const noexcept { return centre_; }
    // 1 inside or on the outline, falling linearly to 0 at FALLOFF outside; 0 for an empty
    // region.
    double weightOf(const Kr_1_1::SVec2d<int>& point) const;
    static constexpr double FALLOFF = 10.0;

private:
    Kr_1_1::SVec2d<double> centre_{};
};

namespace Polygon2dOperations {

// a AND b: a intersected with b when b is unmarked, a without b when b is marked as an
// obstruction; empty when either has no points. Of several resulting pieces the largest is
// kept; the result is unmarked.
Point2dSet AND(const Point2dSet& a, const Point2dSet& b);

} // namespace Polygon2dOperations

// Up to six planes (n, d); clip keeps the part of a polygon with n . p + d >= 0 for every set
// plane (Sutherland-Hodgman, plane by plane in index order).
class ViewFrustum {
public:
    ViewFrustum() { initFrustPlanes(); }
    // No plane set.
    void initFrustPlanes() noexcept;
    // Ignored outside 0..5.
    void setFrustPlane(int i, float nx, float ny, float nz, float d) noexcept;
    void clip(std::list<Kr_1_1::Vec3d<double>>& polygon) const;

private:
    struct Plane {
        float nx = 0.f, ny = 0.f, nz = 0.f, d = 0.f;
        bool set = false;
    };
    std::array<Plane, 6> planes_{};
};

} // namespace Tz
