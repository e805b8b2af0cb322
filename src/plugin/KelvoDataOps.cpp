/*
 * Answers the host's questions about scans and does scan work for it: export and colouring checks,
 * the beam profile correction of a sphere fit, filing a scan in the tree, loading for a builder,
 * and preprocessing. The functions keep no state between calls; what lasts longer lives in a
 * returned object, such as the load handle, whose destructor undoes its changes. Point sets of
 * other kinds are sorted out by asScan(), scanOf() or a dynamic_cast. Walks through the object
 * tree run with AllocMain held, and a refused PtDataAccessLock is reported by its own status code.
 */
#include "plugin/KelvoDataOps.h"

#include "core/OperationRegistration.h"
#include "core/Points.h"
#include "core/Results.h"
#include "core/RigidTrafo.h"
#include "plugin/OpsExtensions.h"
#include "rawscan/PayloadIndex.h"
#include "rawscan/loader/Scan2DataScanGroups.h"
#include "scan/Scan2DataBase.h"
#include "targets/SphereFitWithResponseFunction.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/SelectionEntry.h"
#include "host/model/Colorizers.h"
#include "host/model/ImportAction.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/RootObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/SphereFit.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerParam.h"

namespace KelvoDataOps {

namespace {

using Tz::Scan2DataBase;

constexpr uint32_t CAMERA_RESOLUTION = 11;
constexpr uint32_t SCAN_ID = 4;
constexpr int RESULT_NOT_ADDED = 3;
constexpr int RESULT_SCAN_FOLDER = 28;
constexpr int RESULT_NO_PAYLOAD = 277;
constexpr int RESULT_NOT_A_SCAN_OBJECT = 95;

const Scan2DataBase* asScan(const Tz::PointSet* pointSet)
{
    return pointSet && pointSet->isKindOf(Scan2DataBase::Class()) ? static_cast<const Scan2DataBase*>(pointSet)
                                                                  : nullptr;
}

// Attribute 11 of the camera field (6); nothing without the field.
std::optional<int> cameraResolution(const Scan2DataBase& scan)
{
    const auto record = scan.getScannerParam();
    const Tz::Observer* camera = Tz::fieldAt(record.get(), Tz::ScannerParam::CAMERA_FIELD);
    if (!camera)
        return std::nullopt;
    return Tz::attrIntValue(Tz::fieldAt(camera, CAMERA_RESOLUTION));
}

size_t countBelow(const Tz::Object& object, const Kr_1_1::TzClass* cls, unsigned a)
{
    Tz::CreateList<Tz::Object> list(a, 0xFFFFFFFFu);
    object.classTypeVisitor(list, cls, 1);
    return list.getNumObjects();
}

// Pictures in the scan object's picture folder (the one the raw load fills, or object name 13).
bool hasPictures(Tz::PtSetObject& object)
{
    const Kr_1_1::SmartPtr<Tz::Object> folder = object.findPicturesFolder(false);
    return folder && countBelow(*folder, Tz::Picture::Class(), 0) > 0;
}

// Both exports need a scan, not a point cloud, in a container with at least one picture. The UI
// variant refuses isOrvixScan() objects on top, so a true answer there implies one from
// hasScanFullResExport().
bool fullResExport(const Tz::PointSet* pointSet, bool inUi)
{
    if (!pointSet || pointSet->isPointCloud() || !asScan(pointSet))
        return false;
    Tz::PtSetObject* object = pointSet->getContainer();
    if (!object)
        return false;
    Tz::AllocMain hold(false);
    if (inUi && Tz::isOrvixScan(*object))
        return false;
    return hasPictures(*object);
}

// The scan behind a scan object: its data interface, else the one on hand, and its point set.
Kr_1_1::SmartPtr<Scan2DataBase> scanOf(const Tz::PtSetObject& object)
{
    // The on-hand interface is asked just when the first call gives none. The result gets a
    // SmartPtr of its own because data goes out of scope on return.
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = object.getScanDataInterf();
    if (!data)
        data = object.getScanDataInterfOnHand();
    Tz::PointSet* ps = data ? data->getPointSet() : nullptr;
    if (!ps || !ps->isKindOf(Scan2DataBase::Class()))
        return nullptr;
    return Kr_1_1::SmartPtr<Scan2DataBase>(static_cast<Scan2DataBase*>(ps));
}

} // namespace

namespace CompensatedColorizer {

bool filterNullPoints()
{
    return false;
}

bool hasScanFullResExport(const Tz::PointSet* pointSet)
{
    return fullResExport(pointSet, false);
}

bool hasFullResExportInUi(const Tz::PointSet* pointSet)
{
    return fullResExport(pointSet, true);
}

// A point set that is no scan gives 0 x 0. A missing camera resolution counts as a small one: 3000
// still gives 10144 x 4268, 3001 gives 20288 x 8536, twice as much each way.
Kr_1_1::SVec2d<int> targetResolution(const Tz::PointSet* pointSet)
{
    const Scan2DataBase* scan = asScan(pointSet);
    if (!scan)
        return Kr_1_1::SVec2d<int>(0, 0);
    Tz::AllocMain hold(false);
    const std::optional<int> resolution = cameraResolution(*scan);
    if (!resolution || *resolution <= 3000)
        return Kr_1_1::SVec2d<int>(10144, 4268);
    return Kr_1_1::SVec2d<int>(20288, 8536);
}

} // namespace CompensatedColorizer

namespace SphereFit {

namespace {

constexpr const char* BEAM_PROFILE = "KelvoDataOps::SphereFit::calculateBeamProfileCorrection";

void logBeamProfile(const Kr_1_1::String& text, int level, int line)
{
    Tz::Models::appendLogMsgExt(text, level, "KelvoDataOps", line, BEAM_PROFILE);
}

} // namespace

// Transforms the fitted centre into the scan's frame and runs the response-function visitor over
// the selected points. Returns 27 without selection or point set, 0 at once for a point set that
// is no scan, 3 for a singular matrix or an internal error, 48 for too few points, or the status
// of a refused lock.
int calculateBeamProfileCorrection(const Tz::SphereFit* fit, Kr_1_1::SmartPtr<Tz::SelectionEntry> selection,
                                   const Kr_1_1::Mat4d<double>& toProject)
{
    if (!selection)
        return 27;
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> data = selection->getScanData();
    Tz::PointSet* pointSet = data ? data->getPointSet() : nullptr;
    if (!pointSet)
        return 27;
    if (!asScan(pointSet))
        return 0;

    // The sphere's parent frame into the scan's: first G, then the inverse of M.
    Kr_1_1::Mat4d<double> g = Kr_1_1::Mat4d<double>::identity();
    const auto* sphere = fit ? dynamic_cast<const Tz::Sphere*>(fit->getParent()) : nullptr;
    if (sphere && sphere->getParent())
        g = sphere->getParent()->calcTrafoTo(nullptr);
    // Both inversions work in place: t becomes inverse(G) * M and then the inverse of that, which
    // is inverse(M) * G. With shifts of 5 for G and 2 for M, t is -3, then 3, which is 5 - 2. A
    // singular G skips the second inversion.
    bool invertible = Tz::invertMat4d(g);
    Kr_1_1::Mat4d<double> t = g * toProject;
    invertible = invertible && Tz::invertMat4d(t);
    if (!invertible) {
        logBeamProfile(Kr_1_1::String(L"Singular transformation of the sphere fit."), host::log::Error, __LINE__);
        return 3;
    }
    const Kr_1_1::Vec3d<double> centre =
        t.transformPoint(fit ? Tz::attrVec3dValue(Tz::attrAt(fit, 16)) : Kr_1_1::Vec3d<double>());
    // Taken over unscaled, which presumes that t keeps lengths.
    const double radius = fit ? Tz::attrDoubleValue(Tz::attrAt(fit, 17)) : 0.0;

    std::unique_ptr<Tz::SphereFitErrorWithResponseFunction> visitor;
    try {
        visitor = std::make_unique<Tz::SphereFitErrorWithResponseFunction>(
            centre, radius, Kr_1_1::SmartPtr<Tz::PointSet>(pointSet), 4, 0.1);
    } catch (const Tz::InternalErrorException& e) {
        logBeamProfile(e.getDesc(), host::log::Warning, __LINE__);
        return 3;
    }
    try {
        Tz::SelectionEntry* source = selection->getPointDataSource();
        const Kr_1_1::SmartPtr<Tz::PtDataScan> access = selection->getAccessObject();
        // Taken before the data interface is handed over and held through the whole visit; the end
        // of the try block lets go of it.
        Tz::PtDataAccessLock lock(access.get(), Tz::PtDataAccess::LOCK_WRITE, 2);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        visitor->setPointDataInterf(selection->getPointDataInterf(), true);
        source->visit(*visitor, true);
    } catch (const Tz::InternalErrorException& e) {
        logBeamProfile(e.getDesc(), host::log::Error, __LINE__);
        return 3;
    }
    return visitor->hasEnoughPoints() ? 0 : 48;
}

} // namespace SphereFit

namespace {

// Puts a folder taken out of its parent back on every way out.
class FolderBack {
public:
    FolderBack(Kr_1_1::SmartPtr<Tz::Object> parent, Kr_1_1::SmartPtr<Tz::Object> folder)
        : parent_(std::move(parent)), folder_(std::move(folder))
    {
    }
    ~FolderBack() { putBack(); }
    FolderBack(const FolderBack&) = delete;
    FolderBack& operator=(const FolderBack&) = delete;
    // True when it is back (or never left).
    bool putBack()
    {
        if (!parent_)
            return true;
        bool back = parent_->addChild(folder_, Tz::Object::ADD_CHILD);
        if (!back)  // a second try, so that the folder and its scans stay in the tree
            back = parent_->addChild(folder_, Tz::Object::ADD_CHILD);
        // Makes the guard a one-shot, so the destructor does not add the folder again after an
        // explicit putBack().
        parent_ = nullptr;
        return back;
    }

private:
    Kr_1_1::SmartPtr<Tz::Object> parent_;
    Kr_1_1::SmartPtr<Tz::Object> folder_;
};

// Keeps the first error: a result that toErrorResult() counts as one stays, otherwise the new
// error takes its place. A filing failure thus does not hide an earlier payload failure.
int withError(int result, int error)
{
    return Tz::toErrorResult(result) != 0 ? result : error;
}

Kr_1_1::SmartPtr<Tz::PtSetFolder> asFolder(Tz::Object* object)
{
    if (!object || !object->isKindOf(Tz::PtSetFolder::Class()))
        return nullptr;
    return Kr_1_1::SmartPtr<Tz::PtSetFolder>(static_cast<Tz::PtSetFolder*>(object));
}

// Needs a non-null root. The new scan gives way: it gets a fresh value for whichever of its two
// ids clashes, and the scans in the tree keep theirs. The scan itself is skipped, as it would
// clash with itself if it already lay in the tree.
void makeIdentifiersUnique(Tz::RootObject* root, Tz::PtSetObject& scan)
{
    Tz::CreateList<Tz::PtSetObject> list;
    root->classTypeVisitor(list, Tz::PtSetObject::Class(), 1);
    bool scanIdClash = false;
    bool uuidClash = false;
    const Tz::Uuid scanId = scan.getScanId();
    const Tz::Uuid uuid = scan.getUuid();
    for (const auto& other : list.objects()) {
        if (other.get() == &scan)
            continue;
        scanIdClash = scanIdClash || other->getScanId() == scanId;
        uuidClash = uuidClash || other->getUuid() == uuid;
    }
    if (scanIdClash)
        scan.setScanId(Tz::Uuid::generate());
    if (uuidClash)
        scan.setUuid(Tz::Uuid::generate());
}

} // namespace

// Files the scan by its group id: into the group folder of a present scan, into a new group folder
// with it, or else into the scan folder. added is set when the scan got into the tree, and the
// result may still be an error then, such as a payload that did not load. hold must be the
// caller's live hold, since it is let go for the payload load.
int addScanToTree(Tz::RootObject* root, Kr_1_1::SmartPtr<Tz::PtSetObject> scanObject,
                  Kr_1_1::SmartPtr<Tz::Object>& added, Tz::AllocMain& hold)
{
    if (!scanObject)
        return RESULT_NOT_ADDED;
    const Kr_1_1::SmartPtr<Scan2DataBase> scan = scanOf(*scanObject);
    if (root)
        makeIdentifiersUnique(root, *scanObject);
    if (!scan)
        return RESULT_NOT_ADDED;

    int result = 0;
    const Kr_1_1::SmartPtr<const Tz::ScannerParam> record = scan->getScannerParam();
    if (record && scan->hasRawStreams()) {
        // Copied before the hold is let go, which lasts until the end of this block. A failed load
        // is noted and the scan is filed all the same.
        const Kr_1_1::String path = scan->fileInfo.stringPath;
        Tz::ReleaseAllocMain unheld(hold);
        if (Tz::loadPayload(path, *record, *scanObject) != 0)
            result = RESULT_NO_PAYLOAD;
    }

    const Tz::Uuid group =
        record ? Tz::attrUuidValue(record->fieldAt(Tz::Scan2DataScanGroups::GROUP_ID_ATTR)) : Tz::Uuid();
    Kr_1_1::SmartPtr<Tz::PtSetObject> present;
    if (root)
        present = Tz::Scan2DataScanGroups::findScanOfGroup(Kr_1_1::SmartPtr<Tz::Object>(root), group);
    // A present scan that lies in no point-set folder (or has no parent) is filed as if it
    // were not there.
    Kr_1_1::SmartPtr<Tz::PtSetFolder> folder = present ? asFolder(present->getParent()) : nullptr;
    if (folder) {
        // A group folder carries the group id as its uuid. Another uuid means that the present
        // scan does not lie in its group's folder yet, so one is created from both scans.
        if (folder->getUuid() != group) {
            // The payload's result is not merged: the group folder's creation decides.
            const int created = Tz::Scan2DataScanGroups::createScanGroupFolder(scanObject, folder, present);
            if (created == 0)
                added = Kr_1_1::SmartPtr<Tz::Object>(scanObject.get());
            return created;
        }
        // The parent is fetched before the removal, for the guard to return the folder to. While
        // the folder is out of the tree, the smart pointers keep it alive.
        Kr_1_1::SmartPtr<Tz::Object> parent(folder->getParent());
        if (parent)
            parent->removeChild(folder.get(), false);
        FolderBack back(parent, Kr_1_1::SmartPtr<Tz::Object>(folder.get()));
        if (folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(scanObject.get()), Tz::Object::ADD_CHILD_DETACH)) {
            Tz::Scan2DataScanGroups::prepareGroupedScan(scanObject);
            Tz::Scan2DataScanGroups::renameGroupFromScans(folder.get());
            added = Kr_1_1::SmartPtr<Tz::Object>(scanObject.get());
            // Called here and not left to the destructor, which could not report a folder that
            // failed to return.
            if (!back.putBack())
                result = withError(result, RESULT_NOT_ADDED);
        } else {
            result = withError(result, RESULT_NOT_ADDED);
        }
        return result;
    }

    Kr_1_1::SmartPtr<Tz::PtSetFolder> target = Tz::ModelStorage::inquireScanFolder(root);
    // A scan that joins no group on this path should not land in a foreign one, so the loop climbs
    // out of scan groups: from a group inside an ordinary folder it goes up to that folder. It
    // stops early where the parent is no point-set folder.
    while (target && Tz::Scan2DataScanGroups::isPtSetFolderAScanGroup(target)) {
        Kr_1_1::SmartPtr<Tz::PtSetFolder> up = asFolder(target->getParent());
        if (!up)
            break;
        target = up;
    }
    if (target && target->addChild(Kr_1_1::SmartPtr<Tz::Object>(scanObject.get()), Tz::Object::ADD_CHILD_DETACH))
        added = Kr_1_1::SmartPtr<Tz::Object>(scanObject.get());
    else
        result = withError(result, RESULT_SCAN_FOLDER);
    return result;
}

namespace PtSetColorizer {

// An isOrvixScan() object passes without any picture object below it; others need at least one.
// evaluateApplyPictures() answers false for the former.
bool evaluateColorization(const Tz::PointSet* pointSet)
{
    Tz::PtSetObject* object = pointSet ? pointSet->getContainer() : nullptr;
    if (!object)
        return false;
    Tz::AllocMain hold(false);
    if (Tz::isOrvixScan(*object))
        return true;
    return countBelow(*object, Tz::Picture::Class(), 0) > 0;
}

bool evaluateApplyPictures(const Tz::PointSet* pointSet)
{
    if (!pointSet || pointSet->isKindOf(Tz::PhotoData::Class()))
        return false;
    Tz::PtSetObject* object = pointSet->getContainer();
    if (!object)
        return false;
    Tz::AllocMain hold(false);
    if (Tz::isOrvixScan(*object))
        return false;
    return countBelow(*object, Tz::Picture::Class(), 0) > 0;
}

} // namespace PtSetColorizer

namespace VellumBuilder {

// Appends to modes without clearing it. The mode bit of value 4 adds a pair with true, that of
// value 8 one with false, and both together raise the numbers by one: 4 gives (4, true), 8 gives
// (2, false), 12 gives (5, true) and (3, false).
int enforcedColorModes(const Tz::PointSet* pointSet, std::vector<std::pair<int, bool>>& modes)
{
    if (!pointSet)
        return RESULT_NOT_ADDED;
    Tz::PtDataAccessLock lock(pointSet->const_scan().get(), Tz::PtDataAccess::LOCK_READ, 2);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    const int m = pointSet->getColorMode();
    const int both = (m & 0xC) == 0xC ? 1 : 0;
    if (m & 4)
        modes.emplace_back(4 + both, true);
    if (m & 8)
        modes.emplace_back(2 + both, false);
    return 0;
}

namespace {

// Loads the scan for the web publishing builder, with the colour mode it asked for while the
// handle lives; unloads and restores when it goes.
class ScanLoadHandle : public Tz::VellumBuilder::HandleLoadData {
public:
    ScanLoadHandle(Kr_1_1::SmartPtr<Tz::PtSetObject> object, int colorMode, bool enforce)
        : object_(std::move(object)), colorMode_(colorMode), enforce_(enforce)
    {
    }
    ~ScanLoadHandle() override
    {
        // The old mode comes back before the override flag goes and before the data is unloaded.
        // overridden_ is still false when load() changed nothing, so a refused lock leaves nothing
        // to undo.
        if (overridden_ && scan_) {
            // Without the point data lock: a refusal here would leave the mode overridden.
            Tz::AllocMain hold(true);
            scan_->setColorMode(colorMode_);
            scan_->pointSetFlags.fetch_and(static_cast<uint16_t>(~Tz::PointSet::PS_COLOR_MODE_OVERRIDE));
        }
        if (object_)
            object_->unloadData(false);
    }

    Tz::IOMessages::IOResult getResult() const override { return result_; }

    void load(int loadArgument)
    {
        if (!object_)
            return;
        if (object_->isLoaded())
            object_->unloadData(false);
        scan_ = scanOf(*object_);
        if (scan_ && enforce_) {
            Tz::PtDataAccessLock lock(scan_->const_scan().get(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 2);
            // The mode stays untouched and loadData() is not called; the caller sees the lock's
            // status in getResult().
            if (lock.getStatus() != 0) {
                result_ = lock.getStatus();
                return;
            }
            Tz::AllocMain hold(true);
            const int before = scan_->getColorMode();
            scan_->pointSetFlags.fetch_or(Tz::PointSet::PS_COLOR_MODE_OVERRIDE);
            // Takes the two bits of 0x30 from the requested mode and the rest from the present
            // one: 0x1C before and 0x20 requested differ by 0x3C, masked 0x30, which makes 0x2C.
            scan_->setColorMode(before ^ ((before ^ colorMode_) & 0x30));
            // From here on colorMode_ holds the mode to restore, no longer the requested one.
            colorMode_ = before;
            overridden_ = true;
        }
        // Runs after the exclusive lock and the hold are gone, as both end with the block above.
        result_ = object_->loadData(loadArgument);
    }

private:
    Kr_1_1::SmartPtr<Tz::PtSetObject> object_;
    int colorMode_;
    bool enforce_;
    Tz::IOMessages::IOResult result_ = 0;
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    bool overridden_ = false;
};

} // namespace

// Returns a handle even when loading failed, so the caller has to ask getResult(). Dropping the
// handle unloads the data and restores the mode, so it must outlive the use of the loaded scan.
std::unique_ptr<const Tz::VellumBuilder::HandleLoadData> createHandleLoadData(Kr_1_1::SmartPtr<Tz::PtSetObject> scan,
                                                                              int colorMode, int loadArgument,
                                                                              bool enforce)
{
    auto handle = std::make_unique<ScanLoadHandle>(std::move(scan), colorMode, enforce);
    handle->load(loadArgument);
    return handle;
}

} // namespace VellumBuilder

namespace Filtering {
namespace {

// Filters see the reflectance before the signal-loss compensation. The getter holds the scan,
// so it stays valid when the host lets go of the scan first. A filter makes one per pass, so
// whether the calibration compensates is asked once, when it is made: without compensation
// the stored reflection is the answer and no point pays for the calibration's lock.
class ScanReflectionGetter : public Tz::PointSetOps::Filtering::ReflectionGetter {
public:
    explicit ScanReflectionGetter(const Tz::Scan2DataBase* scan)
        : scan_(scan), compensated_(scan->compensatesSignalLoss())
    {
    }
    int getReflection(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& pt) const override
    {
        if (pt.color.hasColor() || !compensated_)
            return Tz::scanPtReflection(pt);
        return scan_->getNonCompensatedIntensity(pt);
    }

private:
    Kr_1_1::SmartPtr<const Tz::Scan2DataBase> scan_;
    bool compensated_;
};

} // namespace

// Null for a point set that is no scan, so the caller has to be ready for no getter.
std::unique_ptr<Tz::PointSetOps::Filtering::ReflectionGetter> reflectionGetter(const Tz::PointSet* pointSet)
{
    const Scan2DataBase* scan = pointSet ? dynamic_cast<const Scan2DataBase*>(pointSet) : nullptr;
    if (!scan)
        return nullptr;
    return std::make_unique<ScanReflectionGetter>(scan);
}

} // namespace Filtering

namespace OctreeBuilding {

// Scan resolution times camera resolution over 3264, for example 2 * 1632 / 3264 = 1. The cast
// comes first, so the product is a floating-point one and cannot overflow an int. -1 means no
// factor: no scan, or a camera resolution that is missing or 0.
double calculateInterpolationFactor(Tz::PointSet* pointSet)
{
    const auto* scan = dynamic_cast<const Scan2DataBase*>(pointSet);
    if (!scan)
        return -1.0;
    const std::optional<int> resolution = cameraResolution(*scan);
    if (!resolution || *resolution == 0)
        return -1.0;
    return static_cast<double>(scan->getScanResolution()) * *resolution / 3264.0;
}

} // namespace OctreeBuilding

namespace NodeProcessing {

// True for a null scan. False for isOrvixScan() objects and for a scan with raw streams that has
// at least one documentation object below it.
bool eval(Tz::PtSetObject* scan)
{
    if (!scan)
        return true;
    Tz::AllocMain hold(false);
    if (Tz::isOrvixScan(*scan))
        return false;
    return !(scan->hasRawStreams() && countBelow(*scan, Tz::DocumentationObject::Class(), 1) > 0);
}

} // namespace NodeProcessing

namespace PreProcess {

// Collects the ids of the isOrvixScan() objects and hands them to doPerform() in one call, after
// the hold has ended with the inner block. A listed object that is no PtSetObject returns 95
// before anything has been processed, and without ids the result is 0.
Tz::IOMessages::IOResult execPreprocess(Tz::Object* object)
{
    if (!object)
        return 0;
    std::vector<Kr_1_1::String> uuids;
    {
        Tz::AllocMain hold(false);
        Tz::CreateList<Tz::Object> list;
        object->classTypeVisitor(list, Tz::PtSetObject::Class(), 1);
        for (const auto& listed : list.objects()) {
            const auto* scan = dynamic_cast<const Tz::PtSetObject*>(listed.get());
            if (!scan)
                return RESULT_NOT_A_SCAN_OBJECT;
            if (Tz::isOrvixScan(*scan))
                uuids.push_back(Kr_1_1::String(Tz::attrUuidValue(scan->fieldAt(SCAN_ID)).str()));
        }
    }
    if (uuids.empty())
        return 0;
    int result = 0;
    for (const auto& [uuid, code] : Tz::doPerform(nullptr, nullptr, uuids))
        result = Tz::combineResults(result, code);
    return result;
}

} // namespace PreProcess

} // namespace KelvoDataOps
