// Inclinometer samples: the processor's message handling, local gravity, the shared sample
// pipeline, the three evaluators on samples of known tilt and their edge cases.
#include "bus/Inclinometer.h"

#include "support/InclinometerSamples.h"

#include "host/model/Models.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

namespace Tz {
namespace {

using kelvo::test::InclinometerSamples;
using kelvo::test::InclinometerTruth;
using Samples = InclinometerSamples;
constexpr double PI = std::numbers::pi;

Kr_1_1::SmartPtr<Kr_1_1::BaseNode> node(const InclinationData& d)
{
    // The buffer holds reference-counted nodes, so each record is copied to the heap and the
    // caller's own stays independent.
    return Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(new InclinationData(d));
}

// The high times count against the period: 500 of 1000 is a duty of 0.5. The defaults describe a
// sample taken at rest that covers one period.
InclinationData sample(uint32_t period, uint32_t x, uint32_t y, int32_t pos, int32_t motion = 0, uint32_t count = 1)
{
    InclinationData d;
    d.accPeriod = period;
    d.accXHighTime = x;
    d.accYHighTime = y;
    d.encStopPos = pos;
    d.inMotion = motion;
    d.accPeriodCount = count;
    return d;
}

// A default record acts as the mark between two runs of samples.
const InclinationData SEPARATOR{};

Kr_1_1::SmartPtr<NodeBuffer> bufferOf(const std::vector<InclinationData>& records)
{
    Kr_1_1::SmartPtr<NodeBuffer> b(new NodeBuffer());
    for (const auto& r : records)
        b->pushBack(node(r));
    return b;
}

std::vector<InclinationData> stored(const NodeBuffer& b)
{
    std::vector<InclinationData> out;
    // The buffer must hold inclination records only, since the cast result is dereferenced at
    // once.
    for (const auto& n : b.getAll())
        out.push_back(*dynamic_cast<const InclinationData*>(n.get()));
    return out;
}

// Log records since a mark.
struct LogMark {
    // The mark is taken when the object is created, so it has to be declared before the call whose
    // log lines are wanted.
    uint64_t seq = host::lastLogSeq();
    std::vector<host::LogRecord> records() const { return host::logRecordsSince(seq); }
    // The text matches anywhere in a line, and a negative level accepts every level.
    bool has(const std::string& text, int level = -1) const
    {
        for (const auto& r : records())
            if (r.text.toUtf8().find(text) != std::string::npos && (level < 0 || r.level == level))
                return true;
        return false;
    }
    // Counts matching records, so a text that occurs twice in one record adds one.
    int count(const std::string& text) const
    {
        int n = 0;
        for (const auto& r : records())
            n += r.text.toUtf8().find(text) != std::string::npos;
        return n;
    }
};

Kr_1_1::SmartPtr<const ScannerParam> constOf(const Kr_1_1::SmartPtr<ScannerParam>& r)
{
    // This is a second reference to the same object, not a copy. Changes made later through the
    // mutable pointer are seen by the evaluator.
    return Kr_1_1::SmartPtr<const ScannerParam>(r.get());
}

// A record for hand-made samples: N 1000 (small margins), f_s 1e6, unit scales, calibrated.
Kr_1_1::SmartPtr<ScannerParam> simpleRecord(int32_t n = 1000)
{
    InclinometerTruth t;
    t.n = n;
    t.offsetX = t.offsetY = 0.0;
    t.scaleX = t.scaleY = 1.0;
    t.phaseX = t.phaseY = 0.0;
    // 100 is no valid latitude, so localG falls back to 9.80665. The gravity correction is then a
    // factor of 1, and an amplitude of 0.1 is directly the sine of the tilt.
    t.latitude = 100.0;
    t.height = 0.0;
    return InclinometerSamples(t).record();
}

// Attribute 46 is the status of an evaluation: 0 for success, 1 for a missing frequency or encoder
// resolution, 3 for too few usable samples, 5 for missing calibration and 9 for invalid data. Null
// parameters give 8, except in the calibration, which answers 1.
int status(const Kr_1_1::SmartPtr<InclinometerField>& f) { return f->getAttrValue<int32_t>(46); }

// --- Processor ----------------------------------------------------------------------------------

struct ProcessorFixture {
    Kr_1_1::SmartPtr<ScannerParam> record = simpleRecord();
    Kr_1_1::SmartPtr<NodeBuffer> buffer{new NodeBuffer()};
    // Declared last because it is built from the record and the buffer, and members are
    // initialised in order of declaration.
    InclinationDataProcessor processor{record, buffer};

    bool feed(const VarnelBusLiteMessage& m) { return processor.process(m); }
};

TEST(InclinationProcessor, MessageTable)
{
    // The count of 7 tells the two message lengths apart: the long form brings it through, the
    // short form has no room for it and yields 1.
    const InclinationData a = sample(1000, 500, 500, 10, 0, 7);
    // 20-byte IND: count 1, never empty.
    {
        ProcessorFixture f;
        EXPECT_TRUE(f.feed(Samples::ind(a, false)));
        ASSERT_EQ(f.buffer->getNumElements(), 1u);
        EXPECT_EQ(stored(*f.buffer)[0].accPeriodCount, 1u);
    }
    // 24-byte with word 3 = 0: refused, status 9, nothing stored.
    {
        ProcessorFixture f;
        LogMark log;
        InclinationData empty = a;
        empty.accPeriodCount = 0;
        EXPECT_FALSE(f.feed(Samples::ind(empty)));
        EXPECT_EQ(f.processor.getError(), 9);
        EXPECT_EQ(f.buffer->getNumElements(), 0u);
        // The error is written to the shared parameter record as well as kept in the processor, so
        // both places must agree.
        EXPECT_EQ(f.record->getContainer(0)->getAttrValue<int32_t>(46), 9);
        bool found = false;
        // Text, level and function have to match within one record; three separate hits in
        // different lines would not count.
        for (const auto& r : log.records())
            found |= r.text == Kr_1_1::String("Received empty IND message from fpga.") && r.level == 1 &&
                     r.function == Kr_1_1::String("Tz::InclinationDataProcessor::decodePayload");
        EXPECT_TRUE(found);
    }
    // 22 bytes ignored; 30 decoded from the first 24.
    {
        ProcessorFixture f;
        auto p = Samples::indPayload(a, true);
        // 22 bytes lie between the two accepted lengths. The message is dropped without an error:
        // process returns true and nothing is stored.
        p.resize(22);
        EXPECT_TRUE(f.feed(Samples::message("IND", p)));
        EXPECT_EQ(f.buffer->getNumElements(), 0u);
        p = Samples::indPayload(a, true);
        // The six extra bytes are filled with 0xAB, so any of them leaking into a field would
        // spoil the values compared below.
        p.resize(30, 0xAB);
        EXPECT_TRUE(f.feed(Samples::message("IND", p)));
        ASSERT_EQ(f.buffer->getNumElements(), 1u);
        const InclinationData got = stored(*f.buffer)[0];
        EXPECT_EQ(got.accPeriodCount, 7u);
        EXPECT_EQ(got.encStopPos, 10);
        EXPECT_EQ(got.auxWord, 10);
        EXPECT_EQ(got.accXHighTime, 500u);
    }
    // A 20-byte IND after a 24-byte one carries its inMotion.
    {
        ProcessorFixture f;
        InclinationData moving = a;
        moving.inMotion = 1;
        f.feed(Samples::ind(moving));
        // The short message has no motion word, and the decoder keeps the last one received. The
        // record passed in says 0, yet 1 is stored.
        f.feed(Samples::ind(a, false));
        ASSERT_EQ(f.buffer->getNumElements(), 2u);
        EXPECT_EQ(stored(*f.buffer)[1].inMotion, 1);
    }
}

TEST(InclinationProcessor, AcquisitionStateGate)
{
    const InclinationData a = sample(1000, 500, 500, 10);
    struct Case {
        uint8_t state;
        bool collects;
    };
    // Only states 3 and 4 let samples into the buffer. Each state gets a new processor, so no
    // earlier state can carry over.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}, Case{4, true}, Case{5, false}}) {
        ProcessorFixture f;
        LogMark log;
        EXPECT_TRUE(f.feed(Samples::ssp(c.state)));
        EXPECT_TRUE(log.has("Detected new scan acquisition state: " + std::to_string(c.state), 5));
        f.feed(Samples::ind(a));
        EXPECT_EQ(f.buffer->getNumElements(), c.collects ? 1u : 0u) << int(c.state);
    }
    // State 0 collects; SSP 0 or 6 resets to 0 with two lines.
    for (uint8_t bad : {uint8_t(0), uint8_t(6)}) {
        ProcessorFixture f;
        // Starting from state 1, which drops samples, makes the reset visible: the sample fed
        // after the bad message is stored only if the state went back to 0.
        f.feed(Samples::ssp(1));
        LogMark log;
        EXPECT_TRUE(f.feed(Samples::ssp(bad)));
        EXPECT_TRUE(log.has("Encountered invalid acquisition state: " + std::to_string(bad), 1));
        EXPECT_TRUE(log.has("Error processing SSP package.", 1));
        EXPECT_EQ(f.processor.getAcquisitionState(), 0);
        f.feed(Samples::ind(a));
        EXPECT_EQ(f.buffer->getNumElements(), 1u);
    }
    // Attribute 60 collects in every state.
    {
        auto record = simpleRecord();
        // The attribute is set before the processor is built. States 1, 2 and 5 normally drop
        // samples, so the three stored ones are due to this switch alone.
        record->getContainer(0)->set<bool>(60, true);
        Kr_1_1::SmartPtr<NodeBuffer> buffer(new NodeBuffer());
        InclinationDataProcessor p(record, buffer);
        for (uint8_t s : {1, 2, 5}) {
            p.process(Samples::ssp(s));
            p.process(Samples::ind(a));
        }
        EXPECT_EQ(buffer->getNumElements(), 3u);
    }
}

TEST(InclinationProcessor, IncSteersCollectionAndSinglePointEvaluation)
{
    const InclinationData a = sample(1000, 500, 500, 10);
    ProcessorFixture f;
    f.feed(Samples::ind(a));
    // INC 2 empties the buffer and switches on an evaluation after each sample. Until it is
    // switched off, samples are collected whatever the acquisition state is.
    EXPECT_TRUE(f.feed(Samples::inc(2)));
    EXPECT_EQ(f.buffer->getNumElements(), 0u);
    EXPECT_TRUE(f.processor.isEvaluatingSinglePoint());
    f.feed(Samples::ssp(1));
    // Collected in state 1 and evaluated: one sample, level, gives status 0.
    EXPECT_TRUE(f.feed(Samples::ind(a)));
    EXPECT_EQ(f.buffer->getNumElements(), 1u);
    EXPECT_EQ(f.processor.getError(), 0);
    // INC 1 stops that and adds a separator.
    f.feed(Samples::inc(1));
    EXPECT_FALSE(f.processor.isEvaluatingSinglePoint());
    ASSERT_EQ(f.buffer->getNumElements(), 2u);
    EXPECT_TRUE(stored(*f.buffer)[1].isSeparator());
    f.feed(Samples::ind(a));
    EXPECT_EQ(f.buffer->getNumElements(), 2u);  // state 1 drops again

    // INC 6: mode 1; an uncalibrated single axis (58 = 0) makes every sample fail with 5.
    EXPECT_TRUE(f.feed(Samples::inc(6)));
    EXPECT_EQ(f.buffer->getNumElements(), 0u);
    EXPECT_FALSE(f.feed(Samples::ind(a)));
    EXPECT_EQ(f.processor.getError(), 5);
    // The sample is stored before it is evaluated, so a failed evaluation does not remove it.
    EXPECT_EQ(f.buffer->getNumElements(), 1u);

    // The loader's blank record: every evaluation ends at the sampling frequency.
    Kr_1_1::SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    blank->init(Kr_1_1::CreateType(0), nullptr);
    Kr_1_1::SmartPtr<NodeBuffer> buffer(new NodeBuffer());
    InclinationDataProcessor p(blank, buffer);
    p.process(Samples::inc(2));
    LogMark log;
    EXPECT_FALSE(p.process(Samples::ind(a)));
    EXPECT_EQ(p.getError(), 1);
    EXPECT_TRUE(log.has("Value for fpga sampling frequency not set in parameters", 1));
    // A copy shares the buffer.
    InclinationDataProcessor copy(p);
    copy.process(Samples::inc(1));
    // INC 2 emptied the buffer, the failed sample is the first entry, and the separator added
    // through the copy is the second. Finding both in the original buffer shows that it is shared.
    EXPECT_EQ(buffer->getNumElements(), 2u);
}

// The processor takes only the status of each single-point evaluation; it and the evaluator's
// last phi and theta must be exactly those of the full evaluation over the same samples.
TEST(InclinationProcessor, StatusPerSampleIsTheFullEvaluations)
{
    InclinometerTruth t;
    t.samplesPerTurn = 30;
    t.moving = true;
    const InclinometerSamples samples(t);
    Kr_1_1::SmartPtr<ScannerParam> record = samples.record();
    // Attribute 58 is the scale of the single-axis mode. Left at 0, each sample of the second pass
    // would end with status 5 and the comparison would show little.
    record->getContainer(ScannerParam::INCLINOMETER_FIELD)->set<double>(58, 0.4);
    Kr_1_1::SmartPtr<NodeBuffer> buffer(new NodeBuffer());
    InclinationDataProcessor processor(record, buffer);
    // This evaluator reads the very buffer that the processor fills, so it sees the same samples
    // in the same order.
    InclinationDataSinglePointEvaluator full(InclinationDataSinglePointEvaluator::FIT,
                                             Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    int evaluated = 0;
    // FIT (INC 2), then one axis (INC 6); a sample out of range midway in each.
    for (const uint8_t code : {uint8_t(2), uint8_t(6)}) {
        full.setMode(code == 2 ? InclinationDataSinglePointEvaluator::FIT : InclinationDataSinglePointEvaluator::SINGLE_AXIS);
        processor.process(Samples::inc(code));
        std::vector<InclinationData> records = samples.records();
        // One high time above its period makes the sample invalid, so failing evaluations are
        // compared too, including the last phi and theta kept after them.
        records[records.size() / 2].accXHighTime = records[records.size() / 2].accPeriod + 1;
        for (const InclinationData& d : records) {
            // The processor has to go first, because it puts the sample into the buffer that the
            // full evaluation then reads.
            processor.process(Samples::ind(d));
            const Kr_1_1::SmartPtr<InclinometerField> f = full.evaluate(constOf(record));
            SCOPED_TRACE(evaluated);
            EXPECT_EQ(processor.getError(), status(f));
            EXPECT_EQ(processor.getEvaluator()->getLastPhi(), full.getLastPhi());
            EXPECT_EQ(processor.getEvaluator()->getLastTheta(), full.getLastTheta());
            evaluated += status(f) == 0;
        }
    }
    // Without a minimum number of successes, the test would also pass if both sides failed on
    // every sample.
    EXPECT_GT(evaluated, 40);
    // No record at all: 8 either way.
    InclinationDataSinglePointEvaluator none(InclinationDataSinglePointEvaluator::FIT,
                                             Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    EXPECT_EQ(none.evaluateStatus(nullptr), 8);
    EXPECT_EQ(status(none.evaluate(nullptr)), 8);
}

// --- Local gravity --------------------------------------------------------------------------------

TEST(InclinationLocalGravity, ValuesAndTheClosedFormNormalGravity)
{
    // A latitude out of range or NaN gives standard gravity, so a record without a usable position
    // still evaluates with a correction of 1.
    EXPECT_EQ(InclinationDataEvaluatorBase::localG(100, 0), 9.80665);
    EXPECT_EQ(InclinationDataEvaluatorBase::localG(std::nan(""), 0), 9.80665);
    EXPECT_NEAR(InclinationDataEvaluatorBase::localG(0, 0), 9.780327, 1e-12);
    EXPECT_NEAR(InclinationDataEvaluatorBase::localG(90, 0), 9.832186205884799, 1e-12);
    // The height counts as well: 1000 m lower the value at 45 degrees by about 0.0031.
    EXPECT_NEAR(InclinationDataEvaluatorBase::localG(45, 1000), 9.803113877045801, 1e-12);
    for (double lat = 0; lat <= 90; lat += 5) {
        const double s2 = std::pow(std::sin(lat * PI / 180), 2);
        // This is the closed Somigliana formula with the GRS80 constants. At the equator localG
        // gives 9.780327 against 9.7803267715, a difference of 2.3e-7, so the limit of 1e-6 leaves
        // room for rounded constants.
        const double grs80 = 9.7803267715 * (1 + 0.001931851353 * s2) / std::sqrt(1 - 0.00669438002290 * s2);
        EXPECT_NEAR(InclinationDataEvaluatorBase::localG(lat, 0), grs80, 1e-6) << lat;
    }
}

// --- Pipeline ---------------------------------------------------------------------------------------

// Scan-measurement evaluation of hand-made samples with the simple record.
Kr_1_1::SmartPtr<InclinometerField> scanEval(const std::vector<InclinationData>& records,
                                             Kr_1_1::SmartPtr<ScannerParam> record = simpleRecord())
{
    // The evaluator's pointer takes its own reference before the temporary buffer goes away. The
    // default record is made anew for each call, so no test sees another's changes.
    InclinationDataScanMeasurementEvaluator e(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(records).get()));
    return e.evaluate(constOf(record));
}

// Level samples (duty 0.5) at the given positions.
std::vector<InclinationData> level(std::initializer_list<int32_t> positions)
{
    std::vector<InclinationData> out;
    for (int32_t p : positions)
        out.push_back(sample(1000, 500, 500, p));
    return out;
}

// Returns the first line that starts with the prefix, or an empty string. A search in the empty
// string finds nothing, so a missing line fails the caller's check.
std::string logLine(const LogMark& log, const std::string& prefix)
{
    for (const auto& r : log.records())
        if (r.text.toUtf8().rfind(prefix, 0) == 0)
            return r.text.toUtf8();
    return {};
}

TEST(InclinationPipeline, RunSelectionAndStart)
{
    // Bad samples outside the used run never reach the validity test.
    const InclinationData bad = sample(1000, 2000, 500, 5);
    {
        std::vector<InclinationData> r = level({100, 200});
        // The separator makes two runs and the last one is used. Here the bad sample is in the
        // first run and does no harm; below it is in the last run and gives status 9.
        const auto f = scanEval({bad, SEPARATOR, r[0], r[1]});
        EXPECT_EQ(status(f), 0);
        LogMark log;
        EXPECT_EQ(status(scanEval({r[0], r[1], SEPARATOR, bad, r[1]})), 9);
        EXPECT_TRUE(log.has("Invalid inclinometer data"));
    }
    {
        std::vector<InclinationData> r = level({100, 200});
        LogMark log;
        // A separator at the end does not open an empty run: the two samples before it are still
        // the ones used.
        EXPECT_EQ(status(scanEval({r[0], r[1], SEPARATOR})), 0);
        EXPECT_TRUE(logLine(log, "Inclinometer Data: ").find("Measurements:2 ") != std::string::npos);
    }
    {
        LogMark log;
        EXPECT_EQ(status(scanEval({SEPARATOR, SEPARATOR})), 3);
        EXPECT_TRUE(log.has("Inclinometer Data Evaluation Failed: No inclinometer data.", 3));
    }
    {
        LogMark log;
        // The position falls to 80 and then rises. The evaluation starts at the turning point,
        // which leaves 80, 85 and 95.
        EXPECT_EQ(status(scanEval(level({100, 90, 80, 85, 95}))), 0);
        EXPECT_TRUE(logLine(log, "Inclinometer Data: ").find("Measurements:3 ") != std::string::npos);
    }
}

TEST(InclinationPipeline, MotionMidpointTakesTheShorterArc)
{
    // Mode 0 of the calibration pipeline is not involved: the scan evaluator places a moving
    // sample at the midpoint. Phases 0 and direction 0: rx = ry = t cos(alpha).
    const double t = 0.1;
    const int32_t n = 1000;
    // With a period of 1000000 the duty at angle 0 is 0.6, or 600000 counts. Rounding to whole
    // counts shifts a duty by at most 5e-7, which is why the tilt is compared to 1e-6.
    auto duty = [&](double alpha) { return uint32_t(std::llround((0.5 + t * std::cos(alpha)) * 1000000)); };
    // Two stops and a moving sample between N - 10 and 10: at position 0 its X duty is the
    // maximum, so a fit that placed it at N / 2 would not give back t exactly.
    std::vector<InclinationData> r;
    for (int32_t p : {n - 10}) {
        const double a = 2 * PI * p / n;
        r.push_back(sample(1000000, duty(a), duty(a), p));
    }
    // The sample stops at 10 after a stop at 990, so the shorter arc has its midpoint at 0. The
    // midpoint of the longer arc is 500, where the X duty would be 0.4 instead of 0.6.
    r.push_back(sample(1000000, duty(0.0), duty(0.0), 10, 1));
    for (int32_t p : {250, 500, 750}) {
        const double a = 2 * PI * p / n;
        r.push_back(sample(1000000, duty(a), duty(a), p));
    }
    auto record = simpleRecord(n);
    // The step from N - 10 to 10 is a turn past 0, not a run that starts again.
    record->getContainer(0)->set<int32_t>(39, 20);
    const auto f = scanEval(r, record);
    ASSERT_EQ(status(f), 0);
    // Attribute 7 is the tilt in radians; its sine is the amplitude that went into the duties.
    EXPECT_NEAR(std::sin(f->getAttrValue<double>(7)), t, 1e-6);
    EXPECT_NEAR(f->getAttrValue<double>(9), 0.0, 1e-5);
}

TEST(InclinationPipeline, ValidityAndSamplingFrequency)
{
    // Both limits are allowed: a high time equal to the period and one of 0 are valid. One count
    // more, 101 of 100, is not.
    EXPECT_EQ(status(scanEval({sample(1000, 1000, 500, 0), sample(1000, 0, 500, 100)})), 0);
    LogMark log;
    EXPECT_EQ(status(scanEval({sample(1000, 500, 500, 0), sample(100, 101, 50, 100)})), 9);
    EXPECT_TRUE(log.has("Inclinometer Data Evaluation Failed: Invalid inclinometer data.accPeriod=100,"
                        "accXHighTime=101,accYHighTime=50,encStopPos=100,encLastPos=100",
                        1));
    auto record = simpleRecord();
    // Zero means not set, both for this frequency and for the encoder resolution below. Each ends
    // with status 1, so the log text is what tells them apart.
    record->getContainer(2)->set<double>(101, 0.0);
    LogMark log2;
    EXPECT_EQ(status(scanEval(level({1, 2}), record)), 1);
    EXPECT_TRUE(log2.has("Value for fpga sampling frequency not set in parameters", 1));
    auto noN = simpleRecord();
    noN->getContainer(3)->set<int32_t>(16, 0);
    LogMark log3;
    EXPECT_EQ(status(scanEval(level({1, 2}), noN)), 1);
    EXPECT_TRUE(log3.has("Value for horizontal encoder resolution not set in parameters", 1));
}

TEST(InclinationPipeline, TemperatureStatisticsMatchPython)
{
    // accPeriod and counts vary: f = f_s count / period, T = 25 - (0.075 f - 50).
    std::vector<InclinationData> r;
    // Times 100, the first period is 150000. With 100 periods counted at 1e6 that gives 666.67,
    // and 25 - (0.075 * 666.67 - 50) is exactly 25. A longer period means a higher temperature.
    const uint32_t periods[] = {1500, 1490, 1512, 1480, 1530};
    for (size_t i = 0; i < 5; ++i)
        r.push_back(sample(periods[i] * 100, periods[i] * 50, periods[i] * 50, int32_t(100 * i), 0, 100));
    auto record = simpleRecord();
    record->getContainer(0)->set<double>(25, 10.0);
    const auto f = scanEval(r, record);
    ASSERT_EQ(status(f), 0);
    // statistics.fmean and statistics.pstdev of the five temperatures.
    EXPECT_NEAR(f->getAttrValue<double>(20), 25.073194281642763, 1e-12);
    // This is the population deviation, divided by 5 and not by 4. The next two values are the
    // lowest and highest temperature, from the periods 148000 and 153000.
    EXPECT_NEAR(f->getAttrValue<double>(23), 0.5763674732977738, 1e-12);
    EXPECT_NEAR(f->getAttrValue<double>(21), 24.324324324324323, 1e-12);
    EXPECT_NEAR(f->getAttrValue<double>(22), 25.98039215686275, 1e-12);
    EXPECT_EQ(f->getAttrValue<int32_t>(37), 1);
    // The samples stay the same and only attribute 25 goes from 10 to 1, which is enough to turn
    // flag 37 from 1 to 0.
    record->getContainer(0)->set<double>(25, 1.0);
    EXPECT_EQ(scanEval(r, record)->getAttrValue<int32_t>(37), 0);
}

// --- Recovery of a known tilt ----------------------------------------------------------------------

TEST(InclinationRecovery, ScanMeasurementSinglePointAndCalibration)
{
    const InclinometerSamples s({});
    const auto& t = s.truth();
    Kr_1_1::SmartPtr<NodeBuffer> buffer = bufferOf(s.records());
    const auto record = constOf(s.record());
    InclinationDataScanMeasurementEvaluator scan(Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    const auto f = scan.evaluate(record);
    ASSERT_EQ(status(f), 0);
    EXPECT_NEAR(f->getAttrValue<double>(7), t.tilt, 2e-6);
    EXPECT_NEAR(f->getAttrValue<double>(9), t.direction, 1e-4);
    EXPECT_NEAR(f->getAttrValue<double>(11), t.constX, 1e-5);
    EXPECT_NEAR(f->getAttrValue<double>(13), t.constY, 1e-5);
    EXPECT_NEAR(f->getAttrValue<double>(45), t.tilt, 2e-6);
    const auto axis = f->getAttrValue<Kr_1_1::Vec3d<double>>(44);
    // The axis is horizontal and at right angles to the direction of tilt: (sin d, -cos d) times
    // (cos d, sin d) is 0 for every d.
    EXPECT_NEAR(axis.x, std::sin(t.direction), 1e-4);
    EXPECT_NEAR(axis.y, -std::cos(t.direction), 1e-4);
    EXPECT_NEAR(f->getAttrValue<double>(20), 25.0, 1e-9);
    // The parameters are not changed.
    EXPECT_EQ(record->getContainer(0)->getAttrValue<int32_t>(46), 0);
    // Results go into a field of their own. The input record must keep its status and stay without
    // a tilt value.
    EXPECT_FALSE(record->getContainer(0)->getAttr<double>(7) && record->getContainer(0)->getAttr<double>(7)->hasValue());

    // Single point, mode 0, without constants.
    InclinometerTruth plain;
    plain.constX = plain.constY = 0.0;
    const InclinometerSamples p(plain);
    InclinationDataSinglePointEvaluator point(InclinationDataSinglePointEvaluator::FIT,
                                              Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(p.records()).get()));
    const auto fp = point.evaluate(constOf(p.record()));
    ASSERT_EQ(status(fp), 0);
    EXPECT_NEAR(fp->getAttrValue<double>(7), t.tilt, 2e-6);
    // The single-point direction is counted from where the last sample was taken, so that sample's
    // angle is added to the true direction and the sum is folded into one turn.
    const double expectedPhi = std::fmod(p.lastAlpha() + t.direction, 2 * PI);
    EXPECT_NEAR(fp->getAttrValue<double>(9), expectedPhi, 1e-4);
    EXPECT_EQ(point.getLastTheta(), fp->getAttrValue<double>(7));
    EXPECT_EQ(point.getLastPhi(), fp->getAttrValue<double>(9));

    // Calibration: 15 degrees by construction.
    InclinationDataCalibrationEvaluator calib(Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    const auto fc = calib.evaluate(record);
    ASSERT_EQ(status(fc), 0);
    // The calibration takes its samples as measured at exactly 15 degrees, so this tilt is a given
    // and not a fit result. Attribute 36 then marks the field as calibrated.
    EXPECT_NEAR(fc->getAttrValue<double>(7), 0.2617993877991494, 1e-15);
    EXPECT_EQ(fc->getAttrValue<int32_t>(36), 1);
    // Each axis's own amplitude in units of its scale: sX' = tX sX g0 / g / sin 15.
    const double sin15 = std::sin(15 * PI / 180);
    EXPECT_NEAR(fc->getAttrValue<double>(26), t.scaleX * s.amplitude() * 9.80665 /
                                                   InclinationDataEvaluatorBase::localG(t.latitude, t.height) / sin15,
                1e-5);
    // The samples' offset and constant cannot be told apart within one turn, so the calibrated
    // offset takes up their sum.
    EXPECT_NEAR(fc->getAttrValue<double>(15), t.offsetX + t.constX, 1e-5);
}

// (A, B, Cx, Cy) of the scan measurement's weighted system, solved independently with SVD.
Eigen::Vector4d svdReference(const InclinometerSamples& s)
{
    const auto& t = s.truth();
    const auto& p = s.placed();
    const Eigen::Index m = static_cast<Eigen::Index>(p.size());
    // The upper m rows are the X equations and the lower m rows the Y equations. They share A and
    // B but have a constant each, and the cells for the other axis's constant are never written,
    // so the matrix must start at zero.
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(2 * m, 4);
    Eigen::VectorXd b(2 * m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const auto& q = p[static_cast<size_t>(k)];
        // A tilt t in direction d reads t cos(alpha + d), which is A cos(alpha) - B sin(alpha)
        // with A = t cos d and B = t sin d. The fit is therefore linear, and hypot and atan2 give
        // t and d back.
        a(k, 0) = std::cos(q.alpha - t.phaseX) * t.scaleX * q.weight;
        a(k, 1) = -std::sin(q.alpha - t.phaseX) * t.scaleX * q.weight;
        a(k, 2) = q.weight;
        // The right side carries the same weight as its row; weighting only one side would change
        // the solution and not just the importance of the sample.
        b(k) = q.rx * q.weight;
        a(m + k, 0) = std::cos(q.alpha - t.phaseY) * t.scaleY * q.weight;
        a(m + k, 1) = -std::sin(q.alpha - t.phaseY) * t.scaleY * q.weight;
        a(m + k, 3) = q.weight;
        b(m + k) = q.ry * q.weight;
    }
    return Eigen::JacobiSVD<Eigen::MatrixXd>(a, Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b);
}

TEST(InclinationRecovery, FitEqualsAnIndependentSolveAlsoWithNoise)
{
    // The fit is compared with the reference solution and not with the true tilt. Noise moves both
    // alike, so the limit of 1e-9 holds in both rounds.
    for (double noise : {0.0, 1e-4}) {
        InclinometerTruth t;
        t.noise = noise;
        t.seed = 7;
        const InclinometerSamples s(t);
        const Eigen::Vector4d ref = svdReference(s);
        InclinationDataScanMeasurementEvaluator e(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(s.records()).get()));
        const auto f = e.evaluate(constOf(s.record()));
        ASSERT_EQ(status(f), 0);
        const double g = InclinationDataEvaluatorBase::localG(t.latitude, t.height);
        // The amplitude is in units of standard gravity, so it is rescaled by 9.80665 / g before
        // the arcsine.
        EXPECT_NEAR(f->getAttrValue<double>(7), std::asin(std::hypot(ref(0), ref(1)) * 9.80665 / g), 1e-9) << noise;
        // atan2 may be negative, so a turn is added before folding: -0.5 becomes about 5.783.
        EXPECT_NEAR(f->getAttrValue<double>(9), std::fmod(std::atan2(ref(1), ref(0)) + 2 * PI, 2 * PI), 1e-9);
        EXPECT_NEAR(f->getAttrValue<double>(11), ref(2), 1e-9);
        EXPECT_NEAR(f->getAttrValue<double>(13), ref(3), 1e-9);
    }
}

// --- Edge cases of the evaluators -------------------------------------------------------------------

TEST(InclinationEvaluators, EdgeCaseTable)
{
    using SP = InclinationDataSinglePointEvaluator;
    auto point = [](SP::InclinationEvaluationMode mode, const std::vector<InclinationData>& r,
                    Kr_1_1::SmartPtr<ScannerParam> record, bool overhead = false) {
        SP e(mode, Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(r).get()));
        e.setOverHeadScan(overhead);
        return e.evaluate(constOf(record));
    };
    // Mode 1: r = (x / period - offset) / scale.
    {
        auto record = simpleRecord();
        record->getContainer(0)->set<double>(58, 0.5);
        record->getContainer(0)->set<double>(59, 0.5);
        auto f = point(SP::SINGLE_AXIS, {sample(1000, 500, 500, 0)}, record);
        EXPECT_EQ(status(f), 0);
        EXPECT_EQ(f->getAttrValue<double>(7), 0.0);
        // With scale and offset 0.5, a duty of 0.5 gives r = 0 and a tilt of 0, and the direction
        // is then pi. A positive r gives direction 0, as the clamped case below shows.
        EXPECT_EQ(f->getAttrValue<double>(9), PI);
        f = point(SP::SINGLE_AXIS, {sample(1000, 1000, 500, 0)}, record);  // r = 1.0 after clamping 1.0
        EXPECT_NEAR(f->getAttrValue<double>(7), PI / 2, 1e-15);
        // The smaller scale gives (1 - 0.5) / (0.5 / 1.2) = 1.2. Without the clamp to 1 the
        // arcsine would be NaN.
        record->getContainer(0)->set<double>(58, 0.5 / 1.2);
        f = point(SP::SINGLE_AXIS, {sample(1000, 1000, 500, 0)}, record);  // r = 1.2 clamped
        EXPECT_NEAR(f->getAttrValue<double>(7), PI / 2, 1e-15);
        EXPECT_EQ(f->getAttrValue<double>(9), 0.0);
        // Attribute 58 = 0: status 5, nothing else.
        record->getContainer(0)->set<double>(58, 0.0);
        f = point(SP::SINGLE_AXIS, {sample(1000, 1000, 500, 0)}, record);
        EXPECT_EQ(status(f), 5);
        EXPECT_FALSE(f->getAttr<double>(7) && f->getAttr<double>(7)->hasValue());
    }
    // Mode 0: overhead, not calibrated, level (A = B = 0 gives phi 0, not NaN), N = 0.
    {
        const InclinometerSamples s({});
        auto f = point(SP::FIT, s.records(), s.record(), true);
        // Overhead turns the result over: the tilt is reported as pi minus the tilt of the same
        // samples upright.
        EXPECT_NEAR(f->getAttrValue<double>(7), PI - s.truth().tilt, 1e-5);
        auto uncalibrated = s.record();
        uncalibrated->getContainer(0)->set<int32_t>(36, 0);
        LogMark log;
        f = point(SP::FIT, s.records(), uncalibrated);
        EXPECT_EQ(status(f), 5);
        // A missing calibration is reported by the status alone, without any log line.
        EXPECT_TRUE(log.records().empty());
        // psi 0 (no atan(0 / 0)): phi is the last sample's angle, here 0.
        f = point(SP::FIT, level({500, 750, 0}), simpleRecord());
        EXPECT_EQ(status(f), 0);
        EXPECT_EQ(f->getAttrValue<double>(9), 0.0);
        EXPECT_EQ(f->getAttrValue<double>(7), 0.0);
        // The same level samples ending at position 500 of 1000 give half a turn, which shows that
        // the direction follows the last sample.
        f = point(SP::FIT, level({0, 250, 500}), simpleRecord());
        EXPECT_EQ(f->getAttrValue<double>(9), 2 * PI * 500 / 1000);
        // With an encoder resolution of 0, positions cannot be turned into angles, so the
        // evaluation ends with status 1 before any fit.
        f = point(SP::FIT, level({0, 250, 500}), simpleRecord(0));
        EXPECT_EQ(status(f), 1);
    }
    // Null parameters.
    {
        LogMark log;
        SP e(SP::FIT, Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({1, 2})).get()));
        EXPECT_EQ(status(e.evaluate({})), 8);
        InclinationDataScanMeasurementEvaluator sc(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({1, 2})).get()));
        EXPECT_EQ(status(sc.evaluate({})), 8);
        InclinationDataCalibrationEvaluator c(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({1, 2})).get()));
        EXPECT_EQ(status(c.evaluate({})), 1);
        InclinationDataCalibrationEvaluator c2(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf({SEPARATOR}).get()));
        EXPECT_EQ(status(c2.evaluate({})), 3);
        // The last evaluation ends with status 3 because its buffer has no samples, yet the
        // parameter message is still counted four times over the four calls.
        EXPECT_EQ(log.count("Inclinometer Data Evaluation Failed: No scanner parameters received."), 4);
    }
    // Calibration: the five samples, two samples, raw data test.
    {
        std::vector<InclinationData> r;
        for (int deg : {0, 90, 180, 270, 0}) {
            const double a = deg * PI / 180;
            // 0, 90, 180 and 270 degrees become positions 0, 250, 500 and 750; the fifth sample
            // returns to 0 and closes the turn.
            const int32_t pos = int32_t(std::llround(1000.0 * deg / 360)) % 1000;
            r.push_back(sample(1000000, uint32_t(std::llround((0.5 + 0.1 * std::cos(a)) * 1e6)),
                               uint32_t(std::llround((0.5 + 0.1 * std::sin(a)) * 1e6)), pos));
        }
        InclinationDataCalibrationEvaluator c(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(r).get()));
        const auto f = c.evaluate(constOf(simpleRecord()));
        ASSERT_EQ(status(f), 0);
        // The amplitude of 0.1 is taken as the reading at 15 degrees, so the scale is 0.1 / sin
        // 15, about 0.386. The long factor is 1 / sin 15.
        EXPECT_NEAR(f->getAttrValue<double>(26), 0.1 * 3.8637033051562737, 1e-9);
        EXPECT_NEAR(f->getAttrValue<double>(27), 0.1 * 3.8637033051562737, 1e-9);
        EXPECT_NEAR(f->getAttrValue<double>(30), 0.0, 1e-9);
        EXPECT_NEAR(f->getAttrValue<double>(31), 3 * PI / 2, 1e-9);
        // Y follows sin a, which is cos(a + 3 pi / 2), while X follows cos a with angle 0. The
        // difference 0 - 3 pi / 2, folded into one turn, is pi / 2.
        EXPECT_NEAR(f->getAttrValue<double>(29), PI / 2, 1e-9);

        LogMark log;
        InclinationDataCalibrationEvaluator two(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({1, 2})).get()));
        EXPECT_EQ(status(two.evaluate(constOf(simpleRecord()))), 3);
        EXPECT_TRUE(log.has("Inclinometer Data Evaluation Failed: We need at least 3 valid nodes. Got 2 valid nodes.", 3));

        // A level accelerometer has no amplitude to calibrate on.
        LogMark log2;
        InclinationDataCalibrationEvaluator flat(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({1, 2, 3})).get()));
        const auto ff = flat.evaluate(constOf(simpleRecord()));
        EXPECT_EQ(status(ff), 3);
        EXPECT_TRUE(log2.has("Inclinometer Data Evaluation Failed: zero amplitude.", 3));
        // Dividing by a zero amplitude must not leave a scale behind: attribute 26 is either
        // without a value or still 1.
        EXPECT_FALSE(ff->getAttr<double>(26) && ff->getAttr<double>(26)->hasValue() &&
                     ff->getAttrValue<double>(26) != 1.0);

        LogMark log3;
        InclinationDataCalibrationEvaluator raw(
            Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf({sample(100, 101, 50, 1), sample(100, 50, 50, 2)}).get()));
        EXPECT_EQ(raw.testRawInclinData(1), 9);
        EXPECT_TRUE(log3.has("Inclinometer Data Evaluation Failed: Invalid inclinometer data.accPeriod=100,"
                             "accXHighTime=101,accYHighTime=50", 1));
        InclinationDataCalibrationEvaluator seps(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf({SEPARATOR, SEPARATOR}).get()));
        EXPECT_EQ(seps.testRawInclinData(1), 3);
        // The argument is the number of samples asked for. Two samples where four are wanted give
        // 4, while a buffer of separators alone gives 3.
        EXPECT_EQ(two.testRawInclinData(4), 4);
    }
    // Scan measurement: level, overhead, counts, not calibrated.
    {
        auto f = scanEval(level({0, 500}));
        EXPECT_EQ(status(f), 0);
        EXPECT_EQ(f->getAttrValue<double>(7), 0.0);
        EXPECT_EQ(f->getAttrValue<double>(9), 0.0);
        const auto axis = f->getAttrValue<Kr_1_1::Vec3d<double>>(44);
        // A level scan has no direction of tilt. The general form (sin d, -cos d) would give (0,
        // -1) for direction 0, but the axis expected here is (1, 0).
        EXPECT_EQ(axis.x, 1.0);
        EXPECT_EQ(axis.y, 0.0);
        InclinationDataScanMeasurementEvaluator over(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(level({0, 500})).get()));
        over.setOverHeadScan(true);
        // Level and overhead together give pi, in line with pi minus a tilt of 0.
        EXPECT_EQ(over.evaluate(constOf(simpleRecord()))->getAttrValue<double>(7), PI);
        LogMark log;
        // Three records are in the buffer, but the last run has only one sample, so the count
        // fails after the run is chosen. A buffer with a single record fails earlier, with another
        // text and level.
        EXPECT_EQ(status(scanEval({sample(1000, 500, 500, 1), SEPARATOR, sample(1000, 500, 500, 2)})), 3);
        EXPECT_TRUE(log.has("Inclinometer Data Evaluation Failed: We need at least 2 valid nodes. Got 1 valid nodes.", 3));
        LogMark log2;
        EXPECT_EQ(status(scanEval(level({1}))), 3);
        EXPECT_TRUE(log2.has("Inclinometer Data Evaluation Failed: Not enough inclinometer data received.", 1));
        auto uncalibrated = simpleRecord();
        uncalibrated->getContainer(0)->set<int32_t>(36, 0);
        EXPECT_EQ(status(scanEval(level({1, 2}), uncalibrated)), 5);
    }
}

} // namespace
} // namespace Tz

namespace Tz {
namespace {

// (A, B, Cx, Cy) of the default truth's turn, without and with noise 1e-4 (seed 7), made once
// by tests/bus/inclinometer_golden.py with numpy.linalg.lstsq from the samples' CSV (written
// by this test when KELVO_WRITE_INCLINOMETER_CSV names a folder).
constexpr double NUMPY_GOLDEN[2][4] = {
#include "data/inclinometer_golden.inc"
};

TEST(InclinationRecovery, FitEqualsTheNumpyGoldenTable)
{
    // The order has to match the rows of the table: row 0 without noise, row 1 with it. The seed
    // and the default truth belong to the table too, so changing them calls for new golden values.
    const double noises[2] = {0.0, 1e-4};
    for (int i = 0; i < 2; ++i) {
        kelvo::test::InclinometerTruth t;
        t.noise = noises[i];
        t.seed = 7;
        const kelvo::test::InclinometerSamples s(t);
        // Without the variable getenv returns null and nothing is written. With it, the samples
        // are saved before the comparison, so they are there even when the test fails.
        if (const char* dir = std::getenv("KELVO_WRITE_INCLINOMETER_CSV")) {
            std::ofstream out(std::string(dir) + "/inclinometer_samples_" + std::to_string(i) + ".csv");
            out << s.csv();
        }
        InclinationDataScanMeasurementEvaluator e(Kr_1_1::SmartPtr<const NodeBuffer>(bufferOf(s.records()).get()));
        const auto f = e.evaluate(constOf(s.record()));
        ASSERT_EQ(status(f), 0);
        const double g = InclinationDataEvaluatorBase::localG(t.latitude, t.height);
        // Picks the row for this noise level. Its four numbers are A, B and the two constants,
        // converted below to tilt and direction in the same way as for the SVD solution.
        const double* ref = NUMPY_GOLDEN[i];
        EXPECT_NEAR(f->getAttrValue<double>(7), std::asin(std::hypot(ref[0], ref[1]) * 9.80665 / g), 1e-9) << i;
        EXPECT_NEAR(f->getAttrValue<double>(9), std::fmod(std::atan2(ref[1], ref[0]) + 2 * PI, 2 * PI), 1e-9) << i;
        EXPECT_NEAR(f->getAttrValue<double>(11), ref[2], 1e-9) << i;
        EXPECT_NEAR(f->getAttrValue<double>(13), ref[3], 1e-9) << i;
    }
}

} // namespace
} // namespace Tz
