#include "support/FilterScene.h"

#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace Tz::testsupport {

namespace {

using V3 = Kr_1_1::Vec3d<double>;
constexpr double NONE = std::numeric_limits<double>::infinity();

// The room's objects, in room coordinates.
struct Pole {
    static constexpr double x = 5.5, y = 1.5, radius = 0.1;
};
struct Shelf {  // against the wall x = 0, 1.5 m deep, above the eye
    static constexpr double x0 = 0.0, x1 = 1.5, y0 = 4.0, y1 = 7.0, z0 = 2.0, z1 = 2.05;
};
struct Ball {
    static constexpr double x = 4.0, y = 6.0, z = 1.0, radius = 0.5;
};
struct Opening {  // in the ceiling z = 3
    static constexpr double x0 = 2.0, x1 = 3.0, y0 = 5.0, y1 = 6.5;
};

double hitCylinder(const V3& o, const V3& d)
{
    const double ox = o.x - Pole::x, oy = o.y - Pole::y;
    const double a = d.x * d.x + d.y * d.y;
    if (a < 1e-15)
        return NONE;
    const double b = 2.0 * (ox * d.x + oy * d.y);
    const double c = ox * ox + oy * oy - Pole::radius * Pole::radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0)
        return NONE;
    const double t = (-b - std::sqrt(disc)) / (2.0 * a);
    const double z = o.z + t * d.z;
    return t > 0.0 && z >= 0.0 && z <= SceneRoom::sizeZ ? t : NONE;
}

double hitBox(const V3& o, const V3& d)
{
    const double lo[3] = {Shelf::x0, Shelf::y0, Shelf::z0};
    const double hi[3] = {Shelf::x1, Shelf::y1, Shelf::z1};
    const double oo[3] = {o.x, o.y, o.z};
    const double dd[3] = {d.x, d.y, d.z};
    double tNear = -NONE, tFar = NONE;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(dd[k]) < 1e-15) {
            if (oo[k] < lo[k] || oo[k] > hi[k])
                return NONE;
            continue;
        }
        double t0 = (lo[k] - oo[k]) / dd[k], t1 = (hi[k] - oo[k]) / dd[k];
        if (t0 > t1)
            std::swap(t0, t1);
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
    }
    return tNear <= tFar && tNear > 0.0 ? tNear : NONE;
}

double hitSphere(const V3& o, const V3& d)
{
    const V3 oc(o.x - Ball::x, o.y - Ball::y, o.z - Ball::z);
    const double b = oc.dot(d);
    const double c = oc.dot(oc) - Ball::radius * Ball::radius;
    const double disc = b * b - c;
    if (disc < 0.0)
        return NONE;
    const double t = -b - std::sqrt(disc);
    return t > 0.0 ? t : NONE;
}

// The distance along a direction and whether the shelf is what it hits.
struct RoomHit {
    double distance = 0.0;
    bool shelf = false;
};

RoomHit roomHit(const V3& d)
{
    const V3 eye(SceneRoom::eyeX, SceneRoom::eyeY, SceneRoom::eyeZ);
    // The walls: sceneDistance takes the scan-convention angles of the direction.
    const double phi = std::atan2(-d.y, d.x);
    const double theta = std::asin(std::clamp(d.z, -1.0, 1.0));
    double t = sceneDistance(phi, theta);
    const V3 hit = eye + d * t;
    if (std::fabs(hit.z - SceneRoom::sizeZ) < 1e-9 && hit.x > Opening::x0 && hit.x < Opening::x1 &&
        hit.y > Opening::y0 && hit.y < Opening::y1)
        t = NONE;
    const double shelf = hitBox(eye, d);
    t = std::min({t, hitCylinder(eye, d), shelf, hitSphere(eye, d)});
    if (!std::isfinite(t))
        return {};
    return {t, t == shelf};
}

double roomDistance(const V3& d) { return roomHit(d).distance; }

// Depth steps below this are no edge of the shelf: mixed pixels in a smaller gap lie within a
// few centimetres of a surface, or on its continuation where the shelf is seen at a grazing
// angle.
constexpr double MIN_EDGE_STEP = 0.5;

// The mixed pixels past the shelf's edges, column by column: distance[i] is the cell's
// noise-free distance, shelf[i] whether it lies on the shelf.
void addShelfStreaks(FilterScene& scene, const FilterSceneOptions& o, std::vector<double>& distance,
                     const std::vector<bool>& shelf)
{
    const auto index = [&o](int r, int c) { return static_cast<size_t>(r) * o.cols + c; };
    for (int c = 0; c < o.cols; ++c)
        for (int r = 0; r + 1 < o.rows; ++r)
            for (const int step : {1, -1}) {
                // The foreground cell and the first background cell beyond it.
                const int fg = step == 1 ? r : r + 1;
                const int bg = fg + step;
                const size_t f = index(fg, c);
                if (!shelf[f] || shelf[index(bg, c)] || scene.truth[index(bg, c)] == CellTruth::Null ||
                    distance[index(bg, c)] < distance[f] + MIN_EDGE_STEP)
                    continue;
                for (int k = 1; k <= 3; ++k) {
                    const int row = fg + k * step;
                    if (row < 0 || row >= o.rows)
                        break;
                    const size_t i = index(row, c);
                    if (shelf[i] || scene.truth[i] != CellTruth::Clean || distance[i] < distance[f] + MIN_EDGE_STEP)
                        break;
                    distance[i] = distance[f] + 0.25 * k * (distance[i] - distance[f]);
                    scene.truth[i] = CellTruth::Streak;
                }
            }
}

bool isDefaultGrid(const FilterSceneOptions& o)
{
    return o.phi0 == 0.0 && o.phi1 == 2.0 * std::numbers::pi && o.theta0 == -0.5 * std::numbers::pi &&
           o.theta1 == 0.5 * std::numbers::pi;
}

Scan2DataBase::ScanPt pointAlong(const V3& d, double distance, uint16_t reflectance)
{
    Scan2DataBase::ScanPt p;
    p.x = static_cast<float>(d.x * distance);
    p.y = static_cast<float>(d.y * distance);
    p.z = static_cast<float>(d.z * distance);
    p.color.setRawReflectance(reflectance);
    return p;
}

} // namespace

int FilterScene::count(CellTruth t) const { return static_cast<int>(std::count(truth.begin(), truth.end(), t)); }

Kr_1_1::Vec3d<double> filterSceneDirection(const FilterSceneOptions& o, int row, int col)
{
    const double phi = o.phi0 + (o.phi1 - o.phi0) * col / o.cols;
    const double theta = o.theta1 - (o.theta1 - o.theta0) * (row + 0.5) / o.rows;
    return V3(std::cos(theta) * std::cos(phi), -std::cos(theta) * std::sin(phi), std::sin(theta));
}

double filterSceneDistance(const FilterSceneOptions& o, const Kr_1_1::Vec3d<double>& d)
{
    if (o.geometry == FilterSceneOptions::Geometry::Plane)
        return d.x > 1e-12 ? o.planeDistance / d.x : 0.0;
    return roomDistance(d);
}

FilterScene makeFilterScene(const FilterSceneOptions& o)
{
    if (o.polarStore && !isDefaultGrid(o))
        throw std::invalid_argument("filter scene: a distance store takes AnalyticCalib's grid only");
    FilterScene scene;
    scene.rows = o.rows;
    scene.cols = o.cols;
    scene.truth.assign(static_cast<size_t>(o.rows) * o.cols, CellTruth::Clean);

    std::vector<double> distance(scene.truth.size());
    std::vector<bool> shelf(o.shelfStreaks ? scene.truth.size() : 0);
    for (int r = 0; r < o.rows; ++r)
        for (int c = 0; c < o.cols; ++c) {
            const size_t i = static_cast<size_t>(r) * o.cols + c;
            const V3 d = filterSceneDirection(o, r, c);
            if (o.shelfStreaks && o.geometry == FilterSceneOptions::Geometry::Room) {
                const RoomHit hit = roomHit(d);
                distance[i] = hit.distance;
                shelf[i] = hit.shelf;
            } else {
                distance[i] = filterSceneDistance(o, d);
            }
            if (distance[i] <= 0.0)
                scene.truth[i] = CellTruth::Null;
        }
    if (o.shelfStreaks && o.geometry == FilterSceneOptions::Geometry::Room)
        addShelfStreaks(scene, o, distance, shelf);

    std::mt19937 random(o.seed);
    if (o.noiseSigma > 0.0) {
        std::normal_distribution<double> noise(0.0, o.noiseSigma);
        for (size_t i = 0; i < distance.size(); ++i)
            if (scene.truth[i] != CellTruth::Null)
                distance[i] = std::max(0.01, distance[i] + noise(random));
    }
    std::uniform_int_distribution<int> anyRow(0, std::max(0, o.rows - 1)), anyCol(0, std::max(0, o.cols - 1));
    std::uniform_real_distribution<double> offset(0.2, 2.0);
    std::vector<std::pair<int, int>> placed;
    const auto isolated = [&](int r, int c) {
        return std::none_of(placed.begin(), placed.end(), [&](const auto& p) {
            return std::abs(p.first - r) < 3 && std::abs(p.second - c) < 3;
        });
    };
    for (int n = 0, tries = 0; n < o.outliers && tries < 100 * (o.outliers + 1); ++tries) {
        const int r = anyRow(random), c = anyCol(random);
        const size_t i = static_cast<size_t>(r) * o.cols + c;
        if (scene.truth[i] != CellTruth::Clean || !isolated(r, c))
            continue;
        const double off = offset(random);
        const bool nearer = (random() & 1u) != 0 && distance[i] - off > 0.1;
        distance[i] += nearer ? -off : off;
        scene.truth[i] = CellTruth::Outlier;
        placed.emplace_back(r, c);
        ++n;
    }
    for (int n = 0, tries = 0; n < o.darkPoints && tries < 100 * (o.darkPoints + 1); ++tries) {
        const size_t i = static_cast<size_t>(anyRow(random)) * o.cols + anyCol(random);
        if (scene.truth[i] != CellTruth::Clean)
            continue;
        scene.truth[i] = CellTruth::Dark;
        ++n;
    }

    if (o.polarStore) {
        scene.scan = Kr_1_1::SmartPtr<Scan2DataBase>(makeGridStore<Scan2DataR>(o.rows, o.cols).get());
        scene.scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(new AnalyticCalib(o.rows, o.cols)));
    } else {
        scene.scan = Kr_1_1::SmartPtr<Scan2DataBase>(makeGridStore<Scan2DataXYZ>(o.rows, o.cols).get());
    }
    for (int r = 0; r < o.rows; ++r)
        for (int c = 0; c < o.cols; ++c) {
            const size_t i = static_cast<size_t>(r) * o.cols + c;
            const uint16_t reflectance = scene.truth[i] == CellTruth::Dark
                                             ? 20
                                             : static_cast<uint16_t>(300 + (7 * r + 13 * c) % 1700);
            const double d = scene.truth[i] == CellTruth::Null ? 0.0 : distance[i];
            scene.scan->setScanPt(r, c, pointAlong(filterSceneDirection(o, r, c), d, reflectance));
        }
    return scene;
}

Kr_1_1::SmartPtr<Scan2DataBase> makePointGrid(int rows, int cols,
                                              const std::function<Scan2DataBase::ScanPt(int, int)>& point)
{
    Kr_1_1::SmartPtr<Scan2DataBase> s(makeGridStore<Scan2DataXYZ>(rows, cols).get());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            s->setScanPt(r, c, point(r, c));
    return s;
}

Scan2DataBase::ScanPt gridPoint(int rows, int cols, int row, int col, double distance)
{
    FilterSceneOptions o;
    o.rows = rows;
    o.cols = cols;
    return pointAlong(filterSceneDirection(o, row, col), distance, 500);
}

} // namespace Tz::testsupport
