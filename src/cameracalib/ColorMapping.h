#pragma once
// The colour mapping node: finds the camera matrices of camera pictures against their scan,
// and for V6 scanners calibrates the camera from checkerboard pairs. This unit holds the node
// itself (members, constants, runtime class, attribute, lifetime, small getters), its debug log
// (ColorMappingLog.cpp) and the host registration of the scans' colour mapping operation.
#include "core/LibraryClass.h"

#include "host/base/Mat4d.h"
#include "host/base/PointTypes.h"
#include "host/base/String.h"
#include "host/base/Vec.h"
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Tz {

class CameraProjection;
class CameraProjectionInterface;
class HtmlReport;
class KeyTable;
class Picture;
class PointSet;
class PtSetObject;
class RectSelection;

class ColorMapping : public AttrContainer {
public:
    // The registry makes a node for the earlier camera (isV6 false).
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        ~ClassCreator() override;
        Kr_1_1::BaseNode* create() const override;
        void initStatics() const override;
        void clearStatics() const override;
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    // A correspondence candidate: a scan cell and a picture pixel.
    struct CorrCand {
        Kr_1_1::SVec2d<int> scanCell;
        Kr_1_1::SVec2d<int> picturePixel;
    };

    enum AttrToken : uint32_t { STATUS = 1 };

    // "Status" (1), then the closing row; built when the library loads.
    static const AttrDefinition attrDefs[2];

    static const double ALPHA_THRESHOLD;   // largest accepted change of alpha (one degree)
    static const double PHI_THRESHOLD;     // of phi (two degrees)
    static const double THETA_THRESHOLD;   // of theta (two degrees)
    static const double POS_THRESHOLD;     // of each translation component
    static const int CELLS_PER_DIR;        // tiles per direction of the point-of-interest search
    static const int CUT_HIST_PERC;        // percentile cut at both ends of the grey histogram
    static const int MATRIX_RECALC_NUM;    // search and fit iterations per subsampling factor
    static const int MAX_CELL_POIS;        // corners requested per tile
    static const int MAX_GREY;             // largest grey value of the float images
    static const int MAX_SHIFT_1;          // largest shift per component in the first iteration
    static const int MAX_SHIFT_2;          // in later iterations
    static const int MIN_POI_DIST;         // least distance in pixels of two corners of a tile
    // The least distance of a usable scan point from the scanner: the host's own constant,
    // copied when the library loads.
    static double MIN_PT_DISTANCE;

    explicit ColorMapping(bool isV6 = false);
    ~ColorMapping() override;

    // The host container's init and the "Status" attribute, under a block of observer updates;
    // a node without source is named "ColorMapping".
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    int getLastHardCodedAttrToken() const override { return 1; }
    uint32_t getAttrToken(const Kr_1_1::String& name) const override;
    Kr_1_1::String getAttrName(uint32_t token) const override;
    const AttrDefinition* getAttrDefinition(uint32_t token) const override;

    // The key table and the definition map, built once; clearStatics frees them.
    static void initStatics();
    static void clearStatics();

    double getAccuracy() const noexcept { return accuracy; }
    uint64_t getNumPois() const noexcept { return pois.size(); }
    uint64_t getNumCorrCand() const noexcept { return corrCand.size(); }
    // Asks a running V6 point-pair search to stop.
    void Interrupt() noexcept { interrupted.store(true); }
    bool isInterrupted() const noexcept { return interrupted.load(); }
    bool isV6Mapping() const noexcept { return isV6; }

    // Marks a point of the scan in the tree: a named Point3d under the scan object of
    // ptSetObject's point set. Nothing without a scan object.
    void addPointOfInterest(Kr_1_1::Vec3d<double> position, Kr_1_1::String name) const;

    // A scan point with its normalised picture position, and a shift in window cells.
    using PointPair = std::pair<Kr_1_1::SVec3d<double>, Kr_1_1::SVec2d<double>>;
    using ShiftPair = Kr_1_1::SVec2d<Kr_1_1::Vec3d<double>>;

    // The camera matrix of one picture of the scan (the earlier camera): 0 also when the new
    // matrix was rejected and the picture kept its own; 24 cancelled or not loaded; 27 no
    // picture, scan or selection; 32769 the point data lock was not taken; or findScanPoi's.
    virtual int calcMatrix(Picture* picture, PointSet* pointSet, Kr_1_1::String logPath);
    // The camera matrices of all pictures of the scan, combined over the rigid mount. Every
    // matrix is built and checked before any is stored: 4 (a matrix that is not finite)
    // leaves every picture as it was. 1 for a V6 node.
    int calcMatrices(Kr_1_1::SmartPtr<PtSetObject> scan, Kr_1_1::String logPath);

    // The identity handed to the host with every stored camera matrix.
    static const Kr_1_1::Mat4d<double>& identityMatrix();

    // --- Debug log and status -----------------------------------------------------------------
    // Starts the debug log at path (logFileName, when set, replaces it). An empty path turns
    // debug output on when the model log is on. A file is restarted only when it does not exist
    // or is a log of this kind; anything else is left alone. 0, or 15 when the file is not ours
    // or cannot be opened (debug output then still reaches the model log).
    int prepareLogFile(Kr_1_1::String path);
    // One message: to the file from logFileLevel on, to the model log from modelLogLevel on.
    // (The caller's line by __builtin_LINE: clang 14 has no std::source_location with libstdc++ 12.)
    int outputDebug(Kr_1_1::String text, int level, int line = __builtin_LINE());
    // Hands text to the observers of "Status" (an InfoString on the attribute).
    void addStringToOutput(const Kr_1_1::String& text);
    // The points of interest found, one debug line each (level 1), when debug output is on.
    void outputPoisDebug(int line = __builtin_LINE());

    // The registry entry for scans, and its removal (the library's own entry only).
    static void registerColorMapping();
    static void unregisterColorMapping();
    // The operation registered for scans: 3 for a point set that is no scan of the library,
    // 27 for a scan without a hardware record, 0 for V6 sensors (10 and up), else calcMatrix of
    // a temporary node outside the model context's hold.
    static int mapPictureOfScan(PointSet* pointSet, Picture* picture);

    // The header that starts every debug log.
    static constexpr const char* LOG_HEADER = "TRAVO (Developer Version) - Color Mapping Debug Log";

protected:
    // The scan's points of interest appended to pois: the markers below the scan object, or
    // else up to 10 corners in each of 20 x 20 tiles, half a window away from every border.
    // 26 when a tile image is not made (the earlier tiles' points stay).
    virtual int findScanPoi();

    // --- Picture images (single-channel float images, values 0..MAX_GREY) ----------------------
    // 27 without a picture, 1 when its image is still not loaded after the attempt, else 0.
    int loadPict(Kr_1_1::SmartPtr<Picture> pict);
    // The operations below walk the imageSize x imageSize square (clipped to the images).
    void contrast(const cv::Mat& src, cv::Mat& dst, float factor) const;
    // Clips to the CUT_HIST_PERC percentiles; NaN stays NaN.
    void cut(const cv::Mat& src, cv::Mat& dst) const;
    // MAX_GREY - |a - b|.
    void difference(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst) const;
    // Scaled by the root of the sum of squares, then stretched to 0..MAX_GREY.
    void normalize(const cv::Mat& src, cv::Mat& dst) const;
    // The grey values of the scan cells from offset (column, row) on, over the whole image;
    // 1023 where there is no usable point.
    void paintCellImage(cv::Mat& image, Kr_1_1::SVec2d<int> offset);

    // --- Correspondences -----------------------------------------------------------------------
    // corrCand from pois: the scan point projected into the picture, inside its 2 % border and
    // less than 90 degrees from the direction offset describes (V6: any point of weight > 0).
    int findCorrCand(int iteration, const CameraProjectionInterface& projection, double offset);
    // Compares a window of the scan with the picture where the projection puts it, around each
    // candidate; the shifts found give the point pairs. 26 when an image is not made.
    int qualifyCorrCand(std::vector<PointPair>& pairs, std::vector<Kr_1_1::SVec2d<int>>& shifts,
                        const CameraProjectionInterface& projection, int iteration, HtmlReport* report);

    // --- Camera matrix -------------------------------------------------------------------------
    // Refines once per subsampling factor of the settings (attribute 43; {1} without one).
    int calcMatrixPict(CameraProjection initial, CameraProjection* result);
    // Three search and fit iterations at `subsample`; 0 accepted, 1 rejected, else the error.
    int calcMatrixPictIntern(CameraProjection initial, CameraProjection* result);
    // Whether mappedCoords is a regular grid.
    bool checkMappedCoordinates();
    bool getValidScanPt(const Kr_1_1::SVec2d<int>& cell, Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) const;
    // Orders static shift pairs by the length of their six numbers.
    static bool CMShiftsComp(const ShiftPair& a, const ShiftPair& b);
    // A picture coordinate: rounded half away from zero, kept in int range (a far-off
    // projection stays far off, a non-finite one at the lowest int).
    static int pixelOf(double v);
    // The grey value of a point record (a coloured point: the mean of its darkest and brightest
    // channel on the 0..2047 scale), 1023 where it is no usable grey.
    static float scanPointGrey(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p);
    // The file name of a report picture, reduced to a safe name inside the report folder.
    static Kr_1_1::String maskFileName(int column, int row, const Kr_1_1::String& pictureName, int subsample,
                                       int iteration, int run);

public:
    // Shared by the mapping and calibration code of the node (see the header comment).
    int imageSize;
    // [2] rotations free, [3] translation mode, [4] internal parameters, [5] tilt, [6]
    // distortion, [7] image-plane offset, [8] chip scale free, [11] outliers marked unused.
    uint8_t calibSwitches[12];
    bool isV6;
    Kr_1_1::SmartPtr<PtSetObject> ptSetObject;
    Kr_1_1::SmartPtr<RectSelection> scanSelection;
    Kr_1_1::SmartPtr<Picture> picture;
    std::vector<Kr_1_1::SVec2d<int>> pois;
    std::vector<CorrCand> corrCand;
    // [window column][window row]: normalised picture coordinates of the comparison window.
    std::vector<std::vector<Kr_1_1::SVec2d<double>>> mappedCoords;
    int subsample = 1;
    bool debugOutput = false;
    int logFileLevel = 0;
    int modelLogLevel = 2;
    std::unique_ptr<std::fstream> logFile;
    Kr_1_1::String logFileName{L""};
    std::atomic<bool> interrupted{false};
    double accuracy = 100.0;
};

} // namespace Tz
