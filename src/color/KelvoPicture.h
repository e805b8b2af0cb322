#pragma once
// The scanner-camera data of a host picture (pictures of orientation type 100): where the
// camera was, its model, and the derived values the colouring needs. The picture owns it as
// its custom data; it points back to the picture without holding it, so that a picture and
// its bytes go when the last outside reference does.
//
// Matrices are the host's column-vector 4x4 (element (r, c) at m[4c + r]).
#include "bus/EncoderAngleMapper.h"
#include "bus/PictureListener.h"
#include "bus/ScanHalf.h"
#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "core/LibraryClass.h"
#include "host/base/BaseNode.h"
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"
#include "host/imaging/Polygons.h"
#include "host/model/Picture.h"
#include "host/platform/Sync.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tz {

class CmosCameraField;
class ScannerHW;
class ScanDataInterf;
class Scan2DataBase;
struct KelvoPictureTestAccess;

// One shared grid of pixel weights of scanner-camera pictures: cell (i, k) covers the pixels
// 8i..8i+7 by 8k..8k+7. Never changed once it is in the shared list.
class WeightCacheTable : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();
    explicit WeightCacheTable(int key) : mirrorEncoderIndex(key) {}

    // The weight of cell (i, k); 0 outside the grid.
    float at(int i, int k) const noexcept
    {
        if (static_cast<unsigned>(i) >= columns_ || static_cast<unsigned>(k) >= rows_)
            return 0.0f;
        return cells_[static_cast<size_t>(i) * rows_ + static_cast<size_t>(k)];
    }
    // Takes weights into the lookup (after it is filled, before the table is shared).
    void seal();

    // The mirror encoder index of the picture that made it: the table's key.
    int mirrorEncoderIndex = 0;
    std::vector<std::vector<float>> weights;  // [cell column][cell row]

private:
    // weights column by column in one block, for the lookup of every pixel.
    std::vector<float> cells_;
    unsigned columns_ = 0, rows_ = 0;
};

// The elements of a matrix, column by column, appended to out.
void copyMatToDoubleVector(const cv::Mat& m, std::vector<double>& out);

class KelvoPicture : public Picture::CustomData {
public:
    // The orientation type of scanner-camera pictures: the key of the generator.
    static constexpr int ORIENTATION_TYPE = 100;

    // The OpenCV camera model of calibration version 2.
    class OpenCVData : public Kr_1_1::BaseNode {
    public:
        KELVO_CLASS();
        // cameraMatrix: 3x3 doubles (fx, fy, cx, cy at (0,0), (1,1), (0,2), (1,2)); distCoeffs:
        // 5x1 doubles k1, k2, p1, p2, k3. Both are copied.
        OpenCVData(const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs);

        // Camera point -> (u, v, 1/z); a point with z = 0 is taken unscaled.
        void project(const Kr_1_1::Vec3d<double>& in, Kr_1_1::Vec3d<double>& out, bool withDistortion) const noexcept;

        cv::Mat cameraMatrix;
        cv::Mat distCoeffs;
        double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
        std::vector<double> distortion;  // k1, k2, p1, p2, k3
    };

    // Every derived value of the picture; prepareForColorize fills them.
    struct CachedV6Values {
        int cmosCalibVersion{};
        double horizontalAngle{};
        double verticalAngle{};
        int mirrorEncoderIndex{};
        int weightTableTolerance{};
        double mirrorAngle{};
        std::vector<double> atanDistortion;
        bool useAtanDistortion{};
        std::vector<double> extraCameraParameters;
        Kr_1_1::Mat4d<double> pictureToCamera{};
        Kr_1_1::Mat4d<double> basePictureToCamera{};
        Kr_1_1::Mat4d<double> cameraToPicture{};
        Kr_1_1::Mat4d<double> shadowRotation{};
        Kr_1_1::Mat4d<double> axisCompensation{};
        Kr_1_1::Mat4d<double> headRotation{};
        Kr_1_1::Mat4d<double> cameraToScanner{};
        Kr_1_1::Mat4d<double> scannerToCamera{};
        std::vector<double> basicOpticParams;
        double apertureCircleRadius{};
        Kr_1_1::SVec2d<double> apertureCircleCentre{};
        int width{}, height{};
        double widthD{}, heightD{}, halfWidth{}, halfHeight{};
        double weightSpread{};
        std::vector<Kr_1_1::SVec2d<float>> sidePolygonPositive;
        std::vector<Kr_1_1::SVec2d<float>> sidePolygonNegative;
        // The usable part of the picture (polygon coordinates: pixel + 32767).
        Point2dSetSmartHit shadowFreeRegion;
        int horizontalEncoderIndex{};
        ScanHalf scanHalf = FIRST_SCAN_HALF;
        double encoderAngle{};
        uint32_t markerColor{};
        uint32_t markerColor2{};
        Kr_1_1::Vec3d<double> viewDirection{};
        double viewConeCosine{};
        Kr_1_1::SVec2d<int> pictureMidPtInScan{};
        // The scan's columns per turn when the mid point was placed (0: not placed), which the
        // compensation wraps with, so that it needs no scan query per point.
        int placedColumnsPerTurn{};
        int compensationEntryCount{};
        std::vector<Kr_1_1::Vec3d<double>> rowGainsLow, rowGainsHigh, columnGainsHigh, columnGainsLow;
        int outliersToRemove{};
        double minValidFraction{}, maxSlope{};
        int outlierTolerance{};
        int horizontalStart{}, horizontalEnd{}, verticalStart{}, verticalEnd{};
        bool topmostPicture{};
        bool prepareFailed{};
        double referenceScaleX{}, referenceScaleY{};
        int referenceWidth{}, referenceHeight{};
        // The reference index parts of every column and row, for the scales and height they
        // were made with (cacheReferenceIndex).
        std::vector<int64_t> referenceColumnIndex, referenceRowIndex;
        double referenceIndexScaleX = -1.0, referenceIndexScaleY = -1.0;
        int referenceIndexHeight = -1;
        Kr_1_1::Vec3d<double> chipTilt{};
        std::atomic<int> weightsReady{0};
        Kr_1_1::SmartPtr<WeightCacheTable> weightTable;
        // The attached table for readers without the lock: published with release after
        // weightTable is set, cleared before it is released.
        std::atomic<const WeightCacheTable*> weightTableView{nullptr};
        double exposureTime{};
        Kr_1_1::SmartPtr<OpenCVData> openCvData;
        Scan2DataAnglesTrafo anglesTrafo{0.0};
        bool prepared{};
    };

    explicit KelvoPicture(Picture* picture);
    explicit KelvoPicture(const Kr_1_1::SmartPtr<Picture>& picture) : KelvoPicture(picture.get()) {}
    ~KelvoPicture() override;
    KelvoPicture(const KelvoPicture&) = delete;
    KelvoPicture& operator=(const KelvoPicture&) = delete;

    // The picture's data, made and handed to the picture when it has none; null when it holds
    // custom data of another kind (which stays).
    static KelvoPicture* get(Picture* picture);
    // The cast alone: never makes data.
    static const KelvoPicture* get(const Picture* picture);

    // A new counted reference to the picture (null once the picture is being destroyed).
    Kr_1_1::SmartPtr<Picture> getPicture() const;
    const CachedV6Values& getCachedV6Values() const noexcept { return cached_; }
    // Basic optic parameter 14 (degrees) in radians; valid after preparation.
    double getFixedChipRotation() const noexcept;

    // A new picture from a decoded camera picture: attributes 26, 27, 33, 34, 11 ("jpg"),
    // 12 (1), 15 (100) in this order, then the name, then a copy of the bytes (attribute 10
    // their length; 0 without a data block).
    void setPicturesAttributesFromPictureData(const PictureListener::PictureData& data);

    // The picture's bitmap at the subsample `size` ((1, 0): whole), corrected with the scan's
    // reference picture. Codes: 0; 1 preparation failed (also every later call); 3 no encoded
    // bytes; 18 exception (logged); 26 no bitmap; 222 no scan above the picture; or the code
    // of the picture's storage load. Never throws.
    std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> loadData(Kr_1_1::SVec2d<int> size, bool reload) override;
    // None yet: the V6 colorizer comes later.
    std::unique_ptr<IColorizer> createPictureColorizer(PointSet* pointSet) override;
    // The encoded picture decoded: 0; 3 no bytes; 18 undecodable (logged); or the load's code.
    int getOpencvImg(cv::Mat& out);

    // Computes the camera model and every derived value; true when the picture is prepared.
    // Either argument may be null (then taken from the scan). A prepared picture answers true
    // at once; invalidatePrepareForColorize makes it read its calibration again.
    bool prepareForColorize(CmosCameraField* field, const ScannerHW* hardware);
    // Not prepared again until the next prepareForColorize; detaches the weight table.
    void invalidatePrepareForColorize();

    // ---- shadows: the usable region of the picture ----
    // shadowRotation from the mirror encoder index (picture attribute 27).
    void prepareForColorizePartForShadows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    // For a prepared picture whose mirror position changed.
    void prepareForColorizeOnlyShadows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    // The aperture shapes and shadowFreeRegion.
    void prepareShadowsCache();
    // Appends the picture coordinates of the visible part of a polygon in scanner-head
    // coordinates (the input is not changed).
    void projectAndConvert(const std::list<Kr_1_1::Vec3d<double>>& polygon,
                           std::vector<Kr_1_1::SVec2d<float>>& out) const;
    // Appends the points last first, each truncated toward zero, clamped to -32767..32767 and
    // offset by 32767 (NaN as 0).
    static void appendPolygonPoints(Point2dSet& set, const std::vector<Kr_1_1::SVec2d<float>>& points);
    static int toPolygonCoordinate(double x) noexcept;

    // ---- pixel weights ----
    // The weight of pixel (u, v): a Gaussian fall-off from the centre times the pixel's weight
    // against the shadow-free region, from the table shared by the pictures of this mirror
    // position (attached on first use); 0 outside the picture. Concurrent calls are safe.
    double computeWeight(int u, int v) const
    {
        const WeightCacheTable* t = cached_.weightTableView.load(std::memory_order_acquire);
        if (!t)
            t = attachWeightTable();
        return t->at(u >> 3, v >> 3);
    }
    // Gives back one use of the shared tables; frees them all when it was the last.
    static void checkClearWeightCacheTables();
    // Keeps the shared tables for its lifetime (a colouring holds one).
    class WeightCacheTablesUser {
    public:
        WeightCacheTablesUser() noexcept { weightCacheTablesUsingCounter.fetch_add(1); }
        ~WeightCacheTablesUser() { checkClearWeightCacheTables(); }
        WeightCacheTablesUser(const WeightCacheTablesUser&) = delete;
        WeightCacheTablesUser& operator=(const WeightCacheTablesUser&) = delete;
    };

    // ---- colour compensation ----
    // Vector by type (0 columnGainsHigh, 1 columnGainsLow, 2 rowGainsLow, else rowGainsHigh);
    // an index or channel outside the vector is ignored.
    void setGain(int type, int index, int channel, double value);
    // The application's "verbose colourisation log" setting (46, a bool or an int).
    static bool verboseColorizationSetting();
    // Compensates colour (0..255 per channel) in place for the scan point at colRow.
    void getCompensatedColor(const ScanDataInterf* scan, const Kr_1_1::SVec2d<int>& colRow,
                             Kr_1_1::Vec3d<double>& colour) const;
    // Replaces the vector of the type by a fitted line per channel; false when a channel has
    // too few entries or too steep a slope.
    bool smoothCompensationVector(int type);
    // Least squares through (j, values[j][channel]) over the entries that are not NaN; slope
    // and intercept keep their values unless more than half the entries count.
    static void calculateBestFitLine(const std::vector<Kr_1_1::Vec3d<double>>& values, const int& channel,
                                     double& slope, double& intercept, int& count);

    // ---- placement in the scan and seams ----
    // The picture's mid point in the scan (column, row), after calcPictureMidPtInScan.
    Kr_1_1::SVec2d<int> getPictureMidPtInScan() const noexcept { return cached_.pictureMidPtInScan; }
    // The picture looking straight up, which the seams of the top ring end on.
    bool isTopmostPicture() const noexcept { return cached_.topmostPicture; }
    void setTopmostPicture() noexcept { cached_.topmostPicture = true; }
    // Rows of the seams with the pictures above (start) and below (end), columns of the seams
    // with the pictures to the left (start) and right (end).
    void setHorizontalStart(int row) noexcept { cached_.horizontalStart = row; }
    void setHorizontalEnd(int row) noexcept { cached_.horizontalEnd = row; }
    void setVerticalStart(int column) noexcept { cached_.verticalStart = column; }
    void setVerticalEnd(int column) noexcept { cached_.verticalEnd = column; }
    int getHorizontalStart() const noexcept { return cached_.horizontalStart; }
    int getHorizontalEnd() const noexcept { return cached_.horizontalEnd; }
    int getVerticalStart() const noexcept { return cached_.verticalStart; }
    int getVerticalEnd() const noexcept { return cached_.verticalEnd; }

    // Scan columns of one full turn; 0 without a scan or points. A scan whose columns or
    // angle range give no turn counts its columns as one, and problem (when given) says why.
    static int columnsPerTurn(const ScanDataInterf* scan, std::string* problem = nullptr);
    // Places the picture's view direction in the scan's grid (the mid point).
    void calcPictureMidPtInScan(const ScanDataInterf* scan);
    // Moves point's column by a turn towards reference, or into 0 .. turn without one; true
    // when it moved. The row never changes.
    static bool handleWrapAround(const ScanDataInterf* scan, Kr_1_1::SVec2d<int>* point,
                                 const Kr_1_1::SVec2d<int>* reference);
    // The same with the columns per turn known (n <= 0: never moves).
    static bool handleWrapAround(int n, Kr_1_1::SVec2d<int>* point, const Kr_1_1::SVec2d<int>* reference) noexcept;
    // point minus the mid point, across the seam of the turn; (-1, -1) without a scan.
    Kr_1_1::SVec2d<int> calcDistanceToMidPt(const ScanDataInterf* scan, const Kr_1_1::SVec2d<int>& point) const;
    // Half-way between this picture's mid point and other's: in the column when horizontal,
    // else in the row.
    Kr_1_1::SVec2d<int> calcEdgePtToPicture(const ScanDataInterf* scan, const KelvoPicture& other,
                                            bool horizontal) const;
    // On the topmost picture: where other's share of the row vector starts, a multiple of
    // other's compensation entry count.
    int getVectorOffsetForTopmostPicture(const KelvoPicture& other) const;
    // On the topmost picture: a row vector of pictureCount shares over columns start .. end.
    void initTopmostPicture(int start, int end, int pictureCount);

    // Scanner point -> (u, v, w) in the picture. False for an unprepared picture, and for a
    // point at or behind the camera (z <= 1e-5) unless allowBehind.
    bool projectFromScannerCoordsCalib(const Kr_1_1::Vec3d<double>& p, Kr_1_1::Vec3d<double>& out,
                                       bool allowBehind) const noexcept;
    // Pixel -> a point on its viewing ray in scanner coordinates (always true). Versions 0
    // and 1 do not invert the arctangent term and the sensor tilt.
    bool projectPictureCoordinates(int u, int v, Kr_1_1::Vec3d<double>& out) const;
    // Normalised camera coordinates of a pixel (version 2; (0, 0) without the OpenCV model).
    Kr_1_1::SVec2d<double> undistortPointOpenCV(const Kr_1_1::SVec2d<double>& pixel, bool withDistortion) const;
    // Which pixel of the picture sees scanner point p (distance: its distance from the scanner
    // origin). Each output may be null. False outside the view cone or behind the camera
    // (weight 0), outside the picture or on weight 0; with *projectOnly true the cone is not
    // tested, points behind the camera pass, and pixel and weight are not written.
    // Called for every candidate pair: the cone test is inline, so that the pairs it rejects
    // (most of them) cost no call.
    bool inqPositionForScanPoint(const Kr_1_1::Vec3d<double>& p, double distance, Kr_1_1::Vec3d<double>* projected,
                                 Kr_1_1::SVec2d<int>* pixel, double* weight, const bool* projectOnly) const noexcept
    {
        const bool only = projectOnly && *projectOnly;
        const Kr_1_1::Vec3d<double>& d = cached_.viewDirection;
        if (!only && !((d.x * p.x + d.y * p.y + d.z * p.z) / distance >= cached_.viewConeCosine)) {
            if (weight)
                *weight = 0.0;
            return false;
        }
        return inqPositionInCone(p, projected, pixel, weight, only);
    }

    // The colour of pixel (column, row) corrected with the reference picture (stored column
    // by column, three values per pixel; r scales the linear value by 1 + r / 256). A pixel
    // whose entry lies beyond the reference keeps its colour.
    // Inline: the corrected bitmap calls it for every pixel.
    void applyColorCorrectionUsingReferencePicture(int column, int row, const uint32_t& in, uint32_t* out,
                                                   const std::vector<short>& reference) const noexcept
    {
        if (!out)
            return;
        const CachedV6Values& c = cached_;
        int64_t index;
        if (c.referenceIndexScaleX == c.referenceScaleX && c.referenceIndexScaleY == c.referenceScaleY &&
            c.referenceIndexHeight == c.referenceHeight &&
            static_cast<size_t>(static_cast<unsigned>(column)) < c.referenceColumnIndex.size() &&
            static_cast<size_t>(static_cast<unsigned>(row)) < c.referenceRowIndex.size())
            index = c.referenceColumnIndex[static_cast<size_t>(column)] + c.referenceRowIndex[static_cast<size_t>(row)];
        else
            index = referenceIndex(c, column, row);
        if (index < 0 || static_cast<uint64_t>(index) + 2 >= reference.size()) {
            *out = in;
            return;
        }
        const ReferenceTables& t = referenceTables_;
        const short* r = reference.data() + index;
        // The reference values of a real picture are in the table; others are computed.
        const auto channel = [&](unsigned byte, short value) -> uint32_t {
            const unsigned row = static_cast<unsigned>(value - ReferenceTables::FIRST_VALUE);
            return row < ReferenceTables::VALUES ? t.corrected[row * 256u + byte] : t.correct(byte, value);
        };
        const uint32_t result = channel(in & 0xFF, r[0]) | channel(in >> 8 & 0xFF, r[1]) << 8 |
                                channel(in >> 16 & 0xFF, r[2]) << 16;
        *out = result;
    }
    // The pixels (column0 + j, row), j < count, each as applyColorCorrectionUsingReferencePicture
    // corrects it, with what the row shares read once.
    void applyColorCorrectionToRow(int row, int column0, const uint32_t* in, uint32_t* out, int count,
                                   const std::vector<short>& reference) const noexcept;
    // ((int)(column * scale x) * reference height + (int)(row * scale y)) * 3.
    static int64_t referenceIndex(const CachedV6Values& c, int column, int row) noexcept
    {
        return (static_cast<int64_t>(static_cast<int>(column * c.referenceScaleX)) * c.referenceHeight +
                static_cast<int>(row * c.referenceScaleY)) *
               3;
    }
    // Makes the reference index of every column and row of the picture for the current
    // scales and reference height (preparation and the corrected bitmap do it), so that the
    // correction of a pixel reads it instead of computing it.
    void cacheReferenceIndex();
    // 8-bit value -> linear value, and its inverse (256 entries each).
    static const std::array<double, 256>& referenceCorrectionTable() noexcept { return referenceTables_.correction; }
    static const std::array<double, 256>& referenceToneTable() noexcept { return referenceTables_.tone; }

    // The generator of key 100 in the host's custom-data map (replacing one that is there),
    // and its removal (nothing when there is none).
    static void registerCustomData();
    static void unregisterCustomData();

    // The reference correction's tables, and its results for the reference values
    // FIRST_VALUE .. FIRST_VALUE + VALUES - 1 (row by row, a byte each).
    struct ReferenceTables {
        static constexpr int FIRST_VALUE = -256;
        static constexpr unsigned VALUES = 1280;
        ReferenceTables();
        std::array<double, 256> correction{}, tone{};
        std::array<uint8_t, VALUES * 256> corrected{};
        // One channel: l = correction[byte], l' = l (1 + r / 256), then the tone table at l'
        // (interpolated; 0 at or below 1, 255 from 255), truncated.
        uint32_t correct(unsigned byte, int r) const noexcept;
    };

    // Built when the library loads.
    static const ReferenceTables referenceTables_;
    static CRITICAL_SECTION weightCacheCreateLock;
    static std::vector<Kr_1_1::SmartPtr<WeightCacheTable>> weightCacheTables;
    static std::atomic<int> weightCacheTablesUsingCounter;

private:
    friend struct KelvoPictureTestAccess;

    // inqPositionForScanPoint past the cone test.
    bool inqPositionInCone(const Kr_1_1::Vec3d<double>& p, Kr_1_1::Vec3d<double>* projected,
                           Kr_1_1::SVec2d<int>* pixel, double* weight, bool projectOnly) const noexcept;
    std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> loadBitmap(Kr_1_1::SVec2d<int> size, bool reload);
    bool prepare(CmosCameraField* field, const ScannerHW* hardware);
    // The scan above the picture (null when there is none); found tells whether a scan object
    // was found at all.
    Kr_1_1::SmartPtr<Scan2DataBase> findScan(bool* found = nullptr) const;
    // Attaches (or makes) the shared weight table; never null.
    const WeightCacheTable* attachWeightTable() const;
    // Detaches the table; with giveBack the use goes through checkClearWeightCacheTables.
    void detachWeightTable(bool giveBack);
    // The encoded bytes, loaded (outside the hold) when missing: 0, the load's error code, or
    // when the bytes are still missing 3 after a load that gave 0, else missingAfterWarning.
    int loadEncodedBytes(class AllocMain& hold, Kr_1_1::SmartPtr<const MemBlock>& bytes, int missingAfterWarning);

    Picture* picture_;
    CachedV6Values cached_;
};

// The picture-filling hook of the raw load: `get` and setPicturesAttributesFromPictureData.
// Removal leaves a hook that another part installed since.
void installPictureFilling();
void removePictureFilling();

} // namespace Tz
