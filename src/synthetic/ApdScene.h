#pragma once
// A loaded scan with APD artifacts of known shape, and what its correction must give.
//
//   auto scene = kelvo::test::ApdScene::preset(200, 400, 7);   // rows per half, scan lines
//   scene->scan ...                 // Scan2DataXYZ, N x 2L, calibrated, with its PtSetObject
//   scene->truth                    // the artifacts with the variables that remove them
//   scene->clean, scene->observed   // scan line images (2N x L, 16-bit signed)
//
// The scene: the room of SceneScan (placed as fillScene places it) seen through the
// calibration of a SyntheticAngularScan
// (N rows per half, L lines, every line's record with its reference reflectance), the image
// rows N - s .. N + s - 1 (the first s rows of both halves, the sky) without distance. The
// reflectance varies along the image rows only: round(800 + 150 sin(y / 40) + noise), no point
// is coloured. An artifact adds its offset to each of its columns in every row, the offset
// interpolated linearly between its interpolation rows (and extrapolated beyond them) as the
// compensation does, so the truth (variables -offset per column, or -offset x width for a
// uniform artifact) removes it up to the rounding of the observed image.
#include "synthetic/SyntheticAngularScan.h"

#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ColRowConverter.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/model/PtSetObject.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace kelvo::test {

struct ApdSceneArtifact {
    int firstLine = 0;
    int lines = 12;
    Tz::ApdArtifactOrigin origin = Tz::ApdArtifactOrigin::Sun;
    Tz::ApdArtifactType type = Tz::ApdArtifactType::PerColumn;
    // Interpolation row (image row) -> offset in grey values; two or more.
    std::map<int, double> rowOffsets;
};

struct ApdSceneOptions {
    int rowsPerHalf = 100;   // N
    int lines = 320;         // L
    int skyHalfHeight = 20;  // s
    double noise = 1.0;      // grey values, standard deviation
    uint64_t seed = 1;
    std::vector<ApdSceneArtifact> artifacts;
};

class ApdScene {
public:
    explicit ApdScene(const ApdSceneOptions& options);
    ~ApdScene();
    ApdScene(const ApdScene&) = delete;
    ApdScene& operator=(const ApdScene&) = delete;

    // Noise 0.5, s = 20; a per-column artifact of 12 lines at L / 4 (offset +30, sun) and a
    // uniform one of 48 lines at L / 2 (offset -30, high reflectivity), both with the
    // interpolation rows N / 2 and 3N / 2.
    static std::unique_ptr<ApdScene> preset(int rowsPerHalf, int lines, uint64_t seed);
    static ApdSceneOptions presetOptions(int rowsPerHalf, int lines, uint64_t seed);

    int rows() const { return options.rowsPerHalf; }
    int lines() const { return options.lines; }
    // The scan line image's pixels and the scan's cells.
    Tz::ColRowConverter converter() const { return {0, rows(), 2 * lines(), lines() - 1}; }
    // The offset an artifact adds in image row y.
    static double offsetAt(const ApdSceneArtifact& a, int y);

    // The reflectance of every cell of a scan of the scene's size as its scan line image.
    cv::Mat imageOf(const Tz::Scan2DataBase& scan) const;
    // Sum over the rows of each block [start, end) of sum j^2 |S_j|^2, j = 1 .. w/2 - 1, S the
    // (unnormalised) discrete Fourier transform of the row inside the block (cv::dft).
    static double spectralEnergy(const cv::Mat& image, const std::vector<std::pair<int, int>>& blocks);

    ApdSceneOptions options;
    std::unique_ptr<SyntheticAngularScan> synthetic;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> distCalib;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    cv::Mat clean;     // CV_16S, 2N x L
    cv::Mat observed;  // clean with the artifacts
    std::set<Tz::ApdArtifact> truth;
};

} // namespace kelvo::test
