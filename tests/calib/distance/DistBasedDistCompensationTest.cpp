/*
 * Tests a distance correction driven by a table of (distance, offset) entries: lookup, validity
 * check, repair, merging, comparison, the text block and the record exchange. Revert adds the
 * offset interpolated in the stored table, and apply takes it off again through a forward table
 * derived from the stored one. Lookups go through Prepared, because they have no effect until
 * initData has run. Repair, merging and block reading work on bare objects that have no
 * calibration at all.
 */
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/storage/ModelFormat.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using Tz::CompensationBase;
using Tz::DistBasedDistCompensation;
using Table = CompensationBase::Table;

namespace {

// A prepared compensation over a table, with the factors of a prepared calibration.
struct Prepared {
    // Calls initData by hand, since comp is never registered with calib and so is not reached by
    // its preparation. The default sensor type 0 skips the table check; a test that wants the
    // check passes 12 or more.
    explicit Prepared(const Table& t, int sensorType = 0) : calib(new Tz::Scan2DataDistCalib)
    {
        calib->prepareForCalibration(false);
        comp = Kr_1_1::SmartPtr<DistBasedDistCompensation>(new DistBasedDistCompensation(t, calib.get(), sensorType));
        bool changed = false;
        comp->initData(changed);
    }
    double apply(double d) const
    {
        // The signal is a filler whose result is dropped. The distance changes in place, but only
        // in this function's own copy.
        double s = 1.0;
        comp->apply(d, s, 0, 0, 0.0);
        return d;
    }
    double revert(double d) const
    {
        double s = 1.0;
        comp->revert(d, s, 0, 0, 0.0);
        return d;
    }
    // Declared before comp and therefore destroyed after it, because comp is given only the plain
    // pointer from calib.get().
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib;
    Kr_1_1::SmartPtr<DistBasedDistCompensation> comp;
};

// Returns the text produced so far even if writeData fails, so a caller that cares has to ask for
// the result code.
std::string written(const DistBasedDistCompensation& comp, int* result = nullptr)
{
    std::ostringstream os;
    Tz::WriteToScope scope(os);
    const int r = comp.writeData(os, 1, scope.writer(), nullptr);
    if (result)
        *result = r;
    return os.str();
}

// Reads a DeltaDistData block with the keyword reader; the result and where it stopped.
int readBlock(DistBasedDistCompensation& comp, const std::string& text, std::string* current = nullptr)
{
    std::istringstream is(text);
    Tz::ReadFromScope scope(is);
    // readData is told the reader's current keyword and decides by it whether the block is its
    // own, so the text has to begin with a keyword.
    const int r = comp.readData(scope.reader().keyword(), is, 1, scope.reader());
    if (current)
        *current = scope.reader().keywordText();
    return r;
}

void expectTable(const Table& got, const Table& want)
{
    // A failed ASSERT leaves only this helper, not the calling test. It is needed here because the
    // loop would otherwise index past the end of a shorter want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // This comparison allows a few units in the last place and treats 0.0 and -0.0 as equal.
        EXPECT_DOUBLE_EQ(got[i].x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << i;
    }
}

} // namespace

// No entries is a valid state, not an error: the compensation becomes prepared and hands back
// exactly the number it was given. The written block then has a blank line between its braces.
TEST(DistBasedDistCompensation, EmptyTableIsPreparedAndInert)
{
    Prepared p(Table{});
    EXPECT_TRUE(p.comp->getPreparedState());
    EXPECT_TRUE(p.comp->isEmptyTable());
    EXPECT_TRUE(p.comp->testData());
    EXPECT_EQ(p.apply(7.0), 7.0);
    EXPECT_EQ(p.revert(7.0), 7.0);
    int result = -1;
    const std::string text = written(*p.comp, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, "DeltaDistData 0 {\n\n}\n");
}

TEST(DistBasedDistCompensation, ForwardAndStoredLookups)
{
    Prepared p(Table{{0, 0}, {10, 0.01}});
    // A forward entry is (x + y, -y), so the stored (10, 0.01) becomes (10.01, -0.01). This lets
    // apply search with a distance that already contains the offset.
    expectTable(p.comp->getDeltaDistTableForwards(), Table{{0, -0.0}, {10.01, -0.01}});
    // The sign of the zero needs its own check, because expectTable cannot tell -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(p.comp->getDeltaDistTableForwards()[0].y));
    // 5.005 is halfway to 10.01, so the offset is -0.005 and the result 5.0. Past the last entry
    // its offset is held: apply gives 20 - 0.01 = 19.99 and revert 20 + 0.01 = 20.01. Negative
    // distances come back unchanged.
    EXPECT_NEAR(p.apply(5.005), 5.0, 1e-15);
    EXPECT_NEAR(p.apply(20.0), 19.99, 1e-15);
    EXPECT_NEAR(p.revert(20.0), 20.01, 1e-15);
    EXPECT_EQ(p.apply(-1.0), -1.0);
    EXPECT_EQ(p.revert(-1.0), -1.0);

    // Unprepared or cleared: nothing.
    p.comp->clearTables();
    // Only the derived table is dropped. The two stored entries stay, yet apply no longer changes
    // anything.
    EXPECT_TRUE(p.comp->getDeltaDistTableForwards().empty());
    EXPECT_EQ(p.comp->getDeltaDistTable().size(), 2u);
    EXPECT_EQ(p.apply(5.005), 5.005);
}

TEST(DistBasedDistCompensation, ApplyUndoesRevertOnRandomTables)
{
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> gap(0.05, 3.0), dy(-0.004, 0.004), u(0.0, 1.0);
    for (int round = 0; round < 20; ++round) {
        Table t{{0, 0}};
        for (int i = 0; i < 200; ++i)
            t.push_back({t.back().x + gap(rng), t.back().y + dy(rng)});
        Prepared p(t, 12);
        ASSERT_TRUE(p.comp->getPreparedState());
        for (int k = 0; k < 1000; ++k) {
            // Reaches up to 5 beyond the last entry, so the held end offset is covered as well.
            const double d = u(rng) * (t.back().x + 5.0);
            ASSERT_NEAR(p.apply(p.revert(d)), d, 1e-12) << d;
        }
    }
}

// A usable table is empty, or starts at exactly (0, 0), has rising distances and stays below slope
// 1 in magnitude. The limit itself is refused both ways: (0, 0) to (1, 1) is slope 1, and (1, 0.5)
// to (2, -0.5) is slope -1.
TEST(DistBasedDistCompensation, TestDataRejectsUnusableTables)
{
    struct Case {
        const char* what;
        Table table;
        bool valid;
    } cases[] = {
        {"empty", {}, true},
        {"valid", {{0, 0}, {1, 0.001}, {5, -0.002}}, true},
        {"first (0, 0.001)", {{0, 0.001}, {1, 0.001}}, false},
        {"first (0.5, 0)", {{0.5, 0}, {1, 0.001}}, false},
        {"slope exactly 1", {{0, 0}, {1, 1}}, false},
        {"slope -1", {{0, 0}, {1, 0.5}, {2, -0.5}}, false},
        {"decreasing distance", {{0, 0}, {2, 0.001}, {1, 0.002}}, false},
    };
    for (const Case& c : cases) {
        // testData looks at the stored table alone, so it answers without a calibration and before
        // initData.
        const DistBasedDistCompensation comp(c.table, nullptr, 12);
        EXPECT_EQ(comp.testData(), c.valid) << c.what;
        // From sensor type 12 on an unusable table leaves the compensation unprepared.
        Prepared p(c.table, 12);
        EXPECT_EQ(p.comp->getPreparedState(), c.valid) << c.what;
    }
    // Below 12 the table is not tested.
    Prepared old(Table{{0, 0.001}, {1, 0.001}}, 11);
    EXPECT_TRUE(old.comp->getPreparedState());
}

// Sorting, adding (0, 0) and thinning count as normal and return 0, while removing a steep entry
// returns 38. The gap of 0.00005 is kept between the first two entries but costs 1.00005 its place
// after 1. In the steep case the slope is 0.499 / 0.001 = 499, and without that entry it falls to
// 0.001.
TEST(DistBasedDistCompensation, Repair)
{
    struct Case {
        const char* what;
        Table in;
        Table out;
        int result;
    } cases[] = {
        {"sorted, (0, 0) added", {{5, 0.1}, {2, 0.05}}, {{0, 0}, {2, 0.05}, {5, 0.1}}, 0},
        {"close entries thinned, not the first pair",
         {{0, 0}, {0.00005, 0}, {1, 0.001}, {1.00005, 0.001}, {2, 0.002}},
         {{0, 0}, {0.00005, 0}, {1, 0.001}, {2, 0.002}},
         0},
        {"valid table unchanged", {{0, 0}, {1, 0.001}, {2, 0.002}}, {{0, 0}, {1, 0.001}, {2, 0.002}}, 0},
        {"steep entry removed", {{0, 0}, {1, 0.001}, {1.001, 0.5}, {2, 0.002}}, {{0, 0}, {1, 0.001}, {2, 0.002}}, 38},
        {"empty", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DistBasedDistCompensation comp(c.in, nullptr, 0);
        EXPECT_EQ(comp.callRepair(), c.result);
        expectTable(comp.getDeltaDistTable(), c.out);
    }
}

TEST(DistBasedDistCompensation, RepairDropsTheSteepStartOfATable)
{
    // A jump near the start, then a long flat stretch: the entries below the jump go.
    Table t{{0, 0}, {0.5, 0.0}, {0.6, 0.3}};
    for (int i = 1; i <= 15; ++i)
        t.push_back({0.6 + i, 0.3 + 0.0001 * i});
    // From 0.5 to 0.6 the offset rises by 0.3, a slope of 3. Here the entry before the jump is the
    // one to go, unlike the single outlier in the Repair test, since the stretch after it is
    // consistent. The remaining step from (0, 0) to (0.6, 0.3) has slope 0.5 and passes testData.
    DistBasedDistCompensation comp(t, nullptr, 0);
    EXPECT_EQ(comp.callRepair(), 38);
    const Table& r = comp.getDeltaDistTable();
    // 17 of the 18 entries are left: only (0.5, 0) is gone, and (0, 0) still comes first.
    ASSERT_EQ(r.size(), t.size() - 1);
    EXPECT_EQ(r[1].x, 0.6);
    EXPECT_TRUE(comp.testData());
}

TEST(DistBasedDistCompensation, MergeTables)
{
    const Table stored{{0, 0}, {2, 0}, {3, 0}, {3.5, 0}, {5, 0}};
    DistBasedDistCompensation comp(stored, nullptr, 0);
    comp.mergeDeltaDistTables({});
    expectTable(comp.getDeltaDistTable(), stored);
    // The new entries span 3.2 to 4 and replace what was stored in that range, so 3.5 disappears.
    // Stored entries outside it, such as 3 and 5, stay.
    comp.mergeDeltaDistTables({{3.2, 0.01}, {4, 0.02}});
    expectTable(comp.getDeltaDistTable(), Table{{0, 0}, {2, 0}, {3, 0}, {3.2, 0.01}, {4, 0.02}, {5, 0}});
}

// On success the two indices enclose the distance; on failure both outputs keep their old values,
// which the 99 makes visible. With false the stored distances are searched.
TEST(DistBasedDistCompensation, BracketingIndices)
{
    Prepared p(Table{{0, 0}, {10, 0.01}, {20, 0.015}});
    size_t lower = 99, upper = 99;
    EXPECT_TRUE(p.comp->getLowerAndUpperCorrectionIndex(false, 0.0, lower, upper));
    EXPECT_EQ(lower, 0u);
    EXPECT_EQ(upper, 1u);
    EXPECT_TRUE(p.comp->getLowerAndUpperCorrectionIndex(true, 15.0, lower, upper));
    EXPECT_EQ(lower, 1u);
    EXPECT_EQ(upper, 2u);
    lower = upper = 99;
    // 20.0 is the last stored distance and has no upper neighbour. In the forward table, which
    // ends at 20.015, it would still be enclosed.
    EXPECT_FALSE(p.comp->getLowerAndUpperCorrectionIndex(false, 20.0, lower, upper));
    EXPECT_FALSE(p.comp->getLowerAndUpperCorrectionIndex(true, -1.0, lower, upper));
    EXPECT_EQ(lower, 99u);
    EXPECT_EQ(upper, 99u);
    p.comp->clearTables();
    // The lookup in the stored table fails too once the tables are cleared, although its entries
    // are still there.
    EXPECT_FALSE(p.comp->getLowerAndUpperCorrectionIndex(false, 5.0, lower, upper));
}

TEST(DistBasedDistCompensation, EqualityIsExact)
{
    const Table t{{0, 0}, {10, 0.01}};
    Table u = t;
    // The next double above 10, the smallest difference there can be; a comparison with a
    // tolerance would miss it.
    u[1].x = std::nextafter(10.0, 11.0);
    const DistBasedDistCompensation a(t, nullptr, 0);
    EXPECT_TRUE(a.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new DistBasedDistCompensation(t, nullptr, 0))));
    EXPECT_FALSE(a.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new DistBasedDistCompensation(u, nullptr, 0))));
    EXPECT_FALSE(a.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new DistBasedDistCompensation(Table{{0, 0}}, nullptr, 0))));
    // An object of the base class and a null pointer compare as unequal instead of failing.
    EXPECT_FALSE(a.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new CompensationBase)));
    EXPECT_FALSE(a.testEqual(nullptr));
}

TEST(DistBasedDistCompensation, BlockRoundTrip)
{
    const Table t{{0, 0}, {1.2345678, 0.00012345678}, {98.765432, -0.0012345678}, {12345.678, 1.5}};
    const DistBasedDistCompensation source(t, nullptr, 0);
    int result = -1;
    const std::string text = written(source, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text.rfind("DeltaDistData 4 {\n", 0), 0u) << text;

    // Starts with different entries to show that reading replaces the table and does not merge
    // into it.
    DistBasedDistCompensation target(Table{{0, 0}, {5, 0.5}}, nullptr, 0);
    std::string current;
    EXPECT_EQ(readBlock(target, text, &current), 0);
    // The reader is left on the closing brace, not on the keyword after it.
    EXPECT_EQ(current, "}");
    ASSERT_EQ(target.getDeltaDistTable().size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        // Compared exactly, so the text has to carry all eight significant digits of these values.
        EXPECT_EQ(target.getDeltaDistTable()[i].x, t[i].x);
        EXPECT_EQ(target.getDeltaDistTable()[i].y, t[i].y);
    }
    EXPECT_TRUE(source.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new DistBasedDistCompensation(target))));

    // Extra numbers on a line are skipped; foreign keywords are not read.
    EXPECT_EQ(readBlock(target, "DeltaDistData 1 {\n0 0 7 8\n}\n"), 0);
    EXPECT_EQ(target.getDeltaDistTable().size(), 1u);
    std::string stopped;
    // Result 22 means the keyword belongs to someone else. The reader stays on it, so another
    // reader can still take it.
    EXPECT_EQ(readBlock(target, "DistCalibAngle 0.5\n", &stopped), 22);
    EXPECT_EQ(stopped, "DistCalibAngle");
}

// A block is taken over completely or not at all. Several cases deliver a good first entry before
// they break, and even that one must not reach the table.
TEST(DistBasedDistCompensation, BadBlocksKeepTheTable)
{
    const Table before{{0, 0}, {5, 0.5}};
    const char* blocks[] = {
        "DeltaDistData -1 {\n}\n",
        "DeltaDistData 1000001 {\n}\n",
        "DeltaDistData x {\n}\n",
        "DeltaDistData 3 {\n0 0\n1 0.001\n",
        "DeltaDistData 2 {\n0 0\n1\n",
        "DeltaDistData 2 {\n0 0\n1 zz\n}\n",
        "DeltaDistData 2\n0 0\n1 0.001\n}\n",
        "DeltaDistData",
    };
    for (const char* b : blocks) {
        // A new capture for each block, so the count of one error belongs to this block alone.
        host::testkit::LogCapture log;
        DistBasedDistCompensation comp(before, nullptr, 0);
        EXPECT_EQ(readBlock(comp, b), 18) << b;
        expectTable(comp.getDeltaDistTable(), before);
        EXPECT_EQ(log.count(host::log::Error), 1u) << b;
    }
}

TEST(DistBasedDistCompensation, WriteFailureIs18)
{
    const DistBasedDistCompensation comp(Table{{0, 0}, {1, 0.001}}, nullptr, 0);
    std::ostringstream os;
    // The stream is already bad before the first write; the result is the same 18 that a broken
    // block gives on reading.
    os.setstate(std::ios_base::badbit);
    Tz::WriteToScope scope(os);
    EXPECT_EQ(comp.writeData(os, 1, scope.writer(), nullptr), 18);
}

// The table goes into attribute 149 of the sensor field and is marked as changed there. This needs
// the field that init creates by default.
TEST(DistBasedDistCompensation, RecordExchange)
{
    auto calib = Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>(new Tz::Scan2DataDistCalib);
    const DistBasedDistCompensation comp(Table{{0, 0}, {3, 0.002}}, calib.get(), 0);
    Kr_1_1::SmartPtr<Tz::ScannerParam> rec(new Tz::ScannerParam);
    rec->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    comp.setToScannerParam(rec);
    const auto* field = rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    const auto* attr = field->getAttr<Table>(149);
    ASSERT_TRUE(attr);
    EXPECT_TRUE(attr->isMarked(Tz::Attribute::MARK_CHANGED));
    EXPECT_EQ(attr->getValue().size(), 2u);
    // Another field class is left alone.
    Kr_1_1::SmartPtr<Tz::ScannerParam> other(new Tz::ScannerParam);
    // Puts a plain BasisField where the sensor field is expected; the call must then add no
    // attribute 149.
    other->setField(Tz::ScannerParam::SENSOR_FIELD, new Tz::BasisField);
    comp.setToScannerParam(other);
    EXPECT_FALSE(other->getContainer(Tz::ScannerParam::SENSOR_FIELD)->getAttribute(149));
}
