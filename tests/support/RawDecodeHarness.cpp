/*
 * Drives the raw stream decoder outside a real scan load and keeps what comes out. The constructor
 * derives views, mappers and calibrations from one scanner record; each run() then makes a new
 * reader, feeds it blocks, and drains its finished sections through workerPass(). Each section is
 * first handed to the calibration under writeLock_ and then read point by point into sections.
 * Draining happens on a worker thread, or on the calling thread after each block, and run()
 * returns after the worker has been joined.
 */
#include "RawDecodeHarness.h"

#include "bus/ScanAreaEvaluation.h"
#include "bus/ScanDataStreamsData.h"
#include "core/ScanPolar.h"

#include "host/testkit/RecordBuilder.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace kelvo::test {

// Works in two stages, because the row values depend on mappers that themselves need a hardware
// view of the record. The single row given to size() is provisional; the real count is set at the
// end.
Kr_1_1::SmartPtr<Tz::ScannerParam> makeRawScanRecord(const RawScanSpec& s)
{
    Kr_1_1::SmartPtr<Tz::ScannerParam> rec = host::scanner::RecordBuilder::v6()
                                                 .sensorType(s.sensorType)
                                                 .calibVersion(s.calibVersion)
                                                 .encoderSteps(static_cast<int>(s.pulses), s.horizontalPulses)
                                                 .triggerSubsample(static_cast<int>(s.subsample))
                                                 .triggerOffset(s.triggerOffset)
                                                 .oversample(s.oversample)
                                                 .range(s.range)
                                                 .rowAngles(s.rowStartAngle, s.rowEndAngle)
                                                 .colAngles(s.colStartAngle, s.colEndAngle)
                                                 .size(1, s.columns)
                                                 .build();
    Kr_1_1::SmartPtr<Tz::ScannerHW> hw(new Tz::ScannerHW(rec));
    {
        // These mappers serve to find the first row of each half and are dropped with the block. A
        // second set is built below, after the indices have been stored in the hardware view.
        const Tz::EncoderAngleMappers plain(Kr_1_1::SmartPtr<const Tz::ScannerHW>(hw.get()));
        const auto c = plain.getRowToTheta();
        uint32_t first[2] = {0, 0};
        Tz::ScanAreaEvaluation::computeIndecesOfFirstRows(c->getEncoderAngleMapper(), c->getSubsampling(),
                                                          hw->getTriggerOffset(), first, true);
        hw->setEncoderIndexOfFirstRow(0, first[0]);
        hw->setEncoderIndexOfFirstRow(1, first[1]);
    }
    const Tz::EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const Tz::ScannerHW>(hw.get()));
    uint32_t first = 0, last = 0;
    mappers.getRowToTheta()->computeIncludingRowRange(s.rowStartAngle, s.rowEndAngle, first, last);
    Tz::ScanViewDef view(rec);
    view.setOffsetOfFirstSavedRow(first);
    // Both ends are included, hence the + 1: first 10 and last 12 make 3 rows.
    view.setNumRows(static_cast<int32_t>(last - first + 1));
    return rec;
}

RawDecodeHarness::RawDecodeHarness(Kr_1_1::SmartPtr<Tz::ScannerParam> rec) : record(std::move(rec))
{
    // The body uses the member record, since the parameter rec has been moved from and is empty.
    hardware = Kr_1_1::SmartPtr<Tz::ScannerHW>(new Tz::ScannerHW(record));
    view = Kr_1_1::SmartPtr<const Tz::ScanViewDef>(new Tz::ScanViewDef(record));
    mappers = std::make_unique<Tz::EncoderAngleMappers>(Kr_1_1::SmartPtr<const Tz::ScannerHW>(hardware.get()));
    mappers->getRowToTheta()->computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), firstRow,
                                                       lastRow);

    scanInfo.hasRawStreams = true;
    scanInfo.isLoading = true;
    scanInfo.sizeCols = view->getNumCols();
    scanInfo.sizeRows = view->getNumRows();
    scanInfo.oSizeRows = 0;
    scanInfo.hasSubsampledData = false;
    scanInfo.loadSubsample = Kr_1_1::SVec2d<int>(1, 0);
    scanInfo.record = Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get());
    scanInfo.viewDef = view;
    scanInfo.polarPrototype = std::make_shared<Tz::ScanElevationPolar3d<double>>();
    // The angular calibration receives the address of scanInfo, so the fields are filled in before
    // this point. As a member declared ahead of calib, scanInfo is also destroyed after the
    // harness drops its calib pointer.
    calib = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(new Tz::Scan2DataCalib(&scanInfo));
    calib->setupCache(view, &scanInfo, scanInfo.loadSubsample);

    distCalib = Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>(new Tz::Scan2DataDistCalib());
    distCalib->adjustParamTo(Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get()));
    distCalib->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(calib.get()));
    // Preparation comes last, once the distance calibration has both the record's parameters and
    // the angular calibration.
    distCalib->prepareForCalibration(false);
}

RawDecodeHarness::~RawDecodeHarness() = default;

void RawDecodeHarness::initReader(const RawDecodeOptions& o)
{
    // Each run gets a new reader, so no queued sections or completed flag carry over from the run
    // before.
    reader_ = Kr_1_1::SmartPtr<Tz::ScanDataStreamReader>(new Tz::ScanDataStreamReader());
    for (Tz::VarnelBusLiteMessageProcessor* p : o.processors)
        reader_->addProcessor(p);
    Tz::ScanDataStreamReader::ColOperationMode mode{};
    Tz::CyclicValue<double> a, b;
    bool full = false;
    Tz::ScanDataStreamReader::computeColOperationMode(view->getColStartAngle(), view->getColEndAngle(), mode, a, b,
                                                      full);
    // The test is on whether a value was given, not on the number, so an explicit 0 is passed on.
    // Left unset, the record's oversample is used, which is 1 for a default RawScanSpec.
    const uint32_t noise = o.noiseCompression ? *o.noiseCompression : static_cast<uint32_t>(hardware->getOversample());
    const auto type = o.evaluationType ? *o.evaluationType
                                       : static_cast<Tz::ScannerHWBase::DistanceEvaluationType>(
                                             hardware->getDistanceEvaluationType());
    // The column count covers both scan halves, so half of it is passed: 200 for 400 columns.
    reader_->init(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(calib.get()),
                  Kr_1_1::SmartPtr<const Tz::Scan2DataDistCalib>(distCalib.get()), mappers->getHorAngleCoverter(),
                  mappers->getRowToTheta(), view->getOffsetOfFirstSavedRow(),
                  static_cast<uint64_t>(view->getNumCols() / 2), view->getRowStartAngle(), view->getRowEndAngle(),
                  view->getColStartAngle(), view->getColEndAngle(), mode, o.subsampling, noise, full,
                  hardware->getLimitedRangeTRAVO(), o.maxReflectance, o.calibrationParameter, o.sensorVersion, type,
                  o.jumps, o.cameraSensorKind, full);
}

// Called with writeLock_ held, and for a whole batch before any of its points are read, so that
// the calibrated values are computed with the reference data of those lines in place.
void RawDecodeHarness::handToCalibration(const Tz::ScanLineDistSection& s)
{
    const int k = static_cast<int>(s.getProposedColumn());
    calib->setHorAngleAndIndex(k, s.getHorAngles(), s.getHorEncoderIndex(),
                               s.getScanHalf() != Tz::FIRST_SCAN_HALF ? 3 : 1);
    calib->setDualColorReferenceData(static_cast<size_t>(k), s.getDualColorReferenceData());
    std::pair<double, double> reference(s.getReferenceData().getDistance(), s.getReferenceData().getReflection());
    // Converts the pair in place; the distance used below is the converted one.
    distCalib->convertRaw2Basic(reference, 0.0);
    const double range = hardware->getRange();
    // Wraps the reference distance into the range: with 153.5, a distance of 160.0 becomes 6.5. A
    // range of 0 or less skips this, as fmod by zero would give NaN.
    const double distance = range > 0.0 ? std::fmod(reference.first, range) : reference.first;
    calib->setReferenceData(static_cast<size_t>(k), distance, s.getMeanRefRefl());
    if (!s.getEncoderMeasures().empty())
        calib->setEncoderMeasures(k, s.getEncoderMeasures(), reader_->getHorAngleConv().get());
    calib->setAutomationTime(k, s.getAutomationTimeFrom(), s.getAutomationTimeTo());
}

void RawDecodeHarness::recordSection(const Kr_1_1::SmartPtr<Tz::ScanLineDistSection>& s)
{
    RecordedSection r;
    r.section = s;
    // One entry per section point, valid or not, so index k means the same point in both.
    r.points.resize(s->size());
    for (uint64_t k = 0; k < s->size(); ++k) {
        RecordedPoint& p = r.points[k];
        p.raw = s->getPoints()[k];
        double d = 0.0;
        int refl = 0, raw = 0;
        // Only the validity is kept from this call; the stored distance and reflectances are those
        // getScanPt() writes below.
        p.valid = s->getCalibratedDistanceAndRefl(k, d, refl, raw, 0.0);
        const Tz::ScanLineDistSection::ScanPoint& xyz = s->getScanPt(k, p.distance, p.reflectance, p.rawReflectance);
        p.xyz = xyz.position();
    }
    sections.push_back(std::move(r));
}

bool RawDecodeHarness::workerPass(bool threaded, bool& done)
{
    std::vector<Kr_1_1::SmartPtr<Tz::ScanLineDistSection>> batch;
    {
        const std::lock_guard<std::mutex> lock(writeLock_);
        Tz::ScanDataStreamReader::SectionList& queue = reader_->finishedSections;
        // Takes sections from the front, at most 10 per pass: 23 queued sections go out as 10, 10
        // and 3, and a fourth pass finds the queue empty.
        while (batch.size() < 10 && !queue.empty()) {
            batch.push_back(queue.front());
            queue.pop_front();
        }
        if (batch.empty()) {
            // Judged under the lock and only on an empty queue. The completed flag is set under
            // the same lock after feeding ends, so sections still queued at that moment are
            // drained before the worker stops. Without a worker, an empty queue ends the pass at
            // once.
            done = !threaded || reader_->isReadInCompleted();
            return false;
        }
        for (const auto& s : batch)
            handToCalibration(*s);
    }
    // Outside the lock, so the feeding thread can go on publishing while points are calculated.
    for (const auto& s : batch)
        recordSection(s);
    return true;
}

template <class Feed>
uint64_t RawDecodeHarness::runWith(const RawDecodeOptions& o, Feed&& feed)
{
    // Cleared, and the reader made, before the worker starts, because the worker uses both from
    // its first pass.
    sections.clear();
    initReader(o);
    std::thread worker;
    if (o.threaded) {
        worker = std::thread([this] {
            bool done = false;
            while (!done) {
                // Sleeps only when the queue was empty but reading goes on; after a non-empty
                // batch it tries again immediately.
                if (!workerPass(true, done) && !done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // The worker ends once read-in is completed, also when feeding fails.
    struct Finish {
        RawDecodeHarness& h;
        std::thread& worker;
        // Declared after worker, this guard is destroyed first, also during an exception.
        // Destroying a std::thread that is still joinable would end the program.
        ~Finish()
        {
            {
                const std::lock_guard<std::mutex> lock(h.writeLock_);
                h.reader_->setReadInCompleted(true);
            }
            // The lock is released by now. Joining while holding it would deadlock with a worker
            // waiting for it in workerPass().
            if (worker.joinable())
                worker.join();
        }
    } finish{*this, worker};

    uint64_t blocks = 0;
    feed([&](const std::vector<uint8_t>& block) {
        if (o.threaded) {
            // As the loader does with workers: decoded outside the lock, handed over under it.
            reader_->decodeStreamData(block, o.callback);
            const std::lock_guard<std::mutex> lock(writeLock_);
            reader_->publishDecodedSections();
        } else {
            // The lock ends with this branch, as workerPass() below takes the same mutex, which is
            // not recursive.
            const std::lock_guard<std::mutex> lock(writeLock_);
            reader_->processStreamData(block, o.callback);
        }
        ++blocks;
        bool done = false;
        if (!o.threaded)
            while (workerPass(false, done)) {
            }
    });
    return blocks;
}

uint64_t RawDecodeHarness::run(const Kr_1_1::String& folder, const Tz::RawScanPaths& paths, const RawDecodeOptions& o)
{
    return runWith(o, [&](auto&& process) {
        Tz::ScanDataStreamsData data(folder, paths);
        // 0: blocks as large as a stream is likely to be.
        const uint64_t block = o.blockSize == 0 ? uint64_t{1} << 26 : o.blockSize;
        // The returned count is the number of successful reads, and each one is processed before
        // the next.
        while (data.readData(block))
            process(data.getBuffer());
    });
}

uint64_t RawDecodeHarness::run(const std::vector<uint8_t>& bytes, const RawDecodeOptions& o)
{
    return runWith(o, [&](auto&& process) {
        // For empty input with blockSize 0 the step is 0 as well, but the loop is not entered and
        // the result is 0 blocks.
        const uint64_t step = o.blockSize == 0 ? bytes.size() : o.blockSize;
        std::vector<uint8_t> block;
        for (uint64_t pos = 0; pos < bytes.size(); pos += step) {
            // The last block may be shorter: 150000 bytes in steps of 65536 give two full blocks
            // and one of 18928.
            const uint64_t n = std::min<uint64_t>(step, bytes.size() - pos);
            block.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                         bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
            process(block);
        }
    });
}

} // namespace kelvo::test
