#pragma once
// The scans' answers to the host's per-class operations (the functions that the frame puts
// into the host's registries for the scan class). Those whose real implementation is not part
// of the library yet give the neutral answer given with each.
#include "host/base/BaseNode.h"
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"
#include "host/model/IOResult.h"
#include "host/model/OperationRegistries.h"

#include <memory>
#include <utility>
#include <vector>

namespace Tz {

class AllocMain;
class IPointSetColorizer;
class Object;
class PointSet;
class PtSetObject;
class RootObject;
class SelectionEntry;
class SphereFit;

// The colorizer of a scan; none for now.
std::unique_ptr<IPointSetColorizer> createColorizer(PointSet* pointSet);

} // namespace Tz

namespace KelvoDataOps {

namespace CompensatedColorizer {
// Always false: scans keep their null points.
bool filterNullPoints();
// False for now.
bool hasScanFullResExport(const Tz::PointSet* pointSet);
bool hasFullResExportInUi(const Tz::PointSet* pointSet);
// (0, 0) for now.
Kr_1_1::SVec2d<int> targetResolution(const Tz::PointSet* pointSet);
} // namespace CompensatedColorizer

namespace SphereFit {
// 3 for now (logged once).
int calculateBeamProfileCorrection(const Tz::SphereFit* fit, Kr_1_1::SmartPtr<Tz::SelectionEntry> selection,
                                   const Kr_1_1::Mat4d<double>& trafo);
} // namespace SphereFit

// 3 for now (logged once).
int addScanToTree(Tz::RootObject* root, Kr_1_1::SmartPtr<Tz::PtSetObject> scan, Kr_1_1::SmartPtr<Tz::Object>& added,
                  Tz::AllocMain& hold);

namespace PtSetColorizer {
// False for now.
bool evaluateColorization(const Tz::PointSet* pointSet);
bool evaluateApplyPictures(const Tz::PointSet* pointSet);
} // namespace PtSetColorizer

namespace VellumBuilder {
// 3 for now (logged once); the list is left as it is.
int enforcedColorModes(const Tz::PointSet* pointSet, std::vector<std::pair<int, bool>>& modes);
// None for now.
std::unique_ptr<const Tz::VellumBuilder::HandleLoadData> createHandleLoadData(Kr_1_1::SmartPtr<Tz::PtSetObject> scan,
                                                                              int colorMode, int maxPoints, bool flag);
} // namespace VellumBuilder

namespace Filtering {
// For a scan, a getter that gives a point's reflection as stored (or from its colour); null
// for any other point set.
std::unique_ptr<Tz::PointSetOps::Filtering::ReflectionGetter> reflectionGetter(const Tz::PointSet* pointSet);
} // namespace Filtering

namespace OctreeBuilding {
// -1.0: no interpolation factor of its own.
double calculateInterpolationFactor(Tz::PointSet* pointSet);
} // namespace OctreeBuilding

namespace NodeProcessing {
// True: a scan may be processed further.
bool eval(Tz::PtSetObject* scan);
} // namespace NodeProcessing

namespace PreProcess {
// 0: nothing to pre-process without panoramic-camera scans.
Tz::IOMessages::IOResult execPreprocess(Tz::Object* object);
} // namespace PreProcess

} // namespace KelvoDataOps
