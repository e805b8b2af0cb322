/*
 * Turns the points around one centre cell of a scan grid into unit directions, plane normals and a
 * test of whether another point lies near one of those planes. updateCenter loads the centre point
 * and, in the threshold classes, the distance threshold; updateDirections must follow it, since it
 * decides whether the stored directions still serve or calcDirections has to run. That run goes
 * through calcDirVector, calcMainVector and amendDirections, then calcNormals and
 * testNormalsValidation where normals are kept. isPointInThreshold only reads the stored normals,
 * centre point and threshold. The vector (0, 0, 0) marks a missing direction throughout, and the
 * concrete classes differ in their grid directions and in how they fill such gaps.
 */
#include "filters/Neighbourhoods.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Tz::Kelvo {

namespace {

using ScanPt = NeighbourBase::ScanPt;

Vec3f position(const ScanPt& p) noexcept { return Vec3f(p.x, p.y, p.z); }
bool isNull(const ScanPt& p) noexcept { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }
bool samePosition(const ScanPt& a, const ScanPt& b) noexcept { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool isMissing(const Vec3f& v) noexcept { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
// Widening one factor makes the whole product double, so float coordinates are not rounded again
// before the sum.
double dotD(const Vec3f& a, const Vec3f& b) noexcept
{
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}
double lengthD(const Vec3f& v) noexcept { return std::sqrt(dotD(v, v)); }

// false: every direction missing; true: none missing; nullopt: some to fill.
std::optional<bool> settledDirections(const std::vector<Vec3f>& d, size_t size)
{
    if (d.size() < size)
        return false;
    const auto missing = static_cast<size_t>(std::count_if(d.begin(), d.end(), isMissing));
    // With 4 directions, 4 missing gives false, 0 missing gives true and 1 to 3 give nullopt.
    // After nullopt a caller can therefore count on at least one direction to build the others
    // from.
    if (missing == d.size())
        return false;
    if (missing == 0)
        return true;
    return std::nullopt;
}

// normal i = normalise(d_i x d_(i+1)), cyclic over `size` directions; the validity flags are
// left to the validation.
void cyclicNormals(std::vector<NeighbourhoodWithNormals::Normal>& normals, const std::vector<Vec3f>& d, size_t size)
{
    // The lists are not resized here, so the constructors must have sized the normals; with a
    // short list the old normals stay as they are.
    if (normals.size() < size || d.size() < size)
        return;
    for (size_t i = 0; i < size; ++i)
        normals[i].first = normaliseDirection(d[i].cross(d[(i + 1) % size]));
}

} // namespace

Vec3f normaliseDirection(const Vec3f& v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    // A length of 1e-9 squares to 1e-18, which scales to 0.01 and rounds to 0; a length of 1e-8
    // scales to 1 and is divided. The guard avoids a division by zero, and its substitute does not
    // count as missing.
    if (std::round(static_cast<double>(squared) * 1e16) == 0.0)
        return Vec3f(1.0f, 0.0f, 0.0f);
    const float length = std::sqrt(squared);
    return Vec3f(v.x / length, v.y / length, v.z / length);
}

// ---- NeighbourBase -----------------------------------------------------------------------------

NeighbourBase::NeighbourBase(Kr_1_1::SmartPtr<const Scan2DataBase> scan, const SVec2i& centre)
    : scan_(std::move(scan)), centre_(centre), cells_(scan_.get())
{
    // cells_ is built from scan_ because the parameter has been moved from by then; this relies on
    // scan_ being declared before cells_.
    centrePt_ = getScanPt(centre_);
}

NeighbourBase::~NeighbourBase() = default;

void NeighbourBase::updateCenter(const SVec2i& centre)
{
    centre_ = centre;
    // Without a scan only the grid position changes and centrePt_ keeps its value.
    if (scan_)
        centrePt_ = getScanPt(centre_);
}

void NeighbourBase::setScan(Kr_1_1::SmartPtr<const Scan2DataBase> scan)
{
    scan_ = std::move(scan);
    // The cell lookup has to belong to the new scan before updateCenter reads a point through it.
    // That call is virtual, so a threshold class renews its threshold here too.
    cells_ = GridCells(scan_.get());
    if (scan_)
        updateCenter(centre_);
}

ScanPt NeighbourBase::getScanPt(const SVec2i& pos) const
{
    if (!scan_)
        return PointContainer::nullScanPt;
    // Positions are (column, row) while the lookup takes the row first, hence y before x.
    const SelectItem item = cells_.item(pos.y, pos.x);
    if (item.index < 0)
        return PointContainer::nullScanPt;
    return scan_->getScanPt(item);
}

ScanPt NeighbourBase::getNearPt(const SVec2i& pos) const
{
    ScanPt p = getScanPt(pos);
    if (!isNull(p))
        return p;
    // The first hit wins and no distances are compared: around (10, 5) the order is (9, 4), (9,
    // 5), (9, 6), (10, 4), (10, 6), (11, 4), (11, 5), (11, 6).
    for (int dc = -1; dc <= 1; ++dc)
        for (int dr = -1; dr <= 1; ++dr) {
            if (dc == 0 && dr == 0)
                continue;
            p = getScanPt(SVec2i(pos.x + dc, pos.y + dr));
            if (!isNull(p))
                return p;
        }
    return PointContainer::nullScanPt;
}

// ---- NeighbourDirections -----------------------------------------------------------------------

NeighbourDirections::NeighbourDirections(int minDirSize, int maxDirSize, Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourBase(std::move(scan), SVec2i(0, 0)), minDirSize_(minDirSize), maxDirSize_(maxDirSize)
{
}

void NeighbourDirections::setDirections2D(const std::vector<SVec2i>& d)
{
    directions2D_ = d;
    directions_.resize(d.size());
}

double NeighbourDirections::distanceToOldCentre() const
{
    return lengthD(position(oldCentrePt_) - position(centrePt_));
}

// updateDirections moves the old centre only when it recomputes, so small moves add up: three
// steps of 0.04 in one line reach 0.12 and exceed the limit of 0.1.
bool NeighbourDirections::newDirCalcNeeded() const { return !oldDirsValid_ || distanceToOldCentre() > maxToOldDist; }

bool NeighbourDirections::calcDirections()
{
    directions_.resize(directions2D_.size());
    // calcDirVector and amendDirections are virtual, so a derived class can change how a direction
    // is measured or filled in while this sequence stays the same.
    for (size_t i = 0; i < directions2D_.size(); ++i)
        calcDirVector(directions_[i], directions2D_[i]);
    return amendDirections(directions_);
}

void NeighbourDirections::calcDirVector(Vec3f& out, const SVec2i& g)
{
    chords_.clear();
    // The upper bound is exclusive: sizes 1 and 4 give steps 1, 2 and 3. An empty range leaves no
    // chords, and the direction comes out as missing.
    for (int s = minDirSize_; s < maxDirSize_; ++s) {
        ScanPt p1 = getNearPt(SVec2i(centre_.x - s * g.x, centre_.y - s * g.y));
        ScanPt p2 = getNearPt(SVec2i(centre_.x + s * g.x, centre_.y + s * g.y));
        // A gap on one side is bridged by the centre, which gives a half chord. Both kinds run
        // from the -g side to the +g side, so they can be summed without cancelling out.
        if (isNull(p1))
            p1 = centrePt_;
        if (isNull(p2)) {
            if (samePosition(p1, centrePt_))
                continue;
            p2 = centrePt_;
        }
        if (isNull(p1) || isNull(p2) || samePosition(p1, p2))
            continue;
        chords_.push_back(position(p2) - position(p1));
    }
    calcMainVector(out, chords_);
}

void NeighbourDirections::calcMainVector(Vec3f& out, std::vector<Vec3f>& vectors)
{
    out = Vec3f();
    if (vectors.empty())
        return;
    Vec3f m;
    for (size_t i = 0; i < vectors.size(); ++i) {
        vectors[i] = normaliseDirection(vectors[i]);
        // Chords arrive in order of step, so those from larger steps weigh more in the reference
        // direction: three vectors get weights 0, 1 and 2.
        m += vectors[i] * static_cast<float>(i);  // the first vector has weight 0
    }
    // A single vector has weight 0, so m becomes (1, 0, 0). That does no harm: its projection
    // equals the mean, it passes the band, and it is returned as the result.
    m = normaliseDirection(m);

    projections_.resize(vectors.size());
    double sum = 0.0, sumSquares = 0.0;
    for (size_t i = 0; i < vectors.size(); ++i) {
        const double p = dotD(m, vectors[i]);
        projections_[i] = p;
        sum += p;
        sumSquares += p * p;
    }
    const double n = static_cast<double>(vectors.size());
    const double mean = sum / n;
    // Equal projections can leave the radicand a rounding step below 0; a NaN spread would
    // drop every vector.
    const double sigma = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
    // The floor of 0.01 keeps the half-width at 0.03 or more. With a spread of 0 the strict
    // comparison below would otherwise reject every vector.
    const double band = 3.0 * std::max(sigma, 0.01);

    Vec3f result;
    int k = 0;
    double s = 0.0;
    for (size_t i = 0; i < vectors.size(); ++i) {
        const double p = projections_[i];
        if (std::fabs(p - mean) < band) {
            result += vectors[i];
            ++k;
            s += p * p;
        }
    }
    if (k == 0)
        return;
    // The mean is that of all vectors, not just the kept ones, so the radicand can be negative and
    // is checked before the root. For two vectors with projections 0.9 and 1 the spread is 0.05
    // and they are accepted; at a right angle the projections are 0 and 1, the spread is 0.5 and
    // the direction stays missing.
    const double radicand = s / k - mean * mean;
    if (radicand > 0.0 && std::sqrt(radicand) > 0.1)
        return;
    // The result is the unweighted sum of the kept vectors; m served only to sort out the
    // outliers.
    out = normaliseDirection(result);
}

bool NeighbourDirections::amendDirections(std::vector<Vec3f>& directions)
{
    // Nothing is filled in at this level; an empty list passes.
    return std::none_of(directions.begin(), directions.end(), isMissing);
}

bool NeighbourDirections::updateDirections()
{
    if (!newDirCalcNeeded())
        return true;
    const bool ok = calcDirections();
    // The old centre is recorded even after a failure, but oldDirsValid_ is then false, so the
    // next call computes again however near its centre is.
    oldCentrePt_ = centrePt_;
    oldDirsValid_ = ok;
    return ok;
}

bool NeighbourDirections::updateDirections(const SVec2i& centre)
{
    // The centre has to move first: the reuse test compares the new centre point with the old one,
    // and in the threshold classes uses the new threshold.
    updateCenter(centre);
    return updateDirections();
}

// ---- NeighbourDirectionsWithDistThreshold ------------------------------------------------------

NeighbourDirectionsWithDistThreshold::NeighbourDirectionsWithDistThreshold(double distThresholdFactor,
                                                                           double minDistThreshold, int minDirSize,
                                                                           int maxDirSize,
                                                                           Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourDirections(minDirSize, maxDirSize, std::move(scan)),
      distThresholdFactor_(distThresholdFactor),
      minDistThreshold_(minDistThreshold),
      curDistThreshold_(lengthD(position(centrePt_)) * distThresholdFactor)
{
}

bool NeighbourDirectionsWithDistThreshold::isPointInThreshold(const ScanPt& point) const
{
    return calcDistFromNeighbourhood(point) < curDistThreshold_;
}

void NeighbourDirectionsWithDistThreshold::updateCenter(const SVec2i& centre)
{
    // The base call must come first, because the threshold is derived from the centre point it
    // loads.
    NeighbourDirections::updateCenter(centre);
    updateCurDistThreshold();
}

bool NeighbourDirectionsWithDistThreshold::newDirCalcNeeded() const
{
    // The reuse distance scales with the threshold instead of using the fixed maxToOldDist: a
    // threshold of 0.02 allows a move of 0.08.
    return !oldDirsValid_ || distanceToOldCentre() > 4.0 * curDistThreshold_;
}

void NeighbourDirectionsWithDistThreshold::setDistThresholdFactor(double factor)
{
    distThresholdFactor_ = factor;
    curDistThreshold_ = lengthD(position(centrePt_)) * factor;
}

void NeighbourDirectionsWithDistThreshold::updateCurDistThreshold()
{
    // With factor 0.001 and minimum 0.02, a centre at range 10 gives max(0.01, 0.02) = 0.02, and
    // one at range 50 gives 0.05.
    curDistThreshold_ = std::max(lengthD(position(centrePt_)) * distThresholdFactor_, minDistThreshold_);
}

// ---- NeighbourhoodWithNormals ------------------------------------------------------------------

NeighbourhoodWithNormals::NeighbourhoodWithNormals(double distThresholdFactor, double minDistThreshold,
                                                   int minDirSize, int maxDirSize,
                                                   Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourDirectionsWithDistThreshold(distThresholdFactor, minDistThreshold, minDirSize, maxDirSize,
                                           std::move(scan))
{
}

double NeighbourhoodWithNormals::calcDistFromCenterPlane(const ScanPt& point, const Vec3f& normal) const
{
    // The projection is a distance only for a normal of unit length; the absolute value makes both
    // sides of the plane count alike.
    return std::fabs(dotD(position(point) - position(centrePt_), normal));
}

void NeighbourhoodWithNormals::calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& directions)
{
    const size_t n = directions.size();
    normals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Vec3f& a = directions[i];
        const Vec3f& b = directions[(i + 1) % n];
        // The zero normal also stays invalid in testNormalsValidation, where its cosine is 0. The
        // flag true in the other branch is provisional, as that method overwrites it.
        if (isMissing(a) || isMissing(b))
            normals[i] = Normal(Vec3f(), false);
        else
            normals[i] = Normal(normaliseDirection(a.cross(b)), true);
    }
}

bool NeighbourhoodWithNormals::testNormalsValidation()
{
    const Vec3f c = position(centrePt_);
    const double length = lengthD(c);
    bool any = false;
    for (Normal& n : normals_) {
        // This is the cosine between the normal and the ray from the origin to the centre. The
        // limit 0.02 is about 88.9 degrees, so a plane within roughly 1.1 degrees of the ray is
        // dropped. A null centre gives 0 / 0, and the comparison with NaN marks the normal
        // invalid.
        const double cosine = std::fabs(dotD(n.first, c)) / length;
        n.second = cosine >= minCosAngleCenterNormal;
        // The loop has no early exit, because the flag of every normal must be rewritten for this
        // centre.
        any = any || n.second;
    }
    return any;
}

bool NeighbourhoodWithNormals::calcDirections()
{
    // On failure the normals of an earlier calculation remain in place, so a caller has to go by
    // the returned value before it tests points.
    if (!NeighbourDirections::calcDirections())
        return false;
    calcNormals(normals_, directions_);
    return testNormalsValidation();
}

double NeighbourhoodWithNormals::calcDistFromNeighbourhood(const ScanPt& point) const
{
    double best = std::numeric_limits<double>::infinity();
    for (const Normal& n : normals_)
        if (n.second)
            best = std::min(best, calcDistFromCenterPlane(point, n.first));
    // Infinity survives the loop when no normal is valid, and is turned into 0 here.
    return std::isinf(best) ? 0.0 : best;
}

std::unique_ptr<NeighbourDirectionsWithDistThreshold> NeighbourhoodWithNormals::duplicate() const
{
    // The copy takes the directions, normals, old centre and validity flag along, so it can reuse
    // them just as the source object could.
    return std::make_unique<NeighbourhoodWithNormals>(*this);
}

bool NeighbourhoodWithNormals::isPointInThreshold(const ScanPt& point) const
{
    // The base version cannot serve here: calcDistFromNeighbourhood returns 0 without a valid
    // normal, which would pass for any positive threshold. This loop also stops at the first plane
    // that is close enough.
    for (const Normal& n : normals_)
        if (n.second && calcDistFromCenterPlane(point, n.first) < curDistThreshold_)
            return true;
    return false;
}

// A negative count is raised to 0 before the cast, which would otherwise turn it into a huge size.
void NeighbourhoodWithNormals::setNumberNormals(int n) { normals_.resize(static_cast<size_t>(std::max(0, n)), Normal(Vec3f(), false)); }

// ---- Neighbour2BiDirections --------------------------------------------------------------------

Neighbour2BiDirections::Neighbour2BiDirections() : Neighbour2BiDirections(0, 0, 0, 0, nullptr) {}

Neighbour2BiDirections::Neighbour2BiDirections(double distThresholdFactor, double minDistThreshold, int minDirSize,
                                               int maxDirSize, Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourhoodWithNormals(distThresholdFactor, minDistThreshold, minDirSize, maxDirSize, std::move(scan))
{
    setDirections2D({SVec2i(0, 1), SVec2i(1, 0)});
    // calcNormals writes into an existing entry and does not grow the list, so its room is made
    // here.
    setNumberNormals(normalsSize);
}

bool Neighbour2BiDirections::amendDirections(std::vector<Vec3f>& d)
{
    if (const std::optional<bool> settled = settledDirections(d, directionsSize))
        return *settled;
    const Vec3f c = position(centrePt_);
    for (size_t i = 0; i < directionsSize; ++i)
        if (isMissing(d[i])) {
            // The substitute is perpendicular to the other direction and to the line of sight.
            // With centre (10, 0, 0) and d[1] = (0, 1, 0), d[0] becomes (0, 0, -1), and their
            // normal (1, 0, 0) faces the scanner. Only one of two directions can be missing here,
            // so the loop may stop.
            d[i] = normaliseDirection(d[(i + 1) % directionsSize].cross(c));
            break;
        }
    return true;
}

void Neighbour2BiDirections::calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& d)
{
    if (normals.empty() || d.size() < directionsSize)
        return;
    // Only the vector is set; testNormalsValidation decides the flag afterwards.
    normals[0].first = normaliseDirection(d[0].cross(d[1]));
}

std::unique_ptr<NeighbourDirectionsWithDistThreshold> Neighbour2BiDirections::duplicate() const
{
    return std::make_unique<Neighbour2BiDirections>(*this);
}

// ---- Neighbour4BiDirections --------------------------------------------------------------------

Neighbour4BiDirections::Neighbour4BiDirections() : Neighbour4BiDirections(0, 0, 0, 0, nullptr) {}

Neighbour4BiDirections::Neighbour4BiDirections(double distThresholdFactor, double minDistThreshold, int minDirSize,
                                               int maxDirSize, Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourhoodWithNormals(distThresholdFactor, minDistThreshold, minDirSize, maxDirSize, std::move(scan))
{
    // The order matters: amendDirections pairs entries two places apart and calcNormals pairs
    // adjoining ones.
    setDirections2D({SVec2i(-1, 1), SVec2i(0, 1), SVec2i(1, 1), SVec2i(1, 0)});
    setNumberNormals(normalsSize);
}

bool Neighbour4BiDirections::amendDirections(std::vector<Vec3f>& d)
{
    if (const std::optional<bool> settled = settledDirections(d, directionsSize))
        return *settled;
    const Vec3f c = position(centrePt_);
    // The grid direction two places on is about perpendicular to direction i: stand in with
    // the direction perpendicular to d_i and to the line of sight.
    for (size_t i = 0; i < directionsSize; ++i) {
        const size_t o = (i + 2) % directionsSize;
        if (!isMissing(d[i]) && isMissing(d[o])) {
            d[o] = normaliseDirection(d[i].cross(c));
            // Crossing with the line of sight is a quarter turn, so going from i to o and back
            // needs opposite signs. With centre (10, 0, 0), d[1] = (0, 0, 1) gives d[3] = (0, -1,
            // 0) after the negation, and that d[3] would give d[1] = (0, 0, 1) back without one.
            if (i < o)
                d[o] = -d[o];
        }
    }
    // A direction still missing has lost its partner too, so the other pair is complete by now and
    // both neighbours are available.
    for (size_t i = 0; i < directionsSize; ++i) {
        if (!isMissing(d[i]))
            continue;
        const Vec3f& before = d[(i + directionsSize - 1) % directionsSize];
        const Vec3f& after = d[(i + 1) % directionsSize];
        // The signs follow the grid directions: entry 0 is -(1, 0) + (0, 1) = (-1, 1), and entry 3
        // is (1, 1) - (-1, 1) = (2, 0), which points along (1, 0). Entries 1 and 2 are plain sums
        // of their neighbours.
        const float a = i == 0 ? -1.0f : 1.0f;
        const float b = i == 3 ? -1.0f : 1.0f;
        d[i] = normaliseDirection(before * a + after * b);
    }
    return true;
}

void Neighbour4BiDirections::calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& d)
{
    // The last pair is d[3] with d[0]. The sign of a normal is irrelevant, since the validation
    // and the plane distance both take absolute values.
    cyclicNormals(normals, d, normalsSize);
}

std::unique_ptr<NeighbourDirectionsWithDistThreshold> Neighbour4BiDirections::duplicate() const
{
    return std::make_unique<Neighbour4BiDirections>(*this);
}

// ---- Neighbour4MonoDirections ------------------------------------------------------------------

Neighbour4MonoDirections::Neighbour4MonoDirections() : Neighbour4MonoDirections(0, 0, 0, 0, nullptr) {}

Neighbour4MonoDirections::Neighbour4MonoDirections(double distThresholdFactor, double minDistThreshold,
                                                   int minDirSize, int maxDirSize,
                                                   Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : NeighbourhoodWithNormals(distThresholdFactor, minDistThreshold, minDirSize, maxDirSize, std::move(scan))
{
    // Entries two places apart are opposite rays and adjoining ones are a quarter turn apart;
    // amendDirections depends on both.
    setDirections2D({SVec2i(1, 0), SVec2i(0, 1), SVec2i(-1, 0), SVec2i(0, -1)});
    setNumberNormals(normalsSize);
}

void Neighbour4MonoDirections::calcDirVector(Vec3f& out, const SVec2i& g)
{
    chords_.clear();
    const Vec3f c = position(centrePt_);
    for (int s = minDirSize_; s < maxDirSize_; ++s) {
        const ScanPt p = getNearPt(SVec2i(centre_.x + s * g.x, centre_.y + s * g.y));
        // A gap is skipped rather than replaced by the centre, because a ray already starts there.
        if (!isNull(p))
            chords_.push_back(position(p) - c);
    }
    calcMainVector(out, chords_);
}

bool Neighbour4MonoDirections::amendDirections(std::vector<Vec3f>& d)
{
    if (const std::optional<bool> settled = settledDirections(d, directionsSize))
        return *settled;
    for (size_t i = 0; i < directionsSize; ++i) {
        const size_t o = (i + 2) % directionsSize;
        // The opposite ray is mirrored first, which assumes the surface continues straight through
        // the centre.
        if (isMissing(d[i]) && !isMissing(d[o]))
            d[i] = -d[o];
    }
    const Vec3f c = position(centrePt_);
    // What is left is a pair of opposite rays, with the other pair present. With centre (10, 0,
    // 0), d[1] = (0, 1, 0) and d[3] = (0, -1, 0) give d[0] = (0, 0, -1) and d[2] = (0, 0, 1), so
    // the new rays are opposite as well and need no sign change.
    for (size_t i = 0; i < directionsSize; ++i)
        if (isMissing(d[i]))
            d[i] = normaliseDirection(d[(i + 1) % directionsSize].cross(c));
    return true;
}

void Neighbour4MonoDirections::calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& d)
{
    // Each normal belongs to the quarter between two adjoining rays, so the planes can differ
    // where the surface bends at the centre.
    cyclicNormals(normals, d, normalsSize);
}

std::unique_ptr<NeighbourDirectionsWithDistThreshold> Neighbour4MonoDirections::duplicate() const
{
    return std::make_unique<Neighbour4MonoDirections>(*this);
}

} // namespace Tz::Kelvo
