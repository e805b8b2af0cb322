// Scan point coding: parameters, the codec in its three data modes, and the text forms.
#include "bus/ScanPtCodeInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Tz;
using Kr_1_1::String;

namespace {

// Redeclares init and resetParam under public so the tests can call them directly, and inherits
// the constructors, whose argument is the sensor mode. It adds no state, so what a test reads back
// is what the base class holds.
class Info : public ScanPtCodeInfo {
public:
    using ScanPtCodeInfo::ScanPtCodeInfo;
    using ScanPtCodeInfo::init;
    using ScanPtCodeInfo::resetParam;
};

ScanPtCodeInterf::Phases phases(std::initializer_list<int> v) { return ScanPtCodeInterf::Phases(v); }

} // namespace

TEST(PointCoding, HalvesAndParameters)
{
    // Index 0 means the first half and 1 the second. With both halves in use the index is not
    // range-checked, so 5 gives true as well.
    EXPECT_FALSE(ScanLineCodeInfo::isHalfUsed(ScanLineCodeInfo::FIRST_HALF_ONLY, 1));
    EXPECT_FALSE(ScanLineCodeInfo::isHalfUsed(ScanLineCodeInfo::SECOND_HALF_ONLY, 0));
    EXPECT_TRUE(ScanLineCodeInfo::isHalfUsed(ScanLineCodeInfo::BOTH_HALVES, 5));
    EXPECT_TRUE(ScanLineCodeInfo::isHalfUsed(ScanLineCodeInfo::FIRST_HALF_ONLY, 0));
    ScanLineCodeInfo lines;
    EXPECT_EQ(lines.getColOperationMode(), ScanLineCodeInfo::BOTH_HALVES);
    lines.setColOperationMode(ScanLineCodeInfo::SECOND_HALF_ONLY);
    EXPECT_EQ(ScanLineCodeInfo(lines).getColOperationMode(), ScanLineCodeInfo::SECOND_HALF_ONLY);
    EXPECT_EQ(lines.getClassType()->getName(), String(L"ScanLineCodeInfo"));

    Info info(3);
    EXPECT_EQ(info.getSensorMode(), 3);
    EXPECT_EQ(info.getRawDistFact(), (ScanPtCodeInfo::Factors{1.0, 10.0, 10.0, 100.0, 100.0, 100.0}));
    // Moves the data mode and the offset away from their defaults, so the checks below show that
    // resetParam overwrites them.
    info.setDataMode(2);
    info.setDistOffset(1.0);
    // Mode 7 is not kept: resetParam falls back to mode 0 and its own tables, whose last three
    // factors and ranges are 0.
    info.resetParam(7);
    EXPECT_EQ(info.getDataMode(), 0);
    EXPECT_EQ(info.getSensorMode(), 0);
    EXPECT_EQ(info.getDistOffset(), 650.0);
    EXPECT_EQ(info.getDistFactor(), 5.8537225);
    EXPECT_EQ(info.getRawDistFact(), (ScanPtCodeInfo::Factors{1.0, 10.0, 100.0, 0, 0, 0}));
    EXPECT_EQ(info.getRawDistRange(), (ScanPtCodeInfo::Ranges{2048, 16384, 131072, 0, 0, 0}));
    Info two(2);
    two.setDistFactor(2.0);
    info.init(&two);
    EXPECT_EQ(info.getSensorMode(), 2);
    EXPECT_EQ(info.getDistFactor(), 2.0);
    // A null source gives mode 0 again; it does not leave the values copied from two in place.
    info.init(nullptr);
    EXPECT_EQ(info.getSensorMode(), 0);
    const ScanPtCodeInfo copy(two);
    EXPECT_EQ(copy.getDistFactor(), 2.0);
    EXPECT_EQ(copy.getRawDistRange(), two.getRawDistRange());
}

TEST(PointCoding, Distances)
{
    Info info(1);
    info.setDataMode(1);
    // The codec works on info through the pointer, so the setter calls further down change what
    // this same codec returns, and info has to outlive it.
    ScanPtCodeInterf codec(&info);
    int32_t code = -1, real = -1;
    ASSERT_TRUE(codec.codeDistance(650, code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(codec.decodeDistance(0, real));
    EXPECT_EQ(real, 650);
    // Mode 1 codes round((distance - 650) / 5.8537225): 9350 / 5.8537225 is 1597.27, so 1597.
    // Decoding gives 1597 * 5.8537225 + 650 = 9998.39, so 9998; a round trip can be off by about
    // half the factor.
    ASSERT_TRUE(codec.codeDistance(10000, code));
    EXPECT_EQ(code, 1597);
    ASSERT_TRUE(codec.decodeDistance(1597, real));
    EXPECT_EQ(real, 9998);
    double metres = 0;
    // The double overloads take metres and work in steps of 0.0001 m, so 1.0 is the 10000 from
    // above.
    ASSERT_TRUE(codec.codeDistance(1.0, code));
    EXPECT_EQ(code, 1597);
    ASSERT_TRUE(codec.decodeDistance(1597, metres));
    EXPECT_DOUBLE_EQ(metres, 0.9998);
    // In mode 1 the raw distance already is the code and passes through unchanged.
    ASSERT_TRUE(codec.codeRawDist(77, code));
    EXPECT_EQ(code, 77);

    // With so small a factor mode 1 reports failure, unlike the zero factor in mode 0 at the end
    // of this test, which succeeds.
    info.setDistFactor(0.000004);
    EXPECT_FALSE(codec.codeDistance(10000, code));

    // In mode 0 the roles swap: the distance is the code, and the raw value is converted. Raw 1597
    // becomes 9998, and back (9998 - 650) / 5.8537225 = 1596.93 rounds to 1597. The usual factor
    // must be restored first, since info still holds the tiny one.
    info.setDataMode(0);
    info.setDistFactor(5.8537225);
    ASSERT_TRUE(codec.codeDistance(123, code));
    EXPECT_EQ(code, 123);
    ASSERT_TRUE(codec.codeRawDist(1597, code));
    EXPECT_EQ(code, 9998);
    int32_t raw = 0;
    ASSERT_TRUE(codec.decodeRawDist(9998, raw));
    EXPECT_EQ(raw, 1597);
    // A factor of 0 divides by zero: the raw distance is 0.
    info.setDistFactor(0.0);
    ASSERT_TRUE(codec.decodeRawDist(9998, raw));
    EXPECT_EQ(raw, 0);
}

TEST(PointCoding, Phases)
{
    Info info(0);
    ScanPtCodeInterf codec(&info);
    ScanPtCodeInterf::Codes codes;
    // Type 0 has no factors for phases 3 to 5: their codes are 0.
    ASSERT_TRUE(codec.codePhases(phases({1000, 1000, 1000, 1000, 1000, 1000}), codes));
    EXPECT_EQ(codes, (ScanPtCodeInterf::Codes{1000, 100, 10, 0, 0, 0}));
    // Raw phases are turned into distances before the division by the phase factor: 1000 *
    // 5.8537225 + 650 = 6503.72, so 6504 with factor 1.
    ASSERT_TRUE(codec.codeRawPhases(phases({1000, 1000, 1000, 1000, 1000, 1000}), codes));
    EXPECT_EQ(codes[0], uint16_t(std::round(1000 * 5.8537225 + 650)));
    EXPECT_EQ(codes[5], 0);
    ScanPtCodeInterf::Phases back;
    ASSERT_TRUE(codec.decodePhases(ScanPtCodeInterf::Codes{7, 7, 7, 7, 7, 7}, back));
    EXPECT_EQ(back, phases({7, 70, 700, 0, 0, 0}));

    // Mode 1: a negative base value gains the range.
    info.setDataMode(1);
    // Phase 0 lies 650 below the offset: -650 / 5.8537225 rounds to -111, and 2048 - 111 = 1937.
    // Phase 2 equals the offset, gives 0 and needs no wrap.
    ASSERT_TRUE(codec.codePhases(phases({0, 0, 650, 0, 0, 0}), codes));
    EXPECT_EQ(codes[0], uint16_t(std::round((std::round(-650 / 5.8537225) + 2048) / 1.0)));
    EXPECT_EQ(codes[2], 0);
    // The code is multiplied by its phase factor first and converted to a distance after that: 1 *
    // 10 * 5.8537225 + 650 = 708.54, so 709.
    ASSERT_TRUE(codec.decodePhases(ScanPtCodeInterf::Codes{1, 1, 1, 0, 0, 0}, back));
    EXPECT_EQ(back[1], int(std::round(10 * 5.8537225 + 650)));
    ASSERT_TRUE(codec.decodeRawPhases(ScanPtCodeInterf::Codes{3, 3, 3, 3, 3, 3}, back));
    EXPECT_EQ(back, phases({3, 30, 300, 0, 0, 0}));

    // Mode 2: the reference values of phases 0-2 are added, phases 3-5 take 0; wraps gain or
    // lose the range.
    Info three(3);
    three.setDataMode(2);
    ScanPtCodeInterf codec2(&three);
    codec2.setPhaseRefVal({-100, 16000, 5, });
    // A distance of 650 is raw 0, so the codes show the reference values alone. Sensor mode 3 has
    // factors for all six phases. 5 / 10 = 0.5 rounds away from zero to 1.
    ASSERT_TRUE(codec2.codePhases(phases({650, 650, 650, 650, 650, 650}), codes));
    // b = 0 + P: -100 -> +2048; 16000 stays; 5; phases 3-5: 0.
    EXPECT_EQ(codes, (ScanPtCodeInterf::Codes{1948, 1600, 1, 0, 0, 0}));
    // Both sums pass the range of 16384 and lose it once: 17000 leaves 616, coded as 62, and 16385
    // leaves 1, coded as 0.
    ASSERT_TRUE(codec2.codeRawPhases(phases({0, 1000, 16380, 0, 0, 0}), codes));
    EXPECT_EQ(codes[1], uint16_t(std::round((1000 + 16000 - 16384) / 10.0)));
    EXPECT_EQ(codes[2], uint16_t(std::round((16380 + 5 - 16384) / 10.0)));
    // Decoding subtracts the reference values: 0 + 100 stays, while 0 - 16000 is negative and
    // gains 16384, which gives 384.
    ASSERT_TRUE(codec2.decodeRawPhases(ScanPtCodeInterf::Codes{0, 0, 0, 0, 0, 0}, back));
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[1], 16384 - 16000);
    EXPECT_EQ(back[3], 0);
    ASSERT_TRUE(codec2.decodePhases(ScanPtCodeInterf::Codes{0, 0, 0, 0, 0, 0}, back));
    EXPECT_EQ(back[0], int(std::round(5.8537225 * 100 + 650)));

    // Double forms: values in metres.
    ScanPtCodeInterf::PhasesD metres;
    ASSERT_TRUE(codec2.codePhases(ScanPtCodeInterf::PhasesD{0.065, 0.065, 0.065, 0.065, 0.065, 0.065}, codes));
    EXPECT_EQ(codes[2], 1);
    // The distance is rounded to whole units before it is scaled to metres: 1235.37 becomes 1235
    // and then 0.1235.
    ASSERT_TRUE(codec2.decodePhases(ScanPtCodeInterf::Codes{0, 0, 0, 0, 0, 0}, metres));
    EXPECT_DOUBLE_EQ(metres[0], std::round(5.8537225 * 100 + 650) * 1e-4);
}

TEST(PointCoding, OtherDataModesFailAndTouchNothing)
{
    Info info(2);
    info.setDataMode(3);
    ScanPtCodeInterf codec(&info);
    // The start values are all nonzero, so an output that is cleared on failure would show up as
    // well as one that is written.
    int32_t code = 11;
    double metres = 2.5;
    ScanPtCodeInterf::Codes codes{9, 9, 9, 9, 9, 9};
    ScanPtCodeInterf::Phases p{8, 8, 8, 8, 8, 8};
    ScanPtCodeInterf::PhasesD pd{0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    EXPECT_FALSE(codec.codeDistance(int32_t(1), code));
    EXPECT_FALSE(codec.codeDistance(1.0, code));
    EXPECT_FALSE(codec.decodeDistance(1, code));
    EXPECT_FALSE(codec.decodeDistance(1, metres));
    EXPECT_FALSE(codec.codeRawDist(1, code));
    EXPECT_FALSE(codec.decodeRawDist(1, code));
    EXPECT_FALSE(codec.codePhases(p, codes));
    EXPECT_FALSE(codec.codePhases(pd, codes));
    EXPECT_FALSE(codec.decodePhases(codes, p));
    EXPECT_FALSE(codec.decodePhases(codes, pd));
    EXPECT_FALSE(codec.codeRawPhases(p, codes));
    EXPECT_FALSE(codec.decodeRawPhases(codes, p));
    EXPECT_EQ(code, 11);
    EXPECT_EQ(metres, 2.5);
    EXPECT_EQ(codes, (ScanPtCodeInterf::Codes{9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(p, (ScanPtCodeInterf::Phases{8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(pd[0], 0.5);
    // A codec without a parameter object fails instead of reading through the null pointer.
    EXPECT_FALSE(ScanPtCodeInterf(nullptr).codeDistance(int32_t(1), code));
    // Rounded values outside int32 code as 0.
    info.setDataMode(0);
    info.setDistFactor(1e300);
    // The call still returns true, so a caller cannot tell this 0 from a real one by the return
    // value.
    ASSERT_TRUE(codec.codeRawDist(5, code));
    EXPECT_EQ(code, 0);
}

TEST(PointCoding, TextForms)
{
    Info info(3);
    info.setDataMode(2);
    info.setDistOffset(-0.1);
    String text;
    // The order is data mode, six factors, six ranges, offset, factor and sensor mode, sixteen
    // values in all; reading relies on the same order.
    text << info;
    EXPECT_EQ(text, String(L"2 1 10 10 100 100 100 2048 16384 16384 16384 16384 16384 -0.1 5.8537225 3"));
    Info back(0);
    text >> back;
    EXPECT_EQ(back.getDataMode(), 2);
    EXPECT_EQ(back.getRawDistFact(), info.getRawDistFact());
    EXPECT_EQ(back.getRawDistRange(), info.getRawDistRange());
    EXPECT_EQ(back.getDistOffset(), -0.1);
    EXPECT_EQ(back.getDistFactor(), 5.8537225);
    EXPECT_EQ(back.getSensorMode(), 3);
    // Text without every value changes nothing.
    Info untouched(1);
    // The first text ends after three values; the second has all sixteen but begins with something
    // that is no number. The sensor mode comes last and would turn into 3 if reading went on past
    // the bad value.
    String(L"2 1 10") >> untouched;
    String(L"x 1 10 10 100 100 100 2048 16384 16384 16384 16384 16384 -0.1 5.8537225 3") >> untouched;
    EXPECT_EQ(untouched.getSensorMode(), 1);
    EXPECT_EQ(untouched.getDataMode(), 0);

    const RawScanLinePt raw{-5, 65535, {1, 2, 3, 4, 5, 6}, 7};
    String rawText;
    rawText << raw;
    EXPECT_EQ(rawText, String(L"-5 65535 1 2 3 4 5 6 7"));
    RawScanLinePt rawBack;
    rawText >> rawBack;
    EXPECT_EQ(rawBack, raw);
    RawScanLinePt keep{1, 1, {}, 1};
    // 65535 was accepted above, and 65536 no longer fits 16 bits. The whole point is refused, not
    // wrapped to 0.
    String(L"-5 65536 1 2 3 4 5 6 7") >> keep;
    EXPECT_EQ(keep.reflectance, 1);

    const ScanLinePt small{123456, 42};
    String smallText;
    smallText << small;
    EXPECT_EQ(smallText, String(L"123456 42"));
    ScanLinePt smallBack;
    smallText >> smallBack;
    EXPECT_EQ(smallBack, small);

    std::stringstream ss;
    // The separator is needed: without it the 7 and the 123456 would run together into one number.
    ss << raw << ' ' << small;
    EXPECT_EQ(ss.str(), "-5 65535 1 2 3 4 5 6 7 123456 42");
    RawScanLinePt r2;
    ScanLinePt s2;
    ss >> r2 >> s2;
    // Reading the last number may reach the end of the stream, but that sets only eofbit, so the
    // stream still tests true.
    EXPECT_TRUE(ss);
    EXPECT_EQ(r2, raw);
    EXPECT_EQ(s2, small);
    // The 1 is valid and 70000 is too large for its field. The target keeps both nines, so the
    // fields are stored together or not at all.
    std::istringstream bad("1 70000");
    ScanLinePt s3{9, 9};
    bad >> s3;
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(s3, (ScanLinePt{9, 9}));
}
