// The scan's load entry: the view fix-up of old scans, the scan type, the calibration of
// old sensors without a distance file, and the write protections.
#include "host/model/AttrValues.h"
#include "host/model/PointSet.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "support/LoadFakes.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Tz {
namespace {

// Runs a small raw scan through Scan2DataBase::load and checks what that entry does around the
// points: which description values it replaces, when it loads the calibration and which attributes
// it protects. One raw folder is built for the suite and shared, while scan() hands out a new scan
// object on each call, which a test bends to one condition before load() passes it on. LoadProbe
// leaves the stored description unread, so the values a test sets are those load sees. Return
// codes, log records and the fakes' list of protections carry the results.
constexpr double DEG = std::numbers::pi / 180.0;

// The stored description is what the test set up; calibration loads are counted.
class LoadProbe : public Scan2DataR {
public:
    int loadCalibCalls = 0;
    int loadCalib() override
    {
        ++loadCalibCalls;
        return Scan2DataR::loadCalib();
    }

protected:
    // Reports success without touching the stream, so the plain text stored as PointSetInfo is not
    // parsed and cannot overwrite what a test has set.
    int readInfo(std::istream&, ReadContextBase*) override { return 0; }
};

class LoadEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new kelvo::test::TempFolder();
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 10;
        fixture = new kelvo::test::RawScanFixture(kelvo::test::makeRawScanFolder(folder->str(), o));
        ZipExtOStream out(StgName(folder->str()), StgName(L"PointSetInfo"));
        out << "stored description";
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }
    Kr_1_1::SmartPtr<LoadProbe> scan()
    {
        Kr_1_1::SmartPtr<LoadProbe> s(new LoadProbe());
        kelvo::test::makeFixtureScan(*fixture, Kr_1_1::SmartPtr<Scan2DataBase>(s.get()));
        // Above 3.1.0.0.0, at which the view is still corrected, so a scan keeps its view unless a
        // test lowers this.
        s->fileVersion = VersionNum(4, 0, 0, 0, 0);
        return s;
    }
    int load(Scan2DataBase& s)
    {
        // A copy, so load gets an argument separate from the scan's own fileInfo and a write to
        // one does not show in the other.
        FileInfo info = s.fileInfo;
        return s.load(&info);
    }
    static kelvo::test::TempFolder* folder;
    static kelvo::test::RawScanFixture* fixture;
};
kelvo::test::TempFolder* LoadEntry::folder = nullptr;
kelvo::test::RawScanFixture* LoadEntry::fixture = nullptr;

TEST_F(LoadEntry, ViewOfOldScans)
{
    // A raw scan makes its calibration from its lines while it loads; the stored scans this
    // is about have theirs at hand.
    const auto calibrated = [this] {
        auto s = scan();
        host::testkit::AppSettingsScope settings;
        EXPECT_EQ(s->loadData(0), 0);
        return s;
    };
    // The span of the first and last column, as the calibration gives it.
    double first, last;
    {
        auto s = calibrated();
        const int row = static_cast<int>(s->sizeRows() / 2);
        first = s->getPhi(row, 0);
        last = s->getPhi(row, static_cast<int>(s->sizeCols() - 1));
    }
    const double span = std::fabs(last - first);
    // A span near zero would make the old and new column ends too alike to tell a replaced view
    // from a kept one.
    ASSERT_GT(span / static_cast<double>(fixture->cols), 1e-4);
    struct Case {
        VersionNum version;
        double offDeg;
        bool replaced;
    };
    const Case cases[] = {
        {VersionNum(3, 1, 0, 0, 0), 3.0, true},
        {VersionNum(3, 1, 0, 0, 0), 1.0, false},
        {VersionNum(3, 1, 0, 0, 1), 3.0, false},  // newer scans keep their view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offDeg);
        auto s = calibrated();
        s->fileVersion = c.version;
        // Both ends move by 0.25 rad, about 14 degrees, so the width misses the calibrated span by
        // offDeg alone. The 1 degree case shows that such a shift by itself replaces nothing; 3
        // degrees, about 0.052 rad, is enough in version 3.1.0.0.0.
        const double start = first + 0.25, end = first + 0.25 + span + c.offDeg * DEG;
        s->viewDef->setColStartAngle(start);
        s->viewDef->setColEndAngle(end);
        host::testkit::LogCapture log;
        log.setLogOn(true);
        ASSERT_EQ(load(*s), 0);
        EXPECT_DOUBLE_EQ(s->viewDef->getColStartAngle(), c.replaced ? first : start);
        EXPECT_DOUBLE_EQ(s->viewDef->getColEndAngle(), c.replaced ? last : end);
        const auto entry = log.find(Kr_1_1::String(L"Fixed potentially wrong values in viewDef"));
        EXPECT_EQ(entry.has_value(), c.replaced);
        if (entry) {
            EXPECT_EQ(entry->level, host::log::State);
            EXPECT_EQ(entry->text.wstr().rfind(
                          L"Scan2DataBase::load: Fixed potentially wrong values in viewDef in scan version", 0),
                      0u);
        }
    }
}

TEST_F(LoadEntry, ScanTypeAndOldSensors)
{
    {
        auto s = scan();
        s->scannerParam->set<Kr_1_1::String>(32, Kr_1_1::String(L"X"));
        EXPECT_EQ(load(*s), 17);
    }
    struct Case {
        int sensorType;
        int calibLoads;
    };
    // Type 5 loads the calibration once during load and type 10 not at all; either way none is
    // left loaded afterwards.
    for (const Case& c : {Case{5, 1}, Case{10, 0}}) {
        SCOPED_TRACE(c.sensorType);
        auto s = scan();
        s->hardware->setSensorType(c.sensorType);
        s->hardware->setCalibDistFile(Kr_1_1::String(L""));
        ASSERT_EQ(load(*s), 0);
        EXPECT_EQ(s->loadCalibCalls, c.calibLoads);
        EXPECT_FALSE(s->isCalibLoaded());
    }
}

TEST_F(LoadEntry, WriteProtectionsInOrder)
{
    kelvo::test::LoadFakes fakes;
    auto hooks = fakes.install();
    auto s = scan();
    AttrContainer* sensor = s->scannerParam->getContainer(ScannerParam::SENSOR_FIELD);
    ASSERT_TRUE(sensor);
    sensor->set<double>(18, 1.5);
    s->scannerParam->set<double>(45, 2.5);
    ASSERT_EQ(load(*s), 0);
    ASSERT_EQ(fakes.protections.size(), 3u);
    const struct {
        AttrContainer* container;
        uint32_t index;
        bool isDouble;
    } expected[] = {{sensor, 28, false}, {sensor, 18, true}, {s->scannerParam.get(), 45, true}};
    // Compared by position and by container address: the protections must come in this order and
    // on the scan's own containers, not on copies. The size check above keeps the index in range.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fakes.protections[i].container, expected[i].container) << i;
        EXPECT_EQ(fakes.protections[i].index, expected[i].index) << i;
        EXPECT_EQ(fakes.protections[i].isDouble, expected[i].isDouble) << i;
    }
    EXPECT_EQ(s->writeProtections.size(), 3u);
}

} // namespace
} // namespace Tz
