/*
 * Checks the registries that map a class to a function, and the polar coordinate generator and
 * point set factory that also work by registration. Entries are ordered so that a derived class
 * stands behind its bases; a lookup walks from the end and so meets the closest match first, with
 * a null class as the fallback. Some registries are shared by the whole process, so a test that
 * adds to one removes its entry again, and snapshots compare the state before and after.
 */
#include "host/base/Module.h"
#include "host/base/TzClass.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/PointSetFactory.h"
#include "host/model/ScanPolar3dGen.h"
#include "host/testkit/RegistrySnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <set>
#include <string>

using Kr_1_1::Module;
using Kr_1_1::TzClass;

namespace {

// PointSet <- Scan <- Store; X and Y unrelated.
struct Classes {
    // A class points to its base, so the base has to be declared first: members are initialised in
    // this order.
    TzClass pointSet{"TestPointSet", nullptr, Module::hostModule("ViDir")};
    TzClass scan{"TestScan", &pointSet, Module::hostModule("ViDir")};
    TzClass store{"TestStore", &scan, Module::hostModule("ViDir")};
    TzClass x{"TestX", nullptr, Module::hostModule("ViDir")};
    TzClass y{"TestY", nullptr, Module::hostModule("ViDir")};
};

// Built on first use and kept until the program ends, so the class pointers held by process-wide
// registries stay valid from test to test.
Classes& cls()
{
    static Classes c;
    return c;
}

// Each function returns a different number, so calling the result of a lookup tells which entry
// was chosen.
int f1() { return 1; }
int f2() { return 2; }
int f3() { return 3; }
int f4() { return 4; }

using Ctx = Tz::Operation::Context<Tz::PointSetKey, int()>;

// Writes the entries as one line that is easy to compare. substr(4) drops the leading "Test", so
// TestPointSet followed by a null class reads "PointSet null"; a name shorter than four characters
// would throw.
std::string order(const Ctx& c)
{
    std::string s;
    for (const auto& e : c.entries())
        s += (s.empty() ? "" : " ") + (e.first ? e.first->getName().toUtf8().substr(4) : std::string("null"));
    return s;
}

} // namespace

TEST(OperationRegistry, InsertionFollowsTheClassRule)
{
    auto& c = cls();
    struct Case {
        const char* name;
        std::vector<const TzClass*> before;
        const TzClass* added;
        const char* after;
    };
    // The new entry belongs right behind the last entry that is null, the same class or one of its
    // bases, and at the front if there is none. For {PointSet, X} plus Scan, X is passed over and
    // PointSet is a base, so Scan lands between them. A null class skips this rule and goes to the
    // front.
    const Case cases[] = {
        {"between its base and an unrelated class", {&c.pointSet, &c.x}, &c.scan, "PointSet Scan X"},
        {"after a null entry", {nullptr}, &c.scan, "null Scan"},
        {"into an empty registry", {}, &c.scan, "Scan"},
        {"in front of unrelated classes", {&c.x, &c.y}, &c.scan, "Scan X Y"},
        {"after its own class", {&c.scan, &c.x}, &c.scan, "Scan Scan X"},
        {"derived after every base", {&c.pointSet, &c.scan, &c.x}, &c.store, "PointSet Scan Store X"},
        {"a base before its derived class (walk stops at null)", {nullptr, &c.store}, &c.pointSet,
         "null PointSet Store"},
        {"a null class goes to the front", {&c.x, nullptr}, nullptr, "null X null"},
    };
    for (const auto& k : cases) {
        Ctx ctx("test");
        // The starting entries are pushed directly, because add() would choose its own places for
        // them.
        for (const TzClass* b : k.before)
            ctx.entries().push_back({b, &f1});
        ctx.add(k.added, &f2);
        EXPECT_EQ(order(ctx), k.after) << k.name;
    }
}

TEST(OperationRegistry, FindSearchesFromTheEndAndRemovalTakesTheFirstExactEntry)
{
    auto& c = cls();
    Ctx ctx("test");
    ctx.add(&c.pointSet, &f1);
    ctx.add(&c.scan, &f2);
    // X is related to neither entry, so it goes to the front although it is added last.
    ctx.add(&c.x, &f3);
    EXPECT_EQ(order(ctx), "X PointSet Scan");
    // Unrelated classes go in front, so put X last by hand.
    std::rotate(ctx.entries().begin(), ctx.entries().begin() + 1, ctx.entries().end());
    EXPECT_EQ(order(ctx), "PointSet Scan X");
    // Seen from the end, X is no base of Store but Scan is, so f2 answers before PointSet is
    // reached.
    EXPECT_EQ(ctx.findFunction(&c.store)(), 2);  // the derived class is served by its nearest base
    EXPECT_EQ(ctx.findFunction(&c.pointSet)(), 1);
    EXPECT_EQ(ctx.findFunction(&c.x)(), 3);
    EXPECT_EQ(ctx.findFunction(&c.y), nullptr);
    EXPECT_EQ(ctx.find(nullptr), nullptr);
    // At the front the null entry is reached last, so it serves a class only when nothing closer
    // matches.
    ctx.entries().insert(ctx.entries().begin(), {nullptr, &f4});
    EXPECT_EQ(ctx.findFunction(&c.y)(), 4);  // a null entry serves everyone

    ctx.add(&c.scan, &f4);  // a second plug-in's entry for the same class
    EXPECT_EQ(order(ctx), "null PointSet Scan Scan X");
    // Lookup takes the last match and removal the first, so f2 goes and the later f4 keeps serving
    // Scan.
    EXPECT_TRUE(ctx.remove(&c.scan));
    EXPECT_EQ(order(ctx), "null PointSet Scan X");
    EXPECT_EQ(ctx.findFunction(&c.scan)(), 4);  // the first one went
    EXPECT_FALSE(ctx.remove(&c.store));  // no derivation test on removal
    EXPECT_EQ(order(ctx), "null PointSet Scan X");
}

TEST(OperationRegistry, TheHostRegistriesAreAllKnownAndSnapshotsSeeChanges)
{
    // Names are collected in a set, so registries beyond those listed below do not disturb the
    // test.
    std::set<std::string> names;
    for (const auto* r : Tz::Operation::ContextBase::all())
        names.insert(r->name());
    for (const char* n : {"CompensatedColorizer::Operations::filterNullPoints",
                          "CompensatedColorizer::Operations::hasScanFullResExport",
                          "CompensatedColorizer::Operations::hasFullResExportInUi",
                          "CompensatedColorizer::Operations::targetResolution",
                          "PointSetImportDataHandler::addToTreeOperation", "PtSetColorizer::colorizerFactory",
                          "PtSetColorizer::evaluateColorization", "PtSetColorizer::evaluateApplyPictures",
                          "VellumBuilder::enforcedColorModesOperation", "VellumBuilder::handleLoadDataOperation",
                          "PointSetOps::Filtering::getReflOperation",
                          "PointSetOps::OctreeBuilding::OctreeBuilderParameters::calculateInterpolationFactor",
                          "PointSetOps::NodeProcessing::eval", "PointSetOps::PreProcess::execPreprocess"})
        EXPECT_TRUE(names.count(n)) << n;

    // The baseline for both halves below: adding and then removing an entry must lead back to an
    // equal snapshot.
    const host::testkit::RegistrySnapshot before;
    auto& reg = Tz::PointSetOps::NodeProcessing::eval;
    reg.add(&cls().scan, [](Tz::PtSetObject*) { return true; });
    EXPECT_FALSE(host::testkit::RegistrySnapshot().sameAs(before));
    EXPECT_TRUE(reg.remove(&cls().scan));
    EXPECT_TRUE(host::testkit::RegistrySnapshot().sameAs(before));

    // One addType() call changes three registries, even with null creators, and one removeType()
    // call has to undo all three.
    Tz::ScanPolar3dGen<float>::addType(&cls().scan, nullptr, nullptr, nullptr);
    const auto diff = host::testkit::RegistrySnapshot().differences(before);
    EXPECT_EQ(diff.size(), 3u);
    Tz::ScanPolar3dGen<float>::removeType(&cls().scan);
    EXPECT_TRUE(host::testkit::RegistrySnapshot().sameAs(before));
}

namespace {

// A polar kind with its own convention: phi measured the other way round.
struct MirrorPolar : Tz::Polar3d<double> {
    using Polar3d::Polar3d;
    // Negating y turns phi round: (0, 1, 0) is handled as (0, -1, 0), which gives a phi of 1.5 pi
    // instead of 0.5 pi.
    void setFromCartesian(double x, double y, double z) override { Polar3d::setFromCartesian(x, -y, z); }
};

std::unique_ptr<Tz::Polar3d<double>> makeMirror() { return std::make_unique<MirrorPolar>(); }
// Takes the three values over as they stand; a detour through setFromCartesian() would mirror phi.
std::unique_ptr<Tz::Polar3d<double>> copyMirror(const Tz::Polar3d<double>& p)
{
    return std::make_unique<MirrorPolar>(p.r(), p.phi(), p.theta());
}
std::unique_ptr<Tz::Polar3d<double>> mirrorFromXyz(double x, double y, double z)
{
    auto p = std::make_unique<MirrorPolar>();
    p->setFromCartesian(x, y, z);
    return p;
}

// The generator chooses by getClassType(), so a node that carries nothing but a class pointer is
// enough.
struct Interf : Kr_1_1::BaseNode {
    const TzClass* cls;
    explicit Interf(const TzClass* c) : cls(c) {}
    const TzClass* getClassType() const override { return cls; }
};

} // namespace

TEST(ScanPolar3dGen, UsesTheLastEntryTheClassDerivesFromElsePlainPolar)
{
    using Gen = Tz::ScanPolar3dGen<double>;
    // Registered for Scan alone: Store is served because it derives from Scan, while X falls back
    // to plain polar coordinates.
    Gen::addType(&cls().scan, &makeMirror, &copyMirror, &mirrorFromXyz);
    const Interf store(&cls().store), other(&cls().x);

    auto p = Gen::makePolar3d(&store, Kr_1_1::Vec3d<double>(0.0, 1.0, 0.0));
    EXPECT_NE(dynamic_cast<MirrorPolar*>(p.get()), nullptr);
    EXPECT_NEAR(p->phi(), 1.5 * std::numbers::pi, 1e-12);  // mirrored
    auto q = Gen::makePolar3d(&other, Kr_1_1::Vec3d<double>(0.0, 1.0, 0.0));
    EXPECT_EQ(dynamic_cast<MirrorPolar*>(q.get()), nullptr);
    EXPECT_NEAR(q->phi(), 0.5 * std::numbers::pi, 1e-12);
    EXPECT_NE(dynamic_cast<MirrorPolar*>(Gen::makePolar3d(&store).get()), nullptr);
    // Without a node there is no class to look up, so the plain kind results.
    EXPECT_EQ(dynamic_cast<MirrorPolar*>(Gen::makePolar3d(nullptr).get()), nullptr);
    auto c = Gen::makePolar3d(&store, Tz::Polar3d<double>(2.0, 0.5, 0.25));
    EXPECT_NE(dynamic_cast<MirrorPolar*>(c.get()), nullptr);
    EXPECT_EQ(c->r(), 2.0);
    EXPECT_EQ(c->theta(), 0.25);

    EXPECT_FALSE(Gen::removeType(&cls().store));  // exact class only
    EXPECT_TRUE(Gen::removeType(&cls().scan));
    EXPECT_EQ(dynamic_cast<MirrorPolar*>(Gen::makePolar3d(&store).get()), nullptr);
    // The float and double generators keep separate lists, so nothing registered above may show up
    // here.
    EXPECT_TRUE(Tz::ScanPolar3dGen<float>::defaultCreators().empty());
}

TEST(PointSetFactory, RegistersAndUnregistersByKey)
{
    Kr_1_1::SmartPtr<Tz::PointSetFactory> f(new Tz::PointSetFactory);
    EXPECT_FALSE(f->hasType(Kr_1_1::String(L"Scan2DataBase")));
    // The creator is not called in this test, so it may return null; only the handling of keys
    // matters.
    f->registerType(Kr_1_1::String(L"Scan2DataBase"), [] { return static_cast<Tz::PointSet*>(nullptr); },
                    Kr_1_1::String());
    EXPECT_TRUE(f->hasType(Kr_1_1::String(L"Scan2DataBase")));
    EXPECT_EQ(f->keys().size(), 1u);
    EXPECT_TRUE(f->unregisterType(Kr_1_1::String(L"Scan2DataBase")));
    EXPECT_FALSE(f->unregisterType(Kr_1_1::String(L"Scan2DataBase")));

    // Expects that no factory is installed yet; setting null below restores that state for later
    // tests.
    EXPECT_TRUE(Tz::Models::getPointSetFactory().isNull());
    Tz::Models::setPointSetFactory(f);
    EXPECT_EQ(Tz::Models::getPointSetFactory(), f);
    Tz::Models::setPointSetFactory(nullptr);
    // Just f may still hold the factory; a count of 2 would mean that Models kept its reference.
    EXPECT_EQ(f->getRefCount(), 1u);
}
