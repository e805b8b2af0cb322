#pragma once
// A triangle mesh over a point cloud seen from one origin, for closest-point and ray queries.
//
//   Tz::_3DPointsInterpolation mesh(points, 50.0, false, 100.0, origin);
//   uint64_t triangle; bool inFront;
//   auto [q, n] = mesh.findClosestPoint(p, nullptr, triangle, inFront);
//
// The points are triangulated by Delaunay in the tangent plane of their mean direction seen
// from the origin (a gnomonic projection), so a cloud that straddles an azimuth wrap has no
// seam. Triangles whose longest edge exceeds edgeFactor x the median longest edge, or whose
// depth spread (range from the origin) exceeds depthFactor x the median spread, are dropped.
// Vertices keep the input order; triangle indices never change.
//
// Queries are exact over the active triangles; a hint (start triangle and step count) only
// makes them fast. Normals face the origin; inFront = (p - q) . n >= 0. A query that finds no
// active triangle answers a null normal. Queries are const and may run on many threads;
// updateMeshPts and setTriangleDeactivated must not run with them.
#include "host/base/BaseNode.h"
#include "host/base/Vec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Tz {

class _3DPointsInterpolation : public Kr_1_1::BaseNode {
public:
    using Vec = Kr_1_1::Vec3d<double>;
    using Triangle = std::array<uint32_t, 3>;
    // (point, normal)
    using Hit = std::pair<Vec, Vec>;

    _3DPointsInterpolation(const std::vector<Vec>& points, double edgeFactor, bool flag, double depthFactor,
                           const Vec& origin);
    _3DPointsInterpolation(const _3DPointsInterpolation& other);
    _3DPointsInterpolation& operator=(const _3DPointsInterpolation&) = delete;
    ~_3DPointsInterpolation() override;

    // Keeps every vertex; answers true.
    bool decimateMesh(double factor);
    const std::vector<Vec>& getMeshPts() const noexcept { return points_; }
    // New positions of the vertices, in their order; the triangles stay. A list of another
    // length throws Tz::InvalidParamsException.
    void updateMeshPts(const std::vector<Vec>& points);

    Hit findClosestPoint(const Vec& p, std::vector<Vec>* unused, uint64_t& triangle, bool& inFront) const;
    // Starts from the triangle `start` (with steps > 0 also its neighbours) for the first bound.
    Hit findClosestPoint(const Vec& p, uint64_t start, int steps, std::vector<Vec>* unused, uint64_t& triangle,
                         bool& inFront) const;
    // The nearest hit with t > 0 of origin + t direction over the active triangles; null point
    // and normal without one. triangle may be null.
    Hit findPointInPlanes(const Vec& origin, const Vec& direction, bool flag, uint64_t* triangle,
                          bool flag2) const;

    void setTriangleDeactivated(uint64_t triangle, bool deactivated);
    bool isTriangleDeactivated(uint64_t triangle) const;
    // The triangles sharing a vertex with it (itself not included), ascending.
    std::vector<uint64_t> getAllTrianglesNextToTriangle(uint64_t triangle) const;

    size_t triangleCount() const noexcept { return triangles_.size(); }
    const Triangle& triangle(uint64_t t) const { return triangles_.at(t); }
    const Vec& getOrigin() const noexcept { return origin_; }

    // The closest point of one triangle to p and its distance; for reference checks.
    static double closestOnTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c, Vec& q);
    // The oriented normal of a triangle (towards the origin).
    Vec normalOf(uint64_t t) const;

private:
    struct Index;

    void triangulate(double edgeFactor, double depthFactor);
    void buildIndex();
    // The best active triangle among `candidates` (already known best in/out).
    void consider(uint64_t t, const Vec& p, double& best, uint64_t& bestT, Vec& bestQ) const;
    Hit finish(const Vec& p, double best, uint64_t bestT, const Vec& bestQ, uint64_t& triangle,
               bool& inFront) const;
    Hit search(const Vec& p, double best, uint64_t bestT, Vec bestQ, uint64_t& triangle, bool& inFront) const;

    std::vector<Vec> points_;
    Vec origin_;
    std::vector<Triangle> triangles_;
    std::vector<uint8_t> deactivated_;
    // Triangles of each vertex, ascending.
    std::vector<std::vector<uint32_t>> vertexTriangles_;
    std::unique_ptr<Index> index_;
};

} // namespace Tz
