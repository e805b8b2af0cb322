// Cyclic statistics, the reference part analyses of scan lines and the reference measurement
// evaluation.
#include "../support/BusMessages.h"
#include "synthetic/synthetic_stream.h"
#include "CyclicMeanGolden.h"

#include "bus/ReferenceMeasurementEvaluation.h"
#include "bus/ReferencePartAnalysis.h"
#include "bus/StatisticValSetCyclic.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tz;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;

namespace {

// Lines of n points with the given raw distances, as SCN messages.
SyntheticStream lines(uint32_t n, uint32_t count, std::function<uint32_t(uint32_t, uint32_t)> distance,
                      std::function<uint32_t(uint32_t, uint32_t)> reflectance = {})
{
    // Raw reflectances are twice the value that the analysers report: by default point i gets 2 *
    // (100 + i) and comes back as 100 + i, so point 1 is logged as refl=101.
    SyntheticStreamConfig c;
    c.pointsPerLine = n;
    c.lines = count;
    c.distance = std::move(distance);
    c.reflectance = reflectance ? std::move(reflectance) : [](uint32_t, uint32_t i) { return 2 * (100 + i); };
    return SyntheticStream(c);
}

// A framed parser waits for the end of a line before it takes points.
void feed(VarnelBusLiteMessageProcessor& p, const SyntheticStream& s)
{
    p.process(kelvo::test::makeMessage("MIF", kelvo::test::endOfLinePayload(0)));
    for (const VarnelBusLiteMessage& m : s.messages())
        EXPECT_TRUE(p.process(m));
}

ScanPtHwStage0 phasePoint(uint32_t fine, uint32_t coarse, uint32_t reflectance)
{
    // Shift binds tighter than &, so c is bits 9 to 16 of coarse: 1536 gives 3. The same byte goes
    // to five places, two in the first word and three in the second, so the five coarse phases
    // share one value. fine has to stay below 32768 or it would run into the first copy.
    const uint32_t c = coarse >> 9 & 0xFF;
    return kelvo::test::makePoint(0, reflectance << 1, 0, false, fine | c << 15 | c << 24, c | c << 8 | c << 16);
}

} // namespace

TEST(StatisticValSetCyclic, UnwrapsAcrossTheSeam)
{
    // 2 and 5 lie more than half a period below 16380, so each is summed one period up, as 16386
    // and 16389.
    StatisticValSetCyclic<double> s(16384.0);
    EXPECT_EQ(s.halfPeriod, 8192.0);
    for (double v : {16380.0, 2.0, 16383.0, 5.0})
        s.add(v);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.sum, 16380.0 + 16386.0 + 16383.0 + 16389.0);
    s.finish();
    // The sum 65538 over 4 is 16384.5, which is folded back into the period as 0.5. The deviation
    // divides by the count: sqrt(45 / 4) = 3.354, where count - 1 would give 3.873.
    EXPECT_DOUBLE_EQ(s.getMean(), 0.5);
    EXPECT_NEAR(s.getDeviation(), 3.354, 0.001);
    StatisticValSetCyclic<double> empty(16384.0);
    empty.finish();
    EXPECT_EQ(empty.getMean(), 0.0);
}

TEST(StatisticValSetCyclic, TightClustersMeanAsTheCircularMean)
{
    for (const golden::CyclicCluster& c : golden::cyclicClusters()) {
        StatisticValSetCyclic<double> s(c.period);
        for (double v : c.values)
            s.add(v);
        s.finish();
        // On the circle: a mean just below the period equals one just above 0.
        double d = std::fabs(s.getMean() - c.circularMean);
        // Takes the short way round: with a period of 16384, the means 16383.5 and 0.5 differ by
        // 16383 directly but by 1 across the seam.
        d = std::min(d, c.period - d);
        EXPECT_LT(d, 1e-6 * c.period) << c.period << " " << c.circularMean;
    }
}

TEST(ReferencePartAnalyzer, PartsAndRanges)
{
    ReferencePartAnalyzer a;
    EXPECT_EQ(a.getOutlierThreshold(), 400u);
    // 60 + 60 points do not fit in a line of 100, so each part is cut to half the line, 50. In the
    // next call 30 + 20 fit and stay as given; the tail count comes before the head count.
    a.init(100, 60, 60, ScannerHWBase::DISTANCE_EVALUATION_12MHZ, 400);
    EXPECT_TRUE(a.isAdvanced());
    EXPECT_EQ(a.getTailCount(), 50u);
    EXPECT_EQ(a.getHeadCount(), 50u);
    a.init(100, 30, 20, ScannerHWBase::DISTANCE_EVALUATION_12MHZ, 400);
    EXPECT_EQ(a.getTailCount(), 30u);
    EXPECT_EQ(a.getHeadCount(), 20u);
    a.init(100, ScannerHWBase::DISTANCE_EVALUATION_12MHZ, 300);
    EXPECT_FALSE(a.isAdvanced());
    EXPECT_EQ(a.getTailCount(), 0u);
    EXPECT_EQ(a.getOutlierThreshold(), 300u);
}

TEST(ReferencePartAnalyzer, DeviationFromTheReference)
{
    struct Case {
        int type;
        int32_t d;
        double b;
    };
    // The deviation is taken round the range of the distance type. Type 0 wraps at 2097152, so
    // 2097000 gives -152 and 2097162 gives 10; type 1 leaves 2097000 as it is, and type 5 gives 0.
    const Case cases[] = {
        {0, 401, 401.0}, {0, 2097000, -152.0}, {1, 2097000, 2097000.0}, {0, 2097152 + 10, 10.0}, {5, 401, 0.0},
    };
    for (const Case& c : cases) {
        refpart::PointValues v;
        v.setRange(static_cast<ScannerHWBase::DistanceEvaluationType>(c.type));
        EXPECT_EQ(v.update(c.d), c.b) << c.type << " " << c.d;
        // The fine value is the distance modulo 16384 whatever the type, even where the deviation
        // is 0: 2097000 leaves 16232.
        EXPECT_EQ(v.fineValue.value, c.d % 16384);
    }
}

TEST(ReferencePartAnalyzer, OutliersPerLine)
{
    // Line 0: 401 (an outlier at 400) at point 3; line 1: 400 (not one); line 2: 2,097,000,
    // 152 below the reference.
    const SyntheticStream s = lines(100, 3, [](uint32_t l, uint32_t i) {
        if (i != 3)
            return 0u;
        return l == 0 ? 401u : (l == 1 ? 400u : 2097000u);
    });
    struct Case {
        int type;
        bool advanced;
        std::vector<double> ratios;
    };
    const Case cases[] = {
        {0, false, {0.01, 0.0, 0.0}},
        {0, true, {0.01, 0.0, 0.0}},  // all points of the line divide, not the analysed ones
        {5, false, {0.0, 0.0, 0.0}},  // no range: no deviation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.advanced);
        ReferencePartAnalyzer a;
        const auto type = static_cast<ScannerHWBase::DistanceEvaluationType>(c.type);
        // Ten points are analysed at each end. Point 3 is among the first ten, so the outlier is
        // still found, and the ratio stays 1 / 100 rather than 1 / 20.
        if (c.advanced)
            a.init(100, 10, 10, type, 400);
        else
            a.init(100, type, 400);
        feed(a, s);
        const std::vector<double> ratios(a.getOutlierRatios().begin(), a.getOutlierRatios().end());
        EXPECT_EQ(ratios, c.ratios);
        ASSERT_EQ(a.getLineStats().size(), 3u);
        ASSERT_EQ(a.getDriveValues().size(), 3u);
        EXPECT_EQ(a.getDriveValues().front(), s.truth()[0].dualColor.floatValue);
        EXPECT_EQ(a.getLastHorizontalEncoder(), s.truth()[2].horEncoderTo);
        a.reset();
        EXPECT_TRUE(a.getLineStats().empty() && a.getOutlierRatios().empty() && a.getDriveValues().empty());
    }
}

TEST(ReferencePartAnalyzer, LogOfTheLineResults)
{
    struct Case {
        uint32_t high;  // fine distances alternate 1000 and high
        bool warning;
    };
    // Distances that alternate between two values deviate by half their difference: 1200 gives
    // 100, which is still accepted, and 1201 gives 100.5, which warns.
    for (const Case& c : {Case{1200, false}, Case{1201, true}}) {
        SCOPED_TRACE(c.high);
        const SyntheticStream s = lines(4, 1, [&](uint32_t, uint32_t i) { return i % 2 ? c.high : 1000u; });
        ReferencePartAnalyzer a;
        // The outlier threshold of 5000 is far above both distances, so only the deviation can
        // trigger the warning.
        a.init(4, ScannerHWBase::DISTANCE_EVALUATION_12MHZ, 5000);
        a.setLogEnabled(true);
        host::testkit::LogCapture log;
        feed(a, s);
        ASSERT_EQ(a.getLineStats().size(), 1u);
        EXPECT_DOUBLE_EQ(a.getLineStats().front().second, (c.high - 1000) / 2.0);
        EXPECT_EQ(log.count(3), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_TRUE(log.expectOne(3, Kr_1_1::String("***Deviation or Outlier ratio exceeded***"),
                                      Kr_1_1::String("Tz::ReferencePartAnalyzer::process")));
        }
        const auto stats = log.find(Kr_1_1::String("Reference measure stats: fine.mean="));
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->level, 5);
        EXPECT_TRUE(
            log.find(Kr_1_1::String("1, fine=" + std::to_string(c.high) + ",dist=" + std::to_string(c.high) + ",refl=101")));
    }
}

TEST(ReferencePartBrightDarkLogger, SecondHalfOfEachPart)
{
    const SyntheticStream s = lines(40, 2, [](uint32_t, uint32_t i) { return 100u + i; },
                                    [](uint32_t, uint32_t i) { return 2 * (50 + 10 * i); });
    ReferencePartBrightDarkLogger logger;
    logger.init(40, 6, 9, ScannerHWBase::DISTANCE_EVALUATION_12MHZ);
    EXPECT_EQ(logger.getHeadCount(), 9u);
    host::testkit::LogCapture log;
    feed(logger, s);
    const auto records = log.records();
    // Two lines with one record for each end. The range in the text excludes its upper number, and
    // an odd part gives the longer half: 9 points start at 9 / 2 = 4.
    ASSERT_EQ(records.size(), 4u);
    // Points 4 to 8 of the start (mean 106, reflectances 90 ... 130), 37 to 39 of the end.
    EXPECT_EQ(records[0].text.toUtf8(), "Reference 4 to 9, fine.mean=106, fine.dev=1.41421, refl.mean=110, "
                                        "refl.dev=14.1421");
    EXPECT_EQ(records[1].text.toUtf8(), "Reference 37 to 40, fine.mean=138, fine.dev=0.816497, refl.mean=430, "
                                        "refl.dev=8.16497");
    EXPECT_EQ(records[0].level, 5);
    EXPECT_EQ(records[0].source.toUtf8(), "RawScanDataImport");
}

TEST(ReferenceMeasurementEvaluation, EndsOfTheLine)
{
    // Point i: fine phase 10 i, coarse phases 512 i, reflectance 100 + i.
    const auto line = [](uint32_t n) {
        std::vector<ScanPtHwStage0> pts;
        for (uint32_t i = 0; i < n; ++i)
            pts.push_back(phasePoint(10 * i, 512 * (i % 256), 100 + i));
        return pts;
    };
    struct Case {
        uint32_t n;
        double fraction;
        std::vector<uint32_t> used;
    };
    // Each end takes half of the fraction, in whole points: 100 * 0.0512 = 5.12 gives 2 at each
    // end, while 39 * 0.0512 = 1.997 leaves less than one for an end and uses none.
    const Case cases[] = {
        {100, 0.0512, {0, 1, 98, 99}},
        {39, 0.0512, {}},
        {6, 1.5, {0, 1, 2, 3, 4, 5}},  // counts as 1: the ends meet
        {6, -0.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.fraction);
        ReferenceMeasurementEvaluation e;
        e.evaluateRefPhasesOfScanline(line(c.n), c.fraction);
        double fine = 0, coarse = 0, refl = 0;
        for (uint32_t i : c.used) {
            fine += 10.0 * i;
            coarse += 512.0 * (i % 256);
            refl += 100 + i;
        }
        // With no points used the expected values are 0, so the divisor is set to 1 to avoid 0 /
        // 0.
        const double n = c.used.empty() ? 1.0 : double(c.used.size());
        EXPECT_DOUBLE_EQ(e.getRefPhases()[0], fine / n);
        for (int k = 1; k < 6; ++k)
            EXPECT_DOUBLE_EQ(e.getRefPhases()[k], coarse / n) << k;
        // The mean reflectance is cut to a whole number, not rounded: (100 + 101 + 198 + 199) / 4
        // = 149.5 gives 149.
        EXPECT_EQ(e.getRefReflection(), static_cast<uint16_t>(refl / n));
    }
    // The two ends straddle the seam of the fine period.
    std::vector<ScanPtHwStage0> seam(40, phasePoint(5000, 0, 10));
    // 40 * 0.05 = 2 takes one point from each end, so the 5000 of the others must not show. 16383
    // and 1 average to 0 across the seam; a plain mean would be 8192.
    seam.front() = phasePoint(16383, 0, 10);
    seam.back() = phasePoint(1, 0, 10);
    ReferenceMeasurementEvaluation e;
    e.evaluateRefPhasesOfScanline(seam, 0.05);
    EXPECT_EQ(e.getRefPhases()[0], 0.0);
    e.reset();
    EXPECT_EQ(e.getRefPhases(), std::vector<double>(6, 0.0));
    EXPECT_EQ(e.getRefReflection(), 0);
}
