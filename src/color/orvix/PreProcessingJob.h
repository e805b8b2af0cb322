#pragma once
// The pre-processing of the accessory's calibration scans: for the mounts of the selected
// accessory scans, every calibration scan of the project on such a mount gets a calibration of
// the current imaging library version, computed against the built-in camera's panorama,
// stored and attached. Reached as a JSON job and through the frame's pre-processing operation.
#include "host/base/String.h"
#include "host/model/IOResult.h"
#include "host/model/PtSetObject.h"
#include "host/services/Errors.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <vector>

namespace Tz {

using OrvixPreProcessingResults = std::map<Kr_1_1::String, IOMessages::IOResult>;

// The calibration scans that failed, by name:
// {"Type": "OrvixPreProcessingError", "Failed": [{"ErrorCode": code, "Name": name}, ...]}.
class OrvixPreProcessingError : public IError {
public:
    explicit OrvixPreProcessingError(OrvixPreProcessingResults failed) : failed_(std::move(failed)) {}
    void toJson(Json::Value& value) const override;
    const OrvixPreProcessingResults& getFailed() const noexcept { return failed_; }

private:
    OrvixPreProcessingResults failed_;
};

class OrvixPreProcessingHttpJob {
public:
    // The request {"selectedScansUuids": [UUID text, ...]}. Null when every calibration scan
    // succeeded; a CancellationError when cancelled before the start; a MissingElementError
    // for a request without the list. Elements that are no UUID text are skipped. The
    // response is left as it is.
    std::unique_ptr<IError> perform(std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel,
                                    const Json::Value& request, Json::Value& response);

    // The outcome of every calibration scan on a mount of the given scans, by scan name (the
    // outcomes of scans of one name merged). Empty when no given scan has a mount.
    OrvixPreProcessingResults doPerform(std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel,
                                        const std::vector<Kr_1_1::String>& scanUuids);

    // Makes sure the scan has a calibration of this library version both attached and stored:
    // computes one when neither, stores the attached ones (279 when one cannot be), attaches
    // the stored ones.
    IOMessages::IOResult preProcess(std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel,
                                    PtSetObject& calibrationScan);

    // Loads the scan (when this job loaded it, it is unloaded again at the end), makes the
    // built-in camera's panorama (249 without one), computes the calibration, stores and
    // attaches it. 23 skipped, 278 no calibration or any other failure; the load's, the
    // input's and the attachment's codes pass through. 3 for a scan with unsaved changes.
    IOMessages::IOResult computeAndAttachCalibration(PtSetObject& calibrationScan,
                                                     std::shared_ptr<IProgress> progress,
                                                     std::shared_ptr<ICancelInfo> cancel);

    // Loads the scan's data with application attribute 26 off for the load; nothing when its
    // colour mode has bit 8. A loaded scan is unloaded first.
    IOMessages::IOResult loadScanForPreProcessing(PtSetObject& calibrationScan);
};

} // namespace Tz
