// The scan's colour state: the colour-mode bits that follow applied and removed colour, the
// colour map with automatic contrast, and dropping the colour streams.
#include "host/model/PtSetObject.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "scan/stats/StatisticValLimits.h"
#include "support/TempFolder.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::TestStore;

TEST(ColorState, ColorizedImageSwitchesTheColourBits)
{
    // Bit 0x02 follows the switch in each case, while bit 0x04 moves only when the scan has valid
    // data. With data, 0x31 becomes 0x31 | 0x06 = 0x37 and 0x07 falls back to 0x01; without data,
    // 0x07 loses only 0x02 and stays at 0x05.
    struct Case {
        bool validData;
        int mode;
        bool on;
        int expected;
    };
    const Case cases[] = {
        {false, 0x01, true, 0x03},  // no points yet: only "colour streams available"
        {true, 0x01, true, 0x07},
        {true, 0x07, false, 0x01},
        {false, 0x07, false, 0x05},  // without valid data the loaded bit stays as it was
        {true, 0x31, true, 0x37},    // the load bits are kept
    };
    for (const Case& c : cases) {
        Kr_1_1::SmartPtr<TestStore> s = c.validData
                                            ? TestStore::make(RecordBuilder::v6().size(4, 6).build())
                                            : Kr_1_1::SmartPtr<TestStore>(new TestStore());
        ASSERT_EQ(s->hasValidData(), c.validData);
        s->setColorMode(c.mode);
        // Going to the opposite state first makes the call under test a real change instead of a
        // repeat. That first call alters the mode bits, so the mode has to be set again before the
        // second one.
        s->setColorizedImage(!c.on);
        s->setColorMode(c.mode);
        s->setColorizedImage(c.on);
        EXPECT_EQ(s->getColorMode(), c.expected) << c.validData << " " << c.mode << " " << c.on;
        EXPECT_EQ(s->isColorizedImage(), c.on);
        // The scanner parameters keep the mode with the scan.
        if (s->scannerParam) {
            EXPECT_EQ(s->scannerParam->getColorMode(), c.expected);
        }
    }
}

TEST(ColorState, MapColorFollowsAutoContrastAndTheStatistics)
{
    Kr_1_1::SmartPtr<TestStore> s = TestStore::make(RecordBuilder::v6().size(4, 6).build());
    StatisticValLimits<double> stat(500.0, 100.0, 1000.0);
    // The fractions show that limits are truncated, not rounded: 300.7 must give 300, where
    // rounding would give 301.
    stat.lowerLimit1 = 250.5;
    stat.upperLimit1 = 800.5;
    stat.lowerLimit2 = 300.7;
    stat.upperLimit2 = 700.2;
    s->setReflStat(stat, true, PointSet::REFL_STAT_NORMAL);
    // The map is fetched anew on each call, so the bounds reflect the auto contrast and statistics
    // in force at that moment.
    const auto bounds = [&] {
        const Kr_1_1::SmartPtr<MapReflectionColor> m = s->getMapColor(PointSet::REFL_STAT_NORMAL);
        return std::pair<int, int>(m->getLowerReflection(), m->getUpperReflection());
    };

    // Auto contrast 2 takes the first pair of limits and 3 the second.
    s->adviseAutoContrast(2);
    EXPECT_EQ(bounds(), std::make_pair(250, 800));
    s->adviseAutoContrast(3);
    EXPECT_EQ(bounds(), std::make_pair(300, 700));
    // Limits of 0 leave the bounds of the minimum and maximum; bounds stay in 16 bits.
    stat.lowerLimit2 = stat.upperLimit2 = 0.0;
    // Auto contrast is still 3, so the zeroed second pair is the one that counts and the first
    // pair, 250.5 to 800.5, is not used instead. The minimum -20 is clamped to 0 and the maximum
    // 1e9 to 65535.
    stat.minimum = -20.0;
    stat.maximum = 1e9;
    s->setReflStat(stat, true, PointSet::REFL_STAT_NORMAL);
    EXPECT_EQ(bounds(), std::make_pair(0, 65535));
    // Statistics that are all zero give the default map; each call makes a new one.
    s->setReflStat(StatisticValLimits<double>(), true, PointSet::REFL_STAT_NORMAL);
    EXPECT_EQ(bounds(), std::make_pair(0, 2047));
    // Both temporary references live until the end of the comparison, so the second map cannot
    // reuse the address of the first.
    EXPECT_NE(s->getMapColor(PointSet::REFL_STAT_NORMAL).get(), s->getMapColor(PointSet::REFL_STAT_NORMAL).get());

    // Other values give the host's own map, which outlives every caller's reference.
    s->adviseAutoContrast(0);
    // The qualified call goes straight to the base class, which gives the pointer that the scan's
    // own getMapColor must hand out.
    const Kr_1_1::SmartPtr<MapReflectionColor> host = s->PointSet::getMapColor(PointSet::REFL_STAT_NORMAL);
    {
        Kr_1_1::SmartPtr<MapReflectionColor> got = s->getMapColor(PointSet::REFL_STAT_NORMAL);
        EXPECT_EQ(got.get(), host.get());
    }
    EXPECT_EQ(s->getMapColor(PointSet::REFL_STAT_NORMAL)->getUpperReflection(), 2047);

    // Without scanner parameters auto contrast counts as 2: the statistics decide.
    Kr_1_1::SmartPtr<TestStore> bare(new TestStore());
    bare->scannerParam = nullptr;
    ASSERT_EQ(bare->requestAutoContrast(), 2);
    // Only the minimum and maximum are of interest here: the limits are left unset, so the bounds
    // become 10 and 90. A first value of 0 does not make the statistics count as all zero.
    StatisticValLimits<double> b(0.0, 10.0, 90.0);
    bare->setReflStat(b, true, PointSet::REFL_STAT_BRIGHTENED);
    const Kr_1_1::SmartPtr<MapReflectionColor> m = bare->getMapColor(PointSet::REFL_STAT_BRIGHTENED);
    EXPECT_EQ(m->getLowerReflection(), 10);
    EXPECT_EQ(m->getUpperReflection(), 90);
}

// Fixture with a scan inside a container whose data folder holds twelve small stream files: two
// kinds, two halves and three extensions.
class DeColorize : public ::testing::Test {
protected:
    void SetUp() override
    {
        scan = TestStore::make(RecordBuilder::v6().size(4, 6).build());
        container = Kr_1_1::SmartPtr<PtSetObject>(new PtSetObject);
        // The scan is now held by two smart pointers made from the same raw pointer, which works
        // only because the reference count belongs to the object.
        container->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
        container->setDataPaths(Kr_1_1::String(folder.path().string()), Kr_1_1::String(L"project"));
        // An ofstream does not create missing folders and would fail silently, so the directory
        // has to exist before the loop writes into it.
        std::filesystem::create_directories(folder.path() / "Scans" / "1");
        for (const char* half : {"0", "1"})
            for (const char* kind : {"Color", "Grey"})
                for (const char* ext : {"", ".hdr", ".h"})
                    std::ofstream(folder.path() / "Scans" / "1" / (std::string(kind) + half + ext)) << "x";
    }
    // Unlinks the scan while both objects are still alive; afterwards the members go in reverse
    // order: container, scan, folder.
    void TearDown() override { container->setPointSet(nullptr); }

    std::set<std::string> listing() const
    {
        // Directory iteration has no defined order; a set makes two listings comparable.
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.path() / "Scans" / "1"))
            names.insert(e.path().filename().string());
        return names;
    }

    kelvo::test::TempFolder folder;
    Kr_1_1::SmartPtr<TestStore> scan;
    Kr_1_1::SmartPtr<PtSetObject> container;
};

TEST_F(DeColorize, DropsTheColourStreamsOfBothHalves)
{
    const std::set<std::string> all = listing();
    // Bit 0x02 is clear, so the call succeeds at once and touches neither mode, files nor
    // container.
    scan->setColorMode(0x05);
    EXPECT_EQ(scan->deColorize(), 0);
    EXPECT_EQ(scan->getColorMode(), 0x05);
    EXPECT_EQ(listing(), all);
    EXPECT_TRUE(container->requestsSeen().empty());

    // With 0x02 set but 0x01 missing the call is refused with 27.
    scan->setColorMode(0x02);
    EXPECT_EQ(scan->deColorize(), 27);

    scan->setColorMode(0x07);
    EXPECT_EQ(scan->deColorize(), 0);
    EXPECT_EQ(scan->getColorMode(), 0x01);
    EXPECT_EQ(container->requestsSeen(), (std::vector<Kr_1_1::String>{AttrStrings::key(6)}));
    // An ASSERT, because the next lines index the first element.
    ASSERT_EQ(container->prepareSaveTargets().size(), 1u);
    EXPECT_EQ(container->prepareSaveTargets()[0].stringPath, Kr_1_1::String(folder.path().string()));
    EXPECT_EQ(container->prepareSaveTargets()[0].givenPath, Kr_1_1::String(L"project"));
    EXPECT_TRUE(container->prepareSaveTargets()[0].uuid.isNil());
    EXPECT_EQ(listing(), (std::set<std::string>{"Grey0", "Grey0.hdr", "Grey0.h", "Grey1", "Grey1.hdr", "Grey1.h"}));

    // Nothing left to remove is no error.
    scan->setColorMode(0x03);
    EXPECT_EQ(scan->deColorize(), 0);
}

TEST_F(DeColorize, FailuresAfterTheModeWasReset)
{
    const std::set<std::string> all = listing();
    // The container's own code 18 is not passed on: the caller sees 1. The mode has already been
    // reset by then, but no file is gone.
    container->setPrepareSaveResult(18);
    scan->setColorMode(0x07);
    EXPECT_EQ(scan->deColorize(), 1);
    EXPECT_EQ(scan->getColorMode(), 0x01);
    EXPECT_EQ(listing(), all);

    container->setPrepareSaveResult(0);
    scan->setColorMode(0x07);
    {
        host::testkit::FaultScope fault("storage.remove", {1, 1});
        EXPECT_EQ(scan->deColorize(), 1);
    }
    // One of the six colour files survives, leaving 12 - 5 = 7. The removal therefore carries on
    // after a failed file and still reports 1.
    EXPECT_EQ(listing().size(), all.size() - 5);

    // A scan without a container also ends with 1 after its mode was reset. TearDown unlinks once
    // more, so setting null twice has to be harmless.
    container->setPointSet(nullptr);
    scan->setColorMode(0x07);
    EXPECT_EQ(scan->deColorize(), 1);
    EXPECT_EQ(scan->getColorMode(), 0x01);
}

} // namespace
} // namespace Tz
