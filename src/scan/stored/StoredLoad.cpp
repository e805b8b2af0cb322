// Loading a scan from its stored streams: the colour decision, the stream rectangles, the
// replay of the stored bus messages, and the two halves (the second one on a functor thread
// when nothing the calling thread holds would block it).
#include "scan/stored/StoredLoad.h"

#include "bus/AutomationData.h"
#include "bus/FileFromDataStreamParser.h"
#include "bus/VBLMessageSaver.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/platform/Threads.h"
#include "host/services/FunctorThread.h"
#include "host/services/ThreadLocalStorage.h"
#include "host/storage/ZipExtStream.h"
#include "scan/ScanLocks.h"
#include "scan/stored/StoredLinePipeline.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"
#include "scan/streams/StoredStreamNames.h"

#include <cstdio>
#include <memory>

namespace Tz {

namespace {

// Loads a scan from its stored streams in two halves, one after the other or with the second on a
// functor thread. The main call, made with a negative half, settles the shared state first: it
// merges the data mode, replays the stored messages, decides the colour mode and loads the
// calibration. Either kind of call then opens the streams of its halves and passes them to the
// line pipeline. The functor carries its result, statistics and normals state in members, which
// the main call reads only after the wait; it alone then sets the loaded bits and the normals
// flag.
const char* const SOURCE = "TzScan2DataStored";
const char* const FUNCTION = "Tz::Scan2DataBase::loadDataPrevCorvo2";

// The colour mode holds three pairs of bits: which streams exist, which were loaded and which are
// to be loaded. 0x13 means that both exist and only colour is to be loaded.
constexpr int CM_GREY_AVAILABLE = 0x01;
constexpr int CM_COLOR_AVAILABLE = 0x02;
constexpr int CM_COLOR_LOADED = 0x04;
constexpr int CM_GREY_LOADED = 0x08;
constexpr int CM_LOAD_COLOR = 0x10;
constexpr int CM_LOAD_GREY = 0x20;

constexpr uint32_t SETTING_LOADING_THREADS = 1001;
constexpr uint32_t SETTING_PREFER_COLOR = 26;

// The stream names, fetched once per process.
struct Names {
    Kr_1_1::String grey = StoredStreamNames::streamName(StoredStreamNames::GREY);
    Kr_1_1::String color = StoredStreamNames::streamName(StoredStreamNames::COLOR);
    Kr_1_1::String dist = StoredStreamNames::streamName(StoredStreamNames::DISTANCE);
    Kr_1_1::String normal = StoredStreamNames::streamName(StoredStreamNames::NORMAL);
};
const Names& names()
{
    // Initialisation of a local static is thread safe, so either loading thread may be the first
    // to come here.
    static const Names n;
    return n;
}

int settingsInt(uint32_t index)
{
    Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings();
    return settings ? attrIntValue(fieldAt(settings.get(), index)) : 0;
}

template <class R>
bool passedLastColumn(const R& r)
{
    // The right edge is exclusive: with right = 500 the reader is done at column 499.
    return r.getLastCol() >= r.getRect().right - 1;
}

// A new reader replaces the kept one when it covers something, or when the kept one is done.
template <class R>
void keepOrReplace(std::unique_ptr<R>& kept, std::unique_ptr<R>& fresh, const CRect& rect, bool& replaced)
{
    replaced = false;
    if (!fresh)
        return;
    // An empty rectangle leaves an unfinished reader in place, so the next half goes on reading
    // from it. With nothing kept and an empty rectangle there is still no reader afterwards.
    if (!rect.IsRectEmpty() || (kept && passedLastColumn(*kept))) {
        kept = std::move(fresh);
        replaced = true;
    }
    fresh.reset();
}

// Whether the calling thread holds something a second loading thread would wait for.
bool callerBlocksSecondThread(const Scan2DataBase& scan)
{
    // A true from any of these checks makes the halves load one after the other in the calling
    // thread. Without settings the number reads as 0 and has the same effect.
    if (settingsInt(SETTING_LOADING_THREADS) <= 1)
        return true;
    {
        Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1);
        if (ctx) {
            AllocMain probe(false, ctx);
            if (probe.isHeld() && ctx->holdCount() > 1)
                return true;
        }
    }
    if (ThreadData* td = ThreadLocalStorage::the())
        if (ThreadData::Data* d = td->getData())
            if (d->loaderMarker > 0)
                return true;
    Kr_1_1::SmartPtr<PtDataScan> access = scan.scan();
    // Only locks held by this thread matter: the caller would wait for the second thread while
    // that one waits for the lock.
    if (access)
        for (auto mode : {PtDataAccess::LOCK_READ, PtDataAccess::LOCK_EXCLUSIVE, PtDataAccess::LOCK_WRITE})
            if (access->isThreadLocked(mode))
                return true;
    return scan.areScanInfosReadLocked() || scan.areScanInfosWriteLocked();
}

// What a call for one half found of the normal streams (-1 nothing, 0 none, 1 opened); the
// second half's functor hands it to the main call, which alone sets the flag.
thread_local int lastNormalsState = -1;

std::unique_ptr<std::istream> openElement(Scan2DataBase& scan, const Kr_1_1::String& element)
{
    {
        // Both loading threads set this name, so it is written under the scan's write lock. The
        // lock is dropped before the stream is opened, which keeps the file access outside it.
        ScanWriteLockGuard lock(&scan);
        scan.currentElementName = element;
    }
    auto s = std::make_unique<ZipExtIStream>(scan.fileInfo.stringPath, element);
    // A missing element gives null; the caller decides whether that is an error, as it is for
    // distances but not for normals.
    if (!s->isOpen())
        return nullptr;
    return s;
}

} // namespace

// Must be constructed on the thread that waits for it, whose id is taken here for the progress
// registration in run(). The statistics get the caller's bin width so that the two can be merged.
// The result starts at 1, so a functor that never ran does not report 0.
LoadDataPrevCorvo2Functor::LoadDataPrevCorvo2Functor(Kr_1_1::SmartPtr<Scan2DataBase> s, int h,
                                                     const ScanStatistics& callerStats,
                                                     const ScanStatisticsEvaluation& eval)
    : GenericFunctorReturn(eval, eval.wantDistStat ? callerStats.distStat.binWidth : 0.1), scan(std::move(s)),
      half(h), ownerThreadId(GetCurrentThreadId())
{
    result = 1;
}

void LoadDataPrevCorvo2Functor::run()
{
    state.store(1);
    ProgressBar::ProgressBarControl* bar = ProgressBar::ProgressBarControl::theBar();
    if (ownerThreadId != 0 && bar)
        bar->registerCallingThreadTo(ownerThreadId);
    scan->addLoadingThread();
    int r = 32769;
    // The thread may have loaded before, so a leftover value is cleared; if the load throws, -1 is
    // what remains.
    lastNormalsState = -1;
    // Exceptions end here as 32769, so the lines below run in either case and remove the
    // registrations.
    try {
        r = scan->loadDataPrevCorvo2(half, statistics, evaluation);
    } catch (...) {
        r = 32769;
    }
    // The variable is local to this thread, so its value must be copied into a member for the main
    // call to see it.
    normalsState = lastNormalsState;
    result = r;
    scan->removeLoadingThread();
    if (ownerThreadId != 0 && bar)
        bar->unregisterCallingThreadFrom(GetCurrentThreadId());
    // Written last: whoever reads 2 finds the result, statistics and normals state complete.
    state.store(2);
}

// A negative half is the main call, which prepares the scan and sees to both halves. Otherwise
// just the given half is loaded with what the main call has settled, and neither the colour mode
// nor the normals flag is changed.
int Scan2DataBase::loadDataPrevCorvo2(int half, ScanStatistics& stats, const ScanStatisticsEvaluation& eval)
{
    const Names& nm = names();
    const Kr_1_1::String base = StoredStreamNames::scanFolder();
    const bool mainCall = half < 0;
    auto element = [&](const Kr_1_1::String& name, int h) {
        return base + Kr_1_1::String(L"\\") + StoredStreamNames::elementName(name, h);
    };

    std::unique_ptr<ProgressBar> bar;
    std::vector<int> halves;
    bool parallel = false;
    int colorMode = 0;
    if (mainCall) {
        findAvailableColorGreyStreams();
        const bool sub = hasSubsampledData();
        Kr_1_1::String title(sub ? L"Loading subsampled scan:" : L"Loading scan:");
        if ((dataMode & 0x04) && getDistCalib())
            title = Kr_1_1::String(L"Loading scan with calibration:");
        bar = std::make_unique<ProgressBar>(title);
        ProgressBar::setTotalNum(sub ? oSizeCols() : numCols);
        halves = {0, 1};
        parallel = !callerBlocksSecondThread(*this);

        // Opening the first distance stream merges its data mode into the scan's.
        {
            // The probe reader is dropped again; what is needed is the data mode it merges, as the
            // oversampling test below reads bit 0x20. Without a distance stream the load ends here
            // with 17.
            std::unique_ptr<std::istream> ds = openElement(*this, element(nm.dist, 0));
            if (!ds)
                return 17;
            CRect none;
            std::unique_ptr<DistanceReader> probe = extractDistanceReader(ds, &none);
        }
        {
            ScanWriteLockGuard lock(this);
            const int o = hardware ? hardware->getOversample() : 1;
            if ((dataMode & 0x20) && o > 1) {
                const long c = sizeCols();
                // Each half must be a whole number of groups of o columns, or a group would span
                // both threads. With o = 4, 1000 columns give 1000 / 2 / 4 = 125 and 125 * 4 * 2 =
                // 1000, which fits; 1004 also gives 1000 and is loaded serially.
                if (c != (c / 2 / o) * o * 2)
                    parallel = false;
            }
        }
        if (parallel) {
            CRect r1;
            readHeaderRectangle(base, nm.dist, 1, &r1);
            if (r1.IsRectEmpty())
                parallel = false;
        }

        // The stored bus messages go to fresh processors of the scan.
        {
            std::unique_ptr<std::istream> ms =
                openElement(*this, base + Kr_1_1::String(L"\\") + StoredStreamNames::streamName(StoredStreamNames::MESSAGES));
            StreamReaderToVblProcessors distributor;
            // These three processors are replaced even if the message stream is missing, so
            // nothing of an earlier load stays in them.
            messageSaver = Kr_1_1::SmartPtr<VBLMessageSaver>(new VBLMessageSaver());
            automationData = Kr_1_1::SmartPtr<AutomationData>(new AutomationData());
            fileParser = Kr_1_1::SmartPtr<FileFromDataStreamParser>(new FileFromDataStreamParser());
            distributor.addProcessor(messageSaver.get());
            distributor.addProcessor(automationData.get());
            distributor.addProcessor(fileParser.get());
            for (VarnelBusLiteMessageProcessor* p : getCustomVBLProcessors())
                if (p)
                    distributor.addProcessor(p);
            if (ms)
                demarshallStream(*ms, distributor);
        }

        // Decided once for both halves, so that the second thread never changes it.
        colorMode = getColorMode();
        if (colorMode & (CM_GREY_AVAILABLE | CM_COLOR_AVAILABLE)) {
            const int all = CM_GREY_AVAILABLE | CM_COLOR_AVAILABLE | CM_LOAD_COLOR | CM_LOAD_GREY;
            // With both streams present and both requested the mode is kept. Otherwise just one
            // stream is requested: the preferred one if it exists, else the other. A scan with
            // grey only and a preference for colour goes from 0x01 to 0x21.
            if ((colorMode & all) != all) {
                bool prefer;
                // With the override flag the colour request already in the mode decides, not the
                // application setting.
                if (pointSetFlags.load() & PS_COLOR_MODE_OVERRIDE)
                    prefer = (colorMode & CM_LOAD_COLOR) != 0;
                else {
                    AllocMain hold(false);
                    prefer = settingsInt(SETTING_PREFER_COLOR) != 0;
                }
                if ((prefer && (colorMode & CM_COLOR_AVAILABLE)) || !(colorMode & CM_GREY_AVAILABLE))
                    colorMode = (colorMode & ~CM_LOAD_GREY) | CM_LOAD_COLOR;
                else
                    colorMode = (colorMode & ~CM_LOAD_COLOR) | CM_LOAD_GREY;
            }
            // The loaded bits are cleared before reading and put back only at the end, so they
            // tell of this load alone.
            colorMode &= ~(CM_COLOR_LOADED | CM_GREY_LOADED);
            setColorMode(colorMode);
        }
    } else {
        halves = {half};
        colorMode = getColorMode() & ~(CM_COLOR_LOADED | CM_GREY_LOADED);
    }

    int g = 0;
    // Loaded before the second thread is spawned, so that both halves find the calibration ready.
    if (mainCall && !isCalibLoaded())
        g = loadCalib();

    std::unique_ptr<FunctorThreadSync> sync;
    Kr_1_1::SmartPtr<LoadDataPrevCorvo2Functor> functor;
    if (mainCall && parallel && toErrorResult(g) == 0 && (colorMode & (CM_GREY_AVAILABLE | CM_COLOR_AVAILABLE))) {
        sync = std::make_unique<FunctorThreadSync>(false);
        functor = Kr_1_1::SmartPtr<LoadDataPrevCorvo2Functor>(
            new LoadDataPrevCorvo2Functor(Kr_1_1::SmartPtr<Scan2DataBase>(this), 1, stats, eval));
        {
            AllocMain hold(true);
            Kr_1_1::SmartPtr<FunctorThread> thread(new FunctorThread(true));
            thread->start();
            thread->addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor>(functor.get()));
            char text[64];
            std::snprintf(text, sizeof text, "Spawning Functor %llx to new thread.",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(functor.get())));
            Models::logMsgOnline(host::log::Trace, text, SOURCE, __LINE__, FUNCTION);
        }
        halves = {0};
    }

    std::unique_ptr<ColorReader> greyReader, colorReader;
    std::unique_ptr<DistanceReader> distReader;
    std::unique_ptr<NormalReader> normalReader;
    std::unique_ptr<LineSubsampler<Kr_1_1::ScanPtColor<double>>> subsampler;
    std::unique_ptr<LineSubsampler<Kr_1_1::ScanPtColorExt<double>>> subsamplerExt;
    int added = 0;  // the loaded bits, added once the other thread is done
    int normalsState = -1;
    bool first = true;
    bool noStreams = false;

    // After a failed calibration no half is read, and its error becomes the result.
    if (mainCall && toErrorResult(g) != 0)
        halves.clear();
    for (int i : halves) {
        if (ProgressBar::isOperationSkipped() || (pointSetFlags.load() & PS_UNLOAD_REQUESTED)) {
            // On a skip or unload request an error found earlier is kept, while 0, 23 and 24
            // become 24.
            if (toErrorResult(g) != 0)
                break;
            if (g == 0 || g == 23 || g == 24) {
                g = 24;
                break;
            }
        } else if (g == 24 || toErrorResult(g) != 0) {
            break;
        }
        const int cm = colorMode;
        if (!(cm & (CM_GREY_AVAILABLE | CM_COLOR_AVAILABLE))) {
            noStreams = true;
            break;
        }
        CRect greyRect, colorRect, distRect, normalRect;
        if (cm & CM_LOAD_GREY)
            readHeaderRectangle(base, nm.grey, i, &greyRect);
        if (cm & CM_LOAD_COLOR)
            readHeaderRectangle(base, nm.color, i, &colorRect);
        readHeaderRectangle(base, nm.dist, i, &distRect);
        if (!isPointCloud())
            readHeaderRectangle(base, nm.normal, i, &normalRect);

        bool replaced = false;
        if (cm & CM_LOAD_GREY) {
            std::unique_ptr<std::istream> s = openElement(*this, element(nm.grey, i));
            if (!s) {
                if (toErrorResult(g) == 0)
                    g = 17;
                break;
            }
            std::unique_ptr<ColorReader> r = extractColorReader(s, &greyRect);
            keepOrReplace(greyReader, r, greyRect, replaced);
            if (replaced)
                added |= CM_GREY_LOADED;
        }
        if (cm & CM_LOAD_COLOR) {
            std::unique_ptr<std::istream> s = openElement(*this, element(nm.color, i));
            if (!s) {
                g = combineResults(g, 17);
                break;
            }
            std::unique_ptr<ColorReader> r = extractColorReader(s, &colorRect);
            keepOrReplace(colorReader, r, colorRect, replaced);
            if (replaced)
                added |= CM_COLOR_LOADED;
        }
        {
            std::unique_ptr<std::istream> s = openElement(*this, element(nm.dist, i));
            if (!s) {
                if (toErrorResult(g) == 0)
                    g = 17;
                break;
            }
            std::unique_ptr<DistanceReader> r = extractDistanceReader(s, &distRect);
            keepOrReplace(distReader, r, distRect, replaced);
        }
        if (isPointCloud()) {
            normalsState = 0;
        } else if (std::unique_ptr<std::istream> s = openElement(*this, element(nm.normal, i))) {
            std::unique_ptr<NormalReader> r = extractNormalReader(s, &normalRect);
            keepOrReplace(normalReader, r, normalRect, replaced);
            normalsState = 1;
        }

        const bool both = (cm & CM_LOAD_COLOR) && (cm & CM_LOAD_GREY);
        // The subsampler is made once and kept for both halves, so a group of o columns that
        // crosses the middle can go on in the second half.
        if (first) {
            first = false;
            const int o = hardware ? hardware->getOversample() : 1;
            // The other half's thread may be merging its distance stream's mode right now.
            if ((getDataMode() & 0x20) && o > 1) {
                if (both)
                    subsamplerExt = std::make_unique<LineMeanSubsampler<Kr_1_1::ScanPtColorExt<double>>>(o);
                else
                    subsampler = std::make_unique<LineMeanSubsampler<Kr_1_1::ScanPtColor<double>>>(o);
            }
        }
        int r;
        if (both)
            r = readReflectionsAndDistancesAndNormals<Kr_1_1::ScanPtColorExt<double>>(
                colorReader.get(), greyReader.get(), distReader.get(), normalReader.get(), subsamplerExt.get(), false,
                stats, eval);
        else
            r = readReflectionsAndDistancesAndNormals<Kr_1_1::ScanPtColor<double>>(
                colorReader.get(), greyReader.get(), distReader.get(), normalReader.get(), subsampler.get(), false,
                stats, eval);
        g = combineResults(g, r);
        if (g == 24 || toErrorResult(g) != 0)
            break;
    }

    // Waits for the second half's thread before its state is read.
    sync.reset();
    greyReader.reset();
    colorReader.reset();
    distReader.reset();
    normalReader.reset();
    subsampler.reset();
    subsamplerExt.reset();

    if (noStreams)
        return 34;

    if (functor) {
        if (functor->state.load() == 2) {
            stats.merge(functor->statistics, eval);
            // A finished half opened its own readers for what the mode asks.
            if (toErrorResult(functor->result) == 0 && functor->result != 24) {
                // The call for the second half sets no loaded bits itself, so they are derived
                // here from what the mode asked it to load.
                if (colorMode & CM_LOAD_GREY)
                    added |= CM_GREY_LOADED;
                if (colorMode & CM_LOAD_COLOR)
                    added |= CM_COLOR_LOADED;
            }
        } else {
            Models::logMsgOnline(host::log::Error,
                                 "Error in Scan2DataBase::loadDataPrevCorvo2: Second loading thread is synced with "
                                 "first thread, but not finished yet!",
                                 SOURCE, __LINE__, FUNCTION);
        }
        g = combineResults(g, functor->result);
        // A 1 from either half wins, and a functor state of -1 leaves this call's own value alone.
        if (functor->normalsState >= 0 && normalsState != 1)
            normalsState = functor->normalsState;
    }
    if (!mainCall) {
        // The return value is taken by the result code, so the state reaches run() through the
        // thread-local variable.
        lastNormalsState = normalsState;
    } else if (normalsState >= 0) {
        ScanWriteLockGuard lock(this);
        normalsFlag() = normalsState;
    }
    // The main call alone changes the colour mode, after the second thread is done.
    if (mainCall && added)
        setColorMode(getColorMode() | added);
    return g;
}

} // namespace Tz
