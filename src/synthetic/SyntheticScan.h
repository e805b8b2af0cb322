#pragma once
// A loaded V6 scan of a scene of known geometry, seen through a true angular calibration and
// stored through another that differs by delta in one degree of freedom.
//
//   kelvo::test::SyntheticScanOptions o;          // "seamroom", 720 x 300, delta 0
//   o.dof = 0; o.delta = 5e-4;
//   kelvo::test::SyntheticScan s(o);
//   s.scan, s.object                               // Scan2DataXYZ in its PtSetObject
//   s.trueTrafo, s.storedTrafo, s.truth(row, col), s.distanceToScene(p)
//
// Columns: C over the head's turn, C / 2 per half; the head turns half a revolution plus an
// overlap (8 degrees), so both halves see the seams at 0 and 180 degrees. Rows: R per half over
// +90 ... -60 degrees. Per cell: the encoder angles the calibration has, the true beam (the true
// trafo), its first hit with the scene, the raw distance along the beam (none without a hit, in
// the skylight or beyond 50 m) with optional range noise, and the stored point through the
// stored calibration (getCartPointFromRowColAndRawDistance).
//
// Scene "seamroom" (scanner coordinates): a room of 10 x 8 x 3.2 m turned 30 degrees about z
// with the eye at (4, 3, 1.5) of the room, a 0.4 m pillar near each seam, a 1 x 1 m skylight over
// strip 0 and a dark floor patch (reflectance 50) in strip 1. Textures are uniform or seeded
// blobs of reflectance 300 ... 1800. The whole scene is rolled by 0.1 rad about the scanner's x axis
// (sceneRoll): a level floor and ceiling would not show the parameters that shift a beam
// sideways at the seams.
#include "synthetic/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/model/PtSetObject.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kelvo::test {

using SceneVec = Kr_1_1::Vec3d<double>;

struct SceneHit {
    double t = 0.0;
    SceneVec normal;
    double reflectance = 0.0;
};

// Reflectance over a surface point.
class SceneTexture {
public:
    // Seeded blobs: 0 for a uniform texture of the base value.
    SceneTexture(double base = 1000.0, int blobs = 0, uint64_t seed = 1);
    double value(const SceneVec& p) const;

private:
    double base_;
    std::vector<SceneVec> centres_;
};

class ScenePrimitive {
public:
    virtual ~ScenePrimitive() = default;
    // The first hit with t > 0 of origin + t direction (unit).
    virtual std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const = 0;
    // Distance of a point to the primitive's surface.
    virtual double distance(const SceneVec& p) const = 0;
};

class ScenePlane : public ScenePrimitive {
public:
    ScenePlane(const SceneVec& point, const SceneVec& normal, SceneTexture texture);
    std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const override;
    double distance(const SceneVec& p) const override;

private:
    SceneVec point_, normal_;
    SceneTexture texture_;
};

// A box turned by yaw about z. Seen from inside (a room) a ray leaves through a face; from
// outside (a pillar) it enters. Rectangles on the top face (in scanner x, y) are holes.
class SceneBox : public ScenePrimitive {
public:
    struct Hole {
        double x0, x1, y0, y1;
    };
    SceneBox(const SceneVec& centre, const SceneVec& halfSize, double yaw, bool inside, SceneTexture texture,
             std::vector<Hole> topHoles = {}, std::vector<std::pair<Hole, double>> floorPatches = {});
    std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const override;
    double distance(const SceneVec& p) const override;

private:
    SceneVec toBox(const SceneVec& p) const;
    SceneVec fromBoxDirection(const SceneVec& d) const;

    SceneVec centre_, half_;
    double cos_, sin_;
    bool inside_;
    SceneTexture texture_;
    std::vector<Hole> holes_;
    std::vector<std::pair<Hole, double>> patches_;  // floor rectangles and their reflectance
};

struct SyntheticScanOptions {
    int columns = 720;  // C, over both halves
    int rows = 300;     // R, per half
    int dof = 0;        // the degree of freedom stored with delta
    double delta = 0.0;
    uint64_t seed = 1;
    double rangeNoise = 0.0;   // standard deviation (m)
    double overlap = 0.13962634015954636;  // 8 degrees beyond half a revolution
    double maxRange = 50.0;
    // The seam room turned about the scanner's x axis (rad): floor and ceiling then slope across
    // the seams, so that also the parameters that shift a beam sideways show there. A scene of
    // makeScene is placed as it is made.
    double sceneRoll = 0.1;
    // The true angular parameters 0 ... 4 (rad).
    double parameters[5] = {1.2e-3, 4e-4, -3e-4, 2e-4, 5e-4};
    // Further angular parameters 5 ... 15 by degree of freedom (0 when not given).
    std::map<int, double> moreParameters;
    // Cells (column, row) stored without a point.
    std::set<std::pair<int, int>> nulledCells;
    // Cells (column, row) whose reflectance is replaced.
    std::vector<std::pair<std::pair<int, int>, uint16_t>> reflectances;
    // Cells (column, row) stored as coloured points (R, G, B).
    std::vector<std::pair<std::pair<int, int>, std::array<uint8_t, 3>>> colours;
    bool load = true;  // fill the points (false: only the calibration)
    // Sector views (0: the defaults above): the head's turn per half (rad), the upper row
    // angle (rad) and the row step (rad; 0 gives 150 degrees over the rows).
    double turn = 0.0;
    double rowTop = 1.5707963267948966;
    double rowStep = 0.0;
    // Another scene than "seamroom" (the seed is passed on).
    std::function<std::vector<std::unique_ptr<ScenePrimitive>>(uint64_t)> makeScene;
    // A beam model: called for every cell whose beam hit, with the scan, it may change the
    // raw distance and the reflectance (before range noise).
    std::function<void(const class SyntheticScan&, struct SyntheticScanCellTruth&)> beamModel;
    // A distance calibration (the record's defaults, prepared) and the sensor field's beam
    // attributes 2:163 (waist), 2:164 (wavelength) and 2:165 (smear factor), when above 0.
    bool distanceCalibration = false;
    double beamWaist = 0.0, wavelength = 0.0, smearFactor = 0.0;
    // The store the points go to (none: a plain Scan2DataXYZ); tests hand in doubles.
    std::function<Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>()> makeStore;
};

struct SyntheticScanCellTruth {
    double phiE = 0.0, alphaE = 0.0;  // encoder angles of the calibration
    SceneVec origin, direction;       // the true beam
    bool hit = false;
    double rawDistance = 0.0;         // along the true beam (before noise)
    SceneVec point;                   // the true hit
    double reflectance = 0.0;
};

class SyntheticScan {
public:
    using CellTruth = SyntheticScanCellTruth;

    explicit SyntheticScan(const SyntheticScanOptions& options);
    ~SyntheticScan();
    SyntheticScan(const SyntheticScan&) = delete;
    SyntheticScan& operator=(const SyntheticScan&) = delete;

    // The scene's primitives: the room, the pillars.
    static std::vector<std::unique_ptr<ScenePrimitive>> seamRoom(uint64_t seed);

    CellTruth truth(int row, int column) const;

    // The recorded variant: the scene as an unsigned raw scan folder (format 1, sensor type 10,
    // angular calibration version 5) that stores the parameters of `setup` with delta, so that
    // a raw load gives the scene seen through the true parameters and stored through the others.
    // The grid is raw-record's: columns / 2 lines of 2 x rows positions, a whole mirror
    // revolution per line and the head turning half a revolution plus the overlap (the sector
    // options do not apply). A cell's distance is the scene's along the true beam of the
    // encoder angles a load gives it, found from the points of a load of a first recording of
    // the same grid; the stream's distances are tenths of a millimetre (distance factor 0.1).
    // The folder must not exist; std::runtime_error when the writer or that load fails.
    static void writeRawFolder(const std::filesystem::path& dir, const SyntheticScanOptions& setup);
    std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const;
    double distanceToScene(const SceneVec& p) const;
    int rows() const { return options.rows; }
    int columns() const { return options.columns; }
    // The stored value of the degree of freedom (true + delta).
    double storedValue() const;
    // The roll the scene is placed with (none for a scene of makeScene).
    double sceneRoll() const;
    double trueValue() const;

    SyntheticScanOptions options;
    std::unique_ptr<SyntheticAngularScan> synthetic;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> distCalib;  // with distanceCalibration
    Tz::Scan2DataAnglesTrafo trueTrafo;
    Tz::Scan2DataAnglesTrafo storedTrafo;
    std::vector<std::unique_ptr<ScenePrimitive>> scene;
};

} // namespace kelvo::test
