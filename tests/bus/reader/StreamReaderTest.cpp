// The stream reader's switches and stages: sensor versions, raw data mode, column operation
// modes, noise compression, subsampling, software distance evaluation and its call contract.
#include "support/RawDecodeHarness.h"
#include "support/RowConverters.h"
#include "synthetic/synthetic_stream.h"

#include "bus/reader/ScanDataStreamReader.h"
#include "color/ColorPictureListener.h"

#include "host/base/Exceptions.h"
#include "host/model/UiStubs.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace Tz;
using kelvo::test::PointForm;
using kelvo::test::RawDecodeHarness;
using kelvo::test::RawDecodeOptions;
using kelvo::test::RawScanSpec;
using kelvo::test::RecordedSection;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;

namespace {

constexpr double PI = std::numbers::pi;

// Every value is a plain function of line l and point i, so a test can work out what any decoded
// point must hold. Each call gives a fresh config that the tests then alter before they build the
// stream from it.
SyntheticStreamConfig smallStream(uint32_t lines)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = 2000;
    c.lines = lines;
    c.form = PointForm::CSD;
    c.seed = 3;
    // The first and last 60 of the 2000 points are reference points, so indices 60 to 1939 carry
    // the distance function below and the rest carry referenceDistance.
    c.referenceHead = 60;
    c.referenceTail = 60;
    c.referenceDistance = 4000;
    c.horizontalCount = [](uint32_t l) { return 1000 + (l + 1) * 1311; };
    c.distance = [](uint32_t l, uint32_t i) { return 5000 + (l * 31 + i * 17) % 100000; };
    c.reflectance = [](uint32_t l, uint32_t i) { return 300 + (l * 5 + i * 11) % 3500; };
    return c;
}

// The result points into the given vector and keeps its order, so it is valid just as long as that
// vector lives and isn't changed. Any half other than 0 means the second one.
std::vector<const RecordedSection*> ofHalf(const std::vector<RecordedSection>& all, int half)
{
    std::vector<const RecordedSection*> out;
    for (const RecordedSection& r : all)
        if ((r.section->getScanHalf() != FIRST_SCAN_HALF) == (half != 0))
            out.push_back(&r);
    return out;
}

std::vector<uint64_t> columns(const std::vector<RecordedSection>& all, int half)
{
    std::vector<uint64_t> out;
    for (const RecordedSection* r : ofHalf(all, half))
        out.push_back(r->section->getProposedColumn());
    return out;
}

// Builds the expected column lists: range(200, 4) is 200, 201, 202, 203.
std::vector<uint64_t> range(uint64_t from, uint64_t n, uint64_t step = 1)
{
    std::vector<uint64_t> out;
    for (uint64_t k = 0; k < n; ++k)
        out.push_back(from + k * step);
    return out;
}

// Couples a harness with the record it was made from. A test that needs different settings builds
// a new Decoder, so no reader state passes from one case to the next.
struct Decoder {
    explicit Decoder(RawScanSpec spec = {}) : harness(kelvo::test::makeRawScanRecord(spec)) {}
    const std::vector<RecordedSection>& run(const SyntheticStream& s, RawDecodeOptions o = {})
    {
        // Overrides whatever the caller asked for, so decoding has ended when run returns and the
        // sections can be read without waiting. The options came by value, so the caller's copy
        // keeps its setting.
        o.threaded = false;
        harness.run(s.bytes(), o);
        // This is the harness's own list, so a caller that holds the reference must keep the
        // Decoder alive. Tests that need the sections as a lasting reference set copy the list
        // instead.
        return harness.sections;
    }
    RawDecodeHarness harness;
};

// The hardware index of section point i of a half.
uint32_t hardwareIndex(const RawDecodeHarness& h, ScanHalf half, uint32_t i)
{
    // Section points count from the harness's first row, which is why firstRow is added before the
    // lookup. The half is needed too, since one line of the stream yields a section for either
    // half, read from different parts of the line.
    return h.mappers->getRowToTheta()->scanLineIndexFromRow(h.firstRow + i, half);
}

} // namespace

// With a head that stands still the second angle has no movement to report. At 530 it is exactly
// 0; from 531 on it is a tiny 1e-6 whose sign still tells the half, negative for the first and
// positive for the second.
TEST(StreamReaderVersions, SecondHorizontalAngleTakesTheHalfsSignFrom531)
{
    SyntheticStreamConfig c = smallStream(3);
    c.horizontalCount = [](uint32_t) { return 1000u; };  // the head stands: o6 = 0
    const SyntheticStream s(c);
    for (uint32_t version : {530u, 531u}) {
        SCOPED_TRACE(version);
        Decoder d;
        RawDecodeOptions o;
        o.sensorVersion = version;
        const auto& sections = d.run(s, o);
        // Three lines with both halves in use give two sections each.
        ASSERT_EQ(sections.size(), 6u);
        for (const RecordedSection& r : sections) {
            const double y = r.section->getHorAngles().y;
            if (version == 530)
                EXPECT_EQ(y, 0.0);
            else
                EXPECT_EQ(y, r.section->getScanHalf() == FIRST_SCAN_HALF ? -1e-6 : 1e-6);
        }
    }
}

// One point of one line is sent 1000 too far, and the test looks at whether the reader pulls it
// back. Version 699 leaves it, version 700 corrects it, and version 700 in raw data mode leaves it
// again.
TEST(StreamReaderVersions, JumpCorrectionFrom700AndNotInRawDataMode)
{
    // The stream is described by hardware index, but the check below counts section points. This
    // decoder is built just to ask its mappers where point 100 of the first half lies.
    Decoder probe;
    const uint32_t jumped = hardwareIndex(probe.harness, FIRST_SCAN_HALF, 100);
    SyntheticStreamConfig c = smallStream(5);
    // Apart from the spike the distance grows by 1 per point, so the neighbours lie well within
    // the tolerance of 20 and the step of 1000 matches the one configured jump size.
    c.distance = [jumped](uint32_t l, uint32_t i) { return 50000 + i + (l == 3 && i == jumped ? 1000u : 0u); };
    const SyntheticStream s(c);
    RawDecodeOptions o;
    o.jumps.jumpSizes = {1000};
    o.jumps.tolerance = 20;
    o.jumps.minReflectance = 0;
    o.jumps.maxConsecutive = 2;
    // Differs from 2047, the value found in raw data mode, so the check below can tell which of
    // the two is in force.
    o.maxReflectance = 1500;

    struct Case {
        uint32_t version;
        bool rawMode;
        bool corrected;
    };
    for (const Case& k : {Case{699, false, false}, Case{700, false, true}, Case{700, true, false}}) {
        SCOPED_TRACE(testing::Message() << k.version << " raw " << k.rawMode);
        auto settings = host::testkit::makeAppSettings();
        settings->set<bool>(AppInterface::RAW_DATA_MODE, k.rawMode);
        // The setting must be in force before the decoder is built and stay so through the run.
        // Declared ahead of the decoder, the scope also ends after it.
        host::testkit::AppSettingsScope scope(settings);
        Decoder d;
        o.sensorVersion = k.version;
        const auto& sections = d.run(s, o);
        ScanDataStreamReader& reader = d.harness.reader();
        EXPECT_EQ(reader.isRawDataMode(), k.rawMode);
        // Raw data mode sets aside the 1500 passed in the options and leaves the limit at 2047.
        EXPECT_EQ(reader.getScanDataCalibration()->getMaxReflectance(), k.rawMode ? 2047 : 1500);
        // The correction keeps one section per half even at version 699, where no point gets
        // changed. The number held depends on the mode, not on the version.
        for (int h = 0; h < 2; ++h)
            EXPECT_EQ(reader.getJumpCorrectionSections(h).size(), k.rawMode ? 0u : 1u);
        const auto half0 = ofHalf(sections, 0);
        ASSERT_EQ(half0.size(), 5u);
        // Every point but the jumped one as sent; the jumped one moved back when corrected.
        for (uint32_t l = 0; l < 5; ++l) {
            for (uint32_t i = 0; i < half0[l]->points.size(); ++i) {
                const uint32_t hw = hardwareIndex(d.harness, FIRST_SCAN_HALF, i);
                const int32_t sent = s.truth()[l].points[hw].getDistance();
                // Section l of the first half comes from line l, since five lines give five
                // sections in order. The jumped point was sent as 51000 + hw and must come back as
                // 50000 + hw when corrected.
                const bool isJump = l == 3 && i == 100;
                ASSERT_EQ(half0[l]->points[i].raw.distance, isJump && k.corrected ? sent - 1000 : sent) << l << " " << i;
            }
        }
    }
}

// A column range that lies wholly below pi uses the first half alone, and one wholly above pi the
// second. Twelve lines then give twelve sections rather than 24.
TEST(StreamReaderModes, HalvesByColumnRange)
{
    const SyntheticStream s(smallStream(12));
    {
        RawScanSpec spec;
        spec.colStartAngle = 0.5;
        spec.colEndAngle = 2.0;
        Decoder d(spec);
        const auto& sections = d.run(s);
        EXPECT_EQ(d.harness.reader().getColOperationMode(), ScanLineCodeInfo::FIRST_HALF_ONLY);
        EXPECT_EQ(columns(sections, 0), range(0, 12));
        EXPECT_TRUE(ofHalf(sections, 1).empty());
        EXPECT_EQ(d.harness.reader().getColumnsCount(), 12u);
    }
    {
        RawScanSpec spec;
        spec.colStartAngle = 4.0;
        spec.colEndAngle = 5.0;
        Decoder d(spec);
        const auto& sections = d.run(s);
        EXPECT_EQ(d.harness.reader().getColOperationMode(), ScanLineCodeInfo::SECOND_HALF_ONLY);
        EXPECT_TRUE(ofHalf(sections, 0).empty());
        // A second half on its own is numbered from 0. When both halves are used, its columns
        // start at 200 instead, behind those of the first half.
        EXPECT_EQ(columns(sections, 1), range(0, 12));
        EXPECT_EQ(d.harness.reader().getColumnsCount(), 12u);
    }
}

// A noise compression of 3 merges three lines into one section and three points into one. Lines
// that don't fill a group are neither dropped nor published: they stay with the reader as new
// sections.
TEST(StreamReaderModes, NoiseCompressionGroups)
{
    Decoder plain;
    // The list is copied, and six lines serve both cases, because the stream's values depend on
    // line and point and not on how many lines follow.
    const auto reference = plain.run(SyntheticStream(smallStream(6)));
    for (uint32_t lines : {5u, 6u}) {
        SCOPED_TRACE(lines);
        Decoder d;
        RawDecodeOptions o;
        o.noiseCompression = 3;
        const auto& sections = d.run(SyntheticStream(smallStream(lines)), o);
        ScanDataStreamReader& reader = d.harness.reader();
        EXPECT_EQ(reader.getNoiseCompression(), 3u);
        for (int h = 0; h < 2; ++h) {
            const auto merged = ofHalf(sections, h);
            // Five lines give one merged section per half and leave two waiting; six lines give
            // two and leave none.
            ASSERT_EQ(merged.size(), lines / 3);
            EXPECT_EQ(reader.getNewSections(h).size(), lines % 3);
            const auto plainHalf = ofHalf(reference, h);
            for (size_t k = 0; k < merged.size(); ++k) {
                const ScanLineDistSection& m = *merged[k]->section;
                const ScanLineDistSection& first = *plainHalf[3 * k]->section;
                // Merged sections are renumbered without gaps: 0 and 1 in the first half, 200 and
                // 201 in the second.
                EXPECT_EQ(m.getProposedColumn(), (h == 0 ? 0u : 200u) + k);
                // The division rounds down, so one or two points left over at the end of a line
                // don't make a merged point.
                EXPECT_EQ(m.size(), first.size() / 3);
                // The centre of each 3 x 3 block.
                EXPECT_DOUBLE_EQ(m.getEncVStart(), first.getEncVStart() + first.getEncVStep());
                EXPECT_DOUBLE_EQ(m.getEncVStep(), 3 * first.getEncVStep());
            }
        }
    }
}

// The first part feeds settings that amount to no reduction and expects the plain result; the
// second uses a real step of 2 and compares with the matching lines and points of the plain run.
TEST(StreamReaderModes, SubsamplingAndNoiseCompressionLimits)
{
    const SyntheticStream s(smallStream(8));
    Decoder plain;
    const auto reference = plain.run(s);
    ASSERT_EQ(reference.size(), 16u);

    struct Case {
        Kr_1_1::SVec2d<int> subsampling;
        uint32_t noise;
    };
    // A column step of 0 is no subsampling; noise compression 0 is 1.
    for (const Case& k : {Case{{0, 5}, 1}, Case{{1, 0}, 0}}) {
        Decoder d;
        RawDecodeOptions o;
        o.subsampling = k.subsampling;
        o.noiseCompression = k.noise;
        const auto& sections = d.run(s, o);
        // A column step of 0 resets the whole pair: the 5 given beside it is gone as well, and the
        // reader reports {1, 0} in both cases.
        EXPECT_EQ(d.harness.reader().getSubsampling(), (Kr_1_1::SVec2d<int>(1, 0)));
        EXPECT_EQ(d.harness.reader().getNoiseCompression(), 1u);
        ASSERT_EQ(sections.size(), reference.size());
        for (size_t j = 0; j < sections.size(); ++j) {
            EXPECT_EQ(sections[j].section->getPoints(), reference[j].section->getPoints());
            EXPECT_EQ(sections[j].section->getProposedColumn(), reference[j].section->getProposedColumn());
        }
    }

    // Step 2: every second line of a half and every second point of a line.
    Decoder d;
    RawDecodeOptions o;
    o.subsampling = {2, 0};
    const auto& sections = d.run(s, o);
    for (int h = 0; h < 2; ++h) {
        const auto kept = ofHalf(sections, h);
        const auto all = ofHalf(reference, h);
        // Eight lines with step 2 leave four per half, and their columns close up to 0 to 3 and
        // 200 to 203 instead of keeping the gaps.
        EXPECT_EQ(columns(sections, h), range(h == 0 ? 0 : 200, 4));
        ASSERT_EQ(kept.size(), 4u);
        for (size_t k = 0; k < kept.size(); ++k) {
            const ScanLineDistSection& sub = *kept[k]->section;
            const ScanLineDistSection& full = *all[2 * k]->section;
            // A subsampled section holds its encoder values in a table, one per point, rather than
            // as a start and a step. Code that reads sections must ask isEncVLinear before it
            // picks one of the two.
            EXPECT_FALSE(sub.isEncVLinear());
            // Rounds up because point 0 is always kept: five points leave 0, 2 and 4, which is (5
            // + 1) / 2 = 3.
            ASSERT_EQ(sub.size(), (full.size() + 1) / 2);
            for (uint64_t i = 0; i < sub.size(); ++i) {
                ASSERT_EQ(sub.getPoints()[i], full.getPoints()[2 * i]) << k << " " << i;
                ASSERT_DOUBLE_EQ(sub.getEncVTable()[i], full.getEncVStart() + 2.0 * i * full.getEncVStep());
            }
        }
    }
}

// The mode is worked out by a static function, so no reader is needed. Equal start and end angles
// mean the full circle, and angles in the second half are brought back by pi: 4.0 becomes about
// 0.858.
TEST(StreamReaderModes, ColumnOperationModes)
{
    struct Case {
        double start, end;
        ScanLineCodeInfo::ColOperationMode mode;
        bool full;
        double a, b;
    };
    const Case cases[] = {
        {0.0, 0.0, ScanLineCodeInfo::BOTH_HALVES, true, 0.0, PI},
        {0.5, 2.0, ScanLineCodeInfo::FIRST_HALF_ONLY, false, 0.5, 2.0},
        {4.0, 5.0, ScanLineCodeInfo::SECOND_HALF_ONLY, false, 4.0 - PI, 5.0 - PI},
        {0.5, 4.0, ScanLineCodeInfo::BOTH_HALVES, false, 0.5, 4.0 - PI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
        ScanLineCodeInfo::ColOperationMode mode{};
        CyclicValue<double> a, b;
        // Starts as the opposite of what is expected, so a call that never writes the flag fails
        // the check.
        bool full = !c.full;
        ScanDataStreamReader::computeColOperationMode(c.start, c.end, mode, a, b, full);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(full, c.full);
        EXPECT_DOUBLE_EQ(a.value, c.a);
        EXPECT_DOUBLE_EQ(b.value, c.b);
        EXPECT_EQ(a.period, 2.0 * PI);
        EXPECT_FALSE(a.invalid || b.invalid);
    }
}

// With the setting on, the distances come from the phases in the stream. The test does this once
// with the evaluation type the record implies and once with another type that has to be passed in.
TEST(StreamReaderSoftwareEvaluation, DistancesFromThePhases)
{
    auto settings = host::testkit::makeAppSettings();
    settings->set<bool>(AppInterface::SOFTWARE_DISTANCE_EVALUATION, true);
    host::testkit::AppSettingsScope scope(settings);
    // The record's own type (2, by its sensor type) and another one given to init.
    for (int type : {2, 1}) {
        SCOPED_TRACE(type);
        SyntheticStreamConfig c = smallStream(4);
        c.form = PointForm::SCN;
        c.phaseEvaluationType = type;
        c.phaseOffsets = {100, 512, 1024, 0, 2048, 512};
        c.referenceDistance = 0;
        // Scanner distances that differ from the phases' ones.
        const SyntheticStream s(c);
        // Events outlast a test, so older ones must go before the count of exactly one below means
        // anything.
        host::ui::clearEvents();
        Decoder d;
        RawDecodeOptions o;
        // Type 2 is left unset on purpose, so that case takes the reader through its choice from
        // the record.
        if (type != 2)
            o.evaluationType = static_cast<ScannerHWBase::DistanceEvaluationType>(type);
        const auto& sections = d.run(s, o);
        EXPECT_TRUE(d.harness.reader().isSoftwareDistanceEvaluation());
        const auto events = host::ui::events();
        // The user is told once for the run, not once for each line or section.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, "inform");
        EXPECT_EQ(events[0].text, Kr_1_1::String("Software distance evaluation activated"));
        ASSERT_EQ(sections.size(), 8u);
        for (const RecordedSection& r : sections) {
            const ScanHalf half = r.section->getScanHalf();
            const uint32_t line = static_cast<uint32_t>(r.section->getProposedColumn() % 200);
            for (uint32_t i = 0; i < r.points.size(); ++i) {
                const uint32_t hw = hardwareIndex(d.harness, half, i);
                ASSERT_EQ(r.points[i].raw.distance, static_cast<int32_t>(c.distance(line, hw) * (hw >= 60 && hw < 1940)))
                    << line << " " << i;
            }
        }
    }
}

TEST(StreamReaderContract, CallbackListenerAndOrder)
{
    // The callback sees whole lines before they are split into halves, so three lines make three
    // calls with 2000 points, not six. It is declared ahead of the decoder because the options
    // hold its plain address.
    struct Lines : ScanlineCallback {
        void processScanline(const Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>>& line) override
        {
            sizes.push_back(line->points.size());
        }
        std::vector<size_t> sizes;
    } lines;
    Decoder d;
    RawDecodeOptions o;
    o.callback = &lines;
    o.cameraSensorKind = 2;
    d.run(SyntheticStream(smallStream(3)), o);
    EXPECT_EQ(lines.sizes, std::vector<size_t>(3, 2000));
    ScanDataStreamReader& reader = d.harness.reader();
    ASSERT_NE(reader.getColorPictureListener(), nullptr);
    EXPECT_EQ(reader.getColorPictureListener()->getCameraSensorKind(), 2u);
    // The parser first, the listener last.
    const auto& processors = reader.getDistributor().processors();
    // The order in the distributor is part of the contract: a processor put in later must leave
    // the listener at the end.
    ASSERT_EQ(processors.size(), 2u);
    EXPECT_EQ(processors.back(), reader.getColorPictureListener());
    EXPECT_TRUE(reader.getGPSData().empty());
}

// Before init a reader takes data without failing but yields nothing. Init itself insists on a
// horizontal angle converter and works once per reader.
TEST(StreamReaderContract, BadCallsAreRefused)
{
    ScanDataStreamReader reader;
    {
        host::testkit::LogCapture log;
        const std::vector<unsigned char> bytes(100, 0x21);
        EXPECT_EQ(reader.processStreamData(bytes, nullptr), 0);
        // Both calls return 0 like a good one, and the second adds no further log entry. A caller
        // can't tell from the return value that the reader was never initialised.
        EXPECT_EQ(reader.processStreamData(bytes, nullptr), 0);
        EXPECT_EQ(log.count(1), 1u);
        EXPECT_TRUE(reader.finishedSections.empty());
    }
    RawDecodeHarness h(kelvo::test::makeRawScanRecord({}));
    // The two kinds of call differ in nothing but the converter, so a refusal can be put down to
    // it.
    const auto init = [&](ScanDataStreamReader& r, bool withConverters) {
        r.init(Kr_1_1::SmartPtr<const Scan2DataCalib>(h.calib.get()),
               Kr_1_1::SmartPtr<const Scan2DataDistCalib>(h.distCalib.get()),
               withConverters ? h.mappers->getHorAngleCoverter() : nullptr, h.mappers->getRowToTheta(), 0, 200, 1.0,
               -1.0, 0.0, 0.0, ScanLineCodeInfo::BOTH_HALVES, {1, 0}, 1, true, 100.0, 2047, 0.0, 700,
               ScannerHWBase::DISTANCE_EVALUATION_12MHZ, {}, 1, false);
    };
    EXPECT_THROW(init(reader, false), InternalErrorException);
    // An init that threw leaves the reader open for a proper one; it is the successful init that
    // shuts out the next.
    init(reader, true);
    try {
        init(reader, true);
        FAIL() << "a second init";
    } catch (const InternalErrorException& e) {
        EXPECT_NE(e.getMessage().toUtf8().find("not supported"), std::string::npos);
    }
}

// Decoding in two steps: the sections stay the reader's until the hand-over, which gives the
// same sections as one processStreamData and wakes a worker waiting for it.
TEST(StreamReaderContract, DecodeThenPublish)
{
    const SyntheticStream stream(smallStream(4));
    Decoder whole;
    // Refers to the list inside whole, which therefore has to live until the comparison is done.
    const std::vector<RecordedSection>& expected = whole.run(stream);
    ASSERT_EQ(expected.size(), 8u);

    Decoder split;
    RawDecodeOptions o;
    // Far larger than the stream, so the block size doesn't split it.
    o.blockSize = 1u << 30;
    split.run(SyntheticStream(smallStream(0)), o);  // an initialised reader, nothing decoded
    ScanDataStreamReader& reader = split.harness.reader();
    // Taken from the reader rather than assumed to be 0, as the run before may have counted a
    // hand-over already.
    const uint64_t before = reader.getPublishCount();
    EXPECT_EQ(reader.decodeStreamData(stream.bytes(), nullptr), 0);
    EXPECT_TRUE(reader.finishedSections.empty());
    EXPECT_EQ(reader.getPublishCount(), before);

    // It doesn't matter which thread gets going first: the waiter holds the count from before the
    // decode, and a hand-over made early shows as a changed count. The thirty seconds merely bound
    // the join if no wake-up comes.
    std::thread waiter([&] { reader.waitForSections(before, std::chrono::seconds(30)); });
    reader.publishDecodedSections();
    waiter.join();
    EXPECT_EQ(reader.getPublishCount(), before + 1);
    ASSERT_EQ(reader.finishedSections.size(), expected.size());
    size_t k = 0;
    for (const auto& s : reader.finishedSections) {
        // Both lists must have the same order, since they are compared position by position. The
        // counter moves on here, so the failure message below numbers the sections from 1.
        const ScanLineDistSection& e = *expected[k++].section;
        EXPECT_EQ(s->getProposedColumn(), e.getProposedColumn());
        EXPECT_EQ(s->getScanHalf(), e.getScanHalf());
        ASSERT_EQ(s->size(), e.size());
        for (uint64_t i = 0; i < s->size(); ++i)
            ASSERT_EQ(s->getReflection(i), e.getReflection(i)) << k << " " << i;
    }
    // Nothing new: no hand-over counted; a wait on the current count runs out.
    reader.publishDecodedSections();
    EXPECT_EQ(reader.getPublishCount(), before + 1);
    const auto t0 = std::chrono::steady_clock::now();
    reader.waitForSections(reader.getPublishCount(), std::chrono::milliseconds(20));
    // The steady clock is used because a change of the system time would upset the measured wait.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST(StreamReaderContract, NoPointsExpectedGivesNoSections)
{
    // A mirror revolution shorter than the subsample: a line of no points is expected.
    kelvo::test::RowSetup rows;
    rows.pulses = 10;
    rows.subsample = 20;
    rows.first0 = 0;
    rows.first1 = 0;
    auto rowToTheta = kelvo::test::makeRowToTheta(rows);
    // States the precondition: if the ten pulses gave even one point, the rest would test
    // something else.
    ASSERT_EQ(rowToTheta->sizeOfScanline(), 0u);
    Kr_1_1::SmartPtr<const HorizontalAngleConverter> hor(new HorizontalAngleConverter(kelvo::test::makeMapper({})));
    ScanDataStreamReader reader;
    // Both calibrations may be null here, unlike the converter, whose absence makes init throw.
    reader.init(nullptr, nullptr, hor, rowToTheta, 0, 0, 1.0, -1.0, 0.0, 0.0, ScanLineCodeInfo::BOTH_HALVES, {1, 0},
                1, true, 100.0, 2047, 0.0, 700, ScannerHWBase::DISTANCE_EVALUATION_12MHZ, {}, 1, false);
    SyntheticStreamConfig c = smallStream(3);
    c.pointsPerLine = 20;
    const SyntheticStream s(c);
    EXPECT_EQ(reader.processStreamData(s.bytes(), nullptr), 0);
    EXPECT_TRUE(reader.finishedSections.empty());
    // Nothing may be left half built either, so the sections still held for both halves are
    // checked as well as the finished ones.
    EXPECT_TRUE(reader.getNewSections(0).empty() && reader.getNewSections(1).empty());
}
