#pragma once
// The scans' answers to the host's per-class operations (the functions that the frame puts
// into the host's registries for the scan class). Those whose real implementation is not part
// of the library yet give the neutral answer given with each.
#include "color/ColorizerFactory.h"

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

} // namespace Tz

namespace KelvoDataOps {

namespace CompensatedColorizer {
// Always false: scans keep their null points.
bool filterNullPoints();
// A scan (no point cloud) whose object's picture folder holds a picture; in the user
// interface also no panoramic-camera scan.
bool hasScanFullResExport(const Tz::PointSet* pointSet);
bool hasFullResExportInUi(const Tz::PointSet* pointSet);
// The export size by the camera width (camera field, attribute 11): (10144, 4268) up to 3000
// or without camera field, (20288, 8536) above; (0, 0) for what is no scan.
Kr_1_1::SVec2d<int> targetResolution(const Tz::PointSet* pointSet);
} // namespace CompensatedColorizer

namespace SphereFit {
// 3 for now (logged once).
int calculateBeamProfileCorrection(const Tz::SphereFit* fit, Kr_1_1::SmartPtr<Tz::SelectionEntry> selection,
                                   const Kr_1_1::Mat4d<double>& trafo);
} // namespace SphereFit

// Files a new scan object into the project: identifiers made unique, the payload index of a
// raw scan loaded (277 when it fails, the scan still added), and the scan put into its scan
// group's folder (made when the group's second scan arrives) or the project's scan folder.
// 3 for an object whose point set is no library scan, or when joining the group folder
// failed; 28 when the scan folder refused it; a new group folder's own result.
int addScanToTree(Tz::RootObject* root, Kr_1_1::SmartPtr<Tz::PtSetObject> scan, Kr_1_1::SmartPtr<Tz::Object>& added,
                  Tz::AllocMain& hold);

namespace PtSetColorizer {
// Whether the object has pictures to colour with (a panoramic-camera scan always; applying
// pictures never for one, nor for a photo).
bool evaluateColorization(const Tz::PointSet* pointSet);
bool evaluateApplyPictures(const Tz::PointSet* pointSet);
} // namespace PtSetColorizer

namespace VellumBuilder {
// Appends the colour modes the scan's loaded streams enforce; 3 without a point set, the
// lock's status when its point data is held elsewhere.
int enforcedColorModes(const Tz::PointSet* pointSet, std::vector<std::pair<int, bool>>& modes);
// Loads the scan object's data (unloaded first), with the requested colour and grey load bits
// while the handle lives when enforce is set; the handle unloads it and restores the colour
// mode when it goes.
std::unique_ptr<const Tz::VellumBuilder::HandleLoadData> createHandleLoadData(Kr_1_1::SmartPtr<Tz::PtSetObject> scan,
                                                                              int colorMode, int loadArgument, bool enforce);
} // namespace VellumBuilder

namespace Filtering {
// For a scan, a getter that gives a coloured point's reflectance from its colour and any
// other point's non-compensated intensity; null for any other point set.
std::unique_ptr<Tz::PointSetOps::Filtering::ReflectionGetter> reflectionGetter(const Tz::PointSet* pointSet);
} // namespace Filtering

namespace OctreeBuilding {
// The scan resolution scaled by the camera width (camera field, attribute 11) / 3264; -1.0
// for what is no scan, without camera field or width.
double calculateInterpolationFactor(Tz::PointSet* pointSet);
} // namespace OctreeBuilding

namespace NodeProcessing {
// False for a panoramic-camera scan and for a raw scan with documentation objects below.
bool eval(Tz::PtSetObject* scan);
} // namespace NodeProcessing

namespace PreProcess {
// Runs the panoramic camera's pre-processing job for the panoramic-camera scans below the
// object and merges their results; 0 without one.
Tz::IOMessages::IOResult execPreprocess(Tz::Object* object);
} // namespace PreProcess

} // namespace KelvoDataOps
