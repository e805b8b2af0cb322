#pragma once
// The checkerboard target finder: printed 2 x 2 checkerboard targets in one scan, found by a
// parallel candidate search, four filters, an optimisation against a blurred model board, and
// filed as Checkerboard objects below the scan object.
//
//   Tz::CBFit fit(scanDataInterf);   // default criteria
//   fit.findCBs();                   // errors go to a message box "Error: ..."
#include "core/LibraryClass.h"
#include "core/Points.h"
#include "scan/Scan2DataBase.h"

#include "host/base/Mat4d.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPtVisitor.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <list>
#include <vector>

namespace Tz {

class Scan2DataDistCalib;

class CBFit : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    struct CheckerboardCriteria {
        double windowSize = 0.06;   // m; the close-candidate radius is a quarter of it
        double minDistance = 0.0;   // m
        double maxDistance = 1000.0;
        double spareValue = 0.00035;
    };

    // One candidate. Before optimisation col and row are whole cells.
    struct CB1 {
        double col = 0.0;
        double row = 0.0;
        uint32_t windowRows = 0;
        uint32_t windowCols = 0;
        uint32_t midLevel = 0;
        uint32_t darkLevel = 0;
        uint32_t brightLevel = 0;
        double angle = 0.0;
        double angleSpread = 0.0;
        Kr_1_1::Vec3d<float> normal;
        bool auxiliary = false;
        double planeDeviation = 0.0;
        Kr_1_1::Vec3d<float> centre;
        double fitCost = 0.0;
        double centreDistance = 0.0;
        double slope = 0.0;
        Kr_1_1::Vec3d<float> rowVector;
    };

    struct Peak {
        uint32_t firstBin = 0;
        uint32_t lastBin = 0;
        uint32_t mean = 0;
        uint32_t count = 0;
    };

    static const uint32_t maxRefl;            // 2200
    static const uint32_t minBrightDarkDiff;  // 130
    static const uint32_t reflBinBits;        // 5
    static const double planarityLimit;       // 0.005 m

    // The optimisation's beam: waist (m), wavelength (m) and the precomputed
    // (lambda / (pi w0^2))^2.
    static constexpr double BEAM_WAIST = 0.0015;
    static constexpr double WAVELENGTH = 1.55e-6;
    static constexpr double SPOT_CONSTANT = 0.048083781471746474;

    explicit CBFit(const Kr_1_1::SmartPtr<ScanDataInterf>& scan);
    CBFit(const Kr_1_1::SmartPtr<ScanDataInterf>& scan, CheckerboardCriteria criteria);
    CBFit(const CBFit& other);
    CBFit(CBFit&& other) noexcept;
    ~CBFit() override;

    void findCBs();

    static CheckerboardCriteria getDefaultCriteria() { return {}; }
    static bool isAuxiliary(CB1 cb) { return cb.auxiliary; }
    const CheckerboardCriteria& getCriteria() const noexcept { return criteria; }
    const Kr_1_1::SmartPtr<ScanDataInterf>& getScan() const noexcept { return scan; }

    // Stage bodies: operator()(i) works on candidate i only.
    class FilterCandidatesByReflStats {
    public:
        FilterCandidatesByReflStats(Kr_1_1::SmartPtr<ScanDataInterf> scan, std::vector<CB1>* candidates,
                                    double windowSize);
        void operator()(int i) const;

    private:
        Kr_1_1::SmartPtr<ScanDataInterf> scan_;
        double windowSize_;
        std::vector<CB1>* candidates_;
    };
    class FilterCandidates {
    public:
        FilterCandidates(std::vector<CB1>* candidates, Kr_1_1::SmartPtr<ScanDataInterf> scan, double windowSize);
        void operator()(int i) const;

    private:
        Kr_1_1::SmartPtr<ScanDataInterf> scan_;
        double windowSize_;
        std::vector<CB1>* candidates_;
        Kr_1_1::SmartPtr<Scan2DataBase> scan2data_;
    };
    class FilterNonPlanarCandidates {
    public:
        FilterNonPlanarCandidates(Kr_1_1::SmartPtr<ScanDataInterf> scan, std::vector<CB1>* candidates, double limit);
        void operator()(int i) const;

    private:
        Kr_1_1::SmartPtr<ScanDataInterf> scan_;
        std::vector<CB1>* candidates_;
        Kr_1_1::SmartPtr<ScanDataInterf> unused_;
        double limit_;
    };
    class OptimizeCandidates {
    public:
        OptimizeCandidates(std::vector<CB1>* candidates, Kr_1_1::SmartPtr<ScanDataInterf> scan);
        void operator()(int i) const;

    private:
        Kr_1_1::SmartPtr<ScanDataInterf> scan_;
        std::vector<CB1>* candidates_;
        Kr_1_1::SmartPtr<Scan2DataBase> scan2data_;
    };

    // The sample grid: grid[j][k] = (signal, u, v) of grid column j, row k.
    using SampleGrid = std::vector<std::vector<Kr_1_1::Vec3d<float>>>;

    static std::vector<Peak> getPeaksAtWindow(CB1 cb, Kr_1_1::SmartPtr<ScanDataInterf> scan, double size);
    // The grey-level judgement of a window's peaks (first dark, last bright): their counts
    // within 2.5 : 1 either way and the levels more than 130 apart; sets the three levels.
    static bool acceptPeaks(const std::vector<Peak>& peaks, CB1& cb);
    // The pattern judgement of the quadrant counts (samples per quadrant, those agreeing with
    // the 2 x 2 pattern and those agreeing with its inverse): balanced quadrants of at least
    // `least` samples whose angle estimates spread less than 12 degrees; sets angle and spread.
    static bool acceptQuadrants(const int all[4], const int pattern[4], const int inverse[4], double least, CB1& cb);
    static std::vector<CB1> filterCloseCandidates(std::vector<CB1>& candidates, Kr_1_1::SmartPtr<ScanDataInterf> scan,
                                                  double size);
    static bool calcCoordSystemOfCB(Kr_1_1::SmartPtr<ScanDataInterf> scan, CB1& cb, double size);
    static bool getNormalOfCB(Kr_1_1::SmartPtr<ScanDataInterf> scan, CB1& cb, double limit);
    void createCBs(std::vector<CB1> candidates);

    static void getSimulatedCheckerboard2D(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib,
                                           Kr_1_1::SVec2d<double> offset, const SampleGrid& grid, double angle,
                                           uint16_t dark, uint16_t bright, double spotCols, double spotRows,
                                           cv::Mat_<double>& image);
    // The cost of an image against the grid: cells with u = v = 0 do not count.
    static double simulationCost(const SampleGrid& grid, const cv::Mat_<double>& image);
    static double getSpotSizeInRad(double waist, double distance, double wavelength);
    static void optimizeCandidateAngle(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                                       const SampleGrid& grid, double spotCols, double spotRows);
    static void optimizeCandidateX(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                                   const SampleGrid& grid, double spotCols, double spotRows);
    static void optimizeCandidateY(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                                   const SampleGrid& grid, double spotCols, double spotRows);

    // The search alone (protected in spirit: tests and benchmarks call it).
    void findCandidates(double minDistance, double maxDistance, double minPhi, double maxPhi, std::vector<CB1>& out);

protected:
    // One visitor of the search; tests hand in others.
    virtual ScanPtVisitor* makeCandidateVisitor(double minDistance, double maxDistance, double minPhi,
                                                double maxPhi) const;

private:
    CheckerboardCriteria criteria;
    Kr_1_1::SmartPtr<ScanDataInterf> scan;
};

// The grey value of a point: its reflectance, or (min + max of its colour bytes) x 8.
inline uint16_t pointGreyValue(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p) { return scanPtReflection(p); }

// The visitor of the candidate search: odd cells away from the border whose 28 ring samples
// (radius 20 cells) span more than 130 grey levels. The grey values of a row come from its
// visits (a visit is row by row within the visitor's columns), those beyond its columns from
// the grid, each read once; a row's cells are judged together once the last ring row of
// their row has been visited, the rest at visitDone(). It takes runs.
class CBCandidateFinderVisitor : public ScanPtVisitor {
public:
    CBCandidateFinderVisitor(Kr_1_1::SmartPtr<ScanDataInterf> scan, double minDistance, double maxDistance,
                             double minPhi, double maxPhi);
    using ScanPtVisitor::visit;
    int visit(const FloatPoint& p) override;
    bool takesRuns() const override { return true; }
    int visitRun(const PointRun& run) override;
    void visitDone() override;

    double minDistSq, maxDistSq, minPhi, maxPhi;
    int ringRadius = 20;
    std::vector<Kr_1_1::SVec2d<int>> ringOffsets;
    // The cells found (column, row), in the order visited; the search makes them candidates.
    std::vector<Kr_1_1::SVec2d<int>> candidates;
    Kr_1_1::SmartPtr<ScanDataInterf> scan;

private:
    // Row r's grey values (less 32768) in slot r mod 64 over the columns [greyLo_, greyHi_),
    // even columns first, then odd ones (a ring's samples of odd cells then lie side by side):
    // column c at slotOf(r)[at(c)].
    static constexpr long GREY_SLOTS = 64;
    enum : uint8_t { VISITING = 1, COMPLETE = 2 };
    int16_t* slotOf(long row);
    long at(long col) const noexcept { return (col & 1) * planeWidth_ + (col >> 1) - (greyLo_ >> 1); }
    void readGrey(long row, long from, long to);
    // The grey values of the run's columns [from, to) into a slot.
    void storeGrey(int16_t* slot, const PointRun& run, long from, long to) const;
    const int16_t* greyRow(long row);
    void beginRow(long row);
    // Distance and angle of an odd cell away from the border; with the full turn every angle
    // passes and its test is skipped.
    bool passes(const FloatPoint& p) const
    {
        const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
        return d2 >= minDistSq && d2 <= maxDistSq && (fullTurn_ || inAngles(p));
    }
    bool inAngles(const FloatPoint& p) const;
    void evaluatePending(long lastRow);
    void evaluateRow(size_t from, size_t to);
    // Bit k: cell 2 (mb + k) + 1's ring spans more than the contrast limit (k < 16).
    uint32_t ringContrastBits(long mb) const;
    void widenGreyColumns(long col);

    const PointSet* set_;
    PointSet::SVec2i size_;
    long cols_, rows_;
    bool fullTurn_;
    long seenLo_, seenHi_;             // columns visited so far
    long greyLo_ = 0, greyHi_ = 0;
    long planeWidth_ = 0;              // columns of one parity in a slot
    std::vector<int16_t> grey_;        // GREY_SLOTS x 2 planeWidth_, and a margin
    std::vector<long> greyRowOfSlot_;  // -1: empty
    std::vector<uint8_t> slotVisited_;
    long visitRow_ = -1;
    int16_t* visitSlot_ = nullptr;     // the visited row's slot while its visits fill it
    std::vector<Kr_1_1::SVec2d<int>> pending_;  // cells whose ring is still to be judged
    size_t pendingHead_ = 0;
    std::vector<const int16_t*> ringAt_;  // per ring sample: its row's plane, shifted for cell 2m + 1 at [m]
};

// Rotation helpers on single-precision matrices (p' = m[0..2] x + m[4..6] y + m[8..10] z + t).
// setRotationFromTo4f sets the rotation block to the rotation that turns a onto b and returns
// its angle; the translation stays.
float setRotationFromTo4f(Kr_1_1::Mat4d<float>& m, const Kr_1_1::Vec3d<float>& a, const Kr_1_1::Vec3d<float>& b);
void setRotationIdentity4f(Kr_1_1::Mat4d<float>& m);
// Inverts a rotation-plus-translation in place.
void invertRigidMat4f(Kr_1_1::Mat4d<float>& m);

} // namespace Tz
