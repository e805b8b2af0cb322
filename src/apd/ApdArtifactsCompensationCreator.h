#pragma once
// Decides, while a scan loads from its raw data, whether its APD artifacts compensation has to
// be determined, determines it, and hands the result to the scanner parameters.
//
//   if (ApdArtifactsCompensationCreator::determinationNecessary(scan->getScannerParam())) {
//       ApdArtifactsCompensationCreator c(scan, progress, cancel);   // runs the determination
//       if (c.isNecessary())
//           c.setToScannerParam(scan->getScannerParamNonConst());  // artifacts and "1.0"
//   }
//
// Determining means the detection on the freshly loaded, uncorrected scan (0.1 of the
// progress) and the optimisation of the found artifacts (0.9). Only a complete scan is
// determined: both halves, the view from +90 to -60 degrees within the settings' tolerances,
// the first saved row 0 or 1. The constructor reports every failure as a log entry and throws
// nothing; a failed determination leaves the set empty. It needs a raw load in progress (its
// temporary angular calibration refuses otherwise).
#include "calib/distance/ApdArtifact.h"

#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <cstdint>
#include <memory>
#include <set>

namespace Tz {

class Scan2DataBase;

class ApdArtifactsCompensationCreator {
public:
    struct PartialScanProperties_t {
        bool includesFirstHalf = true;
        bool includesSecondHalf = true;
        bool verticallyPartial = false;
        bool isComplete() const noexcept { return includesFirstHalf && includesSecondHalf && !verticallyPartial; }
    };

    // The view definition's angles (radians) that decide a partial scan.
    struct ViewAngles {
        double colStart = 0.0;
        double colEnd = 0.0;
        double rowStart = 0.0;
        double rowEnd = 0.0;
    };

    ApdArtifactsCompensationCreator(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> progress,
                                    std::shared_ptr<ICancelInfo> cancelInfo);
    ApdArtifactsCompensationCreator(const ApdArtifactsCompensationCreator&) = default;
    ~ApdArtifactsCompensationCreator();

    // Whether the scanner parameters ask for a determination (attributes 331, 332, 333 and 83
    // of the sensor field, pending cached values first).
    static bool determinationNecessary(const Kr_1_1::SmartPtr<const ScannerParam>& record);
    bool isNecessary() const noexcept { return !artifacts.empty(); }
    std::set<ApdArtifact> getArtifacts() const { return artifacts; }
    // The artifacts into the sensor field and the version into its attribute 334; a failed
    // artifact write is logged and the version written all the same.
    void setToScannerParam(Kr_1_1::SmartPtr<ScannerParam> record) const;

    // Which parts of a full scan a view covers: both halves unless the columns are a part of
    // the turn; vertically partial when the range is off 150 degrees, the first saved row
    // beyond 1 or the top row off 90 degrees, by more than the settings' tolerances (23, 24).
    static PartialScanProperties_t partialScanProperties(const ViewAngles& view, uint32_t offsetOfFirstSavedRow,
                                                         double theta0,
                                                         const ApdArtifactCompensationSettings& settings);

private:
    void run(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan);
    static PartialScanProperties_t isPartialScan(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                                 const Kr_1_1::SmartPtr<const ApdArtifactCompensationSettings>& settings);
    bool isCancelled() const { return cancelInfo && cancelInfo->isCancelled(); }

    std::set<ApdArtifact> artifacts;
    Kr_1_1::String version;
    std::shared_ptr<IProgress> progress;
    std::shared_ptr<ICancelInfo> cancelInfo;
    Kr_1_1::SmartPtr<const ApdArtifactCompensationSettings> settings;
};

} // namespace Tz
