// The compensation creator outside a load: when the scanner parameters ask for a
// determination, which views count as partial, and the prechecks, settings and write failures
// with their log entries. (Its determinations on raw loads: ApdDeterminationLoadTest.cpp.)
#include "apd/ApdArtifactsCompensationCreator.h"

#include "host/model/AttrValues.h"
#include "host/model/Attribute.h"
#include "host/model/ScanDataInterf.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/PendingCache.h"
#include "host/testkit/RecordBuilder.h"
#include "support/AnalyticCalib.h"
#include "support/TestStore.h"
#include "synthetic/ApdScene.h"

#include <gtest/gtest.h>

#include <numbers>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;
using Tz::testsupport::TestStore;

namespace {

using Creator = ApdArtifactsCompensationCreator;
// The constructor does the prechecks, the settings and the determination itself, so its name is
// the source of their log entries. A capture has to be in place before the creator is made.
constexpr const char* CTOR = "Tz::ApdArtifactsCompensationCreator::ApdArtifactsCompensationCreator";
constexpr double DEG = std::numbers::pi / 180.0;

// A default record after init, which has the sensor field that the tests write attributes into.
// The blank records made with CreateType(0) below are the counterpart without it.
SmartPtr<ScannerParam> recordWithSensor()
{
    SmartPtr<ScannerParam> p(new ScannerParam());
    p->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    return p;
}

// Leads into the settings tree of the given app, so a change made through it is seen by a creator
// constructed later while that app is installed.
AttrContainer* apdSettingsOf(const SmartPtr<AppInterface>& app)
{
    return app->getContainer(AppInterface::SCAN_SETTINGS_FIELD)->getContainer(ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD);
}

// Has everything that loadedScan() sets up except the interface, so that only this one precheck
// can fail.
class NoInterfaceStore : public TestStore {
public:
    SmartPtr<ScanDataInterf> getScanDataInterf() const override { return nullptr; }
};

// A scan that passes the prechecks: validated data, a 4 x 8 record and a calibration whose first
// half is columns 0 to 3. It uses EXPECT because gtest's ASSERT macros need a function that
// returns void.
template <class Store = TestStore>
SmartPtr<Store> loadedScan()
{
    SmartPtr<Store> s(new Store);
    s->validateData();
    EXPECT_EQ(s->setScannerParam(host::scanner::RecordBuilder::v6().size(4, 8).build()), 0);
    SmartPtr<testsupport::AnalyticCalib> calib(new testsupport::AnalyticCalib(4, 8));
    calib->setIndexEndFirstHalf(3);
    s->setCalib(SmartPtr<Scan2DataCalib>(calib.get()));
    return s;
}

SmartPtr<const Scan2DataBase> asConst(const Scan2DataBase* s) { return SmartPtr<const Scan2DataBase>(s); }

} // namespace

// Mode 1 asks for a determination unconditionally, mode 2 only if the value is in the selection,
// and other modes, negative ones too, never do. The block flag overrides both: value 5 with the
// list {3, 5} gives true, and the same row blocked gives false.
TEST(ApdCreator, DeterminationNecessary)
{
    const struct {
        const char* name;
        int mode;
        bool blocked;
        int value;
        std::vector<int32_t> selection;
        bool expected;
    } cases[] = {
        {"mode 0", 0, false, 5, {5}, false},
        {"mode 1", 1, false, 0, {}, true},
        {"mode 1 blocked", 1, true, 0, {}, false},
        {"mode 2 listed", 2, false, 5, {3, 5}, true},
        {"mode 2 listed, blocked", 2, true, 5, {3, 5}, false},
        {"mode 2 not listed", 2, false, 4, {3, 5}, false},
        {"mode 2 empty list", 2, false, 0, {}, false},
        {"mode 3", 3, false, 5, {3, 5}, false},
        {"mode -1", -1, false, 5, {5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that no attribute of an earlier row can decide a later
        // one.
        const SmartPtr<ScannerParam> p = recordWithSensor();
        AttrContainer* s = p->getContainer(ScannerParam::SENSOR_FIELD);
        ASSERT_TRUE(s);
        s->set<int32_t>(331, c.mode);
        s->set<bool>(332, c.blocked);
        s->set<int32_t>(83, c.value);
        s->set<std::vector<int32_t>>(333, c.selection);
        EXPECT_EQ(Creator::determinationNecessary(SmartPtr<const ScannerParam>(p.get())), c.expected);
    }
    // Null and a record without the sensor field both mean no determination, not an error.
    EXPECT_FALSE(Creator::determinationNecessary(nullptr));
    const SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    EXPECT_FALSE(Creator::determinationNecessary(SmartPtr<const ScannerParam>(blank.get()))) << "no sensor field";

    // A pending cached value wins over the stored one.
    const SmartPtr<ScannerParam> p = recordWithSensor();
    AttrContainer* s = p->getContainer(ScannerParam::SENSOR_FIELD);
    // The stored 0 alone would give false, as in the first row of the table, so a true result can
    // only come from the pending 1. The pending object has to live until the call.
    s->set<int32_t>(331, 0);
    SmartPtr<Attribute> cached(new Attr<int32_t>(331, 1));
    host::testkit::PendingCache pending(*s->getAttribute(331), cached);
    EXPECT_TRUE(Creator::determinationNecessary(SmartPtr<const ScannerParam>(p.get())));
}

// Columns decide which halves are included, split at 180 degrees; equal start and end columns
// count as the full circle. The vertical result comes from the top row's angle, the row range and
// the offset, and does not affect the halves.
TEST(ApdCreator, PartialScanProperties)
{
    const SmartPtr<ApdArtifactCompensationSettings> settings(new ApdArtifactCompensationSettings());
    settings->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    // The table's angles are chosen around these defaults: a top row at 89 degrees is 1 off and
    // passes, one at 85 is 5 off and is partial. Likewise a range of 151 degrees passes against
    // the full 150 and one of 155 does not. Another default would shift the expectations, so the
    // test stops here.
    ASSERT_EQ(attrDoubleValue(attrAt(settings.get(), 23)), 2.0);
    ASSERT_EQ(attrDoubleValue(attrAt(settings.get(), 24)), 2.0);
    const double top = 90 * DEG, bottom = -60 * DEG;
    const struct {
        const char* name;
        double colStart, colEnd, rowStart, rowEnd;
        uint32_t offset;
        double theta0;
        bool first, second, vertical;
    } cases[] = {
        {"full", 0, 0, top, bottom, 0, top, true, true, false},
        {"offset 1", 0, 0, top, bottom, 1, top, true, true, false},
        {"0 to 120", 0, 120 * DEG, top, bottom, 0, top, true, false, false},
        {"200 to 300", 200 * DEG, 300 * DEG, top, bottom, 0, top, false, true, false},
        {"0 to 200", 0, 200 * DEG, top, bottom, 0, top, true, true, false},
        {"0 to 180", 0, 180 * DEG, top, bottom, 0, top, true, true, false},
        {"top row 85", 0, 0, top, bottom, 0, 85 * DEG, true, true, true},
        {"top row 89", 0, 0, top, bottom, 0, 89 * DEG, true, true, false},
        {"range 155", 0, 0, 95 * DEG, bottom, 0, top, true, true, true},
        {"range 151", 0, 0, 91 * DEG, bottom, 0, top, true, true, false},
        {"offset 2", 0, 0, top, bottom, 2, top, true, true, true},
        {"offset -1", 0, 0, top, bottom, 4294967295u, top, true, true, true},
        {"theta NaN", 0, 0, top, bottom, 0, std::nan(""), true, true, true},
    };
    // Three rows hold edges. A scan ending exactly at 180 degrees already includes the second
    // half. The offset is unsigned, so -1 arrives as 4294967295 and is partial like 2. A NaN angle
    // must be partial too: comparisons with NaN are false, so the check has to ask whether the
    // angle is within the tolerance, not whether it is outside.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Creator::PartialScanProperties_t p = Creator::partialScanProperties(
            {c.colStart, c.colEnd, c.rowStart, c.rowEnd}, c.offset, c.theta0, *settings);
        EXPECT_EQ(p.includesFirstHalf, c.first);
        EXPECT_EQ(p.includesSecondHalf, c.second);
        EXPECT_EQ(p.verticallyPartial, c.vertical);
    }
    // The tolerances are the settings'.
    settings->set<double>(23, 6.0);
    // The same top row, 5 degrees off, was partial under a tolerance of 2 and is accepted under 6.
    EXPECT_FALSE(Creator::partialScanProperties({0, 0, top, bottom}, 0, 85 * DEG, *settings).verticallyPartial);
}

// Each failure leaves a creator that is usable but not necessary, with exactly one error entry
// that names the cause. Nothing may escape from the constructor.
TEST(ApdCreator, PrechecksAndSettingsAreLoggedNotThrown)
{
    // Valid settings are installed for the first table, so that its failures can only come from
    // the prechecks.
    host::testkit::AppSettingsScope app;
    // No calibration is set here either, so the expected message also fixes the order: loaded data
    // is checked before the calibration.
    const SmartPtr<Scan2DataBase> notLoaded(new TestStore);
    SmartPtr<TestStore> noCalib = TestStore::make(host::scanner::RecordBuilder::v6().size(4, 8).build());
    noCalib->validateData();
    const auto noInterface = loadedScan<NoInterfaceStore>();
    const struct {
        const Scan2DataBase* scan;
        const wchar_t* message;
    } cases[] = {
        {nullptr, L"No scan provided."},
        {noInterface.get(), L"No scan data interf available."},
        {notLoaded.get(), L"Scan data not loaded."},
        {noCalib.get(), L"No calib available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.message).toUtf8());
        host::testkit::LogCapture log;
        const Creator creator(asConst(c.scan), nullptr, nullptr);
        EXPECT_FALSE(creator.isNecessary());
        EXPECT_TRUE(log.expectOne(host::log::Error,
                                  String(L"Prechecks in ApdArtifactsCompensation failed: ") + String(c.message),
                                  String(CTOR)));
    }

    // This scan passes the prechecks, which lets the second table reach the loading of the
    // settings.
    const auto scan = loadedScan();
    // Each entry gets one level further: no settings at all, a container without scan settings,
    // then scan settings whose APD field was removed.
    const SmartPtr<AttrContainer> bare(new AttrContainer());
    const SmartPtr<AppInterface> withoutApd = host::testkit::makeAppSettings();
    withoutApd->getContainer(AppInterface::SCAN_SETTINGS_FIELD)->removeField(ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD);
    const struct {
        SmartPtr<AttrContainer> settings;
        const wchar_t* message;
    } settingsCases[] = {
        {nullptr, L"Could not access AppInterface"},
        {bare, L"Could not access ScanSettings"},
        {SmartPtr<AttrContainer>(withoutApd.get()), L"Could not access ApdArtifactCompensationSettings"},
    };
    for (const auto& c : settingsCases) {
        SCOPED_TRACE(String(c.message).toUtf8());
        // Installed inside the scope of the whole test and before the creator, which reads the
        // settings while it is constructed.
        host::testkit::AppSettingsScope installed(c.settings);
        host::testkit::LogCapture log;
        const Creator creator(asConst(scan.get()), nullptr, nullptr);
        EXPECT_FALSE(creator.isNecessary());
        EXPECT_TRUE(log.expectOne(host::log::Error,
                                  String(L"Loading settings for ApdArtifactsCompensation failed: ") + String(c.message),
                                  String(CTOR)));
    }
}

TEST(ApdCreator, DisabledOrOutsideALoad)
{
    const auto scene = kelvo::test::ApdScene::preset(60, 400, 3);
    const SmartPtr<const Scan2DataBase> scan(scene->scan.get());
    const SmartPtr<AppInterface> app = host::testkit::makeAppSettings();
    // The app object itself is installed, so switching attribute 22 further down takes effect
    // without installing it again.
    host::testkit::AppSettingsScope installed(SmartPtr<AttrContainer>(app.get()));

    // Disabled: nothing runs, so nothing is logged either.
    apdSettingsOf(app)->set<bool>(22, false);
    {
        // The block ends this capture before the second one starts, which keeps the two
        // expectations apart.
        host::testkit::LogCapture log;
        const Creator creator(scan, nullptr, nullptr);
        EXPECT_FALSE(creator.isNecessary());
        EXPECT_TRUE(creator.getArtifacts().empty());
        EXPECT_TRUE(log.records().empty());
    }
    // Enabled on a scan that is not loading: the temporary calibration refuses, and that is
    // the determination's entry.
    apdSettingsOf(app)->set<bool>(22, true);
    host::testkit::LogCapture log;
    // The entry is a warning, unlike the errors of the prechecks and settings: both have passed by
    // now, and the determination itself gives up.
    const Creator creator(scan, nullptr, nullptr);
    EXPECT_FALSE(creator.isNecessary());
    EXPECT_TRUE(log.expectOne(host::log::Warning,
                              String(L"Error when determining APD artifact compensation parameters: Only works for raw "
                                     L"scans."),
                              String(CTOR)));
}

TEST(ApdCreator, SetToScannerParamWritesTheVersionEvenWhenTheArtifactsFail)
{
    host::testkit::AppSettingsScope app;
    // A null scan gives a creator without artifacts. It is made before the capture below, since
    // its own precheck error would otherwise be a second entry and expectOne would fail.
    const Creator nothing(asConst(nullptr), nullptr, nullptr);
    const SmartPtr<ScannerParam> p = recordWithSensor();
    nothing.setToScannerParam(p);
    EXPECT_EQ(attrStringValue(p->getContainer(ScannerParam::SENSOR_FIELD)->getAttribute(334)), String(L"1.0"));

    // A record whose sensor field holds no room for the artifacts: logged, version written.
    const SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    host::testkit::LogCapture log;
    nothing.setToScannerParam(blank);
    EXPECT_TRUE(log.expectOne(host::log::Error,
                              String(L"ApdArtifactsCompensationCreator: Failed to write artifacts to parameter file."),
                              String(L"Tz::ApdArtifactsCompensationCreator::setToScannerParam")));
    // A null record has to be tolerated; the test only needs the call to return.
    nothing.setToScannerParam(nullptr);
}
