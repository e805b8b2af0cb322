// The raw loader: the stream reader over the numbered raw data streams, fed in 64 KiB blocks
// (with line workers on threads of their own, parsed on the calling thread while a section
// stage builds the sections of the lines parsed before and hands them over under the scan
// write lock), the line workers (inline or on functor threads), the signature
// check, the workers' results and statistics, GPS, pictures and the column trimming.
#include "scan/Scan2DataBase.h"

#include "bus/AutomationData.h"
#include "bus/EncoderAngleMappers.h"
#include "bus/FileFromDataStreamParser.h"
#include "bus/JumpCorrection.h"
#include "bus/reader/ScanDataStreamReader.h"
#include "bus/ScanDataStreamsData.h"
#include "bus/VBLMessageSaver.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Picture.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/services/FunctorThread.h"
#include "host/services/ThreadLocalStorage.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "core/RawScanPaths.h"
#include "scan/LoadExtensions.h"
#include "scan/ScanLocks.h"
#include "scan/load/LoadLog.h"
#include "scan/load/RawLoadParams.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace Tz {

namespace {

// Progress, the cancel check and, without worker threads, the conversion of lines come once per
// block, so this size sets how long each of them can lag behind the reading.
constexpr uint64_t BLOCK_BYTES = 65536;
constexpr const char* RAW_LOAD = "Tz::Scan2DataBase::loadDataFromScanDataStream";

// Attributes of the sensor field.
constexpr uint32_t PHASE_REFERENCE_ATTR = 183, SENSOR_NUMBER_ATTR = 184, SENSOR_TYPE_ATTR = 28,
                   PROCESSING_OPTION_ATTR = 51;
constexpr uint32_t CAP_SWITCH_ATTR = 110, CAP_SELECT_ATTR = 202, CAP_OTHER_ATTR = 193, CAP_ATTR = 209;
// Attributes of the PC field, the record and the camera field.
constexpr uint32_t JUMPS_ATTR = 31, GPS_SWITCH_ATTR = 77;
constexpr uint32_t RECORD_GPS_ATTR = 73, RECORD_GPS_TEXT_ATTR = 72;
constexpr uint32_t HDR_MODE_ATTR = 52, LEAVE_OUT_ATTR = 49;

// Results fall into three kinds here: 0, errors for which toErrorResult gives a nonzero value, and
// other nonzero codes that a later error may still replace. The merging rules rest on this split.
bool isError(int code) { return toErrorResult(code) != 0; }

// One functor runs per worker thread. It converts lines into its own statistics and result, so no
// two workers write to the same ones; the load reads both after the threads have been joined.
class LoadDataFromScanDataStreamFunctor : public GenericFunctorReturn {
public:
    LoadDataFromScanDataStreamFunctor(Kr_1_1::SmartPtr<Scan2DataBase> scan, Kr_1_1::SmartPtr<ScanDataStreamReader> reader,
                                      DWORD callerThread, const ScanStatisticsEvaluation& eval, double distBinWidth)
        : GenericFunctorReturn(eval, distBinWidth), scan_(std::move(scan)), reader_(std::move(reader)),
          callerThread_(callerThread)
    {
    }

    void run() override
    {
        scan_->addLoadingThread();
        // The guard is built after addLoadingThread has returned and takes the registration back
        // on every way out of run, also when the conversion throws.
        struct Unregister {
            Scan2DataBase& s;
            ~Unregister() { s.removeLoadingThread(); }
        } unregister{*scan_};
        // An exception must not leave the thread's function. It becomes this worker's result
        // instead, and the load meets it when it goes through the workers after the join.
        try {
            result = scan_->convertScanLineSections(*reader_, true, statistics, evaluation);
        } catch (const std::exception& e) {
            loadlog::entry(host::log::Warning, Kr_1_1::String(L"Line worker failed: ") + Kr_1_1::String(e.what()),
                           __LINE__, RAW_LOAD);
            result = RESULT_EXCEPTION;
        }
    }

private:
    // The functor holds references of its own to the scan and the reader, so both live at least as
    // long as the functor that works on them.
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    Kr_1_1::SmartPtr<ScanDataStreamReader> reader_;
    [[maybe_unused]] DWORD callerThread_;
};

// The reader's second step on a thread of its own: the parsed lines' sections, built in block
// order while the calling thread parses the next blocks, each batch handed over to the line
// workers under the scan write lock. A few batches wait at most, so the parser runs ahead of
// it by no more than that.
class SectionStage {
public:
    SectionStage(ScanDataStreamReader& reader, Scan2DataBase& scan) : reader_(reader), scan_(scan)
    {
        // The thread uses the mutex, both conditions and the queue at once. It is started in the
        // constructor body, when these members exist; keep it out of the initialiser list unless
        // the declaration order still ensures that.
        thread_ = std::thread([this] { run(); });
    }
    SectionStage(const SectionStage&) = delete;
    SectionStage& operator=(const SectionStage&) = delete;
    ~SectionStage() { finish(); }

    void push(ScanDataStreamReader::LineBatch&& lines)
    {
        // An empty batch would wake the stage for nothing and use up one of the waiting places.
        if (lines.empty())
            return;
        std::unique_lock lock(mutex_);
        // Blocks the parsing thread while 8 batches wait; the ninth goes in as soon as run has
        // taken one out. The stage may be building one more batch at that time, which is no longer
        // counted.
        room_.wait(lock, [&] { return waiting_.size() < MAX_WAITING; });
        waiting_.push_back(std::move(lines));
        ready_.notify_one();
    }

    // Builds what is still waiting and ends the thread. False when building failed: the
    // sections from there on are missing.
    bool finish()
    {
        // The joinable test makes a second call harmless: after the load has called finish itself,
        // the destructor's call finds no thread to join and just returns the outcome.
        if (thread_.joinable()) {
            {
                // The lock ends before the join. Joining with the mutex held would never return,
                // because run needs the same mutex to see done_.
                const std::lock_guard lock(mutex_);
                done_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        return !failed_;
    }

private:
    static constexpr size_t MAX_WAITING = 8;

    void run()
    {
        for (;;) {
            ScanDataStreamReader::LineBatch lines;
            {
                std::unique_lock lock(mutex_);
                // Wakes for work or for the end. With done_ set and batches still waiting, the
                // loop goes on taking them, and it returns once the queue is empty, so nothing
                // pushed before finish is left behind.
                ready_.wait(lock, [&] { return done_ || !waiting_.empty(); });
                if (waiting_.empty())
                    return;
                lines = std::move(waiting_.front());
                waiting_.pop_front();
                room_.notify_one();
            }
            // After a failure the batches are still taken out but thrown away. If the thread ended
            // instead, a parser waiting in push for room would never be woken.
            if (failed_)
                continue;
            try {
                // The sections are built without the scan lock and the lock is taken just for
                // handing them over, so the rest of the scan is not held up during the building.
                // One thread does both steps, which keeps the block order.
                reader_.buildSections(lines, nullptr);
                ScanWriteLockGuard wl(&scan_);
                reader_.publishDecodedSections();
            } catch (const std::exception& e) {
                failed_ = true;
                loadlog::entry(host::log::Warning,
                               Kr_1_1::String(L"Building the scan line sections failed: ") + Kr_1_1::String(e.what()),
                               __LINE__, RAW_LOAD);
            }
        }
    }

    // Plain references: the reader and the scan must outlive the stage. In the load this holds
    // because the stage is a local declared after the reader.
    ScanDataStreamReader& reader_;
    Scan2DataBase& scan_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<ScanDataStreamReader::LineBatch> waiting_;
    bool done_ = false;
    // Written by the stage's thread only; read after the join.
    bool failed_ = false;
    std::thread thread_;
};

// The jump list is stored signed but wanted unsigned. Values keep their bits, so a stored -1
// arrives as 4294967295.
std::vector<uint32_t> unsignedList(const std::vector<int32_t>& v)
{
    std::vector<uint32_t> out;
    out.reserve(v.size());
    for (int32_t x : v)
        out.push_back(static_cast<uint32_t>(x));
    return out;
}

} // namespace

int computeReflectanceCap(AttrContainer* s)
{
    if (!s)
        return 2047;
    const bool on = s->getAttrValue<bool>(CAP_SWITCH_ATTR);
    const int select = on ? s->getAttrValue<int32_t>(CAP_SELECT_ATTR) : s->getAttrValue<int32_t>(CAP_OTHER_ATTR);
    // With 110 set, 202 at 1500 and 209 at 1800 the cap is 1500. With 202 at 2046 and 193 at 1900
    // the minimum is first 1800, and then 193 replaces it, so the cap is 1900 although it lies
    // above 209.
    int cap = std::min(select, s->getAttrValue<int32_t>(CAP_ATTR));
    if (on && s->getAttrValue<int32_t>(CAP_SELECT_ATTR) >= 2046)
        cap = s->getAttrValue<int32_t>(CAP_OTHER_ATTR);
    if (cap == 0)
        cap = 2046;
    // Attribute 209 is both the upper limit read above and the place for the result, so a call
    // changes what the next one starts from: 193 at 1000 and 209 at 2000 leave 209 at 1000. The
    // caller needs write access to the field.
    s->set<int32_t>(CAP_ATTR, cap);
    return cap;
}

int mergeLoaderResult(int running, int next)
{
    // A step that ended with 0 says nothing new, so a 23 from an earlier block survives later
    // blocks that went well.
    if (next == 0)
        return running;
    if (isError(next) && !isError(running))
        return next;
    // Reached when next is no error or running already is one. 0, then 23, then 24 gives 24; a
    // running error keeps its place, and so does a running code other than 0, 23 and 24 against a
    // next one that is no error.
    if (!isError(running) && (running == 0 || running == 23 || running == 24))
        return next;
    return running;
}

int Scan2DataBase::loadDataFromScanDataStream(ScanStatistics& stats, const ScanStatisticsEvaluation& eval)
{
    // 1. Inline unless the host allows several loading threads and nothing holds this thread.
    bool contextHeld = false;
    {
        AllocMain peek(false);
        contextHeld = peek.isHeld() && peek.getContext() && peek.getContext()->holdCount() > 1;
    }
    bool loaderMarker = false;
    if (ThreadData* td = ThreadLocalStorage::the())
        if (ThreadData::Data* d = td->getData())
            loaderMarker = d->loaderMarker != 0;
    const bool infoLocked = scanInfos() && (scanInfos()->isThreadLocked(PtDataAccess::LOCK_EXCLUSIVE) ||
                                            scanInfos()->isThreadLocked(PtDataAccess::LOCK_READ) ||
                                            scanInfos()->isThreadLocked(PtDataAccess::LOCK_WRITE));
    // Stays at 1, which means inline conversion, when the application settings are not an
    // AppInterface.
    int loadingThreads = 1;
    {
        AllocMain hold(true);
        if (auto* app = dynamic_cast<AppInterface*>(Models::getApplicationSettings().get()))
            loadingThreads = app->getNumLoadingThreads();
    }
    // With threads, this thread later waits for the workers to end. If it held a lock that a
    // worker needs, both would wait for each other, so any of the three signs of a held context or
    // lock turns the load inline, whatever the number of threads allowed.
    const bool threaded = loadingThreads > 1 && !contextHeld && !loaderMarker && !infoLocked;

    // 2.
    const std::shared_ptr<RawScanPaths> paths = getRawScanDataPaths();
    if (!paths)
        return 89;

    // 3-4. The preconditions first, so that a refused run keeps the last load's messages.
    Kr_1_1::SmartPtr<ScanViewDef> view;
    Kr_1_1::SmartPtr<ScannerHW> hw;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d;
    Kr_1_1::SmartPtr<Scan2DataCalib> c;
    {
        // The four references are taken under one lock, so they belong to the same state of the
        // scan, and they keep the objects alive should a member be replaced during the load. Only
        // the calibration may be null from here on; a missing view, hardware or distance
        // calibration ends the load with 3.
        ScanWriteLockGuard wl(this);
        view = viewDef;
        hw = hardware;
        d = distCalib;
        c = calib;
    }
    if (!view || !hw || !d)
        return 3;

    ScanDataStreamsData data(fileInfo.stringPath, *paths);
    ProgressBar bar(loadlog::hostText(hasSubsampledData() ? 793 : 792) + Kr_1_1::String(L":"));
    Kr_1_1::SmartPtr<ScanDataStreamReader> reader(new ScanDataStreamReader());
    {
        ScanWriteLockGuard wl(this);
        // New objects for each load, so nothing from the last one mixes in. The reader is given
        // plain pointers to them while the scan's members hold the references, so these members
        // must not be replaced while the reader is parsing.
        automationData = Kr_1_1::SmartPtr<AutomationData>(new AutomationData());
        messageSaver = Kr_1_1::SmartPtr<VBLMessageSaver>(new VBLMessageSaver());
        fileParser = Kr_1_1::SmartPtr<FileFromDataStreamParser>(new FileFromDataStreamParser());
        reader->addProcessor(automationData.get());
        reader->addProcessor(messageSaver.get());
        reader->addProcessor(fileParser.get());
    }
    for (VarnelBusLiteMessageProcessor* p : getCustomVBLProcessors())
        reader->addProcessor(p);

    // 5.
    ScanDataStreamReader::ColOperationMode mode{};
    CyclicValue<double> colA, colB;
    bool allColumns = false;
    double rowStart, rowEnd;
    uint64_t firstSavedRow;
    int viewCols;
    {
        ScanWriteLockGuard wl(this);
        ScanDataStreamReader::computeColOperationMode(view->getColStartAngle(), view->getColEndAngle(), mode, colA,
                                                      colB, allColumns);
        rowStart = view->getRowStartAngle();
        rowEnd = view->getRowEndAngle();
        firstSavedRow = view->getOffsetOfFirstSavedRow();
        viewCols = view->getNumCols();
    }
    const SVec2i subsample = validateLoadSubsample();
    d->prepareForCalibration(!(useOldDistCalib && oldDistCalib));

    double phaseReference = 0.0;
    uint32_t sensorNumber = 0;
    // These values stand when the scan has no sensor field: processing option 1 and the cap of
    // 2047 that computeReflectanceCap also gives without one.
    int sensorTypeCode = 0, processingOption = 1, cap = 2047;
    JumpsCorrectionParameters jumps;
    {
        PtDataAccessLock lock(scanInfos().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<SensorFieldPhaseShift> sensor =
            scannerParam ? scannerParam->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD)
                         : Kr_1_1::SmartPtr<SensorFieldPhaseShift>();
        if (sensor) {
            phaseReference = sensor->getAttrValue<double>(PHASE_REFERENCE_ATTR);
            sensorNumber = static_cast<uint32_t>(sensor->getAttrValue<int32_t>(SENSOR_NUMBER_ATTR));
            sensorTypeCode = sensor->getAttrValue<int32_t>(SENSOR_TYPE_ATTR);
            processingOption = sensor->getAttrValue<int32_t>(PROCESSING_OPTION_ATTR);
            // This call writes attribute 209 back into the field, so it belongs inside the
            // exclusive lock and not among plain reads.
            cap = computeReflectanceCap(sensor.get());
        }
        if (scannerParam)
            if (const Kr_1_1::SmartPtr<PcField> pc = scannerParam->getField<PcField>(ScannerParam::PC_FIELD))
                jumps.fillFromVector(unsignedList(attrIntVectorValue(pc->getAttribute(JUMPS_ATTR))));
    }
    const EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const ScannerHW>(hw.get()));
    // Number of columns in the first half. Without a calibration it is half the view's columns,
    // 5001 giving 2500; the same holds for sensor types above 14 whose calibration has fewer lines
    // than the view has columns, if the switch is on. Otherwise it is the calibration's last index
    // plus one, 2499 giving 2500. The max with 0 keeps a negative count from becoming a huge
    // unsigned one.
    uint64_t firstHalfColumns;
    if (!c || (hw->getSensorType() > 14 && c->getNumScanLines() < static_cast<uint64_t>(std::max(viewCols, 0)) &&
               loadHalvesFromColumnCount))
        firstHalfColumns = static_cast<uint64_t>(std::max(viewCols, 0) / 2);
    else
        firstHalfColumns = static_cast<uint64_t>(c->getIndexEndFirstHalf() + 1);
    // The reader's tables are built on as many threads as the load may use.
    tbb::task_arena arena(threaded ? loadingThreads : 1);
    // execute returns when init is done, so the lambda may capture the locals by reference.
    arena.execute([&] {
        reader->init(Kr_1_1::SmartPtr<const Scan2DataCalib>(c.get()), Kr_1_1::SmartPtr<const Scan2DataDistCalib>(d.get()),
                     mappers.getHorAngleCoverter(), mappers.getRowToTheta(), firstSavedRow, firstHalfColumns, rowStart,
                     rowEnd, colA.getValue(), colB.getValue(), mode, subsample,
                     static_cast<uint32_t>(std::max(hw->getOversample(), 0)), allColumns, hw->getLimitedRangeTRAVO(), cap,
                     phaseReference, sensorNumber,
                     static_cast<ScannerHWBase::DistanceEvaluationType>(
                         ConstScannerHW::getDistanceEvaluationType(ConstScannerHW::sensorTypeIntToEnum(sensorTypeCode))),
                     jumps, static_cast<uint32_t>(processingOption), allColumns);
    });

    // 6.
    std::unique_ptr<VarnelBusLiteMessageProcessor> inclinometer;
    {
        ScanWriteLockGuard wl(this);
        // A buffer that is already there is kept; a new one is made just when the scan has none.
        if (!inclinationDataBuffer)
            inclinationDataBuffer = Kr_1_1::SmartPtr<NodeBuffer>(new NodeBuffer());
    }
    if (const LoadExtensions ext = loadExtensions(); ext.inclinationProcessor) {
        Kr_1_1::SmartPtr<ScannerParam> blank(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
        blank->init(Kr_1_1::CreateType(0), nullptr);
        inclinometer = ext.inclinationProcessor(blank, getInclinationDataBuffer());
        reader->addProcessor(inclinometer.get());
    }

    // 7.
    const double distBinWidth = eval.wantDistStat ? stats.distStat.binWidth : 0.1;
    // The counters and the per-column marks must be reset before the first worker starts. The
    // loaded and dropped counts set the final number of columns at the end, and leftovers from an
    // earlier load would falsify it.
    loadedColumnCount.store(0);
    droppedColumnCount.store(0);
    lostColumnCount.store(0);
    {
        ScanWriteLockGuard wl(this);
        loadColumnsTaken.assign(static_cast<size_t>(std::max(numCols, 0)), 0);
    }

    // 8.
    std::vector<Kr_1_1::SmartPtr<LoadDataFromScanDataStreamFunctor>> workers;
    std::unique_ptr<FunctorThreadSync> sync;
    int result = 0;
    // Ends the workers on every path: read-in completed, then the sync's wait.
    struct WorkerStop {
        ScanDataStreamReader& reader;
        Scan2DataBase& scan;
        std::unique_ptr<FunctorThreadSync>& sync;
        // The flag comes before the join, since workers that still expect sections might not end.
        // Resetting sync makes a repeated call harmless: the load calls this itself and the
        // destructor calls it once more.
        void now()
        {
            {
                ScanWriteLockGuard wl(&scan);
                reader.setReadInCompleted(true);
            }
            if (sync) {
                sync->join();
                sync.reset();
            }
        }
        ~WorkerStop()
        {
            // An exception that leaves a destructor ends the program, so it is swallowed here. The
            // explicit calls of now() in the load still let it through.
            try {
                now();
            } catch (...) {
            }
        }
    } stop{*reader, *this, sync};
    if (threaded) {
        sync = std::make_unique<FunctorThreadSync>(false);
        for (int i = 0; i < loadingThreads; ++i) {
            Kr_1_1::SmartPtr<LoadDataFromScanDataStreamFunctor> f(new LoadDataFromScanDataStreamFunctor(
                Kr_1_1::SmartPtr<Scan2DataBase>(this), reader, GetCurrentThreadId(), eval, distBinWidth));
            // This list keeps the functors alive after their threads are gone, so that results and
            // statistics can be collected from them.
            workers.push_back(f);
            Kr_1_1::SmartPtr<FunctorThread> t(new FunctorThread(true));
            t->addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor>(f.get()));
            char text[64];
            std::snprintf(text, sizeof text, "Spawning Functor %llx to new thread.",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(f.get())));
            loadlog::entry(host::log::Trace, Kr_1_1::String(text), __LINE__, RAW_LOAD);
        }
    }

    // 9.
    bool cancelled = false;
    // Declared after stop, so that it has ended before the workers are told the read-in is over.
    std::unique_ptr<SectionStage> sections = threaded ? std::make_unique<SectionStage>(*reader, *this) : nullptr;
    while (data.readData(BLOCK_BYTES)) {
        if (threaded) {
            // Parsed outside the lock; the section stage builds and hands over while the next
            // block is parsed.
            sections->push(reader->parseStreamData(data.getBuffer()));
        } else {
            ScanWriteLockGuard wl(this);
            reader->processStreamData(data.getBuffer(), nullptr);
        }
        // Inline, the lines of each block are converted right after it was parsed, outside the
        // lock scope above and straight into the caller's statistics. The workers list stays empty
        // then, and there is nothing to merge later.
        if (!threaded)
            result = mergeLoaderResult(result, convertScanLineSections(*reader, false, stats, eval));
        // Tested after the block has been handled, so a cancelled load ends on a whole block. A
        // request to unload the scan counts the same as the user's skip.
        cancelled = ProgressBar::isOperationSkipped() || (pointSetFlags.load() & PS_UNLOAD_REQUESTED) != 0;
        const int cols = numCols;
        // Reading fills the bar up to 90, the load progress up to 1. With 1000 columns read, a
        // subsample of 2 and 4000 columns, p is 45 and the load progress 0.5. Zero columns give 0
        // instead of a division by zero.
        const double p = cols > 0 ? static_cast<double>(reader->getColumnsCount()) * 90.0 * subsample.x / cols : 0.0;
        ProgressBar::progress(p);
        setLoadProgress(p / 90.0);
        if (signatureRevision == 0 && reader->getSignatureRevision() != 0)
            signatureRevision = static_cast<int>(reader->getSignatureRevision());
        if (cancelled)
            break;
    }

    // 10-11. The signature decides before the workers' results count.
    if (sections && !sections->finish())
        result = mergeLoaderResult(result, RESULT_EXCEPTION);
    uint64_t undecoded = 0;
    {
        // The section stage has been finished by now, so the last sections are handed over before
        // the workers learn that no more will come.
        ScanWriteLockGuard wl(this);
        reader->setReadInCompleted(true);
        undecoded = reader->getUndecodedBytes();
    }
    // The load goes on with the frames that were whole; the cut is said.
    if (undecoded > 0 && !cancelled)
        loadlog::entry(host::log::Warning,
                       Kr_1_1::String(L"Raw scan data ends inside a frame: the last ") +
                           Kr_1_1::String::number(undecoded) + Kr_1_1::String(L" bytes were not decoded"),
                       __LINE__, RAW_LOAD);
    // The layout counts as signed when a revision is known from the scan or the stream; failing
    // that, format 1 is looked up in the file for the element's stream.
    bool signedLayout = signatureRevision != 0;
    if (!signedLayout && paths->getFormatNumber() == 1) {
        const Kr_1_1::String element =
            ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + ModelStrings::key(52);
        signedLayout = StgFile::hasStreamDirect(StgName(fileInfo.stringPath), StgName(element));
    }
    const bool localStorage = scannerParam && scannerParam->isLocalStorage();
    if (signedLayout && (localStorage || fileFormatRevision >= 6)) {
        // A failed check returns its own code and drops whatever the workers found, but they are
        // still ended first because they use the reader and the scan.
        const int v = verifyScanSignature();
        if (v != 0) {
            stop.now();
            return v;
        }
    }

    // 12.
    stop.now();

    // 13.
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<PcField> pc =
            scannerParam ? scannerParam->getField<PcField>(ScannerParam::PC_FIELD) : Kr_1_1::SmartPtr<PcField>();
        // GPS data from the stream is taken when both switches are set and the record's text is
        // still empty, so a text already there is not overridden.
        if (pc && pc->getAttrValue<int32_t>(GPS_SWITCH_ATTR) != 0 &&
            scannerParam->getAttrValue<int32_t>(RECORD_GPS_ATTR) != 0 &&
            scannerParam->getAttrValue<Kr_1_1::String>(RECORD_GPS_TEXT_ATTR).isEmpty()) {
            setGPSData(reader->getGPSData());
            if (PtSetObject* container = getContainer())
                container->setupGPSData();
        }
    }

    // 14.
    for (const auto& w : workers) {
        // Reads what the worker threads wrote, so it must come after the join. Results 0, 23, 0
        // merge the first worker's statistics, set 23 and leave out the third's: once the result
        // is nonzero, no further statistics are merged. An error still replaces a code that is
        // none.
        if (result == 0) {
            result = w->result;
            if (result == 0)
                stats.merge(w->statistics, eval);
        } else if (!isError(result) && isError(w->result)) {
            result = w->result;
        } else if ((result == 23 || result == 24) && w->result != 0) {
            result = w->result;
        }
    }

    // 15.
    if (cancelled) {
        // A cancelled load reports 24 unless something weightier came up; other codes pass through
        // unchanged.
        if (result == 0 || result == 23 || result == 24)
            result = 24;
        return result;
    }
    if (result != 0)
        return result;

    // 16.
    if (const Kr_1_1::SmartPtr<Scan2DataCalib> cc = getCalib())
        cc->evaluateFirstHalf();
    if (getContainer())
        collectPictures(*reader);
    // Pictures have been collected before this test, so a stream without a single column still
    // leaves its pictures in the container before 32 is returned.
    const uint32_t columnsRead = reader->getColumnsCount();
    if (columnsRead == 0)
        return 32;
    if (reader->getNumErrors() > 0 && ((sensorNumber >= 689 && sensorNumber <= 699) || sensorNumber >= 711))
        loadlog::entry(host::log::Warning, Kr_1_1::String(L"Inconsistent encoder or other read error"), __LINE__,
                       RAW_LOAD);
    if (columnsRead < static_cast<uint32_t>(std::max(numCols, 0))) {
        // A stream cut on a frame boundary decodes cleanly; only the column count tells.
        loadlog::entry(host::log::Warning,
                       Kr_1_1::String(L"Raw scan data holds ") + Kr_1_1::String::number(columnsRead) +
                           Kr_1_1::String(L" of the ") + Kr_1_1::String::number(numCols) +
                           Kr_1_1::String(L" columns the scan announces"),
                       __LINE__, RAW_LOAD);
        // Shrinks the scan to what was read, 3000 of 4000 announced columns giving 3000, before
        // the dropped and loaded counts are applied below.
        setNumCols(static_cast<int>(columnsRead), mode != 1 && mode != 2);
    }
    // The order matters: the columns are dropped first, and the minimum is then formed with
    // numCols as that call left it. If dropping fails, the second call is not made.
    if (!dropNumCols(droppedColumnCount.load()) ||
        !setNumCols(std::min(loadedColumnCount.load(), numCols), false))
        return 230;
    // Clears bit 3 and leaves the others, 0x0D becoming 0x05. In the colour mode below the same
    // bit is added when bit 0 is set, 0x01 becoming 0x09.
    dataMode &= ~0x08;
    if (getColorMode() & 0x01)
        setColorMode(getColorMode() | 0x08);
    return 0;
}

// ---- pictures ----------------------------------------------------------------------------------

void Scan2DataBase::collectPictures(ScanDataStreamReader& reader)
{
    // Moves the pictures out of the reader's listener into a named child of the scan's container.
    // The return on an empty list is needed, because the first picture is read below without a
    // further test.
    PictureListener* listener = reader.getColorPictureListener();
    PtSetObject* container = getContainer();
    if (!listener || !container || listener->getNumPictures() == 0)
        return;
    const Kr_1_1::String folderName = ModelStrings::key(7);
    Kr_1_1::SmartPtr<Object> transform;
    {
        AllocMain hold(true);
        FindObject find(folderName, 1, 1);
        if (container->search(find))
            transform = find.getMatch();
        if (!transform) {
            transform = Kr_1_1::SmartPtr<Object>(new Transform());
            transform->setName(folderName);
            container->addChild(transform, Object::ADD_CHILD_36);
        }
    }

    bool hdr = false;
    std::vector<int32_t> leaveOut;
    {
        AllocMain hold(true);
        if (scannerParam)
            if (const Kr_1_1::SmartPtr<CmosCameraField> cam =
                    scannerParam->getField<CmosCameraField>(ScannerParam::CAMERA_FIELD)) {
                hdr = cam->getAttrValue<int32_t>(HDR_MODE_ATTR) != 0;
                leaveOut = cam->getAttrValue<std::vector<int32_t>>(LEAVE_OUT_ATTR);
            }
        if (AttrContainer* table = scannerParam ? scannerParam->getContainer(ScannerParam::EXPOSURE_TABLE_FIELD) : nullptr) {
            const auto ids = table->getAttrValue<std::vector<int32_t>>(1);
            const auto first = table->getAttrValue<std::vector<double>>(2);
            const auto second = table->getAttrValue<std::vector<double>>(3);
            // The three lists run in parallel, so they are used just when their lengths agree.
            // With ids 4 and 7 and exposure times 0.01 and 0.02, picture 7 gets 0.02; for an id
            // listed twice the first entry counts, and a picture not listed keeps its values.
            if (!ids.empty() && ids.size() == first.size() && ids.size() == second.size())
                for (PictureListener::PictureData& p : *listener) {
                    const auto it = std::find(ids.begin(), ids.end(), static_cast<int32_t>(p.pictureId));
                    if (it == ids.end())
                        continue;
                    const size_t i = static_cast<size_t>(it - ids.begin());
                    p.exposureTime = first[i];
                    p.gain = second[i];
                }
        }
    }

    listener->sortPicturesForHDR();
    // Taken after the exposure table was applied and the pictures were sorted. The first picture
    // is thus compared with itself and, if it is kept, starts bracket 0 at index 0.
    double previous = listener->begin()->exposureTime * listener->begin()->gain;
    int bracket = 0, index = 0;
    const LoadExtensions ext = loadExtensions();
    while (listener->getNumPictures() > 0) {
        PictureListener::PictureData p;
        // Each pass takes one picture out of the listener, also when it is then left out, so the
        // loop ends.
        listener->popFront(p);
        // A broken piece or a raw frame would fail to decode on every load.
        if (p.broken || p.raw) {
            loadlog::entry(host::log::Warning,
                           Kr_1_1::String(L"Camera picture ") + p.name +
                               Kr_1_1::String(p.raw ? L" left out: a raw frame, no JPEG"
                                                    : L" left out: a broken piece of a JPEG"),
                           __LINE__, RAW_LOAD);
            continue;
        }
        if (std::find(leaveOut.begin(), leaveOut.end(), static_cast<int32_t>(p.pictureId)) != leaveOut.end())
            continue;
        char text[96];
        std::snprintf(text, sizeof text, "Extract picture from listener. hor=%d,vert=%d",
                      static_cast<int>(p.horizontalEncoder), static_cast<int>(p.verticalEncoder));
        loadlog::entry(host::log::Detail, Kr_1_1::String(text), __LINE__, RAW_LOAD);
        Kr_1_1::SmartPtr<Picture> picture(new Picture());
        picture->init(0, static_cast<const Object*>(nullptr));
        picture->setName(p.name);
        if (ext.fillPicture)
            ext.fillPicture(*picture, p);
        if (hdr) {
            const double product = p.exposureTime * p.gain;
            // A change of more than a tenth against the last kept picture opens a new bracket.
            // Products 0.010, 0.0105 and 0.020 give ratios 1.05 and about 1.9, so the second is
            // index 1 of bracket 0 and the third index 0 of bracket 1. Pictures left out above
            // change neither the counters nor the product compared with.
            if (std::fabs(product / previous - 1.0) > 0.1) {
                ++bracket;
                index = 0;
            }
            Kr_1_1::SmartPtr<HDRParameterField> field(new HDRParameterField());
            field->set<int32_t>(HDRParameterField::INDEX_IN_BRACKET, index);
            field->set<int32_t>(HDRParameterField::BRACKET, bracket);
            if (!picture->setHdrParamField(Kr_1_1::SmartPtr<AttrContainer>(field.get())))
                loadlog::entry(host::log::Warning,
                               Kr_1_1::String(L"Could not append hdrParams to the picture as it does not appear to "
                                              L"have a HDR_PARAM_FIELD"),
                               __LINE__, RAW_LOAD);
            ++index;
            previous = product;
        }
        AllocMain hold(true);
        // Loading a scan again brings the same pictures. One whose name is already in the folder
        // is not added, and the child that is there stays as it is.
        bool present = false;
        for (const auto& child : transform->getChildList())
            if (child && child->getName() == picture->getName())
                present = true;
        if (!present)
            transform->addChild(Kr_1_1::SmartPtr<Object>(picture.get()), Object::ADD_CHILD_48);
    }
}

} // namespace Tz
