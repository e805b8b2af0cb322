#include "host/numerics/PointsInterpolation.h"

#include "host/base/Exceptions.h"

#include <nanoflann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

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

struct _3DPointsInterpolation::Topology {
    std::vector<Triangle> triangles;
    // The triangles of vertex v, ascending: vertexTriangles[vertexStart[v], vertexStart[v + 1]).
    std::vector<uint32_t> vertexStart;
    std::vector<uint32_t> vertexTriangles;
};

// The search structures, built for one set of vertex positions and read-only afterwards: a
// k-d tree over the triangle centroids for a first candidate, and a uniform grid of cells into
// which every triangle is entered for each cell its bounding box meets. A triangle within
// distance d of p has a point in the cube of half side d about p, so the cells of that cube
// hold every triangle that could be closer than d; with the vertices moved by up to s since,
// the cube of half side d + s does.
struct _3DPointsInterpolation::Grid {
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
    using CellCoord = std::array<int64_t, 3>;
    static constexpr int64_t MAX_CELLS_PER_TRIANGLE = 512;
    static constexpr uint32_t EMPTY = std::numeric_limits<uint32_t>::max();

    std::vector<Vec> points;  // the vertex positions it was built for
    Cloud cloud;
    std::unique_ptr<Tree> tree;
    double cell = 1.0;
    Vec low;  // the grid's origin
    // Open addressing from a cell's key to its number.
    struct Slot {
        uint64_t key = 0;
        uint32_t cell = EMPTY;
    };
    std::vector<Slot> slots;
    uint64_t mask = 0;
    int shift = 64;
    // The entries of cell c are entries[cellStart[c], cellStart[c + 1]): a triangle (low bits)
    // and whether the cell is the lowest of the triangle's box along x, y, z (FIRST_X << d).
    // A query looks at a triangle only in the first cell of its box inside the query's cube:
    // along each axis the box's own first cell or the cube's.
    static constexpr uint32_t FIRST_X = 1u << 29;
    static constexpr uint32_t TRIANGLE = FIRST_X - 1;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> entries;
    // Triangles too large for the grid: looked at on every query.
    std::vector<uint32_t> large;

    Grid() = default;
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    int64_t coord(double v, int d) const { return static_cast<int64_t>(std::floor((v - low[d]) / cell)); }
    static uint64_t key(int64_t x, int64_t y, int64_t z)
    {
        return (static_cast<uint64_t>(x & 0x1FFFFF) << 42) | (static_cast<uint64_t>(y & 0x1FFFFF) << 21) |
               static_cast<uint64_t>(z & 0x1FFFFF);
    }
    uint64_t slotOf(uint64_t k) const { return (k * 0x9E3779B97F4A7C15ull) >> shift; }
    size_t cellCount() const { return cellStart.empty() ? 0 : cellStart.size() - 1; }
    // The cell's number, EMPTY for none.
    uint32_t find(uint64_t k) const
    {
        for (uint64_t s = slotOf(k);; s = (s + 1) & mask) {
            if (slots[s].cell == EMPTY || slots[s].key == k)
                return slots[s].cell;
        }
    }
};

struct _3DPointsInterpolation::Index {
    std::shared_ptr<const Grid> grid;
    // The farthest any vertex is from where the grid was built.
    double slack = 0.0;
    // Per triangle, in one cache line: its centroid, the largest distance of a vertex from it,
    // its unit normal (null for none) and the plane's offset along it; the distance to the
    // plane bounds the distance to the triangle from below.
    struct alignas(64) Bound {
        Vec centroid;
        double radius;
        Vec normal;
        double offset;
    };
    std::vector<Bound> bounds;
};

_3DPointsInterpolation::_3DPointsInterpolation(const std::vector<Vec>& points, double edgeFactor, bool,
                                               double depthFactor, const Vec& origin)
    : points_(points), origin_(origin)
{
    for (const Vec& p : points_)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw InvalidParamsException(L"Mesh points must be finite.", "Tz::_3DPointsInterpolation::_3DPointsInterpolation",
                                         __FILE__, __LINE__);
    auto topology = std::make_shared<Topology>();
    triangulate(edgeFactor, depthFactor, topology->triangles);
    const std::vector<Triangle>& triangles = topology->triangles;
    topology->vertexStart.assign(points_.size() + 1, 0);
    for (const Triangle& tr : triangles)
        for (uint32_t v : tr)
            ++topology->vertexStart[v + 1];
    for (size_t v = 0; v < points_.size(); ++v)
        topology->vertexStart[v + 1] += topology->vertexStart[v];
    topology->vertexTriangles.resize(topology->vertexStart.back());
    std::vector<uint32_t> fill(topology->vertexStart.begin(), topology->vertexStart.end() - 1);
    for (uint32_t t = 0; t < triangles.size(); ++t)
        for (uint32_t v : triangles[t])
            topology->vertexTriangles[fill[v]++] = t;
    topology_ = std::move(topology);
    deactivated_.assign(triangles.size(), 0);
    buildIndex(true);
}

_3DPointsInterpolation::_3DPointsInterpolation(const _3DPointsInterpolation& other)
    : Kr_1_1::BaseNode(other), points_(other.points_), origin_(other.origin_), topology_(other.topology_),
      deactivated_(other.deactivated_), index_(std::make_unique<Index>(*other.index_))
{
}

_3DPointsInterpolation::~_3DPointsInterpolation() = default;

size_t _3DPointsInterpolation::triangleCount() const noexcept { return topology_->triangles.size(); }

const _3DPointsInterpolation::Triangle& _3DPointsInterpolation::triangle(uint64_t t) const
{
    return topology_->triangles.at(t);
}

void _3DPointsInterpolation::triangulate(double edgeFactor, double depthFactor, std::vector<Triangle>& triangles) const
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
        triangles.push_back(all[k]);
    }
}

void _3DPointsInterpolation::buildIndex(bool newGrid)
{
    if (!index_)
        index_ = std::make_unique<Index>();
    Index& x = *index_;
    const std::vector<Triangle>& triangles = topology_->triangles;
    const size_t n = triangles.size();
    x.bounds.resize(n);
    for (size_t t = 0; t < n; ++t) {
        const Vec& a = points_[triangles[t][0]];
        const Vec& b = points_[triangles[t][1]];
        const Vec& c = points_[triangles[t][2]];
        const Vec m = (a + b + c) / 3.0;
        Index::Bound& bound = x.bounds[t];
        bound.centroid = m;
        bound.radius = std::sqrt(std::max({(a - m).squaredLength(), (b - m).squaredLength(), (c - m).squaredLength()}));
        Vec nrm = (b - a).cross(c - a);
        // normalOf's arithmetic: a hit's normal is this one, oriented.
        bound.normal = nrm.normalize() ? nrm : Vec();
        bound.offset = bound.normal.dot(a);
    }
    x.slack = 0.0;
    if (n == 0) {
        x.grid.reset();
        return;
    }
    if (!newGrid && x.grid) {
        double slack = 0.0;
        for (size_t i = 0; i < points_.size(); ++i)
            slack = std::max(slack, (points_[i] - x.grid->points[i]).length());
        if (slack <= 0.5 * x.grid->cell) {
            x.slack = slack;
            return;
        }
    }

    auto grid = std::make_shared<Grid>();
    Grid& g = *grid;
    g.points = points_;
    g.cloud.centroids.resize(n);
    for (size_t t = 0; t < n; ++t)
        g.cloud.centroids[t] = x.bounds[t].centroid;
    g.tree = std::make_unique<Grid::Tree>(3, g.cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    std::vector<double> edges(n);
    g.low = points_[triangles[0][0]];
    for (size_t t = 0; t < n; ++t) {
        const Vec& a = points_[triangles[t][0]];
        const Vec& b = points_[triangles[t][1]];
        const Vec& c = points_[triangles[t][2]];
        edges[t] = std::max({(b - a).length(), (c - b).length(), (a - c).length()});
        for (const Vec* v : {&a, &b, &c})
            g.low = Vec(std::min(g.low.x, v->x), std::min(g.low.y, v->y), std::min(g.low.z, v->z));
    }
    g.cell = std::max(median(edges), 1e-9);

    // The cell box of every triangle, then a table of the cells met, then their lists.
    if (n > Grid::TRIANGLE)
        throw InvalidParamsException(L"Too many triangles.", "Tz::_3DPointsInterpolation::buildIndex", __FILE__, __LINE__);
    std::vector<Grid::CellCoord> lowCell(n), highCell(n);
    uint64_t entries = 0;
    for (uint32_t t = 0; t < n; ++t) {
        Grid::CellCoord& lo = lowCell[t];
        Grid::CellCoord& hi = highCell[t];
        for (int d = 0; d < 3; ++d) {
            const double v0 = points_[triangles[t][0]][d], v1 = points_[triangles[t][1]][d], v2 = points_[triangles[t][2]][d];
            lo[d] = g.coord(std::min({v0, v1, v2}), d);
            hi[d] = g.coord(std::max({v0, v1, v2}), d);
        }
        const int64_t volume = (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        if (volume > Grid::MAX_CELLS_PER_TRIANGLE) {
            g.large.push_back(t);
            continue;
        }
        entries += static_cast<uint64_t>(volume);
    }
    int bits = 4;
    while ((uint64_t(1) << bits) < entries + entries / 2)
        ++bits;
    g.shift = 64 - bits;
    g.mask = (uint64_t(1) << bits) - 1;
    g.slots.assign(g.mask + 1, Grid::Slot());
    std::vector<uint32_t> cellOf;  // per entry, in the order the boxes are walked
    cellOf.reserve(entries);
    std::vector<uint32_t> counts;
    const auto walk = [&](const auto& visit) {
        size_t nextLarge = 0;
        for (uint32_t t = 0; t < n; ++t) {
            if (nextLarge < g.large.size() && g.large[nextLarge] == t) {
                ++nextLarge;
                continue;
            }
            const Grid::CellCoord& lo = lowCell[t];
            const Grid::CellCoord& hi = highCell[t];
            for (int64_t i = lo[0]; i <= hi[0]; ++i)
                for (int64_t j = lo[1]; j <= hi[1]; ++j)
                    for (int64_t k = lo[2]; k <= hi[2]; ++k) {
                        const uint32_t first = (i == lo[0] ? Grid::FIRST_X : 0u) | (j == lo[1] ? Grid::FIRST_X << 1 : 0u) |
                                               (k == lo[2] ? Grid::FIRST_X << 2 : 0u);
                        visit(t | first, Grid::key(i, j, k));
                    }
        }
    };
    walk([&](uint32_t, uint64_t k) {
        uint64_t s = g.slotOf(k);
        while (g.slots[s].cell != Grid::EMPTY && g.slots[s].key != k)
            s = (s + 1) & g.mask;
        if (g.slots[s].cell == Grid::EMPTY) {
            g.slots[s].key = k;
            g.slots[s].cell = static_cast<uint32_t>(counts.size());
            counts.push_back(0);
        }
        ++counts[g.slots[s].cell];
        cellOf.push_back(g.slots[s].cell);
    });
    g.cellStart.assign(counts.size() + 1, 0);
    for (size_t c = 0; c < counts.size(); ++c)
        g.cellStart[c + 1] = g.cellStart[c] + counts[c];
    g.entries.resize(entries);
    std::vector<uint32_t> cursor(g.cellStart.begin(), g.cellStart.end() - 1);
    size_t e = 0;
    walk([&](uint32_t entry, uint64_t) { g.entries[cursor[cellOf[e++]]++] = entry; });
    x.grid = std::move(grid);
}

bool _3DPointsInterpolation::decimateMesh(double) { return true; }

void _3DPointsInterpolation::updateMeshPts(const std::vector<Vec>& points)
{
    if (points.size() != points_.size())
        throw InvalidParamsException(L"The mesh has another number of points.", "Tz::_3DPointsInterpolation::updateMeshPts",
                                     __FILE__, __LINE__);
    points_ = points;
    buildIndex(false);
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
    const Triangle& tr = topology_->triangles.at(t);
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
    // Neither the plane nor the sphere about the centroid through the farthest vertex is farther
    // than the triangle; a margin keeps rounding (the plane's offset form among it) from losing
    // a tie.
    const Index::Bound& bound = index_->bounds[t];
    const double reach = best * (1.0 + 1e-9) + 1e-12;
    const double sphere = reach + bound.radius;
    if ((p - bound.centroid).squaredLength() > sphere * sphere)
        return;
    const double along = bound.normal.dot(p);
    if (std::fabs(along - bound.offset) > reach + 1e-12 * (std::fabs(along) + std::fabs(bound.offset)))
        return;
    const Triangle& tr = topology_->triangles[t];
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
    Vec n = index_->bounds[bestT].normal;
    if (n.dot(origin_ - points_[topology_->triangles[bestT][0]]) < 0.0)
        n = -n;
    inFront = (p - bestQ).dot(n) >= 0.0;
    return {bestQ, n};
}

_3DPointsInterpolation::Hit _3DPointsInterpolation::search(const Vec& p, double best, uint64_t bestT, Vec bestQ,
                                                           uint64_t& triangle, bool& inFront) const
{
    const Index& x = *index_;
    const Grid* g = x.grid.get();
    const size_t n = topology_->triangles.size();
    if (!std::isfinite(best) && g && g->tree) {
        // A start: the nearest centroids.
        const double query[3] = {p.x, p.y, p.z};
        uint32_t ids[8];
        double d2[8];
        const size_t found = g->tree->knnSearch(query, 8, ids, d2);
        for (size_t i = 0; i < found; ++i)
            consider(ids[i], p, best, bestT, bestQ);
    }
    if (!std::isfinite(best) || !g) {
        // Every nearest centroid was deactivated: look at all.
        for (uint64_t t = 0; t < n; ++t)
            consider(t, p, best, bestT, bestQ);
        return finish(p, best, bestT, bestQ, triangle, inFront);
    }
    for (uint32_t t : g->large)
        consider(t, p, best, bestT, bestQ);
    // The cells of the cube about p of half side best plus the vertices' moves (with a margin
    // against rounding); best only shrinks while they are looked at.
    const double reach = (best + x.slack) * (1.0 + 1e-9) + 1e-12;
    Grid::CellCoord lo, hi;
    double volume = 1.0;
    for (int d = 0; d < 3; ++d) {
        const double l = std::floor((p[d] - reach - g->low[d]) / g->cell), h = std::floor((p[d] + reach - g->low[d]) / g->cell);
        volume *= h - l + 1.0;
        lo[d] = static_cast<int64_t>(std::clamp(l, -1e15, 1e15));
        hi[d] = static_cast<int64_t>(std::clamp(h, -1e15, 1e15));
    }
    if (!(volume <= static_cast<double>(g->cellCount()))) {
        // A cube larger than the mesh's cells: every triangle is looked at once.
        for (uint64_t t = 0; t < n; ++t)
            consider(t, p, best, bestT, bestQ);
        return finish(p, best, bestT, bestQ, triangle, inFront);
    }
    for (int64_t i = lo[0]; i <= hi[0]; ++i)
        for (int64_t j = lo[1]; j <= hi[1]; ++j)
            for (int64_t k = lo[2]; k <= hi[2]; ++k) {
                const uint32_t c = g->find(Grid::key(i, j, k));
                if (c == Grid::EMPTY)
                    continue;
                // The flags a triangle needs here: along each axis off the cube's first cell.
                const uint32_t need = (i != lo[0] ? Grid::FIRST_X : 0u) | (j != lo[1] ? Grid::FIRST_X << 1 : 0u) |
                                      (k != lo[2] ? Grid::FIRST_X << 2 : 0u);
                for (uint32_t q = g->cellStart[c]; q < g->cellStart[c + 1]; ++q) {
                    const uint32_t entry = g->entries[q];
                    if ((entry & need) == need)
                        consider(entry & Grid::TRIANGLE, p, best, bestT, bestQ);
                }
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
    const Topology& top = *topology_;
    if (start < top.triangles.size()) {
        consider(start, p, best, bestT, bestQ);
        // The start and its neighbours give the bound; more rings rarely tighten it.
        if (steps > 0) {
            // A triangle met twice is looked at once; past the buffer, again (harmless).
            constexpr size_t SEEN = 64;
            uint32_t seen[SEEN];
            size_t count = 0;
            for (uint32_t v : top.triangles[start])
                for (uint32_t q = top.vertexStart[v]; q < top.vertexStart[v + 1]; ++q) {
                    const uint32_t n = top.vertexTriangles[q];
                    if (n == start || std::find(seen, seen + count, n) != seen + count)
                        continue;
                    if (count < SEEN)
                        seen[count++] = n;
                    consider(n, p, best, bestT, bestQ);
                }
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
    const std::vector<Triangle>& triangles = topology_->triangles;
    for (uint64_t t = 0; t < triangles.size(); ++t) {
        if (deactivated_[t])
            continue;
        const Vec& a = points_[triangles[t][0]];
        const Vec e1 = points_[triangles[t][1]] - a, e2 = points_[triangles[t][2]] - a;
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
    const Topology& top = *topology_;
    if (triangle >= top.triangles.size())
        return out;
    for (uint32_t v : top.triangles[triangle])
        for (uint32_t q = top.vertexStart[v]; q < top.vertexStart[v + 1]; ++q)
            if (top.vertexTriangles[q] != triangle)
                out.push_back(top.vertexTriangles[q]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace Tz
