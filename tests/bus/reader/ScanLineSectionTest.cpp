// Scan line sections on hand-made lines: filling, calibrated values and write-back, noise
// compression, subsampling and the horizontal angle of old calibrations.
#include "support/RawDecodeHarness.h"
#include "support/SectionAccess.h"
#include "synthetic/synthetic_stream.h"

#include "bus/AngleMath.h"
#include "bus/reader/ScanDataCalibration.h"
#include "bus/reader/ScanLineDistSection.h"
#include "core/StoragePrecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Tz;
using Access = ScanLineDistSectionAccess;
using SectionPtr = Kr_1_1::SmartPtr<ScanLineDistSection>;

namespace {

constexpr uint64_t N = 4000;    // mirror pulses
constexpr uint64_t H = 524288;  // horizontal pulses

struct Pt {
    uint32_t distance;
    uint32_t reflectance;  // 11 bits
    uint32_t status = 0;
};

ScanLineHw<ScanPtHwStage0> hwLine(const std::vector<Pt>& pts)
{
    ScanLineHw<ScanPtHwStage0> line;
    for (const Pt& p : pts)
        line.points.push_back(kelvo::test::makePoint(p.distance, p.reflectance << 1, p.status, false));
    line.horEncoderFrom = 1000;
    line.horEncoderTo = 2000;
    return line;
}

// The bundle of a version-5 raw scan (or of another version), with the scanner's range.
struct Bundle {
    explicit Bundle(int version = 5, double maxDistance = 100.0)
        : harness(kelvo::test::makeRawScanRecord(spec(version))), calibration(new ScanDataCalibration())
    {
        calibration->init(Kr_1_1::SmartPtr<const Scan2DataCalib>(harness.calib.get()),
                          Kr_1_1::SmartPtr<const Scan2DataDistCalib>(harness.distCalib.get()),
                          harness.mappers->getHorAngleCoverter(), harness.mappers->getRowToTheta(), maxDistance, 2047,
                          0.0);
    }
    static kelvo::test::RawScanSpec spec(int version)
    {
        kelvo::test::RawScanSpec s;
        s.calibVersion = version;
        return s;
    }
    // A section of the whole line in the given half.
    SectionPtr section(const std::vector<Pt>& pts, ScanHalf half = SECOND_SCAN_HALF) const
    {
        SectionPtr s(new ScanLineDistSection());
        s->setCalibration(calibration);
        uint64_t range[2] = {0, pts.size() - 1};
        EXPECT_TRUE(Access::fillFrom(*s, hwLine(pts), range, half, N, H));
        return s;
    }
    const Scan2DataDistCalib& dist() const { return *harness.distCalib; }
    // The real pair of a raw point, as the calibration converts it.
    std::pair<double, int> real(uint32_t d, int r) const
    {
        std::pair<double, int> p(d, r);
        dist().convertRaw2Real(p, -1, 0, 0.0);
        return p;
    }

    kelvo::test::RawDecodeHarness harness;
    Kr_1_1::SmartPtr<ScanDataCalibration> calibration;
};

const Bundle& bundle()
{
    static const Bundle b;
    return b;
}

std::vector<int32_t> distances(const ScanLineDistSection& s)
{
    std::vector<int32_t> out;
    for (const ScanPtHwStage1& p : s.getPoints())
        out.push_back(p.distance);
    return out;
}

} // namespace

TEST(ScanLineSectionFill, RangeOrderFlagsAndPositions)
{
    std::vector<Pt> pts;
    for (uint32_t i = 0; i < 10; ++i)
        pts.push_back({100 + i, 10 + i});
    ScanLineHw<ScanPtHwStage0> line = hwLine(pts);
    VBL_INF_MessageProcessor::INFFlags flags;
    flags.bit[3] = true;
    line.errorFlags[5] = flags;
    line.errorFlags[1] = flags;  // outside the range

    struct Case {
        ScanHalf half;
        std::vector<int32_t> distances;
        int32_t firstHwIndex, step;
        double encVStart, encVStep;
        int flagKey;
    };
    const Case cases[] = {
        {SECOND_SCAN_HALF, {103, 104, 105, 106, 107, 108, 109}, 3, 1, 1200.0, 400.0, 2},
        {FIRST_SCAN_HALF, {109, 108, 107, 106, 105, 104, 103}, 9, -1, 3600.0, -400.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half);
        ScanLineDistSection s;
        s.setCalibration(bundle().calibration);
        // Reversed and past the line's end: swapped and clamped in the caller's array.
        uint64_t range[2] = {12, 3};
        ASSERT_TRUE(Access::fillFrom(s, line, range, c.half, N, H));
        EXPECT_EQ(range[0], 3u);
        EXPECT_EQ(range[1], 9u);
        EXPECT_EQ(distances(s), c.distances);
        EXPECT_EQ(s.getFirstHwIndex(), c.firstHwIndex);
        EXPECT_EQ(s.getHwIndexStep(), c.step);
        EXPECT_DOUBLE_EQ(s.getEncVStart(), c.encVStart);
        EXPECT_DOUBLE_EQ(s.getEncVStep(), c.encVStep);
        EXPECT_DOUBLE_EQ(Access::encV(s, 6), c.encVStart + 6 * c.encVStep);
        ASSERT_EQ(s.getErrorFlags().size(), 1u);
        ASSERT_NE(s.getErrorFlag(c.flagKey), nullptr);
        EXPECT_EQ(*s.getErrorFlag(c.flagKey), flags);
        EXPECT_EQ(s.getErrorFlag(c.flagKey + 1), nullptr);
        EXPECT_EQ(s.getScanHalf(), c.half);
    }
}

TEST(ScanLineSectionFill, LineWithoutPointsGivesNoSection)
{
    ScanLineDistSection s;
    s.setCalibration(bundle().calibration);
    uint64_t range[2] = {0, 0};
    EXPECT_FALSE(Access::fillFrom(s, ScanLineHw<ScanPtHwStage0>(), range, FIRST_SCAN_HALF, N, H));
    EXPECT_EQ(s.size(), 0u);
}

TEST(ScanLineSectionFill, EncoderCountsReducedAndSampled)
{
    ScanLineHw<ScanPtHwStage0> line = hwLine({{100, 10}, {100, 10}, {100, 10}, {100, 10}});
    line.horEncoderFrom = -300;
    line.horEncoderTo = 2300;
    line.encoderMeasures = {{2500, 7}};
    line.automationTimeFrom.QuadPart = 11;
    line.automationTimeTo.QuadPart = 22;
    line.dualColorReferenceData.floatValue = 2.5f;
    line.referenceData = kelvo::test::makePoint(777, 20, 0, false);
    ScanLineDistSection s;
    s.setCalibration(bundle().calibration);
    uint64_t range[2] = {0, 3};
    ASSERT_TRUE(Access::fillFrom(s, line, range, SECOND_SCAN_HALF, N, 1000));
    const ScanLineDistSection::EncoderMeasures expected = {{500, 7}};
    EXPECT_EQ(s.getEncoderMeasures(), expected);
    EXPECT_EQ(s.getAutomationTimeFrom().QuadPart, 11u);
    EXPECT_EQ(s.getAutomationTimeTo().QuadPart, 22u);
    EXPECT_EQ(s.getDualColorReferenceData().floatValue, 2.5f);
    EXPECT_EQ(s.getReferenceData(), line.referenceData);
    const HorizontalAngleConverter& conv = *bundle().harness.mappers->getHorAngleCoverter();
    const auto& samples = s.getHorAngleFunction().getSamples();
    ASSERT_EQ(samples.size(), 3u);
    const double expectedAngles[3] = {conv.angleFromEncoderIndex(700), conv.angleFromEncoderIndex(500),
                                      conv.angleFromEncoderIndex(300)};
    const double positions[3] = {0.0, 7.0, double(N)};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(samples[k].first, positions[k]);
        EXPECT_NEAR(encoder::circularDiff(samples[k].second, expectedAngles[k]), 0.0, 1e-12) << k;
    }
}

TEST(ScanLineSectionValues, CalibratedDistanceAndReflectance)
{
    const Bundle& b = bundle();
    SectionPtr s = b.section({{2500, 900}, {3000, 2047}, {0, 800}, {4000, 700, 1}});
    struct Case {
        uint64_t index;
        bool keepErrorPoints;
        bool valid;
        double distance;
        int reflectance;
    };
    const auto r0 = b.real(2500, 900);
    const auto r3 = b.real(4000, 700);
    const Case cases[] = {
        {0, false, true, r0.first, r0.second},
        {1, false, false, 0.0, 2047},  // saturated
        {1, true, false, 0.0, 2047},
        {2, false, false, 0.0, b.real(0, 800).second},  // raw distance 0
        {3, false, false, 0.0, 700},  // error point
        {3, true, true, r3.first, r3.second},
        {4, false, false, 0.0, 0},    // beyond the points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " keep " << c.keepErrorPoints);
        s->setKeepErrorPoints(c.keepErrorPoints);
        double d = -1.0;
        int r = -1, raw = -1;
        EXPECT_EQ(s->getCalibratedDistanceAndRefl(c.index, d, r, raw, 0.0), c.valid);
        EXPECT_EQ(d, c.distance);
        EXPECT_EQ(r, c.reflectance);
        EXPECT_EQ(raw, c.index < 4 ? static_cast<int>(s->getPoints()[c.index].reflectance) : 0);
    }
    EXPECT_DOUBLE_EQ(r0.first, roundToStoragePrecision(2.5));
}

TEST(ScanLineSectionValues, WriteBack)
{
    const Bundle& b = bundle();
    SectionPtr s = b.section({{2500, 900, 1}, {3000, 800}});
    const auto raw = [&](double d, int r) {
        std::pair<double, int> p(d, r);
        b.dist().convertReal2Raw(p, -1, 0, 0.0);
        return p;
    };
    // A negative distance stores 0, an override of -1 the converted reflectance.
    s->setCalibratedDistanceAndRefl(0, -1.0, 500, -1);
    EXPECT_EQ(s->getPoints()[0].distance, 0);
    EXPECT_EQ(s->getPoints()[0].reflectance, raw(-1.0, 500).second);
    EXPECT_EQ(s->getPoints()[0].status, 1);  // the error byte stays
    s->setCalibratedDistanceAndRefl(1, 1.23456, 600, 77);
    EXPECT_EQ(s->getPoints()[1].distance, static_cast<int32_t>(raw(1.23456, 600).first));
    EXPECT_EQ(s->getPoints()[1].reflectance, 77);
    s->setCalibratedDistanceAndRefl(7, 1.0, 1, 1);  // beyond the points: nothing
    EXPECT_EQ(s->size(), 2u);
}

TEST(ScanLineSectionMerge, NoiseCompressionTable)
{
    const Bundle& b = bundle();
    const std::vector<Pt> four = {{2000, 400}, {2100, 500}, {2200, 600}, {2300, 700}};
    // Factors outside 2 to 4 and lists of the wrong length change nothing.
    struct Refused {
        uint32_t factor;
        size_t others;
    };
    for (const Refused& c : {Refused{1, 0}, Refused{5, 4}, Refused{2, 2}, Refused{3, 1}}) {
        SCOPED_TRACE(testing::Message() << c.factor << " " << c.others);
        SectionPtr s = b.section(four);
        const auto before = s->getPoints();
        Access::SectionList others;
        for (size_t k = 0; k < c.others; ++k)
            others.push_back(b.section(four));
        Access::noiseCompression(*s, others, c.factor);
        EXPECT_EQ(s->getPoints(), before);
        EXPECT_DOUBLE_EQ(s->getEncVStep(), 1000.0);
    }
    {
        SectionPtr s = b.section({{2000, 400}, {2100, 500}});
        Access::SectionList others = {b.section(four), b.section(four)};
        Access::noiseCompression(*s, others, 3);
        EXPECT_EQ(s->size(), 0u);
    }

    // Factor 2 over two lines of four points: blocks {0, 1} and {2, 3}. The second block has
    // only bad points: a saturated one, an error point and a zero distance.
    SectionPtr s = b.section({{2000, 400}, {2100, 500}, {2200, 2047}, {0, 600}});
    Access::SectionList others = {b.section({{2400, 800}, {2500, 900, 1}, {2600, 300, 1}, {2700, 1000, 1}})};
    const double startBefore = s->getEncVStart();
    Access::noiseCompression(*s, others, 2);
    ASSERT_EQ(s->size(), 2u);

    const auto signal = [&](int r) { return b.dist().refl2PMOutputSignal(r); };
    const auto good = {b.real(2000, 400), b.real(2100, 500), b.real(2400, 800)};
    double d = 0.0, sg = 0.0;
    for (const auto& p : good) {
        d += p.first;
        sg += signal(p.second);
    }
    std::pair<double, int> merged(d / 3, static_cast<int>(b.dist().pmOutputSignal2refl(sg / 3)));
    b.dist().convertReal2Raw(merged, -1, 0, 0.0);
    const ScanPtHwStage1& p0 = s->getPoints()[0];
    EXPECT_EQ(p0.distance, static_cast<int32_t>(merged.first));
    EXPECT_EQ(p0.reflectance, merged.second);
    EXPECT_EQ(p0.status, 0);
    const ScanPtHwStage1& p1 = s->getPoints()[1];
    const double bad = (signal(2047) + signal(600) + signal(300) + signal(1000)) / 4;
    EXPECT_EQ(p1.distance, 0);
    EXPECT_EQ(p1.status, 1);
    EXPECT_EQ(p1.reflectance, static_cast<int>(b.dist().pmOutputSignal2refl(bad)));
    EXPECT_DOUBLE_EQ(s->getEncVStart(), startBefore + 0.5 * 1000.0);
    EXPECT_DOUBLE_EQ(s->getEncVStep(), 2000.0);
}

TEST(ScanLineSectionMerge, NewPositionsAtTheBlockCentres)
{
    const Bundle& b = bundle();
    std::vector<Pt> pts(12, Pt{3000, 500});
    for (uint32_t factor : {2u, 3u, 4u}) {
        SCOPED_TRACE(factor);
        SectionPtr s = b.section(pts);
        Access::SectionList others;
        for (uint32_t k = 1; k < factor; ++k)
            others.push_back(b.section(pts));
        const double start = s->getEncVStart(), step = s->getEncVStep();
        Access::noiseCompression(*s, others, factor);
        EXPECT_EQ(s->size(), 12u / factor);
        EXPECT_DOUBLE_EQ(s->getEncVStart(), start + 0.5 * (factor - 1) * step);
        EXPECT_DOUBLE_EQ(s->getEncVStep(), factor * step);
    }
}

TEST(ScanLineSectionMerge, ShorterSectionsCountAsMissingPoints)
{
    const Bundle& b = bundle();
    SectionPtr s = b.section({{2000, 400}, {2100, 500}, {2200, 600}, {2300, 700}});
    const Access::SectionList sections = {s, b.section({{9000, 400}, {9100, 500}})};
    int r = 0;
    double d = 0.0;
    ASSERT_TRUE(Access::compress(*s, sections, 2, 3, r, d));
    const double expected = (b.real(2200, 600).first + b.real(2300, 700).first) / 2;
    EXPECT_DOUBLE_EQ(d, expected);
    // No point at all: nothing good, reflectance of a zero signal.
    ASSERT_FALSE(Access::compress(*s, sections, 10, 11, r, d));
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(r, static_cast<int>(b.dist().pmOutputSignal2refl(0.0)));
}

TEST(ScanLineSectionSubsample, RowsKeptAndPositions)
{
    const Bundle& b = bundle();
    std::vector<Pt> pts;
    for (uint32_t i = 0; i < 7; ++i)
        pts.push_back({1000 + i, 100 + i});
    {
        SectionPtr s = b.section(pts);
        Access::subsampling(*s, {1, 0});
        EXPECT_TRUE(s->isEncVLinear());
        EXPECT_EQ(s->size(), 7u);
    }
    {
        SectionPtr s = b.section(pts, FIRST_SCAN_HALF);
        const double start = s->getEncVStart(), step = s->getEncVStep();
        Access::subsampling(*s, {2, 1});
        EXPECT_FALSE(s->isEncVLinear());
        EXPECT_EQ(distances(*s), (std::vector<int32_t>{1005, 1003, 1001}));
        ASSERT_EQ(s->getEncVTable().size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(Access::encV(*s, k), start + (2 * k + 1) * step);
    }
    {
        SectionPtr s = b.section({{1, 1}, {2, 2}, {3, 3}});
        Access::subsampling(*s, {5, 4});
        EXPECT_EQ(s->size(), 0u);
        EXPECT_TRUE(s->getEncVTable().empty());
        EXPECT_FALSE(s->isEncVLinear());
    }
}

TEST(ScanLineSectionAngles, OldCalibrationsInterpolateTheEncoderCounts)
{
    const Bundle old(4);
    ASSERT_EQ(old.dist().getCalibVersion(), 4);
    SectionPtr s = old.section({{2000, 400}, {2100, 500}});
    const HorizontalAngleConverter& conv = *old.harness.mappers->getHorAngleCoverter();
    EXPECT_NEAR(encoder::circularDiff(Access::encHAngle(*s, 0), conv.angleFromEncoderIndex(1000)), 0.0, 1e-12);
    Access::setEncV(*s, double(N), 0.0);
    EXPECT_NEAR(encoder::circularDiff(Access::encHAngle(*s, 1), conv.angleFromEncoderIndex(2000)), 0.0, 1e-12);
    // Halfway between.
    Access::setEncV(*s, 0.5 * N, 0.0);
    EXPECT_NEAR(encoder::circularDiff(Access::encHAngle(*s, 1),
                                      0.5 * (conv.angleFromEncoderIndex(1000) + conv.angleFromEncoderIndex(2000))),
                0.0, 1e-12);

    // Version 5: the angular calibration's angle of the row and column.
    const Bundle& b = bundle();
    SectionPtr v5 = b.section({{2000, 400}, {2100, 500}}, SECOND_SCAN_HALF);
    v5->setProposedColumn(250);
    b.harness.calib->setHorAngleAndIndex(250, {1.0, 0.5}, {10.0, 20.0}, 3);
    const ScanHalf half = SECOND_SCAN_HALF;
    EXPECT_EQ(Access::encHAngle(*v5, 1), b.harness.calib->getPhiNonAxisCompensated(1, 250, true, &half));
}

TEST(ScanLineSectionValues, PointWithoutCalibration)
{
    ScanLineDistSection s;
    uint64_t range[2] = {0, 0};
    ASSERT_TRUE(Access::fillFrom(s, hwLine({{2000, 400}}), range, SECOND_SCAN_HALF, N, H));
    double d = -1.0;
    int r = 0, raw = 0;
    const auto& p = s.getScanPt(0, d, r, raw);
    EXPECT_TRUE(p.isNullPosition());
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(raw, 400);
}
