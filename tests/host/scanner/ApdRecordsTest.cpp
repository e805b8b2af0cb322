// The stored form of APD artifacts: an array of artifact records in field 0 of the sensor
// field, through the record's text form.
#include "host/scanner/ApdRecords.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ModelFormat.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <sstream>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Fills all five attributes. Only the column range differs between records, so the other values
// can be compared with constants after reading. 0.5 and -0.25 are exact in binary, which keeps
// rounding out of the comparison.
SmartPtr<ApdArtifactParams> params(int first, int last)
{
    SmartPtr<ApdArtifactParams> p(new ApdArtifactParams());
    p->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    p->set<int32_t>(ApdArtifactParams::FIRST_COL, first);
    p->set<int32_t>(ApdArtifactParams::LAST_COL, last);
    p->set<std::vector<int32_t>>(ApdArtifactParams::ROWS, {1, 9});
    p->set<IntPairVector>(ApdArtifactParams::TARGET_ROWS, {{2, 3}});
    p->set<std::vector<double>>(ApdArtifactParams::VARIABLES, {1, 0.5, 9, -0.25});
    return p;
}

// Each call writes with a new context, so no state carries over and two texts can be compared
// directly.
std::string textOf(const AttrContainer& c)
{
    std::ostringstream os;
    WriteContextBase ctx;
    c.writeTo(os, ctx);
    return os.str();
}

// Gives back the reader's code: 0 when the text was accepted, otherwise an error such as the 22
// expected below.
int readInto(AttrContainer& c, const std::string& text)
{
    std::istringstream is(text);
    ReadContextBase ctx;
    return c.readFrom(is, ctx);
}

} // namespace

TEST(ApdRecords, AnArrayOfArtifactsRoundTrips)
{
    SmartPtr<ScannerParam> r = host::scanner::RecordBuilder::v6().build();
    SmartPtr<ArrayContainer> array(new ArrayContainer());
    array->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    // The ranges are 0 to 4, 10 to 14 and 20 to 24, so a lost or swapped element shows in
    // FIRST_COL.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(array->addField(params(10 * i, 10 * i + 4).get(), String(L""), 16));
    ASSERT_TRUE(r->getContainer(ScannerParam::SENSOR_FIELD)->setField(0, array.get(), String(L""), 16));
    const std::string text = textOf(*r);

    // A new record and not a copy, so everything found in it must have come from the text.
    SmartPtr<ScannerParam> back(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    back->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    ASSERT_EQ(readInto(*back, text), 0) << text;
    // Writing the record again must give the same text, which also covers the attributes not
    // compared one by one below.
    EXPECT_EQ(textOf(*back), text);
    const auto read = back->getContainer(ScannerParam::SENSOR_FIELD)->getField<ArrayContainer>(0);
    ASSERT_TRUE(read);
    const auto elements = read->elements();
    ASSERT_EQ(elements.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The class is asserted before the static_cast, which makes no check of its own. On a
        // mismatch the test stops here.
        ASSERT_TRUE(elements[size_t(i)]->isKindOf(ApdArtifactParams::Class()));
        const auto& p = static_cast<const ApdArtifactParams&>(*elements[size_t(i)]);
        EXPECT_EQ(p.getAttrValue<int32_t>(ApdArtifactParams::FIRST_COL), 10 * i);
        EXPECT_EQ(p.getAttrValue<IntPairVector>(ApdArtifactParams::TARGET_ROWS), (IntPairVector{{2, 3}}));
        EXPECT_EQ(p.getAttrValue<std::vector<double>>(ApdArtifactParams::VARIABLES), (std::vector<double>{1, 0.5, 9, -0.25}));
    }
    EXPECT_EQ(ArrayContainer::Class()->getModule().getModuleName(), String(L"KelvoDataStructures"));

    // An attribute of another type than its definition's is refused.
    std::string wrong = text;
    const size_t at = wrong.find("Attr 1 0 ");
    ASSERT_NE(at, std::string::npos);
    // Both strings are 9 characters long, so only the type code changes, from 0 to 9, and the rest
    // of the text keeps its place. Only the first match is altered.
    wrong.replace(at, 9, "Attr 1 9 ");
    SmartPtr<ScannerParam> refused(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    refused->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    // The reader must report the mismatch through its return value and not convert the value or
    // skip it.
    EXPECT_EQ(readInto(*refused, wrong), 22);
}
