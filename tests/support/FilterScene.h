#pragma once
// Synthetic scans of known geometry for the point filters, with the truth per cell.
//
// Cell directions: phi = phi0 + (phi1 - phi0) column / C, theta = theta1 - (theta1 - theta0)
// (row + 0.5) / R (by default 0 .. 2 pi and pi/2 .. -pi/2, AnalyticCalib's grid), in the scan
// convention (x, y, z) = (cos theta cos phi, -cos theta sin phi, sin theta). Distances are
// ray-cast from the scanner at the origin into
//   Room   the room of SceneScan.h (10 x 8 x 3 m, eye (4, 3, 1.5)) with a vertical pole
//          (radius 0.1 m), a horizontal shelf slab reaching 1.5 m out from a wall (its depth
//          edges cut the columns), a sphere (radius 0.5 m) and an opening in the ceiling
//          (null cells);
//   Plane  the plane x = planeDistance.
// Reflectance 300 + (7 row + 13 column) mod 1700; Gaussian range noise; seeded isolated
// outliers (distance +- U(0.2, 2.0) m, at least 3 cells apart in both grid directions) and
// dark points (reflectance 20). With shelf streaks, in every column that crosses an edge of the
// shelf into a background at least 0.5 m farther, the 3 background cells next to the edge are
// mixed pixels:
// along their rays at 1/4, 1/2 and 3/4 of the way from the foreground's distance (its cell
// next to the edge) to their own.
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/SceneScan.h"

#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace Tz::testsupport {

enum class CellTruth : uint8_t { Clean, Null, Outlier, Dark, Streak };

struct FilterSceneOptions {
    enum class Geometry { Room, Plane };

    int rows = 200;
    int cols = 400;
    double phi0 = 0.0;
    double phi1 = 2.0 * std::numbers::pi;
    double theta0 = -0.5 * std::numbers::pi;
    double theta1 = 0.5 * std::numbers::pi;
    Geometry geometry = Geometry::Room;
    double planeDistance = 8.0;  // m
    double noiseSigma = 0.0;     // m
    int outliers = 0;
    int darkPoints = 0;
    bool shelfStreaks = false;  // Room only
    uint32_t seed = 1;
    // A distance store (Scan2DataR) with AnalyticCalib instead of the Cartesian store; only
    // with the default angles.
    bool polarStore = false;
};

struct FilterScene {
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    int rows = 0;
    int cols = 0;
    std::vector<CellTruth> truth;  // row by row

    CellTruth at(int row, int col) const { return truth[static_cast<size_t>(row) * cols + col]; }
    int count(CellTruth t) const;
};

// Throws std::invalid_argument for a polar store with other than the default angles.
FilterScene makeFilterScene(const FilterSceneOptions& options = {});

// The unit direction of a cell and the noise-free distance along it (0: nothing is hit).
Kr_1_1::Vec3d<double> filterSceneDirection(const FilterSceneOptions& options, int row, int col);
double filterSceneDistance(const FilterSceneOptions& options, const Kr_1_1::Vec3d<double>& direction);

// A store of a class of the scan's tests holding valid data of rows x columns (all points
// null).
template <class Store>
Kr_1_1::SmartPtr<Store> makeGridStore(int rows, int cols)
{
    Kr_1_1::SmartPtr<Store> s(new Store);
    s->validateData();
    if (s->setScannerParam(sceneRecord(rows, cols)) != 0 || s->sizeRows() != rows || s->sizeCols() != cols)
        throw std::runtime_error("filter scene: the store does not take the grid");
    return s;
}

// A Cartesian store of rows x columns holding valid data; every cell is set from point(row,
// column).
Kr_1_1::SmartPtr<Scan2DataBase> makePointGrid(int rows, int cols,
                                              const std::function<Scan2DataBase::ScanPt(int, int)>& point);
// A point at a distance along a cell's direction of AnalyticCalib's grid (rows x columns),
// reflectance 500.
Scan2DataBase::ScanPt gridPoint(int rows, int cols, int row, int col, double distance);

} // namespace Tz::testsupport
