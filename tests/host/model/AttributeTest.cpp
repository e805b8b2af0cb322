// Attributes: type codes, marks, text round trips, the value accessors and their defaults,
// the pending cached attribute, and field lookup by index.
#include "host/model/AttrContainer.h"
#include "host/model/AttrValues.h"
#include "host/model/Attribute.h"
#include "host/testkit/AttrSamples.h"
#include "host/testkit/PendingCache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

template <class T>
SmartPtr<Attr<T>> attr(uint32_t index, const T& v)
{
    return SmartPtr<Attr<T>>(new Attr<T>(index, v));
}

} // namespace

TEST(AttributeTest, EveryTypeCodeMakesItsTypedAttributeAndRoundTripsItsTextBitExactly)
{
    for (int32_t code : ALL_ATTR_TYPE_CODES) {
        SCOPED_TRACE(code);
        SmartPtr<Attribute> a(Attribute::create(code, 7));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->getTypeCode(), code);
        EXPECT_EQ(a->getIndex(), 7u);
        EXPECT_FALSE(a->hasValue());
        EXPECT_TRUE(a->isKindOf(Attribute::Class()));
        EXPECT_TRUE(a->getClassType()->getName().startsWith(String(L"Attr")));
        for (uint32_t seed = 1; seed < 16; ++seed) {
            host::testkit::setSampleValue(*a, seed);
            SmartPtr<Attribute> b(Attribute::create(code, 7));
            ASSERT_TRUE(b->assignFrom(a->toString()));
            EXPECT_TRUE(b->isEqualValue(*a)) << "seed " << seed << ": " << a->toString().toUtf8();
            // The record text form (17 digits) reads back the same.
            std::string text;
            a->appendValueText(text, attrtext::DoubleStyle::Digits17);
            attrtext::Cursor cur(text);
            SmartPtr<Attribute> c(Attribute::create(code, 7));
            ASSERT_TRUE(c->parseValueText(cur)) << text;
            EXPECT_TRUE(cur.atEnd());
            EXPECT_TRUE(c->isEqualValue(*a)) << text;
        }
    }
    EXPECT_EQ(Attribute::create(ATTR_END), nullptr);
    EXPECT_EQ(Attribute::create(31), nullptr);
}

TEST(AttributeTest, DoublesKeepTheirBitsThroughText)
{
    const double values[] = {0.1 + 0.2, -0.0, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity(), 1e21, 1234.0};
    for (double v : values) {
        auto a = attr(1, v);
        Attr<double> b(1);
        ASSERT_TRUE(b.assignFrom(a->toString()));
        EXPECT_EQ(std::bit_cast<uint64_t>(b.getValue()), std::bit_cast<uint64_t>(v)) << a->toString().toUtf8();
    }
    EXPECT_EQ(attr(1, 0.1)->toString(), String(L"0.1"));
    EXPECT_EQ(attr(1, 1e21)->toString(), String(L"1e+21"));
}

TEST(AttributeTest, ExactEqualityTreatsNanAsItselfAndSignedZerosAsEqual)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(exactEqual(nan, nan));
    EXPECT_FALSE(exactEqual(nan, -nan));
    EXPECT_TRUE(exactEqual(0.0, -0.0));
    EXPECT_FALSE(exactEqual(1.0, std::nextafter(1.0, 2.0)));
    EXPECT_TRUE(exactEqual(std::vector<double>{1, nan}, std::vector<double>{1, nan}));
    EXPECT_FALSE(exactEqual(std::vector<double>{1}, std::vector<double>{1, 2}));
    EXPECT_TRUE(exactEqual(Kr_1_1::Vec3d<double>(nan, 0, 1), Kr_1_1::Vec3d<double>(nan, -0.0, 1)));
}

TEST(AttributeTest, MalformedValueTextIsRefusedAndLeavesTheValue)
{
    Attr<int32_t> i(1, 5);
    for (const wchar_t* bad : {L"", L"x", L"1.5", L"99999999999", L"3 4"})
        EXPECT_FALSE(i.assignFrom(String(bad))) << String(bad).toUtf8();
    EXPECT_EQ(i.getValue(), 5);
    Attr<uint8_t> u8(1);
    EXPECT_FALSE(u8.assignFrom(String(L"256")));
    EXPECT_TRUE(u8.assignFrom(String(L"255")));
    EXPECT_EQ(u8.getValue(), 255);
    Attr<std::vector<double>> v(1);
    EXPECT_FALSE(v.assignFrom(String(L"3 1 2")));           // count larger than the elements
    EXPECT_FALSE(v.assignFrom(String(L"4000000000 1")));    // absurd count, no allocation
    EXPECT_TRUE(v.assignFrom(String(L"2 1 2")));
    EXPECT_EQ(v.getValue(), (std::vector<double>{1, 2}));
    Attr<std::vector<String>> vs(1);
    EXPECT_FALSE(vs.assignFrom(String(L"1 \"unterminated")));
}

TEST(AttributeTest, EverySetterMarksChangedAndStoresAValue)
{
    Attr<double> a(3);
    EXPECT_FALSE(a.hasValue());
    EXPECT_FALSE(a.isMarked(Attribute::MARK_CHANGED));
    EXPECT_TRUE(a.setValue(2.5));
    EXPECT_TRUE(a.hasValue());
    EXPECT_EQ(a.getMarks(), Attribute::MARK_CHANGED);
    a.clearMarks();
    a.setValueDirect(2.5);  // same value: still a write
    EXPECT_TRUE(a.isMarked(Attribute::MARK_CHANGED));
    a.clearMarks();
    EXPECT_TRUE(a.assignFrom(String(L"7")));
    EXPECT_TRUE(a.isMarked(Attribute::MARK_CHANGED));
    EXPECT_EQ(a.getValue(), 7.0);
    a.setMarks(0x0101);
    EXPECT_EQ(a.getMarks(), 0x0109);
    a.clearMarks(0x0100);
    EXPECT_EQ(a.getMarks(), 0x0009);
}

TEST(AttributeTest, AccessorsReadTheValueOrAConstProcessWideDefault)
{
    auto d = attr(1, 2.5);
    auto i = attr<int32_t>(2, -4);
    auto u = attr<uint32_t>(3, 0xFFFFFFFFu);
    auto s = attr(4, String(L"text"));
    auto v3 = attr(5, Kr_1_1::Vec3d<double>(1, 2, 3));
    auto m = attr(6, Kr_1_1::Mat4d<double>::identity());
    EXPECT_EQ(attrDoubleValue(d), 2.5);
    EXPECT_EQ(&attrDoubleValue(d), &d->getValue());  // a reference to the stored value
    EXPECT_EQ(attrIntValue(i), -4);
    EXPECT_EQ(attrIntValue(u), -1);                   // an int read of a uint32 reads its bits
    EXPECT_EQ(attrDoubleValue(v3), 1.0);              // a double read of a vector: its first component
    EXPECT_EQ(attrDoubleValue(attr(9, Kr_1_1::Vec4d<double>(0.25, 1, 2, 3))), 0.25);
    EXPECT_EQ(attrStringValue(s), String(L"text"));
    EXPECT_EQ(attrVec3dValue(v3), Kr_1_1::Vec3d<double>(1, 2, 3));
    EXPECT_EQ(attrMat4dValue(m).m[15], 1.0);

    // Null, a type no accessor reads and a container all give the defaults.
    SmartPtr<AttrContainer> c(new AttrContainer);
    auto t = attr(7, Tz::Time(2020, 1, 2));
    for (const Observer* none : {static_cast<const Observer*>(nullptr), static_cast<const Observer*>(t.get()),
                                 static_cast<const Observer*>(c.get())}) {
        EXPECT_EQ(attrDoubleValue(none), 0.0);
        EXPECT_EQ(attrIntValue(none), 0);
        EXPECT_FALSE(attrBoolValue(none));
        EXPECT_TRUE(attrIntVectorValue(none).empty());
        EXPECT_TRUE(attrDoubleVectorValue(none).empty());
        EXPECT_EQ(attrVec2dValue(none), Kr_1_1::SVec2d<double>());
        EXPECT_EQ(attrVec3dValue(none), Kr_1_1::Vec3d<double>());
        EXPECT_EQ(attrMat4dValue(none), Kr_1_1::Mat4d<double>());
        EXPECT_TRUE(attrUuidValue(none).isNil());
        EXPECT_TRUE(attrStringValue(none).isNull());
        EXPECT_EQ(attrValueHolder(none).isZeroHolder(), none != t.get());
    }
    // The zero holder's payload reads as zero of any small type.
    const AttrValueHolder& z = attrValueHolder(nullptr);
    EXPECT_EQ(*static_cast<const double*>(z.payload()), 0.0);
    EXPECT_EQ(z.as<int32_t>(), 0);
    // A holder's payload is the value behind its header.
    EXPECT_EQ(*static_cast<const double*>(attrValueHolder(d).payload()), 2.5);
    EXPECT_EQ(attrValueHolder(d).getTypeCode(), ATTR_DOUBLE);
}

TEST(AttributeTest, DefaultsAreOneObjectForAllThreads)
{
    std::vector<const double*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { seen[t] = &attrDoubleValue(nullptr); });
    for (auto& th : threads)
        th.join();
    for (const double* p : seen)
        EXPECT_EQ(p, seen[0]);
    // Const: the accessors give no way to overwrite a default.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(attrDoubleValue(nullptr))>>);
    static_assert(std::is_const_v<std::remove_reference_t<decltype(attrStringValue(nullptr))>>);
}

TEST(AttributeTest, APendingCachedAttributeIsReadInsteadWhileArmed)
{
    auto live = attr(1, 1.0);
    auto cached = attr(1, 9.0);
    EXPECT_FALSE(Attribute::isCachedAttributePending());
    {
        host::testkit::PendingCache pending(*live, cached);
        EXPECT_TRUE(Attribute::isCachedAttributePending());
        EXPECT_EQ(attrDoubleValue(live), 9.0);
        EXPECT_EQ(attrValueHolder(live).as<double>(), 9.0);
        EXPECT_EQ(attrValueRef<double>(live), 9.0);
        // Another attribute without a cached info reads itself.
        auto other = attr(2, 3.0);
        EXPECT_EQ(attrDoubleValue(other), 3.0);
        // A change of the live attribute keeps the cache armed.
        live->setValue(2.0);
        EXPECT_EQ(attrDoubleValue(live), 9.0);
    }
    EXPECT_FALSE(Attribute::isCachedAttributePending());
    EXPECT_EQ(attrDoubleValue(live), 2.0);
    EXPECT_EQ(cached->getRefCount(), 1u);  // the info let go of it
}

TEST(AttributeTest, FieldAtFollowsTheInlineTableThenTheOverflowList)
{
    SmartPtr<AttrContainer> c(new AttrContainer);
    ASSERT_TRUE(c->setInlineCount(4));
    c->set<int32_t>(1, 11);
    // Index equal to the inline count without an overflow list: null.
    EXPECT_FALSE(c->hasOverflowList());
    EXPECT_EQ(c->fieldAt(4), nullptr);
    EXPECT_EQ(fieldAt(c, 4), nullptr);
    EXPECT_EQ(c->fieldAt(0xFFFFFFFFu), nullptr);
    // An overflow list made by addField starts at the inline count: its first element.
    SmartPtr<AttrContainer> first(new AttrContainer);
    first->set<int32_t>(3, 44);
    ASSERT_TRUE(c->addField(first, String(L"first"), 16));
    EXPECT_TRUE(c->hasOverflowList());
    EXPECT_EQ(c->getOverflowBase(), 4u);
    EXPECT_EQ(c->fieldAt(4), first.get());
    EXPECT_EQ(c->getField(4).get(), first.get());
    EXPECT_EQ(c->getFieldFlags(4), 16u);
    EXPECT_EQ(attrIntValue(fieldAt(fieldAt(c, 4), 3)), 44);
    SmartPtr<Attribute> second(new Attr<int32_t>(0, 55));
    ASSERT_TRUE(c->addField(second));
    EXPECT_EQ(second->getIndex(), 5u);  // an attribute takes its index
    EXPECT_EQ(attrIntValue(fieldAt(c, 5)), 55);
    EXPECT_EQ(c->fieldAt(6), nullptr);  // beyond the list
    EXPECT_EQ(attrIntValue(fieldAt(c, 1)), 11);
    EXPECT_EQ(c->fieldAt(2), nullptr);  // an empty inline entry
    // The free forms accept anything: a null container or an attribute give null.
    EXPECT_EQ(fieldAt(nullptr, 1), nullptr);
    EXPECT_EQ(fieldAt(second, 0), nullptr);
    SmartPtr<Observer> out;
    attrFieldAt(c, 4, out);
    EXPECT_EQ(out.get(), first.get());
    // The inline size is fixed once the overflow list exists.
    EXPECT_FALSE(c->setInlineCount(10));
}
