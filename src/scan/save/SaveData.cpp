// Saving a scan's data into a project storage: in writing mode the stored streams of both
// halves are written from the points, otherwise the unchanged elements are copied from the
// scan's own storage; then the result is checked for completeness.
#include "scan/Scan2DataBase.h"
#include "scan/load/ReloadFileInfoGuard.h"

#include "bus/VBLMessageSaver.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PreviewImage.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanDataInterf.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "core/RawScanPaths.h"
#include "scan/RawScanDetection.h"
#include "scan/ScanLocks.h"
#include "scan/save/SaveLayout.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/StoredStreamNames.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2DataSave";
const char* const FUNCTION = "Tz::Scan2DataBase::saveData";

constexpr int CM_GREY_AVAILABLE = 0x01;
constexpr int CM_COLOR_AVAILABLE = 0x02;
constexpr int CM_COLOR_LOADED = 0x04;

void logCode(int level, const std::string& text)
{
    Models::logMsgOnline(level, text, SOURCE, __LINE__, FUNCTION);
}

void logResult(int code) { logCode(host::log::ResultCode, "Returns with Error Code: " + std::to_string(code)); }

bool isError(int v) { return toErrorResult(v) != 0; }

Kr_1_1::String join(const Kr_1_1::String& a, const Kr_1_1::String& b) { return a + Kr_1_1::String(L"\\") + b; }

std::filesystem::path fsPath(const Kr_1_1::String& s) { return std::filesystem::path(s.toUtf8()); }

// Two spellings name one storage when they name the same file; paths that do not exist are
// compared as written.
bool sameStorage(const Kr_1_1::String& a, const Kr_1_1::String& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    std::error_code ec;
    const std::filesystem::path pa = fsPath(a), pb = fsPath(b);
    // equivalent() needs both files to exist. When it reports an error, the text comparison below
    // decides.
    if (std::filesystem::exists(pa, ec) && std::filesystem::exists(pb, ec)) {
        const bool eq = std::filesystem::equivalent(pa, pb, ec);
        if (!ec)
            return eq;
    }
    return a == b;
}

// The target holds nothing of its own yet: it does not exist, or holds only the point set's
// own description that this save's caller just wrote.
bool holdsOnlyPointSetInfo(const Kr_1_1::String& path)
{
    std::error_code ec;
    const std::filesystem::path p = fsPath(path);
    if (!std::filesystem::exists(p, ec))
        return true;
    if (!std::filesystem::is_directory(p, ec))
        return false;
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Folders alone do not count as content. PointSetInfo is accepted only directly under the
        // path; the same name one folder deeper makes the result false.
        if (it->is_directory(ec))
            continue;
        if (it->path().parent_path() == p && it->path().filename() == "PointSetInfo")
            continue;
        return false;
    }
    return true;
}

// Gives the model-context hold up for its scope.
struct ReleasedHold {
    // Members are initialised before the body runs, so was holds the state from before the
    // release. The destructor locks again only if the hold was held, which lets the scope be used
    // with a hold already given up.
    explicit ReleasedHold(AllocMain& h) : hold(h), was(h.isHeld()) { hold.release(); }
    ~ReleasedHold()
    {
        if (was)
            hold.lock();
    }
    ReleasedHold(const ReleasedHold&) = delete;
    ReleasedHold& operator=(const ReleasedHold&) = delete;
    AllocMain& hold;
    bool was;
};

} // namespace

// Works in phases that share the result v: look at what source and target hold, load the points if
// they have to be written, write the streams of both halves, copy what was not written, then check
// the target. The In flags say what the source had and the Out flags what the target has received.
// The codes are 17 for a stream that does not open, 18 for a failed close, copy or rename, 3 for
// an incomplete result and 24 for a skip. A null target saves into the scan's own file info.
int Scan2DataBase::saveData(FileInfo* target)
{
    { AllocMain probe(false); }
    AllocMain hold(true);
    if (isLoading()) {
        logResult(27);
        return 27;
    }
    FileInfo* t = target ? target : &fileInfo;
    Kr_1_1::String source;
    {
        ScanWriteLockGuard lock(this);
        // Copied under the lock, as ReloadFileInfoGuard swaps fileInfo for a while; source stays
        // the scan's own path throughout the save.
        source = fileInfo.stringPath;
    }
    const Kr_1_1::String targetPath = t->stringPath;
    const Kr_1_1::String base = StoredStreamNames::scanFolder();
    const Kr_1_1::String greyBase = join(base, ModelStrings::key(StoredStreamNames::GREY));
    const Kr_1_1::String colorBase = join(base, ModelStrings::key(StoredStreamNames::COLOR));
    const Kr_1_1::String distBase = join(base, ModelStrings::key(StoredStreamNames::DISTANCE));
    const Kr_1_1::String normalBase = join(base, ModelStrings::key(StoredStreamNames::NORMAL));
    const Kr_1_1::String angCalibElement = join(base, ModelStrings::key(17));
    const Kr_1_1::String distCalibElement = join(base, ModelStrings::key(19));
    const Kr_1_1::String messagesElement = join(base, ModelStrings::key(StoredStreamNames::MESSAGES));

    bool greyIn = false, colourIn = false, distIn = false, normalsIn = false, angCalibIn = false,
         distCalibIn = false;
    if (!source.isEmpty() && ::access(source.toUtf8().c_str(), R_OK) == 0) {
        greyIn = streamsAvailable(source, greyBase);
        colourIn = streamsAvailable(source, colorBase);
        distIn = streamsAvailable(source, distBase);
        // Both halves of the normal pair, as for the other pairs.
        normalsIn = streamsAvailable(source, normalBase);
        angCalibIn = StgFile::hasStreamDirect(source, angCalibElement);
        distCalibIn = StgFile::hasStreamDirect(source, distCalibElement);
    }
    const std::shared_ptr<RawScanPaths> sourceLayout = getRawScanDataPaths();
    const bool rawIn = sourceLayout != nullptr;
    // Fixed before the load below: points that this save has to load itself do not make it
    // complete, so the copy step still runs for them when the target is another storage.
    const bool complete = hasValidData() && !(pointSetStateFlags.load() & PS_STATE_SIZE_UPDATED);
    const bool writeAll = t->isWriteAll();
    const bool sameFile = sameStorage(source, targetPath);
    // Has to be asked before anything is written. After a skip it decides whether the target may
    // be removed.
    const bool targetIsNew = !sameFile && holdsOnlyPointSetInfo(targetPath);

    const int mode0 = getColorMode();
    // writeAll alone does not force writing when the source already has the pair for the scan's
    // colour kind. With writeAll, stored colour streams, no points in memory, no changes and no
    // raw recording, writing is false and the pairs are copied as they are. A raw recording forces
    // writing, since it is removed from the target at the end in favour of the stored streams.
    const bool writing = (writeAll && !((mode0 & CM_COLOR_AVAILABLE) ? colourIn : greyIn)) || complete ||
                         isModifiedScanData() || isModifiedImage() || isModifiedCalib() || isModifiedNormalData() ||
                         rawIn;

    int v = 0;
    // A skip stops the save like an error: what is left is neither written nor checked.
    auto halted = [&v] { return isError(v) || v == 24; };
    bool unloadAfter = false;
    bool greyOut = false, colourOut = false, distOut = false, normalsOut = false, angCalibOut = false,
         distCalibOut = false;

    if (writing && !hasValidData()) {
        int r;
        {
            // Loaded from where the container keeps the data; the file info comes back after.
            const ReloadFileInfoGuard reloadFrom(*this, hold);
            // Declared after reloadFrom, so it ends first: the hold is back before the file info
            // is restored. loadData takes the hold itself, and a load on another thread may need
            // it to finish, so waiting here with it held could block both.
            ReleasedHold released(hold);
            while (isLoading())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            r = loadData(-1);
        }
        if (isError(r)) {
            logResult(r);
            return r;
        }
        unloadAfter = true;
    }
    if (writing && complete) {
        PtDataAccessLock lock(const_scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 0);
        ScanWriteLockGuard guard(this);
        setNumORows(0);
        setNumOCols(0);
    }

    // Read again because the load above can have changed the colour mode since mode0.
    const int mode = getColorMode();
    // Counts the streams for the progress total. Copying only grey and normals to another storage
    // gives n = 3; when streams are also written, the total is 5 times the columns, 20000 for 4000
    // columns.
    int n = 1;
    if ((!sameFile && greyIn) || (hasValidData() && (mode & CM_GREY_AVAILABLE) && !(mode & CM_COLOR_AVAILABLE)))
        n = 2;
    if ((!sameFile && colourIn) || (hasValidData() && (mode & CM_COLOR_AVAILABLE)))
        ++n;
    if (!sameFile && normalsIn)
        ++n;
    ProgressBar bar(Kr_1_1::String(complete ? L"Saving scan:" : L"Saving scan data:"));
    ProgressBar::setTotalNum(int64_t(sizeCols()) * (writing ? n + 2 : n));

    if (writing) {
        ProgressBar::mergeToNextTask();
        const double f = storageDistFactor;
        // Distance factors equal to 1000 or 10000 up to rounding at the fifth decimal are raised
        // to 100000 before any point stream is written. 1000.000001 gives lround(0.1) = 0 and is
        // raised; 1000.00001 gives 1 and stays, as does 2000.
        if (std::lround((f - 1000.0) * 100000.0) == 0 || std::lround((f - 10000.0) * 100000.0) == 0) {
            storageDistFactor = 100000.0;
            setModifiedInfo(true);
        }
    }

    // When a saver exists its messages go straight to the target, and the copy from the source
    // further down is left out.
    if (messageSaver) {
        t->elementName = messagesElement;
        ZipExtOStream os(targetPath, messagesElement, 1);
        if (!os.isOpen()) {
            logResult(17);
            return 17;
        }
        messageSaver->writeTo(&os);
        if (!os.close())
            v = combineResults(v, 18);
    }

    ChunkWriterThread writer;
    writer.start();

    if (writing) {
        const long cols = sizeCols();
        const long rows = sizeRows();
        for (int k = 0; k < 2; ++k) {
            // With 2001 columns the halves run from 0 to 1000 and from 1000 to 2001: the integer
            // division gives the odd column to the second half.
            CRect rect(static_cast<int>(k * cols / 2), 0, static_cast<int>(k == 1 ? cols : cols / 2),
                       static_cast<int>(rows));
            // One stream of the half: header, then the stream through the chunk writer. 17 ends
            // the save at once; false leaves the halves loop.
            auto writeStream = [&](const Kr_1_1::String& name, const char* what, bool headerOnly, auto&& write,
                                   int& early) -> bool {
                // The header gets a copy, so the stream is written with the half's own rectangle
                // whatever the call does to r.
                CRect r = rect;
                const int h = writeRectangleToHeader(base, name, k, t, r);
                if (h == 17) {
                    early = 17;
                    return false;
                }
                v = combineResults(v, h);
                if (isError(v) || v == 24) {
                    logCode(host::log::ResultCode,
                            std::string("writeRectangleToHeader returns with Error Code: ") + std::to_string(v));
                    return false;
                }
                if (headerOnly)
                    return true;
                const Kr_1_1::String element = join(base, StoredStreamNames::elementName(name, k));
                t->elementName = element;
                ZipExtOStream os(targetPath, element, 2);
                if (!os.isOpen()) {
                    early = 17;
                    return false;
                }
                int wr = write(os, rect);
                logCode(host::log::State, std::string("Scan2DataBase::") + what + ": " + std::to_string(wr) + "( " +
                                              element.toUtf8() + ")");
                // A failed close turns a good write into 18, but a write that already failed keeps
                // its own code.
                if (!os.close() && !isError(wr))
                    wr = 18;
                // The user may skip between two streams.
                if (!isError(wr) && ProgressBar::isOperationSkipped())
                    wr = combineResults(wr, 24);
                v = combineResults(v, wr);
                if (isError(v)) {
                    logCode(host::log::ResultCode,
                            std::string(what) + " returns with Error Code: " + std::to_string(v));
                    return false;
                }
                return v != 24;
            };
            int early = 0;
            bool go = true;
            if (writeAll || isModifiedImage()) {
                // A half writes either colour or grey, never both; the loaded bit decides, so that
                // the stream matches what the points hold.
                const Kr_1_1::String name =
                    ModelStrings::key((mode & CM_COLOR_LOADED) ? StoredStreamNames::COLOR : StoredStreamNames::GREY);
                go = writeStream(name, "writeReflections", false,
                                 [&](std::ostream& os, const CRect& r) { return writeReflections(os, r, writer, nullptr); },
                                 early);
            }
            if (go && early == 0 && (writeAll || isModifiedScanData()))
                go = writeStream(ModelStrings::key(StoredStreamNames::DISTANCE), "writeDistances", false,
                                 [&](std::ostream& os, const CRect& r) { return writeDistances(os, r, writer, nullptr); },
                                 early);
            // Normals are written when loaded, except when the source already has them unchanged
            // and writeAll is not set. For a point cloud just the header is written.
            if (go && early == 0 && normalsLoaded != 0 && !(normalsIn && !isModifiedNormalData() && !writeAll)) {
                go = writeStream(ModelStrings::key(StoredStreamNames::NORMAL), "writeNormals", isPointCloud(),
                                 [&](std::ostream& os, const CRect& r) { return writeNormals(os, r, writer, nullptr); },
                                 early);
                normalsOut = streamsAvailable(targetPath, normalBase);
            }
            if (early != 0) {
                logResult(early);
                return early;
            }
            if (!go)
                break;
        }
    }

    if (writing) {
        if (!halted()) {
            // The Out flags come from looking into the target, not from the write codes, so a
            // stream that did not arrive is noticed by the checks below.
            if (writeAll || isModifiedScanData())
                distOut = streamsAvailable(targetPath, distBase);
            if (writeAll || isModifiedImage()) {
                if (mode & CM_COLOR_LOADED)
                    colourOut = streamsAvailable(targetPath, colorBase);
                else
                    greyOut = streamsAvailable(targetPath, greyBase);
            }
            Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib();
            if (c && (!angCalibIn || isModifiedCalib() || writeAll || !sameFile)) {
                const int r = c->save(t, true);
                logCode(host::log::State, "Scan2DataCalib::save: " + std::to_string(r));
                if (!isError(r))
                    angCalibOut = StgFile::hasStreamDirect(targetPath, angCalibElement);
                v = combineResults(v, r);
            }
            // getDistCalib() matters only for the first condition: a modified calibration or
            // writeAll writes the empty data even when the scan has no distance calibration.
            if (!halted() && ((getDistCalib() && (!distCalibIn || !sameFile)) || isModifiedCalib() || writeAll)) {
                const int r = Scan2DataDistCalibStreamReader::writeEmptyData(t);
                logCode(host::log::State, "Scan2DataDistCalibStreamReader::writeEmptyData: " + std::to_string(r));
                if (!isError(r))
                    distCalibOut = StgFile::hasStreamDirect(targetPath, distCalibElement);
                v = combineResults(v, r);
            }
        }
        if (v == 0 && saveState == 3)
            saveState = 2;
        // Points that are gone by now are loaded again, since the preview update below runs only
        // with valid data. The default point count is capped at INT32_MAX because loadData takes
        // an int.
        if (!hasValidData()) {
            int r;
            {
                ReleasedHold released(hold);
                r = loadData(static_cast<int>(std::min<int64_t>(getDefaultNumLoadPoints(), INT32_MAX)));
            }
            logCode(host::log::State, "Scan2DataBase::loadData: " + std::to_string(r));
            if (isError(r))
                logResult(r);
            v = combineResults(v, r);
            if (hasValidData())
                unloadAfter = true;
        }
    }

    // The stored previews are copied first, so that a preview made from the points afterwards can
    // replace them.
    if (!source.isEmpty())
        PreviewImage::copyPreviewImages(source, targetPath);
    if (hasValidData()) {
        Kr_1_1::SmartPtr<ScanDataInterf> interf = getScanDataInterf();
        if (interf && interf->getPtSetObject()) {
            ReleasedHold released(hold);
            v = combineResults(v, updatePreviewImage(t));
        }
    }

    // Set once the copy step has run; the checks for a save without copying are then left out.
    bool toFinalCheck = false;
    if (!sameFile) {
        if (!halted()) {
            if (rawIn) {
                // Each picture is copied under its raw path and then renamed into the scan folder
                // by its last part: a\b\pic ends as pic under base. A failed copy sets 18 and the
                // loop goes on with the other pictures.
                for (const Kr_1_1::String& p : savelayout::referencePicturePaths(*sourceLayout)) {
                    if (!StgFile::hasStreamDirect(source, p))
                        continue;
                    if (!streamCopy(source, targetPath, p, 0)) {
                        v = 18;
                        continue;
                    }
                    const std::wstring w = p.wstr();
                    const size_t cut = w.find_last_of(L'\\');
                    const Kr_1_1::String last(cut == std::wstring::npos ? w : w.substr(cut + 1));
                    if (join(base, last) != p && StgFile::renameElementDirect(targetPath, p, join(base, last)) != 0)
                        v = 18;
                }
            } else {
                for (unsigned key : {42u, 51u}) {
                    const Kr_1_1::String e = join(base, ModelStrings::key(key));
                    if (StgFile::hasStreamDirect(source, e))
                        streamCopy(source, targetPath, e, 0);
                }
            }
        }
        if (!halted()) {
            if (rawIn) {
                // The raw layout can keep this stream under another path, so the copy is renamed
                // to the path that stored scans use for it.
                const Kr_1_1::String e = savelayout::key50StreamPath(*sourceLayout);
                if (StgFile::hasStreamDirect(source, e)) {
                    if (!streamCopy(source, targetPath, e, 0))
                        v = 18;
                    else if (e != ModelStrings::key(50) &&
                             StgFile::renameElementDirect(targetPath, e, ModelStrings::key(50)) != 0)
                        v = 18;
                }
            } else if (!streamCopySafe(source, targetPath, ModelStrings::key(50), 0)) {
                v = 18;
            }
        }
        if (!halted() && !messageSaver && StgFile::hasStreamDirect(source, messagesElement) &&
            !streamCopySafe(source, targetPath, messagesElement, 0))
            v = 18;
        if (!complete) {
            ProgressBar::setTextAndClearProgress(Kr_1_1::String(L"Copying scan streams:"));
            logCode(host::log::State, "Scan2DataBase::saveData - start copying Streams from\n" + source.toUtf8() +
                                          " to\n" + targetPath.toUtf8());
            // Returns the new Out flag. A pair already written stays, so old data from the source
            // does not replace it; after a halt or without a source pair the flag comes back
            // unchanged.
            auto copyPair = [&](bool out, bool in, const Kr_1_1::String& b) -> bool {
                if (halted() || out || !in)
                    return out;
                const bool ok = streamsCopy(source, targetPath, b, 0);
                if (!ok)
                    v = 18;
                return ok;
            };
            greyOut = copyPair(greyOut, greyIn, greyBase);
            colourOut = copyPair(colourOut, colourIn, colorBase);
            distOut = copyPair(distOut, distIn, distBase);
            normalsOut = copyPair(normalsOut, normalsIn, normalBase);
            if (!halted() && !angCalibOut && angCalibIn) {
                angCalibOut = streamCopy(source, targetPath, angCalibElement, 0);
                if (!angCalibOut)
                    v = 18;
            }
            if (!halted() && !distCalibOut && distCalibIn) {
                distCalibOut = streamCopy(source, targetPath, distCalibElement, 0);
                if (!distCalibOut)
                    v = 18;
            }
            for (const Kr_1_1::String& e : savelayout::rowAngleElements())
                if (!halted() && !streamCopySafe(source, targetPath, e, 0))
                    v = 18;
            logCode(host::log::State, "Scan2DataBase::saveData - finished copying streams " + std::to_string(v));
            toFinalCheck = true;
        }
    }

    if (!toFinalCheck) {
        // Saving into the scan's own storage leaves unwritten pairs where they are, so what the
        // source had counts as present for the check at the end.
        if (sameFile && !complete) {
            greyOut |= greyIn;
            colourOut |= colourIn;
            distOut |= distIn;
        } else if (complete) {
            if (!distOut && !halted())
                v = 3;
            int m = getColorMode();
            // The target keeps only the reflection kind just written. Mode 0x03 with colour
            // written becomes 0x02 once the grey pair is gone; when it cannot be removed the bit
            // stays and 18 goes into v.
            if (colourOut) {
                if (!streamsAvailable(targetPath, greyBase) || streamsRemove(targetPath, greyBase))
                    m &= ~CM_GREY_AVAILABLE;
                else
                    v = combineResults(v, 18);
            } else if (greyOut) {
                if (!streamsAvailable(targetPath, colorBase) || streamsRemove(targetPath, colorBase))
                    m &= ~CM_COLOR_AVAILABLE;
                else
                    v = combineResults(v, 18);
            } else if (isError(v)) {
                v = 3;
            }
            setColorMode(m);
            if (!halted()) {
                if ((!angCalibOut && angCalibIn) || (!distCalibOut && distCalibIn))
                    v = 3;
                if (!normalsOut && normalsIn)
                    v = 3;
            }
        }
    }

    // A result needs distances and at least one reflection pair, grey or colour; distances alone
    // give 3. After a halt the earlier code is kept instead.
    if (!halted() && !(distOut && (greyOut || colourOut)))
        v = 3;
    // The recording goes from the target only once the stored streams replace it.
    if (writing && !halted())
        v = combineResults(v, savelayout::removeRawScanData(targetPath));
    // A skipped save to a new target takes the partly written storage away as a whole; a target
    // with earlier content is not removed. The scan is marked modified, as its state has not been
    // saved.
    if (v == 24 && !sameFile && targetIsNew) {
        StgFile(targetPath).remove();
        setModified(true);
    }
    {
        ReleasedHold released(hold);
        // Runs after a halt too. The hold is released for both calls; unloadData takes it itself.
        // Only points that this save loaded are dropped, those the caller had loaded stay.
        v = combineResults(v, saveAdditionalData(t));
        if (unloadAfter)
            unloadData();
    }
    if (v != 0)
        logResult(v);
    return v;
}

} // namespace Tz
