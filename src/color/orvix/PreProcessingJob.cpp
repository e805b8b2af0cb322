/*
 * Gives calibration scans that share a mount with the selected scans a calibration for the current
 * imaging library, both attached and stored. perform turns the JSON request into UUID texts and
 * the outcome into an error object; doPerform resolves the texts to mount ids, picks the matching
 * scans and runs preProcess on them one after another. preProcess copies between store and scan
 * when one side has a calibration and computes one when neither has. The computation loads the
 * scan, renders a panorama and hands it to the library through a sampler, while scope objects undo
 * the load, finish the progress and release the global block on each exit.
 */
#include "color/orvix/PreProcessingJob.h"

#include "color/V6Colorizer.h"
#include "color/orvix/ColoringInput.h"
#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/PointSetColorizer.h"
#include "color/orvix/SourceSpecification.h"
#include "core/Results.h"
#include "scan/Scan2DataBase.h"

#include "host/model/OperationRegistries.h"
#include "host/model/AllocMain.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/RootObject.h"
#include "host/services/EvlogMessage.h"
#include "host/services/PartialProgress.h"

#include <json/reader.h>
#include <opencv2/core.hpp>

#include <set>
#include <sstream>

namespace Tz {

namespace {

// These codes end up as values in the results map, where 0 means success and is dropped by perform
// before the error object is built.
constexpr int RESULT_CANCELLED = 23;
constexpr int RESULT_NO_PANORAMA = 249;
constexpr int RESULT_CALIBRATION_FAILED = 278;
constexpr int RESULT_NOT_STORED = 279;
constexpr int RESULT_UNSAVED = 3;

constexpr uint32_t APP_PREFER_COLOUR = 26;
// Tested as a bit of the colour mode, not as a whole value: mode 12 has it (12 & 8 = 8), mode 7
// does not (7 & 8 = 0).
constexpr int COLOR_MODE_NO_LOAD = 8;

constexpr const char* SOURCE = __FILE__;

void logText(int level, const char* text, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, __LINE__, function);
}

void logException(const char* text, const char* what, const char* function)
{
    auto m = std::make_shared<Evlog::Message>(Evlog::Message::map());
    m->set("exception", Evlog::Message::text(what));
    Models::logCustomizedMsgOnline(host::log::Error, function, text,
                                   std::shared_ptr<const Evlog::Message>(std::move(m)), host::LogKind::Exception);
}

// Sets the progress to 1 when it goes, whatever happened.
struct Complete {
    // Not owned: the shared pointer it was taken from has to outlive this object. Null is allowed
    // and makes the destructor do nothing.
    IProgress* progress;
    ~Complete()
    {
        if (progress)
            progress->setProgress(1.0);
    }
};

// The progress bar's global block for a scope.
class GlobalBlock {
public:
    GlobalBlock() : bar_(ProgressBar::ProgressBarControl::theBar())
    {
        if (bar_)
            bar_->enterGlobalBlock();
    }
    ~GlobalBlock()
    {
        // The block is left only on the bar it was entered on. If the current bar has changed or
        // gone in the meantime, the stored pointer is compared but not dereferenced.
        if (bar_ && bar_ == ProgressBar::ProgressBarControl::theBar())
            bar_->leaveGlobalBlock();
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

private:
    ProgressBar::ProgressBarControl* bar_;
};

// Unloads the scan at the end of the scope when it holds data and `armed`.
class UnloadAtEnd {
public:
    explicit UnloadAtEnd(PtSetObject& scan) : scan_(scan) {}
    ~UnloadAtEnd()
    {
        if (armed && scan_.isLoaded())
            scan_.unloadData(false);
    }
    UnloadAtEnd(const UnloadAtEnd&) = delete;
    UnloadAtEnd& operator=(const UnloadAtEnd&) = delete;
    // Off until the owner decides, so a scan that was already loaded on entry stays loaded when
    // the scope ends.
    bool armed = false;

private:
    PtSetObject& scan_;
};

bool hasUnsavedChanges(const PtSetObject& scan)
{
    // A scan without a point set counts as unchanged.
    const Kr_1_1::SmartPtr<PointSet> points = scan.getPointSet();
    return points && points->isModified();
}

// Whether an attached calibration text is one of this library version.
bool isCurrentCalibration(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    // The object check has to come before the lookup, because indexing another kind of JSON value
    // by key is an error in the library. Text that does not parse is simply not current.
    if (!Json::parseFromStream(builder, in, &value, &errors) || !value.isObject())
        return false;
    // A missing key yields a null value here, which fails the string test below. The comparison is
    // on the end of the string, so text in front of the library's version description does not
    // matter.
    const Json::Value& version = value["version"];
    return version.isString() && version.asString().ends_with(Imvex::ComputeEngine::Version::description);
}

std::vector<Kr_1_1::SmartPtr<PtSetObject>> scansOfProject()
{
    std::vector<Kr_1_1::SmartPtr<PtSetObject>> scans;
    const Kr_1_1::SmartPtr<RootObject> root = Models::theRoot();
    if (!root)
        return scans;
    // The filter accepts nothing but PtSetObject, and the static_cast further down depends on
    // that. The const_cast is needed because the list hands out const objects while callers load
    // and modify the scans.
    ConstCreateFilterObjList list([](const Object& o) { return dynamic_cast<const PtSetObject*>(&o) != nullptr; });
    {
        AllocMain hold(false);
        root->structureVisitor(list, 1);
    }
    for (const auto& o : list.objects())
        scans.emplace_back(const_cast<PtSetObject*>(static_cast<const PtSetObject*>(o.get())));
    return scans;
}

// The scan of that object identity, else the scan of that scan id (what the frame's
// pre-processing and the scans' records name).
Kr_1_1::SmartPtr<PtSetObject> findScan(const ModelContext& context, const Uuid& id)
{
    {
        // Object identity is tried first because it is a direct lookup; the scan id needs a walk
        // over the whole project.
        AllocMain hold(false);
        if (auto* scan = dynamic_cast<PtSetObject*>(context.findObject(id).get()))
            return Kr_1_1::SmartPtr<PtSetObject>(scan);
    }
    for (const auto& scan : scansOfProject()) {
        AllocMain hold(false);
        if (scan->getScanId() == id)
            return scan;
    }
    return nullptr;
}

std::set<std::string> mountIdsOf(const std::vector<Kr_1_1::String>& uuids)
{
    // A set, so several selected scans on one mount lead to one entry, and its calibration scans
    // are processed once.
    std::set<std::string> mounts;
    const Kr_1_1::SmartPtr<ModelContext> context = Models::context(-1);
    if (!context)
        return mounts;
    for (const Kr_1_1::String& text : uuids) {
        const std::optional<Uuid> id = Uuid::fromStr(text);
        if (!id)
            continue;
        // A nil UUID is not looked up at all, so it cannot match a scan whose own id is nil.
        const Kr_1_1::SmartPtr<PtSetObject> scan = id->isNil() ? nullptr : findScan(*context, *id);
        if (!scan || !Orvix::isOrvixScan(*scan))
            continue;
        const std::optional<Orvix::DeviceInfo> device = Orvix::extractDeviceInfo(*scan);
        // An unreadable mount id costs only this scan: it is logged and the remaining ones still
        // count.
        if (!device || device->mountId.empty()) {
            logText(host::log::Notice, "Failed to read mount id of Orvix scan.", "Tz::OrvixPreProcessingHttpJob::doPerform");
            continue;
        }
        mounts.insert(device->mountId);
    }
    return mounts;
}

std::vector<Kr_1_1::SmartPtr<PtSetObject>> matchingCalibrationScans(const std::set<std::string>& mounts)
{
    std::vector<Kr_1_1::SmartPtr<PtSetObject>> scans;
    for (const auto& scan : scansOfProject()) {
        if (!Orvix::isOrvixCalibrationScan(*scan))
            continue;
        const std::optional<Orvix::DeviceInfo> device = Orvix::extractDeviceInfo(*scan);
        if (!device || device->mountId.empty()) {
            logText(host::log::Notice, "Failed to read mount id of Orvix calibration scan.",
                    "Tz::OrvixPreProcessingHttpJob::doPerform");
            continue;
        }
        if (mounts.count(device->mountId))
            scans.push_back(scan);
    }
    return scans;
}

} // namespace

void OrvixPreProcessingError::toJson(Json::Value& value) const
{
    // Replaces whatever the value held. The entries follow the map's key order, and with no
    // failures "Failed" is still an array, just an empty one.
    value = Json::Value(Json::objectValue);
    value["Type"] = "OrvixPreProcessingError";
    Json::Value failed(Json::arrayValue);
    for (const auto& [name, code] : failed_) {
        Json::Value e(Json::objectValue);
        e["ErrorCode"] = code;
        e["Name"] = name.toUtf8();
        failed.append(e);
    }
    value["Failed"] = failed;
}

std::unique_ptr<IError> OrvixPreProcessingHttpJob::perform(std::shared_ptr<IProgress> progress,
                                                           std::shared_ptr<ICancelInfo> cancel,
                                                           const Json::Value& request, Json::Value&)
{
    try {
        if (cancel && cancel->isCancelled())
            return std::make_unique<CancellationError>();
        if (!request.isObject() || !request.isMember("selectedScansUuids") || request["selectedScansUuids"].isNull())
            return std::make_unique<MissingElementError>(Kr_1_1::String("selectedScansUuids"));
        const Json::Value& selected = request["selectedScansUuids"];
        std::vector<Kr_1_1::String> uuids;
        // A value that is no array leaves the list empty; doPerform then finds no mounts and the
        // job ends with null.
        if (selected.isArray())
            for (const Json::Value& e : selected)
                if (e.isString())
                    uuids.emplace_back(e.asString());
        OrvixPreProcessingResults results = doPerform(std::move(progress), std::move(cancel), uuids);
        // Only failures are reported. With the outcomes A: 0 and B: 249, just B remains; if both
        // were 0 the map is empty and null is returned.
        std::erase_if(results, [](const auto& entry) { return entry.second == 0; });
        if (results.empty())
            return nullptr;
        return std::make_unique<OrvixPreProcessingError>(std::move(results));
    } catch (const std::exception& e) {
        logException("Orvix pre-processing failed.", e.what(), "Tz::OrvixPreProcessingHttpJob::perform");
    } catch (...) {
        logException("Orvix pre-processing failed.", "unknown exception", "Tz::OrvixPreProcessingHttpJob::perform");
    }
    // Reached only after an exception. The name is empty because the failure is not tied to one
    // scan, and outcomes gathered before it are not reported.
    return std::make_unique<OrvixPreProcessingError>(OrvixPreProcessingResults{{Kr_1_1::String(""), RESULT_CALIBRATION_FAILED}});
}

OrvixPreProcessingResults OrvixPreProcessingHttpJob::doPerform(std::shared_ptr<IProgress> progress,
                                                               std::shared_ptr<ICancelInfo> cancel,
                                                               const std::vector<Kr_1_1::String>& scanUuids)
{
    OrvixPreProcessingResults results;
    const std::set<std::string> mounts = mountIdsOf(scanUuids);
    if (mounts.empty())
        return results;
    logText(host::log::ResultCode, "Orvix Preprocess perform started", "Tz::OrvixPreProcessingHttpJob::doPerform");
    const std::vector<Kr_1_1::SmartPtr<PtSetObject>> scans = matchingCalibrationScans(mounts);
    // Each scan gets an equal part of the progress: with four scans the share is 0.25. The empty
    // case avoids a division by zero.
    const double share = scans.empty() ? 1.0 : 1.0 / static_cast<double>(scans.size());
    for (const auto& scan : scans) {
        const auto part = std::make_shared<PartialProgress>(progress, share);
        int r;
        {
            // The inner scope fills this scan's part before the next one starts, even when
            // preProcess returns early or throws.
            const Complete complete{part.get()};
            r = preProcess(part, cancel, *scan);
        }
        const Kr_1_1::String name = scan->getName();
        // Scan names need not be unique. emplace keeps an existing entry, so the new code is
        // merged into it rather than lost.
        const auto [it, inserted] = results.emplace(name, r);
        if (!inserted)
            it->second = combineResults(it->second, r);
    }
    return results;
}

IOMessages::IOResult OrvixPreProcessingHttpJob::preProcess(std::shared_ptr<IProgress> progress,
                                                           std::shared_ptr<ICancelInfo> cancel,
                                                           PtSetObject& scan)
{
    const std::vector<std::string> stored = OrvixFileStore::getCalibWithUUIDandIMlibVer(scan);
    std::vector<std::string> tree;
    (void)Orvix::getCalibrationsFromTree(scan, tree);
    // Only attached calibrations of the current library version count. A scan that carries just
    // older ones is treated as having none.
    std::vector<std::string> attached;
    for (std::string& t : tree)
        if (isCurrentCalibration(t))
            attached.push_back(std::move(t));

    if (stored.empty() && attached.empty())
        return computeAndAttachCalibration(scan, std::move(progress), std::move(cancel));
    // Stays 0 when both sides have a calibration, since neither branch runs. In the loops a
    // failure is merged in and the remaining texts are still handled.
    int result = 0;
    if (stored.empty()) {
        for (const std::string& t : attached)
            if (!OrvixFileStore::addCalibration(scan, std::vector<char>(t.begin(), t.end())))
                result = combineResults(result, RESULT_NOT_STORED);
    } else if (attached.empty()) {
        for (const std::string& t : stored)
            result = combineResults(result, Orvix::attachCalibration(scan, std::vector<char>(t.begin(), t.end())));
    }
    return result;
}

IOMessages::IOResult OrvixPreProcessingHttpJob::computeAndAttachCalibration(PtSetObject& scan,
                                                                            std::shared_ptr<IProgress> progress,
                                                                            std::shared_ptr<ICancelInfo> cancel)
{
    constexpr const char* FUNCTION = "Tz::OrvixPreProcessingHttpJob::computeAndAttachCalibration";
    const GlobalBlock block;
    const Complete complete{progress.get()};
    // Turned away before any work, because the load below first unloads a scan that is already
    // loaded.
    if (scan.isLoaded() && hasUnsavedChanges(scan)) {
        logText(host::log::Warning, "Orvix calibration scan has unsaved changes; not pre-processed.", FUNCTION);
        return RESULT_UNSAVED;
    }
    Orvix::initializeIMLib();
    // The three parts add up to 0.95; the rest is filled by the Complete object on leaving.
    const auto load = std::make_shared<PartialProgress>(progress, 0.05);
    const auto panorama = std::make_shared<PartialProgress>(progress, 0.45);
    const auto library = std::make_shared<PartialProgress>(progress, 0.45);

    // Has to be read before the load, which changes the state.
    const bool loadedBefore = scan.isLoaded();
    UnloadAtEnd unload(scan);
    if (const int r = loadScanForPreProcessing(scan); r != 0) {
        // Armed on failure too, so data left by a partly failed load is dropped unless the scan
        // was loaded on entry.
        unload.armed = !loadedBefore;
        return r;
    }
    unload.armed = !loadedBefore;
    try {
        load->setProgress(1.0);

        std::vector<cv::Mat> images;
        const std::function<bool()> cancelled = [cancel] { return cancel && cancel->isCancelled(); };
        const int p = CompensatedColorizer::createFullResolutionPanorama(
            scan, images, panorama, cancelled, false, true, cv::Scalar(255, 255, 255), cv::Mat(),
            std::make_unique<V6Colorizer>(&scan));
        // The emptiness tests come before front() is used. The sampler steps three bytes per
        // pixel, so any type but 8-bit with three channels is refused.
        if (p != 0 || images.empty() || images.front().empty() || images.front().type() != CV_8UC3)
            return RESULT_NO_PANORAMA;
        const cv::Mat pano = images.front();

        Imvex::Coloring::Input input;
        Orvix::ImageStreams streams;
        if (const int r = Orvix::initializeInput(scan, input, streams); r != 0)
            return r;
        // Set after initializeInput so that these values are the ones the library sees.
        input.option = false;
        input.calibrationMode = 2;
        input.panoramaWidth = pano.cols;
        input.panoramaHeight = pano.rows;
        // Captures the matrix by value: the copy shares the pixels and keeps them alive as long as
        // the library holds the sampler. Cells outside the panorama give a default pixel.
        input.panoramaSampler = [pano](int2 cell) {
            Imvex::Imaging::Pixel::RGBA32 px;
            if (cell.x < 0 || cell.y < 0 || cell.x >= pano.cols || cell.y >= pano.rows)
                return px;
            // For cell (10, 2) this points 30 bytes into row 2. The bytes are in OpenCV's blue,
            // green, red order.
            const uchar* p = pano.ptr<uchar>(cell.y) + static_cast<size_t>(cell.x) * 3;
            px.b = p[0];
            px.g = p[1];
            px.r = p[2];
            px.a = 0xFF;
            return px;
        };
        ProgressBar::setTotalNum(0);
        const auto callback = [library](const Imvex::Utility::ProgressStatus& status) {
            library->setProgress(status.fraction);
            // Throwing is how a skip gets out of the library call; the first handler below turns
            // it into 23.
            if (ProgressBar::isOperationSkipped())
                throw Orvix::CancelObject{};
        };
        Imvex::Coloring::Output output = Imvex::Coloring::colorizeScan(std::move(input), callback);
        library->setProgress(1.0);
        // The image streams are kept until the library call has returned.
        streams.clear();

        // The store gets this buffer first, because the attachment then takes it by move.
        std::vector<char> bytes(output.calibration.begin(), output.calibration.end());
        (void)OrvixFileStore::addCalibration(scan, bytes);
        return Orvix::attachCalibration(scan, std::move(bytes));
    } catch (const Orvix::CancelObject&) {
        logText(host::log::ResultCode, "Canceled Orvix colorization.", FUNCTION);
        return RESULT_CANCELLED;
    } catch (const Imvex::Coloring::CalibrationFailed& e) {
        logException("Failed to compute Orvix calibration.", e.what(), FUNCTION);
    } catch (const std::exception& e) {
        logException("Failed to colorize Orvix scan.", e.what(), FUNCTION);
    } catch (...) {
        logException("Failed to colorize Orvix scan.", "unknown exception", FUNCTION);
    }
    return RESULT_CALIBRATION_FAILED;
}

IOMessages::IOResult OrvixPreProcessingHttpJob::loadScanForPreProcessing(PtSetObject& scan)
{
    {
        AllocMain hold(false);
        const Kr_1_1::SmartPtr<PointSet> points = scan.getPointSet();
        if (points && (points->getColorMode() & COLOR_MODE_NO_LOAD) != 0)
            return 0;
    }
    if (scan.isLoaded()) {
        if (hasUnsavedChanges(scan)) {
            logText(host::log::Warning, "Orvix calibration scan has unsaved changes; not pre-processed.",
                    "Tz::OrvixPreProcessingHttpJob::loadScanForPreProcessing");
            return RESULT_UNSAVED;
        }
        if (const int r = scan.unloadData(false); r != 0)
            return r;
    }
    int previous = 0;
    {
        AllocMainAll all;
        if (const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings()) {
            // Remembered so that the user's setting can be put back after the load, on the normal
            // path and on an exception alike.
            previous = app->getAttrValue<int32_t>(APP_PREFER_COLOUR);
            app->set<int32_t>(APP_PREFER_COLOUR, 0);
        }
    }
    int r;
    try {
        r = scan.loadData(static_cast<int>(PointSet::getDefaultNumLoadPoints()));
    } catch (...) {
        // The setting is application-wide, so it is restored before the exception goes on to the
        // caller.
        AllocMainAll all;
        if (const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings())
            app->set<int32_t>(APP_PREFER_COLOUR, previous);
        throw;
    }
    {
        AllocMainAll all;
        if (const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings())
            app->set<int32_t>(APP_PREFER_COLOUR, previous);
    }
    return r;
}

} // namespace Tz
