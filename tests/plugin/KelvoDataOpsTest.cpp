// The scans' answers for colouring, export and web publishing, called as the host calls them:
// through its registries after the library registered its operations.
#include "plugin/OpsExtensions.h"
#include "plugin/ScanOperations.h"
#include "scan/stores/Scan2DataR.h"
#include "support/LockBlocker.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/Picture.h"
#include "host/model/PointSetFactory.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <map>

using namespace Tz;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// Differs from an ordinary scan only in this answer, which steers the registered tests into their
// point cloud case without real data.
class PointCloudScan : public Scan2DataR {
public:
    bool isPointCloud() const override { return true; }
};

// A scan whose load and unload are only counted.
class CountingScan : public Scan2DataR {
public:
    int loadData(int) override
    {
        ++loads;
        // Records the colour mode at the moment of loading. This shows whether an override was
        // already in force then, which the mode read after the load could not tell.
        modeWhileLoading = getColorMode();
        return 0;
    }
    int unloadData() override
    {
        ++unloads;
        return 0;
    }
    int loads = 0, unloads = 0, modeWhileLoading = -1;
};

// Links the two so that a question asked with only the point set can still be answered from what
// hangs below its object, such as pictures.
SmartPtr<PtSetObject> objectOf(const SmartPtr<PointSet>& ps)
{
    SmartPtr<PtSetObject> o(new PtSetObject);
    o->setPointSet(ps);
    return o;
}

// A picture in a Transform named `folder` (one level further down), below the object.
void addPicture(Object& object, const String& folder)
{
    // Constructing with a parent attaches the new node, so the tree keeps it after the local
    // pointers are gone. The picture ends up two levels below the named folder's parent, so a
    // search of direct children alone would miss it.
    SmartPtr<Object> t(new Transform(0, &object));
    t->setName(folder);
    SmartPtr<Object> sub(new Transform(0, t.get()));
    SmartPtr<Object> picture(new Picture(0, sub.get()));
}

class Ops : public ::testing::Test {
protected:
    void SetUp() override
    {
        Models::setPointSetFactory(SmartPtr<PointSetFactory>(new PointSetFactory));
        ASSERT_TRUE(registerOperations());
    }
    void TearDown() override
    {
        unregisterOperations();
        Models::setPointSetFactory(nullptr);
    }
    // Looks the answer up under the common base class of the scans. The tests pass null, a photo
    // and plain point sets to the same function, so it has to sort out the kind of its argument
    // itself.
    template <class R>
    static auto fn(R& registry)
    {
        const auto* e = registry.find(Scan2DataBase::Class());
        EXPECT_NE(e, nullptr) << registry.name();
        return e->second;
    }
};

// Compares addresses, so exactly one object counts as panoramic while the extension is installed.
OpsExtensions panoramic(const PtSetObject* which)
{
    OpsExtensions e;
    e.isOrvixScan = [which](const PtSetObject& o) { return &o == which; };
    return e;
}

} // namespace

TEST_F(Ops, PictureTestsOfEachKindOfPointSet)
{
    auto fullRes = fn(CompensatedColorizer::Operations::hasScanFullResExport);
    auto fullResUi = fn(CompensatedColorizer::Operations::hasFullResExportInUi);
    auto colorize = fn(PtSetColorizer::evaluateColorization);
    auto apply = fn(PtSetColorizer::evaluateApplyPictures);

    const SmartPtr<PointSet> scanWithout(new Scan2DataR());
    const SmartPtr<PointSet> noPictures(new Scan2DataR());
    const SmartPtr<PointSet> inFolder(new Scan2DataR());
    const SmartPtr<PointSet> outside(new Scan2DataR());
    const SmartPtr<PointSet> pano(new Scan2DataR());
    const SmartPtr<PointSet> cloud(new PointCloudScan());
    const SmartPtr<PointSet> photo(new PhotoData());
    std::vector<SmartPtr<PtSetObject>> objects;
    // This order fixes the indices used below: 0 has no pictures, 1 has one in the folder, 2
    // outside it, 3 is panoramic, 4 a point cloud and 5 a photo. scanWithout is left out on
    // purpose, as it stands for a scan without an object.
    for (const auto& ps : {noPictures, inFolder, outside, pano, cloud, photo})
        objects.push_back(objectOf(ps));
    for (size_t i : {1, 3, 4, 5})
        addPicture(*objects[i], ObjNames::key(13));
    addPicture(*objects[2], String(L"Elsewhere"));
    const ScopedOpsExtensions hook(panoramic(objects[3].get()));

    // The columns differ in what they demand. Full resolution export needs a picture in the right
    // folder, while colouring accepts one elsewhere. A panoramic scan can be exported and
    // coloured, but it is neither offered in the UI nor open to applying pictures.
    const struct {
        const char* name;
        const PointSet* ps;
        bool fullRes, fullResUi, colorize, apply;
    } rows[] = {
        {"null", nullptr, false, false, false, false},
        {"scan without object", scanWithout.get(), false, false, false, false},
        {"no pictures", noPictures.get(), false, false, false, false},
        {"picture in ObjName13", inFolder.get(), true, true, true, true},
        {"picture outside it", outside.get(), false, false, true, true},
        {"panoramic", pano.get(), true, false, true, false},
        {"point cloud", cloud.get(), false, false, true, true},
        {"photo", photo.get(), false, false, true, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(fullRes(r.ps), r.fullRes) << r.name;
        EXPECT_EQ(fullResUi(r.ps), r.fullResUi) << r.name;
        EXPECT_EQ(colorize(r.ps), r.colorize) << r.name;
        EXPECT_EQ(apply(r.ps), r.apply) << r.name;
    }
    for (const auto& o : objects)
        o->setPointSet(nullptr);
}

TEST_F(Ops, ExportSizeAndInterpolationFactorByCameraWidth)
{
    auto target = fn(CompensatedColorizer::Operations::targetResolution);
    auto factor = fn(PointSetOps::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor);
    const SmartPtr<PointSet> plain(new PointSet);
    // A point set that is no scan has neither answer: the size is zero in both directions and the
    // factor is -1.
    EXPECT_EQ(target(plain.get()), Kr_1_1::SVec2d<int>(0, 0));
    EXPECT_EQ(factor(plain.get()), -1.0);

    SmartPtr<Scan2DataR> scan(new Scan2DataR());
    const SmartPtr<ScannerParam> record = scan->getScannerParamNonConst();
    AttrContainer* camera = record->getContainer(ScannerParam::CAMERA_FIELD);
    ASSERT_NE(camera, nullptr);
    // Width 3000 still gives the small size, and 3001 doubles both sides: 2 * 10144 = 20288 and 2
    // * 4268 = 8536. An unknown width of 0 falls back to the small size.
    const struct {
        int width;
        Kr_1_1::SVec2d<int> size;
    } rows[] = {{3000, {10144, 4268}}, {3001, {20288, 8536}}, {0, {10144, 4268}}};
    for (const auto& r : rows) {
        camera->set<int32_t>(11, r.width);
        EXPECT_EQ(target(scan.get()), r.size) << r.width;
    }
    camera->set<int32_t>(11, 3264);
    EXPECT_EQ(factor(scan.get()), static_cast<double>(scan->getScanResolution()));
    // Half of the width 3264 used above gives half the factor. A width of 0 must give -1 and not a
    // factor of 0.
    camera->set<int32_t>(11, 1632);
    EXPECT_EQ(factor(scan.get()), scan->getScanResolution() / 2.0);
    camera->set<int32_t>(11, 0);
    EXPECT_EQ(factor(scan.get()), -1.0);
    // Without a camera container the answers match those for width 0. The camera pointer is not
    // used past this line, since its container has left the record.
    record->removeField(ScannerParam::CAMERA_FIELD);
    EXPECT_EQ(target(scan.get()), Kr_1_1::SVec2d<int>(10144, 4268));
    EXPECT_EQ(factor(scan.get()), -1.0);
}

TEST_F(Ops, NodeProcessing)
{
    auto eval = fn(PointSetOps::NodeProcessing::eval);
    EXPECT_TRUE(eval(nullptr));
    // Three objects separate the two conditions. Raw streams or documentation alone leave the
    // answer true; only both together make it false.
    const SmartPtr<PtSetObject> raw(new PtSetObject), rawWithDoc(new PtSetObject), docOnly(new PtSetObject);
    raw->setHasRawStreams(true);
    rawWithDoc->setHasRawStreams(true);
    // The documentation sits one level below a Transform, so it is found only if the search goes
    // deeper than the direct children.
    SmartPtr<Object> t(new Transform(0, rawWithDoc.get()));
    SmartPtr<Object> doc(new DocumentationObject(0, t.get()));
    SmartPtr<Object> doc2(new DocumentationObject(0, docOnly.get()));
    EXPECT_TRUE(eval(raw.get()));
    EXPECT_FALSE(eval(rawWithDoc.get()));
    EXPECT_TRUE(eval(docOnly.get()));
    // The same object answered true a few lines above. Being panoramic is enough to turn the
    // answer to false, without documentation.
    const ScopedOpsExtensions hook(panoramic(raw.get()));
    EXPECT_FALSE(eval(raw.get()));
}

TEST_F(Ops, EnforcedColorModes)
{
    auto modesOf = fn(VellumBuilder::enforcedColorModesOperation);
    SmartPtr<Scan2DataR> scan(new Scan2DataR());
    // One colour mode can demand several entries, and their order counts in the comparison. Modes
    // 0 and 0x31 demand none, which is still a success with result 0 and an empty list.
    const struct {
        int mode;
        std::vector<std::pair<int, bool>> modes;
    } rows[] = {{12, {{5, true}, {3, false}}}, {4, {{4, true}}}, {8, {{2, false}}}, {0, {}}, {0x31, {}}};
    for (const auto& r : rows) {
        scan->setColorMode(r.mode);
        std::vector<std::pair<int, bool>> modes;
        EXPECT_EQ(modesOf(scan.get(), modes), 0) << r.mode;
        EXPECT_EQ(modes, r.modes) << r.mode;
    }
    // The entry is a marker. Both failing calls get this list, and finding it unchanged at the end
    // shows that neither cleared nor extended it.
    std::vector<std::pair<int, bool>> modes{{9, true}};
    EXPECT_EQ(modesOf(nullptr, modes), 3);
    // Another thread holds the points for itself: the lock's status, the list untouched.
    scan->setColorMode(12);
    const testsupport::LockBlocker blocker(scan->const_scan(), PtDataAccess::LOCK_EXCLUSIVE);
    EXPECT_EQ(modesOf(scan.get(), modes), 32769);
    EXPECT_EQ(modes, (std::vector<std::pair<int, bool>>{{9, true}}));
}

TEST_F(Ops, TheLoadHandleOverridesTheColourModeForItsLife)
{
    auto create = fn(VellumBuilder::handleLoadDataOperation);
    SmartPtr<CountingScan> scan(new CountingScan());
    const SmartPtr<PtSetObject> object = objectOf(SmartPtr<PointSet>(scan.get()));
    // Chosen so that both digits of the mode can be followed. Enforcing 0x10 keeps the low digit
    // and replaces the high one: 0x2C becomes 0x0C | 0x10 = 0x1C.
    scan->setColorMode(0x2C);
    {
        // The override lives as long as this handle. Leaving the block destroys it, which restores
        // 0x2C, clears the override flag and unloads the scan once.
        const auto handle = create(object, 0x10, 7, true);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->getResult(), 0);
        EXPECT_EQ(scan->loads, 1);
        // The mode seen during the load is already the enforced one, so the override has to be set
        // before loading starts.
        EXPECT_EQ(scan->modeWhileLoading, 0x1C);
        EXPECT_EQ(scan->getColorMode(), 0x1C);
        EXPECT_NE(scan->pointSetFlags.load() & PointSet::PS_COLOR_MODE_OVERRIDE, 0);
    }
    EXPECT_EQ(scan->getColorMode(), 0x2C);
    EXPECT_EQ(scan->pointSetFlags.load() & PointSet::PS_COLOR_MODE_OVERRIDE, 0);
    EXPECT_EQ(scan->unloads, 1);

    // Without enforcing: loaded as it is.
    create(object, 0x10, 0, false).reset();
    EXPECT_EQ(scan->modeWhileLoading, 0x2C);
    EXPECT_EQ(scan->unloads, 2);

    // The point data held elsewhere: nothing loaded or changed; still unloaded at the end.
    {
        // A reader elsewhere is already enough to stop an enforced load. The count stays at 2
        // because loading is not even tried, yet the handle exists and still unloads when it goes,
        // so unloads rises to 3 while loads does not.
        const testsupport::LockBlocker blocker(scan->const_scan(), PtDataAccess::LOCK_READ);
        const auto handle = create(object, 0x10, 0, true);
        EXPECT_EQ(handle->getResult(), 32769);
        EXPECT_EQ(scan->loads, 2);
        EXPECT_EQ(scan->getColorMode(), 0x2C);
    }
    EXPECT_EQ(scan->getColorMode(), 0x2C);
    EXPECT_EQ(scan->pointSetFlags.load() & PointSet::PS_COLOR_MODE_OVERRIDE, 0);
    EXPECT_EQ(scan->unloads, 3);
    object->setPointSet(nullptr);
}

TEST_F(Ops, ReflectionGetterOutlivesTheHostsReference)
{
    auto getter = fn(PointSetOps::Filtering::getReflOperation);
    const SmartPtr<PointSet> plain(new PointSet);
    EXPECT_EQ(getter(plain.get()), nullptr);
    // Declared outside the block so that it survives the last outside reference to the scan. The
    // getter has to hold the scan itself, or the calls below would work on a destroyed object.
    std::unique_ptr<PointSetOps::Filtering::ReflectionGetter> g;
    {
        SmartPtr<Scan2DataR> scan(new Scan2DataR());
        g = getter(scan.get());
    }
    ASSERT_NE(g, nullptr);
    const Scan2DataBase::ScanPt coloured({1, 2, 3}, {10, 200, 30, 1});
    EXPECT_EQ(g->getReflection(coloured), 1680);
    Scan2DataBase::ScanPt grey({1, 2, 3}, {0, 0, 0, 0});
    grey.color.setRawReflectance(1234);
    EXPECT_EQ(g->getReflection(grey), 1234);  // no calibration: the stored value
}

TEST_F(Ops, PreProcessingRunsTheJobForPanoramicScansOnly)
{
    // This operation is registered for Object and not for the scans' class, because it is called
    // with a folder; the fixture's fn() would look under the wrong class.
    const auto* entry = PointSetOps::PreProcess::execPreprocess.find(Object::Class());
    ASSERT_NE(entry, nullptr);
    auto pre = entry->second;
    SmartPtr<PtSetFolder> folder(new PtSetFolder);
    SmartPtr<PtSetObject> a(new PtSetObject(0, folder.get())), b(new PtSetObject(0, folder.get()));
    a->setScanId(Uuid::generate());
    b->setScanId(Uuid::generate());

    int jobs = 0;
    // The extension captures this map by reference, so each row below can change what the job
    // reports without installing the extension again. It must therefore outlive both hooks.
    std::map<String, int> results;
    OpsExtensions e;
    // Counts the jobs and checks their arguments: neither progress nor cancel object is passed,
    // and both scans of the folder come in one call.
    e.doPerform = [&](std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel,
                      const std::vector<String>& scans) {
        ++jobs;
        EXPECT_FALSE(progress);
        EXPECT_FALSE(cancel);
        EXPECT_EQ(scans.size(), 2u);
        return results;
    };
    {
        const ScopedOpsExtensions hook(e);
        EXPECT_EQ(pre(folder.get()), 0);  // no panoramic scan
        EXPECT_EQ(jobs, 0);
    }
    // Changes the extension only after the first hook is gone. Now each object counts as
    // panoramic, so the job has to run.
    e.isOrvixScan = [](const PtSetObject&) { return true; };
    const ScopedOpsExtensions hook(e);
    // The results of the two scans are merged into one. 18 wins over 24 whichever scan reports it,
    // and 23 wins over 0, so one success does not hide another scan's failure. Only two zeros give
    // 0.
    const struct {
        int first, second, merged;
    } rows[] = {{24, 18, 18}, {18, 24, 18}, {0, 23, 23}, {0, 0, 0}};
    for (const auto& r : rows) {
        results = {{a->getScanId().str(), r.first}, {b->getScanId().str(), r.second}};
        EXPECT_EQ(pre(folder.get()), r.merged) << r.first << " " << r.second;
    }
    // One job for each of the four rows, not one for each scan; the call without a panoramic scan
    // added none.
    EXPECT_EQ(jobs, 4);
}
