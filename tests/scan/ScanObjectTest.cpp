// A new scan, its runtime class and statics, the scan types, the registration with the host,
// the scan's polar form and the colour code.
#include "host/model/AllocMain.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"
#include "host/model/ScanPolar3dGen.h"
#include "host/testkit/LogCapture.h"
#include "core/RawScanPaths.h"
#include "scan/ColorCode.h"
#include "scan/Scan2DataBase.h"
#include "support/RawScanStub.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace Tz {
namespace {

using testsupport::TestStore;
constexpr double PI = std::numbers::pi;

TEST(ScanObject, NewScanHasTheDocumentedDefaults)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore(Kr_1_1::String(L"s")));
    EXPECT_EQ(s->sizeRows(), 0);
    EXPECT_EQ(s->sizeCols(), 0);
    EXPECT_EQ(s->size(), 0u);
    EXPECT_EQ(s->getDataMode(), 16);
    EXPECT_EQ(s->storedDataMode, 16);
    EXPECT_DOUBLE_EQ(s->storageDistFactor, 1000.0);
    // A new scan starts with step 1 and second value 0.
    EXPECT_EQ(s->validateLoadSubsample(), Kr_1_1::SVec2d<int>(1, 0));
    EXPECT_FALSE(s->getCalib());
    EXPECT_FALSE(s->getDistCalib());
    EXPECT_FALSE(s->isCalibLoaded());
    EXPECT_EQ(s->getColorMode(), 0);
    EXPECT_EQ(s->scannerParam->getColorMode(), 0);
    // The buffer object exists from the start and is merely empty, so callers get a pointer to
    // work with before any data is loaded.
    ASSERT_TRUE(s->getInclinationDataBuffer());
    EXPECT_EQ(s->getInclinationDataBuffer()->getNumElements(), 0u);
    EXPECT_EQ(s->pointSetFlags.load() & PointSet::PS_LOAD_STARTED, 0);
    EXPECT_EQ(s->saveState, 2);
    EXPECT_EQ(s->pointSetValue2047, 2047);
    EXPECT_EQ(s->writeChunkSize, 5000000);
    EXPECT_EQ(s->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    // The five views are views on the one record.
    s->hardware->setSensorType(12);
    EXPECT_EQ(ScannerHW(s->scannerParam).getSensorType(), 12);
    EXPECT_EQ(s->viewDef->getRecord().get(), s->scannerParam.get());
    EXPECT_EQ(s->scannerStatus->getRecord().get(), s->scannerParam.get());
    EXPECT_EQ(s->scanOperator->getRecord().get(), s->scannerParam.get());
    EXPECT_EQ(s->scanOperation->getRecord().get(), s->scannerParam.get());
}

TEST(ScanObject, RuntimeClassAndKeyTableLifetime)
{
    const Kr_1_1::TzClass* cls = Scan2DataBase::Class();
    // Classes are compared by pointer here and in the registration test, so repeated calls must
    // give the same object.
    EXPECT_EQ(cls, Scan2DataBase::Class());
    EXPECT_EQ(cls->getName(), Kr_1_1::String(L"Scan2DataBase"));
    EXPECT_EQ(cls->getBase(), PointSet::Class());
    EXPECT_EQ(cls->getVersion(), 0);
    // The class object can't make an instance by itself, which is why the tests work with
    // TestStore.
    EXPECT_EQ(cls->create(), nullptr);
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    // TestStore reports the class of its base, so lookups by class treat it as a Scan2DataBase.
    EXPECT_EQ(s->getClassType(), cls);

    // Once the key table is released, the class identifier is an empty string until initStatics
    // builds the table again.
    Scan2DataBase::clearStatics();
    EXPECT_FALSE(Scan2DataBase::keyTable());
    EXPECT_EQ(Scan2DataBase::getPointSetClassIdentifier(), Kr_1_1::String(L""));
    // The class object's own initStatics and clearStatics must reach the same table as the static
    // functions.
    cls->initStatics();
    ASSERT_TRUE(Scan2DataBase::keyTable());
    EXPECT_EQ(Scan2DataBase::getPointSetClassIdentifier(), Kr_1_1::String(L"Scan2DataBase"));
    // A shared handle, so this copy of the table stays valid through the clearStatics that
    // follows.
    const std::shared_ptr<const KeyTable> t = Scan2DataBase::keyTable();
    EXPECT_EQ(t->size(), 23u);
    // The table has a gap: 21 lies within the 23 entries, yet its key is null.
    EXPECT_TRUE(t->key(21).isNull());
    EXPECT_EQ(t->key(18), Kr_1_1::String(L"StorageDistFact"));
    EXPECT_EQ(t->token(Kr_1_1::String(L"ScanParameter")), 23u);
    cls->clearStatics();
    EXPECT_EQ(Scan2DataBase::getPointSetClassIdentifier(), Kr_1_1::String(L""));
    // The table is shared by the whole process, so it is rebuilt for whatever test runs next.
    Scan2DataBase::initStatics();
}

TEST(ScanObject, RawStreamsFollowTheStoragesLayout)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    EXPECT_FALSE(s->hasRawStreams());
    // The counter belongs to the script and not to this scan, so it is compared with its value
    // from before the call.
    const unsigned long asked = testsupport::RawScanScript::detections();
    EXPECT_FALSE(s->getRawScanDataPaths());
    EXPECT_EQ(testsupport::RawScanScript::detections(), asked);  // no path: not even asked
    s->fileInfo.stringPath = Kr_1_1::String(L"/projects/scan7");
    // With a path but no streams found there the answer is no. That answer must not be remembered,
    // because the same path succeeds once the script below is in place.
    EXPECT_FALSE(s->hasRawStreams());
    // From here on the path is reported as holding raw streams of format 2.
    testsupport::RawScanScript raw(L"/projects/scan7", 2);
    ASSERT_TRUE(s->getRawScanDataPaths());
    EXPECT_EQ(s->getRawScanDataPaths()->getFormatNumber(), 2);
    EXPECT_TRUE(s->hasRawStreams());
}

TEST(ScanObject, ImportFallsBackToTheHost)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    host::testkit::LogCapture log;
    FileInfo info(Kr_1_1::String(L"/somewhere/file.qsx"));
    // Starts out held, so the check after import shows that the hold was released on this path
    // too.
    AllocMain hold(true);
    EXPECT_EQ(s->import(&info, hold), 17);
    EXPECT_FALSE(hold.isHeld());
    EXPECT_EQ(s->callCounts().import, 1u);
    // Asserted before use, since the next line dereferences the entry that was found.
    ASSERT_TRUE(log.find(Kr_1_1::String(L"88")));
    EXPECT_EQ(log.find(Kr_1_1::String(L"88"))->level, 5);
    // The scan doesn't take over the path of the file it was asked to import.
    EXPECT_TRUE(s->fileInfo.stringPath.isEmpty());
}

TEST(ScanObject, ConstantSlots)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    EXPECT_FALSE(s->isExtendedInformationAvailable());
    EXPECT_TRUE(s->isApdCompensationFeasible());
    EXPECT_TRUE(s->scanLineCycle(3));
    EXPECT_EQ(s->saveAdditionalData(nullptr), 0);
    SelectItem item;
    item.index = 0;
    // The scan has no cells, so index 0 names no point. The call only has to return.
    s->setReflection(item, 100);
}

TEST(ScanObject, ScanTypes)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    // Both an empty and a default-constructed name count as supported. Any other name has to match
    // exactly, including upper case.
    EXPECT_TRUE(s->isScanTypeSupported(Kr_1_1::String(L"")));
    EXPECT_TRUE(s->isScanTypeSupported(Kr_1_1::String()));
    EXPECT_TRUE(s->isScanTypeSupported(Kr_1_1::String(L"STATIONARYSCANNING")));
    EXPECT_FALSE(s->isScanTypeSupported(Kr_1_1::String(L"x")));
    EXPECT_FALSE(s->isScanTypeSupported(Kr_1_1::String(L"stationaryscanning")));
}

// A point-set class derived from the scan's, for the order of the scan-polar entries.
class DerivedClass : public Kr_1_1::TzClass {
public:
    // Naming Scan2DataBase's class as the base makes this one its descendant, and the place in the
    // creator lists depends on that relation.
    DerivedClass() : Kr_1_1::TzClass("DerivedScan", Scan2DataBase::Class(), Kr_1_1::Module::hostModule("ViDir"), 0) {}
};

std::unique_ptr<Polar3d<double>> plainDefault() { return std::make_unique<Polar3d<double>>(); }
std::unique_ptr<Polar3d<double>> plainCopy(const Polar3d<double>& p) { return std::make_unique<Polar3d<double>>(p); }
// Ignores the coordinates and returns a default point, so a result computed from the point can't
// have come from this creator.
std::unique_ptr<Polar3d<double>> plainCartesian(double, double, double) { return std::make_unique<Polar3d<double>>(); }

TEST(ScanObject, RegistrationWithTheHost)
{
    Scan2DataBase::initStatics();
    // The factory is global. It is saved here and put back on the last line, so other tests find
    // it unchanged.
    const Kr_1_1::SmartPtr<PointSetFactory> previous = Models::getPointSetFactory();
    Models::setPointSetFactory(nullptr);
    // Without a factory there is nothing to register with, and both directions report failure.
    EXPECT_FALSE(Scan2DataBase::registerPointSetType());
    EXPECT_FALSE(Scan2DataBase::unregisterPointSetType());

    // Entries of a base class stay in front, those of a derived class behind.
    static const DerivedClass derived;
    // The base and the derived entry are in place before the scan registers, so the scan has to be
    // inserted between them; appending it at the end would fail the order check.
    ScanPolar3dGen<double>::addType(PointSet::Class(), &plainDefault, &plainCopy, &plainCartesian);
    ScanPolar3dGen<double>::addType(&derived, &plainDefault, &plainCopy, &plainCartesian);
    Kr_1_1::SmartPtr<PointSetFactory> factory(new PointSetFactory);
    Models::setPointSetFactory(factory);
    ASSERT_TRUE(Scan2DataBase::registerPointSetType());
    EXPECT_TRUE(factory->hasType(Kr_1_1::String(L"Scan2DataBase")));
    const auto list = ScanPolar3dGen<double>::defaultCreators();
    // Gives an entry's place in the list, or -1 if the class isn't there.
    const auto at = [&](const Kr_1_1::TzClass* c) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].first == c)
                return static_cast<long>(i);
        return -1L;
    };
    // The scan must be present before the order is compared, because an absent class would count
    // as -1 and seem to come first.
    ASSERT_GE(at(Scan2DataBase::Class()), 0);
    EXPECT_LT(at(PointSet::Class()), at(Scan2DataBase::Class()));
    EXPECT_LT(at(Scan2DataBase::Class()), at(&derived));
    // The test added its own entries to the double list only, so the float list holds just the
    // scan's.
    ASSERT_EQ(ScanPolar3dGen<float>::defaultCreators().size(), 1u);

    // The scan's polar kind serves a scan.
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    const std::unique_ptr<Polar3d<double>> p = ScanPolar3dGen<double>::makePolar3d(s.get(), Kr_1_1::Vec3d<double>(0, 1, 0));
    // The scan's phi for (0, 1, 0) is atan2(-1, 0) = -PI/2, raised by a turn to 1.5 PI. The
    // creator registered for PointSet would have given 0.
    EXPECT_NEAR(p->y, 1.5 * PI, 1e-12);

    // The factory's creator: null without a current model context; no store class yet.
    const Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
    Models::setCurrentContext(nullptr);
    EXPECT_EQ(Scan2DataBase::createPointSetForFactory(), nullptr);
    Models::setCurrentContext(ctx);

    EXPECT_TRUE(Scan2DataBase::unregisterPointSetType());
    EXPECT_FALSE(factory->hasType(Kr_1_1::String(L"Scan2DataBase")));
    // The default, copy and Cartesian creators are registered together, so unregistering has to
    // clear the copy list as well.
    for (const auto& entry : ScanPolar3dGen<double>::copyCreators())
        EXPECT_NE(entry.first, Scan2DataBase::Class());
    EXPECT_TRUE(ScanPolar3dGen<float>::defaultCreators().empty());
    // The test's own two entries are removed by hand, and the empty list afterwards shows that
    // nothing is left over for later tests.
    ScanPolar3dGen<double>::removeType(PointSet::Class());
    ScanPolar3dGen<double>::removeType(&derived);
    EXPECT_TRUE(ScanPolar3dGen<double>::defaultCreators().empty());
    Models::setPointSetFactory(previous);
}

TEST(ScanPolar, FromCartesianCases)
{
    struct Case {
        double x, y, z, r, phi, theta;
    };
    // Phi grows towards negative y, so (1, -1, 0) gives PI/4 and (0, 1, 0) gives 1.5 PI. The
    // origin gives all zeros. In the last case the true theta is 1e-5 short of PI/2, yet PI/2 is
    // expected to within 1e-12: a point so close to the vertical is treated as lying on it. The
    // 3e-6 case is tiny but keeps its radius.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},        {0, 0, 5, 5, 0, PI / 2},      {0, 1, 0, 1, 1.5 * PI, 0},
        {-1, 0, 0, 1, PI, 0},      {0, 0, -2, 2, 0, -PI / 2},     {1, -1, 0, std::sqrt(2.0), PI / 4, 0},
        {3e-6, 0, 0, 3e-6, 0, 0},  {1e-5, 0, 1, std::sqrt(1 + 1e-10), 0, PI / 2},
    };
    for (const Case& c : cases) {
        const Scan2DataBase::ScanPolar3d<double> p(c.x, c.y, c.z);
        EXPECT_NEAR(p.x, c.r, 1e-12) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(p.y, c.phi, 1e-12) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(p.z, c.theta, 1e-12) << c.x << " " << c.y << " " << c.z;
    }
}

template <class T>
void checkRandomPoints(double tolerance)
{
    // A fixed seed gives the same points in each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    double worstPhi = 0.0, worstTheta = 0.0, worstBack = 0.0;
    for (int i = 0; i < 1000000; ++i) {
        // Rounded to T before use, so the reference works on the very same input and the
        // difference is the conversion's error alone.
        const T x = static_cast<T>(u(rng)), y = static_cast<T>(u(rng)), z = static_cast<T>(u(rng));
        const Scan2DataBase::ScanPolar3d<T> p(x, y, z);
        // The reference is computed in double even for float. atan2 gives -PI to PI, and negative
        // results are raised by a turn to match the scan's range.
        double phi = std::atan2(-static_cast<double>(y), static_cast<double>(x));
        if (phi < 0.0)
            phi += 2.0 * PI;
        const double r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
        const double theta = std::asin(static_cast<double>(z) / r);
        double dPhi = std::fabs(p.y - phi);
        // Angles on either side of the seam are close: 0.01 and 2 PI - 0.01 differ by 0.02, not by
        // almost a full turn.
        dPhi = std::min(dPhi, 2.0 * PI - dPhi);
        worstPhi = std::max(worstPhi, dPhi);
        worstTheta = std::max(worstTheta, std::fabs(p.z - theta));
        ASSERT_GE(p.y, 0.0);
        // The upper end is exclusive; a phi of exactly 2 PI would be a second name for 0.
        ASSERT_LT(p.y, 2.0 * PI);
        const Kr_1_1::Vec3d<double> back = scanCartesianFromPolar(p.x, p.y, p.z);
        worstBack = std::max({worstBack, std::fabs(back.x - x), std::fabs(back.y - y), std::fabs(back.z - z)});
    }
    EXPECT_LT(worstPhi, tolerance);
    EXPECT_LT(worstTheta, tolerance);
    // An angle error moves a point by that error times its radius. The radius reaches 20 * sqrt(3)
    // = 34.6, which 40 covers.
    EXPECT_LT(worstBack, 40.0 * tolerance);
}

TEST(ScanPolar, RandomPointsAgainstAtan2)
{
    checkRandomPoints<double>(1e-12);
    // Floats between 4 and 8 are about 4.8e-7 apart, so 1e-6 allows roughly two such steps for a
    // phi near 2 PI.
    checkRandomPoints<float>(1e-6);
}

TEST(ScanPolar, HostConventionAndClone)
{
    const auto p = Scan2DataBase::ScanPolar3d<double>::fromPolar(2.0, 0.5, 0.25);
    const Polar3d<double> host = p.toPolar3d();
    // The two conventions turn in opposite directions, and the host measures theta from the z axis
    // where the scan measures it from the horizontal plane.
    EXPECT_DOUBLE_EQ(host.y, 2.0 * PI - 0.5);
    EXPECT_DOUBLE_EQ(host.z, PI / 2 - 0.25);
    // The host convention's Cartesian point is the same point.
    const Kr_1_1::Vec3d<double> a = p.toCartesian(), b = host.toCartesian();
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
    Scan2DataBase::ScanPolar3d<double> q;
    // The way back has to undo both changes: 2 PI - (2 PI - 0.5) = 0.5 and PI/2 - (PI/2 - 0.25) =
    // 0.25.
    q.setFromPolar3d(host);
    EXPECT_NEAR(q.y, 0.5, 1e-15);
    EXPECT_NEAR(q.z, 0.25, 1e-15);
    const std::unique_ptr<Polar3d<double>> e = p.createEmpty();
    // The pointer has the base type, so the cast checks that the new object kept the scan's own
    // polar type.
    EXPECT_NE(dynamic_cast<Scan2DataBase::ScanPolar3d<double>*>(e.get()), nullptr);
    EXPECT_EQ(e->x, 0.0);
    const Scan2DataBase::ScanPolar3d<float> f(Kr_1_1::Vec3d<float>(0.0f, 0.0f, 5.0f));
    EXPECT_FLOAT_EQ(f.x, 5.0f);
    EXPECT_FLOAT_EQ(f.z, static_cast<float>(PI / 2));
}

TEST(StoragePrecision, RoundsToFiveDecimals)
{
    EXPECT_DOUBLE_EQ(Scan2DataBase::roundToStoragePrecision(1.234567), 1.23457);
    // -123456.51 rounds to -123457, away from zero; cutting off the digits would give -1.23456.
    EXPECT_DOUBLE_EQ(Scan2DataBase::roundToStoragePrecision(-1.2345651), -1.23457);
    // 0.000004 is less than half of the last decimal and vanishes. Scaled by 1e5 the value is
    // about 1e11, too large for a 32-bit integer.
    EXPECT_DOUBLE_EQ(Scan2DataBase::roundToStoragePrecision(1e6 + 0.000004), 1e6);
}

TEST(ColorCode, DecodesInterleavedAndGreyCodes)
{
    struct Case {
        uint32_t code;
        Kr_1_1::Color4d<unsigned char> color;
    };
    // The top byte is the flags. With flags 1 the lower 24 bits are interleaved: red takes bits 0,
    // 3, ... 21, green 1, 4, ... 22 and blue 2, 5, ... 23, so a final 7 sets the lowest bit of
    // each. With flags 0 the low two bytes go to red and green unchanged, and bits 16 to 23 are
    // dropped, as 0x00FF1234 shows.
    const Case cases[] = {
        {0x01249249, {255, 0, 0, 1}},
        {0x01492492, {0, 255, 0, 1}},
        {0x01924924, {0, 0, 255, 1}},
        {0x0000ABCD, {0xCD, 0xAB, 0, 0}},
        {0x03000000, {0, 0, 0, 3}},
        {0x00FF1234, {0x34, 0x12, 0, 0}},
        {0x01000007, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Kr_1_1::Color4d<unsigned char> got = decodeColorCode(c.code);
        EXPECT_EQ(got.r, c.color.r) << std::hex << c.code;
        EXPECT_EQ(got.g, c.color.g) << std::hex << c.code;
        EXPECT_EQ(got.b, c.color.b) << std::hex << c.code;
        EXPECT_EQ(got.flags, c.color.flags) << std::hex << c.code;
    }
}

} // namespace
} // namespace Tz
