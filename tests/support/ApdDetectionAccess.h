#pragma once
// The private steps of Tz::ApdArtifactsDetection, for tests that feed them hand-made images,
// masks and profiles.
//
//   auto d = Access::blank();                  // no scan; settings: makeAppSettings()'s
//   Access::settings(*d)->set<int32_t>(38, 50);
//   Access::skyMask(*d) = mask;
//   Access::determineRows(*d, artifact);
#include "apd/ApdArtifactsDetection.h"

#include "host/testkit/RecordBuilder.h"

#include <memory>

namespace Tz {

class ApdArtifactsDetectionTestAccess {
public:
    using D = ApdArtifactsDetection;

    // A detection with nothing done, holding a private copy of the default APD settings.
    static std::unique_ptr<D> blank()
    {
        std::unique_ptr<D> d(new D());
        const auto app = host::testkit::makeAppSettings();
        const auto* apd = app->getContainer(AppInterface::SCAN_SETTINGS_FIELD)
                              ->getContainer(ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD);
        d->settings_ = Kr_1_1::SmartPtr<const ApdArtifactCompensationSettings>(
            static_cast<ApdArtifactCompensationSettings*>(apd->duplicate()));
        return d;
    }

    // The detection's own settings, to be changed by a test.
    static ApdArtifactCompensationSettings* settings(D& d)
    {
        return const_cast<ApdArtifactCompensationSettings*>(d.settings_.get());
    }
    static const ApdArtifactCompensationSettings* settings(const D& d) { return d.settings_.get(); }

    static Kr_1_1::SmartPtr<const Scan2DataBase>& scan(D& d) { return d.scan_; }
    static std::vector<float>& refRefls(D& d) { return d.refRefls_; }
    static cv::Mat& scanlineImage(D& d) { return d.scanlineImage_; }
    static cv::Mat& distanceImage(D& d) { return d.distanceImage_; }
    static cv::Mat& skyMask(D& d) { return d.skyMask_; }
    static std::unique_ptr<ColRowConverter>& converter(D& d) { return d.converter_; }
    static double& windowAngle(D& d) { return d.windowAngle_; }
    static double& phiPerCol(D& d) { return d.phiPerCol_; }
    static std::set<ApdArtifact>& sunArtifacts(D& d) { return d.sunArtifacts_; }
    static std::set<ApdArtifact>& highReflArtifacts(D& d) { return d.highReflArtifacts_; }

    static void extractRefRefls(D& d) { d.extractRefRefls(); }
    static void extractScanlineImages(D& d) { d.extractScanlineImages(); }
    static void detectSky(D& d) { d.detectSky(); }
    static std::set<ApdArtifact> detectSunArtifacts(D& d, const std::shared_ptr<IProgress>& progress = nullptr)
    {
        return d.detectSunArtifacts(progress);
    }
    static std::vector<ApdArtifact> determineColsOfSunArtifacts(const D& d) { return d.determineColsOfSunArtifacts(); }
    static int sunWindowLength(const D& d) { return d.sunWindowLength(); }
    static void determineRows(const D& d, ApdArtifact& a) { d.determineRows(a); }
    static std::vector<int> determineSkyRows(const D& d, const ApdArtifact& a) { return d.determineSkyRows(a); }
    static void determineInterpolationRows(const D& d, ApdArtifact& a, const std::vector<int>& sky)
    {
        d.determineInterpolationRows(a, sky);
    }
    static void insertInterpolationRows(std::set<int>& rows, int from, int to, int spacing)
    {
        D::insertInterpolationRows(rows, from, to, spacing);
    }
    static void determineRowsToIgnore(const D& d, ApdArtifact& a, const std::vector<int>& sky)
    {
        d.determineRowsToIgnore(a, sky);
    }
    static std::vector<ApdArtifact> findHighReflTargets(D& d, bool skipSun) { return d.findHighReflTargets(skipSun); }
    static std::set<ApdArtifact> detectHighReflectivityArtifacts(D& d, bool skipSun,
                                                                 const std::shared_ptr<IProgress>& progress = nullptr)
    {
        return d.detectHighReflectivityArtifacts(skipSun, progress);
    }
    static ApdArtifactType determineArtifactType(const D& d, const ApdArtifact& a) { return d.determineArtifactType(a); }
    static int intSetting(const D& d, uint32_t index) { return d.intSetting(index); }
    static double doubleSetting(const D& d, uint32_t index) { return d.doubleSetting(index); }
};

} // namespace Tz
