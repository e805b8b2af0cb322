/*
 * Turns chunks of a scanner's raw byte stream into scan line sections with proposed columns. Bytes
 * run through the demarshaller, the selection filter and the distributor to the parser; each
 * finished line then becomes up to one section per scan half, which is jump corrected, noise
 * compressed and subsampled. Finished sections gather in decodedSections until
 * publishDecodedSections moves them on and wakes waiting threads. init has to run once before any
 * data, and chunks must come in stream order, because counters and half-filled groups carry over
 * from one call to the next.
 */
#include "bus/reader/ScanDataStreamReader.h"

#include "bus/BusLog.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"

#include <algorithm>
#include <numbers>
#include <utility>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(ScanDataStreamReader, Kr_1_1::BaseNode)

namespace {

constexpr const char* SOURCE = "RawScanDataImport";
constexpr const char* SOURCE_FILE = "ScanDataStreamReader";
constexpr double PI = std::numbers::pi;
// The share of a line at each end that the bright/dark logger looks at.
constexpr double REFERENCE_PART_SHARE = 0.05555555555555555;

bool setting(uint32_t index)
{
    return attrBoolValue(fieldAt(Models::getApplicationSettings().get(), index));
}

} // namespace

// The evaluator made here only keeps the pointer filled until init replaces it with one of the
// scan's own evaluation type.
ScanDataStreamReader::ScanDataStreamReader()
    : scanDataCalibration(new ScanDataCalibration()),
      phaseEvaluator(std::make_unique<ScanPtPhaseToDistV5>(ScannerHWBase::DISTANCE_EVALUATION_12MHZ))
{
    distributor.addProcessor(&parser);
    // The settings are read at construction and not again by the methods below, so a later change
    // does not switch a reader in the middle of a stream.
    softwareDistanceEvaluation = setting(AppInterface::SOFTWARE_DISTANCE_EVALUATION);
    logReferenceData = setting(AppInterface::LOG_REFERENCE_DATA);
    if (logReferenceData)
        distributor.addProcessor(&brightDarkLogger);
    AllocMain hold;
    rawDataMode = setting(AppInterface::RAW_DATA_MODE);
}

ScanDataStreamReader::~ScanDataStreamReader() = default;

void ScanDataStreamReader::init(Kr_1_1::SmartPtr<const Scan2DataCalib> calib,
                                Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib,
                                Kr_1_1::SmartPtr<const HorizontalAngleConverter> horConverter,
                                Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta_,
                                uint64_t firstSavedRow_, uint64_t firstColumnOfSecondHalf_, double rowStartAngle,
                                double rowEndAngle, double, double, ColOperationMode mode,
                                const Kr_1_1::SVec2d<int>& subsampling_, uint32_t noiseCompression_, bool,
                                double maxDistance, int32_t maxReflectance, double calibrationParameter,
                                uint32_t sensorVersion_, ScannerHWBase::DistanceEvaluationType evaluationType_,
                                const JumpsCorrectionParameters& jumps, uint32_t cameraSensorKind,
                                bool keepMismatchedLines_)
{
    // A second init would rebuild the chain under processors that already hold messages.
    if (initialised)
        throw InternalErrorException(Kr_1_1::String("Calling init a second time is not supported."), "Tz::ScanDataStreamReader::init",
                                     SOURCE_FILE, __LINE__);
    if (!horConverter || !horConverter->getEncoderAngleMapper() || !rowToTheta_ ||
        !rowToTheta_->getEncoderAngleMapper())
        throw InternalErrorException(Kr_1_1::String("No horizontal angle converter or row-to-theta converter given."),
                                     "Tz::ScanDataStreamReader::init", SOURCE_FILE, __LINE__);
    // Set after the arguments are checked: a call refused above can be repeated, one that throws
    // further down cannot.
    initialised = true;

    sensorVersion = sensorVersion_;
    keepMismatchedLines = keepMismatchedLines_;
    evaluationType = evaluationType_;
    // The phases are combined as the scanner's evaluation type combines them.
    phaseEvaluator = std::make_unique<ScanPtPhaseToDistV5>(evaluationType);
    // In raw data mode the saturation value takes the place of the caller's limit, so
    // calibDistance rejects by reflectance only what lies above saturation.
    scanDataCalibration->init(calib, distCalib, horConverter, rowToTheta_, maxDistance,
                              rawDataMode ? int32_t{ScanLineDistSection::SATURATED_REFLECTANCE} : maxReflectance,
                              calibrationParameter);

    rowToTheta = rowToTheta_;
    firstSavedRow = firstSavedRow_;
    firstColumnOfSecondHalf = firstColumnOfSecondHalf_;
    colOperationMode = mode;

    const uint32_t lineSize = rowToTheta->sizeOfScanline();
    parser.init(lineSize, true, static_cast<int32_t>(sensorVersion), true, keepMismatchedLines);
    // The product is truncated: a line of 10,000 points gives 555 points at each end.
    const auto part = static_cast<uint32_t>(lineSize * REFERENCE_PART_SHARE);
    brightDarkLogger.init(lineSize, part, part, evaluationType);

    // The chain is built from its end, since each link takes the next one in its constructor.
    // parseStreamData takes an existing deMarshaller as the sign that the reader is ready.
    selectionFilter = std::make_unique<VarnelBusLiteSelectionByteFilter>(&distributor, 0);
    deMarshaller = std::make_unique<VarnelBusLiteDeMarshaller>(*selectionFilter);

    vertEncoderPulses = rowToTheta->getEncoderAngleMapper()->getEncoderPulsesPerRevolution();
    horEncoderPulses = horConverter->getEncoderAngleMapper()->getEncoderPulsesPerRevolution();
    columnCounter[0] = 0;
    // With both halves recorded, the second is numbered behind the first: if it starts at column
    // 5,000, its first section gets 5,000. On its own it starts at 0.
    columnCounter[1] = mode == ScanLineCodeInfo::SECOND_HALF_ONLY ? 0 : static_cast<uint32_t>(firstColumnOfSecondHalf);
    // Moved only now because the calibration and the pulse count above still needed it.
    horAngleConverter = std::move(horConverter);

    uint32_t first = 0, last = 0;
    rowToTheta->computeIncludingRowRange(rowStartAngle, rowEndAngle, first, last);
    // The range may come back in descending order; 100 and 20 become rows 20 to 100, which are 81
    // rows with both ends included. Without the swap the count would wrap around.
    if (last < first)
        std::swap(first, last);
    // Widened before the arithmetic, so that the full 32-bit range does not overflow to 0 rows.
    numberOfRows = uint64_t{last} - first + 1;
    for (int h = 0; h < 2; ++h) {
        const ScanHalf half = h == 0 ? FIRST_SCAN_HALF : SECOND_SCAN_HALF;
        lineIndexRange[h][0] = rowToTheta->scanLineIndexFromRow(first, half);
        lineIndexRange[h][1] = rowToTheta->scanLineIndexFromRow(last, half);
    }

    subsampling = subsampling_.x >= 1 ? subsampling_ : Kr_1_1::SVec2d<int>(1, 0);
    // At least 1, because with 0 the grouping loop would find its condition true on an empty list
    // and take the front of it.
    noiseCompression = std::max<uint32_t>(1, noiseCompression_);
    subsamplingColumnCounter[0] = subsamplingColumnCounter[1] = 0;

    if (softwareDistanceEvaluation)
        SyncMessageBoxUserInform(Kr_1_1::String(SOFTWARE_EVALUATION_TEXT));

    jumpCorrection = std::make_unique<PhaseSpecificJumpCorrection>(jumps);
    // Remembers whether the correction reads its reference line at all; only then is a copy of
    // that line made before it is handed over.
    jumpReferenceRead = jumpCorrectionApplies() && !jumps.jumpSizes.empty();
    colorPictureListener = PictureListener::create(cameraSensorKind);
    if (colorPictureListener)
        distributor.addProcessor(colorPictureListener.get());
}

void ScanDataStreamReader::addProcessor(VarnelBusLiteMessageProcessor* processor)
{
    // A null is ignored. The distributor exists from construction on and init only puts the chain
    // in front of it, so processors can be added before or after init.
    if (processor)
        distributor.addProcessor(processor);
}

int32_t ScanDataStreamReader::processStreamData(const std::vector<unsigned char>& bytes, ScanlineCallback* callback)
{
    // The two steps can also be called separately: decodeStreamData leaves its sections in
    // decodedSections, where they stay until publishDecodedSections is called.
    const int32_t r = decodeStreamData(bytes, callback);
    publishDecodedSections();
    return r;
}

void ScanDataStreamReader::publishDecodedSections()
{
    if (decodedSections.empty())
        return;
    // Counted before the splice, which moves the nodes over and leaves decodedSections empty.
    const size_t n = decodedSections.size();
    finishedSections.splice(finishedSections.end(), decodedSections);
    announcePublish(n);
}

void ScanDataStreamReader::announcePublish(size_t sections) noexcept
{
    {
        // The count is atomic, yet it changes under the mutex: otherwise the change and its
        // notification could fall between a waiter's test and its sleep, and that waiter would
        // miss them. At most 64 threads are woken one by one, so 3 sections give 3 wake-ups and
        // 200 give 64.
        const std::lock_guard lock(publishMutex);
        publishCount.fetch_add(1, std::memory_order_acq_rel);
    }
    // A worker for each section, not all of them for one.
    if (sections == 0)
        published.notify_all();
    else
        for (size_t k = 0; k < sections && k < 64; ++k)
            published.notify_one();
}

void ScanDataStreamReader::waitForSections(uint64_t seen, std::chrono::milliseconds most) const
{
    std::unique_lock lock(publishMutex);
    // The caller reads the count before it looks for sections and passes it as seen. If something
    // was published in between, the values differ and the wait ends at once. Nothing is returned,
    // so after a timeout as after a publish the caller has to look again.
    published.wait_for(lock, most, [&] { return publishCount.load(std::memory_order_acquire) != seen; });
}

int32_t ScanDataStreamReader::decodeStreamData(const std::vector<unsigned char>& bytes, ScanlineCallback* callback)
{
    LineBatch lines = parseStreamData(bytes);
    buildSections(lines, callback);
    return 0;
}

ScanDataStreamReader::LineBatch ScanDataStreamReader::parseStreamData(const std::vector<unsigned char>& bytes)
{
    LineBatch lines;
    // Bytes given before init are dropped, and the error is logged once per reader, not for every
    // chunk.
    if (!deMarshaller) {
        if (!uninitialisedLogged) {
            uninitialisedLogged = true;
            bus::log(bus::LOG_ERROR, Kr_1_1::String("Raw scan data given before the reader was initialised; ignored."), SOURCE,
                     __LINE__, "Tz::ScanDataStreamReader::processStreamData");
        }
        return lines;
    }
    deMarshaller->demarshall(bytes);
    // The first revision other than 0 is kept; later ones do not replace it.
    if (signatureRevision == 0 && parser.getSignatureRevision() != 0)
        signatureRevision = static_cast<uint32_t>(parser.getSignatureRevision());
    lines.reserve(parser.finishedLines.size());
    for (ScanlineParser::LinePtr& line : parser.finishedLines)
        if (line)
            lines.push_back(std::move(line));
    // The loop has moved the lines out but left their emptied pointers behind, which must not show
    // up again with the next chunk.
    parser.finishedLines.clear();
    return lines;
}

void ScanDataStreamReader::buildSections(LineBatch& lines, ScanlineCallback* callback)
{
    const bool first = colOperationMode == ScanLineCodeInfo::BOTH_HALVES ||
                       colOperationMode == ScanLineCodeInfo::FIRST_HALF_ONLY;
    const bool second = colOperationMode == ScanLineCodeInfo::BOTH_HALVES ||
                        colOperationMode == ScanLineCodeInfo::SECOND_HALF_ONLY;
    for (const ScanlineParser::LinePtr& line : lines) {
        if (callback)
            callback->processScanline(line);
        double o1 = 0, o2 = 0, o3 = 0, o4 = 0, o5 = 0, o6 = 0;
        horAngleConverter->computeScanHalfAngles(line->horEncoderFrom, line->horEncoderTo,
                                                 static_cast<uint32_t>(firstSavedRow),
                                                 static_cast<uint32_t>(numberOfRows), *rowToTheta, o1, o2, o3, o4, o5,
                                                 o6);
        // Both halves of a line share its reference measurement.
        referenceEvaluation.evaluateRefPhasesOfScanline(line->points, REFERENCE_FRACTION);
        // Has to come before the sections are made, since createNewScanLine combines this line's
        // phases with these reference phases.
        if (softwareDistanceEvaluation)
            phaseEvaluator->setRefPhases(referenceEvaluation.getRefPhases());
        if (first) {
            if (SectionPtr s = createNewScanLine(*line, 0, {o4, -o6}, {o1, -o3})) {
                newSections[0].push_back(s);
                // The same section object sits in both lists, so a correction made through this
                // list also changes the section that is passed on. In raw data mode nothing is
                // added, as nothing would take it out again.
                if (!rawDataMode)
                    jumpCorrectionSections[0].push_back(s);
            }
        }
        if (second) {
            // The second half starts pi further round, and its width has the opposite sign: an o6
            // of 0.001 gives -0.001 for the first half and 0.001 for this one. The encoder values
            // follow the same pattern with o3.
            if (SectionPtr s = createNewScanLine(*line, 1, {o5 + PI, o6}, {o2, o3})) {
                newSections[1].push_back(s);
                if (!rawDataMode)
                    jumpCorrectionSections[1].push_back(s);
            }
        }
        // Comes before compression and subsampling, which change the points and pass the section
        // on to decodedSections.
        if (!rawDataMode)
            applyJumpsCorrectionToScanlines();
        applyNoiseCompressionAndSubsamplingToScanlines();
    }
    // The lines go back to the parser for reuse only after the whole batch, when the callback and
    // both halves have finished with them.
    for (ScanlineParser::LinePtr& line : lines)
        parser.recycleLine(std::move(line));
    lines.clear();
}

ScanDataStreamReader::SectionPtr ScanDataStreamReader::createNewScanLine(const ScanLineHw<ScanPtHwStage0>& line,
                                                                         int half,
                                                                         const Kr_1_1::SVec2d<double>& horAngles,
                                                                         const Kr_1_1::SVec2d<double>& encoderIndices)
{
    SectionPtr s(new ScanLineDistSection());
    s->setCalibration(scanDataCalibration);
    // Taken from the last evaluated reference measurement, so evaluateRefPhasesOfScanline must
    // have run for this very line.
    s->setMeanRefRefl(referenceEvaluation.getRefReflection());
    const int h = half != 0 ? 1 : 0;
    // A copy, so that nothing fillFrom does to the range changes lineIndexRange for later lines.
    uint64_t range[2] = {lineIndexRange[h][0], lineIndexRange[h][1]};
    const ScanPtPhaseToDistanceEvaluationInterf* evaluator =
        softwareDistanceEvaluation ? static_cast<const ScanPtPhaseToDistanceEvaluationInterf*>(phaseEvaluator.get())
                                   : &copyEvaluator;
    // A line without points gives no section of this half.
    if (!s->fillFrom(line, range, h == 0 ? FIRST_SCAN_HALF : SECOND_SCAN_HALF, vertEncoderPulses, horEncoderPulses,
                     evaluator))
        return SectionPtr();
    Kr_1_1::SVec2d<double> angles = horAngles;
    // From this version on a width of zero, of the wrong sign or NaN is replaced by a tiny one of
    // the right sign: in the first half 0 becomes -0.000001, while -0.002 stays as it is.
    if (sensorVersion >= 531) {
        // The width of the line carries the half's direction of travel.
        if (h == 0 && !(angles.y < 0.0))
            angles.y = -1e-6;
        else if (h == 1 && !(angles.y > 0.0))
            angles.y = 1e-6;
    }
    s->setHorAngles(angles);
    s->setHorEncoderIndex(encoderIndices);
    return s;
}

void ScanDataStreamReader::applyJumpsCorrectionToScanlines()
{
    for (SectionList& list : jumpCorrectionSections) {
        // One section is left in each list as the reference for the next line, even across calls.
        // With A, B and C waiting, A corrects B, then the corrected B corrects C, and C stays. The
        // list moves on even when no correction applies, so it does not grow.
        while (list.size() >= 2) {
            const SectionPtr reference = list.front();
            list.pop_front();
            longestPhaseCorrection(reference->points, list.front()->points);
        }
    }
}

void ScanDataStreamReader::longestPhaseCorrection(const std::vector<ScanPtHwStage1>& reference,
                                                  std::vector<ScanPtHwStage1>& line) const
{
    if (jumpCorrectionApplies())
        jumpCorrection->applyJumpCorrection(reference, line);
}

void ScanDataStreamReader::applyNoiseCompressionAndSubsamplingToScanlines()
{
    for (int h = 0; h < 2; ++h) {
        SectionList& fresh = newSections[h];
        SectionList& compressed = noiseCompressedSections[h];
        // Sections are taken in full groups, the first of each absorbing the others. With a group
        // size of 3 and 7 sections waiting, two come out and the seventh waits for later lines.
        while (fresh.size() >= noiseCompression) {
            SectionPtr first = fresh.front();
            fresh.pop_front();
            if (noiseCompression > 1) {
                SectionList group;
                for (uint32_t k = 1; k < noiseCompression; ++k) {
                    group.push_back(fresh.front());
                    fresh.pop_front();
                }
                first->makeNoiseCompression(group, noiseCompression);
            }
            compressed.push_back(std::move(first));
        }
        while (!compressed.empty()) {
            SectionPtr s = compressed.front();
            compressed.pop_front();
            const Kr_1_1::SVec2d<int> mapped = PointSet::evaluateColRow(
                Kr_1_1::SVec2d<int>(static_cast<int>(subsamplingColumnCounter[h]), 0), subsampling);
            // Counts dropped sections too, because the subsampling pattern goes by the original
            // column. columnCounter moves only for kept ones: if columns 0 and 2 are kept and 1 is
            // dropped, the first half proposes 0 and 1 without a gap.
            ++subsamplingColumnCounter[h];
            if (mapped.x < 0)
                continue;
            s->makeSubsampling(subsampling);
            // Relaxed order is enough, because the counter only hands out numbers and announces no
            // other data.
            s->setProposedColumn(columnCounter[h].fetch_add(1, std::memory_order_relaxed));
            // The line worker may write into a finished section while the next line of the half
            // is still corrected against it: the reference becomes a copy of the reader's own,
            // unless the correction never reads its points.
            SectionList& jumps = jumpCorrectionSections[h];
            // The newest line can be the section at hand only without noise compression; in a
            // larger group the first section is passed on, while the reference is the last.
            if (jumpReferenceRead && !jumps.empty() && jumps.back() == s)
                jumps.back() = SectionPtr(new ScanLineDistSection(*s));
            decodedSections.push_back(std::move(s));
        }
    }
}

uint32_t ScanDataStreamReader::getColumnsCount() const noexcept
{
    if (colOperationMode == ScanLineCodeInfo::SECOND_HALF_ONLY)
        return columnCounter[1];
    // The second counter includes its starting column, which is taken off again: 4,800 and 9,800
    // with a start of 5,000 give 9,600 columns. When only the first half is recorded, the second
    // counter still holds its start and cancels out.
    return columnCounter[0] + columnCounter[1] - static_cast<uint32_t>(firstColumnOfSecondHalf);
}

void ScanDataStreamReader::computeColOperationMode(double colStartAngle, double colEndAngle, ColOperationMode& mode,
                                                   CyclicValue<double>& startAngle, CyclicValue<double>& endAngle,
                                                   bool& fullRange)
{
    // Maps a horizontal range in radians to the halves that cover it. This end, turned back by pi,
    // holds unless only the first half is needed: 30 to 330 degrees takes both halves and yields
    // 30 to 150.
    double d = colEndAngle - PI;
    if (colStartAngle == 0.0 && colEndAngle == 0.0 && colEndAngle - colStartAngle == 0.0) {
        fullRange = true;
        mode = ScanLineCodeInfo::BOTH_HALVES;
    } else {
        fullRange = false;
        if (colEndAngle - colStartAngle > PI) {
            mode = ScanLineCodeInfo::BOTH_HALVES;
        } else if (colStartAngle > PI) {
            // Both ends are turned back by pi: 200 to 300 degrees becomes 20 to 120 of the second
            // half. A start of exactly pi does not come here but counts as first half.
            mode = ScanLineCodeInfo::SECOND_HALF_ONLY;
            colStartAngle -= PI;
        } else {
            mode = ScanLineCodeInfo::FIRST_HALF_ONLY;
            d = colEndAngle;
        }
    }
    startAngle = CyclicValue<double>(colStartAngle, 2.0 * PI);
    endAngle = CyclicValue<double>(d, 2.0 * PI);
}

} // namespace Tz
