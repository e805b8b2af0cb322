#pragma once
// The preset APD scene (ApdScene::preset) recorded through the scan data writer into a raw
// scan folder, so that a raw load sees its artifacts as a scanner would deliver them.
//
//   const auto rec = kelvo::test::recordApdScene("/tmp/scan", 200, 600, 1);
//   // raw-load it with mode 1 in its record: the load determines and applies the artifacts
//
// Geometry: every line is a whole mirror revolution of M measuring positions, M about
// 2.4 (N - 1) so that the N rows of a half span 150 degrees, from +90 (row 0) down to -60;
// the first g = (M - 2N) / 2 positions and the last g look at the reference target below
// the view and carry the line's reference reflectance (the stream reader averages the
// first and last 2.56 % of a line into its reference). Position s of line k shows the
// scene's image pixel (2N - 1 + g - s, k), both halves, column operation mode 0; the sky has
// no distance. Lines carry automation times with the scene's time per scan point.
#include "synthetic/ApdScene.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kelvo::test {

struct ApdSceneRecording {
    std::unique_ptr<ApdScene> scene;  // what was recorded (its observed image, its truth)
    int measuringPositions = 0;       // M
    int referencePositions = 0;       // g, at each end of a line
    int scanDataStreams = 0;
    // Non-zero results of the writer's steps, by step; empty when all went well.
    std::vector<std::pair<std::string, int>> failures;
};

// N rows per half from 48 to 20000, L lines from 96 to 40000. The folder must not exist.
// std::runtime_error when the writer cannot open the folder.
ApdSceneRecording recordApdScene(const std::filesystem::path& folder, int rowsPerHalf, int lines, uint64_t seed);
// The same for a scene of other options (their rows per half and lines as above).
ApdSceneRecording recordApdScene(const std::filesystem::path& folder, const ApdSceneOptions& options);

} // namespace kelvo::test
