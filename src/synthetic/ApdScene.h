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
//
// Every scan line's record carries the reference reflectance round(1000 + noise), both halves
// alike. A sun band raises it by a raised cosine (sunWeight) whose half height lies at the
// band's first and last line, its peak the band's excess, brightens the sky under the same
// cosine (in the clean image too: it is the scene, not an artifact) and injects a per-column
// sun artifact over its lines, constant along the rows, whose truth has the interpolation
// rows N / 2 and 3N / 2. The sky may be left out of lines: those rows then have the room's
// distances.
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

// Lines firstLine .. lastLine (inclusive) under the sun.
struct ApdSceneSunBand {
    int firstLine = 0;
    int lastLine = 11;
    double referenceExcess = 120.0;  // peak of the raised cosine added to the reference
    double skyRaise = 300.0;         // peak added to the sky pixels of the lines under it
    double artifactOffset = 30.0;    // the injected sun artifact; 0 injects none
};

// A target of reflectance 2047 without distance over lines firstLine .. firstLine + lines - 1
// and image rows y0 .. y0 + height - 1; the reference reflectance of its lines is lowered by
// dipDepth. It injects a uniform high-reflectivity artifact over its lines: -step in the rows
// up to y0 - 5 (measured after it), 0 from y0 + height + 5 on, linear between.
struct ApdSceneBrightTarget {
    int firstLine = 0;
    int lines = 48;
    int y0 = 0;
    int height = 8;
    double dipDepth = 80.0;
    double step = 30.0;
};

struct ApdSceneOptions {
    int rowsPerHalf = 100;   // N
    int lines = 320;         // L
    int skyHalfHeight = 20;  // s
    double noise = 1.0;      // grey values, standard deviation
    uint64_t seed = 1;
    std::vector<ApdSceneArtifact> artifacts;
    std::vector<ApdSceneSunBand> sunBands;
    // With targets, the line times give 0.002 s per N / 2 rows (the default time window).
    std::vector<ApdSceneBrightTarget> brightTargets;
    bool lineTimes = true;  // false: lines of no duration, so no time per scan point
    double referenceNoise = 1.0;  // of the lines' reference reflectance, standard deviation
    // The lines [first, end) with sky; end -1: up to the last line.
    int skyFirstLine = 0;
    int skyEndLine = -1;
};

class ApdScene {
public:
    explicit ApdScene(const ApdSceneOptions& options);
    ~ApdScene();
    ApdScene(const ApdScene&) = delete;
    ApdScene& operator=(const ApdScene&) = delete;

    // Noise 0.5, s = 20; a sun band of 12 lines at L / 4 (excess 120, sky raise 300, its
    // artifact offset +30, interpolation rows N / 2 and 3N / 2) and a bright target of 48 lines
    // at L / 2 (y0 = 2N - 40, height 8, dip 80, step 30), low in the first half.
    static std::unique_ptr<ApdScene> preset(int rowsPerHalf, int lines, uint64_t seed);
    static ApdSceneOptions presetOptions(int rowsPerHalf, int lines, uint64_t seed);

    int rows() const { return options.rowsPerHalf; }
    int lines() const { return options.lines; }
    // The scan line image's pixels and the scan's cells.
    Tz::ColRowConverter converter() const { return {0, rows(), 2 * lines(), lines() - 1}; }
    // The offset an artifact adds in image row y.
    static double offsetAt(const ApdSceneArtifact& a, int y);
    // The artifact a bright target injects, in a scene of N rows per half.
    static ApdSceneArtifact targetArtifact(const ApdSceneBrightTarget& t, int rowsPerHalf);
    // The raised cosine of a sun band at a line: 1 at the band's centre, about 1/2 at its first
    // and last line, 0 from the band's length away from the centre on.
    static double sunWeight(const ApdSceneSunBand& b, int line);
    // The reference reflectance of a scan line, as its records carry it.
    uint16_t referenceReflectance(int line) const { return referenceReflectances_.at(static_cast<size_t>(line)); }
    // Whether the line has sky (rows 0 .. s - 1 of both halves without distance).
    bool hasSky(int line) const;

    // The reflectance of every cell of a scan of the scene's size as its scan line image.
    cv::Mat imageOf(const Tz::Scan2DataBase& scan) const;
    // Sum over the rows of each block [start, end) of sum j^2 |S_j|^2, j = 1 .. w/2 - 1, S the
    // (unnormalised) discrete Fourier transform of the row inside the block (cv::dft). Rows in
    // one of the ranges [first, end) of skipRows are left out (a bright target's edges would
    // outweigh every artifact).
    static double spectralEnergy(const cv::Mat& image, const std::vector<std::pair<int, int>>& blocks,
                                 const std::vector<std::pair<int, int>>& skipRows = {});
    // The rows of the bright targets, for spectralEnergy.
    std::vector<std::pair<int, int>> targetRowRanges() const;

    ApdSceneOptions options;
    std::unique_ptr<SyntheticAngularScan> synthetic;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> distCalib;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    cv::Mat clean;     // CV_16S, 2N x L
    cv::Mat observed;  // clean with the artifacts
    std::set<Tz::ApdArtifact> truth;

private:
    std::vector<uint16_t> referenceReflectances_;
};

} // namespace kelvo::test
