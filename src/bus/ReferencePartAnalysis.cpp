/*
 * Judges the reference points of scan lines taken from a message stream. Both processors pass each
 * message to their own parser, drain the lines it has finished and feed the raw distances through
 * PointValues into cyclic statistics that are restarted for every line or part. The analyzer
 * appends one result per line to its lists, while the logger only writes text and keeps the
 * statistics of the last part. Call init before process, since it sets the distance range and the
 * sizes of the parts.
 */
#include "bus/ReferencePartAnalysis.h"

#include "bus/ScanPtPhaseToDistV5.h"

#include "host/base/String.h"
#include "host/model/Models.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

constexpr const char* SOURCE = "RawScanDataImport";
constexpr int LOG_WARNING = 3;
constexpr int LOG_STATE = 5;

void logEntry(int level, const Kr_1_1::String& text, int line, const char* function = nullptr)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

// Head and tail that fit one line together; otherwise half a line each.
void fitParts(uint32_t pointsPerLine, uint32_t tail, uint32_t head, uint32_t& tailCount, uint32_t& headCount)
{
    // The sum is formed in 64 bits so that two large counts cannot wrap and seem to fit. For 1000
    // points, tail 300 and head 400 are kept, but tail 600 and head 500 both become 500.
    if (uint64_t(tail) + head <= pointsPerLine) {
        tailCount = tail;
        headCount = head;
    } else {
        tailCount = headCount = pointsPerLine / 2;
    }
}

} // namespace

namespace refpart {

void PointValues::setRange(ScannerHWBase::DistanceEvaluationType type)
{
    // 0 for a type outside 0 to 3: an invalid mark.
    const auto range = static_cast<double>(ScanPtPhaseToDistV5::distanceRange(type));
    // The reference distance is 0 from here on, so the deviation that update() returns is the raw
    // distance itself, wrapped to the range and given a sign.
    refDistance = CyclicValue<double>(0.0, range);
    distValue = CyclicValue<double>(0.0, range);
}

double PointValues::update(int32_t d)
{
    const double v = d;
    fineValue.set(v);
    distValue.set(v);
    const double range = distValue.period;
    // Comparing the periods for equality inside a negation also catches a NaN period. A deviation
    // of 0 means that no point counts as an outlier while the range is invalid.
    if (distValue.invalid || refDistance.invalid || !(range == refDistance.period))
        return 0.0;
    // The difference is taken the short way round the cycle. With a range of 1000, a wrapped
    // difference of 900 becomes -100, 500 stays 500 and -500 becomes 500.
    double b = CyclicValue<double>(distValue.value - refDistance.value, range).value;
    if (b > 0.5 * range)
        b -= range;
    else if (b <= -0.5 * range)
        b += range;
    return b;
}

} // namespace refpart

// --- Analyzer ----------------------------------------------------------------------------------

ReferencePartAnalyzer::ReferencePartAnalyzer() : statsFine(std::make_unique<StatisticValSetCyclic<double>>(refpart::FINE_PERIOD)) {}

void ReferencePartAnalyzer::init(uint32_t pointsPerLine, uint32_t tail, uint32_t head,
                                 ScannerHWBase::DistanceEvaluationType type, uint32_t threshold)
{
    parser.init(pointsPerLine, true, 0, false);
    statsFine->reset();
    outlierThreshold = threshold;
    distanceEvaluationType = type;
    advanced = true;
    // The per-line result lists are not touched here; results gathered before a new init stay in
    // them until reset() is called.
    fitParts(pointsPerLine, tail, head, tailCount, headCount);
    values.setRange(type);
}

void ReferencePartAnalyzer::init(uint32_t pointsPerLine, ScannerHWBase::DistanceEvaluationType type, uint32_t threshold)
{
    init(pointsPerLine, 0, 0, type, threshold);
    // These must follow the call above, which switches to advanced mode. With the flag cleared,
    // analyseLine ignores the part sizes, and the getters report 0 for them.
    advanced = false;
    tailCount = headCount = 0;
}

bool ReferencePartAnalyzer::analysePoint(const ScanPtHwStage0& point, uint32_t index)
{
    const double b = values.update(point.getDistance());
    // Relies on values.update() having just run, because the fine value added here belongs to the
    // current point only after that call.
    statsFine->add(values.fineValue.value);
    if (logEnabled)
        logEntry(LOG_STATE,
                 Kr_1_1::String::format("%d, fine=%g,dist=%g,refl=%d", static_cast<int>(index), values.fineValue.value,
                                        values.distValue.value, static_cast<int>(point.getReflection())),
                 __LINE__);
    // The comparison is strict: with a threshold of 400, a deviation of 400 or -400 is still
    // accepted and 401 is an outlier.
    return std::fabs(b) > static_cast<double>(outlierThreshold);
}

void ReferencePartAnalyzer::analyseLine(const ScanLineHw<ScanPtHwStage0>& line)
{
    const auto n = static_cast<uint32_t>(line.points.size());
    statsFine->reset();
    outlierRatio = 0.0;
    uint64_t outliers = 0;
    if (!advanced) {
        for (uint32_t i = 0; i < n; ++i)
            outliers += analysePoint(line.points[i], i) ? 1 : 0;
    } else {
        // A line shorter than its parts is analysed as far as it goes.
        const uint32_t head = std::min(headCount, n);
        for (uint32_t i = 0; i < head; ++i)
            outliers += analysePoint(line.points[i], i) ? 1 : 0;
        for (uint32_t i = n - std::min(tailCount, n); i < n; ++i)
            outliers += analysePoint(line.points[i], i) ? 1 : 0;
    }
    statsFine->finish();
    const double mean = statsFine->getMean();
    const double deviation = statsFine->getDeviation();
    // process() passes on only lines with points, so n is not 0. In advanced mode the divisor is
    // still the whole line: 20 outliers in the parts of a 1000 point line give 0.02, whatever the
    // size of the parts.
    outlierRatio = static_cast<double>(outliers) / n;
    // Each analysed line adds exactly one entry to this list, to outlierRatios and to driveValues,
    // so equal positions in the three lists describe the same line. Keep the three appends
    // together.
    lineStats.emplace_back(mean, deviation);
    outlierRatios.push_back(outlierRatio);
    if (logEnabled) {
        // NaN needs its own test because the comparison with 100.0 is false for it.
        if (deviation > 100.0 || std::isnan(deviation) || outlierRatio != 0.0)
            logEntry(LOG_WARNING, Kr_1_1::String("***Deviation or Outlier ratio exceeded***"), __LINE__,
                     "Tz::ReferencePartAnalyzer::process");
        logEntry(LOG_STATE,
                 Kr_1_1::String::format("Reference measure stats: fine.mean=%g,fine.dev=%g,outlier=%g", mean, deviation,
                                        outlierRatio),
                 __LINE__);
    }
    driveValues.push_back(line.dualColorReferenceData.floatValue);
}

bool ReferencePartAnalyzer::process(const VarnelBusLiteMessage& message)
{
    parser.process(message);
    while (!parser.finishedLines.empty()) {
        // The pointer is copied out first, as a reference to the front element would dangle after
        // pop_front().
        const ScanlineParser::LinePtr line = parser.finishedLines.front();
        parser.finishedLines.pop_front();
        if (line && !line->points.empty())
            analyseLine(*line);
    }
    return true;
}

void ReferencePartAnalyzer::reset()
{
    lineStats.clear();
    outlierRatios.clear();
    driveValues.clear();
}

// --- Bright/dark logger ------------------------------------------------------------------------

ReferencePartBrightDarkLogger::ReferencePartBrightDarkLogger()
    : statsFine(std::make_unique<StatisticValSetCyclic<double>>(refpart::FINE_PERIOD)),
      statsRefl(std::make_unique<StatisticValSet<double>>())
{
}

void ReferencePartBrightDarkLogger::init(uint32_t pointsPerLine, uint32_t tail, uint32_t head,
                                         ScannerHWBase::DistanceEvaluationType type)
{
    parser.init(pointsPerLine, true, 0, false);
    statsFine->reset();
    statsRefl->reset();
    distanceEvaluationType = type;
    fitParts(pointsPerLine, tail, head, tailCount, headCount);
    values.setRange(type);
}

void ReferencePartBrightDarkLogger::logRange(const ScanLineHw<ScanPtHwStage0>& line, uint32_t from, uint32_t to)
{
    // Starting afresh keeps the two parts of a line apart. After process() the getters therefore
    // show the tail part of the last line that was logged.
    statsFine->reset();
    statsRefl->reset();
    for (uint32_t i = from; i < to; ++i) {
        const ScanPtHwStage0& p = line.points[i];
        values.update(p.getDistance());
        statsFine->add(values.fineValue.value);
        statsRefl->add(static_cast<double>(p.getReflection()));
    }
    statsFine->finish();
    statsRefl->finish();
    logEntry(LOG_STATE,
             Kr_1_1::String::format("Reference %d to %d, fine.mean=%g, fine.dev=%g, refl.mean=%g, refl.dev=%g",
                                    static_cast<int>(from), static_cast<int>(to), statsFine->getMean(),
                                    statsFine->getDeviation(), statsRefl->mean, statsRefl->deviation),
             __LINE__);
}

bool ReferencePartBrightDarkLogger::process(const VarnelBusLiteMessage& message)
{
    parser.process(message);
    while (!parser.finishedLines.empty()) {
        const ScanlineParser::LinePtr line = parser.finishedLines.front();
        parser.finishedLines.pop_front();
        if (!line || line->points.empty())
            continue;
        const auto n = static_cast<uint32_t>(line->points.size());
        const uint32_t head = std::min(headCount, n);
        // With a head of 100 points this logs 50 to 100. On a line of only 30 points both bounds
        // are limited to 30, so the range is empty, but its entry is still written.
        logRange(*line, std::min(headCount / 2, head), head);
        // A tail of 100 points on a line of 1000 logs 950 to 1000; the limit to n keeps the
        // unsigned subtraction from wrapping on a short line.
        logRange(*line, n - std::min(tailCount / 2, n), n);
    }
    return true;
}

} // namespace Tz
