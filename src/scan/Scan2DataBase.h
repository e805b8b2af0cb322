#pragma once
// One scan of the terrestrial scanner as a host point set: rows x columns of points with the
// scan's scanner parameter record and its five views, its angular and distance calibration,
// its overlap between the two scan halves and the decoders of the last raw load.
//
// The class is abstract; the point stores derive from it and keep the points.
//
// Cells: every operation with two integers takes (row, column). SVec2d<int> and CPoint
// carry (column, row) as (x, y), and getCoord2d gives (column, row) on every path. The base
// numbers points row by row: index = row x columns + column.
//
// Locks (see ScanLocks.h): the setter lock (a mode-0 point-data lock, skipped on the scan's
// own loading threads), then the model-context hold, then the scan write lock. The scan write
// lock is innermost: while it is held no code asks for the setter lock, a model-context hold
// or the calibration's cache set-up. The scan's own readers of its record (sizes, angles,
// identity) and of its calibration pointers take the scan write lock, and so do its writers,
// so a reader sees each record change whole.
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/base/BaseNode.h"
#include "host/base/KeyTable.h"
#include "host/base/NodeBuffer.h"
#include "host/base/Polar3d.h"
#include "host/base/PointTypes.h"
#include "host/base/String.h"
#include "host/base/TzClass.h"
#include "host/base/Uuid.h"
#include "host/base/Vec.h"
#include "host/imaging/BitmapBase.h"
#include "host/model/MapColor.h"
#include "host/model/PointSet.h"
#include "host/platform/Rect.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/IProgress.h"
#include "core/ScanPolar.h"
#include "core/StoragePrecision.h"
#include "scan/stats/ScanStatistics.h"
#include "scan/stats/StatisticValLimits.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace Tz {

class AllocMain;
class AutomationData;
class ChunkWriterThread;
class ColorReader;
class DistanceReader;
class NormalReader;
class ScanDataStreamReader;
class VarnelBusLiteMessageProcessor;
class FileFromDataStreamParser;
class RawScanPaths;
class SelectionEntry;
class ScanDataRowToThetaConverter;
class VBLMessageSaver;
class VarnelBusLiteMessageProcessor;
class MemBlock;
template <class P>
class LineSubsampler;

class Scan2DataBase : public PointSet {
public:
    using ScanPt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;
    using Color = Kr_1_1::Color4d<unsigned char>;
    using SVec2i = Kr_1_1::SVec2d<int>;
    using Overlap = std::pair<Kr_1_1::SVec2d<int>, Kr_1_1::SVec2d<int>>;

    // ---- runtime class ---------------------------------------------------------------------
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        ClassCreator();
        ~ClassCreator() override;
        // The class is abstract.
        Kr_1_1::BaseNode* create() const override { return nullptr; }
        void initClassStatics() const;
        void clearClassStatics() const;
        void initStatics() const override { initClassStatics(); }
        void clearStatics() const override { clearClassStatics(); }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;
    // Create and delete the scan key table (23 token/key pairs).
    static void initStatics();
    static void clearStatics();
    // The key table while it exists; null otherwise.
    static std::shared_ptr<const KeyTable> keyTable();
    // The key of a token of the key table; the null String without the table.
    static Kr_1_1::String key(uint32_t token);
    // "Scan2DataBase" (token 24) while the key table exists, else the empty text.
    static Kr_1_1::String getPointSetClassIdentifier();
    // round(x * 100000) * 0.00001 (the precision of stored distances).
    static double roundToStoragePrecision(const double& x) { return ::Tz::roundToStoragePrecision(x); }

    enum ScanTypes : int { SCAN_TYPE_NONE = 0, SCAN_TYPE_STATIONARY_SCANNING = 1 };
    // 0 the empty text, 1 "STATIONARYSCANNING".
    static const std::map<ScanTypes, Kr_1_1::String> scanTypesTable;

    // Module load and unload: the scan-polar creators and the point-set factory entry. False
    // without a point-set factory (or, on load, without the key table).
    static bool registerPointSetType();
    static bool unregisterPointSetType();
    // The point-set factory's creator: null without a current model context; otherwise the
    // store the context asks for (polar stores or Cartesian), holding one reference.
    static PointSet* createPointSetForFactory();
    // The store behind the factory creator; null until the stores exist.
    static PointSet* createDefaultStore(bool polarStores);

    // ---- nested types ----------------------------------------------------------------------
    template <class T>
    class ScanPolar3d;

    // The values one angle computation needs, read together.
    struct Geometry {
        Kr_1_1::SmartPtr<Scan2DataCalib> calib;  // set when the calibration is used
        int rows = 0;
        int cols = 0;
        bool hasView = false;
        double rowStart = 0.0;
        double rowEnd = 0.0;
        double colStart = 0.0;
        double colEnd = 0.0;

        // The cell's angles: the calibration's (a distance rounding to 0 at 1e-5 taken as 1e4
        // for phi), else linear over the view definition.
        double phi(int row, int col, double distance) const
        {
            if (calib)
                return calib->getPhi(row, col, std::round(distance * 100000.0) == 0.0 ? 1e4 : distance);
            if (cols == 0)
                return colStart;
            return colStart + (colEnd - colStart) / cols * col;
        }
        double theta(int row, int col, double distance) const
        {
            if (calib)
                return calib->getTheta(row, col, distance);
            if (!hasView)
                return 0.0;
            if (rows == 0)
                return rowStart;
            return rowStart + (rowEnd - rowStart) * row / rows;
        }
    };

    // While one is open on a thread, the stores' point reads of this scan on that thread take
    // the geometry read when it opened instead of reading it, under the scan's lock, for every
    // point. For a visit of many points during which the calibration, the view and the sizes
    // stay as they are (a filter block under its read lock). Scopes nest, also of other scans.
    class GeometryScope {
    public:
        explicit GeometryScope(const Scan2DataBase& scan);
        ~GeometryScope();
        GeometryScope(const GeometryScope&) = delete;
        GeometryScope& operator=(const GeometryScope&) = delete;

    private:
        friend class Scan2DataBase;
        const Scan2DataBase* scan_;
        Geometry geometry_;
        GeometryScope* outer_;
    };

    // What the column-and-row search needs, captured once by a caller that searches many
    // points (getPropertyCache): the start angles, size and steps, and the geometry the
    // search refines with.
    struct PropertyCache {
        double startPhi = 0.0;
        double startTheta = 0.0;
        int columns = 0;
        int rows = 0;
        double phiPerCol = 0.0;
        double thetaRange = 0.0;
        Geometry geometry;
    };

    // ---- construction ----------------------------------------------------------------------
    explicit Scan2DataBase(const Kr_1_1::String& name = Kr_1_1::String());
    Scan2DataBase(const Scan2DataBase&) = delete;
    Scan2DataBase& operator=(const Scan2DataBase&) = delete;

    // ---- members (read and written directly by the library) --------------------------------
    Kr_1_1::SmartPtr<ScannerParam> scannerParam;
    Kr_1_1::SmartPtr<ScannerParam> scanDataParam;
    Kr_1_1::SmartPtr<ScanViewDef> viewDef;
    Kr_1_1::SmartPtr<ScannerHW> hardware;
    Kr_1_1::SmartPtr<ScannerStatus> scannerStatus;
    Kr_1_1::SmartPtr<ScanOperator> scanOperator;
    Kr_1_1::SmartPtr<ScanOperation> scanOperation;
    Kr_1_1::String scanInfo{L""};
    double storageDistFactor = 1000.0;
    int dataMode = 16;
    int storedDataMode = 16;
    int storedNumCols = 0;
    // Replaced under the model-context hold and the scan write lock; readers take either (or
    // getCalib / getDistCalib).
    Kr_1_1::SmartPtr<Scan2DataCalib> calib;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib;
    Kr_1_1::SmartPtr<NodeBuffer> inclinationDataBuffer;
    int overlapFirstCount = 0;
    int overlapFirstStart = 0;
    int overlapSecondCount = 0;
    int overlapSecondStart = 0;
    std::atomic<int> loadedColumnCount{0};
    std::atomic<int> droppedColumnCount{0};
    // Sections of the running raw load not written because their column was taken already or
    // lies beyond the store: lost columns, never dropped from the front.
    std::atomic<int> lostColumnCount{0};
    // The points the first-load filter set hit in the running or last load; -1 until a set
    // ran in it.
    std::atomic<int> firstLoadFilterHits{-1};
    // Columns written by the running raw load (one byte each); under the scan write lock.
    std::vector<uint8_t> loadColumnsTaken;
    Kr_1_1::SmartPtr<AutomationData> automationData;
    Kr_1_1::SmartPtr<VBLMessageSaver> messageSaver;
    Kr_1_1::SmartPtr<FileFromDataStreamParser> fileParser;
    mutable SVec2i loadSubsample{1, 0};
    int signatureRevision = 0;
    bool useOldDistCalib = false;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> oldDistCalib;
    std::weak_ptr<IProgress> loadDataProgressReporter;
    int writeChunkSize = 5000000;
    bool loadHalvesFromColumnCount = false;
    std::shared_ptr<const std::vector<short>> referencePicture;
    int referencePictureWidth = 0;
    int referencePictureHeight = 0;
    std::atomic<bool> overlapComputed{false};
    // The attribute write protections that loading installs (nodes; released with the scan).
    std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> writeProtections;

    // Depth of the scan write lock; changed only while it is held.
    mutable int32_t scanWriteLockDepth = 0;

    // ---- identity of the class -------------------------------------------------------------
    virtual bool isScanTypeSupported(const Kr_1_1::String& type) const;
    // True when getRawScanDataPaths finds a raw scan layout.
    bool hasRawStreams() const override;
    // The raw scan layout of the storage (first path of fileInfo); empty without a path or raw
    // scan.
    std::shared_ptr<RawScanPaths> getRawScanDataPaths() const;
    // Distance 0.0 and colour (0, 0, 0, 0) at every point; nothing without valid data.
    virtual void clear();
    // The native scan file import, then the host's import when that fails.
    int import(FileInfo* info, AllocMain& hold) override;
    // The native scan file import (a format-2 raw scan: a folder, a ".qsx" folder or its zip
    // archive): the record from its four parameter records, the name from the file, the
    // index path in R 106 when the index is there, and the store and the view sized to its
    // grid; no point is read. 0; 88 (or the read's code) when the file is no format-2 raw scan; 89 when the
    // path makes no file or the merge fails; 3 for a grid without points or a refused
    // resize. On a failure the name and record are put back. Throws when the point data lock
    // is refused.
    virtual int importV9(const Kr_1_1::String& path);

    // ---- raw scan signature -------------------------------------------------------------------
    // Signs the format-1 raw scan of the storage (its layout detected there) into M1\1\M52:
    // 0 written; 256 nothing to sign (no raw scan, a format other than 1) or signing failed;
    // 18 the new signature could not be stored (an earlier one is then kept).
    int createScanSignature(const Kr_1_1::String& storagePath) const;
    // The same for the scan's own storage.
    int createScanSignature() const;
    // 89 without a raw scan layout at the path; otherwise verifyRawScanSignature: 0 verified,
    // 258 not verified, 88 an unsupported format.
    int verifyScanSignature(const Kr_1_1::String& storagePath) const;
    int verifyScanSignature() const;

    // ---- geometry (angles in radians) --------------------------------------------------------
    virtual double getPhi(const SelectItem& item) const;
    virtual double getPhi(int row, int col) const;
    virtual double getPhi(int row, int col, double distance) const;
    virtual double getTheta(const SelectItem& item, double distance) const;
    virtual double getTheta(int row, int col, double distance) const;
    virtual double getTheta(int row, int col) const;
    double getPhiPerCol() const override;
    virtual double getPhiRange() const;
    virtual double getThetaRange() const;
    virtual double getStartPhi() const;
    virtual double getStartTheta() const;
    virtual int getScanResolution() const;
    virtual double getPixelAspectRatio() const;
    virtual int getIndexEndFirstHalf() const;
    virtual int getCalibVersion() const;

    virtual Polar3d<float> getPolar(const SelectItem& item) const;
    virtual Polar3d<float> getPolar(int row, int col) const;
    virtual Polar3d<float> getPolar(int64_t index) const;
    virtual void getEstimatedPolar(Polar3d<double>& out, const SVec2i& colRow) const;

    // (column, row) of a polar point in the scan convention; (-1, -1) when none.
    virtual CPoint getColRow(const Polar3d<float>& polar) const;
    CPoint getColRow(const Polar3d<float>& polar, const PropertyCache& cache) const;
    // (column, row) of a Cartesian point; with a calibration the candidate nearest the hint's
    // column.
    virtual SVec2i getColRow(const Kr_1_1::Vec3d<double>& point, const SVec2i& hint) const;
    PropertyCache getPropertyCache() const;

    // ---- points (base forms; the stores keep the points) -----------------------------------
    // Invalid data: the empty item; else hitTestInGrid with sizeColRows.
    SelectItem hitTest(long row, long col) const override;
    // The same with the size a runner read once (the size query takes the scan write lock).
    SelectItem hitTestInRun(long row, long col, const SVec2i& size) const override;
    // The cell's item against a grid size read once by the caller with sizeColRows (a loading
    // thread, once per line), for a scan with valid data; the stores check their records.
    virtual SelectItem hitTestInGrid(long row, long col, const SVec2i& size) const;
    virtual SelectItem hitTest(int64_t index) const;
    virtual SelectItem hitTest(const SVec2i& colRow) const;
    virtual void createSelectItem(int row, int col, SelectItem& out) const;
    virtual SelectItem createSelectItem(int row, int col) const;
    virtual SVec2i getCoord2d(const SelectItem& item) const;
    virtual SVec2i getCoord2d(int64_t index) const;
    // (column, row) of the item, as getCoord2d.
    virtual SVec2i getPosition2d(const SelectItem& item) const;

    virtual ScanPt getScanPt(const SVec2i& colRow) const;
    virtual ScanPt getScanPt(int row, int col) const;
    virtual ScanPt getScanPt(int64_t index) const;
    virtual void getScanPt(const SelectItem& item, ScanPt& out) const;
    ScanPt getScanPt(const SelectItem& item) const override = 0;

    virtual void setScanPt(const SVec2i& colRow, const ScanPt& p);
    // The point-data object's writes reach the store here.
    void setScanPtAt(const SVec2i& colRow, const ScanPt& p) override { setScanPt(colRow, p); }
    virtual void setScanPt(const CPoint& colRow, const ScanPt& p);
    virtual void setScanPt(int row, int col, const ScanPt& p);
    virtual void setScanPt(int64_t index, const ScanPt& p);
    void setScanPt(const SelectItem& item, const ScanPt& p) override = 0;

    virtual double getDistance(int row, int col) const;
    virtual double getDistance(int64_t index) const;
    double getDistance(const SelectItem& item) const override;
    void setDistance(const SelectItem& item, double distance) override;
    virtual void setDistance(int row, int col, double distance);
    virtual void setDistance(int64_t index, double distance);

    virtual Color getColor(int row, int col) const;
    virtual Color getColor(int64_t index) const;
    virtual Color getColor(const SelectItem& item) const;
    virtual void setColor(int row, int col, const Color& color);
    virtual void setColor(int64_t index, const Color& color);
    virtual void setColor(const SelectItem& item, const Color& color);
    virtual uint16_t getReflection(const SelectItem& item) const;
    virtual uint16_t getReflection(int row, int col) const;
    virtual uint16_t getReflection(int64_t index) const;
    // The stores keep the reflection; nothing here.
    virtual void setReflection(const SelectItem& item, uint16_t value);
    virtual bool isExtendedInformationAvailable() const { return false; }
    virtual bool isApdCompensationFeasible() const { return true; }
    virtual bool scanLineCycle(int) { return true; }
    virtual int saveAdditionalData(FileInfo*) { return 0; }

    // 0.0 for a stored (0, 0, 0); with a calibration its raw distance of the point, without one
    // the point's length.
    virtual double getRawDistance(int row, int col) const;
    // The base keeps no raw distance: setScanPt.
    virtual void setScanPtAndRawDistance(const SelectItem& item, const ScanPt& point, double rawDistance);
    // The same write for a loading thread that alone writes the item's column: calib is the
    // scan's usable angular calibration (null: none), read once per batch by the caller, so
    // the store takes no lock per point. The base forwards to setScanPtAndRawDistance.
    virtual void setLoadedScanPt(const SelectItem& item, const ScanPt& point, double rawDistance,
                                 Scan2DataCalib* calib);
    // A stored point given by its raw distance, for a loading thread as setLoadedScanPt (calib
    // not null): the base places the point (position of point ignored) with the calibration
    // at the item's cell and writes it with setLoadedScanPt; a store keeping raw distances
    // keeps rawDistance as it is.
    virtual void setLoadedRawPt(const SelectItem& item, const ScanPt& point, double rawDistance,
                                Scan2DataCalib* calib);
    // Whether hitTestInGrid, setLoadedScanPt, setLoadedRawPt, setColor and setReflection by
    // item take no scan lock, so loading threads writing their own columns need none.
    virtual bool hasLockFreeLoadWrites() const { return false; }
    // Whether setLoadedRawPt keeps the raw distance as given, so a loading thread that has it
    // may write it instead of the point it placed.
    virtual bool keepsRawDistances() const { return false; }

    // A new store of the same kind holding one reference; null when it cannot be made.
    virtual Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const = 0;

    // Whether the store keeps Cartesian points (the distance stores keep distances).
    virtual bool storesCartesian() const { return true; }

    // ---- statistics (the point set keeps the records) --------------------------------------
    using ScanStatistics = ::Tz::ScanStatistics;
    using ScanStatisticsEvaluation = ::Tz::ScanStatisticsEvaluation;
    using GenericFunctorReturn = ::Tz::GenericFunctorReturn;
    // The reflectance statistics (kind 0): the maximum rounded up and the minimum rounded down,
    // or under auto contrast 3 the second upper and lower limits; 0 without statistics.
    virtual int getMaxReflection() const;
    virtual int getMinReflection() const;
    // A new reference to the distance statistics, read under the scan write lock; null
    // without them.
    Kr_1_1::SmartPtr<const StatisticValLimitsRounded<double>> getDistStat() const;
    // The stored default distance: the median of the distance statistics, 0 without them.
    double getDefaultDistance() const override;
    // Attribute 98 of the scanner parameters (0 when missing), 2 without the record.
    virtual int requestAutoContrast() const;
    // Sets attribute 98; nothing without the record.
    virtual void adviseAutoContrast(int value);

    // ---- colour state (ColorState.cpp) ------------------------------------------------------
    // Colour pictures applied (on) or removed: the host's flag, then colour-mode bit 0x02
    // (colour streams) and, when the scan holds valid data, 0x04 (colour loaded) follow.
    void setColorizedImage(bool on) override;
    // The colour map of a statistics kind: the host's own (shared) map, unless auto contrast
    // is 2 or 3; then a new map whose bounds come from the reflection statistics (their
    // maximum and minimum, replaced by the first limits under 2 and the second under 3).
    Kr_1_1::SmartPtr<MapReflectionColor> getMapColor(ReflStatType kind) const override;
    // Drops the scan's colour: the colour mode becomes 0x01 and both halves' colour streams
    // leave the container's storage. 27 without grey data (mode bit 0x01), 0 when there is
    // no colour (no 0x02) or after dropping it, 1 without a container, when its save
    // preparation fails, or when a colour element cannot be removed (the mode is reset
    // already then).
    virtual int deColorize();

    // ---- bitmap rendering (BitmapRendering.cpp) ---------------------------------------------
    // Renders the scan into the bitmap (blue, green, red) through the map. Bitmap column x
    // shows scan column x, or with includeOverlap false x + sizeOverlapPriorToCol(x), so the
    // first half's overlapping columns are left out; the offset is the subsample (k, o) of
    // evaluateColRowInverse from bitmap cell to scan cell. columns = (first, end): a first
    // outside the bitmap renders it whole, in parallel column bands for the Cartesian store
    // (the loaders' thread count, attribute 1001 of the application settings, unless it is
    // below 2, the model context is held by an enclosing operation, or the thread's flag is
    // set); otherwise the band [first, end), an end that is negative standing for first + 1
    // and one beyond the bitmap for its width. Points carry colour when colour mode 0x04 is
    // set and colourModeArg is 0 or has 0x04 too; the rest render through the map's type.
    // 0; 1 when the map has no implementation (nothing changed); the point-data lock's
    // status when the data cannot be locked; 3 when the bitmap gives no row (logged); 24 when
    // the scan is unloaded during the rendering (rows done stay). A whole-bitmap call sets
    // the rendering flag (0x200) and the container's attribute 2 while it runs.
    virtual int grey2Bitmap(BitmapBase& bitmap, const SVec2i& offset, const MapColor& map, SVec2i columns,
                            bool progress, bool includeOverlap, int colourModeArg);
    // The number of column bands a whole-bitmap call of this width would use now.
    int getBitmapBandCount(int width) const;
    // The whole bitmap, with progress.
    int grey2Bitmap(BitmapBase& bitmap, const SVec2i& offset, const MapColor& map, bool includeOverlap,
                    int colourModeArg)
    {
        return grey2Bitmap(bitmap, offset, map, SVec2i(-1, -1), true, includeOverlap, colourModeArg);
    }
    // The second 16-bit value of a point of an extended record; 0 for stores without one.
    virtual uint16_t getExtraValue(const SelectItem& item) const;

    // ---- sizes and overlap -----------------------------------------------------------------
    uint64_t size() const override;
    long sizeRows() const override;
    long sizeCols() const override;
    SVec2i sizeColRows() const override;
    virtual long oSizeRows() const;
    virtual long oSizeCols() const;
    virtual void setNumORows(long rows);
    virtual void setNumOCols(long cols);
    virtual long viewRows() const;
    virtual long viewCols() const;
    virtual uint64_t getFileSize() const;
    virtual bool updateSize();
    // Subsamples and resizes a scan without valid data for a point budget.
    bool updateSizeFor(int64_t budget);
    virtual void calculateOverlap();
    virtual Overlap getOverlap();
    virtual bool isColInOverlap(int col);
    virtual long sizeOverlapPriorToCol(int col);

    // ---- sub-records and identity ----------------------------------------------------------
    virtual Kr_1_1::SmartPtr<const ScannerParam> getScannerParam() const;
    Kr_1_1::SmartPtr<ScannerParam> getScannerParamNonConst() const;
    Kr_1_1::SmartPtr<const ScanViewDef> getViewDef() const;
    Kr_1_1::SmartPtr<ScanViewDef>& getViewDefNonConst() { return viewDef; }
    Kr_1_1::SmartPtr<ScannerHW>& getHardwareNonConst() { return hardware; }
    Kr_1_1::SmartPtr<ScannerStatus>& getScannerStatusNonConst() { return scannerStatus; }
    Kr_1_1::SmartPtr<NodeBuffer> getInclinationDataBuffer() const;
    virtual Kr_1_1::SmartPtr<AutomationData> getAutomationData() const;
    virtual Kr_1_1::String getScanInfo() const;
    // The angular and distance calibration, read under the scan write lock.
    Kr_1_1::SmartPtr<Scan2DataCalib> getCalib() const;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> getDistCalib() const;

    // Read under the scan write lock: a stored load merges a stream's mode while the other
    // half's workers start.
    virtual int getDataMode() const;
    int getColorMode() const override { return PointSet::getColorMode(); }
    virtual std::unique_ptr<Time> getScanRecordingTime() const;
    virtual double getMaxRange() const;
    virtual void setMaxRange(double range);
    virtual bool isTrafoInitialized() const;
    virtual void setTrafoInitialized(bool on);

    // Record setters: 0, 27 for a null record, 26 when the store refuses a resize, or the
    // refused setter lock's status (32769), then nothing changed.
    int setHardware(Kr_1_1::SmartPtr<const ScannerHW> record);
    int setOperation(Kr_1_1::SmartPtr<const ScanOperation> record);
    int setOperator(Kr_1_1::SmartPtr<const ScanOperator> record);
    int setScannerStatus(Kr_1_1::SmartPtr<const ScannerStatus> record);
    int setScannerParam(Kr_1_1::SmartPtr<const ScannerParam> record);
    int setViewDef(Kr_1_1::SmartPtr<const ScanViewDef> view);

    virtual void setDataMode(int mode);
    void setColorMode(int mode) override;
    void setModifiedData(bool on) override;
    // The best of the NMEA sentences that parse, one per line, becomes the status record's GPS
    // text (a refused lock leaves it unchanged).
    void setGPSData(const std::list<Kr_1_1::String>& lines);
    void setLoadProgress(double fraction);
    void setLoadDataProgressReporter(std::weak_ptr<IProgress> reporter);

    virtual bool hasUuid() const;
    virtual Uuid getUuid();
    virtual Uuid getUuidNoCreate() const;
    virtual bool setUuid(const Uuid& uuid);

    // ---- loading (scan/load/) ---------------------------------------------------------------
    // Keyword blocks through the host, then the fix-ups of old scans and the write protections.
    int load(FileInfo* info) override;
    // The last step of load: protections of the sensor type, sensor attribute 18 and record
    // attribute 45 (null entries where an attribute or the hook is missing). Also for a scan
    // set up from a raw folder, which has no stored description to load.
    void addLoadWriteProtections();
    // Sizes the store, loads the calibrations and the points (raw streams or stored streams),
    // then the post-load steps. 0 also when the data was loaded before; 24 while another load
    // runs.
    int loadData(int maxLoadSize) override;
    // 27 (and the running load asked to stop) from a thread that is not one of the load's.
    int unloadData() override;
    // The stored scanner parameters of the raw scan (element M1\M37) into scanDataParam; 27
    // when it cannot be opened.
    virtual int loadParamsOfScanData();
    void setLoadHalvesFromColumnCount(bool on) { loadHalvesFromColumnCount = on; }
    void setLoadTimeToCurrent();
    // 0, or 24 without a point interface or when the user skipped the filtering.
    virtual int applyFirstLoadFilter();
    // Message processors a scan class adds to the raw stream reader (not owned).
    virtual std::vector<VarnelBusLiteMessageProcessor*> getCustomVBLProcessors() const { return {}; }
    // The line worker: drains the reader's finished sections into the store (see
    // LineWorker.cpp). 0, or 3 without a view definition.
    int convertScanLineSections(ScanDataStreamReader& reader, bool threaded, ScanStatistics& statistics,
                                const ScanStatisticsEvaluation& evaluation);

    // ---- load-related ----------------------------------------------------------------------
    // (1, 0) unless the scan holds subsampled data; then the host's subsample of the view's
    // full counts.
    const SVec2i& validateLoadSubsample() const;
    // Logs (level 2) a CalibrateLoad data mode on a sensor type above 14; changes nothing.
    void checkCalibrateLoadDataMode() const;

    // ---- calibration state -----------------------------------------------------------------
    virtual int loadCalib();
    void setCalib(const Kr_1_1::SmartPtr<Scan2DataCalib>& c);
    void setDistCalib(const Kr_1_1::SmartPtr<Scan2DataDistCalib>& d);
    // A new distance calibration from the scanner parameters, linked to the angular
    // calibration, adapted, prepared and made the scan's; what the APD step of a raw load does
    // once the parameters hold new artifacts (PostLoad.cpp).
    Kr_1_1::SmartPtr<Scan2DataDistCalib> installDistCalibFromParams();
    void unloadCalib();
    void unloadDistCalib();
    // The angular calibration is usable: its cache is valid or could be set up.
    bool validateCalibCache() const;
    virtual Kr_1_1::SmartPtr<Scan2DataCalib> createCalib(const ScanDataRowToThetaConverter& converter,
                                                         unsigned offsetOfFirstSavedRow, int sensorType,
                                                         size_t scanLineCount) const;
    virtual Kr_1_1::SmartPtr<Scan2DataCalib> createCalib() const;
    virtual void forceCalib();
    virtual void setCalibVersion(int version);
    bool isCalibLoaded() const noexcept
    {
        return (pointSetStateFlags.load(std::memory_order_acquire) & PS_STATE_CALIB_LOADED) != 0;
    }

    // ---- calibration changes (scan/calibration/) ---------------------------------------------
    // Brings the scan in line with new scanner parameters: reloads or rebuilds the angular
    // calibration, copies changed encoder, angle and camera values, installs a new distance
    // calibration, corrects the inclinometer, and reloads the points where the change needs it
    // (NewCalibration.cpp). Called while the current model context is held by an enclosing
    // operation, it runs later on a functor thread of its own and answers 0 at once.
    // 0 also when nothing changed; 27 without a record, while the scan loads or when its host
    // object did not reload; 39 when the change would discard edits of Cartesian data; 165
    // without an angular calibration after the reload; else loadCalib's or loadData's code.
    virtual int handleNewCalib(ScannerParam* newParams);
    // What importing the file would change, without changing anything but loading the
    // calibration: -1 nothing can be imported (no file, the calibration does not load, the
    // file does not read); 0 nothing changes (or no hardware record); 1 only the calibration
    // version; 3 the distance calibration; 4 the distance calibration and the trigger offset.
    virtual int checkImportCalibTasks(FileInfo* file);
    // A compensation data file or a parameter record file through handleNewCalib: its result;
    // 17 without a file or when a record file does not open; 32 when the file is neither; the
    // setter lock's status when it is refused; the reader's error codes.
    virtual int importCalib(FileInfo* file);
    // The scan's calibrations as a parameter record file holding only what they write: 0; 27
    // without a file; 17 when it cannot be written; 18 when the write or the final rename
    // failed. The file is written beside the target and renamed over it, so a failure keeps
    // the old one.
    virtual int exportCalib(FileInfo* file);
    // The set-point offset calibration: the selected points lie `offset` metres too short;
    // the distance calibration learns the correction at their distances and every point of
    // the scan is recalibrated. 0 (also without a distance calibration or when no entry
    // results); 27 without a selection, its point set or the set's host object; 24 when the
    // user skipped (the points are put back, the calibration stays); 165 without an angular
    // calibration; 32769 for an exception.
    virtual int adjustCalib(SelectionEntry* selection, double offset);
    // New angular parameters for the scan (the seam-line self-calibration): 0; 34 without
    // data; 24 below sensor type 10 or when the parameters cannot be matched; a failing
    // loadCalib's code (the previous angles and calibration are put back); then
    // adjustScanPtsToNewCalib's.
    int adjustScanPtsToNewAngles(const Scan2DataAnglesTrafo& trafo);
    // Recomputes stored Cartesian points from the previous angular calibration to the current
    // one, columns in parallel: 0 (a distance store keeps its points: nothing written); 165
    // without a usable calibration or a previous one; 32769 when a column task failed.
    int adjustScanPtsToNewCalib(Kr_1_1::SmartPtr<const Scan2DataCalib> previous);
    // Moves the mirror axis and vertical laser adjustments by one angle in opposite
    // directions so that the scan fits its registration best (OptimizeAngularCompensation);
    // the scan ends calibrated with the best angle found. Always 0.
    virtual int optimizeAngularCompensation();
    // The trigger offset a shift of the rows by rowShift corresponds to; 0 without hardware
    // record or view definition.
    virtual double getTriggerOffsetForPixelDiff(int rowShift) const;
    // The reflection of a point without the calibration's signal-loss compensation (a
    // calibration of version 3 or more with flag bit 0); otherwise its stored reflection.
    virtual uint16_t getNonCompensatedIntensity(const ScanPt& point) const;
    // Whether the distance calibration compensates the signal loss (the non-compensated
    // intensity of a point then differs from its stored reflection).
    bool compensatesSignalLoss() const;
    // A coloured point's colour and flags; else (low, high, 0, 0) of its non-compensated
    // intensity.
    virtual Color getNonCompensatedColor(const ScanPt& point) const;
    virtual Color getNonCompensatedColor(const SelectItem& item) const;
    // Writes an uncoloured point back with its non-compensated intensity (extra word and
    // flags 0) when that differs from its stored reflection; coloured points stay.
    virtual void revertIntensityCompensation(const SelectItem& item);

    // ---- sensors ---------------------------------------------------------------------------
    // The position of the highest set bit of the value (0 for bit 0, and for 0).
    static int getHighestOrderBitFromLong(unsigned long value) noexcept;
    // Presence: altimeter and compass from the PC field (5:73, 5:76), the inclinometer from a
    // unit tilt axis in the status record.
    bool hasAltimeter() const;
    bool hasCompass() const;
    bool hasInclinometer() const;
    // Present and switched on (R 75, R 76, R 74).
    bool isAltimeterEnabled() const;
    bool isCompassEnabled() const;
    bool isInclinometerEnabled() const;
    // Switches a present sensor (observers of the attribute are told); true when its state
    // afterwards is `on`.
    bool enableAltimeter(bool on);
    bool enableCompass(bool on);
    bool enableInclinometer(bool on);
    // Metres (2:307); 0.0 without the sensor field.
    double getAltimeterHeight() const;
    // The compass heading (2:300, degrees) as the unit vector (cos a, sin a, 0); zero without
    // the sensor field.
    Kr_1_1::Vec3d<double> getCompassAxis() const;
    // The scanner's up direction, (0, 0, 1) turned by the tilt; zero unless the inclinometer
    // is switched on and the tilt axis is set.
    Kr_1_1::Vec3d<double> getInclinometerAxis() const;
    // The PC field's localizer values: translation (5:107), angles about x, y, z in radians
    // (5:108), and the masks of what they replace (5:109, 5:110).
    Kr_1_1::Vec3d<double> getLocalizerTranslation() const;
    Kr_1_1::Vec3d<double> getLocalizerRotation() const;
    unsigned getLocalizerTranslationMask() const;
    unsigned getLocalizerRotationMask() const;
    // The rotation that undoes the status record's tilt; the identity without one.
    Kr_1_1::Mat4d<double> getDefaultTrafoOut() const;
    // The transformation adjusted to the scan's sensors chosen by the selection bits (1
    // inclinometer, 2 compass, 4 GPS, 8 altimeter, 16 localizer); only enabled sensors count.
    virtual Kr_1_1::Mat4d<double> adjustTrafoToSensors(const Kr_1_1::Mat4d<double>& trafo, int selection) const;
    // Sets the rotation block of m to the rotation that takes unit vector u onto unit vector
    // v (the rest of m stays) and returns its angle (0 to pi).
    static double makeRotationBetween(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& u,
                                      const Kr_1_1::Vec3d<double>& v);

    // ---- copying and column edits ----------------------------------------------------------
    void copyParamFrom(const PointSet* source, const CRect* rect, int level, bool flag) override;
    bool resize(long rows, long cols) override;
    virtual bool moveCols(int destination, int source, int count);
    virtual bool dropNumCols(int count);
    virtual bool setNumCols(int cols, bool moveSecondHalf);

    // ---- keyword blocks (scan/keywords) -----------------------------------------------------
    // The scan's keyword block "Scan2DataBase" with its values, older values and the
    // "ScanParameter" block; then the end steps (colour mode, oversampling, sizes).
    int readInfo(std::istream& is, ReadContextBase* ctx) override;
    int writeInfo(std::ostream& os, WriteContextBase* ctx, bool flag) override;
    // The value "Scan2DataBase" with the scan's name; 0.
    virtual int writeIdInfo(std::ostream& os, WriteContextBase* ctx);
    // The points live in the stored streams: 3, the stream untouched.
    int readData(std::istream& is, ReadContextBase* ctx) override;
    int writeData(std::ostream& os, WriteContextBase* ctx) override;

    // ---- stored streams (scan/streams) -------------------------------------------------------
    // Parse a stream's keyword frame up to its payload and hand out a reader that owns the
    // stream; null (the stream stays with the caller) when the frame has no block. A "DataRect"
    // of the stream (distance and colour streams) replaces *rect.
    virtual std::unique_ptr<DistanceReader> extractDistanceReader(std::unique_ptr<std::istream>& stream, CRect* rect);
    std::unique_ptr<ColorReader> extractColorReader(std::unique_ptr<std::istream>& stream, CRect* rect);
    std::unique_ptr<NormalReader> extractNormalReader(std::unique_ptr<std::istream>& stream, CRect* rect);
    // A header element's rectangle ((0, 0, 0, 0) without "DataRect"): 0, or 22 for another
    // keyword.
    virtual int readRectangleFromStream(std::istream& is, CRect* rect);
    // The rectangle of the header element base + "\" + name + half (+ ".hdr", else the old
    // name); out stays unchanged when neither opens.
    void readHeaderRectangle(const Kr_1_1::String& base, const Kr_1_1::String& name, int half, CRect* out);
    // Colour-mode flags 0x01 (both grey streams, or raw streams) and 0x02 (both colour streams).
    virtual void findAvailableColorGreyStreams();
    // The stream element (in the scan folder) has a readable header and the first cells of its
    // colour codes read.
    bool isReflectionOrColorStreamValid(const Kr_1_1::String& name);

    // The keyword frame of a stream up to its payload block (values, then the sized block);
    // the payload follows and ModelOutFormat::endBlock closes it. 0.
    virtual int startWriteDistData(std::ostream& os, const CRect& rect, WriteContextBase* ctx);
    virtual int startWriteGreyData(std::ostream& os, const CRect& rect, WriteContextBase* ctx);
    virtual int startWriteNormalData(std::ostream& os, const CRect& rect, WriteContextBase* ctx);
    // One stream of the rectangle through the chunk writer: 0; 3 for an empty rectangle or one
    // outside the scan (nothing written); 18 when the output failed; 165 (distances) when the
    // calibration cache cannot be set up; the point-data lock's status (reflections).
    virtual int writeDistances(std::ostream& os, const CRect& rect, ChunkWriterThread& writer, WriteContextBase* ctx);
    virtual int writeReflections(std::ostream& os, const CRect& rect, ChunkWriterThread& writer,
                                 WriteContextBase* ctx);
    virtual int writeNormals(std::ostream& os, const CRect& rect, ChunkWriterThread& writer, WriteContextBase* ctx);
    // The "DataRect" value; empty rectangles are allowed. 0, 3 outside the scan.
    virtual int writeRectangleToStream(std::ostream& os, const CRect& rect, WriteContextBase* ctx);
    // The header element base + "\" + name + half + ".hdr", written under a temporary name
    // and renamed over the old one.
    int writeRectangleToHeader(const Kr_1_1::String& base, const Kr_1_1::String& name, int half, FileInfo* info,
                               CRect& rect);

    // ---- stored load (scan/stored) -----------------------------------------------------------
    // Loads the stored streams of one half (0, 1) or of both (-1, the main call, which may hand
    // half 1 to a functor thread). 0, a warning or an error code.
    virtual int loadDataPrevCorvo2(int half, ScanStatistics& stats, const ScanStatisticsEvaluation& eval);
    // The points of one half from its readers (borrowed; colour or grey, and distance, are
    // required), for P = Kr_1_1::ScanPtColor<double> or Kr_1_1::ScanPtColorExt<double>.
    template <class P>
    int readReflectionsAndDistancesAndNormals(ColorReader* color, ColorReader* grey, DistanceReader* distance,
                                              NormalReader* normal, LineSubsampler<P>* subsampler, bool unused,
                                              ScanStatistics& stats, const ScanStatisticsEvaluation& eval);

    // ---- saving (scan/save) -------------------------------------------------------------------
    // Puts the scan's data into the target storage (null: its own file info): written from the
    // points when they changed, are complete or come from raw data, else copied element by
    // element. 0 or the code of the first failure.
    int saveData(FileInfo* target) override;
    // Element work in project storages; names are element paths.
    static bool streamAvailable(const Kr_1_1::String& file, const Kr_1_1::String& name);
    static bool streamCopy(const Kr_1_1::String& source, const Kr_1_1::String& target, const Kr_1_1::String& name,
                           unsigned mode);
    static bool streamCopySafe(const Kr_1_1::String& source, const Kr_1_1::String& target,
                               const Kr_1_1::String& name, unsigned mode);
    static bool streamRemove(const Kr_1_1::String& file, const Kr_1_1::String& name);
    static bool streamsAvailable(const Kr_1_1::String& file, const Kr_1_1::String& base);
    static bool streamsCopy(const Kr_1_1::String& source, const Kr_1_1::String& target, const Kr_1_1::String& base,
                            unsigned mode);
    static bool streamsRemove(const Kr_1_1::String& file, const Kr_1_1::String& base);

    // ---- reference picture ---------------------------------------------------------------------
    // The picture's bytes: the embedded file of the picture number, else the storage element;
    // null when there is none.
    Kr_1_1::SmartPtr<const MemBlock> getReferencePictureData() const;
    // The correction table, decoded once (a 3 x 3 table of 256 without a usable picture).
    // Never null.
    std::shared_ptr<const std::vector<short>> getReferencePicture(int& width, int& height);
    void setReferencePictureData(Kr_1_1::SmartPtr<MemBlock> bytes);
    bool writeReferencePictureData(Kr_1_1::SmartPtr<MemBlock> bytes, unsigned key);

    // Sizes of the scan, of its stored copies and of its stored streams, line by line.
    Kr_1_1::String getSizeConsistencyInformation();

protected:
    ~Scan2DataBase() override;

    // With the calibration when it is set and usable.
    Geometry geometry() const;
    // The geometry of the calling thread's open scope of this scan, else a fresh read into local.
    const Geometry& pointGeometry(Geometry& local) const;
    // Checks the sizes and walks to the nearest cell (see the algorithm in ScanGeometry.cpp).
    CPoint getColRowFromPolar(const Polar3d<float>& polar, double startPhi, double startTheta, int columns,
                              int rows, double phiPerCol, double thetaRange, const Geometry& g) const;
    // columns, rows in, the counts stored with the raw data out.
    virtual void checkSizeConsistentWithData(long colsIn, long rowsIn, long& colsOut, long& rowsOut) const;
    // 0, or the code that kept the overlap from being computed.
    int ensureOverlap();
    // The calibration-loaded bit (release ordering).
    void setCalibLoadedBit(bool on) noexcept;
    // The theta-shift values of old calibration versions into calib.
    void storeThetaShift();
    // moveCols, with or without moving the calibration's records along.
    bool moveColumns(int destination, int source, int count, bool withCalib);

    // The raw loader (RawStreamLoad.cpp).
    int loadDataFromScanDataStream(ScanStatistics& statistics, const ScanStatisticsEvaluation& evaluation);
    // The intensity compensation over every stored reflectance; the statistics of the new
    // values (PostLoad.cpp).
    StatisticValLimitsSetRounded<double> applyIntensityCompensation(StatisticValLimitsSetRounded<double>& out);
    void compensateColumnIntensities(int column, StatisticValLimitsSetRounded<double>& statistics);

    // Pieces of loadData (PostLoad.cpp).
    // What the APD step of a raw load does: nothing, determine the artifacts anew, or apply
    // the ones stored in the scanner parameters.
    enum class ApdLoadStep { None, Determine, ApplyStored };
    void checkStatisticsSettings(ScanStatistics& statistics, ScanStatisticsEvaluation& evaluation);
    void storeLoadStatistics(ScanStatistics& statistics, const ScanStatisticsEvaluation& evaluation);
    void checkMaxDistance();

private:
    void prepareRawLoad(ScanStatisticsEvaluation& evaluation);
    ApdLoadStep prepareApd();
    int runApdStep(ApdLoadStep step, int result, ScanStatistics& statistics);
    int runFirstLoadFilter(int result, bool& allDisabled, bool& unload);
    void startSeamLineAnalysis(bool allDisabled);
    int finishLoad(int result);
    // Pictures of the last raw load into host pictures (RawStreamLoad.cpp).
    void collectPictures(ScanDataStreamReader& reader);

    mutable std::mutex loadSubsampleMutex_;
    mutable std::mutex overlapMutex_;
    mutable std::mutex progressMutex_;
    std::mutex referencePictureMutex_;
};

} // namespace Tz

#include "scan/ScanPolar3d.h"
