// The first-load set through the scan load, with the library's own hook: off by default, so
// that a load gives the decoded cells untouched; on, it filters the loaded scan exactly as a
// run after an unfiltered load does, and marks the scan filtered. The library takes back only
// its own hook.
#include "filters/FilterFirstLoad.h"
#include "plugin/FirstLoadFilterHook.h"
#include "scan/load/HardwareThreads.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using kelvo::test::RawScanFixture;

// The library's hook for the scope, beside whatever else is installed.
class RealFirstLoadFilter {
public:
    RealFirstLoadFilter() : scope_(withHook()) {}

private:
    static Tz::LoadExtensions withHook()
    {
        // Starts from the extensions now in force and replaces one member, so the other hooks keep
        // working.
        Tz::LoadExtensions e = Tz::loadExtensions();
        e.firstLoadFilter = Tz::makeFirstLoadFilter;
        return e;
    }
    Tz::ScopedLoadExtensions scope_;
};

// The raw folder and its expected cells are built once, while each load makes a new scan from
// them. A test can therefore filter one scan and compare it with another that was loaded
// independently.
class FirstLoadThroughLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One worker: the distance store takes the scan's write lock for every point it
        // reads, so more would only queue for it.
        Tz::setHardwareThreadCountForTest(1);
        folder_ = new kelvo::test::TempFolder();
        fixture_ = new RawScanFixture(kelvo::test::makeRawScanFolder(folder_->str(), {}));
    }
    static void TearDownTestSuite()
    {
        // The fixture was built from the folder, so it goes first.
        delete fixture_;
        delete folder_;
        Tz::setHardwareThreadCountForTest(0);
    }

    struct Loaded {
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan;
        // Starts at -1 so that a result nobody has set is not taken for the 0 of a successful
        // load.
        int result = -1;
        bool modifiedOnLoad = false;
    };
    static Loaded load(const Kr_1_1::SmartPtr<Tz::AppInterface>& app)
    {
        // Has to be in place before loadData and to last through it, because the load takes from
        // these settings whether to filter.
        host::testkit::AppSettingsScope settings(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        // The context outlives a single load, so its flag is cleared first. Otherwise the value
        // read at the end could stem from an earlier load.
        Tz::Models::context(-1)->setModifiedOnLoad(false);
        Loaded l;
        l.scan = kelvo::test::makeFixtureScan(*fixture_);
        l.result = l.scan->loadData(0);
        l.modifiedOnLoad = Tz::Models::context(-1)->isModifiedOnLoad();
        return l;
    }

    static kelvo::test::TempFolder* folder_;
    static RawScanFixture* fixture_;
};
kelvo::test::TempFolder* FirstLoadThroughLoad::folder_ = nullptr;
RawScanFixture* FirstLoadThroughLoad::fixture_ = nullptr;

TEST_F(FirstLoadThroughLoad, OffByDefaultTheLoadKeepsEveryDecodedCell)
{
    // The hook is installed although no filtering is expected, which shows that the settings hold
    // it back and not a missing hook.
    const RealFirstLoadFilter hook;
    const Loaded l = load(host::testkit::makeAppSettings());
    ASSERT_EQ(l.result, 0);
    const RawScanFixture& f = *fixture_;
    int wrong = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const kelvo::test::FixtureCell& t = f.cell(r, c);
            const Tz::Scan2DataBase::ScanPt p = l.scan->getScanPt(r, c);
            // A cell the fixture never wrote counts as wrong as well, so the test also demands a
            // fixture without gaps. The small tolerances allow for rounding in the stored
            // coordinates and distances.
            if (!t.written || std::fabs(p.x - t.xyz.x) > 1e-4f || std::fabs(p.y - t.xyz.y) > 1e-4f ||
                std::fabs(p.z - t.xyz.z) > 1e-4f || std::fabs(l.scan->getDistance(r, c) - t.distance) > 1e-5)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(l.scan->dataMode & 0x08, 0);
    // -1 stands for a set that did not run, as distinct from 0, a run without hits.
    EXPECT_EQ(l.scan->firstLoadFilterHits.load(), -1);
}

TEST_F(FirstLoadThroughLoad, OnItFiltersAsARunAfterAnUnfilteredLoad)
{
    const RealFirstLoadFilter hook;
    // The hook is there but the default settings leave it off, so this scan is still unfiltered.
    const Loaded plain = load(host::testkit::makeAppSettings());
    ASSERT_EQ(plain.result, 0);
    // A dark threshold above a tenth of the stored reflectances.
    std::vector<int> reflectances;
    for (int r = 0; r < fixture_->rows; ++r)
        for (int c = 0; c < fixture_->cols; ++c)
            reflectances.push_back(plain.scan->getScanPt(r, c).color.rawReflectance());
    // Puts the value of rank size / 10 in its sorted place. Dark means strictly below the
    // threshold, hence the + 1 further down: with 1,000 values the threshold lies one above the
    // entry at index 100, so at least 101 values fall below it.
    std::nth_element(reflectances.begin(), reflectances.begin() + reflectances.size() / 10, reflectances.end());
    Tz::DefaultFilterSettings settings;
    settings.filterOnLoad = true;
    settings.darkThreshold = reflectances[reflectances.size() / 10] + 1;
    ASSERT_GT(settings.darkThreshold, *std::min_element(reflectances.begin(), reflectances.end()));

    Kr_1_1::SmartPtr<Tz::FilterFirstLoad> after(new Tz::FilterFirstLoad(settings, 0));
    // Filters the scan in place. From here on plain holds the result that the filtering load has
    // to reproduce.
    const int hitsAfter = after->run(plain.scan);
    ASSERT_TRUE(after->lastRunComplete());

    const auto app = host::testkit::makeAppSettings();
    app->setDefaultFilterSettings(settings);
    // Must exist before the load so that a message about a skipped block is caught. Such a block
    // would leave part of the scan unfiltered.
    const host::testkit::LogCapture log;
    const Loaded filtered = load(app);
    ASSERT_EQ(filtered.result, 0);
    EXPECT_GT(filtered.scan->firstLoadFilterHits.load(), 0);
    EXPECT_EQ(filtered.scan->firstLoadFilterHits.load(), hitsAfter);
    // Masked and compared with the full value, so both bits must be set. One of them alone would
    // fail.
    EXPECT_EQ(filtered.scan->dataMode & 0x18, 0x18);
    EXPECT_TRUE(filtered.modifiedOnLoad);
    EXPECT_FALSE(log.find(Kr_1_1::String(L"Filter block skipped")).has_value());

    int differ = 0, deleted = 0;
    for (int r = 0; r < fixture_->rows; ++r)
        for (int c = 0; c < fixture_->cols; ++c) {
            const auto a = filtered.scan->getScanPt(r, c), b = plain.scan->getScanPt(r, c);
            differ += std::memcmp(&a, &b, sizeof a) != 0;
            // A deleted cell reads as a distance of exactly zero. Counting them makes sure that
            // the two equal scans were really changed.
            deleted += filtered.scan->getDistance(r, c) == 0.0;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(deleted, 0);
}

TEST(FirstLoadFilterHook, RemovalLeavesAForeignHook)
{
    Tz::LoadExtensions e = Tz::loadExtensions();
    // The hook returns an empty filter, which is enough because the test never loads a scan. What
    // matters is that it is not the library's.
    e.firstLoadFilter = [](const Tz::DefaultFilterSettings&) { return std::unique_ptr<Tz::FirstLoadFilter>(); };
    const Tz::ScopedLoadExtensions foreign(e);
    Tz::removeFirstLoadFilter();
    EXPECT_TRUE(Tz::loadExtensions().firstLoadFilter) << "not the library's";
    // Installing replaces the foreign hook and does not stack on it: after the next removal no
    // hook is left, not even the foreign one.
    Tz::installFirstLoadFilter();
    EXPECT_TRUE(Tz::loadExtensions().firstLoadFilter);
    Tz::removeFirstLoadFilter();
    EXPECT_FALSE(Tz::loadExtensions().firstLoadFilter);
}

} // namespace
