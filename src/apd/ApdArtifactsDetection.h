#pragma once
// The APD artifacts of one loaded scan, found while the object is constructed.
//
//   Tz::ApdArtifactsDetection d(scan, progress, cancel);   // InternalErrorException on a
//                                                          // broken precondition
//   const auto result = d.getDetectionResult();            // artifacts and the image
//
// initialize reads the settings once (a private duplicate of the application's
// ApdArtifactCompensationSettings), the reference reflectance of every scan line and the
// reflectance and distance scan line images (layout: ColRowConverter, start column 0), and
// marks the sky (ApdSky.cpp). run then finds the sun artifacts (ApdSun.cpp) on 0.3 of the
// progress and the high-reflectivity artifacts on the rest; every artifact gets its
// interpolation rows and the rows its fit leaves out (ApdArtifactRows.cpp).
//
// The images are W columns wide, W = min(C / 2, e + 1, C - e - 1) for C scan columns and the
// first half ending at column e, so that a scan whose halves differ in width is never read
// outside its grid; the reference reflectances are cut to W values, one per image column.
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ColRowConverter.h"

#include "host/scanner/AppSettings.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <set>
#include <vector>

namespace Tz {

class Scan2DataBase;
class ApdArtifactsDetectionTestAccess;

class ApdArtifactsDetection {
public:
    struct ApdArtifactDetectionResult {
        cv::Mat scanlineImage;  // shares the detection's reflectance image (CV_16S)
        std::set<ApdArtifact> artifacts;
    };

    ApdArtifactsDetection(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> progress,
                          std::shared_ptr<ICancelInfo> cancelInfo);
    ApdArtifactsDetection(const ApdArtifactsDetection&) = delete;
    ApdArtifactsDetection& operator=(const ApdArtifactsDetection&) = delete;
    ~ApdArtifactsDetection();

    // The union of the sun and the high-reflectivity artifacts; of two equivalent ones the sun
    // artifact is kept.
    ApdArtifactDetectionResult getDetectionResult() const;

    const std::set<ApdArtifact>& getSunArtifacts() const noexcept { return sunArtifacts_; }
    const std::set<ApdArtifact>& getHighReflArtifacts() const noexcept { return highReflArtifacts_; }
    const std::vector<float>& getRefRefls() const noexcept { return refRefls_; }
    const cv::Mat& getScanlineImage() const noexcept { return scanlineImage_; }
    const cv::Mat& getDistanceImage() const noexcept { return distanceImage_; }
    // CV_16S, 1 inside the sky; empty without sky.
    const cv::Mat& getSkyMask() const noexcept { return skyMask_; }

    // Draws the artifacts into the scan's colours (column borders, interpolation rows, target
    // ranges, ignored rows) under the point data lock; nothing when the lock is not had in 5 s.
    static void colorizeArtifactsInScan(Scan2DataBase* scan, const std::set<ApdArtifact>& artifacts);

    // Seconds per scan point along a scan line, and the part of a mirror turn that the image
    // does not show, from the calibration's time stamps; InternalErrorException when a stamp
    // is missing (or the time per point is not positive).
    double timePerScanPoint() const;
    double internalReferenceTime() const;

private:
    friend class ApdArtifactsDetectionTestAccess;

    // A detection with no scan and nothing done, for the tests' hand-made inputs.
    ApdArtifactsDetection();

    void initialize();
    void run();
    void extractRefRefls();
    void extractScanlineImages();
    void detectSky();

    std::set<ApdArtifact> detectSunArtifacts(const std::shared_ptr<IProgress>& progress);
    std::vector<ApdArtifact> determineColsOfSunArtifacts() const;
    // The smoothing window of the sun profile: windowAngle / phiPerCol, odd, at least 3.
    int sunWindowLength() const;

    // The high-reflectivity search (ApdHighReflectivity.cpp): dips, target regions, the
    // column pairs after each target, then rows, type and the split of uniform artifacts.
    std::set<ApdArtifact> detectHighReflectivityArtifacts(bool skipSunArtifacts,
                                                          const std::shared_ptr<IProgress>& progress);
    std::vector<ApdArtifact> findHighReflTargets(bool skipSunArtifacts);

    void determineRows(ApdArtifact& artifact) const;
    void determineRows(std::vector<ApdArtifact>& artifacts) const;
    // Image rows with sky in the artifact's columns widened by the margin (ascending).
    std::vector<int> determineSkyRows(const ApdArtifact& artifact) const;
    void determineInterpolationRows(ApdArtifact& artifact, const std::vector<int>& skyRows) const;
    static void insertInterpolationRows(std::set<int>& rows, int from, int to, int spacing);
    void determineRowsToIgnore(ApdArtifact& artifact, const std::vector<int>& skyRows) const;
    ApdArtifactType determineArtifactType(const ApdArtifact& artifact) const;

    bool isCancelled() const { return cancelInfo_ && cancelInfo_->isCancelled(); }
    int intSetting(uint32_t index) const;
    double doubleSetting(uint32_t index) const;
    // The scan's row count, the image's height is twice it.
    int scanRows() const;

    Kr_1_1::SmartPtr<const Scan2DataBase> scan_;
    std::vector<float> refRefls_;
    cv::Mat scanlineImage_;  // CV_16S, 2N x W
    cv::Mat distanceImage_;  // CV_32F, 2N x W
    std::unique_ptr<ColRowConverter> converter_;
    Kr_1_1::SmartPtr<const ApdArtifactCompensationSettings> settings_;
    cv::Mat skyMask_;  // CV_16S
    double windowAngle_ = 0.0;  // radians
    double phiPerCol_ = 0.0;
    std::set<ApdArtifact> sunArtifacts_;
    std::set<ApdArtifact> highReflArtifacts_;
    std::shared_ptr<IProgress> progress_;
    std::shared_ptr<ICancelInfo> cancelInfo_;
};

} // namespace Tz
