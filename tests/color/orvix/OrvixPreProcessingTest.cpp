// The pre-processing of the accessory's calibration scans: the JSON job, the walk over the
// project, what is stored and attached, the load of a calibration scan and its failures.
#include "OrvixTestSupport.h"

#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/PreProcessingJob.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/OrvixScene.h"
#include "synthetic/OrvixImages.h"

#include "host/imvex/Imvex.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrContainer.h"
#include "host/model/DataStore.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/RootObject.h"
#include "host/services/Progress.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"
#include "host/testkit/UiQueue.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace Tz;
using kelvo::test::OrvixScene;
using kelvo::test::SpecificationRegistryScope;
using Store = host::testkit::ServiceScope<IDataStoreService>;

namespace {

// The version ends in the running engine's own description, which makes a calibration with this
// text count as current. With another ending, such as "1.0-other", it does not.
const std::string CURRENT = "{\"version\": \"1.0-" + Imvex::ComputeEngine::Version::description + "\", \"yaw\": 0}";

// A scan point set whose load is the test's.
class FakeLoadScan : public Scan2DataXYZ {
public:
    std::function<int()> onLoad;
    int loads = 0;
    int loadData(int) override
    {
        // Failed loads are counted too, so `loads` tells how often the job tried.
        ++loads;
        const int r = onLoad ? onLoad() : 0;
        // Only a load that returned 0 marks the data valid, which is what makes the scan report
        // itself as loaded. Without an onLoad the load succeeds.
        if (r == 0)
            validateData();
        return r;
    }
};

Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    Json::CharReaderBuilder b;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << text;
    return v;
}

// An empty indentation puts the JSON on one line, and its keys come out in alphabetical order, so
// tests can compare whole strings. A job without an error gives "null".
std::string jsonOf(const IError* error)
{
    if (!error)
        return "null";
    Json::Value v;
    error->toJson(v);
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// A project: accessory scans below the root, each with its own fake load.
class Project {
public:
    Project() : root_(new RootObject())
    {
        // The job walks the global root, so the project puts its own there and gives back the
        // former one at the end.
        previousRoot_ = Models::theRoot();
        Models::setTheRoot(root_);
    }
    ~Project()
    {
        // The scans belong to their scenes but are also children of the root. They leave the root
        // here, before the members are destroyed, so the tree doesn't refer to a scene that is
        // gone.
        for (auto& s : scenes_)
            root_->removeChild(&s->scan());
        Models::setTheRoot(previousRoot_);
    }
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // Plain pointers, valid as long as the Project lives. Each scene sits behind its own
    // unique_ptr, so adding more scans moves the pointers in the list but not the scenes.
    struct Scan {
        OrvixScene* scene;
        FakeLoadScan* points;
        PtSetObject& object() { return scene->scan(); }
        std::string uuid() { return object().getUuid().str().toUtf8(); }
    };

    // An accessory scan of two images on `mount`; a calibration scan when `calibration`.
    Scan add(const std::string& name, bool calibration, const std::string& mount = "mount-1")
    {
        kelvo::test::OrvixSceneOptions options;
        if (calibration)
            options.calibrationAttr = 1;
        auto scene = std::make_unique<OrvixScene>(options);
        Kr_1_1::SmartPtr<FakeLoadScan> points(new FakeLoadScan());
        // Copied from the scene's own point set before the next line replaces that set; afterwards
        // the scanner parameters would be lost.
        points->scannerParam = static_cast<Scan2DataBase*>(scene->scan().getPointSet().get())->scannerParam;
        scene->scan().setPointSet(Kr_1_1::SmartPtr<PointSet>(points.get()));
        scene->scan().setName(Kr_1_1::String(name));
        // Fresh ids keep scans apart even when they share a name, as the merge test needs.
        scene->scan().setUuid(Uuid::generate());
        scene->scan().setScanId(Uuid::generate());
        scene->addIndex(kelvo::test::orvixIndexText(2, "ORVIX-0001", mount));
        scene->addImage(kelvo::test::orvixImageName(0));
        scene->addImage(kelvo::test::orvixImageName(1));
        root_->addChild(Kr_1_1::SmartPtr<Object>(&scene->scan()), Object::ADD_CHILD);
        scenes_.push_back(std::move(scene));
        // `scene` was moved from in the line above, so the pointer has to come from the list. The
        // point set stays alive through the scan that holds it.
        return Scan{scenes_.back().get(), points.get()};
    }

private:
    Kr_1_1::SmartPtr<RootObject> root_;
    Kr_1_1::SmartPtr<RootObject> previousRoot_;
    std::vector<std::unique_ptr<OrvixScene>> scenes_;
};

Json::Value request(const std::vector<std::string>& uuids)
{
    Json::Value r(Json::objectValue);
    // The array is set even for an empty selection. Otherwise the element would be missing, which
    // the job reports as an error, while an empty list is merely a request without work.
    r["selectedScansUuids"] = Json::Value(Json::arrayValue);
    for (const auto& u : uuids)
        r["selectedScansUuids"].append(u);
    return r;
}

std::unique_ptr<IError> run(const Json::Value& req, std::shared_ptr<IProgress> progress = nullptr,
                            std::shared_ptr<ICancelInfo> cancel = nullptr)
{
    Json::Value response;
    auto e = OrvixPreProcessingHttpJob().perform(std::move(progress), std::move(cancel), req, response);
    // Holds for successes and failures alike: the job reports through the returned error and
    // leaves the response empty.
    EXPECT_TRUE(response.isNull());
    return e;
}

size_t calibrationChildren(PtSetObject& scan)
{
    std::vector<std::string> texts;
    Orvix::getCalibrationsFromTree(scan, texts);
    return texts.size();
}

// A store that refuses every item.
class RefusingStore : public InMemoryDataStore {
public:
    // A non-zero result means the item was not stored; the job reports that under its own code
    // 279, not as this 5.
    int addItem(const StoreItemDescription&, const std::vector<char>&) override { return 5; }
};

class OrvixPreProcessing : public ::testing::Test {
protected:
    SpecificationRegistryScope registry;
    // Must stand before `store`, which is built from it. Keeping it here lets the tests look into
    // the store afterwards.
    std::shared_ptr<InMemoryDataStore> memory = std::make_shared<InMemoryDataStore>();
    Store store{memory};
    // Without a UI queue the library's initialisation runs inside the call that asks for it, so
    // nothing is left pending after a test.
    host::testkit::NoUiQueueScope noUiQueue;
};

} // namespace

TEST_F(OrvixPreProcessing, RequestsWithoutWork)
{
    Project project;
    auto other = project.add("Other", false, "mount-9");
    project.add("Calib", true, "mount-1");
    const std::string missing = "{\"Element\":\"selectedScansUuids\",\"Type\":\"MissingElementError\"}";
    struct Case {
        const char* request;
        std::string error;
        // True only when a listed uuid names a scan in the project. Entries of the wrong type,
        // malformed ids and unknown ids are passed over without an error and without the start
        // message.
        bool started;
    };
    const Case cases[] = {
        {"{\"selectedScansUuids\": null}", missing, false},
        {"{}", missing, false},
        {"[]", missing, false},
        {"{\"selectedScansUuids\": []}", "null", false},
        {"{\"selectedScansUuids\": [5, {}, \"nonsense\", [1]]}", "null", false},
        {"{\"selectedScansUuids\": [\"00000000-0000-0000-0000-00000000abcd\"]}", "null", false},
        // a mount of no calibration scan
        {nullptr, "null", true},
    };
    for (const Case& c : cases) {
        host::testkit::LogCapture log;
        // The last case needs a uuid that exists only at run time, so its null text stands for a
        // request built here.
        const Json::Value req = c.request ? parse(c.request) : request({other.uuid()});
        EXPECT_EQ(jsonOf(run(req).get()), c.error) << (c.request ? c.request : "other mount");
        EXPECT_EQ(log.find(Kr_1_1::String("Orvix Preprocess perform started")).has_value(), c.started);
    }
    EXPECT_EQ(memory->findItemsOfKind("ORVIX_METADATA").size(), 0u);
}

TEST_F(OrvixPreProcessing, ACancelledJobDoesNothing)
{
    Project project;
    auto scan = project.add("Calib", true);
    auto cancel = std::make_shared<host::CancelFlag>();
    // Set before the job starts. The selected calibration scan would otherwise have been loaded,
    // so zero loads shows that the flag is seen before the work.
    cancel->cancel();
    EXPECT_EQ(jsonOf(run(request({scan.uuid()}), nullptr, cancel).get()), "{\"Type\":\"CancellationError\"}");
    EXPECT_EQ(scan.points->loads, 0);
}

TEST_F(OrvixPreProcessing, ScansWithoutMountIdAreSkipped)
{
    Project project;
    // Both scans have an empty mount id. Two empty ids must not be taken for the same mount: the
    // selected scan is skipped with a message, and the job still ends without an error.
    auto selected = project.add("Selected", false, "");
    auto calib = project.add("Calib", true, "");
    {
        host::testkit::LogCapture log;
        EXPECT_EQ(run(request({selected.uuid()})), nullptr);
        EXPECT_TRUE(log.expectOne(4, Kr_1_1::String("Failed to read mount id of Orvix scan."),
                                  Kr_1_1::String("Tz::OrvixPreProcessingHttpJob::doPerform")));
    }
    // Gives the job a mount to search for, so that it goes on to the calibration scans and meets
    // the one without an id.
    auto good = project.add("Good", false, "mount-1");
    host::testkit::LogCapture log;
    EXPECT_EQ(run(request({good.uuid(), calib.uuid()})), nullptr);
    EXPECT_TRUE(log.expectOne(4, Kr_1_1::String("Failed to read mount id of Orvix calibration scan."),
                              Kr_1_1::String("Tz::OrvixPreProcessingHttpJob::doPerform")));
    EXPECT_EQ(calib.points->loads, 0);
}

TEST_F(OrvixPreProcessing, AttachedOnlyIsStoredAndStoredOnlyIsAttached)
{
    Project project;
    // The request names just this plain scan. The two calibration scans are reached through the
    // mount id they share with it.
    auto selected = project.add("Selected", false);
    auto attached = project.add("Attached", true);
    attached.scene->addCalibration(CURRENT);
    auto stored = project.add("Stored", true);
    ASSERT_TRUE(OrvixFileStore::addCalibration(stored.object(), std::vector<char>(CURRENT.begin(), CURRENT.end())));
    const int before = host::imvex::initCount();

    EXPECT_EQ(run(request({selected.uuid()})), nullptr);
    // The stored text is the attached one, unaltered.
    EXPECT_EQ(OrvixFileStore::getCalibWithUUIDandIMlibVer(attached.object()),
              std::vector<std::string>{CURRENT});
    EXPECT_EQ(calibrationChildren(stored.object()), 1u);
    // Both have both now: a second run has nothing to do.
    const size_t items = memory->findItemsOfKind("ORVIX_METADATA").size();
    EXPECT_EQ(run(request({selected.uuid()})), nullptr);
    EXPECT_EQ(memory->findItemsOfKind("ORVIX_METADATA").size(), items);
    EXPECT_EQ(calibrationChildren(stored.object()), 1u);
    // Copying a calibration between tree and store needs neither the scan data nor the library, so
    // nothing is loaded and the initialisation count stays put.
    EXPECT_EQ(attached.points->loads + stored.points->loads, 0);
    EXPECT_EQ(host::imvex::initCount(), before);
}

TEST_F(OrvixPreProcessing, AnAttachedCalibrationThatCannotBeStored)
{
    // Takes the place of the fixture's store within this test, so the attached calibration is
    // found but can't be saved.
    Store refusing(std::make_shared<RefusingStore>());
    Project project;
    auto scan = project.add("Attached", true);
    scan.scene->addCalibration(CURRENT);
    EXPECT_EQ(jsonOf(run(request({scan.uuid()})).get()),
              "{\"Failed\":[{\"ErrorCode\":279,\"Name\":\"Attached\"}],\"Type\":\"OrvixPreProcessingError\"}");
}

TEST_F(OrvixPreProcessing, AttachedCalibrationsOfAnotherVersionOrNoJsonDoNotCount)
{
    Project project;
    auto scan = project.add("Calib", true);
    // Four ways of not counting: another engine version, a version that is no string, text that is
    // no JSON, and JSON that is no object. The last three must be passed over without ending the
    // job.
    scan.scene->addCalibration("{\"version\": \"1.0-other\"}");
    scan.scene->addCalibration("{\"version\": 7}");
    scan.scene->addCalibration("not json");
    scan.scene->addCalibration("[\"version\"]");
    scan.points->setColorMode(8);  // nothing to load; the panorama then has no pictures
    // The 249 is the proof. Had one of the four counted, the job would have had its calibration
    // and would not have gone on to look for pictures.
    EXPECT_EQ(OrvixPreProcessingHttpJob().preProcess(nullptr, nullptr, scan.object()), 249);
}

TEST_F(OrvixPreProcessing, WithoutBuiltInPicturesTheScanFailsWith249)
{
    Project project;
    auto scan = project.add("NoPictures", true);
    auto progress = std::make_shared<Progress>();
    const auto error = run(request({scan.uuid()}), progress);
    const std::string text = jsonOf(error.get());
    EXPECT_EQ(text, "{\"Failed\":[{\"ErrorCode\":249,\"Name\":\"NoPictures\"}],\"Type\":\"OrvixPreProcessingError\"}");
    // A failing scan must still finish its share of the progress and release the progress bar; a
    // depth above 0 would leave the bar blocked after the job.
    EXPECT_EQ(progress->getProgress(), 1.0);
    EXPECT_EQ(ProgressBar::ProgressBarControl::theBar()->globalBlockDepth(), 0);
    EXPECT_EQ(scan.points->loads, 1);
    EXPECT_FALSE(scan.object().isLoaded());  // the job loaded it, so the job unloaded it

    // The form a JSON client reads.
    const std::string file = ::testing::TempDir() + "orvix_error.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line starts the reader.
    std::ofstream(file) << text;
    EXPECT_EQ(std::system(("python3 -m json.tool " + file + " > /dev/null").c_str()), 0);
}

TEST_F(OrvixPreProcessing, ResultsOfOneNameAreMerged)
{
    Project project;
    auto first = project.add("Twin", true);
    first.scene->addCalibration(CURRENT);  // succeeds: stored
    auto second = project.add("Twin", true);
    second.points->setColorMode(8);  // fails: no panorama
    // Only the first twin is selected; the second joins through the mount. The result has one
    // entry for the name, and the failure outlasts the other twin's success.
    const auto error = run(request({first.uuid()}));
    EXPECT_EQ(jsonOf(error.get()), "{\"Failed\":[{\"ErrorCode\":249,\"Name\":\"Twin\"}],\"Type\":\"OrvixPreProcessingError\"}");
}

TEST_F(OrvixPreProcessing, TheLoadRunsWithAttribute26OffAndRestoresIt)
{
    Kr_1_1::SmartPtr<AttrContainer> app(new AttrContainer());
    // Starts at 1 so that the 0 seen during the load and the 1 after it can both be told from an
    // untouched value.
    app->set<int32_t>(26, 1);
    const Kr_1_1::SmartPtr<AttrContainer> previous = Models::getApplicationSettings();
    Models::setApplicationSettings(app);
    Project project;
    auto scan = project.add("Calib", true);

    // Another context stays free for another thread during the load.
    Kr_1_1::SmartPtr<ModelContext> other(new ModelContext());
    std::atomic<bool> otherTookIt{false};
    // A failing load has to restore the attribute as well, and its code must come back unchanged.
    for (const int loadResult : {0, 13}) {
        // Still -1 if the load was never called, so the check for 0 below can't pass by accident.
        int during = -1;
        scan.points->onLoad = [&] {
            during = app->getAttrValue<int32_t>(26);
            std::thread t([&] {
                AllocMain hold(true, other);
                otherTookIt = hold.isHeld();
            });
            // Joined inside the load, so the other thread takes its context while the load is
            // still under way and not after it.
            t.join();
            return loadResult;
        };
        EXPECT_EQ(OrvixPreProcessingHttpJob().loadScanForPreProcessing(scan.object()), loadResult);
        EXPECT_EQ(during, 0);
        EXPECT_EQ(app->getAttrValue<int32_t>(26), 1);
        EXPECT_TRUE(otherTookIt);
    }
    // Colour mode bit 8: nothing is loaded.
    scan.points->setColorMode(8 | 1);
    // The mode is 8 | 1 = 9, so the job must test the bit and not compare with 8. onLoad still
    // refers to variables of the finished loop, so another load here would be invalid.
    const int loads = scan.points->loads;
    EXPECT_EQ(OrvixPreProcessingHttpJob().loadScanForPreProcessing(scan.object()), 0);
    EXPECT_EQ(scan.points->loads, loads);
    // The checks above are EXPECTs, which don't leave the test when they fail, so this line is
    // reached and later tests get the former settings back.
    Models::setApplicationSettings(previous);
}

TEST_F(OrvixPreProcessing, LoadedScansKeepTheirDataAndTheirEdits)
{
    Project project;
    auto scan = project.add("Calib", true);
    // This is the first load. It happens outside the job, so the job must regard the scan as
    // already loaded.
    ASSERT_EQ(scan.object().loadData(1000), 0);
    ASSERT_TRUE(scan.object().isLoaded());

    // Loaded with unsaved edits: left alone.
    scan.points->setModifiedScanData(true);
    {
        host::testkit::LogCapture log;
        // A reload would discard the edits, so the job refuses before touching the data, and the
        // load count stays at 1.
        EXPECT_EQ(OrvixPreProcessingHttpJob().preProcess(nullptr, nullptr, scan.object()), 3);
        EXPECT_TRUE(log.find(Kr_1_1::String("Orvix calibration scan has unsaved changes; not pre-processed."))
                        .has_value());
        EXPECT_TRUE(scan.object().isLoaded());
        EXPECT_EQ(scan.points->loads, 1);
    }
    // Loaded without edits: reloaded for the job and loaded after it.
    scan.points->setModifiedScanData(false);
    // The reload takes the count from 1 to 2, and the job then fails for lack of pictures. The
    // scan was loaded beforehand and so stays loaded in spite of the failure, unlike one that the
    // job had to load itself.
    EXPECT_EQ(OrvixPreProcessingHttpJob().preProcess(nullptr, nullptr, scan.object()), 249);
    EXPECT_EQ(scan.points->loads, 2);
    EXPECT_TRUE(scan.object().isLoaded());
}
