#pragma once
// The decoding chain of one scan's raw data stream.
//
// Blocks of stream bytes go through the de-marshaller, a filter for selection byte 0 and the
// distributor to the processors, the scan line parser first. Every finished hardware line
// becomes one section per scan half the scan uses; consecutive sections of a half pass jump
// correction, noise compression merges groups of them and subsampling drops some; the
// survivors are numbered by column and queued in `finishedSections` for the line worker.
//
// Calling order: construct; addProcessor for the caller's processors; init once; for every
// block processStreamData under the scan's write lock, each followed by the line worker; then
// setReadInCompleted(true). The worker removes sections from the front of finishedSections
// under the same lock; nothing else is shared between threads. With line workers on other
// threads, a block may instead be decoded outside the lock (decodeStreamData: the sections
// stay the reader's) and its sections handed over under it (publishDecodedSections), so that
// the workers take theirs while the next block decodes; waitForSections lets a worker wait
// for the next hand-over instead of polling. decodeStreamData is itself two steps that may run
// on two threads, in block order: parseStreamData (the de-marshaller, the processors and the
// parser: the calling thread) and buildSections (the lines' sections, their correction and
// numbering); between them the finished hardware lines are the only thing passed on.
#include "bus/BusClass.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/JumpCorrection.h"
#include "bus/MessageProcessors.h"
#include "bus/PictureListener.h"
#include "bus/ReferenceMeasurementEvaluation.h"
#include "bus/ReferencePartAnalysis.h"
#include "bus/reader/ScanDataCalibration.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/reader/ScanLineDistSection.h"
#include "bus/ScanLineHw.h"
#include "bus/ScanPtCodeInfo.h"
#include "bus/ScanPtCopyAndFilter.h"
#include "bus/ScanPtPhaseToDistV5.h"
#include "bus/ScanlineParser.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/base/BaseNode.h"
#include "host/base/CyclicValue.h"
#include "host/base/String.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerHWBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace Tz {

// Receives each finished hardware line before the reader converts it.
class ScanlineCallback {
public:
    virtual void processScanline(const Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>>& line) = 0;

protected:
    ScanlineCallback() = default;
    ScanlineCallback(const ScanlineCallback&) = default;
    ScanlineCallback& operator=(const ScanlineCallback&) = default;
    ~ScanlineCallback() = default;
};

class ScanDataStreamReader : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    using ColOperationMode = ScanLineCodeInfo::ColOperationMode;
    using SectionPtr = Kr_1_1::SmartPtr<ScanLineDistSection>;
    using SectionList = std::list<SectionPtr>;

    static constexpr const char* SOFTWARE_EVALUATION_TEXT = "Software distance evaluation activated";
    // The share of a line's points at its two ends that the reference evaluation uses.
    static constexpr double REFERENCE_FRACTION = 0.0512;

    // Reads the decoding switches of the application settings.
    ScanDataStreamReader();
    ScanDataStreamReader(const ScanDataStreamReader&) = delete;
    ScanDataStreamReader& operator=(const ScanDataStreamReader&) = delete;
    ~ScanDataStreamReader() override;

    // Prepares one load. colStartAngle, colEndAngle and fullRangeFlag do not affect decoding. A
    // noise compression of 0 counts as 1; a subsampling column step below 1 as (1, 0). Throws
    // InternalErrorException when called a second time or without the two converters.
    void init(Kr_1_1::SmartPtr<const Scan2DataCalib> calib, Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib,
              Kr_1_1::SmartPtr<const HorizontalAngleConverter> horConverter,
              Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta, uint64_t firstSavedRow,
              uint64_t firstColumnOfSecondHalf, double rowStartAngle, double rowEndAngle, double colStartAngle,
              double colEndAngle, ColOperationMode mode, const Kr_1_1::SVec2d<int>& subsampling,
              uint32_t noiseCompression, bool fullRangeFlag, double maxDistance, int32_t maxReflectance,
              double calibrationParameter, uint32_t sensorVersion, ScannerHWBase::DistanceEvaluationType evaluationType,
              const JumpsCorrectionParameters& jumps, uint32_t cameraSensorKind, bool keepMismatchedLines);

    // Appended to the distributor; null is ignored. Not owned.
    void addProcessor(VarnelBusLiteMessageProcessor* processor);

    // Decodes the block (a frame may continue in the next one) and queues the sections that
    // are complete. Always 0; anomalies are counted by the parser (getNumErrors). A block given
    // before init is logged and ignored.
    int32_t processStreamData(const std::vector<unsigned char>& bytes, ScanlineCallback* callback);
    // processStreamData in two steps: the decoding, which keeps the complete sections to itself,
    // and their hand-over to finishedSections (under the scan's write lock).
    int32_t decodeStreamData(const std::vector<unsigned char>& bytes, ScanlineCallback* callback);
    void publishDecodedSections();
    // decodeStreamData in two steps: the block's frames parsed, with the hardware lines they
    // finished taken from the parser; then those lines turned into sections kept for
    // publishDecodedSections. Each step in block order, the second not before the first.
    using LineBatch = std::vector<ScanlineParser::LinePtr>;
    LineBatch parseStreamData(const std::vector<unsigned char>& bytes);
    void buildSections(LineBatch& lines, ScanlineCallback* callback);
    // The count of hand-overs and of setReadInCompleted calls so far; read it under the scan's
    // write lock together with an empty finishedSections, then wait outside the lock.
    uint64_t getPublishCount() const noexcept { return publishCount.load(std::memory_order_acquire); }
    // Returns once the count has passed seen, or after at most the time given.
    void waitForSections(uint64_t seen, std::chrono::milliseconds most) const;

    // Which halves a column range uses, and the two angles of the scan's column window (mode 0:
    // [a, b + pi], 1: [a, b], 2: [a + pi, b + pi]). (0, 0) is the full range.
    static void computeColOperationMode(double colStartAngle, double colEndAngle, ColOperationMode& mode,
                                        CyclicValue<double>& startAngle, CyclicValue<double>& endAngle,
                                        bool& fullRange);

    // Mode 2: the second half's column counter; otherwise both counters less
    // firstColumnOfSecondHalf.
    uint32_t getColumnsCount() const noexcept;
    uint32_t getNoiseCompression() const noexcept { return noiseCompression; }
    uint32_t getNumErrors() const noexcept { return parser.getNumErrors(); }
    // Bytes held after the last whole frame: a stream that ends there was cut short.
    uint64_t getUndecodedBytes() const noexcept { return deMarshaller ? deMarshaller->getResidualDataSize() : 0; }
    uint32_t getSignatureRevision() const noexcept { return signatureRevision; }
    bool isReadInCompleted() const noexcept { return readInCompleted.load(std::memory_order_acquire); }
    void setReadInCompleted(bool completed) noexcept
    {
        readInCompleted.store(completed, std::memory_order_release);
        announcePublish();
    }
    Kr_1_1::SmartPtr<const HorizontalAngleConverter> getHorAngleConv() const { return horAngleConverter; }
    // Owned by the reader; null before init.
    PictureListener* getColorPictureListener() const noexcept { return colorPictureListener.get(); }
    std::list<Kr_1_1::String> getGPSData() const { return parser.getGPSData(); }

    uint32_t getSensorVersion() const noexcept { return sensorVersion; }
    bool isRawDataMode() const noexcept { return rawDataMode; }
    bool isSoftwareDistanceEvaluation() const noexcept { return softwareDistanceEvaluation; }
    bool isLogReferenceData() const noexcept { return logReferenceData; }
    ColOperationMode getColOperationMode() const noexcept { return colOperationMode; }
    const Kr_1_1::SmartPtr<ScanDataCalibration>& getScanDataCalibration() const noexcept { return scanDataCalibration; }
    const Kr_1_1::SVec2d<int>& getSubsampling() const noexcept { return subsampling; }
    uint64_t getNumberOfRows() const noexcept { return numberOfRows; }
    // The first and last scan line index of a half's rows.
    const uint64_t (&getScanLineIndexRange(int half) const noexcept)[2] { return lineIndexRange[half != 0 ? 1 : 0]; }
    const ScanlineParser& getParser() const noexcept { return parser; }
    const VarnelBusLiteMessageDistributor& getDistributor() const noexcept { return distributor; }
    const JumpCorrection* getJumpCorrection() const noexcept { return jumpCorrection.get(); }
    // The sections of a half waiting in each stage.
    const SectionList& getNewSections(int half) const noexcept { return newSections[half != 0 ? 1 : 0]; }
    const SectionList& getJumpCorrectionSections(int half) const noexcept
    {
        return jumpCorrectionSections[half != 0 ? 1 : 0];
    }

    // The reader's output, oldest first; the line worker removes sections from the front.
    SectionList finishedSections;

private:
    // Null when the line has no points.
    SectionPtr createNewScanLine(const ScanLineHw<ScanPtHwStage0>& line, int half,
                                 const Kr_1_1::SVec2d<double>& horAngles, const Kr_1_1::SVec2d<double>& encoderIndices);
    void applyJumpsCorrectionToScanlines();
    void applyNoiseCompressionAndSubsamplingToScanlines();
    void longestPhaseCorrection(const std::vector<ScanPtHwStage1>& reference, std::vector<ScanPtHwStage1>& line) const;
    bool jumpCorrectionApplies() const noexcept { return sensorVersion >= 700 && jumpCorrection != nullptr; }

    uint64_t firstSavedRow = 0;
    uint64_t firstColumnOfSecondHalf = 0;
    bool rawDataMode = false;
    uint32_t sensorVersion = 0;
    bool keepMismatchedLines = false;
    ColOperationMode colOperationMode = ScanLineCodeInfo::BOTH_HALVES;
    Kr_1_1::SmartPtr<ScanDataCalibration> scanDataCalibration;
    std::unique_ptr<VarnelBusLiteDeMarshaller> deMarshaller;
    ScanlineParser parser;
    std::unique_ptr<VarnelBusLiteSelectionByteFilter> selectionFilter;
    ReferencePartBrightDarkLogger brightDarkLogger;
    VarnelBusLiteMessageDistributor distributor;
    bool softwareDistanceEvaluation = false;
    bool logReferenceData = false;
    ScannerHWBase::DistanceEvaluationType evaluationType = ScannerHWBase::DISTANCE_EVALUATION_12MHZ;
    ScanPtCopyAndFilter copyEvaluator;
    std::unique_ptr<ScanPtPhaseToDistV5> phaseEvaluator;
    ReferenceMeasurementEvaluation referenceEvaluation;
    uint64_t lineIndexRange[2][2] = {{0, 0}, {0, 0}};
    uint64_t numberOfRows = 0;
    uint64_t vertEncoderPulses = 0;
    uint64_t horEncoderPulses = 0;
    // Atomic so that the progress may be read while another thread numbers the sections.
    std::atomic<uint32_t> columnCounter[2] = {0, 0};
    Kr_1_1::SmartPtr<const HorizontalAngleConverter> horAngleConverter;
    Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta;
    Kr_1_1::SVec2d<int> subsampling{1, 0};
    uint32_t noiseCompression = 1;
    SectionList newSections[2];
    SectionList noiseCompressedSections[2];
    SectionList jumpCorrectionSections[2];
    uint64_t subsamplingColumnCounter[2] = {0, 0};
    // Wakes a waiting worker for each of the sections handed over; all of them for 0.
    void announcePublish(size_t sections = 0) noexcept;

    std::atomic<bool> readInCompleted{false};
    // Sections decoded and not yet handed over.
    SectionList decodedSections;
    std::atomic<uint64_t> publishCount{0};
    mutable std::mutex publishMutex;
    mutable std::condition_variable published;
    std::unique_ptr<PictureListener> colorPictureListener;
    std::unique_ptr<JumpCorrection> jumpCorrection;
    // Whether the correction compares a section's points with those of the one before: a
    // correction without jump sizes looks at no point.
    bool jumpReferenceRead = false;
    uint32_t signatureRevision = 0;
    bool initialised = false;
    bool uninitialisedLogged = false;
};

} // namespace Tz
