/*
 * Exercises a result node with 25 numbered attributes and one linked field through its lookups,
 * its creation paths and its text form. The tests begin with a node that has been through init,
 * because a node straight from the class factory has no attributes yet. Lookups outside the
 * class's own tables are compared with a plain AttrContainer, which pins the fall-through without
 * fixing what the base answers. The round trip writes one node to a string and reads it into a
 * second, already initialised one.
 */
#include "targets/ScanConsistencyTestResult.h"

#include "host/model/AttrValues.h"
#include "host/storage/ModelFormat.h"
#include "host/scanner/ScannerParam.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Tz;
using Kr_1_1::String;

namespace {

Kr_1_1::SmartPtr<ScanConsistencyTestResult> fresh()
{
    Kr_1_1::SmartPtr<ScanConsistencyTestResult> r(new ScanConsistencyTestResult());
    r->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    return r;
}

} // namespace

TEST(ScanConsistencyTestResult, LookupsAndTheirFallThrough)
{
    const auto r = fresh();
    const AttrContainer plain;
    // Token 10 answers to the spelling with the double t, while the spelling with one t gets the
    // base container's answer. The two strings are not interchangeable for callers.
    EXPECT_EQ(r->getAttrToken(String(L"UsedTargettsSH2")), 10u);
    EXPECT_EQ(r->getAttrToken(String(L"UsedTargetsSH1")), 9u);
    EXPECT_EQ(r->getAttrToken(String(L"UsedTargetsSH2")), plain.getAttrToken(String(L"UsedTargetsSH2")));
    EXPECT_EQ(r->getAttrName(25), String(L"PlanesNormalRelativePositionErrors"));
    // 26 is one past the last token: the name lookup falls through to the base, while the
    // definition lookup below gives null.
    EXPECT_EQ(r->getAttrName(26), plain.getAttrName(26));
    ASSERT_NE(r->getAttrDefinition(12), nullptr);
    EXPECT_EQ(r->getAttrDefinition(12)->typeCode, ATTR_VEC_VEC4D);
    EXPECT_EQ(r->getAttrDefinition(18)->typeCode, ATTR_VEC_INT32);
    EXPECT_EQ(r->getAttrDefinition(26), nullptr);
    EXPECT_EQ(r->getFieldToken(String(L"ScannerParam")), 0u);
    EXPECT_EQ(r->getFieldToken(String()), AttrContainer::NO_INDEX);
    EXPECT_EQ(r->getFieldName(0), String(L"ScannerParam"));
    EXPECT_EQ(r->getLastHardCodedAttrToken(), 25);
    EXPECT_EQ(r->getFieldRegistryPrefix(r.get()), String(L"ScanConsistencyTestResult"));
}

TEST(ScanConsistencyTestResult, AFreshResultHoldsZeroValuesAndTheParameterLink)
{
    const auto r = fresh();
    EXPECT_EQ(r->getName(), String(L"ScanConsistencyTestResult"));
    for (uint32_t t = 1; t <= 4; ++t) {
        // The assertion stops the test before the next line reads a value through a missing
        // attribute.
        ASSERT_NE(r->getAttr<Kr_1_1::Mat4d<double>>(t), nullptr) << t;
        EXPECT_TRUE(r->getAttrValue<Kr_1_1::Mat4d<double>>(t) == Kr_1_1::Mat4d<double>()) << t;
    }
    EXPECT_EQ(r->getAttrValue<Kr_1_1::Vec3d<double>>(5), Kr_1_1::Vec3d<double>(0, 0, 0));
    EXPECT_EQ(r->getAttrValue<int32_t>(7), 0);
    EXPECT_EQ(r->getAttrValue<double>(11), 0.0);
    ASSERT_NE(r->getAttr<std::vector<Kr_1_1::Vec4d<double>>>(12), nullptr);
    EXPECT_TRUE(r->getAttrValue<std::vector<Kr_1_1::Vec4d<double>>>(12).empty());
    EXPECT_TRUE(r->getAttrValue<std::vector<int32_t>>(22).empty());
    EXPECT_TRUE(r->getAttrValue<std::vector<double>>(25).empty());
    for (uint32_t t = 1; t <= 25; ++t)
        EXPECT_NE(r->getAttribute(t), nullptr) << t;
    EXPECT_NE(r->getField<ScannerParam>(0), nullptr);

    // The factory makes an uninitialised node; duplicate(3) is initialised as new.
    const Kr_1_1::SmartPtr<Kr_1_1::BaseNode> made(ScanConsistencyTestResult::Class()->create());
    auto* m = dynamic_cast<ScanConsistencyTestResult*>(made.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getAttribute(1), nullptr);
    // The changed value and name tell the two kinds of duplicate apart: as new gives 0.0 and the
    // class name again, a copy keeps 2.5.
    r->set<double>(11, 2.5);
    r->setName(String(L"renamed"));
    const Kr_1_1::SmartPtr<AttrContainer> asNew(r->duplicate(Kr_1_1::CREATE_NO_SOURCE));
    EXPECT_EQ(asNew->getName(), String(L"ScanConsistencyTestResult"));
    EXPECT_EQ(asNew->getAttrValue<double>(11), 0.0);
    const Kr_1_1::SmartPtr<AttrContainer> copy(r->duplicate(Kr_1_1::CREATE_DEFAULT));
    EXPECT_EQ(copy->getAttrValue<double>(11), 2.5);
    EXPECT_EQ(copy->getClassType(), ScanConsistencyTestResult::Class());

    // Creation by name matches the class name only and, like the factory, skips init. The name of
    // field 0 gives null here, although getFieldToken knows it.
    const Kr_1_1::SmartPtr<AttrContainer> byName(
        ScanConsistencyTestResult::checkCreateField(String(L"ScanConsistencyTestResult")));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getAttribute(1), nullptr);
    EXPECT_EQ(ScanConsistencyTestResult::checkCreateField(String(L"ScannerParam")), nullptr);
}

TEST(ScanConsistencyTestResult, TextFormRoundTripsEveryValue)
{
    const auto r = fresh();
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    // Both entries lie off the diagonal without a mirrored partner, so swapped rows and columns
    // would show: 1.25 would come back at (3, 0).
    m(0, 3) = 1.25;
    m(2, 1) = -0.5;
    r->set<Kr_1_1::Mat4d<double>>(2, m);
    r->set<Kr_1_1::Vec3d<double>>(6, {0.1, -0.2, 0.3});
    r->set<int32_t>(7, 17);
    r->set<std::vector<Kr_1_1::Vec3d<double>>>(10, {{1, 2, 3}, {4, 5, 6}});
    r->set<double>(14, 0.003);
    r->set<std::vector<Kr_1_1::Vec4d<double>>>(13, {{1, 2, 3, 4}});
    r->set<std::vector<int32_t>>(18, {5, -6, 7});
    // Text with six fixed decimals would turn 1e-12 into 0, so the small value checks that the
    // format keeps the magnitude.
    r->set<std::vector<double>>(24, {0.25, 1e-12});
    std::ostringstream os;
    WriteContextBase wctx;
    r->writeTo(os, wctx);
    Kr_1_1::SmartPtr<ScanConsistencyTestResult> back(new ScanConsistencyTestResult());
    back->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    std::istringstream is(os.str());
    ReadContextBase rctx;
    ASSERT_EQ(back->readFrom(is, rctx), 0) << os.str();
    EXPECT_TRUE(back->isEqualTo(*r)) << os.str();
    // Two values are also read directly, so the round trip does not rest on isEqualTo alone.
    EXPECT_TRUE(back->getAttrValue<Kr_1_1::Mat4d<double>>(2) == m);
    EXPECT_EQ(back->getAttrValue<std::vector<int32_t>>(18), (std::vector<int32_t>{5, -6, 7}));
}
