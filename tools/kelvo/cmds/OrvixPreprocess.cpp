// orvix-preprocess: calibrates the panoramic camera accessory on its mount from the
// calibration scans among the given raw scan folders, stores and attaches the calibrations.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/OrvixStore.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "color/orvix/PreProcessingJob.h"
#include "color/orvix/SourceSpecification.h"
#include "core/RawScanPaths.h"
#include "rawscan/PayloadIndex.h"
#include "rawscan/RawScanFolder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "host/model/AllocMain.h"
#include "host/model/DataStore.h"
#include "host/model/DelayedOperations.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/services/ServiceLocator.h"

#include <json/reader.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::cli {

namespace {

// The job's progress, passed on to the frame's and shown as a percentage on standard error.
class StderrProgress : public IProgress {
public:
    // Keeps a reference, so the frame's progress has to outlive this object.
    explicit StderrProgress(IProgress& frame) : frame_(frame) {}
    // Ends the line that the carriage returns kept rewriting. If nothing was shown, last_ is still
    // -1 and no empty line appears.
    ~StderrProgress() override
    {
        if (last_ >= 0)
            std::fprintf(stderr, "\n");
    }
    // The percentage comes from what the frame reports back, not from the argument, so both
    // displays agree. It is rounded to the nearest whole number: 0.426 gives 42.6 + 0.5 = 43.1,
    // shown as 43. Unchanged values aren't printed again, which keeps many small steps from
    // flooding the terminal; the first call prints even 0, as last_ starts at -1.
    void setProgress(double fraction) override
    {
        frame_.setProgress(fraction);
        const int percent = static_cast<int>(frame_.getProgress() * 100.0 + 0.5);
        if (percent != last_) {
            last_ = percent;
            std::fprintf(stderr, "\rorvix-preprocess %3d%%", percent);
            std::fflush(stderr);
        }
    }
    // Goes through setProgress so that relative steps reach the display too: from 0.25, a delta of
    // 0.1 sets 0.35.
    void advance(double delta) override { setProgress(frame_.getProgress() + delta); }
    double getProgress() const override { return frame_.getProgress(); }
    void setText(const Kr_1_1::String& text) override { frame_.setText(text); }
    Kr_1_1::String getText() const override { return frame_.getText(); }

private:
    IProgress& frame_;
    int last_ = -1;
};

// The folders' scans below a project root of the run's own; the data loads when the job asks.
class Project {
public:
    // The root in force is saved in the initialiser list, before the body replaces it.
    Project() : previous_(Tz::Models::theRoot()), root_(new Tz::RootObject()) { Tz::Models::setTheRoot(root_); }
    // Takes the scans out of the run's root and parts them from their points first, then puts the
    // earlier root back, which may be null. This also runs when add() throws for a later folder,
    // so the ones already added are cleaned up.
    ~Project()
    {
        for (const auto& s : scans) {
            root_->removeChild(s.object.get());
            s.object->setPointSet(nullptr);
        }
        Tz::Models::setTheRoot(previous_);
    }
    // A second copy would take the same scans out and restore the root twice.
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // Holds the points as well as the object, so they stay alive after the destructor has detached
    // them from it.
    struct Scan {
        Kr_1_1::SmartPtr<Tz::PtSetObject> object;
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> points;
    };

    // Throws InputError for a folder without a raw scan of format 1.
    void add(const std::string& given)
    {
        const std::string absolute = std::filesystem::absolute(given).lexically_normal().string();
        const Kr_1_1::SmartPtr<Tz::Scan2DataBase> points(new Tz::Scan2DataXYZ());
        points->fileInfo.stringPath = Kr_1_1::String(absolute);
        if (!points->hasRawStreams())
            throw InputError("no raw scan in " + given);
        // When the detection finds no paths the folder passes this test; just a detected format 2
        // is turned away.
        if (const auto paths = Tz::detectRawScanPaths(Kr_1_1::String(absolute).wstr());
            paths && paths->getFormatNumber() == 2)
            throw InputError(given + " is a format-2 raw scan; the accessory's data comes with format 1");
        const int params = points->loadParamsOfScanData();
        if (params != 0 || !points->scanDataParam)
            throw InputError("the scanner parameters of " + given + " do not read (" + std::to_string(params) + ")");
        // The same duplicate is set on the points and later passed to loadPayload, so both work
        // with one record and the loaded original is left alone.
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record(
            static_cast<Tz::ScannerParam*>(points->scanDataParam->duplicate()));
        points->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get()));
        {
            // The inner block limits this object's life to the one call; it is gone before the
            // tree object is built.
            Tz::AllocMain hold(true);
            points->addLoadWriteProtections();
        }
        Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
        object->setName(Kr_1_1::String(std::filesystem::path(absolute).filename().string()));
        object->setScanId(recordingScanId(record.get(), absolute));
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(points.get()));
        root_->addChild(Kr_1_1::SmartPtr<Tz::Object>(object.get()), Tz::Object::ADD_CHILD);
        // Stored before the payload is loaded: if that throws, the destructor finds the scan in
        // the list and takes it out of the tree.
        scans.push_back(Scan{object, points});
        Tz::loadPayload(Kr_1_1::String(absolute), *record, *object);
    }

    std::vector<Scan> scans;

private:
    Kr_1_1::SmartPtr<Tz::RootObject> previous_;
    Kr_1_1::SmartPtr<Tz::RootObject> root_;
};

// Checks that the file opens and parses. Which members the request has is not looked at here; the
// value goes to the job as read.
Json::Value readRequest(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError("cannot read the request " + path);
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &value, &errors))
        throw InputError("the request " + path + " is no JSON: " + errors);
    return value;
}

// The command line has no UI thread: the library's initialisation runs where it is asked for.
class NoUiQueue {
public:
    // The queue is marked unavailable for this object's lifetime and available again at its end,
    // also when an exception leaves the command.
    NoUiQueue() { host::setUiQueueAvailable(false); }
    ~NoUiQueue() { host::setUiQueueAvailable(true); }
    NoUiQueue(const NoUiQueue&) = delete;
    NoUiQueue& operator=(const NoUiQueue&) = delete;
};

} // namespace

int orvixPreprocessCommand(Context& ctx)
{
    const std::optional<std::string> storeDir = ctx.args.value("store");
    const std::optional<std::string> requestPath = ctx.args.value("request");
    std::vector<std::string> folders;
    // An empty optional ends the list. The order of the folders is kept and decides later which
    // calibration scan comes first.
    while (const std::optional<std::string> f = ctx.args.positional())
        folders.push_back(*f);
    ctx.args.done();
    if (folders.empty())
        throw UsageError("give one or more raw scan FOLDERs");
    if (!storeDir)
        throw UsageError("--store DIR is required (the calibrations are kept there)");
    if (storeDir->empty() || !std::filesystem::is_directory(*storeDir))
        throw UsageError("--store: no such folder: " + *storeDir);
    // Read before any global state is replaced or a folder opened, so a bad request file fails
    // early.
    std::optional<Json::Value> request;
    if (requestPath)
        request = readRequest(*requestPath);

    // The order of these four objects matters at the end: they are destroyed in reverse, so the
    // project takes its scans out while the store, the settings and the queue setting are still in
    // place.
    const NoUiQueue noUiQueue;
    const DefaultAppSettings settings;
    const StoreScope store(std::make_shared<Tz::FolderDataStore>(std::filesystem::absolute(*storeDir)));
    Project project;
    for (const std::string& f : folders)
        project.add(f);

    // Without a request file all given scans are selected: two folders give "selectedScansUuids"
    // with two ids, in command line order. A given request is used unchanged, and the folders then
    // just provide the project it refers to.
    if (!request) {
        request = Json::Value(Json::objectValue);
        Json::Value& ids = (*request)["selectedScansUuids"] = Json::Value(Json::arrayValue);
        for (const auto& s : project.scans)
            ids.append(s.object->getScanId().str().toUtf8());
    }

    Json::Value response;
    std::unique_ptr<Tz::IError> error;
    {
        // The inner block gives up the command's share of the progress object before the results
        // are put together; its destructor finishes the percentage line.
        const auto progress = std::make_shared<StderrProgress>(ctx.progress);
        // A null pointer means success. An error is kept rather than thrown, so the result below
        // is filled in either way.
        error = Tz::OrvixPreProcessingHttpJob().perform(progress, nullptr, *request, response);
    }

    Json::Value& r = ctx.out.result();
    // Set to null first so that the key is present after a successful run too.
    r["error"] = Json::Value();
    if (error)
        error->toJson(r["error"]);
    Json::Value calibrationScans(Json::arrayValue);
    Json::Value calibration;  // of the first calibration scan that has one
    for (const auto& s : project.scans) {
        if (!Tz::Orvix::isOrvixCalibrationScan(*s.object))
            continue;
        std::vector<std::string> attached;
        Tz::Orvix::getCalibrationsFromTree(*s.object, attached);
        Json::Value e(Json::objectValue);
        e["name"] = s.object->getName().toUtf8();
        e["uuid"] = s.object->getScanId().str().toUtf8();
        e["attached"] = static_cast<Json::UInt64>(attached.size());
        calibrationScans.append(e);
        // Uses the last attached text of a scan. If it doesn't parse to an object, the value stays
        // null and the next calibration scan gets its turn; once one is found, later scans only
        // add their entry to the list.
        if (calibration.isNull() && !attached.empty()) {
            Json::CharReaderBuilder builder;
            Json::Value text;
            std::string errors;
            std::istringstream in(attached.back());
            if (Json::parseFromStream(builder, in, &text, &errors) && text.isObject()) {
                calibration = Json::Value(Json::objectValue);
                calibration["yawOffset"] = text["yawOffset"];
                calibration["score"] = text["score"];
            }
        }
    }
    r["calibrationScans"] = calibrationScans;
    const auto service = Tz::ServiceLocator::instance().getService<Tz::IDataStoreService>();
    // Counts what the store holds of this kind, with no filter by scan or run, so the figure can
    // exceed the number of scans listed above; it is 0 when no store service is registered.
    r["stored"] = static_cast<Json::UInt64>(service ? service->findItemsOfKind("ORVIX_METADATA").size() : 0);
    r["calibration"] = calibration;
    // Only the job's error decides the exit code: a run without one succeeds even if "calibration"
    // stayed null.
    return error ? EXIT_JOB_FAILED : EXIT_OK;
}

} // namespace kelvo::cli
