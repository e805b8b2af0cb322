// The library's static objects, all in this one translation unit so that they are built in
// one fixed order when the library is loaded (and destroyed in the reverse order when it is
// unloaded): the host commands, the key tables, the attribute and field definitions, the
// constant strings, maps and locks, and the runtime class records of the classes the host
// must know from the start. No other translation unit of the library holds a namespace-scope
// object that registers or builds anything at load.
#include "plugin/StaticRegistrations.h"

#include "calib/distance/ApdArtifactsCompensation.h"
#include "apd/ApdArtifactsCompSetup.h"
#include "apd/ApdArtifactsDetectionCommand.h"
#include "apd/ApdLoadHooks.h"
#include "bus/AutomationData.h"
#include "bus/EncoderAngleMapper.h"
#include "bus/FileFromDataStreamParser.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/Inclinometer.h"
#include "bus/RowAngleConverterStorage.h"
#include "bus/ScanAreaEvaluation.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/ScanLineRing.h"
#include "bus/ScanPtCodeInfo.h"
#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/angles/ScanLineDataInfo.h"
#include "calib/angles/ScanLineDataInfosManager.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "calib/distance/CompensationBase.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "calib/distance/ScanHalfDisplCompensation.h"
#include "cameracalib/ColorMapping.h"
#include "color/ColorPictureListener.h"
#include "color/KelvoPicture.h"
#include "color/orvix/OrvixNames.h"
#include "color/orvix/SourceSpecification.h"
#include "filters/FilterBase.h"
#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"
#include "filters/WindowFilters.h"
#include "core/EyeSafetyDistance.h"
#include "core/LibraryModule.h"
#include "core/ScanStatics.h"
#include "rawscan/loader/Scan2DataScanGroups.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataOptMem.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataR2.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "targets/CBFit.h"
#include "targets/ScanConsistencyTestResult.h"
#include "targets/TargetCommands.h"

#include "host/base/KeyTable.h"
#include "host/model/AttrTypes.h"
#include "host/model/Attribute.h"
#include "host/model/ScanPtVisitor.h"
#include "host/platform/Sync.h"
#include "host/scanner/ScannerParam.h"

#include <array>
#include <initializer_list>
#include <map>
#include <memory>

namespace {

// Builds the runtime class records of a run of table rows, in the order given.
struct ClassRows {
    ClassRows(std::initializer_list<const Kr_1_1::TzClass* (*)()> rows)
    {
        for (auto row : rows)
            row();
    }
};

// Rows whose classes are not part of the library yet; they join the steps below when they
// are.
constexpr std::array<int, 0> MISSING_CLASS_ROWS = {};

} // namespace

namespace Tz::frame {

std::span<const int> missingClassRows()
{
    return MISSING_CLASS_ROWS;
}

} // namespace Tz::frame

// --- 0: the libraries of the APD optimisation's solver stay loaded when this one unloads ----
namespace {
const bool solverLibrariesKept = (Tz::keepApdSolverLibrariesLoaded(), true);
} // namespace

// --- 1: the module record, then the APD artifact detection command -------------------------
namespace {
Kr_1_1::Module& moduleRecord = theModule();
PtSetObjectCommand_DetectApdArtifacts detectApdArtifactsCommand(L"PtSetObject:ApdArtifactsDetection", theModule());
} // namespace

// --- 2: the automation channel's key table ---------------------------------------------------
namespace Tz {
const KeyTable AutomationOpChannelCommands::keyTable(AutomationOpChannelCommands::entries);
} // namespace Tz

// --- 3: the checkerboard detection command; class 1 ------------------------------------------
namespace {
Commands::Chessboard2DetectionCommand chessboardDetectionCommand(L"Chessboard2:Detect", theModule());
const ClassRows row1{&Tz::CBFit::Class};
} // namespace

// --- 4: the colour mapping's constant and attributes; class 2 --------------------------------
namespace Tz {
double ColorMapping::MIN_PT_DISTANCE = ColorizePointsVisitorBase::MIN_PT_DISTANCE;
const AttrDefinition ColorMapping::attrDefs[2] = {
    {1, Kr_1_1::String("Status"), ATTR_STRING, 1},
    {2, Kr_1_1::String(), ATTR_END, 1},
};
} // namespace Tz
namespace {
const ClassRows row2{&Tz::ColorMapping::Class};
} // namespace

// --- 5: the compensations' key table; classes 3 to 7 -----------------------------------------
namespace Tz {
const KeyTable CompensationBase::keyTable(CompensationBase::readWriteKeyTable);
} // namespace Tz
namespace {
const ClassRows rows3to7{
    &Tz::CompensationBase::Class,        &Tz::DistBasedDistCompensation::Class, &Tz::ElectronicCompensation1::Class,
    &Tz::ElectronicCompensation2::Class, &Tz::FileFromDataStreamParser::Class,
};
} // namespace

// --- 6: class 8 ------------------------------------------------------------------------------
namespace {
const ClassRows row8{&Tz::FilterFirstLoad::Class};
} // namespace

// --- 7: the lock of the scanner-camera pictures' weight caches (and the caches) --------------
namespace Tz {
CRITICAL_SECTION KelvoPicture::weightCacheCreateLock;
std::vector<Kr_1_1::SmartPtr<WeightCacheTable>> KelvoPicture::weightCacheTables;
std::atomic<int> KelvoPicture::weightCacheTablesUsingCounter{0};
// The reference correction's tables, with its results per reference value.
const KelvoPicture::ReferenceTables KelvoPicture::referenceTables_;
} // namespace Tz
namespace {
const BOOL weightCacheLockReady = InitializeCriticalSectionAndSpinCount(&Tz::KelvoPicture::weightCacheCreateLock, 4000);
} // namespace

// --- 8: classes 9 to 14; the axis misalignment attributes; classes 15 to 27 ------------------
namespace {
const ClassRows rows9to14{
    &Tz::InclinationDataScanMeasurementEvaluator::Class, &Tz::InclinationRunCompensationV6Base::Class,
    &Tz::InclinationDataEvaluatorBase::Class,            &Tz::InclinationDataCalibrationEvaluator::Class,
    &Tz::InclinationDataSinglePointEvaluator::Class,     &Tz::IntensityCompensation::Class,
};
} // namespace
namespace Tz {
const AttrDefinition TzAxisMisalignmentCompensation::attrDefs[7] = {
    {1, Kr_1_1::String("Version"), ATTR_INT32, 1},
    {2, Kr_1_1::String("MirrorSurface"), ATTR_DOUBLE, 1},
    {3, Kr_1_1::String("BaseMirrorMisalignment"), ATTR_ROTATION, 1},
    {4, Kr_1_1::String("BaseSensorMisalignment"), ATTR_ROTATION, 1},
    {5, Kr_1_1::String("MirrorMisalignment"), ATTR_ROTATION, 1},
    {6, Kr_1_1::String("SensorMisalignment"), ATTR_ROTATION, 1},
    {7, Kr_1_1::String(), ATTR_END, 1},
};
} // namespace Tz
namespace {
const ClassRows rows15to27{
    &Tz::TzAxisMisalignmentCompensation::Class,
    &Tz::EyeSafetyDistance::Class,
    &Tz::Kelvo::FilterBlock::Class,
    &Tz::Kelvo::FilterStreak::Class,
    &Tz::Kelvo::MultiFilterBase::Class,
    &Tz::Kelvo::FilterDarkPoints::Class,
    &Tz::Kelvo::FilterStrayPreparation::Class,
    &Tz::Kelvo::FilterStrayCombination::Class,
    &Tz::Kelvo::FilterDistZone::Class,
    &Tz::Kelvo::FilterBase::Class,
    &Tz::Kelvo::FilterStray::Class,
    &Tz::Kelvo::FilterStrayWithDirections::Class,
    &Tz::Kelvo::FilterLineBase::Class,
};
} // namespace

// --- 9: the scan axis; the scan type table; class 28 -----------------------------------------
namespace Tz {
const Kr_1_1::Vec3d<double> scanAxis(0.0, 1.0, 0.0);
const std::map<Scan2DataBase::ScanTypes, Kr_1_1::String> Scan2DataBase::scanTypesTable = {
    {SCAN_TYPE_NONE, Kr_1_1::String(L"")},
    {SCAN_TYPE_STATIONARY_SCANNING, Kr_1_1::String(L"STATIONARYSCANNING")},
};
} // namespace Tz
namespace {
const ClassRows row28{&Tz::Scan2DataBase::Class};
} // namespace

// --- 10: classes 29 to 41 --------------------------------------------------------------------
namespace {
const ClassRows rows29to41{
    &Tz::RawScanLineRing::Class,
    &Tz::ScanPtCodeInfo::Class,
    &Tz::ScanLineCodeInfo::Class,
    &Tz::ScanLineRing::Class,
    &Tz::EncoderAngleMapperCalib::Class,
    &Tz::EncoderAngleMapperInterface::Class,
    &Tz::ScanDataRowToThetaConverter::Class,
    &Tz::ScanAreaEvaluation::Class,
    &Tz::RowAngleConverterStorage::Class,
    &Tz::EncoderAngleMapperHomogen::Class,
    &Tz::HorizontalAngleConverter::Class,
    &Tz::MultiWaveDataset::Class,
    &Tz::MultiWaveCompensation::Class,
};
} // namespace

// --- 11: the source-source kind registry; the panoramic camera's names ---------------------
namespace Tz::Orvix {
std::mutex SourceSpecification::registryMutex;
std::map<std::string, SourceSpecification::Pointer> SourceSpecification::registry;
const Kr_1_1::String DataObjectNames::calibration("ORVIX_CALIBRATION");
const Kr_1_1::String DataObjectNames::metadata("ORVIX_METADATA");
const Kr_1_1::String DataObjectNames::picture("ORVIX_PICTURE");
const Kr_1_1::String ContentTypes::json("application/json");
const Kr_1_1::String ContentTypes::dng("image/x-adobe-dng");
const std::string MetadataKeys::orvixId("OrvixId");
const std::string MetadataKeys::mountId("MountId");
const std::string MetadataKeys::calibrationId("CalibrationId");
const std::string MetadataKeys::hostVersion("TRAVOVersion");
const std::string MetadataKeys::imagingVersion("ImvexVersion");
const std::string MetadataKeys::scannerId("ScannerId");
const std::string MetadataKeys::scanRecordingTime("ScanRecordingTime");
const std::string MetadataKeys::numDngImages("NumDNGImages");
const std::string MetadataKeys::scanUuid("ScanUUID");
const std::string MetadataKeys::scanName("ScanName");
} // namespace Tz::Orvix

// --- 12: classes 42 to 46; the compensation file header; classes 47 to 50 --------------------
namespace {
const ClassRows rows42to46{
    &Tz::ReflBasedDistCompensation::Class,
    &Tz::ReflBasedPhase1DistCompensation::Class,
    &Tz::ApdArtifactsCompensation::Class,
    &Tz::Scan2DataCalib::Class,
    &Tz::Scan2DataDistCalib::Class,
};
} // namespace
namespace Tz {
const Kr_1_1::String Scan2DataDistCalibStreamReader::exportHeader("# Varnel Compensation Data");
const KeyTable Scan2DataDistCalibStreamReader::keyTable(Scan2DataDistCalibStreamReader::readWriteKeyTable);
} // namespace Tz
namespace {
const ClassRows rows47to50{
    &Tz::Scan2DataDistCalibStreamReader::Class,
    &Tz::Scan2DataOptMem::Class,
    &Tz::Scan2DataR::Class,
    &Tz::Scan2DataR2::Class,
};
} // namespace

// --- 13: the scan-group folder name; classes 51 and 52 ---------------------------------------
namespace Tz {
const Kr_1_1::String Scan2DataScanGroups::DEFAULT_SCANGROUP_FOLDERNAME("ScanGroup");
} // namespace Tz
namespace {
const ClassRows rows51to52{&Tz::Scan2DataWriteInterf::Class, &Tz::Scan2DataXYZ::Class};
} // namespace

// --- 14: the consistency test result's definitions; classes 53 to 57 -------------------------
namespace Tz {
const AttrDefinition ScanConsistencyTestResult::attrDefs[26] = {
    {1, Kr_1_1::String("TrafoOutSH1"), ATTR_MAT4D, 16},
    {2, Kr_1_1::String("TrafoOutSH2"), ATTR_MAT4D, 16},
    {3, Kr_1_1::String("TrafoInSH1"), ATTR_MAT4D, 16},
    {4, Kr_1_1::String("TrafoInSH2"), ATTR_MAT4D, 16},
    {5, Kr_1_1::String("RelativeRotation"), ATTR_VEC3D, 16},
    {6, Kr_1_1::String("RelativeTranslation"), ATTR_VEC3D, 16},
    {7, Kr_1_1::String("NumMatches"), ATTR_INT32, 16},
    {8, Kr_1_1::String("MissingCorrespondences"), ATTR_VEC_VEC3D, 16},
    {9, Kr_1_1::String("UsedTargetsSH1"), ATTR_VEC_VEC3D, 16},
    {10, Kr_1_1::String("UsedTargettsSH2"), ATTR_VEC_VEC3D, 16},
    {11, Kr_1_1::String("NormTension"), ATTR_DOUBLE, 16},
    {12, Kr_1_1::String("CorrespondencesErrorSH1"), ATTR_VEC_VEC4D, 16},
    {13, Kr_1_1::String("CorrespondencesErrorSH2"), ATTR_VEC_VEC4D, 16},
    {14, Kr_1_1::String("MeanTargetError"), ATTR_DOUBLE, 16},
    {15, Kr_1_1::String("ConstructedPlanes"), ATTR_VEC_VEC3D, 16},
    {16, Kr_1_1::String("PlaneNormalsSH1"), ATTR_VEC_VEC3D, 16},
    {17, Kr_1_1::String("PlanePositionsSH1"), ATTR_VEC_VEC3D, 16},
    {18, Kr_1_1::String("PlaneFitNumPointsSH1"), ATTR_VEC_INT32, 16},
    {19, Kr_1_1::String("PlaneFitPtDistanceSH1"), ATTR_VEC_DOUBLE, 16},
    {20, Kr_1_1::String("PlaneNormalsSH2"), ATTR_VEC_VEC3D, 16},
    {21, Kr_1_1::String("PlanePositionsSH2"), ATTR_VEC_VEC3D, 16},
    {22, Kr_1_1::String("PlaneFitNumPointsSH2"), ATTR_VEC_INT32, 16},
    {23, Kr_1_1::String("PlaneFitPtDistanceSH2"), ATTR_VEC_DOUBLE, 16},
    {24, Kr_1_1::String("PlanesNormalRelativeAngleErrors"), ATTR_VEC_DOUBLE, 16},
    {25, Kr_1_1::String("PlanesNormalRelativePositionErrors"), ATTR_VEC_DOUBLE, 16},
    {26, Kr_1_1::String(), ATTR_END, 1},
};
const FieldDefinition ScanConsistencyTestResult::fieldDefs[2] = {
    {0, Kr_1_1::String("ScannerParam"), ScannerParam::Class()->getName()},
    {1, Kr_1_1::String(), Kr_1_1::String()},
};
} // namespace Tz
namespace {
const ClassRows rows53to57{
    &Tz::ScanConsistencyTestResult::Class,
    &Tz::ScanHalfDisplCompensation::Class,
    &Tz::ScanHalfDisplCompensationChild::Class,
    &Tz::ScanHalfDisplCompensationDistance::Class,
    &Tz::ScanHalfDisplCompensationIntensity::Class,
};
} // namespace

// --- 15: the line-info manager's key table (and the empty line record); class 58 ------------
namespace Tz {
const KeyTable ScanLineDataInfosManager::keyTable(ScanLineDataInfosManager::blockKeys);
const ScanLineDataInfo ScanLineDataInfo::nullVal;
} // namespace Tz
namespace {
const ClassRows row58{&Tz::ScanLineDataInfosManager::Class};
} // namespace

// --- 16: the seam-line commands --------------------------------------------------------------
namespace {
Commands::SeamLineEnableCommand seamLineEnableCommand(L"EnableSeamLineAnalysisForModelContext", theModule());
Commands::SeamLineAnalysisCommand seamLineAnalysisCommand(L"DoSeamLineAnalysis", theModule());
Commands::SeamLineDisableCommand seamLineDisableCommand(L"DisableSeamLineAnalysisForModelContext", theModule());
} // namespace

// --- Start-up values: the scans' key table (the point-set factory entry is made under its
// class identifier), the angular model's transforms and the angular calibration's sentinels --
namespace {
struct StartUpValues {
    StartUpValues()
    {
        Tz::Scan2DataBase::initStatics();
        Tz::Scan2DataAnglesTrafo::initStatics();
        Tz::Scan2DataCalib::dummy1();
        Tz::Scan2DataCalib::dummy2();
    }
};
const StartUpValues startUpValues;
} // namespace

// --- The camera code's picture listener for every stream reader, which is told only its
// interface; taken out again before the camera code goes --------------------------------------
namespace {
struct PictureListenerFactory {
    PictureListenerFactory()
    {
        Tz::PictureListener::setFactory(
            [](uint32_t cameraSensorKind) { return std::make_unique<Tz::ColorPictureListener>(cameraSensorKind); });
    }
    ~PictureListenerFactory() { Tz::PictureListener::setFactory({}); }
};
const PictureListenerFactory pictureListenerFactory;
} // namespace

// --- The APD compensation's correction model, which the distance calibration knows only by its
// interface: the APD code's compensation setup; taken out again before that code goes --------
namespace {
struct ApdModelFactory {
    ApdModelFactory() { Tz::ApdCorrectionModel::setFactory(&Tz::ApdArtifactsCompSetup::makeModel); }
    ~ApdModelFactory() { Tz::ApdCorrectionModel::setFactory({}); }
};
const ApdModelFactory apdModelFactory;
} // namespace
