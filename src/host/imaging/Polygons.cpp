/*
 * Computes area, centroid and a distance-based weight for flat polygons, combines two of them with
 * Clipper, and cuts 3-D polygons by planes. Vertex lists are treated as closed, the last vertex
 * joining the first. Area and centroid rest on the same signed shoelace sum, whose sign drops out
 * of both results, so orientation does not matter. The frustum keeps its planes between calls and
 * skips the slots that are not set.
 */
#include "host/imaging/Polygons.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tz {

namespace {

ClipperLib::Path toPath(const Point2dSet& s)
{
    ClipperLib::Path p;
    p.reserve(s.size());
    for (const auto& v : s)
        p.emplace_back(v.x, v.y);
    return p;
}

// Twice the signed area.
double doubleArea(const Point2dSet& s)
{
    // The square (0,0), (2,0), (2,2), (0,2) sums to 0 + 4 + 4 + 0 = 8, twice its area; the reverse
    // order gives -8. Coordinates are widened to double before they are multiplied, so the
    // products cannot overflow an integer.
    double a = 0.0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& p = s[i];
        const auto& q = s[(i + 1) % n];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return a;
}

// Distance from (px, py) to the nearest point of the segment. Clamping t to 0..1 keeps that point
// between the ends; a segment of length 0, as repeated vertices make, uses t = 0 and measures to
// its single point.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

} // namespace

Kr_1_1::SVec2d<double> Point2dSetSmartHit::calcCentroid() const
{
    if (empty())
        return {0.0, 0.0};
    const double a2 = doubleArea(*this);
    const size_t n = size();
    // The formula below divides by the area, so collinear or single points need the plain mean.
    if (a2 == 0.0) {
        double sx = 0.0, sy = 0.0;
        for (const auto& p : *this) {
            sx += p.x;
            sy += p.y;
        }
        return {sx / double(n), sy / double(n)};
    }
    double cx = 0.0, cy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const auto& p = (*this)[i];
        const auto& q = (*this)[(i + 1) % n];
        const double c = double(p.x) * q.y - double(q.x) * p.y;
        cx += (double(p.x) + q.x) * c;
        cy += (double(p.y) + q.y) * c;
    }
    // For the 2 x 2 square above cx is 24 and a2 is 8, giving 24 / 24 = 1. In reverse order both
    // change sign and the quotient stays.
    return {cx / (3.0 * a2), cy / (3.0 * a2)};
}

double Point2dSetSmartHit::area() const { return std::abs(doubleArea(*this)) * 0.5; }

double Point2dSetSmartHit::weightOf(const Kr_1_1::SVec2d<int>& point) const
{
    if (empty())
        return 0.0;
    // Even-odd test; a point on the outline counts as inside.
    const size_t n = size();
    bool inside = false;
    double best = std::numeric_limits<double>::infinity();
    const double px = point.x, py = point.y;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = (*this)[i].x, yi = (*this)[i].y, xj = (*this)[j].x, yj = (*this)[j].y;
        // Comparing with > at both ends counts a vertex at the height of the point for just one of
        // two edges passing through it, and leaves out horizontal edges, so yj - yi is never 0 in
        // the division.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
            inside = !inside;
        best = std::min(best, segmentDistance(px, py, xi, yi, xj, yj));
    }
    if (inside || best == 0.0)
        return 1.0;
    // A point 4 away from the outline weighs 0.6. A point on a slanted edge whose distance is
    // rounded to slightly above 0 still weighs practically 1.
    return std::max(0.0, 1.0 - best / FALLOFF);
}

namespace Polygon2dOperations {

Point2dSet AND(const Point2dSet& a, const Point2dSet& b)
{
    if (a.empty() || b.empty())
        return {};
    ClipperLib::Clipper c;
    c.AddPath(toPath(a), ClipperLib::ptSubject, true);
    c.AddPath(toPath(b), ClipperLib::ptClip, true);
    ClipperLib::Paths solution;
    // Non-zero filling lets either input run in either orientation. The obstruction mark is not
    // part of the Clipper path, so it is read from b here to choose the operation.
    c.Execute(b.isObstruction() ? ClipperLib::ctDifference : ClipperLib::ctIntersection, solution,
              ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    const ClipperLib::Path* largest = nullptr;
    double largestArea = 0.0;
    for (const ClipperLib::Path& p : solution) {
        // Holes (negative orientation) are no pieces of their own.
        const double area = ClipperLib::Area(p);
        // Starting from 0 with a strict comparison passes over holes, and of equal pieces the
        // first stays.
        if (area > largestArea) {
            largestArea = area;
            largest = &p;
        }
    }
    Point2dSet out;
    if (largest)
        for (const ClipperLib::IntPoint& p : *largest)
            out.emplace_back(static_cast<int>(p.X), static_cast<int>(p.Y));
    return out;
}

} // namespace Polygon2dOperations

void ViewFrustum::initFrustPlanes() noexcept { planes_.fill(Plane{}); }

void ViewFrustum::setFrustPlane(int i, float nx, float ny, float nz, float d) noexcept
{
    if (i < 0 || i >= static_cast<int>(planes_.size()))
        return;
    planes_[static_cast<size_t>(i)] = Plane{nx, ny, nz, d, true};
}

void ViewFrustum::clip(std::list<Kr_1_1::Vec3d<double>>& polygon) const
{
    for (const Plane& pl : planes_) {
        if (!pl.set || polygon.empty())
            continue;
        const auto dist = [&pl](const Kr_1_1::Vec3d<double>& p) {
            return double(pl.nx) * p.x + double(pl.ny) * p.y + double(pl.nz) * p.z + double(pl.d);
        };
        std::list<Kr_1_1::Vec3d<double>> out;
        // Starting at the last vertex handles the closing edge in the same loop. The list is not
        // empty here, so std::prev is valid.
        auto prev = std::prev(polygon.end());
        double dPrev = dist(*prev);
        for (auto it = polygon.begin(); it != polygon.end(); ++it) {
            const double dCur = dist(*it);
            const bool curIn = dCur >= 0.0, prevIn = dPrev >= 0.0;
            if (curIn != prevIn) {
                // The two distances lie on different sides, so the divisor is not 0. With dPrev =
                // 3 and dCur = -1 the cut is at t = 0.75. Scaling a plane cancels out, so normals
                // need not have unit length. A vertex exactly on the plane next to one outside it
                // is emitted twice.
                const double t = dPrev / (dPrev - dCur);
                out.emplace_back(prev->x + t * (it->x - prev->x), prev->y + t * (it->y - prev->y),
                                 prev->z + t * (it->z - prev->z));
            }
            if (curIn)
                out.push_back(*it);
            prev = it;
            dPrev = dCur;
        }
        // The result is the input of the next plane; once it is empty the remaining planes are
        // skipped.
        polygon.swap(out);
    }
}

} // namespace Tz
