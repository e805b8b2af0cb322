// The text form of attribute containers in the keyword format.
#include "host/model/AttrContainer.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/storage/ModelFormat.h"
#include "host/testkit/AttrSamples.h"

#include <gtest/gtest.h>

#include <sstream>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace Tz {
// The text form opens each block with the class name, and the reader creates nested fields from
// it, so the class must be registered under a name of its own.
class TextRecord : public AttrContainer {
public:
    TZ_HOST_CLASS();
};
} // namespace Tz
TZ_HOST_CLASS_DEFINE(Tz::TextRecord, Tz::AttrContainer, "ViDir")

namespace {

// Writes to a string with the given option flags. With 0, attributes that hold no value are left
// out.
std::string write(const AttrContainer& c, int flags = 0)
{
    std::ostringstream os;
    WriteContextBase ctx(flags);
    c.writeTo(os, ctx);
    return os.str();
}

// Returns the reader's result code: 0 for success, 22 for malformed input and 18 for input that
// ends too soon.
int read(AttrContainer& c, const std::string& text)
{
    std::istringstream is(text);
    ReadContextBase ctx;
    return c.readFrom(is, ctx);
}

// Builds a container with one attribute for each type code, at indices counting up from 1, and a
// nested field at 100. The seed varies the sample values, and the same seed is expected to give
// the same container.
SmartPtr<AttrContainer> everyType(uint32_t seed)
{
    // Requesting the class record first makes sure that it exists when the reader later looks for
    // TextRecord by name.
    TextRecord::Class();
    SmartPtr<AttrContainer> c(new TextRecord);
    // The quotes and the two-byte UTF-8 character check that names are escaped and encoded so that
    // they read back unchanged.
    c->setName(String("Scan \"001\" \xc3\xa4"));
    c->setUuid(host::testkit::sampleValue<Uuid>(seed + 1));
    uint32_t index = 1;
    for (int32_t code : ALL_ATTR_TYPE_CODES) {
        c->setField(index, host::testkit::makeSampleAttribute(code, 0, seed + index));
        ++index;
    }
    SmartPtr<AttrContainer> f(new TextRecord);
    f->set<double>(1, -1.5707963267948966);
    f->addField(new Attr<String>(0, String(L"1.2.3")), String(L"RevisionFW"));
    SmartPtr<AttrContainer> inner(new AttrContainer);
    // The sum 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 significant digits, so a
    // writer that prints fewer would change it.
    inner->set<std::vector<double>>(4, {1.0, 0.1 + 0.2});
    f->setField(7, inner, String(L"inner"));
    c->setField(100, f);
    c->set<int32_t>(100, 7);  // an attribute beside the field
    return c;
}

} // namespace

TEST(AttrTextTest, EveryTypeCodeAndNestedFieldsRoundTripBitExactly)
{
    for (uint32_t seed : {1u, 3u, 9u, 20u}) {
        SCOPED_TRACE(seed);
        auto c = everyType(seed);
        const std::string text = write(*c);
        SmartPtr<AttrContainer> back(new TextRecord);
        ASSERT_EQ(read(*back, text), 0) << text;
        EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*back, *c), 0) << text;
        EXPECT_EQ(back->getName(), c->getName());
        EXPECT_EQ(back->getUuid(), c->getUuid());
        // The field was set without a name, so it reports its class name instead.
        EXPECT_EQ(back->getFieldName(100), String(L"TextRecord"));
        EXPECT_TRUE(back->getField<TextRecord>(100));
        EXPECT_EQ(attrIntValue(attrAt(back, 100)), 7);
        EXPECT_EQ(attrStringValue(back->getContainer(100)->findField(String(L"RevisionFW"))), String(L"1.2.3"));
        EXPECT_EQ(write(*back), text);  // and writes the same bytes again
    }
}

TEST(AttrTextTest, TheLayoutIsOneBlockPerContainer)
{
    TextRecord::Class();
    SmartPtr<AttrContainer> c(new TextRecord);
    c->setName(String(L"Scan 001"));
    c->set<double>(1105, -1.5707963267948966);
    SmartPtr<AttrContainer> f(new TextRecord);
    f->set<int32_t>(28, 10);
    c->setField(2, f);
    // Entries come in index order whatever the order of the set calls, so field 2 precedes
    // attribute 1105. An attribute line has index, type code and value, a field line has index,
    // name and class, and an empty line precedes each closing brace.
    EXPECT_EQ(write(*c), "TextRecord {\n"
                         "  Name \"Scan 001\"\n"
                         "  Field 2 \"\" TextRecord {\n"
                         "    Attr 28 0 10\n"
                         "\n  }\n"
                         "  Attr 1105 9 -1.5707963267948966\n"
                         "\n}\n");
}

TEST(AttrTextTest, WriteOptionsChooseMarkedAndValuelessAttributes)
{
    const AttrDefinition defs[] = {{1, String(L"A"), ATTR_INT32, 1},
                                   {2, String(L"B"), ATTR_DOUBLE, 1, "2.5"},
                                   {3, String(), ATTR_END, 1}};
    SmartPtr<AttrContainer> c(new AttrContainer);
    c->createAttributes(defs);
    c->set<int32_t>(1, 4);
    c->set<int32_t>(9, 9);
    // Setting a value leaves the attribute marked, so the marks are cleared here to get one that
    // has a value but is skipped by the marked-only option.
    c->getAttribute(9)->clearMarks();
    const std::string plain = write(*c);
    EXPECT_NE(plain.find("Attr 1 0 4"), std::string::npos);
    EXPECT_NE(plain.find("Attr 9 0 9"), std::string::npos);
    EXPECT_EQ(plain.find("Attr 2 "), std::string::npos);  // holds no value
    const std::string marked = write(*c, WriteContextBase::WRITE_ONLY_MARKED);
    EXPECT_NE(marked.find("Attr 1 0 4"), std::string::npos);
    EXPECT_EQ(marked.find("Attr 9 "), std::string::npos);
    // Attribute 2 was never set, so the 2.5 written here comes from its definition.
    const std::string defaults = write(*c, WriteContextBase::WRITE_DEFAULT_VALUES);
    EXPECT_NE(defaults.find("Attr 2 9 2.5"), std::string::npos);
}

TEST(AttrTextTest, ReadingLeavesItsClosingBraceForTheCaller)
{
    auto c = everyType(2);
    std::stringstream ss;
    {
        WriteToScope scope(ss);
        scope->startBlock("ScanParameter");
        WriteContextBase ctx;
        c->writeTo(ss, ctx);
        scope->endBlock();
        scope->startValue("After");
        ss << " 1";
        scope->endValue();
    }
    // The scope and readFrom work on the same stream and share one reader, so r shows exactly
    // where readFrom stopped.
    ReadFromScope scope(ss);
    ModelInFormat& r = scope.reader();
    ASSERT_EQ(r.keywordText(), "ScanParameter");
    // Two steps lead from the ScanParameter header past its opening brace to the record's class
    // name, where readFrom has to start.
    r.nextKeyword();
    r.nextKeyword();
    SmartPtr<AttrContainer> back(new TextRecord);
    ReadContextBase ctx;
    ASSERT_EQ(back->readFrom(ss, ctx), 0);
    EXPECT_TRUE(r.isEndOfBlock());  // the record's own "}"
    r.nextKeyword();
    EXPECT_TRUE(r.isEndOfBlock());  // ScanParameter's
    r.nextKeyword();
    EXPECT_EQ(r.keywordText(), "After");
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*back, *c), 0);
}

TEST(AttrTextTest, MalformedInputGives22AndTruncationGives18)
{
    TextRecord::Class();
    // Index 1 is defined as an int, so that the case with a double at that index conflicts with
    // the definition. The cases at index 5 have no definition and are judged by the type code in
    // the text alone.
    const AttrDefinition defs[] = {{1, String(L"A"), ATTR_INT32, 1}, {2, String(), ATTR_END, 1}};
    struct Case {
        const char* text;
        int result;
    };
    // Input that runs out before a block opens or between entries gives 18. An entry that is
    // itself incomplete, such as an attribute with a type but no value, gives 22 even at the end
    // of the input.
    const Case cases[] = {
        {"", 18},
        {"OtherClass {\n}\n", 22},
        {"TextRecord\n", 18},
        {"TextRecord x\n}\n", 22},
        {"TextRecord {\n  Bogus 1\n}\n", 22},
        {"TextRecord {\n  Attr 5 31 1\n}\n", 22},             // no such type code
        {"TextRecord {\n  Attr 5 54 1\n}\n", 22},             // the end code holds nothing
        {"TextRecord {\n  Attr 1 9 1.5\n}\n", 22},            // the definition says int
        {"TextRecord {\n  Attr 5 0 1.5\n}\n", 22},            // not an int
        {"TextRecord {\n  Attr 5 0 1 2\n}\n", 22},            // trailing token
        {"TextRecord {\n  Attr 5 26 3 1 2\n}\n", 22},         // short vector
        {"TextRecord {\n  Attr 4000000000 0 1\n}\n", 22},     // absurd index
        {"TextRecord {\n  Attr x 0 1\n}\n", 22},
        {"TextRecord {\n  Name \"open\n}\n", 22},
        {"TextRecord {\n  Uuid zz\n}\n", 22},
        {"TextRecord {\n  Field 3 \"\" NoSuchClass {\n  }\n}\n", 22},
        {"TextRecord {\n  Field 3 \"\" AttrInt {\n  }\n}\n", 22},  // a class that is no container
        {"TextRecord {\n  Attr 1 0 5\n  Field 1 \"\" TextRecord {\n  }\n}\n", 0},  // beside an attribute
        {"TextRecord {\n  Field 3 \"\" TextRecord\n  }\n}\n", 22},    // no "{"
        {"TextRecord {\n  Attr 5 0 1\n", 18},
        {"TextRecord {\n  Field 3 \"\" TextRecord {\n    Attr 5 0 1\n", 18},
        {"TextRecord {\n  Attr 5 0", 22},
        {"TextRecord {\n  # a comment\n  Attr 5 0 1\n}\n", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Each case gets a new container, so entries read before an error cannot affect the next
        // case.
        SmartPtr<AttrContainer> c(new TextRecord);
        c->createAttributes(defs);
        EXPECT_EQ(read(*c, k.text), k.result);
    }
    // Deep nesting stops at a fixed depth instead of exhausting the stack.
    std::string deep = "TextRecord {\n";
    // The 200 blocks are never closed, so a reader without a depth limit would reach the end of
    // the text and return 18. The 22 shows that the limit stopped it first.
    for (int i = 0; i < 200; ++i)
        deep += "Field 3 \"\" TextRecord {\n";
    SmartPtr<AttrContainer> c(new TextRecord);
    EXPECT_EQ(read(*c, deep), 22);
}
