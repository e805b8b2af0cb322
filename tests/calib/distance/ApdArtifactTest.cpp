// The APD artifact record: its order and equality, and its stored form through the scanner
// parameters' text form, with the records an edited file may hold.
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdArtifactsCompensation.h"

#include "host/storage/ModelFormat.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// The message that a failed write is expected to log as well, with writeToArrayContainer as its
// source.
const String MISMATCH(L"APD artifact deserialization failed: Number of rows and variables do not match.");

// Builds an artifact with one 1 x N matrix per row and leaves the type at its default. N is simply
// the number of values given and is not checked against the column range, which lets a test build
// an artifact that does not fit: columns 10 to 13 need three values, but two are accepted here.
ApdArtifact perColumn(int first, int last, std::map<int, std::vector<double>> vars)
{
    ApdArtifact a(first, last);
    for (const auto& [row, v] : vars) {
        a.rows.insert(row);
        // Map only views the memory of v. The assignment copies the numbers into the matrix, so
        // the artifact outlives vars.
        a.variables[row] = Eigen::Map<const Eigen::MatrixXd>(v.data(), 1, static_cast<Eigen::Index>(v.size()));
    }
    return a;
}

// Builds an artifact with a single 1 x 1 matrix per row, however wide the column range is: columns
// 100 to 148 still take one number per row.
ApdArtifact uniform(int first, int last, std::map<int, double> vars)
{
    ApdArtifact a(first, last);
    a.type = ApdArtifactType::Uniform;
    for (const auto& [row, v] : vars) {
        a.rows.insert(row);
        a.variables[row] = Eigen::MatrixXd::Constant(1, 1, v);
    }
    return a;
}

SmartPtr<ScannerParam> record() { return host::scanner::RecordBuilder::v6().build(); }

// The record through its text form, and what a compensation reads from it.
std::set<ApdArtifact> throughText(const SmartPtr<ScannerParam>& written, SmartPtr<ScannerParam>* readBack = nullptr)
{
    std::ostringstream os;
    WriteContextBase wctx;
    written->writeTo(os, wctx);
    // The text is read into a new parameter object, so nothing of the written one can leak into
    // the result except through the stream.
    SmartPtr<ScannerParam> r(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    r->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    std::istringstream is(os.str());
    ReadContextBase rctx;
    EXPECT_EQ(r->readFrom(is, rctx), 0) << os.str();
    if (readBack)
        *readBack = r;
    const auto field = r->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD);
    // The calibration is null, since reading the artifacts takes no more than the sensor field.
    const ApdArtifactsCompensation comp(SmartPtr<const SensorFieldPhaseShift>(field.get()), nullptr);
    return comp.getArtifacts();
}

SmartPtr<ArrayContainer> storedArray(const SmartPtr<ScannerParam>& r)
{
    // The artifact array is field 0 of the sensor field. The tests look at it here directly,
    // without going through the reading code.
    return r->getContainer(ScannerParam::SENSOR_FIELD)->getField<ArrayContainer>(0);
}

// A stored record written by hand.
struct Stored {
    // The defaults form a record that reads. The last column is exclusive, so 10 to 13 is three
    // columns. With one variable per column an entry is a row number and three values, and two
    // rows make the eight numbers below.
    int first = 10, last = 13;
    std::vector<int32_t> rows{5, 9};
    int type = 0;
    // An empty optional leaves the attribute unset, which is a different case from a stored 0.
    std::optional<int> w = 1;
    std::vector<double> values{5, 1, 2, 3, 9, 4, 5, 6};

    SmartPtr<ApdArtifactParams> make() const
    {
        SmartPtr<ApdArtifactParams> p(new ApdArtifactParams());
        p->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        p->set<int32_t>(ApdArtifactParams::FIRST_COL, first);
        p->set<int32_t>(ApdArtifactParams::LAST_COL, last);
        p->set<std::vector<int32_t>>(ApdArtifactParams::ROWS, rows);
        // The type is a plain integer here, so a number outside the known types can be stored.
        p->set<int32_t>(ApdArtifactParams::TYPE, type);
        if (w)
            p->set<int32_t>(ApdArtifactParams::VARIABLES_PER_COLUMN, *w);
        p->set<std::vector<double>>(ApdArtifactParams::VARIABLES, values);
        return p;
    }
};

bool read(const Stored& s, ApdArtifact& out)
{
    return out.readFromParams(SmartPtr<const ApdArtifactParams>(s.make().get()));
}

} // namespace

TEST(ApdArtifact, OrderAndEquality)
{
    ApdArtifact a(10, 20, ApdArtifactOrigin::Sun, ApdArtifactType::PerColumn, {1, 5});
    ApdArtifact b = a;
    // The origin counts for equality but not for the order. a and b are therefore unequal and yet
    // equivalent as set keys, so the insert below is refused and the set keeps the Sun artifact.
    // Two artifacts that differ only in origin cannot both live in one set.
    b.origin = ApdArtifactOrigin::HighReflectivity;
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    std::set<ApdArtifact> set{a};
    EXPECT_FALSE(set.insert(b).second);
    EXPECT_EQ(set.begin()->origin, ApdArtifactOrigin::Sun);

    // The order: columns, then rows as sequences, then the type.
    EXPECT_LT(ApdArtifact(9, 30), ApdArtifact(10, 11));
    EXPECT_LT(ApdArtifact(10, 11), ApdArtifact(10, 12));
    // The {} gives a zero origin, which has no bearing on the order. The rows differ first at
    // their second element, 5 against 6, and that decides.
    EXPECT_LT((ApdArtifact(10, 20, {}, ApdArtifactType::PerColumn, {1, 5})),
              (ApdArtifact(10, 20, {}, ApdArtifactType::PerColumn, {1, 6})));
    EXPECT_LT((ApdArtifact(10, 20, {}, ApdArtifactType::PerColumn, {1})),
              (ApdArtifact(10, 20, {}, ApdArtifactType::Uniform, {1})));

    // Every other field takes part in the equality.
    for (int k = 0; k < 4; ++k) {
        // c and d start out identical and each case changes one thing in d, so a field left out of
        // the equality shows up under its own k.
        ApdArtifact c = a;
        c.variables[1] = Eigen::MatrixXd::Zero(1, 10);
        ApdArtifact d = c;
        switch (k) {
        // Equality is exact: a difference of 1e-9 in one element is enough.
        case 0: d.variables[1](0, 3) = 1e-9; break;
        // Both matrices hold ten zeros and differ only in shape. The shapes must be compared
        // before the elements, because Eigen's == asserts that the sizes match.
        case 1: d.variables[1] = Eigen::MatrixXd::Zero(10, 1); break;
        case 2: d.rowsToIgnore.insert(7); break;
        case 3: d.targetRows[3] = 4; break;
        }
        EXPECT_TRUE(c == c);
        EXPECT_FALSE(c == d) << k;
    }

    // The range is half open: 10 and 19 are inside, 20 is outside, and the width is 20 - 10 = 10.
    EXPECT_TRUE(a.contains(10));
    EXPECT_TRUE(a.contains(19));
    EXPECT_FALSE(a.contains(20));
    EXPECT_FALSE(a.contains(9));
    EXPECT_EQ(a.width(), 10);
    const ApdArtifact none;
    // Both columns are -1, a range that would be refused on reading, so a default artifact cannot
    // pass for a stored one.
    EXPECT_EQ(none.firstCol, -1);
    EXPECT_EQ(none.lastCol, -1);
    EXPECT_EQ(none.origin, ApdArtifactOrigin::HighReflectivity);
    EXPECT_EQ(none.type, ApdArtifactType::PerColumn);
}

TEST(ApdArtifactRecord, RoundTripsThroughTheTextForm)
{
    // Columns 40 to 44 take four values per row. The value 1e-300 requires the text form to carry
    // very small doubles without loss, since the comparison below is exact.
    ApdArtifact target = perColumn(40, 44, {{0, {1, 2, 3, 4}}, {100, {-1, -2, -3, -4}}, {199, {0.5, 0, 0, 1e-300}}});
    target.targetRows = {{20, 60}, {120, 140}};
    target.rowsToIgnore = {3, 77};
    target.origin = ApdArtifactOrigin::Sun;
    const struct {
        const char* name;
        std::set<ApdArtifact> artifacts;
    } cases[] = {
        {"per column, 10..13, two rows", {perColumn(10, 13, {{5, {1, 2, 3}}, {9, {4, 5, 6}}})}},
        {"uniform", {uniform(100, 148, {{10, -1440.25}, {250, 3.0}})}},
        {"targets, rows to ignore, sun", {target}},
        {"no interpolation rows", {ApdArtifact(3, 4, ApdArtifactOrigin::Sun, ApdArtifactType::Uniform, {})}},
        {"three at once",
         {perColumn(10, 13, {{5, {1, 2, 3}}, {9, {4, 5, 6}}}), uniform(100, 148, {{10, -1440.25}, {250, 3.0}}), target}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmartPtr<ScannerParam> r = record();
        ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(r, c.artifacts));
        const SmartPtr<ArrayContainer> array = storedArray(r);
        ASSERT_TRUE(array);
        EXPECT_EQ(array->elements().size(), c.artifacts.size());
        SmartPtr<ScannerParam> back;
        const std::set<ApdArtifact> got = throughText(r, &back);
        // The sizes must agree first, because std::equal takes its length from the first range
        // alone and would run past a shorter second one.
        ASSERT_EQ(got.size(), c.artifacts.size());
        // std::equal uses ==, so origin, target rows and ignored rows are compared too, which the
        // set's own order would not do for the origin.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), c.artifacts.begin()));
        EXPECT_TRUE(storedArray(back)) << "an empty set still leaves an array";
    }

    // The flat list of the first case: row, three coefficients, row, three coefficients.
    const SmartPtr<ScannerParam> r = record();
    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(r, {perColumn(10, 13, {{5, {1, 2, 3}}, {9, {4, 5, 6}}})}));
    const auto e = storedArray(r)->elements();
    ASSERT_EQ(e.size(), 1u);
    // elements() hands out base pointers. The cast relies on the writer having put nothing but
    // artifact records into this array.
    const auto* p = static_cast<const ApdArtifactParams*>(e[0].get());
    EXPECT_EQ(p->getAttrValue<std::vector<double>>(ApdArtifactParams::VARIABLES),
              (std::vector<double>{5, 1, 2, 3, 9, 4, 5, 6}));
    EXPECT_EQ(p->getAttrValue<int32_t>(ApdArtifactParams::VARIABLES_PER_COLUMN), 1);
    // A uniform entry has two values.
    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(r, {uniform(0, 5, {{1, 7}, {2, 8}})}));
    EXPECT_EQ(static_cast<const ApdArtifactParams*>(storedArray(r)->elements()[0].get())
                  ->getAttrValue<std::vector<double>>(ApdArtifactParams::VARIABLES),
              (std::vector<double>{1, 7, 2, 8}));
}

TEST(ApdArtifactRecord, AFailedWriteStoresNothing)
{
    host::testkit::LogCapture log;
    const SmartPtr<ScannerParam> r = record();
    const std::set<ApdArtifact> first{uniform(0, 5, {{1, 7}, {2, 8}})};
    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(r, first));
    // Holding this pointer keeps the first array alive, so a new array cannot get the same address
    // and the pointer comparison below is reliable.
    const SmartPtr<ArrayContainer> before = storedArray(r);

    // A second artifact whose variables do not fit its columns.
    const std::set<ApdArtifact> bad{uniform(0, 5, {{1, 7}, {2, 8}}), perColumn(10, 13, {{5, {1, 2}}, {9, {4, 5}}})};
    EXPECT_FALSE(ApdArtifact::writeArtifactsToScannerParam(r, bad));
    // The set's order puts the good artifact at column 0 before the bad one at column 10, so the
    // write fails after one artifact has already gone through. The record must still hold the very
    // same array, which means a new one may be attached only once all artifacts are written.
    EXPECT_EQ(storedArray(r).get(), before.get());
    EXPECT_TRUE(log.expectOne(1, MISMATCH, String(L"Tz::ApdArtifact::writeToArrayContainer")));

    // An unknown type with rows, rows without variables, an empty column range.
    ApdArtifact unknown(20, 30, ApdArtifactOrigin::Sun, static_cast<ApdArtifactType>(2), {1, 2});
    // Row 9 is listed in rows but has no matrix in variables, so there is nothing to store for it.
    ApdArtifact missing = perColumn(10, 13, {{5, {1, 2, 3}}});
    missing.rows.insert(9);
    for (const ApdArtifact& a : {unknown, missing, ApdArtifact(5, 5)}) {
        SmartPtr<ArrayContainer> array(new ArrayContainer());
        array->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        // Besides returning false, a refused artifact must leave no half-filled child in the
        // array.
        EXPECT_FALSE(a.writeToArrayContainer(array));
        EXPECT_TRUE(array->elements().empty());
    }
    EXPECT_TRUE(log.find(String(L"APD artifact serialization failed: Unknown artifact type.")));
    // A null target array gives false, even for an artifact that can be written.
    EXPECT_FALSE(first.begin()->writeToArrayContainer(SmartPtr<ArrayContainer>()));

    // A record without a sensor field, or none.
    const SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    // This record was never initialised, so it has no sensor field to put the array in.
    EXPECT_FALSE(ApdArtifact::writeArtifactsToScannerParam(blank, first));
    EXPECT_FALSE(ApdArtifact::writeArtifactsToScannerParam(SmartPtr<ScannerParam>(), first));
}

TEST(ApdArtifactRecord, ChildrenThatDoNotReadAreSkipped)
{
    host::testkit::LogCapture log;
    const SmartPtr<ScannerParam> r = record();
    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(r, {uniform(0, 5, {{1, 7}, {2, 8}})}));
    const SmartPtr<ArrayContainer> array = storedArray(r);
    // A child of another type: an array container inside the array, where artifact records are
    // expected.
    SmartPtr<AttrContainer> other(new ArrayContainer());
    other->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    ASSERT_TRUE(array->addField(other.get(), String(L""), 16));
    Stored broken;
    // The last column now equals the first, 10, so the range is empty.
    broken.last = 10;
    ASSERT_TRUE(array->addField(broken.make().get(), String(L""), 16));
    // A good record follows the two bad ones, so reading has to go on past a failure and not stop
    // at it.
    ASSERT_TRUE(array->addField(Stored{}.make().get(), String(L""), 16));

    const std::set<ApdArtifact> got = throughText(r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.begin()->firstCol, 0);
    EXPECT_EQ(std::next(got.begin())->firstCol, 10);
    int unreadable = 0;
    // Both kinds of failure are counted, the child of the wrong type and the record with the empty
    // range. The artifacts themselves were checked above, so the returned set is dropped.
    ApdArtifact::readArtifactsFromSensorField(r->getContainer(ScannerParam::SENSOR_FIELD), &unreadable);
    EXPECT_EQ(unreadable, 2);
    EXPECT_TRUE(log.find(String(L"APD artifact deserialization failed: Invalid column range.")));
}

TEST(ApdArtifactRecord, ReadsWhatTheStoredFormHoldsAndRefusesTheRest)
{
    // Applies one edit to the default record, so a table entry shows exactly how it departs from a
    // record that reads.
    const auto with = [](auto edit) {
        Stored s;
        edit(s);
        return s;
    };
    // With three columns and w = 1 an entry takes four numbers, and the count of whole entries
    // must equal the count of rows, here two. Eight numbers fit and eleven still hold two whole
    // entries, with the surplus ignored. Seven hold only one and twelve hold three, so both are
    // refused.
    const struct {
        const char* name;
        // With w = 2 an entry takes 1 + 2 * 3 = 7 numbers, so two rows need fourteen. The largest
        // 32-bit w times three columns no longer fits 32 bits; it must end in the mismatch message
        // and not wrap round to a size that seems to fit.
        Stored stored;
        // Without rows there are no entries to interpret, so a missing w or an unknown type does
        // no harm and the record reads. With rows the same values are refused.
        bool ok;
        const wchar_t* reason;  // level 1 after "APD artifact deserialization failed: "
    } cases[] = {
        {"as written", Stored{}, true, nullptr},
        {"one entry short", with([](Stored& s) { s.values.resize(7); }), false,
         L"Number of rows and variables do not match."},
        {"surplus below an entry", with([](Stored& s) { s.values.insert(s.values.end(), {7, 8, 9}); }), true, nullptr},
        {"a whole entry more", with([](Stored& s) { s.values.insert(s.values.end(), {7, 8, 9, 10}); }), false,
         L"Number of rows and variables do not match."},
        {"unlisted row", with([](Stored& s) { s.values[4] = 8; }), false, L"Could not find row."},
        {"row 2.5 reads as 2", with([](Stored& s) { s.rows = {2, 9}; s.values[0] = 2.5; }), true, nullptr},
        {"NaN row", with([](Stored& s) { s.values[0] = NaN; }), false, L"Invalid row."},
        {"infinite row", with([](Stored& s) { s.values[0] = -Inf; }), false, L"Invalid row."},
        {"row 1e12", with([](Stored& s) { s.values[0] = 1e12; }), false, L"Invalid row."},
        {"duplicate rows", with([](Stored& s) { s.values[4] = 5; }), false, L"Duplicate row."},
        {"NaN variable", with([](Stored& s) { s.values[6] = NaN; }), false, L"Invalid variable."},
        {"w 0", with([](Stored& s) { s.w = 0; }), false, L"Invalid number of variables per column."},
        {"w missing", with([](Stored& s) { s.w.reset(); }), false, L"Invalid number of variables per column."},
        {"w missing without rows", with([](Stored& s) { s.w.reset(); s.rows.clear(); s.values.clear(); }), true, nullptr},
        {"w 2", with([](Stored& s) { s.values = {5, 1, 2, 3, 4, 5, 6, 9, 1, 2, 3, 4, 5, 6}; s.w = 2; }), true, nullptr},
        {"huge w", with([](Stored& s) { s.w = std::numeric_limits<int32_t>::max(); }), false,
         L"Number of rows and variables do not match."},
        {"last column at the first", with([](Stored& s) { s.last = 10; }), false, L"Invalid column range."},
        {"negative first column", with([](Stored& s) { s.first = -1; }), false, L"Invalid column range."},
        {"type 2 with rows", with([](Stored& s) { s.type = 2; }), false, L"Unknown artifact type."},
        {"type 2 without rows", with([](Stored& s) { s.type = 2; s.rows.clear(); }), true, nullptr},
        {"uniform", with([](Stored& s) { s.type = 1; s.values = {5, 1.5, 9, -2}; }), true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps the messages of one case out of the counts of the next.
        host::testkit::LogCapture log;
        ApdArtifact a;
        EXPECT_EQ(read(c.stored, a), c.ok);
        if (c.reason) {
            EXPECT_TRUE(log.expectOne(1, String(L"APD artifact deserialization failed: ") + String(c.reason),
                                      String(L"Tz::ApdArtifact::readFromParams")));
            // Some refusals come late: the NaN variable sits in the second entry, after the first
            // has been read. Values may therefore reach the artifact only once the whole record
            // has passed.
            EXPECT_EQ(a, ApdArtifact()) << "a refused record changes nothing";
        } else {
            EXPECT_EQ(log.count(1), 0u);
        }
    }

    // What the first cases read.
    ApdArtifact a;
    ASSERT_TRUE(read(Stored{}, a));
    EXPECT_EQ(a.rows, (std::set<int>{5, 9}));
    ASSERT_EQ(a.variables.size(), 2u);
    EXPECT_EQ(a.variables[9], (Eigen::MatrixXd(1, 3) << 4, 5, 6).finished());
    Stored two;
    two.rows = {2, 9};
    // Row numbers are stored as doubles among the values, and the fraction is cut off, so 2.5
    // finds the listed row 2. NaN, infinity and 1e12 must be refused before the conversion,
    // because turning them into an int is undefined in C++.
    two.values[0] = 2.5;
    ApdArtifact b;
    ASSERT_TRUE(read(two, b));
    EXPECT_EQ(b.variables.count(2), 1u);
    Stored wide;
    wide.values = {5, 1, 2, 3, 4, 5, 6, 9, 1, 2, 3, 4, 5, 6};
    wide.w = 2;
    ApdArtifact c;
    ASSERT_TRUE(read(wide, c));
    EXPECT_EQ(c.variables[5].rows(), 2);
    EXPECT_EQ(c.variables[5].cols(), 3);
    // The values fill the matrix column by column: 1 and 2 are the two variables of the first
    // column, 3 and 4 those of the second. Row by row, this element would be 4.
    EXPECT_EQ(c.variables[5](1, 0), 2.0);
    EXPECT_FALSE(c.readFromParams(SmartPtr<const ApdArtifactParams>()));

    // Reading adds to what the artifact holds; target pairs with one start keep the last end.
    Stored targets;
    SmartPtr<ApdArtifactParams> p = targets.make();
    p->set<IntPairVector>(ApdArtifactParams::TARGET_ROWS, IntPairVector{{3, 4}, {1, 2}, {3, 9}});
    // The 6 is stored twice and ends up in the set once, next to the 1 that was there before
    // reading.
    p->set<std::vector<int32_t>>(ApdArtifactParams::ROWS_TO_IGNORE, {6, 6, 8});
    ApdArtifact d;
    d.rowsToIgnore.insert(1);
    ASSERT_TRUE(d.readFromParams(SmartPtr<const ApdArtifactParams>(p.get())));
    EXPECT_EQ(d.targetRows, (std::map<int, int>{{1, 2}, {3, 9}}));
    EXPECT_EQ(d.rowsToIgnore, (std::unordered_set<int>{1, 6, 8}));
}
