#include "plugin/KelvoDataOps.h"

#include "core/OperationRegistration.h"
#include "core/Points.h"
#include "scan/Scan2DataBase.h"

#include "host/model/Colorizers.h"
#include "host/model/PointSet.h"
#include "host/model/SphereFit.h"

namespace Tz {

std::unique_ptr<IPointSetColorizer> createColorizer(PointSet*)
{
    return nullptr;
}

} // namespace Tz

namespace KelvoDataOps {

namespace CompensatedColorizer {

bool filterNullPoints()
{
    return false;
}

bool hasScanFullResExport(const Tz::PointSet*)
{
    return false;
}

bool hasFullResExportInUi(const Tz::PointSet*)
{
    return false;
}

Kr_1_1::SVec2d<int> targetResolution(const Tz::PointSet*)
{
    return Kr_1_1::SVec2d<int>(0, 0);
}

} // namespace CompensatedColorizer

namespace SphereFit {

int calculateBeamProfileCorrection(const Tz::SphereFit*, Kr_1_1::SmartPtr<Tz::SelectionEntry>,
                                   const Kr_1_1::Mat4d<double>&)
{
    return Tz::frame::notAvailableYet(Tz::SphereFit::revertSensorResponseFunction);
}

} // namespace SphereFit

int addScanToTree(Tz::RootObject*, Kr_1_1::SmartPtr<Tz::PtSetObject>, Kr_1_1::SmartPtr<Tz::Object>&, Tz::AllocMain&)
{
    return Tz::frame::notAvailableYet(Tz::PointSetImportDataHandler::addToTreeOperation);
}

namespace PtSetColorizer {

bool evaluateColorization(const Tz::PointSet*)
{
    return false;
}

bool evaluateApplyPictures(const Tz::PointSet*)
{
    return false;
}

} // namespace PtSetColorizer

namespace VellumBuilder {

int enforcedColorModes(const Tz::PointSet*, std::vector<std::pair<int, bool>>&)
{
    return Tz::frame::notAvailableYet(Tz::VellumBuilder::enforcedColorModesOperation);
}

std::unique_ptr<const Tz::VellumBuilder::HandleLoadData> createHandleLoadData(Kr_1_1::SmartPtr<Tz::PtSetObject>, int,
                                                                              int, bool)
{
    return nullptr;
}

} // namespace VellumBuilder

namespace Filtering {
namespace {

// Filters see the reflectance before the signal-loss compensation.
class ScanReflectionGetter : public Tz::PointSetOps::Filtering::ReflectionGetter {
public:
    explicit ScanReflectionGetter(const Tz::Scan2DataBase* scan) : scan_(scan) {}
    int getReflection(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& pt) const override
    {
        if (pt.color.hasColor())
            return Tz::scanPtReflection(pt);
        return scan_->getNonCompensatedIntensity(pt);
    }

private:
    Kr_1_1::SmartPtr<const Tz::Scan2DataBase> scan_;
};

} // namespace

std::unique_ptr<Tz::PointSetOps::Filtering::ReflectionGetter> reflectionGetter(const Tz::PointSet* pointSet)
{
    if (!pointSet || !pointSet->isKindOf(Tz::Scan2DataBase::Class()))
        return nullptr;
    return std::make_unique<ScanReflectionGetter>(static_cast<const Tz::Scan2DataBase*>(pointSet));
}

} // namespace Filtering

namespace OctreeBuilding {

double calculateInterpolationFactor(Tz::PointSet*)
{
    return -1.0;
}

} // namespace OctreeBuilding

namespace NodeProcessing {

bool eval(Tz::PtSetObject*)
{
    return true;
}

} // namespace NodeProcessing

namespace PreProcess {

Tz::IOMessages::IOResult execPreprocess(Tz::Object*)
{
    return 0;
}

} // namespace PreProcess

} // namespace KelvoDataOps
