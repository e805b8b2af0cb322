/*
 * Keeps the bookkeeping of a scan grid and runs visitors over its cells, while the points come
 * from virtual calls that derived stores override. Both runners go through hitTestInRun and
 * getScanPt, so a store changes what visitors see without touching the loops. Loading reads one
 * keyword block into the size and version fields; saving writes that block to a temporary element,
 * renames it, and then lets saveData run. Flags and budgets are atomics, whereas loading threads,
 * statistics, maps, the keyword hook and the counters share mutex_, which is not recursive and so
 * must not be held while calling a method that takes it.
 */
#include "host/model/PointSet.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanProperties.h"
#include "host/platform/Threads.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

namespace Tz {
namespace {

// The visited cells: the grid, cut to rect when one is given.
struct VisitBounds {
    long left, top, right, bottom;
};
// A rectangle can only shrink the grid, and right and bottom are exclusive. One that lies outside
// gives right < left or bottom < top, which the loops treat as empty: columns 10 to 12 on a grid 4
// wide become left 10, right 4.
VisitBounds visitBounds(const PointSet::SVec2i& size, const CRect* rect)
{
    VisitBounds b{0, 0, size.x, size.y};
    if (rect) {
        b.left = std::max<long>(b.left, rect->left);
        b.top = std::max<long>(b.top, rect->top);
        b.right = std::min<long>(b.right, rect->right);
        b.bottom = std::min<long>(b.bottom, rect->bottom);
    }
    return b;
}

constexpr const char* kSource = "PointSet";
constexpr const char* kInfoElement = "PointSetInfo";
constexpr const char* kInfoTemporary = "~PointSetInfo";

// One budget for the whole process, shared by every point set; it is atomic because loads on
// several threads may read it while it is being set.
std::atomic<int64_t> defaultNumLoadPoints{std::numeric_limits<int64_t>::max()};

// Both halves go into one 64-bit value so that a single atomic store publishes them together and
// no reader sees x of one subsample with y of another. The cast to uint32_t keeps a negative y
// from sign-extending over x. The identity (1, 0) packs to 0x0000000100000000.
uint64_t packSubsample(const Kr_1_1::SVec2d<int>& s) noexcept
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(s.x)) << 32) | static_cast<uint32_t>(s.y);
}

Kr_1_1::SVec2d<int> unpackSubsample(uint64_t v) noexcept
{
    return Kr_1_1::SVec2d<int>(static_cast<int>(static_cast<uint32_t>(v >> 32)), static_cast<int>(static_cast<uint32_t>(v)));
}

// The line and function are parameters because __LINE__ written in here would name this helper and
// not the place that failed.
void logError(const std::string& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, host::log::Error, kSource, line, function);
}

} // namespace

const PointContainer::ScanPt& PointContainer::nullScanPt = PointContainer::ScanPt::nullReference();

// ---- construction -------------------------------------------------------------------------

PointSet::PointSet(const Kr_1_1::String& name)
    : fileVersion(currentFileVersion()),
      fileFormatRevision(CURRENT_FORMAT_REVISION),
      saveState(2),
      name_(name),
      scan_(new PtDataScan(this)),
      scanInfos_(new PtDataScan(this)),
      recordedSubsample_(packSubsample(Subsample::identity())),
      scanProperties_(new ScanProperties)
{
}

PointSet::~PointSet()
{
    // A lock may keep the access objects alive; they must not point back at us.
    scan_->detachPointSet();
    scanInfos_->detachPointSet();
}

// Given to new point sets by the constructor; reading a block that has a FileVersion replaces it,
// so a loaded set keeps the version it was stored with.
VersionNum PointSet::currentFileVersion() { return VersionNum(4, 0, 0, 0, 0); }

Kr_1_1::SmartPtr<ScanDataInterf> PointSet::getScanDataInterf() const
{
    // The interface takes a non-const pointer, hence the cast: a caller holding only a const point
    // set still gets an interface over the mutable object.
    return Kr_1_1::SmartPtr<ScanDataInterf>(new ScanDataInterf(const_cast<PointSet*>(this)));
}

// ---- points ---------------------------------------------------------------------------------

SelectItem PointSet::hitTest(long row, long col) const
{
    const SVec2i size = sizeColRows();
    SelectItem item;
    if (!hasValidData() || row < 0 || col < 0 || row >= size.y || col >= size.x)
        return item;
    // Row is widened before the multiplication so that large grids do not overflow int. In a grid
    // 4 columns wide, row 2 and column 1 give 2 * 4 + 1 = 9.
    item.index = static_cast<int64_t>(row) * size.x + col;
    item.row = static_cast<int>(row);
    item.column = static_cast<int>(col);
    return item;
}

PointSet::ScanPt PointSet::getScanPt(const SelectItem&) const { return nullScanPt; }

SelectItem PointSet::hitTestInRun(long row, long col, const SVec2i&) const { return hitTest(row, col); }

long PointSet::pointRun(long, long, long, const SVec2i&, PointRun&) const { return 0; }

void PointSet::setScanPt(const SelectItem&, const ScanPt&) {}

// Reads the whole point, changes its colour and writes it back, so a store that overrides
// getScanPt and setScanPt gets this for free. No lock is taken between the read and the write;
// callers that share the points must hold one.
void PointSet::setColor(const SelectItem& item, const Kr_1_1::Color4d<unsigned char>& colour)
{
    ScanPt p = getScanPt(item);
    p.color = colour;
    setScanPt(item, p);
}

double PointSet::getDistance(const SelectItem&) const { return 0.0; }

void PointSet::setDistance(const SelectItem&, double) {}

int PointSet::runVisitor(ScanPtVisitor& visitor, int, const CRect* rect)
{
    std::unique_ptr<PtDataAccessLock> writeLock;
    auto* writer = dynamic_cast<ScanPtWriteVisitor*>(&visitor);
    if (writer && writer->getLock()) {
        // The lock is taken before the first cell is read and stays in this unique_ptr until the
        // function returns. When it is refused, the function leaves with the lock's status before
        // any visit, and visitDone is not called.
        writeLock = std::make_unique<PtDataAccessLock>(writer->getLock(), PtDataAccess::LOCK_WRITE, 2);
        if (writeLock->getStatus() != 0)
            return writeLock->getStatus();
        writer->setLockHeld(true, PtDataAccess::LOCK_WRITE);
    }
    // Declared after writeLock and therefore destroyed before it: the visitor's held flag is
    // cleared while the lock is still owned, on early returns and exceptions too. Swapping the two
    // declarations would leave the flag set for a moment after the release.
    struct HeldFlag {
        ScanPtWriteVisitor* writer;
        ~HeldFlag()
        {
            if (writer)
                writer->setLockHeld(false);
        }
    } heldFlag{writeLock ? writer : nullptr};
    // Progress is optional: a visitor that is not also a DriveProgressbar gives null here and is
    // never asked whether to go on.
    auto* progress = dynamic_cast<DriveProgressbar*>(&visitor);
    const SVec2i size = sizeColRows();
    const VisitBounds b = visitBounds(size, rect);
    const long left = b.left, top = b.top, right = b.right, bottom = b.bottom;
    int result = 0;
    // The break statements below leave only the column loop; the test of result in this condition
    // is what ends the row loop.
    for (long row = top; row < bottom && result == 0; ++row) {
        for (long col = left; col < right; ++col) {
            const SelectItem item = hitTestInRun(row, col, size);
            if (item.index < 0)
                continue;
            const ScanPt p = getScanPt(item);
            // Position and item are set before visit, since visit itself receives nothing but the
            // point.
            visitor.setCurrent(static_cast<int>(col), static_cast<int>(row), item);
            if (visitor.visit(p) != 0) {
                // -1 is an internal mark for "the visitor has had enough". It stops both loops and
                // is turned into 0 at the return, so callers can't tell it from a full run, while
                // a skip by the user stays visible as 24.
                result = -1;
                break;
            }
            if (progress && progress->progressVisit(p) == 2) {
                result = 24;
                break;
            }
        }
    }
    // Reached after a full run and after both kinds of early end, with the write lock still held,
    // so a visitor can finish its writes here. An exception from a visit bypasses it.
    visitor.visitDone();
    return result < 0 ? 0 : result;
}

int PointSet::runVisitorParallel(std::list<ScanPtVisitor*>& visitors, int, const CRect* rect)
{
    const SVec2i size = sizeColRows();
    const VisitBounds b = visitBounds(size, rect);
    const long left = b.left, top = b.top, right = b.right, bottom = b.bottom;
    const long n = static_cast<long>(visitors.size());
    if (n == 0)
        return 0;
    // A rectangle outside the grid would give a negative width; clamped to 0, every band is empty
    // and the visitors only get visitDone.
    const long width = std::max<long>(right - left, 0);
    // One slot per visitor, sized before the threads start: each thread writes only its own
    // element, so no mutex is needed.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(n));
    const auto band = [&](ScanPtVisitor* visitor, long index) {
        // An exception that left a thread's function would end the process through std::terminate,
        // so it is caught here and carried to the calling thread.
        try {
            // Multiplying before dividing makes the end of one band exactly the start of the next,
            // with no gap or overlap. For left 0, width 10 and 3 visitors the bands are 0 to 3, 3
            // to 6 and 6 to 10. With fewer columns than visitors some bands are empty.
            const long c0 = left + width * index / n, c1 = left + width * (index + 1) / n;
            const bool runs = visitor->takesRuns();
            PointRun run;
            for (long row = top; row < bottom; ++row)
                for (long col = c0; col < c1;) {
                    if (runs) {
                        // The count is limited to the rest of the band, so a run can't reach into
                        // a neighbour's columns. A result of 0 falls through to the single-cell
                        // path for this column only, and the next column asks for a run again.
                        if (const long got = pointRun(row, col, c1 - col, size, run); got > 0) {
                            visitor->setCurrentRun(run);
                            // A non-zero result ends this visitor's band only; the other threads
                            // carry on, and the function still returns 0.
                            if (visitor->visitRun(run) != 0) {
                                visitor->visitDone();
                                return;
                            }
                            col += got;
                            continue;
                        }
                    }
                    const SelectItem item = hitTestInRun(row, col, size);
                    // Advanced before the check for a missing point, because the continue would
                    // otherwise repeat the same cell forever. That is why the position passed on
                    // below is col - 1.
                    ++col;
                    if (item.index < 0)
                        continue;
                    visitor->setCurrent(static_cast<int>(col - 1), static_cast<int>(row), item);
                    if (visitor->visit(getScanPt(item)) != 0) {
                        visitor->visitDone();
                        return;
                    }
                }
            visitor->visitDone();
        } catch (...) {
            errors[static_cast<size_t>(index)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    long index = 0;
    for (ScanPtVisitor* visitor : visitors) {
        // A null entry gets no thread but still uses up its index, so the bands of the other
        // visitors do not shift.
        if (visitor)
            threads.emplace_back(band, visitor, index);
        ++index;
    }
    // Every thread must be joined before anything is rethrown: the threads use this function's
    // locals by reference, and destroying a joinable std::thread terminates the process.
    for (std::thread& t : threads)
        t.join();
    // The slots are searched in list order, so with several failures the leftmost band's exception
    // is passed on, whichever came first in time; the others are dropped.
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    return 0;
}

// The argument holds (column, row) while hitTest takes row first, hence y before x.
void PointSet::setScanPtAt(const SVec2i& colRow, const ScanPt& p) { setScanPt(hitTest(colRow.y, colRow.x), p); }

// ---- sizes ----------------------------------------------------------------------------------

uint64_t PointSet::size() const
{
    // numRows and numCols are public and may hold a negative value; clamping before the cast keeps
    // that from becoming a huge unsigned size. The product is formed in 64 bits.
    return static_cast<uint64_t>(std::max(numRows, 0)) * static_cast<uint64_t>(std::max(numCols, 0));
}
long PointSet::sizeRows() const { return numRows; }
long PointSet::sizeCols() const { return numCols; }
PointSet::SVec2i PointSet::sizeColRows() const { return SVec2i(numCols, numRows); }
uint64_t PointSet::getNumPoints() const { return size(); }
uint64_t PointSet::getNumLoadedPoints() const { return hasValidData() ? size() : 0; }

bool PointSet::resize(long rows, long cols)
{
    if (rows < 0 || cols < 0 || rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max())
        return false;
    numRows = static_cast<int>(rows);
    numCols = static_cast<int>(cols);
    return true;
}

// Treats the columns as one full turn in radians: 4 columns give about 1.5708 each.
double PointSet::getPhiPerCol() const { return numCols > 0 ? 2.0 * std::numbers::pi / numCols : 0.0; }

// ---- data state -----------------------------------------------------------------------------

bool PointSet::hasValidData() const { return validData_.load(); }

int PointSet::validateData()
{
    validData_.store(true);
    return 0;
}

int PointSet::getColorMode() const { return colorMode_.load(); }
void PointSet::setColorMode(int mode) { colorMode_.store(mode); }
void PointSet::setColorizedImage(bool on) { colorizedImage_.store(on); }

// A single atomic read-modify-write, so threads that change different bits at the same time do not
// lose each other's change.
void PointSet::setModifiedFlag(uint32_t bit, bool on) noexcept
{
    if (on)
        modified_.fetch_or(bit);
    else
        modified_.fetch_and(~bit);
}

// ---- loading state --------------------------------------------------------------------------

PointSet::HandleLoadingState::HandleLoadingState(Kr_1_1::SmartPtr<PointSet> ps) : ps_(std::move(ps))
{
    // A null pointer makes an inert object; the destructor repeats the check.
    if (!ps_)
        return;
    ps_->loadingStates_.fetch_add(1);
    // With overlapping scopes the newest one overwrites the id, and it stays until the last scope
    // ends.
    ps_->loadingThreadId = GetCurrentThreadId();
    ps_->validateData();
}

PointSet::HandleLoadingState::~HandleLoadingState()
{
    // fetch_sub returns the value before the subtraction, so 1 means this was the last scope. The
    // data stays marked valid afterwards; only unloadData clears that here.
    if (ps_ && ps_->loadingStates_.fetch_sub(1) == 1)
        ps_->loadingThreadId = 0;
}

void PointSet::addLoadingThread()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    ++counts_.addLoadingThread;
    for (auto& [id, n] : loadingThreads_)
        if (id == me) {
            ++n;
            return;
        }
    loadingThreads_.emplace_back(me, 1);
}

// Undoes one registration of the calling thread: after two adds, the first removal lowers its
// count from 2 to 1 and the second erases the entry. A removal without a registration changes
// nothing but a counter.
void PointSet::removeLoadingThread()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    ++counts_.removeLoadingThread;
    for (auto it = loadingThreads_.begin(); it != loadingThreads_.end(); ++it)
        if (it->first == me) {
            if (--it->second == 0)
                loadingThreads_.erase(it);
            return;
        }
    ++counts_.unmatchedRemoveLoadingThread;
}

bool PointSet::isALoadingThread() const
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    ++counts_.isALoadingThread;
    return std::any_of(loadingThreads_.begin(), loadingThreads_.end(), [&](const auto& e) { return e.first == me; });
}

int64_t PointSet::getDefaultNumLoadPoints() noexcept { return defaultNumLoadPoints.load(); }

void PointSet::setDefaultNumLoadPoints(int64_t points) noexcept
{
    defaultNumLoadPoints.store(points > 0 ? points : std::numeric_limits<int64_t>::max());
}

// ---- subsampling ----------------------------------------------------------------------------

PointSet::SVec2i PointSet::evaluateSubsample(const SVec2i& colRow, int64_t budget)
{
    if (budget <= 0) {
        budget = getMaxLoadSize();
        if (budget <= 0)
            budget = getDefaultNumLoadPoints();
    }
    const SVec2i s = Subsample::forBudget(colRow, budget);
    // Recorded even when the result is the identity, so hasSubsampledData reflects the latest
    // evaluation and not an earlier one.
    recordedSubsample_.store(packSubsample(s));
    return s;
}

bool PointSet::hasSubsampledData() const noexcept { return !Subsample::isIdentity(getRecordedSubsample()); }

PointSet::SVec2i PointSet::getRecordedSubsample() const noexcept { return unpackSubsample(recordedSubsample_.load()); }

// ---- statistics -----------------------------------------------------------------------------

void PointSet::putStat(int key, StatisticsSlot slot)
{
    std::lock_guard lock(mutex_);
    stats_[key] = std::move(slot);
}

StatisticsSlot PointSet::getReflStat(ReflStatType kind) const
{
    std::lock_guard lock(mutex_);
    auto it = stats_.find(static_cast<int>(kind));
    return it == stats_.end() ? StatisticsSlot() : it->second;
}

StatisticsSlot PointSet::getDistStat() const
{
    std::lock_guard lock(mutex_);
    // Distance statistics share the map with the reflection kinds; the negative key keeps them
    // apart from kinds 0 and 1.
    auto it = stats_.find(DIST_STAT_KEY);
    return it == stats_.end() ? StatisticsSlot() : it->second;
}

Kr_1_1::SmartPtr<MapReflectionColor> PointSet::getMapColor(ReflStatType kind) const
{
    std::lock_guard lock(mutex_);
    // operator[] inserts a null pointer for a new kind, which is then filled. Lookup and creation
    // happen under one lock, so two first callers get the same map.
    Kr_1_1::SmartPtr<MapReflectionColor>& map = maps_[static_cast<int>(kind)];
    if (!map)
        map = Kr_1_1::SmartPtr<MapReflectionColor>(new MapReflectionColor());
    return map;
}

Kr_1_1::SmartPtr<ScanProperties> PointSet::getScanProperties() const
{
    std::lock_guard lock(mutex_);
    return scanProperties_;
}

void PointSet::setScanProperties(Kr_1_1::SmartPtr<ScanProperties> properties)
{
    std::lock_guard lock(mutex_);
    scanProperties_ = std::move(properties);
}

// ---- stream header names --------------------------------------------------------------------

Kr_1_1::String PointSet::getDefaultStreamHeaderExtension() { return Tz::getDefaultStreamHeaderExtension(); }

Kr_1_1::String PointSet::getOldStreamHeaderName(const Kr_1_1::String& headerName)
{
    return Tz::getOldStreamHeaderName(headerName);
}

// ---- loading and saving ---------------------------------------------------------------------

int PointSet::load(FileInfo* info)
{
    if (!info) {
        logError("PointSet::load: no file info", __LINE__, "Tz::PointSet::load");
        return 27;
    }
    // Set before the element is opened, so the point set refers to the new location even when the
    // load then fails.
    fileInfo = *info;
    currentElementName = Kr_1_1::String(kInfoElement);
    ZipExtIStream is(info->stringPath, Kr_1_1::String(kInfoElement));
    if (!is.isOpen()) {
        info->elementName = currentElementName;
        logError("PointSet::load: cannot open " + std::string(kInfoElement) + " in " + info->stringPath.toUtf8(),
                 __LINE__, "Tz::PointSet::load");
        return 17;
    }
    ReadContextBase ctx;
    ReadFromScope scope(is, &ctx);
    return readInfo(is, &ctx);
}

int PointSet::loadData(int maxLoadSize)
{
    setMaxLoadSize(maxLoadSize);
    return 0;
}

int PointSet::unloadData()
{
    // The stores drop their points while hasValidData() still answers true; the flag is cleared
    // only afterwards. An override of releasePointData must not rely on it being false.
    releasePointData();
    validData_.store(false);
    pointSetFlags.fetch_and(static_cast<uint16_t>(~(PS_LOAD_STARTED | PS_UNLOAD_REQUESTED)));
    return 0;
}

int PointSet::save(FileInfo info, bool writeInfoFlag, bool withData)
{
    if (!info.hasPath()) {
        logError("PointSet::save: no storage path", __LINE__, "Tz::PointSet::save");
        return 17;
    }
    int result = writeInfoElement(info, writeInfoFlag);
    if (result != 0)
        return result;
    fileInfo = info;
    // Cleared before saveData runs, so that finding the flag set afterwards means saveData itself
    // changed the description and a second write is due. If that second write fails, the flag
    // stays set.
    setModifiedInfo(false);
    if (!withData)
        return result;
    result = saveData(&info);
    // Saving the data may change what the description says (the storage factor of its
    // distances): the description follows.
    if (isModifiedInfo() && result == 0) {
        const int r = writeInfoElement(info, writeInfoFlag);
        if (r == 0)
            setModifiedInfo(false);
        else
            result = r;
    }
    return result;
}

int PointSet::writeInfoElement(FileInfo& info, bool writeInfoFlag)
{
    const Kr_1_1::String temporary(kInfoTemporary);
    const Kr_1_1::String element(kInfoElement);
    currentElementName = element;
    info.elementName = element;
    int result = 0;
    {
        // Writing goes to the temporary element, so a failure halfway leaves the previous
        // description readable. The inner block ends the stream's life before the rename.
        ZipExtOStream os(info.stringPath, temporary);
        if (!os.isOpen()) {
            logError("PointSet::save: cannot create " + temporary.toUtf8() + " in " + info.stringPath.toUtf8(),
                     __LINE__, "Tz::PointSet::save");
            return 18;
        }
        WriteContextBase ctx;
        result = writeInfo(os, &ctx, writeInfoFlag);
        // Closing can fail even when every write seemed to succeed, so its result counts too; an
        // earlier error code is kept in preference to 18.
        if (!os.close() && result == 0)
            result = 18;
    }
    if (result == 0 && StgFile::renameElementDirect(info.stringPath, temporary, element) != 0)
        result = 18;
    if (result != 0) {
        StgFile::removeElementDirect(info.stringPath, temporary);
        logError("PointSet::save: writing " + element.toUtf8() + " failed with " + std::to_string(result), __LINE__,
                 "Tz::PointSet::save");
    }
    return result;
}

// The base leaves the modified flags alone, so save() does not write the description a second time
// unless an override sets the info flag.
int PointSet::saveData(FileInfo*)
{
    std::lock_guard lock(mutex_);
    ++counts_.saveData;
    return 0;
}

int PointSet::import(FileInfo*, AllocMain&)
{
    std::lock_guard lock(mutex_);
    ++counts_.import;
    return 17;
}

void PointSet::copyParamFrom(const PointSet*, const CRect*, int, bool)
{
    std::lock_guard lock(mutex_);
    ++counts_.copyParamFrom;
}

// ---- keyword content ------------------------------------------------------------------------

void PointSet::setUnknownKeywordResult(std::function<int(const Kr_1_1::String&)> hook)
{
    std::lock_guard lock(mutex_);
    unknownKeywordResult_ = std::move(hook);
}

std::vector<Kr_1_1::String> PointSet::skippedKeywords() const
{
    std::lock_guard lock(mutex_);
    return skippedKeywords_;
}

void PointSet::clearSkippedKeywords()
{
    std::lock_guard lock(mutex_);
    skippedKeywords_.clear();
}

int PointSet::skipUnknown(ModelInFormat& reader, const char* function)
{
    // Copied before skipItem moves the reader on, because the name is still needed for the log and
    // the hook.
    const Kr_1_1::String keyword = reader.keyword();
    std::function<int(const Kr_1_1::String&)> hook;
    {
        std::lock_guard lock(mutex_);
        ++counts_.unknownKeywords;
        skippedKeywords_.push_back(keyword);
        // The hook is copied out under the lock and called after its release. It may then call
        // methods such as skippedKeywords(), which would deadlock if mutex_ were still held.
        hook = unknownKeywordResult_;
    }
    if (!reader.skipItem()) {
        logError("PointSet: the value or block of '" + keyword.toUtf8() + "' is broken or unterminated", __LINE__,
                 function);
        return 18;
    }
    return hook ? hook(keyword) : 0;
}

int PointSet::readOwnBlock(ModelInFormat& r)
{
    static const char* const fn = "Tz::PointSet::readInfo";
    std::istream& is = r.stream();
    if (!r.nextKeyword() || !r.isStartOfBlock()) {
        logError("PointSet::readInfo: 'PointSet' is not followed by a block", __LINE__, fn);
        // 22 when something other than a block follows, 18 when the input ended.
        return r.hasKeyword() ? 22 : 18;
    }
    r.nextKeyword();
    // Values are collected in locals that start from the current members: a keyword missing from
    // the block keeps its old value, and a repeated one takes its last. Members change only once
    // the closing brace is reached, so NumRows 3 followed by NumCols -1 returns 22 with both sizes
    // untouched.
    int rows = numRows;
    int cols = numCols;
    VersionNum version = fileVersion;
    int32_t revision = fileFormatRevision;
    int result = 0;
    for (;;) {
        if (!r.hasKeyword()) {
            logError("PointSet::readInfo: the 'PointSet' block ends before its '}'", __LINE__, fn);
            return 18;
        }
        if (r.isEndOfBlock())
            break;
        const std::string& key = r.keywordText();
        bool bad = false;
        if (key == "NumRows" || key == "NumCols") {
            int v = 0;
            DataInFormat<int>::get(is, v);
            bad = is.fail() || v < 0;
            (key == "NumRows" ? rows : cols) = v;
        } else if (key == "FileVersion") {
            Kr_1_1::String text;
            DataInFormat<Kr_1_1::String>::get(is, text);
            bad = is.fail() || !version.setVersionNumbersFrom(text);
        } else if (key == "FormatRevision") {
            DataInFormat<int32_t>::get(is, revision);
            bad = is.fail();
        } else {
            const int h = skipUnknown(r, fn);
            // 18 stops at once, since the reader's place in the stream is lost. Any other non-zero
            // code is remembered, the first one winning, and the rest of the block is still read
            // and applied.
            if (h == 18)
                return h;
            if (result == 0)
                result = h;
        }
        if (bad) {
            logError("PointSet::readInfo: bad value for '" + key + "'", __LINE__, fn);
            return 22;
        }
        r.nextKeyword();
    }
    numRows = rows;
    numCols = cols;
    fileVersion = version;
    fileFormatRevision = revision;
    return result;
}

int PointSet::readInfo(std::istream& is, ReadContextBase* ctx)
{
    ReadFromScope scope(is, ctx);
    ModelInFormat& r = scope.reader();
    // Nothing to read counts as success unless the stream itself broke. Only one item is handled
    // per call, so a caller with several items calls again for each.
    if (!r.hasKeyword() || r.isEndOfBlock())
        return is.bad() ? 18 : 0;
    if (r.keywordText() == "PointSet")
        return readOwnBlock(r);
    return skipUnknown(r, "Tz::PointSet::readInfo");
}

// The keywords must match those in readOwnBlock; a name unknown there would be skipped as foreign
// when the block is read back.
int PointSet::writeInfo(std::ostream& os, WriteContextBase* ctx, bool)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    const int format = scope.getFormat();
    w.startBlock("PointSet");
    w.startValue("NumRows");
    DataOutFormat<int>::put(os, numRows, format);
    w.endValue();
    w.startValue("NumCols");
    DataOutFormat<int>::put(os, numCols, format);
    w.endValue();
    w.startValue("FileVersion");
    DataOutFormat<Kr_1_1::String>::put(os, fileVersion.getShortReleaseNumbers(), format);
    w.endValue();
    w.startValue("FormatRevision");
    DataOutFormat<int32_t>::put(os, fileFormatRevision, format);
    w.endValue();
    w.endBlock();
    // One check at the end is enough, because a stream's error state stays set after a failed
    // write.
    return os.good() ? 0 : 18;
}

int PointSet::readData(std::istream& is, ReadContextBase* ctx)
{
    ReadFromScope scope(is, ctx);
    ModelInFormat& r = scope.reader();
    if (!r.hasKeyword() || r.isEndOfBlock())
        return is.bad() ? 18 : 0;
    return skipUnknown(r, "Tz::PointSet::readData");
}

int PointSet::writeData(std::ostream& os, WriteContextBase*) { return os.good() ? 0 : 18; }

// ---- counted host operations ----------------------------------------------------------------

void PointSet::updateScanReferences(bool)
{
    std::lock_guard lock(mutex_);
    ++counts_.updateScanReferences;
}

void PointSet::determineEffectiveNumPoints()
{
    std::lock_guard lock(mutex_);
    ++counts_.determineEffectiveNumPoints;
}

int PointSet::updatePreviewImage(FileInfo*)
{
    std::lock_guard lock(mutex_);
    ++counts_.updatePreviewImage;
    return 0;
}

PointSet::CallCounts PointSet::callCounts() const
{
    // The lock covers the whole copy, so the counters in the result belong to one moment.
    std::lock_guard lock(mutex_);
    return counts_;
}

} // namespace Tz

// The second argument repeats the direct base class from the header; when a class gets another
// base, both places have to change. The names are qualified because these lines stand outside the
// namespace.
TZ_HOST_CLASS_DEFINE(Tz::PointContainer, Kr_1_1::BaseNode, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::PointSet, Tz::PointContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::PhotoData, Tz::PointSet, "ViDir")
