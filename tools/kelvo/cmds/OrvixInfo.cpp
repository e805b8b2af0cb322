// orvix-info: what the panoramic camera accessory's code finds in a raw scan folder.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/OrvixStore.h"

#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/SourceSpecification.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "core/RawScanPaths.h"
#include "rawscan/PayloadIndex.h"
#include "rawscan/RawScanFolder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/imvex/Decode.h"
#include "host/imvex/Imvex.h"
#include "host/model/DataStore.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/services/ServiceLocator.h"
#include "host/services/Sha1.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvo::cli {

namespace {

// The scan below the project root for the command's run.
class TreeScope {
public:
    // Uses the current project root if there is one and otherwise installs a new one. The flag
    // records which case applied, so that the destructor clears the global root only when this
    // object set it.
    explicit TreeScope(Kr_1_1::SmartPtr<Tz::PtSetObject> scan) : scan_(std::move(scan))
    {
        root_ = Tz::Models::theRoot();
        if (!root_) {
            made_ = true;
            root_ = Kr_1_1::SmartPtr<Tz::RootObject>(new Tz::RootObject());
            Tz::Models::setTheRoot(root_);
        }
        root_->addChild(Kr_1_1::SmartPtr<Tz::Object>(scan_.get()), Tz::Object::ADD_CHILD);
    }
    // Undoes the constructor in reverse: the scan leaves the tree while the root is still held,
    // then lets go of its points, and last the root is reset if it was made here. The two members
    // keep both objects alive until this body has run.
    ~TreeScope()
    {
        root_->removeChild(scan_.get());
        scan_->setPointSet(nullptr);
        if (made_)
            Tz::Models::setTheRoot(nullptr);
    }
    // A copy would run the removal a second time for the same scan.
    TreeScope(const TreeScope&) = delete;
    TreeScope& operator=(const TreeScope&) = delete;

private:
    Kr_1_1::SmartPtr<Tz::PtSetObject> scan_;
    Kr_1_1::SmartPtr<Tz::RootObject> root_;
    bool made_ = false;
};

Json::Value texts(const std::vector<std::string>& list)
{
    // Starts as an array so that an empty list prints as [] and not as null.
    Json::Value out(Json::arrayValue);
    for (const std::string& t : list)
        out.append(t);
    return out;
}

// Searches the registry backwards, from value to name. Entries are compared by pointer, so a
// specification that is equal in content but isn't the registered object gives an empty name.
std::string specificationName(const Tz::Orvix::SourceSpecification::Pointer& s)
{
    using Tz::Orvix::SourceSpecification;
    // Held over the whole walk, because the registry is shared and a change during the iteration
    // could invalidate it; both returns release it.
    std::lock_guard lock(SourceSpecification::registryMutex);
    for (const auto& [name, p] : SourceSpecification::registry)
        if (p == s)
            return name;
    return {};
}

} // namespace

int orvixInfoCommand(Context& ctx)
{
    const std::optional<std::string> storeDir = ctx.args.value("store");
    const std::string given = ctx.args.required("FOLDER");
    ctx.args.done();
    if (storeDir && storeDir->empty())
        throw UsageError("--store wants a folder");
    // A mistyped store would read as an empty one.
    if (storeDir && !std::filesystem::is_directory(*storeDir))
        throw UsageError("--store: no such folder: " + *storeDir);

    // Made absolute and normalised because the last path component becomes the object's name
    // below. From /data, the argument scans/../s1 becomes /data/s1 and the name s1.
    const std::string absolute = std::filesystem::absolute(given).lexically_normal().string();
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan(new Tz::Scan2DataXYZ());
    scan->fileInfo.stringPath = Kr_1_1::String(absolute);
    if (!scan->hasRawStreams())
        throw InputError("no raw scan in " + given);
    // A null result from the detection isn't an error here; the command stops just for a detected
    // format 2.
    if (const auto paths = Tz::detectRawScanPaths(Kr_1_1::String(absolute).wstr()); paths && paths->getFormatNumber() == 2)
        throw InputError(given + " is a format-2 raw scan; the accessory's data comes with format 1");
    const int params = scan->loadParamsOfScanData();
    if (params != 0 || !scan->scanDataParam)
        throw std::runtime_error("the scanner parameters of " + given + " do not read (" + std::to_string(params) + ")");
    // One duplicate serves two users: the scan gets a const handle to it, while loadPayload below
    // receives the same object as a modifiable reference.
    const Kr_1_1::SmartPtr<Tz::ScannerParam> param(static_cast<Tz::ScannerParam*>(scan->scanDataParam->duplicate()));
    scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(param.get()));

    // An optional, so that without --store no scope is entered. It is declared ahead of the tree
    // scope and therefore ends after it, and the calibration lookups below run while it is in
    // force.
    std::optional<StoreScope> store;
    if (storeDir)
        store.emplace(std::make_shared<Tz::FolderDataStore>(std::filesystem::absolute(*storeDir)));

    const Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
    object->setName(Kr_1_1::String(std::filesystem::path(absolute).filename().string()));
    object->setScanId(recordingScanId(param.get(), absolute));
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    // Has to be a named object: a temporary would take the scan out of the tree again at the end
    // of this statement, before the payload and the lookups use it.
    const TreeScope inTree(object);
    // The result goes into the report without being tested, so a non-zero value doesn't keep the
    // rest from being examined.
    const int payload = Tz::loadPayload(Kr_1_1::String(absolute), *param, *object);

    namespace O = Tz::Orvix;
    Json::Value& result = ctx.out.result();
    result["folder"] = absolute;
    result["payloadResult"] = payload;
    // Remembered for the end: a folder without such a scan still gets its full report before the
    // command fails.
    const bool orvixScan = O::isOrvixScan(*object);
    result["orvixScan"] = orvixScan;
    result["calibrationScan"] = O::isOrvixCalibrationScan(*object);
    const O::SourceSpecification::Pointer spec = O::SourceSpecification::findSpecification(*object);
    // Null means that no specification matched; the name lookup isn't tried then.
    result["sourceKind"] = spec ? Json::Value(specificationName(spec)) : Json::Value();
    const std::optional<O::DeviceInfo> device = O::extractDeviceInfo(*object);
    if (device) {
        result["device"]["serialNumber"] = device->serialNumber;
        result["device"]["mountId"] = device->mountId;
    } else {
        result["device"] = Json::Value();
    }
    // The index as the stationary-scan source kind reads it, also when nothing matched.
    const O::StationaryScansOrvixSourceSpecification stationary;
    O::OrvixIndex index;
    const int indexResult = stationary.getIndex(*object, index);
    result["indexResult"] = indexResult;

    Imvex::Coloring::Input input;
    // May still be empty after prepareInput, and calling an empty std::function throws, hence the
    // test in the loop before it is called.
    std::function<bool(O::OrvixImage&)> initializer;
    stationary.prepareInput(*object, input, initializer);
    Json::Value images(Json::arrayValue);
    for (const auto& raw : stationary.findRawImages(*object)) {
        Json::Value e(Json::objectValue);
        O::OrvixImage image;
        // Set before the index lookup and the initializer call, since the name is the key for the
        // first and the only thing filled in on the image passed to the second.
        image.name = stationary.getImageName(*raw).toUtf8();
        e["name"] = image.name;
        const auto steps = index.horAngles.find(image.name);
        // Null covers two cases: the index couldn't be read, or it has no entry under this image
        // name. The end iterator is ruled out before it is dereferenced.
        e["steps"] = indexResult == 0 && steps != index.horAngles.end() ? Json::Value(steps->second) : Json::Value();
        if (initializer && initializer(image)) {
            Json::Value pose(Json::arrayValue);
            for (const double v : image.pose)
                pose.append(v);
            e["pose"] = pose;
        } else {
            e["pose"] = Json::Value();
        }
        // Lives to the end of the loop body, so the decoding below is covered as well. Being
        // declared before the stream, it is released after the stream is destroyed.
        const std::unique_lock<std::shared_mutex> lock = raw->getLock();
        const std::unique_ptr<std::istream> stream = raw->getStream(lock);
        e["stream"] = stream != nullptr;
        // A missing stream is turned into a result with an empty matrix and its own reason, so the
        // lines below need no special case; width and height are then 0.
        const host::imvex::DecodedImage decoded =
            stream ? host::imvex::decodeImage(*stream) : host::imvex::DecodedImage{cv::Mat(), "no stream"};
        e["decoded"] = static_cast<bool>(decoded);
        e["width"] = decoded.bgr.cols;
        e["height"] = decoded.bgr.rows;
        if (!decoded)
            e["why"] = decoded.why;
        images.append(e);
    }
    result["images"] = images;

    Json::Value calibrations(Json::objectValue);
    std::vector<std::string> tree;
    // The call fills the list that the next statement prints, so these two can't be swapped.
    calibrations["treeResult"] = O::getCalibrationsFromTree(*object, tree);
    calibrations["tree"] = texts(tree);
    calibrations["stored"] = texts(Tz::OrvixFileStore::getCalibWithUUIDandIMlibVer(*object));
    // An exception from this lookup becomes part of the report instead of ending the command.
    // "best" is null both for an empty answer and for a failure; "bestError" is present in the
    // second case only.
    try {
        const std::string best = Tz::OrvixFileStore::getCalibration(*object);
        calibrations["best"] = best.empty() ? Json::Value() : Json::Value(best);
    } catch (const std::exception& e) {
        calibrations["best"] = Json::Value();
        calibrations["bestError"] = e.what();
    }
    result["calibrations"] = calibrations;
    result["imagingLibrary"]["longString"] = Imvex::ComputeEngine::Version::longString;
    result["imagingLibrary"]["description"] = Imvex::ComputeEngine::Version::description;
    // Printed before the two checks below, so that the findings are visible even when the command
    // ends with an error.
    ctx.out.text() << renderText(result);

    // Comes before the index check, so a folder that fails both tests is reported as holding no
    // panoramic camera scan and not by its index result.
    if (!orvixScan)
        throw std::runtime_error(given + " holds no panoramic camera scan");
    if (indexResult != 0)
        throw std::runtime_error("the panoramic camera index gave " + std::to_string(indexResult));
    return EXIT_OK;
}

} // namespace kelvo::cli
