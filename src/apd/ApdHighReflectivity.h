#pragma once
// The steps of the high-reflectivity search (ApdHighReflectivity.cpp), free for table tests.
//
// A bright target shows as a dip of the reference reflectance over the scan lines that
// measure it; its image region is a connected patch of pixels of one validity; the columns
// disturbed after it in time carry a step between neighbouring columns that the window before
// it does not show.
#include "calib/distance/ApdArtifact.h"

#include <opencv2/core/mat.hpp>

#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace Tz::apd::detail {

using Dip = std::pair<int, int>;  // scan lines [start, end)

// The dips of x (one value per scan line), in the order found; a dip may repeat. With skipSun,
// a dip that starts inside a sun artifact is not recorded.
std::vector<Dip> findReflectanceDips(std::span<const float> x, const std::set<ApdArtifact>& sunArtifacts,
                                     bool skipSun, double spreadFactor);

// The forward dips followed by the dips of the reversed sequence, mapped back.
std::vector<Dip> findDipsBothWays(std::span<const float> x, const std::set<ApdArtifact>& sunArtifacts, bool skipSun,
                                  double spreadFactor);

struct CandidateThresholds {
    int saturated = 0;       // reflectance above it, with no distance, is saturated
    int brightNeighbour = 0; // a bright pixel nearby
    int maxPeak = 0;         // a narrow peak's pixel is at most this
    int minRowStep = 0;      // a narrow peak has a row step beyond +-this
};

// The candidate pixels (x = scan line, y = image row) of one dip, column by column.
std::vector<cv::Point> collectTargetCandidates(const Dip& dip, const cv::Mat& refl, const cv::Mat& dist,
                                               const CandidateThresholds& t);

struct TargetRect {
    int x = 0, y = 0, width = 0, height = 0;
    auto operator<=>(const TargetRect&) const = default;
};

// The regions of the candidates' validity around them (4-connected), as rectangles of their
// dip's columns and their rows, sorted by x, then y. Dips in ascending order.
std::vector<TargetRect> targetRectangles(const std::map<Dip, std::vector<cv::Point>>& candidates,
                                         const cv::Mat& dist);

// A column offset and the rows [first, end) of the window at that column.
struct RowSegment {
    int offset = 0, first = 0, end = 0;
    bool operator==(const RowSegment&) const = default;
};

struct WindowTiming {
    double window = 0.0;        // s
    double perPoint = 0.0;      // s per image row
    double reference = 0.0;     // s the image does not show between two columns
    int rows = 0;               // window length in rows
};

// The window after a target (above it in the image, continuing at the bottom of the next
// column) and before it (below it, continuing at the top of the previous column). Every
// segment lies in [0, R].
std::vector<RowSegment> afterWindow(int y, int R, const WindowTiming& t);
std::vector<RowSegment> beforeWindow(int y, int height, int R, int x, const WindowTiming& t);

struct ColumnPair {
    int pos = -1, neg = -1, amplitude = 0;
    bool operator==(const ColumnPair&) const = default;
};

// The confirmed (positive, negative) column pairs of one rectangle, in scan order.
std::vector<ColumnPair> evaluateTargetArtifact(const TargetRect& r, const cv::Mat& refl, const cv::Mat& dist,
                                               const std::vector<RowSegment>& after,
                                               const std::vector<RowSegment>& before);

// Whether the step between the after window at col and col + 1 holds at every level: sign
// +1 for a positive step, -1 for a negative one. False with fewer than 100 usable pixels or a
// level without differences.
bool confirmStep(int col, int sign, const cv::Mat& refl, const cv::Mat& dist, const std::vector<RowSegment>& after);

// Pair (p, q) -> artifact (p + 1, q + 2) with the rows of its rectangles (ascending amplitude).
std::vector<ApdArtifact> assembleArtifacts(const std::map<std::pair<int, int>, std::map<double, TargetRect>>& pairs,
                                           int R);

// Uniform artifacts lose their border columns to per-column copies, appended after all.
void splitUniformArtifacts(std::vector<ApdArtifact>& artifacts);

} // namespace Tz::apd::detail
