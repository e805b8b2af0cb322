#pragma once
// Calibration-target scenes of known geometry, seen as a sector of a synthetic scan.
//
//   kelvo::test::TargetSceneOptions o;             // "targets": 20 x 10 degrees at 0.15 mrad
//   kelvo::test::TargetScene scene(o);
//   scene.scan.scan, scene.scan.object             // a loaded Scan2DataXYZ with calibrations
//   scene.crossings                                // every checkerboard crossing (truth)
//   scene.boardCorners                             // the 8 x 6 board's 35 inner corners
//
// "targets": three 2 x 2 targets of 0.1 m squares at 3, 5 and 8 m (tilted 0, 30 and 45 degrees
// about the vertical), an 8 x 6 board of 4 cm squares at 4 m, and distractors that are no
// target: a two-tone edge, seeded blobs, a dark plane and a checker pattern folded over a 90
// degree edge, all before a grey wall at 10 m. Reflectances: dark 300, bright 1500. A cell's
// reflectance is its pattern blurred by the Gaussian spot (waist 1.5 mm, wavelength 1.55 um) at
// the hit: near a crossing the exact blur of its four squares, mid + half erf(a) erf(b).
//
// "sphere": a sphere of radius r at distance d before a wall at 8 m, +-1.5 degrees at 0.5 mrad.
// A sphere cell's distance is that of the response-weighted centroid of its spot (a Gaussian
// beam smeared over k rows), by seeded Monte Carlo with 10^4 rays per cell.
#include "synthetic/SyntheticScan.h"

#include <memory>
#include <vector>

namespace kelvo::test {

// A rectangle of a plane with a texture over its coordinates (s along u, t along v, metres
// from the centre).
class SceneRect : public ScenePrimitive {
public:
    using Texture = std::function<double(double s, double t)>;
    // The texture blurred by a Gaussian of standard deviation sigma (m).
    using Blurred = std::function<double(double s, double t, double sigma)>;
    SceneRect(const SceneVec& centre, const SceneVec& u, const SceneVec& v, double halfU, double halfV,
              Texture texture, Blurred blurred = {});
    // The blurred texture at a hit point; nothing for a texture without a blur.
    std::optional<double> blurredAt(const SceneVec& p, double sigma) const;
    std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const override;
    double distance(const SceneVec& p) const override;

private:
    SceneVec centre_, u_, v_, n_;
    double halfU_, halfV_;
    Texture texture_;
    Blurred blurred_;
};

class SceneSphere : public ScenePrimitive {
public:
    SceneSphere(const SceneVec& centre, double radius, double reflectance);
    std::optional<SceneHit> intersect(const SceneVec& origin, const SceneVec& direction) const override;
    double distance(const SceneVec& p) const override;

private:
    SceneVec centre_;
    double radius_, reflectance_;
};

struct TargetSceneOptions {
    double step = 0.00015;      // rad, rows and columns
    double width = 0.3490658503988659;   // 20 degrees
    double height = 0.17453292519943295; // 10 degrees
    bool blur = true;           // the spot's blur of the patterns
    double rangeNoise = 0.0;    // m
    uint64_t seed = 1;
};

struct SphereSceneOptions {
    double distance = 5.0;
    double radius = 0.0725;
    double smear = 12.0;        // rows
    double step = 0.0005;
    double halfWidth = 0.02617993877991494;  // 1.5 degrees
    int raysPerCell = 10000;
    uint64_t seed = 1;
};

class TargetScene {
public:
    explicit TargetScene(const TargetSceneOptions& options);

    struct Crossing {
        SceneVec centre, normal;
        bool board = false;  // one of the board's corners
    };
    TargetSceneOptions options;
    std::vector<Crossing> crossings;
    std::unique_ptr<SyntheticScan> scan;
};

class SphereScene {
public:
    explicit SphereScene(const SphereSceneOptions& options);

    SphereSceneOptions options;
    SceneVec centre;  // scan coordinates
    double radius;
    std::unique_ptr<SyntheticScan> scan;
    // Cells whose central ray hits the sphere: (column, row).
    std::vector<std::pair<int, int>> sphereCells;
};

// The beam radius w(d) = w0 sqrt(1 + (d / zR)^2), zR = pi w0^2 / lambda.
double beamRadius(double waist, double wavelength, double distance);

} // namespace kelvo::test
