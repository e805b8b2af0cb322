/*
 * Determines the artifacts of one loaded scan, with all the work done inside the constructor. It
 * checks the scan, copies the application's settings and, if they enable the compensation, calls
 * run, which passes a complete scan through detection and then optimization. The exceptions it
 * handles are logged and leave the artifact list empty, so a caller gets an object in those cases
 * too. setToScannerParam then writes the list to a scanner record. The constructor does not
 * consult determinationNecessary, so that question has to be asked before creating the object.
 */
#include "apd/ApdArtifactsCompensationCreator.h"

#include "apd/ApdArtifactsDetection.h"
#include "apd/ApdArtifactsOptimization.h"
#include "calib/angles/Scan2DataCalib.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/PartialProgress.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifactsCompensationCreator";
constexpr const char* CTOR = "Tz::ApdArtifactsCompensationCreator::ApdArtifactsCompensationCreator";
constexpr const char* PARTIAL = "Tz::ApdArtifactsCompensationCreator::isPartialScan";
constexpr const char* RUN = "Tz::ApdArtifactsCompensationCreator::run";
constexpr const char* SET_TO_PARAM = "Tz::ApdArtifactsCompensationCreator::setToScannerParam";
// Turns the tolerances of the settings, given in degrees, into the radians of the view angles.
constexpr double DEGREE = std::numbers::pi / 180.0;

// Of the sensor field.
constexpr uint32_t SELECTION_VALUE = 83;
constexpr uint32_t DETERMINATION_MODE = 331;
constexpr uint32_t DETERMINATION_BLOCKED = 332;
constexpr uint32_t DETERMINATION_SELECTION = 333;
constexpr uint32_t COMPENSATION_VERSION = 334;

// Being noreturn, it lets the code after a check such as if (!scan) rely on the pointer.
[[noreturn]] void fail(const wchar_t* message, const char* function, int line)
{
    throw InternalErrorException(Kr_1_1::String(message), function, SOURCE, line);
}

void log(const Kr_1_1::String& text, int level, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

} // namespace

ApdArtifactsCompensationCreator::ApdArtifactsCompensationCreator(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                                                 std::shared_ptr<IProgress> p,
                                                                 std::shared_ptr<ICancelInfo> c)
    : version(L"1.0"), progress(std::move(p)), cancelInfo(std::move(c))
{
    try {
        // The hold ends with the try block, so it is not kept during the long determination in
        // run. The null test comes first because the other checks go through the pointer.
        AllocMain hold(true);
        if (!scan)
            fail(L"No scan provided.", CTOR, __LINE__);
        if (!scan->getScanDataInterf())
            fail(L"No scan data interf available.", CTOR, __LINE__);
        if (!scan->hasValidData())
            fail(L"Scan data not loaded.", CTOR, __LINE__);
        if (!scan->getCalib())
            fail(L"No calib available.", CTOR, __LINE__);
    } catch (const InternalErrorException& e) {
        log(Kr_1_1::String(L"Prechecks in ApdArtifactsCompensation failed: ") + e.getMessage(), host::log::Error,
            __LINE__, CTOR);
        return;
    }

    try {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
        if (!app)
            fail(L"Could not access AppInterface", CTOR, __LINE__);
        // The settings are reached in steps, from application to scan to compensation settings.
        // dynamic_cast gives null for an absent field as well as for one of another type, so one
        // test covers both.
        const auto* scanSettings = dynamic_cast<const AttrContainer*>(fieldAt(app.get(), AppInterface::SCAN_SETTINGS_FIELD));
        if (!scanSettings)
            fail(L"Could not access ScanSettings", CTOR, __LINE__);
        const auto* apd = dynamic_cast<const ApdArtifactCompensationSettings*>(
            fieldAt(scanSettings, ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD));
        if (!apd)
            fail(L"Could not access ApdArtifactCompensationSettings", CTOR, __LINE__);
        // A copy: a change of the application's settings does not reach a running determination.
        const Kr_1_1::SmartPtr<AttrContainer> copy(apd->duplicate());
        // The local copy ends with this block, so settings has to keep the duplicate alive for
        // run.
        settings = dynamic_cast<const ApdArtifactCompensationSettings*>(copy.get());
        if (!settings)
            fail(L"Could not access ApdArtifactCompensationSettings", CTOR, __LINE__);
    } catch (const InternalErrorException& e) {
        log(Kr_1_1::String(L"Loading settings for ApdArtifactsCompensation failed: ") + e.getMessage(), host::log::Error,
            __LINE__, CTOR);
        return;
    }

    // Switched off is not an error: the list stays empty and nothing is logged.
    if (!attrBoolValue(attrAt(settings.get(), ApdArtifactCompensationSettings::APD_COMPENSATION_ENABLED)))
        return;
    // A failed determination never fails the load: the scan stays uncorrected.
    const Kr_1_1::String prefix(L"Error when determining APD artifact compensation parameters: ");
    try {
        run(scan);
    } catch (const InternalErrorException& e) {
        // run reports progress once more after it has stored the artifacts, so an exception at
        // that point would otherwise leave a list from a run that counts as failed.
        artifacts.clear();
        log(prefix + e.getMessage(), host::log::Warning, __LINE__, CTOR);
    } catch (const std::exception& e) {
        artifacts.clear();
        log(prefix + Kr_1_1::String(e.what()), host::log::Warning, __LINE__, CTOR);
    }
}

ApdArtifactsCompensationCreator::~ApdArtifactsCompensationCreator() = default;

bool ApdArtifactsCompensationCreator::determinationNecessary(const Kr_1_1::SmartPtr<const ScannerParam>& record)
{
    const AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
    if (!sensor)
        return false;
    // Mode 1 asks for a determination regardless of the value, mode 2 only if the value is in the
    // selection, and other modes do not ask for one. With value 7 and selection {3, 7}, mode 2
    // gives true; the blocked flag turns any mode into false.
    const int32_t value = attrIntValue(attrAt(sensor, SELECTION_VALUE));
    const int32_t mode = attrIntValue(attrAt(sensor, DETERMINATION_MODE));
    const std::vector<int32_t>& selection = attrIntVectorValue(attrAt(sensor, DETERMINATION_SELECTION));
    const bool blocked = attrBoolValue(attrAt(sensor, DETERMINATION_BLOCKED));
    if (mode == 0 || blocked)
        return false;
    if (mode == 1)
        return true;
    if (mode == 2)
        return std::find(selection.begin(), selection.end(), value) != selection.end();
    return false;
}

void ApdArtifactsCompensationCreator::setToScannerParam(Kr_1_1::SmartPtr<ScannerParam> record) const
{
    // An empty list is written like any other, so a skipped or failed determination also reaches
    // the record.
    if (!ApdArtifact::writeArtifactsToScannerParam(record, artifacts))
        log(Kr_1_1::String(L"ApdArtifactsCompensationCreator: Failed to write artifacts to parameter file."),
            host::log::Error, __LINE__, SET_TO_PARAM);
    // The version is set even if writing the artifacts failed, so its presence does not prove that
    // artifacts were stored. The null test is needed because the record has not been checked
    // before.
    if (AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr)
        sensor->set<Kr_1_1::String>(COMPENSATION_VERSION, version);
}

ApdArtifactsCompensationCreator::PartialScanProperties_t
ApdArtifactsCompensationCreator::partialScanProperties(const ViewAngles& view, uint32_t offsetOfFirstSavedRow,
                                                       double theta0, const ApdArtifactCompensationSettings& s)
{
    constexpr double pi = std::numbers::pi;
    PartialScanProperties_t p;
    // With both angles exactly zero, the two half flags keep the defaults of
    // PartialScanProperties_t.
    if (!(view.colStart == 0.0 && view.colEnd == 0.0)) {
        // Angles are in radians and a half spans pi. A view from 0 to 2 pi includes both halves,
        // one from 0 to 2.0 the first alone, and one starting at pi or later the second alone.
        if (view.colStart >= pi) {
            p.includesFirstHalf = false;
            p.includesSecondHalf = true;
        } else {
            p.includesFirstHalf = true;
            p.includesSecondHalf = view.colEnd - view.colStart >= pi;
        }
    }
    // A complete scan covers 5 pi / 6, which is 150 degrees, from rowStart down to rowEnd. With a
    // range tolerance of 2 degrees, 149 passes and 147 makes the scan vertically partial.
    const double maxTop = attrDoubleValue(attrAt(&s, ApdArtifactCompensationSettings::MAX_TOP_ROW_ANGLE_DEVIATION));
    const double maxRange = attrDoubleValue(attrAt(&s, ApdArtifactCompensationSettings::MAX_VERTICAL_RANGE_DEVIATION));
    // Written as "not within" so that a NaN angle or tolerance counts as partial.
    const bool rangeOk = std::abs(view.rowStart - view.rowEnd - 5.0 * pi / 6.0) <= maxRange * DEGREE;
    // theta0 is the angle of the first row and has to lie near 90 degrees, within its own
    // tolerance.
    const bool topOk = std::abs(theta0 - pi / 2.0) <= maxTop * DEGREE;
    // One failed test is enough. An offset of 0 or 1 is accepted, while from 2 on the scan counts
    // as cut.
    p.verticallyPartial = !rangeOk || offsetOfFirstSavedRow > 1 || !topOk;
    return p;
}

ApdArtifactsCompensationCreator::PartialScanProperties_t
ApdArtifactsCompensationCreator::isPartialScan(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                               const Kr_1_1::SmartPtr<const ApdArtifactCompensationSettings>& s)
{
    // Collects the inputs for partialScanProperties, which does the judging on plain numbers. The
    // angles and the offset are copied out so that they outlast the hold and the view pointer.
    ViewAngles angles;
    uint32_t offset = 0;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<const ScanViewDef> view = scan->getViewDef();
        if (!view)
            fail(L"No view definition available.", PARTIAL, __LINE__);
        angles = {view->getColStartAngle(), view->getColEndAngle(), view->getRowStartAngle(), view->getRowEndAngle()};
        offset = view->getOffsetOfFirstSavedRow();
    }
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib(new Scan2DataCalib(scan));
    // The cache has to be set up before getTheta is asked below. A failure throws and so ends the
    // determination, rather than judging the scan by an unusable angle.
    if (!calib->setupCache(scan->getViewDef(), scan.get(), scan->validateLoadSubsample()))
        fail(L"Error setting up calib cache.", PARTIAL, __LINE__);
    const double theta0 = calib->getTheta(0, 0, 0.0);
    return partialScanProperties(angles, offset, theta0, *s);
}

void ApdArtifactsCompensationCreator::run(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan)
{
    {
        AllocMain hold(true);
        if (!scan)
            fail(L"No scan provided.", RUN, __LINE__);
        if (!scan->getCalib())
            fail(L"No calib available.", RUN, __LINE__);
    }
    // A partial scan is no failure: run ends without an exception and the artifacts stay empty.
    // settings must be loaded by now, which the constructor ensures before calling run.
    if (!isPartialScan(scan, settings).isComplete())
        return;

    std::shared_ptr<IProgress> detectionProgress;
    // Detection gets a share of 0.1 and the optimization 0.9. The shares add up to 1, so changing
    // one means changing the other and the setProgress(0.1) between them. Without a progress
    // object both stages receive null.
    if (progress)
        detectionProgress = std::make_shared<PartialProgress>(progress, 0.1);
    const ApdArtifactsDetection detection(scan, detectionProgress, cancelInfo);
    const ApdArtifactsDetection::ApdArtifactDetectionResult result = detection.getDetectionResult();
    // Stops before the optimization can work on the result of a cancelled detection.
    if (isCancelled())
        return;
    if (progress)
        progress->setProgress(0.1);

    std::shared_ptr<IProgress> optimisationProgress;
    if (progress)
        optimisationProgress = std::make_shared<PartialProgress>(progress, 0.9);
    // result is declared earlier and therefore outlives the optimization that is given its image
    // and artifacts.
    ApdArtifactsOptimization optimization(result.scanlineImage, result.artifacts, optimisationProgress, cancelInfo);
    // setup carries out the optimization itself, so its result can be fetched right afterwards.
    // The exception on false ends as a warning in the constructor.
    if (!optimization.setup())
        fail(L"Failed to run the optimization step.", RUN, __LINE__);
    // A cancel during the optimization discards its result, even if setup returned true.
    if (!isCancelled()) {
        artifacts = optimization.getOptimizedArtifacts();
        if (progress)
            progress->setProgress(1.0);
    }
}

} // namespace Tz
