/*
 * Corrects the distance and signal of scan points separately for the two halves of a scan, by
 * interpolating in correction grids over vertical angle and distance. The outer compensation finds
 * a point's half from its column and hands the point to a distance part and, where the application
 * settings enable them, to an intensity part. A part turns its flat lists into one table per angle
 * and these into triangle meshes, which the shared correct method searches around the nearest
 * node. The parts act only after a successful initData, and the outer initData must run again
 * after the column flags change, because it derives emptyTable_ from them.
 */
#include "calib/distance/ScanHalfDisplCompensation.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"

#include <algorithm>
#include <cmath>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ScanHalfDisplCompensation, CompensationBase, "ScanHalfDisplCompensation")
KELVO_COMPENSATION_CLASS_DEFINE(ScanHalfDisplCompensationChild, CompensationBase, "ScanHalfDisplCompensationChild")
KELVO_COMPENSATION_CLASS_DEFINE(ScanHalfDisplCompensationDistance, ScanHalfDisplCompensationChild,
                                "ScanHalfDisplCompensationDistance")
KELVO_COMPENSATION_CLASS_DEFINE(ScanHalfDisplCompensationIntensity, ScanHalfDisplCompensationChild,
                                "ScanHalfDisplCompensationIntensity")

namespace {

constexpr const char* SOURCE = "ScanHalfDisplCompensation";

// The constructor reads the sensor field through these ids and setToScannerParam writes through
// the same ones, so a changed id has to suit both directions.
constexpr uint32_t ENABLED = 276, DIFFERENTIAL = 277, SECOND_HALF = 278, DISTANCES_1 = 279, ANGLES_1 = 280,
                   CORRECTIONS_1 = 281, DISTANCES_2 = 282, ANGLES_2 = 283, CORRECTIONS_2 = 284,
                   INTENSITY_FACTORS = 285;
// Field and attribute of the host's application settings: intensity parts enabled.
constexpr uint32_t SCAN_SETTINGS = 2, INTENSITY_PARTS = 1;

// A missing field yields an empty list, so a compensation built without a field ends up with empty
// parts instead of failing.
std::vector<double> listOf(const SensorField* field, uint32_t attr)
{
    return field ? field->getAttrValue<std::vector<double>>(attr) : std::vector<double>{};
}

bool flagOf(const SensorField* field, uint32_t attr) { return field && field->getAttrValue<bool>(attr); }

// Lengths are compared first, as the loop indexes b with a's positions. Entries go through
// compareDouble, so its idea of equality applies and not that of ==.
bool listsEqual(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!ScanHalfDisplCompensationChild::compareDouble(a[i], b[i]))
            return false;
    return true;
}

// Equal neighbours pass. The negated >= also turns down a NaN that stands next to another entry,
// which a plain < test would let through.
bool nonDecreasing(const std::vector<double>& v)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] >= v[i - 1]))
            return false;
    return true;
}

// Cuts one angle's row out of the flat value list, which stores all distances of the first angle,
// then those of the second, and so on. With 3 distances, entry 2 of row 1 is values[1 * 3 + 2],
// index 5. The index is not checked, so testData must have accepted the lists before.
CompensationBase::Table rowTable(const std::vector<double>& distances, const std::vector<double>& values, size_t row)
{
    const size_t d = distances.size();
    CompensationBase::Table t(d);
    for (size_t i = 0; i < d; ++i)
        t[i] = {distances[i], values[row * d + i]};
    return t;
}

// Leaves the mesh build from any depth, the triangle constructor included. buildMeshes catches the
// exception and turns it into a log entry and a false result.
[[noreturn]] void meshError(const char* message, int line)
{
    throw InternalErrorException(Kr_1_1::String(message), "Tz::ScanHalfDisplCompensationChild::compensationsToTriangles",
                                 __FILE__, line);
}

} // namespace

// --- CompTriangle ----------------------------------------------------------------------------

CompTriangle::CompTriangle(const Point& a, const Point& b, const Point& c) : a_(a), c_(c), b_(b)
{
    // The edges carry three components, angle, distance and correction value, but the products
    // below use just the first two. The triangle's shape is thus judged in the angle and distance
    // plane, whatever the correction values are.
    for (int k = 0; k < 3; ++k) {
        u_[k] = b[k] - a[k];
        v_[k] = c[k] - a[k];
    }
    uu_ = u_[0] * u_[0] + u_[1] * u_[1];
    vv_ = v_[0] * v_[0] + v_[1] * v_[1];
    uv_ = u_[0] * v_[0] + u_[1] * v_[1];
    // This is the square of twice the triangle's area in that plane. An angle step of 0.1 and a
    // distance step of 5 give 25 * 0.01 - 0 = 0.25.
    det_ = uu_ * vv_ - uv_ * uv_;
    // Scaling and rounding treats a determinant below 5e-16 as zero, which keeps the division
    // below from blowing up. Two equal neighbouring distances or angles give exactly 0 and end the
    // mesh build here, although testData lets equal neighbours pass.
    if (!(std::round(det_ * 1e15) != 0.0))
        meshError("Bad triangle points.", __LINE__);
    inverseDet_ = 1.0 / det_;
}

// --- ScanHalfDisplCompensationChild ----------------------------------------------------------

ScanHalfDisplCompensationChild::ScanHalfDisplCompensationChild(const std::vector<double>& distances,
                                                               const std::vector<double>& verticalAngles,
                                                               const std::vector<double>& values)
    : CompensationBase(Kr_1_1::SmartPtr<const SensorField>()), angles_(verticalAngles), distances_(distances),
      values_(values)
{
}

ScanHalfDisplCompensationChild::ScanHalfDisplCompensationChild(const ScanHalfDisplCompensationChild& other) = default;

// Accepts either three empty lists or a full grid with one value per pair of angle and distance: 3
// distances and 2 angles need 6 values. Both axes must not decrease, since the angle search is a
// binary search and the ranges are taken from the first and last entries.
bool ScanHalfDisplCompensationChild::testData() const
{
    const size_t d = distances_.size(), t = angles_.size(), v = values_.size();
    if (d == 0)
        return t == 0 && v == 0;
    return t > 0 && v == t * d && nonDecreasing(distances_) && nonDecreasing(angles_);
}

// The kind is checked before the cast, which would be undefined for an unrelated compensation. The
// configured lists are compared, not the tables and meshes derived from them, so the parts need
// not be initialised.
bool ScanHalfDisplCompensationChild::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(ScanHalfDisplCompensationChild::Class()))
        return false;
    const auto& o = static_cast<const ScanHalfDisplCompensationChild&>(*other);
    return listsEqual(distances_, o.distances_) && listsEqual(angles_, o.angles_) && listsEqual(values_, o.values_) &&
           CompensationBase::testEqual(other);
}

// Picks the two angle rows that enclose the angle; correct searches the first and falls back on
// the second. An angle above the last row gives false, one at or below the first row gives row 0
// twice. For angles 0, 10, 20, 30 and an angle of 12, p is 2, and since 20 - 12 = 8 exceeds 12 -
// 10 = 2, nearest is 1 and other is 2.
bool ScanHalfDisplCompensationChild::thetaToComp(double angle, size_t& nearest, size_t& other) const
{
    const size_t t = angles_.size();
    if (t == 0)
        return false;
    const size_t p = static_cast<size_t>(std::lower_bound(angles_.begin(), angles_.end(), angle) - angles_.begin());
    if (p == 0) {
        nearest = other = 0;
        return true;
    }
    if (p == t)
        return false;
    // In the last interval the upper row goes first without a distance comparison. t is at least 2
    // here, because p is neither 0 nor t, so t - 2 cannot wrap around.
    if (p == t - 1) {
        nearest = t - 1;
        other = t - 2;
        return true;
    }
    if (angles_[p] - angle <= angle - angles_[p - 1]) {
        nearest = p;
        other = p - 1;
    } else {
        nearest = p - 1;
        other = p;
    }
    return true;
}

// Builds one node per table entry and two triangles per grid cell, then files each triangle with
// its three corner nodes. A node's lists are split by whether the triangle reaches to higher or to
// lower angles, so a lookup has to test only a few triangles. Throws through meshError when the
// rows do not fit the grid or a triangle is degenerate.
void ScanHalfDisplCompensationChild::buildMesh(Mesh& mesh, const std::vector<const Table*>& rows) const
{
    // Emptied first because resize keeps existing rows; on a repeated initData the new nodes would
    // otherwise be appended behind the old ones.
    mesh.clear();
    const size_t t = angles_.size();
    if (rows.size() != t)
        meshError("Needs unique assignment from compensation to theta", __LINE__);
    // Row l + 1 is indexed with the entry indices of row l.
    for (const Table* row : rows)
        if (row->size() != distances_.size())
            meshError("Mesh rows differ in their entry count", __LINE__);
    mesh.resize(t);
    for (size_t l = 0; l < t; ++l) {
        mesh[l].reserve(rows[l]->size());
        for (const auto& e : *rows[l])
            mesh[l].push_back(Kr_1_1::SmartPtr<MeshPoint>(new MeshPoint(angles_[l], e.x)));
    }
    // Without rows the mesh stays empty, which is a valid result. A single row gets nodes but no
    // triangles, as both loops below need a neighbouring row.
    if (t < 1)
        return;
    const size_t n = distances_.size();
    const auto point = [&](size_t l, size_t m) {
        const auto& e = (*rows[l])[m];
        return CompTriangle::Point{angles_[l], e.x, e.y};
    };
    // Each cell split along its diagonal from (l, m + 1) to (l + 1, m).
    for (size_t l = 0; l + 1 < t; ++l)
        for (size_t m = 0; m + 1 < n; ++m) {
            // The half of the cell at corner (l, m). Two corners lie on row l and see the triangle
            // above them; the third lies on row l + 1 and sees it below.
            Kr_1_1::SmartPtr<CompTriangle> tri(new CompTriangle(point(l, m), point(l, m + 1), point(l + 1, m)));
            mesh[l][m]->trianglesAbove.push_back(tri);
            mesh[l][m + 1]->trianglesAbove.push_back(tri);
            mesh[l + 1][m]->trianglesBelow.push_back(tri);
        }
    for (size_t l = 1; l < t; ++l)
        for (size_t m = 1; m < n; ++m) {
            // The other half, seen from the cell's far corner (l, m), so both loops here start at
            // 1. For cell (0, 0) the first loop joins (0,0), (0,1), (1,0) and this one joins
            // (1,1), (1,0), (0,1); together they cover the cell.
            Kr_1_1::SmartPtr<CompTriangle> tri(new CompTriangle(point(l, m), point(l, m - 1), point(l - 1, m)));
            mesh[l][m]->trianglesBelow.push_back(tri);
            mesh[l][m - 1]->trianglesBelow.push_back(tri);
            mesh[l - 1][m]->trianglesAbove.push_back(tri);
        }
}

// Builds the meshes in the given order and stops at the first that fails. A failed mesh may be
// left partly filled, so callers store the result in prepared_, and correct does nothing while
// that is false.
bool ScanHalfDisplCompensationChild::buildMeshes(
    const std::vector<std::pair<Mesh*, std::vector<const Table*>>>& meshes) const
{
    try {
        for (const auto& [mesh, rows] : meshes)
            buildMesh(*mesh, rows);
        return true;
    } catch (const InternalErrorException& e) {
        Models::appendLogMsgExt(e.getMessage(), host::log::Error, SOURCE, __LINE__,
                                "Tz::ScanHalfDisplCompensationChild::compensationsToTriangles");
        return false;
    }
}

// The common path of apply and revert; the template flag selects the range, the lookup and the
// mesh of the direction. Whenever a check fails or no triangle contains the point, distance and
// signal stay as they were.
template <bool Forwards>
void ScanHalfDisplCompensationChild::correct(double& distance, double& signal, double angle) const
{
    if (!prepared_ || emptyTable_ || !angleRange_.inside(angle))
        return;
    // The two directions have separate ranges, because a distance part's forwards table may cover
    // other distances than the configured list that revert works on.
    if (!(Forwards ? applyRange_ : revertRange_).inside(distance))
        return;
    size_t rows[2];
    if (!thetaToComp(angle, rows[0], rows[1]))
        return;
    const size_t t = angles_.size();
    if (rows[0] >= t || rows[1] >= t)
        return;
    // The nearer row is tried first. A row without bracketing entries, without a node or without a
    // matching triangle passes the search on to the other row.
    for (size_t r : rows) {
        size_t lower = 0, upper = 0;
        if (!distToIndex(Forwards, r, distance, lower, upper) || upper >= distances_.size())
            continue;
        // Takes the closer of the two bracketing entries, and the upper one on a tie. Between
        // entries 10 and 20, a distance of 14 compares 6 > 4 and picks the lower, while 15
        // compares 5 > 5 and picks the upper.
        const size_t k = distances_[upper] - distance > distance - distances_[lower] ? lower : upper;
        const MeshPoint* node = getMeshPoint(Forwards, r, k);
        if (!node)
            continue;
        // The point lies on one side of the node's row, so only the triangles on that side are
        // tested. A point exactly on the row uses those below.
        const auto& triangles = angle > node->getVerticalAngle() ? node->trianglesAbove : node->trianglesBelow;
        CompTriangle::Point p{angle, distance, 0.0};
        // The first triangle that accepts the point ends the search, so at most one correction is
        // applied even where the point lies on an edge that two triangles share.
        for (const auto& tri : triangles)
            if (tri->interpolate(p)) {
                if (Forwards)
                    applyCorrection(distance, signal, p[2]);
                else
                    revertCorrection(distance, signal, p[2]);
                return;
            }
    }
}

void ScanHalfDisplCompensationChild::apply(double& distance, double& signal, int, int,
                                           const double& verticalAngle) const
{
    correct<true>(distance, signal, verticalAngle);
}

void ScanHalfDisplCompensationChild::revert(double& distance, double& signal, int, int,
                                            const double& verticalAngle) const
{
    correct<false>(distance, signal, verticalAngle);
}

// --- ScanHalfDisplCompensationDistance -------------------------------------------------------

ScanHalfDisplCompensationDistance::ScanHalfDisplCompensationDistance(const std::vector<double>& distances,
                                                                     const std::vector<double>& verticalAngles,
                                                                     const std::vector<double>& values)
    : ScanHalfDisplCompensationChild(distances, verticalAngles, values)
{
}

ScanHalfDisplCompensationDistance::ScanHalfDisplCompensationDistance(const ScanHalfDisplCompensationDistance& other) =
    default;

// Builds one distance compensation per angle, takes the ranges from their tables and then makes
// the meshes. Lists that fail testData leave the part unprepared. Three empty lists count as
// valid: the part becomes prepared with emptyTable_ set and corrects nothing.
void ScanHalfDisplCompensationDistance::initData(bool& changed)
{
    if (!testData()) {
        prepared_ = false;
        changed = false;
        return;
    }
    // Without this a second call would append rows, and buildMesh would refuse a row count that
    // differs from the angle count.
    perAngle_.clear();
    double low = 0.0, high = 0.0;
    for (size_t l = 0; l < angles_.size(); ++l) {
        Kr_1_1::SmartPtr<DistBasedDistCompensation> comp(
            new DistBasedDistCompensation(rowTable(distances_, values_, l), nullptr, 0));
        bool ignored = false;
        comp->initData(ignored);
        const Table& forwards = comp->getDeltaDistTableForwards();
        if (!forwards.empty()) {
            low = std::min(low, forwards.front().x);
            high = std::max(high, forwards.back().x);
        }
        perAngle_.push_back(std::move(comp));
    }
    // Revert looks distances up in the configured list itself, so its first and last entries bound
    // it.
    if (!distances_.empty())
        revertRange_ = {distances_.front(), distances_.back()};
    // Spans the forwards tables of all angles and, as both ends start at 0, also includes 0.
    // Tables from 2 to 30 and from 3 to 31 give 0 to 31. The range is therefore wider than a
    // single row, and distToIndex still has to find a bracket in the chosen one.
    applyRange_ = {low, high};
    if (!angles_.empty())
        angleRange_ = {angles_.front(), angles_.back()};
    emptyTable_ = perAngle_.empty();
    changed = !perAngle_.empty();
    prepared_ = compensationsToTriangles();
}

// Makes one mesh per direction. Both tables of an angle must have the same number of entries, and
// buildMesh further requires that number to be the count of configured distances. The collected
// pointers refer to tables owned by perAngle_, which must not change until the build is done.
bool ScanHalfDisplCompensationDistance::compensationsToTriangles()
{
    std::vector<const Table*> forwards, backwards;
    for (const auto& comp : perAngle_) {
        if (comp->getDeltaDistTableForwards().size() != comp->getDeltaDistTable().size()) {
            Models::appendLogMsgExt("Forwards and Backwards tables differ in size", host::log::Error, SOURCE, __LINE__,
                                    "Tz::ScanHalfDisplCompensationChild::compensationsToTriangles");
            return false;
        }
        forwards.push_back(&comp->getDeltaDistTableForwards());
        backwards.push_back(&comp->getDeltaDistTable());
    }
    return buildMeshes({{&forwardMesh_, forwards}, {&backwardMesh_, backwards}});
}

// Adds, just as revertCorrection does. The value comes from the mesh of its own direction, so the
// sign is already in the table and must not be flipped here.
void ScanHalfDisplCompensationDistance::applyCorrection(double& distance, double&, double value) const
{
    distance += value;
}

void ScanHalfDisplCompensationDistance::revertCorrection(double& distance, double&, double value) const
{
    distance += value;
}

bool ScanHalfDisplCompensationDistance::distToIndex(bool forwards, size_t angleIndex, double distance, size_t& lower,
                                                    size_t& upper) const
{
    return angleIndex < perAngle_.size() &&
           perAngle_[angleIndex]->getLowerAndUpperCorrectionIndex(forwards, distance, lower, upper);
}

// The two meshes have the same shape but different distances and values, so the direction must
// match the one used in distToIndex. An index outside the mesh gives null, which correct skips.
const MeshPoint* ScanHalfDisplCompensationDistance::getMeshPoint(bool forwards, size_t angleIndex, size_t index) const
{
    const Mesh& mesh = forwards ? forwardMesh_ : backwardMesh_;
    if (angleIndex >= mesh.size() || index >= mesh[angleIndex].size())
        return nullptr;
    return mesh[angleIndex][index].get();
}

// --- ScanHalfDisplCompensationIntensity ------------------------------------------------------

ScanHalfDisplCompensationIntensity::ScanHalfDisplCompensationIntensity(const std::vector<double>& distances,
                                                                       const std::vector<double>& verticalAngles,
                                                                       const std::vector<double>& factors,
                                                                       bool firstHalf)
    : ScanHalfDisplCompensationChild(distances, verticalAngles, factors), firstHalf_(firstHalf)
{
}

ScanHalfDisplCompensationIntensity::ScanHalfDisplCompensationIntensity(
    const ScanHalfDisplCompensationIntensity& other) = default;

// Missing factors are allowed even when distances and angles are present, because this part
// borrows the first half's axes and those may be set without intensity factors.
bool ScanHalfDisplCompensationIntensity::testData() const
{
    return values_.empty() || ScanHalfDisplCompensationChild::testData();
}

void ScanHalfDisplCompensationIntensity::initData(bool&)
{
    // No factors means nothing to correct, not an error. The part reports itself as prepared, as
    // the outer compensation would otherwise count as unprepared because of it.
    if (values_.empty()) {
        prepared_ = true;
        emptyTable_ = true;
        return;
    }
    if (!testData()) {
        prepared_ = false;
        return;
    }
    tables_.clear();
    for (size_t l = 0; l < angles_.size(); ++l)
        tables_.push_back(rowTable(distances_, values_, l));
    // One range serves both directions, since this part never changes the distance. front and back
    // are valid here: the values are not empty, and testData then demands at least one distance
    // and one angle.
    revertRange_ = applyRange_ = {distances_.front(), distances_.back()};
    angleRange_ = {angles_.front(), angles_.back()};
    emptyTable_ = tables_.empty();
    prepared_ = compensationsToTriangles();
}

bool ScanHalfDisplCompensationIntensity::compensationsToTriangles()
{
    std::vector<const Table*> rows;
    for (const Table& t : tables_)
        rows.push_back(&t);
    return buildMeshes({{&mesh_, rows}});
}

void ScanHalfDisplCompensationIntensity::applyCorrection(double&, double& signal, double factor) const
{
    if (!(factor > 0.0))
        return;
    if (factor > 1.0 && firstHalf_)
        signal /= factor;
    else if (factor < 1.0 && !firstHalf_)
        signal *= factor;
}

// Mirrors applyCorrection with the same conditions and the opposite operation, so 400 with a
// factor of 1.25 returns to 500. A condition changed in one must be changed in the other.
void ScanHalfDisplCompensationIntensity::revertCorrection(double&, double& signal, double factor) const
{
    if (!(factor > 0.0))
        return;
    if (factor > 1.0 && firstHalf_)
        signal *= factor;
    else if (factor < 1.0 && !firstHalf_)
        signal /= factor;
}

bool ScanHalfDisplCompensationIntensity::getLowerAndUpperCorrectionIndex(const Table& table, const double& distance,
                                                                         size_t& lower, size_t& upper)
{
    // The last entry is excluded, and the negated comparison also rejects a NaN distance. front
    // and back are read only after the check for an empty table.
    if (table.empty() || distance < table.front().x || !(distance < table.back().x))
        return false;
    const auto it = std::partition_point(table.begin(), table.end(),
                                         [&](const Kr_1_1::SVec2d<double>& e) { return compareDistToTableEntry(e, distance); });
    // A bracket needs an entry on both sides. Excluding begin keeps upper at 1 or more, so upper -
    // 1 cannot wrap around.
    if (it == table.end() || it == table.begin())
        return false;
    upper = static_cast<size_t>(it - table.begin());
    lower = upper - 1;
    return true;
}

bool ScanHalfDisplCompensationIntensity::distToIndex(bool, size_t angleIndex, double distance, size_t& lower,
                                                     size_t& upper) const
{
    return angleIndex < tables_.size() && getLowerAndUpperCorrectionIndex(tables_[angleIndex], distance, lower, upper);
}

const MeshPoint* ScanHalfDisplCompensationIntensity::getMeshPoint(bool, size_t angleIndex, size_t index) const
{
    if (angleIndex >= mesh_.size() || index >= mesh_[angleIndex].size())
        return nullptr;
    return mesh_[angleIndex][index].get();
}

// --- ScanHalfDisplCompensation ---------------------------------------------------------------

ScanHalfDisplCompensation::ScanHalfDisplCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                     const Scan2DataDistCalib* calib)
    : CompensationBase(SCAN_HALF_DISPL_COMPENSATION, nullptr, Kr_1_1::SmartPtr<const SensorField>(field.get()), {},
                       {}),
      angles1_(listOf(field.get(), ANGLES_1)), distances1_(listOf(field.get(), DISTANCES_1)),
      corrections1_(listOf(field.get(), CORRECTIONS_1)), angles2_(listOf(field.get(), ANGLES_2)),
      distances2_(listOf(field.get(), DISTANCES_2)), corrections2_(listOf(field.get(), CORRECTIONS_2)),
      intensityFactors_(listOf(field.get(), INTENSITY_FACTORS)), enabled_(flagOf(field.get(), ENABLED)),
      differential_(flagOf(field.get(), DIFFERENTIAL)), correctSecondHalf_(flagOf(field.get(), SECOND_HALF))
{
    // The lists and flags must already be set, because construct builds the parts from them. The
    // parts still hold no tables until initData runs.
    construct(calib);
}

ScanHalfDisplCompensation::ScanHalfDisplCompensation(
    const std::vector<double>& distances1, const std::vector<double>& distances2,
    const std::vector<double>& verticalAngles1, const std::vector<double>& verticalAngles2,
    const std::vector<double>& distanceCorrections1, const std::vector<double>& distanceCorrections2,
    const std::vector<double>& intensityFactors, bool enabled, bool differentialMode, bool correctSecondHalf,
    const Scan2DataDistCalib* calib, int sensorType)
    : CompensationBase(SCAN_HALF_DISPL_COMPENSATION, nullptr, sensorType, {}, {}), angles1_(verticalAngles1),
      distances1_(distances1), corrections1_(distanceCorrections1), angles2_(verticalAngles2),
      distances2_(distances2), corrections2_(distanceCorrections2), intensityFactors_(intensityFactors),
      enabled_(enabled), differential_(differentialMode), correctSecondHalf_(correctSecondHalf)
{
    construct(calib);
}

// Empty lists and a disabled state, so initData marks the compensation as having nothing to do.
ScanHalfDisplCompensation::ScanHalfDisplCompensation()
    : ScanHalfDisplCompensation({}, {}, {}, {}, {}, {}, {}, false, false, true, nullptr, 0)
{
}

// The parts are held by counted references, so a copy works with the same part objects, and
// initData on one of the two rebuilds the parts of both.
ScanHalfDisplCompensation::ScanHalfDisplCompensation(const ScanHalfDisplCompensation& other) = default;

void ScanHalfDisplCompensation::construct(const Scan2DataDistCalib* calib)
{
    intensityParts_ = false;
    ScanHalfDisplCompensation::updateCachedValues(calib);
    firstDistance_ = Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance>(
        new ScanHalfDisplCompensationDistance(distances1_, angles1_, corrections1_));
    secondDistance_ = Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance>(
        new ScanHalfDisplCompensationDistance(distances2_, angles2_, corrections2_));
    const Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings();
    // The setting is read once, at construction. An existing compensation keeps its intensity
    // parts, or the lack of them, when the setting changes later.
    intensityParts_ = settings && attrBoolValue(attrAt(fieldAt(settings.get(), SCAN_SETTINGS), INTENSITY_PARTS));
    if (intensityParts_) {
        // Both intensity parts get the first half's axes and the same factors; they differ only in
        // the flag that decides which factors they act on.
        firstIntensity_ = Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity>(
            new ScanHalfDisplCompensationIntensity(distances1_, angles1_, intensityFactors_, true));
        secondIntensity_ = Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity>(
            new ScanHalfDisplCompensationIntensity(distances1_, angles1_, intensityFactors_, false));
    }
}

// Fills one flag per scan line info, which the correction methods index by column. When no
// calibration or no info is there, it logs a warning and leaves the compensation unprepared.
void ScanHalfDisplCompensation::getScanHalfsFromCalib(const Scan2DataCalib* angular)
{
    constexpr const char* FUNCTION = "Tz::ScanHalfDisplCompensation::getScanHalfsFromCalib";
    if (!angular) {
        Models::appendLogMsgExt("No calib object to obtain scanhalf infos from. ScanHalf Displ compensation disabled.",
                                host::log::Warning, SOURCE, __LINE__, FUNCTION);
        prepared_ = false;
        return;
    }
    const auto& infos = angular->getAllScanLineDataInfo();
    firstHalf_.assign(infos.size(), 0);
    // Only the exact value 1 marks the first half; every other value, 0 and 3 included, is handled
    // as the second half.
    for (size_t i = 0; i < infos.size(); ++i)
        firstHalf_[i] = infos[i].halfFlags == 1 ? 1 : 0;
    if (firstHalf_.empty()) {
        Models::appendLogMsgExt("No col to scanhalf infos available. ScanHalfDispl compensation disabled.",
                                host::log::Warning, SOURCE, __LINE__, FUNCTION);
        prepared_ = false;
    }
}

// Without a calibration the flags found earlier are kept. A calibration without an angular one
// clears them, so that flags of a former calibration are not applied to other columns.
void ScanHalfDisplCompensation::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    if (!calib)
        return;
    if (const Scan2DataCalib* angular = calib->getAngularCalib().get())
        getScanHalfsFromCalib(angular);
    else
        firstHalf_.clear();
}

bool ScanHalfDisplCompensation::testData() const
{
    if (!firstDistance_ || !secondDistance_ || !firstDistance_->testData() || !secondDistance_->testData())
        return false;
    // Intensity parts are demanded only when construct created them; otherwise their null pointers
    // would make the data invalid.
    if (intensityParts_)
        return firstIntensity_ && secondIntensity_ && firstIntensity_->testData() && secondIntensity_->testData();
    return true;
}

// Prepares the parts and counts as prepared only if each part in use is. One failed mesh therefore
// switches off the whole compensation and not just one half.
void ScanHalfDisplCompensation::initData(bool& changed)
{
    prepared_ = false;
    if (firstDistance_ && secondDistance_) {
        firstDistance_->initData(changed);
        secondDistance_->initData(changed);
        prepared_ = firstDistance_->getPreparedState() && secondDistance_->getPreparedState();
    }
    if (intensityParts_ && firstIntensity_ && secondIntensity_) {
        firstIntensity_->initData(changed);
        secondIntensity_->initData(changed);
        prepared_ = prepared_ && firstIntensity_->getPreparedState() && secondIntensity_->getPreparedState();
    }
    // Disabled, or no column known: nothing can change, so the per-point loop leaves it out.
    emptyTable_ = !enabled_ || firstHalf_.empty();
}

// In plain mode the part of the point's half corrects it directly. In differential mode one half
// serves as reference and stays unchanged, while the other moves by the difference of both
// corrections. The column index is not checked here, so apply calls acts first.
void ScanHalfDisplCompensation::applyDistances(double& distance, double& signal, int row, int column,
                                               const double& angle) const
{
    const bool first = firstHalf_[static_cast<size_t>(column)] != 0;
    if (!differential_) {
        (first ? firstDistance_ : secondDistance_)->apply(distance, signal, row, column, angle);
        return;
    }
    const double d = distance;
    // Both parts work on copies, so the signal is left alone and each part starts from the same
    // distance. A part that does not cover the point leaves its copy at d and counts as a
    // correction of 0.
    double d1 = d, d2 = d, s1 = signal, s2 = signal;
    firstDistance_->apply(d1, s1, row, column, angle);
    secondDistance_->apply(d2, s2, row, column, angle);
    // Amounts to d plus the second correction minus the first. For d = 10, d1 = 10.002 and d2 =
    // 10.005, a second-half point becomes 10.003; with the flag off, a first-half point becomes
    // 9.997 instead.
    if (correctSecondHalf_ && !first)
        distance = d - ((d - d2) - (d - d1));
    else if (!correctSecondHalf_ && first)
        distance = d - ((d - d1) - (d - d2));
}

// Works like applyDistances but with the parts' backward corrections, both looked up at the
// corrected distance. If these are -0.002 and -0.005 at 10.003, a second-half point returns to
// 10.003 - 0.005 + 0.002 = 10.
void ScanHalfDisplCompensation::revertDistances(double& distance, double& signal, int row, int column,
                                                const double& angle) const
{
    const bool first = firstHalf_[static_cast<size_t>(column)] != 0;
    if (!differential_) {
        (first ? firstDistance_ : secondDistance_)->revert(distance, signal, row, column, angle);
        return;
    }
    const double d = distance;
    double d1 = d, d2 = d, s1 = signal, s2 = signal;
    firstDistance_->revert(d1, s1, row, column, angle);
    secondDistance_->revert(d2, s2, row, column, angle);
    if (correctSecondHalf_ && !first)
        distance = d - ((d - d2) - (d - d1));
    else if (!correctSecondHalf_ && first)
        distance = d - ((d - d1) - (d - d2));
}

void ScanHalfDisplCompensation::applyIntensities(double& distance, double& signal, int row, int column,
                                                 const double& angle) const
{
    // The column picks the half as in applyDistances, and the index is equally unchecked. A part
    // that was not created is skipped.
    const auto& part = firstHalf_[static_cast<size_t>(column)] ? firstIntensity_ : secondIntensity_;
    if (part)
        part->apply(distance, signal, row, column, angle);
}

void ScanHalfDisplCompensation::revertIntensities(double& distance, double& signal, int row, int column,
                                                  const double& angle) const
{
    const auto& part = firstHalf_[static_cast<size_t>(column)] ? firstIntensity_ : secondIntensity_;
    if (part)
        part->revert(distance, signal, row, column, angle);
}

void ScanHalfDisplCompensation::apply(double& distance, double& signal, int row, int column,
                                      const double& verticalAngle) const
{
    if (!acts(column) || !firstDistance_ || !secondDistance_)
        return;
    // Distances go first, so the intensity factor is looked up at the corrected distance. revert
    // relies on this order.
    applyDistances(distance, signal, row, column, verticalAngle);
    if (intensityParts_)
        applyIntensities(distance, signal, row, column, verticalAngle);
}

void ScanHalfDisplCompensation::revert(double& distance, double& signal, int row, int column,
                                       const double& verticalAngle) const
{
    if (!acts(column) || !firstDistance_ || !secondDistance_)
        return;
    // Undone in the opposite order: the distance is still the corrected one, so the lookup meets
    // the same factor that apply used. Reverting the distance first could select another factor.
    if (intensityParts_)
        revertIntensities(distance, signal, row, column, verticalAngle);
    revertDistances(distance, signal, row, column, verticalAngle);
}

bool ScanHalfDisplCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ScanHalfDisplCompensation&>(*other);
    // A missing part makes the two unequal, even when it is missing on both sides.
    const auto equalParts = [](const auto& a, const auto& b) {
        return a && b && a->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(b.get()));
    };
    if (!equalParts(firstDistance_, o.firstDistance_) || !equalParts(secondDistance_, o.secondDistance_))
        return false;
    if (intensityParts_ &&
        (!equalParts(firstIntensity_, o.firstIntensity_) || !equalParts(secondIntensity_, o.secondIntensity_)))
        return false;
    return enabled_ == o.enabled_ && differential_ == o.differential_;
}

// Writes the configured lists and flags back, the counterpart of the constructor that reads a
// field. Tables and meshes are not stored, as initData derives them again.
void ScanHalfDisplCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!record)
        return;
    AllocMain hold;
    AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD);
    // The ids belong to the phase shift sensor field, so a record with another kind of field, or
    // with none, is left untouched without a message.
    if (!field || !field->isKindOf(SensorFieldPhaseShift::Class()))
        return;
    field->set<std::vector<double>>(DISTANCES_1, distances1_);
    field->set<std::vector<double>>(ANGLES_1, angles1_);
    field->set<std::vector<double>>(CORRECTIONS_1, corrections1_);
    field->set<std::vector<double>>(DISTANCES_2, distances2_);
    field->set<std::vector<double>>(ANGLES_2, angles2_);
    field->set<std::vector<double>>(CORRECTIONS_2, corrections2_);
    field->set<bool>(ENABLED, enabled_);
    field->set<bool>(DIFFERENTIAL, differential_);
    field->set<bool>(SECOND_HALF, correctSecondHalf_);
    field->set<std::vector<double>>(INTENSITY_FACTORS, intensityFactors_);
}

// The new object takes its lists and flags from the given field, not from this object. Values held
// only here must first be written with setToScannerParam to be carried over, and the result needs
// its own initData.
Kr_1_1::SmartPtr<CompensationBase>
ScanHalfDisplCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ScanHalfDisplCompensation(field, calib));
}

} // namespace Tz
