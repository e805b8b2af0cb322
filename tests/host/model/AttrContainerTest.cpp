// Attribute containers: definitions, fields by class, typed values, names, deep duplicates
// and identity.
#include "host/model/AttrContainer.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"

#include <gtest/gtest.h>

#include <vector>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace Tz {

// Two registered record classes for the tests; the second notes its destruction.
class TestRecord : public AttrContainer {
public:
    TZ_HOST_CLASS();
    // While this is null the destructor records nothing, so only a test that sets it sees the
    // order of destruction.
    static std::vector<int>* destroyed;
    int tag = 0;
    ~TestRecord() override
    {
        if (destroyed)
            destroyed->push_back(tag);
    }
};
std::vector<int>* TestRecord::destroyed = nullptr;

class OtherRecord : public AttrContainer {
public:
    TZ_HOST_CLASS();
};

} // namespace Tz

TZ_HOST_CLASS_DEFINE(Tz::TestRecord, Tz::AttrContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::OtherRecord, Tz::AttrContainer, "ViDir")

namespace {

// Each row gives index, name, type code, flags and an optional default as text. The row with the
// null name closes the table and is not counted, which leaves 4 definitions.
const AttrDefinition kDefs[] = {
    {1, String(L"Version"), ATTR_INT32, 1},
    {2, String(L"Surface"), ATTR_DOUBLE, 1},
    {3, String(L"Offset"), ATTR_UINT32, 16, "4294967295"},
    {5, String(L"Names"), ATTR_VEC_STRING, 1},
    {6, String(), ATTR_END, 1},
};

// Each row gives index, field name and class name. Row 0 has an empty name and so takes its class
// name, row 4 keeps its own, and row 7 names an unregistered class to show that such a row yields
// no field.
const FieldDefinition kFields[] = {
    {0, String(L""), String(L"TestRecord")},
    {4, String(L"Other"), String(L"OtherRecord")},
    {7, String(L"Missing"), String(L"NoSuchClass")},
    {8, String(), String()},
};

// Builds the container that several tests start from: attributes 1, 2, 3 and 5, and fields 0 and
// 4. A fresh one for each test keeps their changes apart.
SmartPtr<AttrContainer> defined()
{
    // Field classes are found by name once their class records exist.
    TestRecord::Class();
    OtherRecord::Class();
    SmartPtr<AttrContainer> c(new AttrContainer);
    c->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    c->createAttributes(kDefs);
    c->createFields(kFields);
    return c;
}

} // namespace

TEST(AttrContainerTest, DefinitionsCreateTypedAttributesWithoutValuesAndTheFields)
{
    auto c = defined();
    EXPECT_EQ(attrDefinitionCount(kDefs), 4u);
    EXPECT_EQ(fieldDefinitionCount(kFields), 3u);
    // Tables closed with empty rather than null names end there too.
    const AttrDefinition emptyEnd[] = {{1, String(L"A"), ATTR_INT32, 1}, {2, String(L""), ATTR_END, 1}};
    const FieldDefinition emptyFieldEnd[] = {{0, String(L"X"), String(L"TestRecord")}, {1, String(), String(L"")}};
    EXPECT_EQ(attrDefinitionCount(emptyEnd), 1u);
    EXPECT_EQ(fieldDefinitionCount(emptyFieldEnd), 1u);
    ASSERT_TRUE(c->getAttr<int32_t>(1));
    // The attribute exists as soon as it is defined, but it has no value until one is set.
    // Existence and value are therefore checked separately.
    EXPECT_FALSE(c->getAttr<int32_t>(1)->hasValue());
    EXPECT_EQ(c->getAttr<int32_t>(1)->getFlags(), 1);
    EXPECT_TRUE(c->getAttr<double>(2));
    EXPECT_EQ(c->getAttr<double>(1), nullptr);  // another type
    // A definition default is the value of the attribute and of a missing one.
    EXPECT_EQ(c->getAttr<uint32_t>(3)->getValue(), 0xFFFFFFFFu);
    EXPECT_EQ(c->getAttrValue<uint32_t>(3), 0xFFFFFFFFu);
    c->removeAttribute(3);
    // With the attribute gone the container falls back on the definition's default, whereas the
    // free accessor below gets only a null entry and returns 0.
    EXPECT_EQ(c->getAttrValue<uint32_t>(3), 0xFFFFFFFFu);
    EXPECT_EQ(attrValueRef<uint32_t>(c->fieldAt(3)), 0u);  // the accessors know no definitions
    // Names and tokens.
    EXPECT_EQ(c->getAttrName(2), String(L"Surface"));
    EXPECT_EQ(c->getAttrToken(String(L"Names")), 5u);
    EXPECT_EQ(c->getAttrToken(String(L"None")), AttrContainer::NO_INDEX);
    EXPECT_EQ(c->getAttrDefinition(5)->typeCode, ATTR_VEC_STRING);
    EXPECT_EQ(c->getLastHardCodedAttrToken(), 5);
    // Fields by class; an unknown class is left out; the inline table covers every definition.
    EXPECT_TRUE(c->getField<TestRecord>(0));
    EXPECT_EQ(c->getFieldName(0), String(L"TestRecord"));
    EXPECT_TRUE(c->getField<OtherRecord>(4));
    EXPECT_EQ(c->findField(String(L"Other")), c->fieldAt(4));
    EXPECT_EQ(c->fieldAt(7), nullptr);
    // The highest index in either table is 7, from the field row whose class is unknown, so the
    // table has 8 rows although nothing is stored in the last one.
    EXPECT_EQ(c->getInlineCount(), 8u);
    EXPECT_FALSE(c->hasOverflowList());
}

TEST(AttrContainerTest, TypedFieldGettersCheckTheClassUnlessTold)
{
    auto c = defined();
    EXPECT_TRUE(c->getField<AttrContainer>(4));             // a base class matches
    EXPECT_FALSE(c->getField<TestRecord>(4));               // another class does not
    // Skipping the check does not turn a wrong class into a match: index 4 holds an OtherRecord,
    // so asking for a TestRecord still gives nothing.
    EXPECT_FALSE(c->getField<TestRecord>(4, true));         // nor with the check skipped
    EXPECT_TRUE(c->getField<OtherRecord>(4, true));
    EXPECT_FALSE(c->getField<TestRecord>(9));               // missing
    EXPECT_FALSE(c->getField<TestRecord>(1));               // an attribute
    EXPECT_TRUE(AttrContainer::getField<TestRecord>(c, 0, false));
    EXPECT_FALSE(AttrContainer::getField<TestRecord>(nullptr, 0, false));
    EXPECT_FALSE(AttrContainer::getField<TestRecord>(c->fieldAt(1), 0, false));
    // One reference belongs to the container and one to the temporary returned by the getter.
    EXPECT_EQ(c->getField<OtherRecord>(4)->getRefCount(), 2u);  // a new reference
}

TEST(AttrContainerTest, TypedSetCreatesMissingAttributesAndRefusesOtherKinds)
{
    auto c = defined();
    EXPECT_TRUE(c->set<int32_t>(1, 6));
    EXPECT_EQ(attrIntValue(c->fieldAt(1)), 6);
    EXPECT_TRUE(c->getAttribute(1)->hasValue());
    // The inline table covers 0 to 7, so index 20 goes to the overflow list, whose base is the
    // inline count of 8.
    EXPECT_TRUE(c->set<double>(20, 1.5));  // beyond the inline table: the overflow list
    EXPECT_TRUE(c->hasOverflowList());
    EXPECT_EQ(c->getOverflowBase(), 8u);
    EXPECT_EQ(attrDoubleValue(c->fieldAt(20)), 1.5);
    // This is the highest index plus one, not the number of entries: 20 + 1 gives 21 although far
    // fewer are stored.
    EXPECT_EQ(c->getNumFields(), 21u);
    // An existing attribute keeps its type. A set with another type is refused and does not
    // replace it.
    EXPECT_FALSE(c->set<double>(1, 2.0));  // an int attribute holds the index
    EXPECT_EQ(c->getAttrValue<double>(99), 0.0);
    // An attribute and a field share an index: fieldAt gives the field, the attribute is
    // reached directly.
    Observer* field = c->fieldAt(0);
    // The field already at index 0 does not block the attribute. The two are kept side by side,
    // and the field hides the attribute from fieldAt until it is removed.
    EXPECT_TRUE(c->set<int32_t>(0, 1));
    EXPECT_EQ(c->fieldAt(0), field);
    EXPECT_EQ(attrIntValue(c->getAttribute(0)), 1);
    EXPECT_EQ(attrIntValue(attrAt(c, 0)), 1);
    EXPECT_EQ(c->getAttributeIndices().front(), 0u);
    EXPECT_EQ(c->getFieldIndices(), (std::vector<uint32_t>{0, 4}));
    EXPECT_TRUE(c->removeField(0));  // the field goes first
    EXPECT_EQ(c->fieldAt(0), c->getAttribute(0));
}

TEST(AttrContainerTest, AddFieldAppendsAndRemoveAllFieldsGoesLastFirst)
{
    std::vector<int> destroyed;
    TestRecord::destroyed = &destroyed;
    {
        SmartPtr<AttrContainer> c(new AttrContainer);
        c->set<int32_t>(0, 1);
        for (int i = 1; i <= 3; ++i) {
            auto* f = new TestRecord;
            f->tag = i;
            // The container ends up with the only reference to the raw pointer, so removing the
            // field destroys the record and its tag is noted.
            ASSERT_TRUE(c->addField(f, String(), 16));
        }
        EXPECT_FALSE(c->addField(nullptr));
        // New fields go after the highest index in use. The attribute has 0, so the three records
        // get 1, 2 and 3.
        EXPECT_EQ(c->getIndices(), (std::vector<uint32_t>{0, 1, 2, 3}));
        c->removeAllFields();
        // Removal runs from the highest index down, so the tags arrive as 3, 2, 1.
        EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(c->getIndices(), (std::vector<uint32_t>{0}));  // the attribute stays
        c->removeAllEntries();
        EXPECT_TRUE(c->getIndices().empty());
    }
    // The vector is local to this test. If the pointer stayed set, records destroyed in later
    // tests would write to a vector that no longer exists.
    TestRecord::destroyed = nullptr;
}

TEST(AttrContainerTest, NamedFieldsAreFoundRenamedAndRemoved)
{
    SmartPtr<AttrContainer> c(new AttrContainer);
    SmartPtr<AttrContainer> f(new TestRecord);
    c->addField(f, String(L"module"), 16);
    // An attribute can be added by name as well. It gets the next index, 1, and both the field and
    // the attribute lookups find it by that name.
    c->addField(new Attr<String>(0, String(L"1.2.3")), String(L"RevisionFW"));
    EXPECT_EQ(c->findField(String(L"module")), f.get());
    EXPECT_EQ(attrStringValue(c->findField(String(L"RevisionFW"))), String(L"1.2.3"));
    EXPECT_EQ(c->getAttrToken(String(L"RevisionFW")), 1u);
    EXPECT_TRUE(c->renameField(String(L"module"), String(L"sensor")));
    EXPECT_EQ(c->findField(String(L"module")), nullptr);
    EXPECT_EQ(c->getFieldToken(String(L"sensor")), 0u);
    EXPECT_FALSE(c->renameField(String(L"none"), String(L"x")));
    EXPECT_TRUE(c->removeField(String(L"sensor")));
    // Only the test's own pointer is left, so the container gave up its reference on removal.
    EXPECT_EQ(f->getRefCount(), 1u);
    EXPECT_EQ(c->getFieldToken(String()), AttrContainer::NO_INDEX);
    EXPECT_FALSE(c->removeField(String(L"sensor")));
}

TEST(AttrContainerTest, DuplicatesAreDeepAndIndependent)
{
    auto c = defined();
    c->setName(String(L"Scan 001"));
    // Asking for the id creates it, so it must be read before duplicating for the copy to carry
    // the same one.
    const Uuid id = c->getUuid();
    c->set<int32_t>(1, 3);
    c->set<std::vector<String>>(5, {String(L"a"), String(L"b")});
    // A value inside a nested field shows whether the copy is deep: a shared field would let the
    // later change to 7.0 reach the original.
    c->getField<TestRecord>(0)->set<double>(9, 2.5);
    c->getAttribute(1)->setMarks(0x0100);

    SmartPtr<AttrContainer> d(c->duplicate(Kr_1_1::CREATE_DEFAULT));
    EXPECT_EQ(d->getClassType(), c->getClassType());
    EXPECT_EQ(d->getName(), String(L"Scan 001"));
    EXPECT_EQ(d->getUuid(), id);
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*c, *d), 0);
    EXPECT_TRUE(d->isEqualTo(*c));
    EXPECT_TRUE(d->getAttribute(1)->isMarked(0x0100));
    EXPECT_EQ(d->getAttrDefinitions().size(), 4u);
    EXPECT_NE(d->fieldAt(0), c->fieldAt(0));
    // Copied attributes must point to the duplicate as their owner, not to the container they were
    // copied from.
    EXPECT_EQ(d->getAttribute(1)->getOwner(), d.get());

    d->set<int32_t>(1, 4);
    d->getField<TestRecord>(0)->set<double>(9, 7.0);
    EXPECT_EQ(attrIntValue(c->fieldAt(1)), 3);
    EXPECT_EQ(attrDoubleValue(fieldAt(c->fieldAt(0), 9)), 2.5);
    EXPECT_FALSE(d->isEqualTo(*c));

    // A derived class duplicates as itself; create type 3 takes nothing from the source.
    SmartPtr<TestRecord> r(new TestRecord);
    r->set<int32_t>(1, 1);
    SmartPtr<AttrContainer> rd(r->duplicate(Kr_1_1::CREATE_DEFAULT));
    EXPECT_TRUE(rd->isKindOf(TestRecord::Class()));
    EXPECT_EQ(attrIntValue(rd->fieldAt(1)), 1);
    // The result still has the source's class, but none of its attributes.
    SmartPtr<AttrContainer> blank(r->duplicate(Kr_1_1::CREATE_NO_SOURCE));
    EXPECT_TRUE(blank->isKindOf(TestRecord::Class()));
    EXPECT_EQ(blank->fieldAt(1), nullptr);
}

// A record's definitions reach far past the attributes they hold: the inline table spans them,
// rows without an entry read as none, and shrinking it drops what lay beyond.
TEST(AttrContainerTest, SparseInlineTablesKeepIndicesAddsAndCopies)
{
    const AttrDefinition defs[] = {
        {3, String(L"Low"), ATTR_INT32, 1},
        {1400, String(L"High"), ATTR_DOUBLE, 1, "2.5"},
        {1401, String(), ATTR_END, 1},
    };
    SmartPtr<AttrContainer> c(new AttrContainer);
    c->createAttributes(defs);
    // The table reaches the highest defined index, 1400, which takes 1401 rows. The closing row's
    // 1401 is not counted.
    EXPECT_EQ(c->getInlineCount(), 1401u);
    EXPECT_EQ(c->getIndices(), (std::vector<uint32_t>{3, 1400}));
    EXPECT_EQ(c->fieldAt(700), nullptr);
    EXPECT_EQ(c->getFieldFlags(700), 0u);
    EXPECT_FALSE(c->removeField(700));
    EXPECT_FALSE(c->setFieldName(700, String(L"x")));
    ASSERT_TRUE(c->set<int32_t>(700, 7));  // an unused row of the table, not the overflow list
    EXPECT_FALSE(c->hasOverflowList());
    ASSERT_TRUE(c->addField(new TestRecord, String(L"f"), 16));
    // The field is appended after the highest index in use, 1400, and so lands just past the
    // inline table.
    EXPECT_EQ(c->getFieldIndices(), (std::vector<uint32_t>{1401}));
    EXPECT_EQ(c->getAttribute(700)->getOwner(), c.get());

    SmartPtr<AttrContainer> d(c->duplicate(Kr_1_1::CREATE_DEFAULT));
    EXPECT_EQ(d->getInlineCount(), 1401u);
    EXPECT_EQ(d->getIndices(), (std::vector<uint32_t>{3, 700, 1400, 1401}));
    EXPECT_EQ(attrDoubleValue(d->fieldAt(1400)), 2.5);
    EXPECT_EQ(d->getAttribute(700)->getOwner(), d.get());
    EXPECT_EQ(d->getFieldFlags(1401), 16u);
    EXPECT_TRUE(d->isEqualTo(*c));

    SmartPtr<AttrContainer> e(new AttrContainer);
    e->createAttributes(defs);
    // This extra reference keeps the attribute alive after the container drops it, so that its
    // cleared owner can still be checked.
    SmartPtr<Attribute> high(e->getAttribute(1400));
    // Four rows cover indices 0 to 3, so attribute 3 survives and 1400 is dropped. Growing the
    // table again below brings back empty rows, not the old entry.
    ASSERT_TRUE(e->setInlineCount(4));
    EXPECT_EQ(e->getIndices(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(high->getOwner(), nullptr);
    ASSERT_TRUE(e->setInlineCount(1401));
    EXPECT_EQ(e->fieldAt(1400), nullptr);
    ASSERT_TRUE(e->set<double>(1400, 1.0));
    EXPECT_EQ(e->getIndices(), (std::vector<uint32_t>{3, 1400}));
}

TEST(AttrContainerTest, TheUuidIsMadeOnFirstRequestAndKept)
{
    SmartPtr<AttrContainer> c(new AttrContainer);
    // This has to come before the first getUuid, because that call creates the id.
    EXPECT_FALSE(c->hasUuid());
    const Uuid a = c->getUuid();
    EXPECT_FALSE(a.isNil());
    EXPECT_TRUE(c->hasUuid());
    EXPECT_EQ(c->getUuid(), a);
    const Uuid b = Uuid::generate();
    c->setUuid(b);
    EXPECT_EQ(c->getUuid(), b);
    c->clearUuid();
    EXPECT_FALSE(c->hasUuid());
}
