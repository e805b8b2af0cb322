#pragma once
// The host's per-class operation registries that plug-ins fill at load (Operation::Context).
// Two more live with their classes: SphereFit::revertSensorResponseFunction and
// Picture::colorMappingOperation. Key: PointSet unless said otherwise.
#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/IOResult.h"
#include "host/model/Operation.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class IProgress;

namespace cv {
class Mat;
template <typename T>
class Scalar_;
typedef Scalar_<double> Scalar;
} // namespace cv

namespace Tz {

class AllocMain;
class IPointSetColorizer;
class Object;
class PointSet;
class PtSetObject;
class RootObject;

using PointSetKey = PointSetOps::KeyType<PointSet>;
using ObjectKey = PointSetOps::KeyType<Object>;

class CompensatedColorizer {
public:
    // The full-resolution panorama of a scan coloured by a point-set colorizer: loads its
    // pictures, runs its colorization over the scan's point set and appends one 8UC3 BGR image
    // of columns x rows, a coloured cell's colour, else `fill` (red, green, blue). The cancel
    // query is asked before each pass (before the load and before the colouring): 24 and no
    // image. A load, colorization or finish error is returned; 1 without colorizer, point set
    // or colorization. `mask` and the two flags are the application's options, not read here.
    // The progress (may be null) ends at 1.
    static int createFullResolutionPanorama(PtSetObject& scan, std::vector<cv::Mat>& images,
                                            std::shared_ptr<IProgress> progress,
                                            const std::function<bool()>& cancelled, bool flagA, bool flagB,
                                            const cv::Scalar& fill, const cv::Mat& mask,
                                            std::unique_ptr<IPointSetColorizer> colorizer);

    struct Operations {
        static Operation::Context<PointSetKey, bool()> filterNullPoints;
        static Operation::Context<PointSetKey, bool(const PointSet*)> hasScanFullResExport;
        static Operation::Context<PointSetKey, bool(const PointSet*)> hasFullResExportInUi;
        static Operation::Context<PointSetKey, Kr_1_1::SVec2d<int>(const PointSet*)> targetResolution;
    };
};

class PointSetImportDataHandler {
public:
    static Operation::Context<PointSetKey, int(RootObject*, Kr_1_1::SmartPtr<PtSetObject>, Kr_1_1::SmartPtr<Object>&,
                                               AllocMain&)>
        addToTreeOperation;
};

class PtSetColorizer {
public:
    static Operation::Context<PointSetKey, std::unique_ptr<IPointSetColorizer>(PointSet*)> colorizerFactory;
    static Operation::Context<PointSetKey, bool(const PointSet*)> evaluateColorization;
    static Operation::Context<PointSetKey, bool(const PointSet*)> evaluateApplyPictures;
};

class VellumBuilder {
public:
    // A scoped load of a point set for web publishing; its query gives the load's result.
    class HandleLoadData {
    public:
        virtual IOMessages::IOResult getResult() const = 0;
        virtual ~HandleLoadData() = default;
    };

    static Operation::Context<PointSetKey, int(const PointSet*, std::vector<std::pair<int, bool>>&)>
        enforcedColorModesOperation;
    static Operation::Context<PointSetKey,
                              std::unique_ptr<const HandleLoadData>(Kr_1_1::SmartPtr<PtSetObject>, int, int, bool)>
        handleLoadDataOperation;
};

namespace PointSetOps {

namespace Filtering {
// The reflectance of a point as the filters compare it.
class ReflectionGetter {
public:
    virtual int getReflection(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& pt) const = 0;
    virtual ~ReflectionGetter() = default;
};
extern Operation::Context<PointSetKey, std::unique_ptr<ReflectionGetter>(const PointSet*)> getReflOperation;
} // namespace Filtering

namespace OctreeBuilding {
struct OctreeBuilderParameters {
    static Operation::Context<PointSetKey, double(PointSet*)> calculateInterpolationFactor;
};
} // namespace OctreeBuilding

namespace NodeProcessing {
extern Operation::Context<PointSetKey, bool(PtSetObject*)> eval;
}

namespace PreProcess {
// Keyed by Object.
extern Operation::Context<ObjectKey, IOMessages::IOResult(Object*)> execPreprocess;
} // namespace PreProcess

} // namespace PointSetOps
} // namespace Tz
