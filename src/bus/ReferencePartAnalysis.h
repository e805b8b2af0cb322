#pragma once
// Quality of the reference parts of scan lines: every line starts and ends with points measured
// on the scanner's internal reference target.
//
// ReferencePartAnalyzer measures, per line, the spread of the fine distance and the share of
// outliers (points further than a threshold from the reference distance) over both reference
// parts (advanced) or the whole line (simple), and keeps the results per line.
// ReferencePartBrightDarkLogger writes the fine distance and reflectance statistics of the two
// reference parts of each line to the model log.
//
// Both parse the messages they are given with a parser of their own; they run on the thread
// that reads the stream.
#include "bus/MessageProcessors.h"
#include "bus/ScanlineParser.h"
#include "bus/StatisticValSetCyclic.h"
#include "core/StatisticVal.h"

#include "host/base/CyclicValue.h"
#include "host/scanner/ScannerHWBase.h"

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

namespace Tz {

namespace refpart {

inline constexpr double FINE_PERIOD = 16384.0;

// One point of a reference analysis: the cyclic values of its raw distance and its deviation
// from the reference distance in (-range / 2, range / 2] (0 without a valid range).
struct PointValues {
    CyclicValue<double> fineValue{0.0, FINE_PERIOD};
    CyclicValue<double> refDistance;
    CyclicValue<double> distValue;

    // Value 0 and the distance range of the type (invalid for a type outside 0 to 3).
    void setRange(ScannerHWBase::DistanceEvaluationType type);
    // Updates fineValue and distValue from d; returns the deviation.
    double update(int32_t d);
};

} // namespace refpart

class ReferencePartAnalyzer : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint32_t DEFAULT_OUTLIER_THRESHOLD = 400;

    ReferencePartAnalyzer();
    ReferencePartAnalyzer(ReferencePartAnalyzer&&) noexcept = default;
    ReferencePartAnalyzer& operator=(ReferencePartAnalyzer&&) noexcept = default;
    ~ReferencePartAnalyzer() override = default;

    // Advanced mode: the first `head` and the last `tail` points of each line; both become
    // pointsPerLine / 2 when they do not fit a line together.
    void init(uint32_t pointsPerLine, uint32_t tail, uint32_t head, ScannerHWBase::DistanceEvaluationType type,
              uint32_t outlierThreshold);
    // Simple mode: every point of each line.
    void init(uint32_t pointsPerLine, ScannerHWBase::DistanceEvaluationType type, uint32_t outlierThreshold);

    // Always true.
    bool process(const VarnelBusLiteMessage& message) override;
    // Empties the per-line results.
    void reset();

    StatisticValSetCyclic<double>& getStatsFine() noexcept { return *statsFine; }
    int getLastHorizontalEncoder() const noexcept { return parser.getLastHorEncoder(); }

    // (mean, deviation) of the fine distance of each analysed line.
    const std::list<std::pair<double, double>>& getLineStats() const noexcept { return lineStats; }
    // Outliers of each analysed line divided by all its points.
    const std::list<double>& getOutlierRatios() const noexcept { return outlierRatios; }
    // The float of each analysed line's dual colour reference data.
    const std::list<double>& getDriveValues() const noexcept { return driveValues; }

    bool isAdvanced() const noexcept { return advanced; }
    uint32_t getTailCount() const noexcept { return tailCount; }
    uint32_t getHeadCount() const noexcept { return headCount; }
    uint32_t getOutlierThreshold() const noexcept { return outlierThreshold; }
    bool isLogEnabled() const noexcept { return logEnabled; }
    // Points and line results are logged while set.
    void setLogEnabled(bool on) noexcept { logEnabled = on; }

private:
    void analyseLine(const ScanLineHw<ScanPtHwStage0>& line);
    // True when the point is an outlier.
    bool analysePoint(const ScanPtHwStage0& point, uint32_t index);

    ScanlineParserV2 parser;
    std::unique_ptr<StatisticValSetCyclic<double>> statsFine;
    ScannerHWBase::DistanceEvaluationType distanceEvaluationType = ScannerHWBase::DISTANCE_EVALUATION_12MHZ;
    refpart::PointValues values;
    double outlierRatio = 0.0;
    bool advanced = false;
    uint32_t tailCount = 0;
    uint32_t headCount = 0;
    uint32_t outlierThreshold = DEFAULT_OUTLIER_THRESHOLD;
    std::list<std::pair<double, double>> lineStats;
    std::list<double> outlierRatios;
    std::list<double> driveValues;
    bool logEnabled = false;
};

class ReferencePartBrightDarkLogger : public VarnelBusLiteMessageProcessor {
public:
    ReferencePartBrightDarkLogger();
    ReferencePartBrightDarkLogger(ReferencePartBrightDarkLogger&&) noexcept = default;
    ReferencePartBrightDarkLogger& operator=(ReferencePartBrightDarkLogger&&) noexcept = default;
    ~ReferencePartBrightDarkLogger() override = default;

    // Head and tail as the analyzer's advanced init takes them.
    void init(uint32_t pointsPerLine, uint32_t tail, uint32_t head, ScannerHWBase::DistanceEvaluationType type);

    // Logs the second half of the head part and the last half of the tail part of every line
    // that the message finishes. Always true.
    bool process(const VarnelBusLiteMessage& message) override;

    uint32_t getTailCount() const noexcept { return tailCount; }
    uint32_t getHeadCount() const noexcept { return headCount; }
    const StatisticValSetCyclic<double>& getStatsFine() const noexcept { return *statsFine; }
    const StatisticValSet<double>& getStatsRefl() const noexcept { return *statsRefl; }

private:
    // Statistics of the points [from, to) of the line, logged.
    void logRange(const ScanLineHw<ScanPtHwStage0>& line, uint32_t from, uint32_t to);

    ScanlineParserV2 parser;
    std::unique_ptr<StatisticValSetCyclic<double>> statsFine;
    std::unique_ptr<StatisticValSet<double>> statsRefl;
    ScannerHWBase::DistanceEvaluationType distanceEvaluationType = ScannerHWBase::DISTANCE_EVALUATION_12MHZ;
    refpart::PointValues values;
    uint32_t tailCount = 0;
    uint32_t headCount = 0;
};

} // namespace Tz
