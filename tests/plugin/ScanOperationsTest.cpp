/*
 * Checks how the library puts its functions into the host's class-keyed registries and takes them
 * out again. The first tests work on a local registry and fix the place of a new entry and the
 * choice of the entry to remove. The fixture tests register everything, look functions up by
 * class, call many of them with null arguments and unregister. The registries are shared by the
 * whole process, so a test has to leave them as it found them; snapshots taken before and after
 * compare their state. The last tests do the same for the custom data and colour mapping of
 * pictures.
 */
#include "cameracalib/ColorMapping.h"
#include "color/KelvoPicture.h"
#include "color/orvix/SourceSpecification.h"
#include "core/LibraryModule.h"
#include "core/OperationRegistration.h"
#include "scan/Scan2DataBase.h"
#include "plugin/OpsExtensions.h"
#include "plugin/ScanOperations.h"
#include "support/OrvixScene.h"

#include "host/base/Module.h"
#include "host/base/TzClass.h"
#include "host/model/AllocMain.h"
#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/OperationRegistries.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/PointSetFactory.h"
#include "host/model/PtSetObject.h"
#include "host/model/SelectionEntry.h"
#include "host/imaging/BitmapPS.h"
#include "host/model/SphereFit.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RegistrySnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kr_1_1::String;
using Kr_1_1::TzClass;
using Registry = Tz::Operation::Context<Tz::PointSetKey, int()>;

// Entries are told apart by function address, so this and otherFn must stay two distinct
// functions; their different bodies also keep a linker that folds identical code from merging
// them.
int libraryFn()
{
    return 1;
}
int otherFn()
{
    return 2;
}

// Classes of the table below: the point set (a base of the scan) and two unrelated classes.
const TzClass* classX()
{
    // The static record gives the class one address for the whole run, which the pointer
    // comparisons of the expected lists rely on.
    static const TzClass c("TestClassX", Kr_1_1::BaseNode::Class(), Kr_1_1::Module::hostModule("ViDir"), 0);
    return &c;
}
const TzClass* classY()
{
    static const TzClass c("TestClassY", Kr_1_1::BaseNode::Class(), Kr_1_1::Module::hostModule("ViDir"), 0);
    return &c;
}

// Keeps the registry's order and its duplicates, so comparing the result with a list checks
// position and count together.
std::vector<const TzClass*> classesOf(const Registry& r)
{
    std::vector<const TzClass*> out;
    for (const auto& e : r.entries())
        out.push_back(e.first);
    return out;
}

TEST(OperationRegistration, InsertionPlacesAClassAfterItsBasesAndBeforeOthers)
{
    const TzClass* scan = Tz::Scan2DataBase::Class();
    const TzClass* ps = Tz::PointSet::Class();
    struct Case {
        std::vector<const TzClass*> before;
        const TzClass* inserted;
        std::vector<const TzClass*> after;
    };
    // Row one: the scan goes behind its base ps and ahead of the unrelated classX. Row five: a
    // second scan entry goes behind the first, giving ps, scan, scan, classX. Null counts as a
    // base of all classes: inserted in the last row it goes to the front, and in row two the scan
    // lands behind it.
    const Case cases[] = {
        {{ps, classX()}, scan, {ps, scan, classX()}},
        {{nullptr}, scan, {nullptr, scan}},
        {{}, scan, {scan}},
        {{classX(), classY()}, scan, {scan, classX(), classY()}},
        {{ps, scan, classX()}, scan, {ps, scan, scan, classX()}},
        {{ps, classX()}, nullptr, {nullptr, ps, classX()}},
    };
    for (const Case& c : cases) {
        Registry r("test registry");
        for (const TzClass* cls : c.before)
            r.entries().emplace_back(cls, &otherFn);
        // The entries already there carry otherFn, so libraryFn marks the inserted one even where
        // the class occurs twice.
        Tz::frame::insertOperation(r, c.inserted, &libraryFn);
        EXPECT_EQ(classesOf(r), c.after);
        // The new entry is the last one of its class.
        const Registry::Entry* found = r.find(c.inserted ? c.inserted : scan);
        ASSERT_NE(found, nullptr);
        // When null was inserted, the lookup was made for the scan and may give the entry of its
        // base ps with otherFn, so the function is compared for a real class alone.
        if (c.inserted) {
            EXPECT_EQ(found->second, &libraryFn);
        }
    }
}

TEST(OperationRegistration, RemovalTakesOnlyTheLibrarysOwnEntry)
{
    const TzClass* scan = Tz::Scan2DataBase::Class();
    Registry r("test registry");
    // Class and function must both match for removal. The first entry shares just the class with
    // the one to remove and the last just the function, so both have to survive: four entries
    // become three, and the remaining scan entry is the one with otherFn.
    r.entries() = {{scan, &otherFn}, {Tz::PointSet::Class(), &otherFn}, {scan, &libraryFn}, {classX(), &libraryFn}};
    EXPECT_TRUE(Tz::frame::removeOperation(r, scan, &libraryFn));
    EXPECT_EQ(classesOf(r), (std::vector<const TzClass*>{scan, Tz::PointSet::Class(), classX()}));
    EXPECT_EQ(r.entries()[0].second, &otherFn);
    // The pair is gone now, so a second removal reports false and leaves the three entries alone.
    EXPECT_FALSE(Tz::frame::removeOperation(r, scan, &libraryFn));
    EXPECT_EQ(r.entries().size(), 3u);
}

// The host with a point-set factory, as it is before the library registers.
class ScanOperations : public ::testing::Test {
protected:
    // Registration adds the scan class to this factory and reports failure when there is none.
    void SetUp() override { Tz::Models::setPointSetFactory(Kr_1_1::SmartPtr<Tz::PointSetFactory>(new Tz::PointSetFactory)); }
    void TearDown() override { Tz::Models::setPointSetFactory(nullptr); }
};

TEST_F(ScanOperations, TheHostFindsTheScansAnswers)
{
    host::testkit::LogCapture log;
    // Taken before registering, so that the comparison at the end shows whether unregistering
    // restored the registries.
    const host::testkit::RegistrySnapshot before;
    ASSERT_TRUE(Tz::registerOperations());
    const TzClass* scan = Tz::Scan2DataBase::Class();
    namespace Ops = Tz::PointSetOps;
    // A lookup can also be answered by the entry of a base class, so the key is compared with the
    // scan itself. The result is null when no entry is found, and the calls below use it directly.
    auto fn = [scan](auto& registry) {
        const auto* e = registry.find(scan);
        EXPECT_TRUE(e && e->first == scan) << registry.name();
        return e ? e->second : nullptr;
    };

    EXPECT_FALSE(fn(Tz::CompensatedColorizer::Operations::filterNullPoints)());
    EXPECT_FALSE(fn(Tz::CompensatedColorizer::Operations::hasScanFullResExport)(nullptr));
    EXPECT_FALSE(fn(Tz::CompensatedColorizer::Operations::hasFullResExportInUi)(nullptr));
    EXPECT_EQ(fn(Tz::CompensatedColorizer::Operations::targetResolution)(nullptr), Kr_1_1::SVec2d<int>(0, 0));
    // The sphere correction without a selection entry.
    EXPECT_EQ(fn(Tz::SphereFit::revertSensorResponseFunction)(nullptr, nullptr, Kr_1_1::Mat4d<double>()), 27);
    Kr_1_1::SmartPtr<Tz::Object> added;
    Tz::AllocMain hold(true, nullptr);
    EXPECT_EQ(fn(Tz::PointSetImportDataHandler::addToTreeOperation)(nullptr, nullptr, added, hold), 3);
    EXPECT_EQ(fn(Tz::PtSetColorizer::colorizerFactory)(nullptr), nullptr);
    EXPECT_FALSE(fn(Tz::PtSetColorizer::evaluateColorization)(nullptr));
    EXPECT_FALSE(fn(Tz::PtSetColorizer::evaluateApplyPictures)(nullptr));
    // The list starts with one mode; the refused call returns 3 and must leave the list at that
    // length.
    std::vector<std::pair<int, bool>> modes{{1, true}};
    EXPECT_EQ(fn(Tz::VellumBuilder::enforcedColorModesOperation)(nullptr, modes), 3);
    EXPECT_EQ(modes.size(), 1u);
    // Even without a point set the caller gets a handle it can ask for a result, here 0, and not a
    // null pointer.
    const auto handle = fn(Tz::VellumBuilder::handleLoadDataOperation)(nullptr, 0, 0, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->getResult(), 0);
    EXPECT_EQ(fn(Ops::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor)(nullptr), -1.0);
    EXPECT_TRUE(fn(Ops::NodeProcessing::eval)(nullptr));
    // This operation is registered for Object and not for the scan, so the helper above, which
    // insists on the scan's own entry, cannot be used.
    const auto* pre = Ops::PreProcess::execPreprocess.find(Tz::Object::Class());
    ASSERT_TRUE(pre && pre->first == Tz::Object::Class());
    EXPECT_EQ(pre->second(nullptr), 0);

    EXPECT_TRUE(Tz::Models::getPointSetFactory()->hasType(String("Scan2DataBase")));
    // The source name comes and goes with the registration: one name now, none after
    // unregisterOperations.
    EXPECT_EQ(Tz::Orvix::SourceSpecification::names(), std::vector<std::string>{"StationaryScan"});
    EXPECT_TRUE(Tz::unregisterOperations());
    EXPECT_TRUE(Tz::Orvix::SourceSpecification::names().empty());
    EXPECT_TRUE(before.sameAs(host::testkit::RegistrySnapshot()));
}

TEST_F(ScanOperations, TheOperationsKnowThePanoramicCameraScansWhileRegistered)
{
    // The two scenes differ in the complete set added to the first. Its scan is recognised while
    // the operations are registered and no longer afterwards, although the scan itself has not
    // changed.
    kelvo::test::OrvixScene accessory;
    accessory.addComplete(1);
    kelvo::test::OrvixScene plain;
    ASSERT_TRUE(Tz::registerOperations());
    EXPECT_TRUE(Tz::isOrvixScan(accessory.scan()));
    EXPECT_FALSE(Tz::isOrvixScan(plain.scan()));
    EXPECT_TRUE(Tz::unregisterOperations());
    EXPECT_FALSE(Tz::isOrvixScan(accessory.scan()));
}

TEST_F(ScanOperations, TheReflectionGetterServesScansOnly)
{
    ASSERT_TRUE(Tz::registerOperations());
    const auto* e = Tz::PointSetOps::Filtering::getReflOperation.find(Tz::Scan2DataBase::Class());
    ASSERT_NE(e, nullptr);
    // The function is called directly with a plain point set, past the lookup by class, so it has
    // to check the type of its argument itself and answer null.
    Kr_1_1::SmartPtr<Tz::PointSet> plain(new Tz::PointSet);
    EXPECT_EQ(e->second(plain.get()), nullptr);
    EXPECT_EQ(e->second(nullptr), nullptr);
    Tz::unregisterOperations();
}

TEST_F(ScanOperations, WithoutAPointSetFactoryTheRestIsInstalledAndRemovable)
{
    // Undoes the fixture's SetUp, and does so before the snapshot is taken.
    Tz::Models::setPointSetFactory(nullptr);
    const host::testkit::RegistrySnapshot before;
    // The false result stands for the missing factory. The other entries are not rolled back, as
    // the next lookup shows, so unregisterOperations is still needed after a failed registration.
    EXPECT_FALSE(Tz::registerOperations());
    EXPECT_NE(Tz::CompensatedColorizer::Operations::filterNullPoints.find(Tz::Scan2DataBase::Class()), nullptr);
    // Reports false for the same reason, yet takes out all that was installed.
    EXPECT_FALSE(Tz::unregisterOperations());
    EXPECT_TRUE(before.sameAs(host::testkit::RegistrySnapshot()));
    // Removing what was never installed changes nothing.
    EXPECT_FALSE(Tz::unregisterOperations());
    EXPECT_TRUE(before.sameAs(host::testkit::RegistrySnapshot()));
}

TEST(PictureRegistrations, CustomDataOfScannerCameraPictures)
{
    auto& generators = Tz::Picture::CustomData::customDataGenerator;
    // A generator already sits at 100 and returns null. The cast below can give a KelvoPicture
    // just because registering replaces that entry.
    generators[100] = [](Tz::Picture*) -> Tz::Picture::CustomData* { return nullptr; };
    Tz::KelvoPicture::registerCustomData();
    Kr_1_1::SmartPtr<Tz::Picture> picture(new Tz::Picture);
    picture->setOrientationType(100);
    auto* data = dynamic_cast<Tz::KelvoPicture*>(picture->createCustomData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getPicture(), picture);
    EXPECT_EQ(data->loadData(Kr_1_1::SVec2d<int>(1, 1), false).first, 3);
    EXPECT_EQ(data->createPictureColorizer(nullptr), nullptr);
    // The custom data is released through its picture, so the pointer in data must not be used
    // after this.
    picture->releaseCustomData();

    Tz::KelvoPicture::unregisterCustomData();
    // The entry is erased and the earlier generator is not put back; unregistering a second time
    // finds nothing and is harmless.
    EXPECT_EQ(generators.count(100), 0u);
    Tz::KelvoPicture::unregisterCustomData();
    EXPECT_EQ(generators.count(100), 0u);
}

TEST(PictureRegistrations, ColourMappingOfScansLeavesOtherEntriesAlone)
{
    auto& registry = Tz::Picture::colorMappingOperation;
    const TzClass* scan = Tz::Scan2DataBase::Class();
    using Fn = int (*)(Tz::PointSet*, Tz::Picture*);
    // Static storage lets the lambda in the final erase_if use the pointer without capturing it.
    static const Fn other = [](Tz::PointSet*, Tz::Picture*) { return 0; };
    // Puts an entry of someone else for the same class in place first, so removal by class alone
    // would take it too.
    registry.entries().insert(registry.entries().begin(), {scan, other});
    registry.add(Tz::PointSet::Class(), other);

    Tz::ColorMapping::registerColorMapping();
    const auto* e = registry.find(scan);
    ASSERT_TRUE(e && e->first == scan);
    // The result 3 identifies the library's function, since the other one returns 0.
    EXPECT_EQ(e->second(nullptr, nullptr), 3);
    Tz::ColorMapping::unregisterColorMapping();
    // Both foreign entries remain, with the point set ahead of the scan although it was added
    // second.
    ASSERT_EQ(registry.entries().size(), 2u);
    EXPECT_EQ(registry.entries()[0].first, Tz::PointSet::Class());
    EXPECT_EQ(registry.entries()[1].first, scan);
    EXPECT_EQ(registry.entries()[1].second, other);
    // The registry outlives the test, so the two entries made here are taken out again by their
    // function.
    std::erase_if(registry.entries(), [](const auto& x) { return x.second == other; });
}

} // namespace
