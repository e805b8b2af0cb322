#include "host/numerics/PointsInterpolation.h"

#include "host/base/Exceptions.h"

#include <nanoflann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Tz {

namespace {

using Vec = _3DPointsInterpolation::Vec;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Subdiv2D keeps its edges protected; the walk over its faces needs them.
class Subdivision : public cv::Subdiv2D {
public:
    using cv::Subdiv2D::Subdiv2D;
    int edgeSlots() const { return static_cast<int>(qedges.size() * 4); }
    bool isFree(int edge) const { return qedges[static_cast<size_t>(edge >> 2)].isfree(); }
};

} // namespace

// Centroids of the triangles in classes of their radius (largest vertex distance from the
// centroid): a triangle of class k has a radius up to radius[k], so a search for points within
// best + radius[k] of each class's centroids misses no triangle that could be closer.
// The search structures: a k-d tree over the triangle centroids for a first candidate, and a
// uniform grid of cells into which every triangle is entered for each cell its bounding box
// meets. A triangle within distance d of p has a point in the cube of half side d about p,
// so the cells of that cube hold every triangle that could be closer than d.
struct _3DPointsInterpolation::Index {
    struct Cloud {
        std::vector<Vec> centroids;
        size_t kdtree_get_point_count() const { return centroids.size(); }
        double kdtree_get_pt(size_t i, size_t d) const { return centroids[i][d]; }
        template <class B>
        bool kdtree_get_bbox(B&) const
        {
            return false;
        }
    };
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, uint32_t>;
    Cloud cloud;
    std::unique_ptr<Tree> tree;
    // Per triangle: its unit normal (null for none); the distance to its plane bounds the
    // distance to it from below.
    std::vector<Vec> normals;
    // Per triangle: the largest distance of a vertex from its centroid.
    std::vector<double> radius;

    double cell = 1.0;
    Vec low;  // the grid's origin
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
    // Triangles too large for the grid: looked at on every query.
    std::vector<uint32_t> large;
    static constexpr int64_t MAX_CELLS_PER_TRIANGLE = 512;

    int64_t coord(double v, double origin) const { return static_cast<int64_t>(std::floor((v - origin) / cell)); }
    static uint64_t key(int64_t x, int64_t y, int64_t z)
    {
        return (static_cast<uint64_t>(x & 0x1FFFFF) << 42) | (static_cast<uint64_t>(y & 0x1FFFFF) << 21) |
               static_cast<uint64_t>(z & 0x1FFFFF);
    }
};

_3DPointsInterpolation::_3DPointsInterpolation(const std::vector<Vec>& points, double edgeFactor, bool,
                                               double depthFactor, const Vec& origin)
    : points_(points), origin_(origin)
{
    for (const Vec& p : points_)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw InvalidParamsException(L"Mesh points must be finite.", "Tz::_3DPointsInterpolation::_3DPointsInterpolation",
                                         __FILE__, __LINE__);
    triangulate(edgeFactor, depthFactor);
    deactivated_.assign(triangles_.size(), 0);
    vertexTriangles_.assign(points_.size(), {});
    for (uint32_t t = 0; t < triangles_.size(); ++t)
        for (uint32_t v : triangles_[t])
            vertexTriangles_[v].push_back(t);
    buildIndex();
}

_3DPointsInterpolation::_3DPointsInterpolation(const _3DPointsInterpolation& other)
    : Kr_1_1::BaseNode(other), points_(other.points_), origin_(other.origin_), triangles_(other.triangles_),
      deactivated_(other.deactivated_), vertexTriangles_(other.vertexTriangles_)
{
    buildIndex();
}

_3DPointsInterpolation::~_3DPointsInterpolation() = default;

void _3DPointsInterpolation::triangulate(double edgeFactor, double depthFactor)
{
    if (points_.size() < 3)
        return;
    // The tangent plane of the mean direction.
    Vec mean;
    for (const Vec& p : points_) {
        Vec d = p - origin_;
        if (d.normalize())
            mean += d;
    }
    if (!mean.normalize())
        return;
    Vec helper = std::fabs(mean.z) < 0.9 ? Vec(0, 0, 1) : Vec(1, 0, 0);
    Vec u = helper.cross(mean);
    u.normalize();
    const Vec v = mean.cross(u);

    std::vector<cv::Point2d> plane(points_.size());
    std::vector<uint8_t> usable(points_.size(), 0);
    double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
    for (size_t i = 0; i < points_.size(); ++i) {
        const Vec d = points_[i] - origin_;
        const double w = d.dot(mean);
        // Points at or behind the tangent plane's horizon cannot be projected.
        if (!(w > 1e-9 * d.length()) || !std::isfinite(w))
            continue;
        plane[i] = {d.dot(u) / w, d.dot(v) / w};
        usable[i] = 1;
        minX = std::min(minX, plane[i].x);
        maxX = std::max(maxX, plane[i].x);
        minY = std::min(minY, plane[i].y);
        maxY = std::max(maxY, plane[i].y);
    }
    if (minX > maxX)
        return;
    // Subdiv2D works in float over an integer rectangle: scale the extent to [0, 1e5].
    const double extent = std::max({maxX - minX, maxY - minY, 1e-12});
    const double scale = 1e5 / extent;
    Subdivision subdiv(cv::Rect(-10, -10, 100020, 100020));
    std::vector<int> vertexOf;  // subdivision vertex id -> input index
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!usable[i])
            continue;
        const cv::Point2f q(static_cast<float>((plane[i].x - minX) * scale), static_cast<float>((plane[i].y - minY) * scale));
        const int id = subdiv.insert(q);
        if (id >= static_cast<int>(vertexOf.size()))
            vertexOf.resize(static_cast<size_t>(id) + 1, -1);
        if (vertexOf[static_cast<size_t>(id)] < 0)
            vertexOf[static_cast<size_t>(id)] = static_cast<int>(i);
    }

    // One triangle per left face whose three vertices are input points.
    std::vector<Triangle> all;
    const int slots = subdiv.edgeSlots();
    std::vector<uint8_t> seen(static_cast<size_t>(slots), 0);
    for (int e = 4; e < slots; e += 2) {
        if (seen[static_cast<size_t>(e)] || subdiv.isFree(e))
            continue;
        const int e2 = subdiv.getEdge(e, cv::Subdiv2D::NEXT_AROUND_LEFT);
        const int e3 = subdiv.getEdge(e2, cv::Subdiv2D::NEXT_AROUND_LEFT);
        seen[static_cast<size_t>(e)] = seen[static_cast<size_t>(e2)] = seen[static_cast<size_t>(e3)] = 1;
        if (subdiv.getEdge(e3, cv::Subdiv2D::NEXT_AROUND_LEFT) != e)
            continue;
        const int ids[3] = {subdiv.edgeOrg(e), subdiv.edgeOrg(e2), subdiv.edgeOrg(e3)};
        Triangle t{};
        bool inner = true;
        for (int k = 0; k < 3; ++k) {
            if (ids[k] < 4 || ids[k] >= static_cast<int>(vertexOf.size()) || vertexOf[static_cast<size_t>(ids[k])] < 0) {
                inner = false;
                break;
            }
            t[static_cast<size_t>(k)] = static_cast<uint32_t>(vertexOf[static_cast<size_t>(ids[k])]);
        }
        if (!inner)
            continue;
        const Vec& a = points_[t[0]];
        const Vec& b = points_[t[1]];
        const Vec& c = points_[t[2]];
        if ((b - a).cross(c - a).squaredLength() <= 0.0)
            continue;
        all.push_back(t);
    }

    // Drop the triangles that bridge gaps or depth jumps.
    std::vector<double> edges(all.size()), spreads(all.size());
    for (size_t k = 0; k < all.size(); ++k) {
        const Vec& a = points_[all[k][0]];
        const Vec& b = points_[all[k][1]];
        const Vec& c = points_[all[k][2]];
        edges[k] = std::max({(b - a).length(), (c - b).length(), (a - c).length()});
        const double ra = (a - origin_).length(), rb = (b - origin_).length(), rc = (c - origin_).length();
        spreads[k] = std::max({ra, rb, rc}) - std::min({ra, rb, rc});
    }
    const double edgeLimit = edgeFactor * median(edges);
    const double spreadLimit = depthFactor * median(spreads);
    for (size_t k = 0; k < all.size(); ++k) {
        if (edgeLimit > 0.0 && edges[k] > edgeLimit)
            continue;
        if (spreadLimit > 0.0 && spreads[k] > spreadLimit)
            continue;
        triangles_.push_back(all[k]);
    }
}

void _3DPointsInterpolation::buildIndex()
{
    index_ = std::make_unique<Index>();
    Index& x = *index_;
    if (triangles_.empty())
        return;
    std::vector<double> edges(triangles_.size());
    x.normals.resize(triangles_.size());
    x.radius.resize(triangles_.size());
    x.cloud.centroids.resize(triangles_.size());
    x.low = points_[triangles_[0][0]];
    for (size_t t = 0; t < triangles_.size(); ++t) {
        const Vec& a = points_[triangles_[t][0]];
        const Vec& b = points_[triangles_[t][1]];
        const Vec& c = points_[triangles_[t][2]];
        const Vec m = (a + b + c) / 3.0;
        x.cloud.centroids[t] = m;
        x.radius[t] = std::sqrt(std::max({(a - m).squaredLength(), (b - m).squaredLength(), (c - m).squaredLength()}));
        edges[t] = std::max({(b - a).length(), (c - b).length(), (a - c).length()});
        Vec n = (b - a).cross(c - a);
        x.normals[t] = n.normalize() ? n : Vec();
        for (const Vec* v : {&a, &b, &c})
            x.low = Vec(std::min(x.low.x, v->x), std::min(x.low.y, v->y), std::min(x.low.z, v->z));
    }
    x.tree = std::make_unique<Index::Tree>(3, x.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    x.cell = std::max(median(edges), 1e-9);
    for (uint32_t t = 0; t < triangles_.size(); ++t) {
        int64_t lo[3], hi[3];
        for (int d = 0; d < 3; ++d) {
            const double v0 = points_[triangles_[t][0]][d], v1 = points_[triangles_[t][1]][d], v2 = points_[triangles_[t][2]][d];
            lo[d] = x.coord(std::min({v0, v1, v2}), x.low[d]);
            hi[d] = x.coord(std::max({v0, v1, v2}), x.low[d]);
        }
        if ((hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) > Index::MAX_CELLS_PER_TRIANGLE) {
            x.large.push_back(t);
            continue;
        }
        for (int64_t i = lo[0]; i <= hi[0]; ++i)
            for (int64_t j = lo[1]; j <= hi[1]; ++j)
                for (int64_t k = lo[2]; k <= hi[2]; ++k)
                    x.cells[Index::key(i, j, k)].push_back(t);
    }
}

bool _3DPointsInterpolation::decimateMesh(double) { return true; }

void _3DPointsInterpolation::updateMeshPts(const std::vector<Vec>& points)
{
    if (points.size() != points_.size())
        throw InvalidParamsException(L"The mesh has another number of points.", "Tz::_3DPointsInterpolation::updateMeshPts",
                                     __FILE__, __LINE__);
    points_ = points;
    buildIndex();
}

double _3DPointsInterpolation::closestOnTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c, Vec& q)
{
    // Voronoi regions of the vertices, edges and face (Ericson, Real-Time Collision Detection 5.1.5).
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) {
        q = a;
    } else {
        const Vec bp = p - b;
        const double d3 = ab.dot(bp), d4 = ac.dot(bp);
        const Vec cp = p - c;
        const double d5 = ab.dot(cp), d6 = ac.dot(cp);
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0.0 && d4 <= d3) {
            q = b;
        } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
            q = a + ab * (d1 / (d1 - d3));
        } else if (d6 >= 0.0 && d5 <= d6) {
            q = c;
        } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
            q = a + ac * (d2 / (d2 - d6));
        } else if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
            q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        } else {
            const double denom = 1.0 / (va + vb + vc);
            q = a + ab * (vb * denom) + ac * (vc * denom);
        }
    }
    return (p - q).length();
}

Vec _3DPointsInterpolation::normalOf(uint64_t t) const
{
    const Triangle& tr = triangles_.at(t);
    const Vec& a = points_[tr[0]];
    Vec n = (points_[tr[1]] - a).cross(points_[tr[2]] - a);
    if (!n.normalize())
        return Vec();
    return n.dot(origin_ - a) < 0.0 ? -n : n;
}

void _3DPointsInterpolation::consider(uint64_t t, const Vec& p, double& best, uint64_t& bestT, Vec& bestQ) const
{
    if (deactivated_[t])
        return;
    const Triangle& tr = triangles_[t];
    // Neither the plane nor the sphere about the centroid through the farthest vertex is farther
    // than the triangle; a small margin keeps rounding from losing a tie.
    const Index& x = *index_;
    const double reach = best * (1.0 + 1e-9) + 1e-12;
    const double sphere = reach + x.radius[t];
    if ((p - x.cloud.centroids[t]).squaredLength() > sphere * sphere)
        return;
    if (std::fabs((p - points_[tr[0]]).dot(x.normals[t])) > reach)
        return;
    Vec q;
    const double d = closestOnTriangle(p, points_[tr[0]], points_[tr[1]], points_[tr[2]], q);
    // Ties go to the lower index, so every search order gives the same triangle.
    if (d < best || (d == best && t < bestT)) {
        best = d;
        bestT = t;
        bestQ = q;
    }
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::finish(const Vec& p, double best, uint64_t bestT, const Vec& bestQ,
                                                           uint64_t& triangle, bool& inFront) const
{
    if (!std::isfinite(best)) {
        inFront = false;
        return {Vec(), Vec()};
    }
    triangle = bestT;
    const Vec n = normalOf(bestT);
    inFront = (p - bestQ).dot(n) >= 0.0;
    return {bestQ, n};
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::search(const Vec& p, double best, uint64_t bestT, Vec bestQ,
                                                           uint64_t& triangle, bool& inFront) const
{
    const Index& x = *index_;
    if (!std::isfinite(best) && x.tree) {
        // A start: the nearest centroids.
        const double query[3] = {p.x, p.y, p.z};
        uint32_t ids[8];
        double d2[8];
        const size_t found = x.tree->knnSearch(query, 8, ids, d2);
        for (size_t i = 0; i < found; ++i)
            consider(ids[i], p, best, bestT, bestQ);
    }
    if (!std::isfinite(best)) {
        // Every nearest centroid was deactivated: look at all.
        for (uint64_t t = 0; t < triangles_.size(); ++t)
            consider(t, p, best, bestT, bestQ);
        return finish(p, best, bestT, bestQ, triangle, inFront);
    }
    for (uint32_t t : x.large)
        consider(t, p, best, bestT, bestQ);
    // The cells of the cube about p of half side best (with a margin against rounding); best
    // only shrinks while they are looked at.
    const double reach = best * (1.0 + 1e-9) + 1e-12;
    int64_t lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
        lo[d] = x.coord(p[d] - reach, x.low[d]);
        hi[d] = x.coord(p[d] + reach, x.low[d]);
    }
    if ((hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) > static_cast<int64_t>(x.cells.size())) {
        // A cube larger than the mesh's cells: every cell is looked at once.
        for (const auto& [k, list] : x.cells)
            for (uint32_t t : list)
                consider(t, p, best, bestT, bestQ);
        return finish(p, best, bestT, bestQ, triangle, inFront);
    }
    for (int64_t i = lo[0]; i <= hi[0]; ++i)
        for (int64_t j = lo[1]; j <= hi[1]; ++j)
            for (int64_t k = lo[2]; k <= hi[2]; ++k) {
                const auto it = x.cells.find(Index::key(i, j, k));
                if (it == x.cells.end())
                    continue;
                for (uint32_t t : it->second)
                    consider(t, p, best, bestT, bestQ);
            }
    return finish(p, best, bestT, bestQ, triangle, inFront);
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::findClosestPoint(const Vec& p, std::vector<Vec>*,
                                                                     uint64_t& triangle, bool& inFront) const
{
    return search(p, std::numeric_limits<double>::infinity(), 0, Vec(), triangle, inFront);
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::findClosestPoint(const Vec& p, uint64_t start, int steps,
                                                                     std::vector<Vec>*, uint64_t& triangle,
                                                                     bool& inFront) const
{
    double best = std::numeric_limits<double>::infinity();
    uint64_t bestT = 0;
    Vec bestQ;
    if (start < triangles_.size()) {
        // Rings of vertex neighbours around the start.
        std::vector<uint64_t> ring{start}, next;
        std::vector<uint64_t> visited{start};
        consider(start, p, best, bestT, bestQ);
        // The start and its neighbours give the bound; more rings rarely tighten it.
        const int rings = std::clamp(steps, 0, 1);
        for (int k = 0; k < rings && !ring.empty(); ++k) {
            next.clear();
            for (uint64_t t : ring)
                for (uint32_t v : triangles_[t])
                    for (uint32_t n : vertexTriangles_[v])
                        if (std::find(visited.begin(), visited.end(), n) == visited.end()) {
                            visited.push_back(n);
                            next.push_back(n);
                            consider(n, p, best, bestT, bestQ);
                        }
            ring.swap(next);
        }
    }
    return search(p, best, bestT, bestQ, triangle, inFront);
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::findPointInPlanes(const Vec& origin, const Vec& direction, bool,
                                                                      uint64_t* triangle, bool) const
{
    // Möller-Trumbore over the active triangles; the nearest hit in front of the origin.
    double bestT = std::numeric_limits<double>::infinity();
    uint64_t bestTri = 0;
    for (uint64_t t = 0; t < triangles_.size(); ++t) {
        if (deactivated_[t])
            continue;
        const Vec& a = points_[triangles_[t][0]];
        const Vec e1 = points_[triangles_[t][1]] - a, e2 = points_[triangles_[t][2]] - a;
        const Vec h = direction.cross(e2);
        const double det = e1.dot(h);
        if (std::fabs(det) < 1e-300)
            continue;
        const double f = 1.0 / det;
        const Vec s = origin - a;
        const double bu = f * s.dot(h);
        if (bu < 0.0 || bu > 1.0)
            continue;
        const Vec qv = s.cross(e1);
        const double bv = f * direction.dot(qv);
        if (bv < 0.0 || bu + bv > 1.0)
            continue;
        const double tt = f * e2.dot(qv);
        if (tt > 0.0 && tt < bestT) {
            bestT = tt;
            bestTri = t;
        }
    }
    if (!std::isfinite(bestT))
        return {Vec(), Vec()};
    if (triangle)
        *triangle = bestTri;
    return {origin + direction * bestT, normalOf(bestTri)};
}

void _3DPointsInterpolation::setTriangleDeactivated(uint64_t triangle, bool deactivated)
{
    if (triangle < deactivated_.size())
        deactivated_[triangle] = deactivated ? 1 : 0;
}

bool _3DPointsInterpolation::isTriangleDeactivated(uint64_t triangle) const
{
    return triangle < deactivated_.size() && deactivated_[triangle] != 0;
}

std::vector<uint64_t> _3DPointsInterpolation::getAllTrianglesNextToTriangle(uint64_t triangle) const
{
    std::vector<uint64_t> out;
    if (triangle >= triangles_.size())
        return out;
    for (uint32_t v : triangles_[triangle])
        for (uint32_t n : vertexTriangles_[v])
            if (n != triangle)
                out.push_back(n);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace Tz
