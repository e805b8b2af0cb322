// The first half's surface of a seam line and the errors of points against it.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"
#include "targets/seamline/WaitAll.h"

#include "core/GeometryHelpers.h"
#include "core/ScanPolar.h"

#include "host/base/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <numbers>

namespace Tz {

using Vec = Kr_1_1::Vec3d<double>;
using SeamLine = SeamLineBasedAngularCompensation::SeamLine;

namespace {

// Lookup that throws on a missing key, where operator[] would insert an empty entry and could not
// be used on a const map. throwMapKey must not return, as the iterator is dereferenced right after
// it.
template <class M>
auto& mapAt(M& map, const typename M::key_type& key)
{
    const auto it = map.find(key);
    if (it == map.end())
        throwMapKey();
    return it->second;
}

} // namespace

Polar3d<double> seamLinePolarFromCartesian(const Vec& p)
{
    double r, phi, theta;
    scanpolar::fromCartesian(p.x, p.y, p.z, r, phi, theta);
    return Polar3d<double>(r, phi, theta);
}

std::vector<Polar3d<double>> polarsFromCartesians(const std::vector<Vec>& points)
{
    std::vector<Polar3d<double>> out;
    out.reserve(points.size());
    for (const Vec& p : points)
        out.push_back(seamLinePolarFromCartesian(p));
    return out;
}

// The distance counts from the beam's origin, not from the frame's, so the length of the result
// generally differs from point.r().
Vec lcsPointFromPolar(const Polar3d<double>& point, const Scan2DataAnglesTrafo& trafo)
{
    // The beam's origin and direction are the translation and third column of getTrafoToLCS.
    Vec origin, direction;
    trafo.getBeamInLCS(point.phi(), point.theta(), false, origin, direction);
    return origin + direction * point.r();
}

std::vector<Vec> lcsPointsFromPolars(const std::vector<Polar3d<double>>& points, const Scan2DataAnglesTrafo& trafo)
{
    std::vector<Vec> out;
    out.reserve(points.size());
    for (const Polar3d<double>& p : points)
        out.push_back(lcsPointFromPolar(p, trafo));
    return out;
}

int seamLineBandOf(const Vec& localPoint)
{
    // Only the elevation of the polar form: asin(z / r), +-pi/2 on the axis, 0 at the origin.
    const double r = localPoint.length();
    // Lengths below 0.000005 round to zero and go to band 0, which also avoids the division by r.
    if (!(std::round(r * 100000.0) != 0.0))
        return 0;
    const double s = localPoint.z / r;
    // Within about 5e-10 of +-1 the ratio is taken as the pole. That also catches a ratio pushed
    // slightly past 1 by rounding, for which asin would give NaN.
    const double theta = std::round((1.0 - std::fabs(s)) * 1e9) == 0.0 ? std::copysign(0.5 * std::numbers::pi, s)
                                                                       : std::asin(s);
    if (!std::isfinite(theta))
        return 0;
    // The cast cuts towards zero: 1.5 band angles give band 1 and -1.5 give -1, but 0.5 and -0.5
    // both give 0. Band 0 therefore spans two band angles around the horizon.
    return static_cast<int>(theta / SeamLineBasedAngularCompensation::BAND_ANGLE);
}

// Vectors no longer than 1e-5 have no usable direction and give 0. The clamp keeps a cosine such
// as 1.0000000002 from turning acos into NaN.
double angleBetween(const Vec& a, const Vec& b)
{
    const double la = a.length(), lb = b.length();
    if (la <= 1e-5 || lb <= 1e-5)
        return 0.0;
    return std::acos(std::clamp(a.dot(b) / (la * lb), -1.0, 1.0));
}

// Sorts the points into elevation bands and builds one mesh per band, each in its own task. A band
// with too few points or a failed decimation gets no entry in either map, and later lookups in it
// report no surface.
SeamLine::SeamLine(const std::vector<Polar3d<double>>& points, const Scan2DataAnglesTrafo& t, int subsamplingIn,
                   bool normalize)
    : trafo(t), subsampling(subsamplingIn), normalizeErrorsByDistance(normalize)
{
    const std::vector<Vec> local = lcsPointsFromPolars(points, trafo);
    std::map<int, std::vector<Vec>> bands;
    for (const Vec& p : local)
        bands[seamLineBandOf(p)].push_back(p);

    // Guards binPoints and interpolations. The costly mesh work happens outside the lock, so the
    // bands really run in parallel.
    std::mutex section;
    std::vector<std::future<void>> tasks;
    tasks.reserve(bands.size());
    try {
        for (const auto& [band, pts] : bands) {
            // The tasks refer to section and to the point lists inside bands, both locals of this
            // constructor, so they all have to end before it is left, by return or by exception.
            tasks.push_back(std::async(std::launch::async, [this, &section, band = band, &pts = pts] {
                // Ten points give no mesh, eleven do.
                if (pts.size() <= 10)
                    return;
                Kr_1_1::SmartPtr<_3DPointsInterpolation> mesh(
                    new _3DPointsInterpolation(pts, 50.0, false, 100.0, Vec(0.0, 0.0, 0.0)));
                if (!mesh->decimateMesh(4.0))
                    return;
                std::vector<Polar3d<double>> raw;
                raw.reserve(mesh->getMeshPts().size());
                // The decimated mesh points are kept as encoder angles and raw distance, in mesh
                // order, so that update can place the same points again under another trafo.
                for (const Vec& p : mesh->getMeshPts())
                    raw.push_back(trafo.getEncAnglesAndRawDistance(p, FIRST_SCAN_HALF, true));
                const std::lock_guard<std::mutex> hold(section);
                // Both maps get the band under one lock, hence the same keys; update relies on
                // that when it looks up each mesh's points.
                binPoints[band] = std::move(raw);
                interpolations[band] = mesh;
            }));
        }
    } catch (...) {
        // A task that could not start: the started ones still end before the exception leaves.
        for (std::future<void>& f : tasks)
            if (f.valid())
                f.wait();
        throw;
    }
    seamline::waitAll(tasks);
}

SeamLine::SeamLine(const SeamLine& other)
    : binPoints(other.binPoints), trafo(other.trafo), subsampling(other.subsampling),
      normalizeErrorsByDistance(other.normalizeErrorsByDistance)
{
    // Each mesh is copied, not shared: update moves mesh points in place and
    // deactivateMissingTriangles switches triangles off, which would otherwise reach into the
    // other object.
    for (const auto& [band, mesh] : other.interpolations)
        interpolations[band] = Kr_1_1::SmartPtr<_3DPointsInterpolation>(new _3DPointsInterpolation(*mesh));
}

// Places the meshes for t. This writes to shared state, so it has to finish before tasks read the
// meshes, as computeErrorsParallel arranges.
void SeamLine::update(const Scan2DataAnglesTrafo& t)
{
    if (t.isEqual(trafo, 1e8))
        return;
    // The new positions come from the stored raw polars, not from the previous positions, so
    // repeated updates do not add up rounding errors. A mesh keeps the band it was built for.
    for (auto& [band, mesh] : interpolations)
        mesh->updateMeshPts(lcsPointsFromPolars(mapAt(binPoints, band), t));
    trafo = t;
}

// Does not call update: the meshes are used where the last update placed them, while the point
// itself is placed with t.
bool SeamLine::errorOfPoint(const Polar3d<double>& point, double& error, double& angle, const Scan2DataAnglesTrafo& t,
                            int& bin, bool& inFront, uint64_t& triangle, const uint64_t* hintTriangle,
                            const int* hintSteps, const int* hintBin)
{
    return errorOfPlacedPoint(point, error, angle, t, bin, inFront, triangle, hintTriangle, hintSteps, hintBin);
}

// Changes no member, which lets several tasks call it at once. On false, error, angle and bin are
// left unset; false means a distance near zero, a band without a mesh or no closest point.
bool SeamLine::errorOfPlacedPoint(const Polar3d<double>& point, double& error, double& angle,
                                  const Scan2DataAnglesTrafo& t, int& bin, bool& inFront, uint64_t& triangle,
                                  const uint64_t* hintTriangle, const int* hintSteps, const int* hintBin) const
{
    const double r = point.r();
    if (std::round(r * 100000.0) == 0.0)
        return false;
    const Vec p = lcsPointFromPolar(point, t);
    const int b = seamLineBandOf(p);
    const auto it = interpolations.find(b);
    if (it == interpolations.end())
        return false;
    const _3DPointsInterpolation& mesh = *it->second;
    const _3DPointsInterpolation::Hit hit =
        hintTriangle && hintSteps && hintBin && *hintBin == b
            ? mesh.findClosestPoint(p, *hintTriangle, *hintSteps, nullptr, triangle, inFront)
            : mesh.findClosestPoint(p, nullptr, triangle, inFront);
    const Vec& q = hit.first;
    const Vec& n = hit.second;
    // A zero normal is the mesh's answer for "nothing found".
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0)
        return false;
    error = (q - p).length();
    // Turns the error into a share of the distance: 0.002 at r = 10 becomes 0.0002.
    if (normalizeErrorsByDistance)
        error /= r;
    // The incidence angle of the line of sight within the vertical plane of the ray: the
    // normal without its horizontal tangential part, reversed.
    Vec c(-p.y, p.x, 0.0);
    normalizeVec3d(c);
    // For p = (10, 0, 0), c is (0, 1, 0). A normal (-0.8, 0.6, 0) gives v = (0.8, 0, 0) and an
    // angle of 0 to a q on the x axis, so sideways tilt drops out; (-0.8, 0, 0.6) gives v = (0.8,
    // 0, -0.6) and about 36.9 degrees.
    const Vec v = c * n.dot(c) - n;
    angle = angleBetween(q, v);
    bin = b;
    return true;
}

// Handles points [begin, end) and takes hints only from that range, so ranges can run
// independently. The output arrays are indexed from begin, and points without a surface keep the
// value the caller filled in.
void SeamLine::computePlacedErrors(const Scan2DataAnglesTrafo& t, Statistics& stats,
                                   const std::vector<Polar3d<double>>& points, const std::vector<Cell>& cells,
                                   size_t begin, size_t end, double* signedErrors, double* angles) const
{
    // Guards the divisions below against a subsampling of 0.
    const int s = std::max(1, subsampling);
    std::vector<PointHint> hints;
    for (size_t k = begin; k < end; ++k) {
        const Cell& cell = cells.at(k);
        // The nearest evaluated cell, newest first; one within a step ends the walk.
        const PointHint* found = nullptr;
        int foundDistance = 0;
        for (auto h = hints.rbegin(); h != hints.rend(); ++h) {
            // Distance in subsampled steps, each part cut to whole steps: with s = 4, 8 rows and 6
            // columns apart make 2 + 1 = 3. On a tie the newer hint stays.
            const int d = std::abs(cell.second - h->row) / s + std::abs(cell.first - h->column) / s;
            if (!found || d < foundDistance) {
                found = &*h;
                foundDistance = d;
            }
            if (d <= 1)
                break;
        }
        uint64_t hintTriangle = 0;
        int hintSteps = 0, hintBin = 0;
        // Up to nine steps the neighbour's triangle starts the search; from ten on, null hints
        // select the full search.
        const bool hinted = found && foundDistance <= 9;
        if (hinted) {
            hintTriangle = found->triangle;
            hintSteps = foundDistance;
            hintBin = found->bin;
        }
        double error = 0.0, angle = 0.0;
        int bin = 0;
        bool inFront = false;
        uint64_t triangle = 0;
        if (!errorOfPlacedPoint(points[k], error, angle, t, bin, inFront, triangle, hinted ? &hintTriangle : nullptr,
                                hinted ? &hintSteps : nullptr, hinted ? &hintBin : nullptr))
            continue;
        // The limit filters the statistics only. A larger error still goes into the output arrays,
        // and its triangle still serves as a hint.
        if (error < SeamLineBasedAngularCompensation::STATISTICS_ERROR_LIMIT)
            stats.add(error);
        hints.push_back({cell.first, cell.second, bin, triangle});
        if (signedErrors)
            signedErrors[k - begin] = inFront ? error : -error;
        if (angles)
            angles[k - begin] = angle;
    }
}

void SeamLine::computeErrors(const Scan2DataAnglesTrafo& t, Statistics& stats, const std::vector<Polar3d<double>>& points,
                             const std::vector<Cell>& cells, std::vector<double>* signedErrors,
                             std::vector<double>* angles)
{
    update(t);
    if (signedErrors)
        signedErrors->assign(points.size(), 0.0);
    if (angles)
        angles->assign(points.size(), 0.0);
    computePlacedErrors(t, stats, points, cells, 0, points.size(), signedErrors ? signedErrors->data() : nullptr,
                        angles ? angles->data() : nullptr);
}

void SeamLine::computeErrorsParallel(const Scan2DataAnglesTrafo& t, Statistics& stats,
                                     const std::vector<Polar3d<double>>& points, const std::vector<Cell>& cells,
                                     std::vector<double>* signedErrors, std::vector<double>* angles)
{
    constexpr size_t TASKS = 8;
    update(t);
    const size_t n = points.size();
    // The + 1 makes eight chunks cover all points: 20 points give chunks of 3, six full ones, one
    // of 2 and an empty one. The min calls keep the ranges inside n.
    const size_t chunk = n / TASKS + 1;
    struct Part {
        Statistics stats;
        std::vector<double> errors, angles;
    };
    // Sized once before the tasks start, so their references stay valid; each task writes only its
    // own part and needs no lock.
    std::vector<Part> parts(TASKS);
    std::vector<std::future<void>> tasks;
    tasks.reserve(TASKS);
    try {
        for (size_t a = 0; a < TASKS; ++a) {
            const size_t begin = std::min(n, a * chunk), end = std::min(n, (a + 1) * chunk);
            tasks.push_back(std::async(std::launch::async, [this, &t, &points, &cells, &parts, a, begin, end] {
                Part& part = parts[a];
                part.errors.assign(end - begin, 0.0);
                part.angles.assign(end - begin, 0.0);
                computePlacedErrors(t, part.stats, points, cells, begin, end, part.errors.data(), part.angles.data());
            }));
        }
    } catch (...) {
        for (std::future<void>& f : tasks)
            if (f.valid())
                f.wait();
        throw;
    }
    seamline::waitAll(tasks);
    if (signedErrors)
        signedErrors->clear();
    if (angles)
        angles->clear();
    // Joined in chunk order, not in order of completion, so entry i of the outputs belongs to
    // points[i].
    for (const Part& part : parts) {
        for (double v : part.stats.values)
            stats.add(v);
        if (signedErrors)
            signedErrors->insert(signedErrors->end(), part.errors.begin(), part.errors.end());
        if (angles)
            angles->insert(angles->end(), part.angles.begin(), part.angles.end());
    }
}

void SeamLine::deactivateMissingTriangles(const std::vector<Polar3d<double>>& missing, const Scan2DataAnglesTrafo& t)
{
    update(t);
    // Hits are collected first and switched off afterwards, so every ray is tested against the
    // same state of the meshes. The set keeps a triangle hit by several rays once.
    std::map<int, std::set<uint64_t>> hit;
    for (const Polar3d<double>& m : missing) {
        const Vec p = lcsPointFromPolar(m, t);
        const int b = seamLineBandOf(p);
        const auto it = interpolations.find(b);
        if (it == interpolations.end())
            continue;
        uint64_t triangle = 0;
        // The ray starts at the frame's origin, so p serves as its direction.
        const auto h = it->second->findPointInPlanes(Vec(0.0, 0.0, 0.0), p, true, &triangle, false);
        if (!(h.second.x == 0.0 && h.second.y == 0.0 && h.second.z == 0.0))
            hit[b].insert(triangle);
    }
    for (const auto& [b, triangles] : hit) {
        _3DPointsInterpolation& mesh = *interpolations.at(b);
        for (uint64_t tr : triangles) {
            mesh.setTriangleDeactivated(tr, true);
            for (uint64_t next : mesh.getAllTrianglesNextToTriangle(tr))
                mesh.setTriangleDeactivated(next, true);
        }
    }
}

// The band follows from the elevation of the ray's direction, not from the target's position.
// Without a mesh in that band both vectors are zero, and the zero normal marks the miss.
std::pair<Vec, Vec> SeamLine::intersectRay(const Vec& origin, const Vec& target) const
{
    const Vec d = target - origin;
    const auto it = interpolations.find(seamLineBandOf(d));
    if (it == interpolations.end())
        return {Vec(), Vec()};
    return it->second->findPointInPlanes(origin, d, true, nullptr, false);
}

} // namespace Tz
