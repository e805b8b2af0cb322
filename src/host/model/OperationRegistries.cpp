/*
 * Defines the operation registries as static objects, each built during static initialisation with
 * its qualified name as a literal, since ContextBase keeps just the pointer. Construction also
 * enters them in the list behind ContextBase::all, in the order they stand here. They start empty,
 * and lookups find nothing until entries are added.
 */
#include "host/model/OperationRegistries.h"

namespace Tz {

// With entries for null and then a class B, a class derived from B gets B's function and an
// unrelated class gets the null entry's. Without a match findFunction returns a null pointer, to
// be tested before the call.
Operation::Context<PointSetKey, bool()> CompensatedColorizer::Operations::filterNullPoints(
    "CompensatedColorizer::Operations::filterNullPoints");
Operation::Context<PointSetKey, bool(const PointSet*)> CompensatedColorizer::Operations::hasScanFullResExport(
    "CompensatedColorizer::Operations::hasScanFullResExport");
Operation::Context<PointSetKey, bool(const PointSet*)> CompensatedColorizer::Operations::hasFullResExportInUi(
    "CompensatedColorizer::Operations::hasFullResExportInUi");
Operation::Context<PointSetKey, Kr_1_1::SVec2d<int>(const PointSet*)>
    CompensatedColorizer::Operations::targetResolution("CompensatedColorizer::Operations::targetResolution");

Operation::Context<PointSetKey,
                   int(RootObject*, Kr_1_1::SmartPtr<PtSetObject>, Kr_1_1::SmartPtr<Object>&, AllocMain&)>
    PointSetImportDataHandler::addToTreeOperation("PointSetImportDataHandler::addToTreeOperation");

// The result is a unique_ptr, so the caller owns the colorizer.
Operation::Context<PointSetKey, std::unique_ptr<IPointSetColorizer>(PointSet*)> PtSetColorizer::colorizerFactory(
    "PtSetColorizer::colorizerFactory");
Operation::Context<PointSetKey, bool(const PointSet*)> PtSetColorizer::evaluateColorization(
    "PtSetColorizer::evaluateColorization");
Operation::Context<PointSetKey, bool(const PointSet*)> PtSetColorizer::evaluateApplyPictures(
    "PtSetColorizer::evaluateApplyPictures");

Operation::Context<PointSetKey, int(const PointSet*, std::vector<std::pair<int, bool>>&)>
    VellumBuilder::enforcedColorModesOperation("VellumBuilder::enforcedColorModesOperation");
// The caller owns the handle, which must live as long as the load is needed.
Operation::Context<PointSetKey, std::unique_ptr<const VellumBuilder::HandleLoadData>(Kr_1_1::SmartPtr<PtSetObject>,
                                                                                     int, int, bool)>
    VellumBuilder::handleLoadDataOperation("VellumBuilder::handleLoadDataOperation");

namespace PointSetOps {

Operation::Context<PointSetKey, std::unique_ptr<Filtering::ReflectionGetter>(const PointSet*)>
    Filtering::getReflOperation("PointSetOps::Filtering::getReflOperation");
Operation::Context<PointSetKey, double(PointSet*)>
    OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor(
        "PointSetOps::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor");
Operation::Context<PointSetKey, bool(PtSetObject*)> NodeProcessing::eval("PointSetOps::NodeProcessing::eval");
Operation::Context<ObjectKey, IOMessages::IOResult(Object*)> PreProcess::execPreprocess(
    "PointSetOps::PreProcess::execPreprocess");

} // namespace PointSetOps
} // namespace Tz
