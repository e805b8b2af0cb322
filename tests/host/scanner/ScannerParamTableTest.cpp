// The getter table, tested row by row from the table itself: every setter reaches its field
// and attribute and the getter reads it back; the defaults; the numbers the library reads
// directly exist with the library's types and collide with no number of the stand-in's own.
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerParamTable.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/AttrSamples.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <set>
#include <string>
#include <tuple>

using Kr_1_1::SmartPtr;
using namespace Tz;
using namespace host::scanner;

namespace {

// Short names for the type codes, so that the long lists of numbers below stay readable.
constexpr int32_t I = ATTR_INT32, B = ATTR_BOOL, U = ATTR_UINT32, D = ATTR_DOUBLE, S = ATTR_STRING,
                  V3 = ATTR_VEC3D, V4 = ATTR_VEC4D, UID = ATTR_UUID, VD = ATTR_VEC_DOUBLE, VI = ATTR_VEC_INT32,
                  VU = ATTR_VEC_UINT32, VS2 = ATTR_VEC_SVEC2D, VV3 = ATTR_VEC_VEC3D, VV4 = ATTR_VEC_VEC4D,
                  M4 = ATTR_MAT4D;

// Field and attribute number together identify an entry. The type code is not part of the key; it
// is what the tests compare with the definitions.
struct DirectRead {
    int32_t field;  // RECORD for the record itself
    uint32_t attr;
    int32_t code;   // the type the library reads it as
};

// The numbers library code reads and writes directly, with the types it uses.
const std::vector<DirectRead>& directReads()
{
    // Built by the lambda on the first call and kept for the rest of the run, so references and
    // pointers into the list stay valid.
    static const std::vector<DirectRead> reads = [] {
        std::vector<DirectRead> r;
        auto add = [&](int32_t f, std::initializer_list<std::pair<uint32_t, int32_t>> list) {
            for (auto [a, c] : list)
                r.push_back({f, a, c});
        };
        // Both ends are included: range(0, 20, 35, D) adds 16 entries.
        auto range = [&](int32_t f, uint32_t from, uint32_t to, int32_t c) {
            for (uint32_t a = from; a <= to; ++a)
                r.push_back({f, a, c});
        };
        add(RECORD, {{7, I}, {8, I}, {12, D}, {15, I}, {29, UID}, {30, S}, {32, S}, {33, I}, {34, UID}, {40, S},
                     {45, D}, {46, D}, {47, D}, {72, S}, {73, I}, {74, B}, {75, B}, {76, B}, {97, B},
                     {98, I}, {106, S}, {107, D}, {110, I}});
        add(0, {{7, D}, {9, D}, {11, D}, {13, D}, {15, D}, {17, D}});
        range(0, 20, 35, D);
        add(0, {{36, I}, {37, I}, {39, I}, {44, V3}, {45, D}, {46, I}, {53, D}, {54, D}, {58, D}, {59, D}, {60, B}});
        // Field 2 is put together from several calls, because runs of one type alternate with
        // single numbers of other types. The order has no effect on the lookup.
        add(2, {{16, D}, {18, D}, {28, I}, {50, I}, {51, I}, {82, I}, {83, I}, {101, D}, {108, I}, {110, B}});
        range(2, 138, 148, D);
        add(2, {{149, VS2}, {150, B}, {151, VS2}});
        range(2, 152, 157, D);
        add(2, {{158, VS2}, {159, D}, {160, D}, {161, VS2}, {162, V3}, {163, D}, {164, D}, {165, D},
                {176, I}, {183, D}, {184, U}, {186, B}, {187, VS2}, {193, I}, {196, VS2}, {202, I},
                {203, VS2}, {209, I}, {219, B}, {275, D}, {276, B}, {277, B}, {278, B}});
        range(2, 279, 285, VD);
        add(2, {{300, D}, {307, D}, {317, VD}, {318, VD}, {319, VD}, {320, VD}, {321, D}, {322, D},
                {331, I}, {332, B}, {333, VI}, {334, S}});
        add(3, {{16, I}, {35, D}, {36, D}, {37, VS2}, {38, I}, {41, I}, {44, V3}, {45, VD}, {46, I},
                {47, B}, {48, VD}, {49, I}, {50, B}});
        add(4, {{16, I}, {24, D}, {25, D}, {26, VS2}, {27, D}, {28, D}, {29, VS2}, {32, I}});
        add(5, {{29, I}, {31, VU}, {73, I}, {76, I}, {77, I}, {81, I}, {107, V3}, {108, V3}, {109, U},
                {110, U}, {128, B}, {129, B}, {130, I}});
        add(6, {{1, I}, {2, I}});
        range(6, 3, 10, V3);
        add(6, {{11, I}, {12, I}, {15, D}, {23, VD}, {24, VD}, {25, V3}, {26, V3}, {44, VD}, {47, I},
                {49, VI}, {50, VD}, {52, I}, {53, I}, {54, I}, {83, I}, {86, V3}, {87, V3}, {88, M4}, {89, VD}});
        add(10, {{1, I}, {2, I}, {3, VV3}, {4, VV3}, {5, VV3}, {6, VV4}, {7, V4}, {8, V4}, {9, B}, {10, D},
                 {11, B}, {12, V4}, {13, B}, {14, I}});
        add(11, {{1, VI}, {2, VD}, {3, VD}});
        return r;
    }();
    return reads;
}

// Searches by field and number and returns null when the library does not read that place
// directly. The caller must compare the type code itself.
const DirectRead* findDirect(Location l)
{
    for (const DirectRead& d : directReads())
        if (d.field == l.field && d.attr == l.attr)
            return &d;
    return nullptr;
}

// Turns a type code known only at run time into a typed sample. withAttrType passes a tag whose
// type selects the branch at compile time. For a type outside the list nothing is assigned and the
// result stays a default-constructed variant.
TableValue sampleFor(int32_t code, uint32_t seed)
{
    TableValue out;
    withAttrType(code, [&](auto id) {
        using T = typename decltype(id)::type;
        // Being constructible is not enough, since a variant may also accept a type it does not
        // hold by converting it. The exact list keeps the sample in the alternative that belongs
        // to the code.
        if constexpr (std::is_constructible_v<TableValue, T> &&
                      (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, double> ||
                       std::is_same_v<T, bool> || std::is_same_v<T, Kr_1_1::String> ||
                       std::is_same_v<T, Kr_1_1::Vec3d<double>> || std::is_same_v<T, Kr_1_1::SVec3d<uint16_t>> ||
                       std::is_same_v<T, Tz::Time>))
            out = host::testkit::sampleValue<T>(seed);
    });
    return out;
}

// The value the accessors give for the attribute, in the table's variant.
TableValue accessorValue(const Observer* a, int32_t code)
{
    TableValue out;
    withAttrType(code, [&](auto id) {
        using T = typename decltype(id)::type;
        // The same types as in sampleFor. A type added to only one of the two would leave the
        // other side default-constructed, and the comparison of written and read values would
        // fail.
        if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, double> ||
                      std::is_same_v<T, bool> || std::is_same_v<T, Kr_1_1::String> ||
                      std::is_same_v<T, Kr_1_1::Vec3d<double>> || std::is_same_v<T, Kr_1_1::SVec3d<uint16_t>> ||
                      std::is_same_v<T, Tz::Time>)
            out = attrValueRef<T>(a);
    });
    return out;
}

// The row's default: its default text, else the type default.
TableValue defaultFor(const TableRow& row)
{
    // The sample is made only to put the variant into the right alternative; its value is thrown
    // away.
    TableValue out = sampleFor(row.typeCode, 0);
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // x refers into out, which this assignment replaces, so only its type may be used and
            // its value must not be read afterwards.
            out = rowDefault<T>(row.id);
        },
        out);
    return out;
}

std::string describe(const TableRow& r) { return r.getter; }

// One kind of record to run the table against: a function that makes a new one, and the member of
// TableRow that holds the expected place in that kind.
struct Variant {
    const char* name;
    SmartPtr<ScannerParam> (*make)();
    Location TableRow::*where;
};

const Variant kVariants[] = {
    {"phase shift", [] { return RecordBuilder::v6().build(); }, &TableRow::ps},
    {"time of flight", [] { return RecordBuilder::legacy().build(); }, &TableRow::tof},
    {"no fields",
     [] {
         // initAttributes is called by hand here, after the build, so that this record has
         // attributes of its own although it has no fields.
         auto r = RecordBuilder::blank().build();
         r->initAttributes();
         return r;
     },
     &TableRow::noFields},
};

} // namespace

TEST(ScannerParamTableTest, EverySetterReachesItsAttributeAndTheGetterReadsItBack)
{
    // Raised before each use, so the first sample has seed 21 and neighbouring rows get different
    // seeds. A value read from the wrong row is then more likely to differ.
    uint32_t seed = 20;
    for (const TableRow& row : table()) {
        SCOPED_TRACE(describe(row));
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(v.name);
            auto rec = v.make();
            // The place is worked out from the record itself and must agree with the table's
            // column for this kind.
            const Location loc = locate(*rec, row.id);
            EXPECT_EQ(loc, row.*v.where);
            const TableValue value = sampleFor(row.typeCode, ++seed);
            // Building the record may leave marks behind. They are cleared after the build and
            // before the set, so that the count below shows this one write alone.
            SetAttrMarksVisitor(false).run(*rec);
            if (!loc.valid()) {
                // No place in this kind of record: the getter gives the default, a setter
                // changes nothing.
                if (row.set)
                    row.set(rec, value);
                AttrCountMarkedVisitor marked;
                marked.run(*rec);
                // No mark anywhere proves that the setter did not write to some other place
                // instead.
                EXPECT_EQ(marked.getCount(), 0);
                EXPECT_EQ(row.get(rec), defaultFor(row));
                continue;
            }
            if (row.set) {
                row.set(rec, value);
            } else {
                AttrContainer* c = loc.field == RECORD ? rec.get() : rec->getContainer(loc.field);
                ASSERT_TRUE(c);
                // A row without a setter is written through its container, with the type taken
                // from the variant, so that its getter is tested too.
                std::visit([&](const auto& x) { c->set(loc.attr, x); }, value);
            }
            const Observer* container = loc.field == RECORD ? rec.get() : fieldAt(rec, loc.field);
            const Observer* a = fieldAt(container, loc.attr);
            // The casts below rely on this check, because a field can share an index with an
            // attribute.
            ASSERT_TRUE(a && a->isAttribute());
            EXPECT_EQ(static_cast<const Attribute*>(a)->getTypeCode(), row.typeCode);
            EXPECT_TRUE(static_cast<const Attribute*>(a)->isMarked(Attribute::MARK_CHANGED));
            // Read in two ways, through the general accessor and then through the row's getter, so
            // an error shared by getter and setter still shows.
            EXPECT_EQ(accessorValue(a, row.typeCode), value);
            EXPECT_EQ(row.get(rec), value);
            AttrCountMarkedVisitor marked;
            marked.run(*rec);
            EXPECT_EQ(marked.getCount(), 1);  // nothing else was touched
        }
    }
}

TEST(ScannerParamTableTest, MissingAttributesReadAsTheirDefaultsAndDefinitionsAgree)
{
    // One record serves all rows. Each row removes only its own attribute, which does not disturb
    // the others as long as no two rows share a place.
    auto rec = RecordBuilder::v6().build();
    for (const TableRow& row : table()) {
        SCOPED_TRACE(describe(row));
        // Only the phase-shift column is used, so a row without a valid place there stops the test
        // at the assertion below.
        const Location loc = row.ps;
        AttrContainer* c = loc.field == RECORD ? rec.get() : rec->getContainer(loc.field);
        ASSERT_TRUE(c);
        const AttrDefinition* def = c->getAttrDefinition(loc.attr);
        ASSERT_TRUE(def) << "the table's attribute is defined";
        EXPECT_EQ(def->typeCode, row.typeCode);
        // A null default text and an empty one count as the same.
        EXPECT_STREQ(def->defaultText ? def->defaultText : "", row.defaultText ? row.defaultText : "");
        // Removed only after the definition has been checked. The getter then finds no attribute
        // and has to fall back on the row's default.
        c->removeAttribute(loc.attr);
        EXPECT_EQ(row.get(rec), defaultFor(row));
    }
    EXPECT_EQ(ConstScanViewDef(rec).getOffsetOfFirstSavedRow(), 0xFFFFFFFFu);
    EXPECT_EQ(ConstScannerHW(rec).getDistanceEvaluationTypeOverride(), -1);
}

TEST(ScannerParamTableTest, DirectReadsExistWithTheLibrarysTypesAndNeverCollideWithOwnNumbers)
{
    // Every direct read is defined with the type the library reads.
    auto v6 = RecordBuilder::v6().build();
    for (const DirectRead& d : directReads()) {
        SCOPED_TRACE(std::to_string(d.field) + ":" + std::to_string(d.attr));
        AttrContainer* c = d.field == RECORD ? v6.get() : v6->getContainer(d.field);
        if (!c)
            continue;  // fields 10 and 11 exist once written; checked below
        const AttrDefinition* def = c->getAttrDefinition(d.attr);
        ASSERT_TRUE(def);
        EXPECT_EQ(def->typeCode, d.code);
        EXPECT_TRUE(c->getAttribute(d.attr));
    }
    for (int32_t f : {10, 11}) {
        // Writing attribute 1 is enough to bring the field into being. Its value must suit the
        // type, an integer for field 10 and an integer list for field 11. The definitions of the
        // other numbers can then be checked without values.
        auto rec = makeScannerParam({{f, 1, f == 10 ? RecordValue(int64_t{0}) : RecordValue(std::vector<int32_t>{1})}});
        for (const DirectRead& d : directReads())
            if (d.field == f) {
                const AttrDefinition* def = rec->getContainer(f)->getAttrDefinition(d.attr);
                ASSERT_TRUE(def) << f << ":" << d.attr;
                EXPECT_EQ(def->typeCode, d.code) << f << ":" << d.attr;
            }
    }
    // The named firmware revision of the sensor field.
    EXPECT_EQ(attrStringValue(v6->getContainer(2)->findField(Kr_1_1::String(L"RevisionFW"))), Kr_1_1::String());
    EXPECT_TRUE(v6->getContainer(2)->getAttr<Kr_1_1::String>(SensorField::REVISION_FW_INDEX));

    // A row uses a number the library reads exactly when it is not marked as the stand-in's
    // own; then it has the library's type. Own numbers start at 1000.
    std::set<std::tuple<int, int32_t, uint32_t>> seen;
    for (const TableRow& row : table()) {
        SCOPED_TRACE(describe(row));
        int variant = 0;
        // The order fixes the numbering: 1 is phase shift, 2 time of flight, 3 a record without
        // fields.
        for (Location l : {row.ps, row.tof, row.noFields}) {
            ++variant;
            if (!l.valid())
                continue;
            EXPECT_TRUE(seen.insert({variant, l.field, l.attr}).second) << "two rows share " << l.field << ":" << l.attr;
            // The list of direct reads does not describe this field of a time-of-flight record.
            // The check for shared places above still applies to it.
            if (variant == 2 && l.field == 2)
                continue;  // time-of-flight numbers are checked below
            const DirectRead* d = findDirect(l);
            // Own numbers must be at least 1000 and absent from the list; the others must be below
            // 1000 and present with the same type. A new row that breaks this fails here.
            if (row.standIn) {
                EXPECT_GE(l.attr, 1000u);
                EXPECT_EQ(d, nullptr);
            } else {
                EXPECT_LT(l.attr, 1000u);
                ASSERT_TRUE(d) << l.field << ":" << l.attr;
                EXPECT_EQ(d->code, row.typeCode);
            }
        }
        if (row.tof.valid() && row.tof.field == 2) {
            // The definitions come from a legacy record, since field 2 defines its numbers
            // differently there.
            auto tof = RecordBuilder::legacy().build();
            const AttrDefinition* def = tof->getContainer(2)->getAttrDefinition(row.tof.attr);
            ASSERT_TRUE(def);
            EXPECT_EQ(def->typeCode, row.typeCode);
        }
    }
}

TEST(ScannerParamTableTest, ViewsOverOneRecordAgreeWithDirectReads)
{
    // The full size has 300 rows given outright and 0 columns, so the full column count falls back
    // to the 200 of the size.
    auto rec = RecordBuilder::v6().size(100, 200).fullSize(300, 0).build();
    ConstScanViewDef view(rec);
    EXPECT_EQ(view.getNumRows(), attrIntValue(rec->fieldAt(1101)));
    EXPECT_EQ(view.getFullNumRows(), 300);
    EXPECT_EQ(view.getFullNumCols(), 200);  // 0: not subsampled, the count itself
    EXPECT_DOUBLE_EQ(view.getColAngleRange(), 2 * std::numbers::pi);
    ScannerHW hw(rec);
    EXPECT_EQ(hw.getSensorType(), attrIntValue(fieldAt(rec->fieldAt(2), 28)));
    EXPECT_EQ(hw.getDistanceEvaluationType(), 2);  // sensor type 10, no override
    // hw was made before this write and still sees it, so the view reads the record on each call
    // and keeps no copy. The override of 1 wins over the 2 that follows from the sensor type.
    rec->getContainer(2)->set<int32_t>(1016, 1);
    EXPECT_EQ(hw.getDistanceEvaluationType(), 1);
    // This form looks at the sensor type alone. Together with type 10 above, the cases sit on both
    // sides of each change: 9 gives 0, 10 and 19 give 2, and 20 gives 1.
    EXPECT_EQ(ConstScannerHW::getDistanceEvaluationType(9), 0);
    EXPECT_EQ(ConstScannerHW::getDistanceEvaluationType(19), 2);
    EXPECT_EQ(ConstScannerHW::getDistanceEvaluationType(20), 1);
    // Mode 0 gives a factor of 1 and not 0, while 4 is passed on unchanged.
    EXPECT_EQ(ConstScannerHW::convertTriggerModeToSubsample(0), 1);
    EXPECT_EQ(ConstScannerHW::convertTriggerModeToSubsample(4), 4);
    hw.setEncoderIndexOfFirstRow(1, 77);
    EXPECT_EQ(hw.getEncoderIndexOfFirstRow(1), 77u);
    // Reads the stored attribute without the view: index 1 lands in attribute 1005 of field 4.
    // This catches a getter and setter that agree on a wrong place.
    EXPECT_EQ(attrValueRef<uint32_t>(fieldAt(rec->fieldAt(4), 1005)), 77u);
    EXPECT_EQ(hw.getMaxRange(), 153.5);
    // A null view reads defaults and ignores writes.
    ScannerHW none;
    // With no record behind the view the write must have no effect, so the getter returns 0 and
    // not the 3 just set.
    none.setSensorType(3);
    EXPECT_EQ(none.getSensorType(), 0);
}
