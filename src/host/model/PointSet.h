#pragma once
// The host's point set: the base of every scan. It keeps the sizes, flags, storage
// description and loading state that the library's scan reads and writes directly, the
// point-data lock objects, the subsample convention, and its own small keyword content in
// the element "PointSetInfo":
//
//   PointSet {
//     NumRows 3
//     NumCols 4
//     FileVersion "4.0.0.0.0"
//     FormatRevision 6
//   }
//
// The points themselves live in the derived stores; the host base holds none.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/Mat4d.h"
#include "host/base/PointTypes.h"
#include "host/base/String.h"
#include "host/base/Time.h"
#include "host/base/Vec.h"
#include "host/base/VersionNum.h"
#include "host/model/MapColor.h"
#include "host/model/PtDataScan.h"
#include "host/model/ScanPtVisitor.h"
#include "host/model/StatisticsSlot.h"
#include "host/model/Subsample.h"
#include "host/platform/Windows.h"
#include "host/storage/FileInfo.h"
#include "host/storage/ModelFormat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace Tz {

class AllocMain;
class PtSetObject;
class ScanDataInterf;
class ScanProperties;

// The base of point containers: carries the null point that accessors hand out for a
// missing point.
class PointContainer : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();
    using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    static const ScanPt& nullScanPt;
};

class PointSet : public PointContainer {
public:
    TZ_HOST_CLASS();
    using SVec2i = Kr_1_1::SVec2d<int>;

    enum ReflStatType : int { REFL_STAT_NORMAL = 0, REFL_STAT_BRIGHTENED = 1 };

    // Bits of pointSetFlags.
    enum : uint16_t {
        PS_LOAD_STARTED = 0x20,       // a load began; a further load returns at once
        PS_UNLOAD_REQUESTED = 0x100,  // unload asked while loading; loaders stop
        PS_RENDERING = 0x200,         // bitmap rendering
        PS_COLOR_MODE_OVERRIDE = 0x400,
    };
    // Bits of pointSetStateFlags.
    enum : uint16_t {
        PS_STATE_CALIB_LOADED = 0x1,
        PS_STATE_SIZE_UPDATED = 0x4,
    };
    // The modified flags.
    enum ModifiedFlag : uint32_t {
        MODIFIED_SCAN_DATA = 0x01,
        MODIFIED_IMAGE = 0x02,
        MODIFIED_CALIB = 0x04,
        MODIFIED_INFO = 0x08,
        MODIFIED_DATA = 0x10,
        MODIFIED_NORMAL_DATA = 0x20,
        MODIFIED_BY_CALIB_ONLY = 0x40,
        MODIFIED_GENERAL = 0x80,
    };

    // Calls the library cannot observe otherwise.
    struct CallCounts {
        uint64_t updateScanReferences = 0;
        uint64_t determineEffectiveNumPoints = 0;
        uint64_t updatePreviewImage = 0;
        uint64_t import = 0;
        uint64_t copyParamFrom = 0;
        uint64_t saveData = 0;
        uint64_t addLoadingThread = 0;
        uint64_t removeLoadingThread = 0;
        uint64_t unmatchedRemoveLoadingThread = 0;
        uint64_t isALoadingThread = 0;
        uint64_t unknownKeywords = 0;
    };

    // Holds the point set "loading" for its scope: isLoading() is true and loadingThreadId
    // names the thread that made it. A point set being loaded holds data, so it also marks
    // the data valid (validateData), which lets the store's resize allocate.
    class HandleLoadingState {
    public:
        explicit HandleLoadingState(Kr_1_1::SmartPtr<PointSet> ps);
        ~HandleLoadingState();
        HandleLoadingState(const HandleLoadingState&) = delete;
        HandleLoadingState& operator=(const HandleLoadingState&) = delete;

    private:
        Kr_1_1::SmartPtr<PointSet> ps_;
    };

    explicit PointSet(const Kr_1_1::String& name = Kr_1_1::String());
    PointSet(const PointSet&) = delete;
    PointSet& operator=(const PointSet&) = delete;
    ~PointSet() override;

    // ---- members the library reads and writes directly ----------------------------------
    int64_t pointSetValue2047 = 0;
    std::atomic<uint16_t> pointSetFlags{0};
    std::atomic<uint16_t> pointSetStateFlags{0};
    int numRows = 0;
    int numCols = 0;
    FileInfo fileInfo;
    // The stored version; new point sets carry currentFileVersion(). The format revision is
    // the integer beside it.
    VersionNum fileVersion;
    int32_t fileFormatRevision = 0;
    int saveState = 0;
    std::atomic<DWORD> loadingThreadId{0};  // other threads read it while a load runs
    Time loadTime;
    Kr_1_1::String currentElementName;
    int normalsLoaded = 0;
    // Re-entrant; the library keeps its depth counter itself.
    CRITICAL_SECTION scanWriteLock;

    int& normalsFlag() noexcept { return normalsLoaded; }
    static VersionNum currentFileVersion();
    static constexpr int32_t CURRENT_FORMAT_REVISION = 6;

    // ---- identity ------------------------------------------------------------------------
    const Kr_1_1::String& getId() const noexcept { return name_; }
    void setId(const Kr_1_1::String& name) { name_ = name; }
    const Kr_1_1::String& getName() const noexcept { return name_; }

    // The tree object that shows this point set; not owned (the object clears it when it goes).
    PtSetObject* getContainer() const noexcept { return container_.load(); }
    void setContainer(PtSetObject* container) noexcept { container_.store(container); }

    const Kr_1_1::Mat4d<double>& getTrafoOut() const noexcept { return trafoOut_; }
    void setTrafoOut(const Kr_1_1::Mat4d<double>& m) { trafoOut_ = m; }

    // ---- point-data access ---------------------------------------------------------------
    // The point-data lock object of this point set (one object for both forms; its lock state
    // is mutable) and the one of its scan-info interface. Both outlive the point set while a
    // lock still holds them.
    Kr_1_1::SmartPtr<PtDataScan> scan() const noexcept { return scan_; }
    Kr_1_1::SmartPtr<PtDataScan> const_scan() const noexcept { return scan_; }
    Kr_1_1::SmartPtr<PtDataScan> scanInfos() const noexcept { return scanInfos_; }

    bool tryLockScanInfos(PtDataAccess::LockAccessMode mode) { return scanInfos_->tryLock(mode); }
    void lockScanInfos(PtDataAccess::LockAccessMode mode) { scanInfos_->acquireLock(mode); }
    void releaseScanInfos(PtDataAccess::LockAccessMode mode) { scanInfos_->releaseLock(mode); }
    bool areScanInfosReadLocked() const { return scanInfos_->areScanInfosReadLocked(); }
    bool areScanInfosWriteLocked() const { return scanInfos_->areScanInfosWriteLocked(); }

    // A new interface over this point set (it holds a reference). Virtual so that a point set
    // can offer none.
    virtual Kr_1_1::SmartPtr<ScanDataInterf> getScanDataInterf() const;

    // ---- points ----------------------------------------------------------------------------
    // The stores override these; the host base holds no points. hitTest gives the point of a
    // cell, {row × columns + col, row, col}, when the point set holds valid data and the cell
    // lies in sizeColRows(); otherwise index -1.
    virtual SelectItem hitTest(long row, long col) const;
    // The host base has no points: the null point.
    virtual ScanPt getScanPt(const SelectItem& item) const;
    // Point writes and distances by item, as visitors and the scan data interface reach them.
    // The host base keeps no points: the writes do nothing and the distance reads 0.
    virtual void setScanPt(const SelectItem& item, const ScanPt& p);
    // The colour bytes of an item's point (its position kept); the base writes the point
    // back through setScanPt.
    virtual void setColor(const SelectItem& item, const Kr_1_1::Color4d<unsigned char>& colour);
    virtual double getDistance(const SelectItem& item) const;
    virtual void setDistance(const SelectItem& item, double distance);

    // Hands the points of the cells in `rect` (all cells without one) to the visitor, row by
    // row, each with its column, row and select item; cells without a point are left out.
    // The flags are accepted as the library passes them (16). Plain visitors run under the
    // caller's locks; a write visitor with a lock target runs under that object's mode-2
    // lock. A non-zero visit result ends the run early (0). 24 when the progress step says
    // the user skipped, 32769 when the write lock is refused.
    virtual int runVisitor(ScanPtVisitor& visitor, int flags, const CRect* rect = nullptr);
    // One thread per visitor over disjoint column bands (in list order, left to right), rows
    // in order within a band: every point of the rectangle (all without one) goes to exactly
    // one visitor, with column, row and item set. A visitor that takes runs gets the band's
    // part of a row as runs (pointRun) where the point set has them, the other points one by
    // one. The hint (callers pass 16) is the host's. The first exception of a visitor is
    // passed on after every thread has ended.
    virtual int runVisitorParallel(std::list<ScanPtVisitor*>& visitors, int hint, const CRect* rect = nullptr);
    // Writes the point of a cell (column, row); the base goes through hitTest and setScanPt.
    virtual void setScanPtAt(const SVec2i& colRow, const ScanPt& p);
    // The runners' cell lookup, with the size they read once per run (sizeColRows()): by
    // default hitTest. A point set whose hitTest reads its size each time answers faster here.
    virtual SelectItem hitTestInRun(long row, long col, const SVec2i& size) const;
    // The stored records of row `row` from column `col` on, at most `count` columns of them,
    // as far as they lie in memory one after another and are the points hitTestInRun and
    // getScanPt give: the number of columns in `out`. 0 when the point set has no run there
    // (the host base never has one): the cell is read the usual way.
    virtual long pointRun(long row, long col, long count, const SVec2i& size, PointRun& out) const;

    // ---- sizes -----------------------------------------------------------------------------
    virtual uint64_t size() const;
    virtual long sizeRows() const;
    virtual long sizeCols() const;
    virtual SVec2i sizeColRows() const;
    virtual uint64_t getNumPoints() const;
    virtual uint64_t getNumLoadedPoints() const;
    // Sets numRows and numCols (the host keeps no points); false for negative sizes.
    virtual bool resize(long rows, long cols);
    // 2π / numCols; 0 without columns.
    virtual double getPhiPerCol() const;
    // The distance (metres) to assume for a point that has none; the host's point set knows
    // none (0), a scan may answer from its statistics.
    virtual double getDefaultDistance() const { return 0.0; }

    // ---- data state ------------------------------------------------------------------------
    virtual bool hasValidData() const;
    virtual int validateData();
    virtual bool isPointCloud() const { return false; }
    // Whether the point set is read from a scanner's raw data streams; false for the host's.
    virtual bool hasRawStreams() const { return false; }
    virtual bool hasThreadSafeScanPoints() const { return false; }
    virtual bool areNormalsAvailable() const { return normalsLoaded != 0; }

    virtual int getColorMode() const;
    virtual void setColorMode(int mode);
    virtual void setColorizedImage(bool on);
    bool isColorizedImage() const noexcept { return colorizedImage_.load(); }

    // ---- modified flags ------------------------------------------------------------------
    void setModifiedScanData(bool on) { setModifiedFlag(MODIFIED_SCAN_DATA, on); }
    bool isModifiedScanData() const { return isModifiedFlag(MODIFIED_SCAN_DATA); }
    void setModifiedImage(bool on) { setModifiedFlag(MODIFIED_IMAGE, on); }
    bool isModifiedImage() const { return isModifiedFlag(MODIFIED_IMAGE); }
    virtual void setModifiedCalib(bool on) { setModifiedFlag(MODIFIED_CALIB, on); }
    bool isModifiedCalib() const { return isModifiedFlag(MODIFIED_CALIB); }
    virtual void setModifiedInfo(bool on) { setModifiedFlag(MODIFIED_INFO, on); }
    bool isModifiedInfo() const { return isModifiedFlag(MODIFIED_INFO); }
    virtual void setModifiedData(bool on) { setModifiedFlag(MODIFIED_DATA, on); }
    bool isModifiedData() const { return isModifiedFlag(MODIFIED_DATA); }
    void setModifiedNormalData(bool on) { setModifiedFlag(MODIFIED_NORMAL_DATA, on); }
    bool isModifiedNormalData() const { return isModifiedFlag(MODIFIED_NORMAL_DATA); }
    void setModifiedByCalibOnly(bool on) { setModifiedFlag(MODIFIED_BY_CALIB_ONLY, on); }
    bool isModifiedByCalibOnly() const { return isModifiedFlag(MODIFIED_BY_CALIB_ONLY); }
    void setModified(bool on) { setModifiedFlag(MODIFIED_GENERAL, on); }
    // Any flag but "by calibration only".
    bool isModified() const { return (modified_.load() & ~uint32_t(MODIFIED_BY_CALIB_ONLY)) != 0; }
    uint32_t modifiedFlags() const noexcept { return modified_.load(); }

    // ---- loading state ---------------------------------------------------------------------
    bool isLoading() const noexcept { return loadingStates_.load() > 0 || loadingFlag_.load(); }
    void setLoading(bool on) noexcept { loadingFlag_.store(on); }
    // The calling thread; counted per thread, so nested registrations need as many removals.
    void addLoadingThread();
    void removeLoadingThread();
    bool isALoadingThread() const;
    void setMaxLoadSize(int64_t points) noexcept { maxLoadSize_.store(points); }
    // The last setMaxLoadSize; 0 when unset.
    int64_t getMaxLoadSize() const noexcept { return maxLoadSize_.load(); }
    // INT64_MAX unless a test set another budget (<= 0 restores INT64_MAX).
    static int64_t getDefaultNumLoadPoints() noexcept;
    static void setDefaultNumLoadPoints(int64_t points) noexcept;

    // ---- subsample convention (see Subsample.h) --------------------------------------------
    static SVec2i evaluateColRow(const SVec2i& colRow, const SVec2i& s) noexcept
    {
        return Subsample::evaluateColRow(colRow, s);
    }
    static void evaluateColRow(const SVec2i& colRow, const SVec2i& s, SVec2i& out) noexcept
    {
        out = Subsample::evaluateColRow(colRow, s);
    }
    static SVec2i evaluateColRowInverse(const SVec2i& colRow, const SVec2i& s) noexcept
    {
        return Subsample::evaluateColRowInverse(colRow, s);
    }
    static void evaluateColRowInverse(const SVec2i& colRow, const SVec2i& s, SVec2i& out) noexcept
    {
        out = Subsample::evaluateColRowInverse(colRow, s);
    }
    static SVec2i evaluateSize(const SVec2i& s, const SVec2i& size) noexcept
    {
        return Subsample::evaluateSize(s, size);
    }
    static void evaluateSize(const SVec2i& s, const SVec2i& size, SVec2i& out) noexcept
    {
        out = Subsample::evaluateSize(s, size);
    }
    // The subsample that fits (c, r) into the budget (<= 0: getMaxLoadSize(), or
    // getDefaultNumLoadPoints() when that is unset). The result is recorded.
    SVec2i evaluateSubsample(const SVec2i& colRow, int64_t budget);
    // The recorded subsample is not (1, 0).
    bool hasSubsampledData() const noexcept;
    SVec2i getRecordedSubsample() const noexcept;

    // ---- statistics ----------------------------------------------------------------------
    template <class S>
    void setReflStat(const S& stat, bool flag, ReflStatType kind = REFL_STAT_NORMAL)
    {
        StatisticsSlot slot;
        slot.store(stat);
        slot.flag = flag;
        putStat(kind, std::move(slot));
    }
    StatisticsSlot getReflStat(ReflStatType kind = REFL_STAT_NORMAL) const;
    template <class S>
    void setDistStat(const S& stat, bool flag)
    {
        StatisticsSlot slot;
        slot.store(stat);
        slot.flag = flag;
        putStat(DIST_STAT_KEY, std::move(slot));
    }
    StatisticsSlot getDistStat() const;

    // ---- colour maps -----------------------------------------------------------------------
    // The host's colour map of a statistics kind: one map per kind, made (type 0, bounds 0 and
    // 2047) on first use and shared by every caller, who may change it.
    virtual Kr_1_1::SmartPtr<MapReflectionColor> getMapColor(ReflStatType kind) const;
    // The scan properties (bin width of the distance statistics, validity of the stored
    // statistics). Every point set has one unless the host (a test) set null.
    Kr_1_1::SmartPtr<ScanProperties> getScanProperties() const;
    void setScanProperties(Kr_1_1::SmartPtr<ScanProperties> properties);

    // ---- stream header names ---------------------------------------------------------------
    static Kr_1_1::String getDefaultStreamHeaderExtension();
    static Kr_1_1::String getOldStreamHeaderName(const Kr_1_1::String& headerName);

    // ---- loading and saving ----------------------------------------------------------------
    // Remembers the file info, then reads the element "PointSetInfo" through readInfo.
    // 27 without a file info, 17 when the element cannot be opened.
    virtual int load(FileInfo* info);
    // The host keeps no points: records the budget and returns 0.
    virtual int loadData(int maxLoadSize);
    // Clears the points (the stores' part) and flags 0x20 and 0x100; keeps the sizes.
    virtual int unloadData();
    // Writes "PointSetInfo" through writeInfo into a temporary element, renames it over the
    // old one, and then calls saveData when withData is set. The first flag goes to
    // writeInfo. On success the point set lives at `info`.
    virtual int save(FileInfo info, bool writeInfoFlag, bool withData);
    virtual int saveData(FileInfo* target);
    // The host cannot import foreign files: 17.
    virtual int import(FileInfo* info, AllocMain& hold);
    // The host's part of deriving a point set from another (a copy or a cut-out rectangle):
    // it keeps nothing of the source here and only counts the call.
    virtual void copyParamFrom(const PointSet* source, const CRect* rect, int level, bool flag);

    // The host's keyword content. readInfo handles the item at the current keyword: its own
    // "PointSet" block (returning with that block's "}" current), or any other keyword, of
    // which it skips one value or one unsized text block. 0, or the unknown-keyword hook's
    // code; 22 for a value that does not parse, 18 for a truncated or broken stream.
    virtual int readInfo(std::istream& is, ReadContextBase* ctx);
    virtual int writeInfo(std::ostream& os, WriteContextBase* ctx, bool flag);
    // The host has no data section of its own: an unknown keyword is skipped as in readInfo.
    virtual int readData(std::istream& is, ReadContextBase* ctx);
    virtual int writeData(std::ostream& os, WriteContextBase* ctx);

    // Test control: the result of a skipped unknown keyword (default: 0).
    void setUnknownKeywordResult(std::function<int(const Kr_1_1::String& keyword)> hook);
    // The unknown keywords skipped so far, in order.
    std::vector<Kr_1_1::String> skippedKeywords() const;
    // Forgets them, for a set that reads one input after another.
    void clearSkippedKeywords();

    // ---- host operations that only count -----------------------------------------------
    virtual void updateScanReferences(bool all = true);
    virtual void determineEffectiveNumPoints();
    virtual int updatePreviewImage(FileInfo* target = nullptr);

    CallCounts callCounts() const;

protected:
    // The stores drop their points here (unloadData); the host base holds none.
    virtual void releasePointData() {}

private:
    static constexpr int DIST_STAT_KEY = -1000;

    void setModifiedFlag(uint32_t bit, bool on) noexcept;
    bool isModifiedFlag(uint32_t bit) const noexcept { return (modified_.load() & bit) != 0; }
    void putStat(int key, StatisticsSlot slot);
    // "PointSetInfo" through writeInfo: temporary element, then rename. 0 or 18.
    int writeInfoElement(FileInfo& info, bool writeInfoFlag);
    int skipUnknown(ModelInFormat& reader, const char* function);
    int readOwnBlock(ModelInFormat& reader);

    Kr_1_1::String name_;
    std::atomic<PtSetObject*> container_{nullptr};
    Kr_1_1::Mat4d<double> trafoOut_;
    Kr_1_1::SmartPtr<PtDataScan> scan_;
    Kr_1_1::SmartPtr<PtDataScan> scanInfos_;

    std::atomic<bool> validData_{false};
    std::atomic<int> colorMode_{0};
    std::atomic<bool> colorizedImage_{false};
    std::atomic<uint32_t> modified_{0};

    std::atomic<int> loadingStates_{0};
    std::atomic<bool> loadingFlag_{false};
    std::atomic<int64_t> maxLoadSize_{0};
    std::atomic<uint64_t> recordedSubsample_;

    mutable std::mutex mutex_;  // loading threads, statistics, maps, hook, counters
    std::vector<std::pair<std::thread::id, int>> loadingThreads_;
    std::map<int, StatisticsSlot> stats_;
    mutable std::map<int, Kr_1_1::SmartPtr<MapReflectionColor>> maps_;
    Kr_1_1::SmartPtr<ScanProperties> scanProperties_;
    std::function<int(const Kr_1_1::String&)> unknownKeywordResult_;
    std::vector<Kr_1_1::String> skippedKeywords_;
    mutable CallCounts counts_;
};

// The point set of a photo (a picture placed in the project); the library only tells it
// from a scan.
class PhotoData : public PointSet {
public:
    TZ_HOST_CLASS();
    using PointSet::PointSet;
};

} // namespace Tz
