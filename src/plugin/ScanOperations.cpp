/*
 * Connects the scan class to the host and disconnects it again. registerOperations enters the scan
 * functions in the host's registries, then adds the source specification, the two accessory hooks
 * and finally the point set type. unregisterOperations takes out the same pairs of registry and
 * function, then empties the hooks and drops the specification and the type. The two lists mirror
 * each other, so an operation added to one needs its line in the other. Both return only what the
 * point set type's own step gives.
 */
#include "plugin/ScanOperations.h"

#include "color/orvix/PreProcessingJob.h"
#include "color/orvix/SourceSpecification.h"
#include "plugin/KelvoDataOps.h"
#include "plugin/OpsExtensions.h"
#include "core/OperationRegistration.h"
#include "scan/Scan2DataBase.h"

#include "host/model/Object.h"
#include "host/model/OperationRegistries.h"
#include "host/model/SphereFit.h"

namespace Tz {
namespace {

// Registering and unregistering share this name, so the specification taken out is the one that
// was put in.
const char* const SPECIFICATION_NAME = "StationaryScan";

} // namespace

bool registerOperations()
{
    using frame::insertOperation;
    const Kr_1_1::TzClass* scan = Scan2DataBase::Class();
    insertOperation(CompensatedColorizer::Operations::filterNullPoints, scan,
                    &KelvoDataOps::CompensatedColorizer::filterNullPoints);
    insertOperation(CompensatedColorizer::Operations::hasScanFullResExport, scan,
                    &KelvoDataOps::CompensatedColorizer::hasScanFullResExport);
    insertOperation(CompensatedColorizer::Operations::hasFullResExportInUi, scan,
                    &KelvoDataOps::CompensatedColorizer::hasFullResExportInUi);
    insertOperation(CompensatedColorizer::Operations::targetResolution, scan,
                    &KelvoDataOps::CompensatedColorizer::targetResolution);
    // Registry and function carry different names here; the removal in unregisterOperations names
    // the same pair.
    insertOperation(SphereFit::revertSensorResponseFunction, scan,
                    &KelvoDataOps::SphereFit::calculateBeamProfileCorrection);
    insertOperation(PointSetImportDataHandler::addToTreeOperation, scan, &KelvoDataOps::addScanToTree);
    // The one function in this list that is not from KelvoDataOps.
    insertOperation(PtSetColorizer::colorizerFactory, scan, &createColorizer);
    insertOperation(PtSetColorizer::evaluateColorization, scan, &KelvoDataOps::PtSetColorizer::evaluateColorization);
    insertOperation(PtSetColorizer::evaluateApplyPictures, scan, &KelvoDataOps::PtSetColorizer::evaluateApplyPictures);
    insertOperation(VellumBuilder::enforcedColorModesOperation, scan, &KelvoDataOps::VellumBuilder::enforcedColorModes);
    insertOperation(VellumBuilder::handleLoadDataOperation, scan, &KelvoDataOps::VellumBuilder::createHandleLoadData);
    insertOperation(PointSetOps::Filtering::getReflOperation, scan, &KelvoDataOps::Filtering::reflectionGetter);
    insertOperation(PointSetOps::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor, scan,
                    &KelvoDataOps::OctreeBuilding::calculateInterpolationFactor);
    insertOperation(PointSetOps::NodeProcessing::eval, scan, &KelvoDataOps::NodeProcessing::eval);
    // Keyed by Object and not by the scan class: the function takes any object and looks for the
    // panoramic-camera scans below it.
    insertOperation(PointSetOps::PreProcess::execPreprocess, Object::Class(), &KelvoDataOps::PreProcess::execPreprocess);

    Orvix::SourceSpecification::registerSpecification(SPECIFICATION_NAME,
                                                      Orvix::createStationaryScansSourceSpecification());
    // Starts from the installed hooks, so that a member not assigned below keeps its value.
    // Reading and storing lock separately: a change made by another thread in between would be
    // overwritten.
    OpsExtensions extensions = opsExtensions();
    extensions.isOrvixScan = &Orvix::isOrvixScan;
    extensions.doPerform = [](std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel,
                              const std::vector<Kr_1_1::String>& scans) {
        // Each call makes its own job object, which lives until the results are returned. The
        // lambda captures nothing, so it holds no state from one call to the next.
        return OrvixPreProcessingHttpJob().doPerform(std::move(progress), std::move(cancel), scans);
    };
    setOpsExtensions(std::move(extensions));
    // Comes last, when the operations, the specification and the hooks are already in place.
    return Scan2DataBase::registerPointSetType();
}

bool unregisterOperations()
{
    using frame::removeOperation;
    const Kr_1_1::TzClass* scan = Scan2DataBase::Class();
    removeOperation(CompensatedColorizer::Operations::filterNullPoints, scan,
                    &KelvoDataOps::CompensatedColorizer::filterNullPoints);
    removeOperation(CompensatedColorizer::Operations::hasScanFullResExport, scan,
                    &KelvoDataOps::CompensatedColorizer::hasScanFullResExport);
    removeOperation(CompensatedColorizer::Operations::hasFullResExportInUi, scan,
                    &KelvoDataOps::CompensatedColorizer::hasFullResExportInUi);
    removeOperation(CompensatedColorizer::Operations::targetResolution, scan,
                    &KelvoDataOps::CompensatedColorizer::targetResolution);
    removeOperation(SphereFit::revertSensorResponseFunction, scan,
                    &KelvoDataOps::SphereFit::calculateBeamProfileCorrection);
    removeOperation(PointSetImportDataHandler::addToTreeOperation, scan, &KelvoDataOps::addScanToTree);
    removeOperation(PtSetColorizer::evaluateColorization, scan, &KelvoDataOps::PtSetColorizer::evaluateColorization);
    removeOperation(PtSetColorizer::evaluateApplyPictures, scan, &KelvoDataOps::PtSetColorizer::evaluateApplyPictures);
    removeOperation(PtSetColorizer::colorizerFactory, scan, &createColorizer);
    removeOperation(VellumBuilder::enforcedColorModesOperation, scan, &KelvoDataOps::VellumBuilder::enforcedColorModes);
    removeOperation(VellumBuilder::handleLoadDataOperation, scan, &KelvoDataOps::VellumBuilder::createHandleLoadData);
    removeOperation(PointSetOps::Filtering::getReflOperation, scan, &KelvoDataOps::Filtering::reflectionGetter);
    removeOperation(PointSetOps::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor, scan,
                    &KelvoDataOps::OctreeBuilding::calculateInterpolationFactor);
    removeOperation(PointSetOps::NodeProcessing::eval, scan, &KelvoDataOps::NodeProcessing::eval);
    // The class must be Object here too, as at the insertion; the scan class would name a
    // different entry.
    removeOperation(PointSetOps::PreProcess::execPreprocess, Object::Class(), &KelvoDataOps::PreProcess::execPreprocess);

    OpsExtensions extensions = opsExtensions();
    // An empty hook brings back the defaults: isOrvixScan then answers false and doPerform an
    // empty map. Hooks installed before registerOperations are not restored.
    extensions.isOrvixScan = nullptr;
    extensions.doPerform = nullptr;
    // Affects later calls only: one that has already taken its copy of the hooks still runs the
    // old function to its end.
    setOpsExtensions(std::move(extensions));
    Orvix::SourceSpecification::unregisterSpecification(SPECIFICATION_NAME);
    return Scan2DataBase::unregisterPointSetType();
}

} // namespace Tz
