#pragma once
// The seam-line self-calibration of one scan: where the two scan halves meet, an error of the
// angular calibration shows as a step between the surfaces the halves see. This object carries
// one analysis: its validated settings, the seam-line cells of both halves as raw polar points
// (raw distance, horizontal and mirror encoder angle), the first half's surface per seam line
// (SeamLine) and the errors of the second half's points against it under any trafo.
//
//   Tz::SeamLineBasedAngularCompensation comp(scan, settings, progress, cancel);
//   std::vector<std::pair<int, int>> uncovered;
//   auto map = comp.getErrors(value, true, uncovered);   // (column, row) -> (error, 1.0)
#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "core/StatisticVal.h"

#include "host/base/BaseNode.h"
#include "host/base/Mat4d.h"
#include "host/base/PointTypes.h"
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"
#include "host/model/AttrContainer.h"
#include "host/model/ScanPtVisitor.h"
#include "host/model/Selections.h"
#include "host/numerics/PointsInterpolation.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Tz {

class Scan2DataBase;
class Scan2DataCalib;
class SeamLineBasedAngularCompensationSettings;
class SeamLineCorrectionField;

class SeamLineBasedAngularCompensation : public Kr_1_1::BaseNode, public Kr_1_1::VisitorCore {
public:
    using DegreesOfFreedom = Scan2DataAnglesDataAccess::DegreesOfFreedom;
    using Cell = std::pair<int, int>;  // (column, row)
    using Polar = Polar3d<double>;

    static const int algorithmRevision;

    // Band of vertical angle of the meshes: 4 degrees.
    static constexpr double BAND_ANGLE = 0.06981317007977318;
    // The raw distance at which a missing cell's beam is placed.
    static constexpr double MISSING_RAW_DISTANCE = 1000.0;
    // Errors of this size or more stay out of the statistics.
    static constexpr double STATISTICS_ERROR_LIMIT = 0.1;

    struct ScanHalfSeamLineData {
        std::vector<Cell> colRows;
        std::vector<Cell> missingColRows;
        std::vector<Polar> polarPoints;
        std::vector<Polar> missingPolarPoints;
    };
    using SeamLineData = std::map<uint64_t, std::map<ScanHalf, ScanHalfSeamLineData>>;
    using Statistics = StatisticValMedianSet<double>;
    using StatisticsPair = std::pair<Scan2DataAnglesTrafo, Statistics>;
    using ErrorMap = std::map<Cell, std::pair<double, double>>;
    // One entry per candidate value of the optimised parameter: its trafo and its errors.
    using OptimizationStats = std::vector<StatisticsPair>;
    // The host's 18-byte point, as the registration takes it.
    using RegistrationPoint = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;
    // The reflection value of every registration point.
    static constexpr uint16_t REGISTRATION_REFLECTION = 1000;

    // The initial correction of parameter 0 from the two seam lines' registrations.
    struct InitialCorrection {
        double a = 0.0;  // -e(M1)
        double b = 0.0;  // e(M2)
        double c = 0.0;  // (a + b) / 4, subtracted from parameter 0
        bool accepted = false;
    };

    // The first half's surface of one seam line: one mesh per band of vertical angle, its
    // vertices kept as raw polar points so that any trafo can place them.
    class SeamLine {
    public:
        SeamLine(const std::vector<Polar>& points, const Scan2DataAnglesTrafo& trafo, int subsampling,
                 bool normalizeErrorsByDistance);
        // The copy owns its own meshes.
        SeamLine(const SeamLine& other);
        SeamLine& operator=(const SeamLine&) = delete;
        SeamLine(SeamLine&&) = default;

        void update(const Scan2DataAnglesTrafo& t);
        bool errorOfPoint(const Polar& point, double& error, double& angle, const Scan2DataAnglesTrafo& t, int& bin,
                          bool& inFront, uint64_t& triangle, const uint64_t* hintTriangle, const int* hintSteps,
                          const int* hintBin);
        void computeErrors(const Scan2DataAnglesTrafo& t, Statistics& stats, const std::vector<Polar>& points,
                           const std::vector<Cell>& cells, std::vector<double>* signedErrors,
                           std::vector<double>* angles);
        void computeErrorsParallel(const Scan2DataAnglesTrafo& t, Statistics& stats, const std::vector<Polar>& points,
                                   const std::vector<Cell>& cells, std::vector<double>* signedErrors,
                                   std::vector<double>* angles);
        void deactivateMissingTriangles(const std::vector<Polar>& missing, const Scan2DataAnglesTrafo& t);
        std::pair<Kr_1_1::Vec3d<double>, Kr_1_1::Vec3d<double>> intersectRay(const Kr_1_1::Vec3d<double>& origin,
                                                                             const Kr_1_1::Vec3d<double>& target) const;

        std::map<int, Kr_1_1::SmartPtr<_3DPointsInterpolation>> interpolations;
        std::map<int, std::vector<Polar>> binPoints;
        Scan2DataAnglesTrafo trafo;
        int subsampling = 1;
        bool normalizeErrorsByDistance = false;

    private:
        struct PointHint {
            int column;
            int row;
            int bin;
            uint64_t triangle;
        };
        // The meshes are only read from here on, so errorOfPoint may run on many threads.
        bool errorOfPlacedPoint(const Polar& point, double& error, double& angle, const Scan2DataAnglesTrafo& t,
                                int& bin, bool& inFront, uint64_t& triangle, const uint64_t* hintTriangle,
                                const int* hintSteps, const int* hintBin) const;
        void computePlacedErrors(const Scan2DataAnglesTrafo& t, Statistics& stats, const std::vector<Polar>& points,
                                 const std::vector<Cell>& cells, size_t begin, size_t end, double* signedErrors,
                                 double* angles) const;
    };

    // The visitor that collects a strip's cells of both halves.
    class SeamLineAreaExtractor : public ScanPtVisitor {
    public:
        SeamLineAreaExtractor(Kr_1_1::SmartPtr<Scan2DataBase> scan, int subsampling, int minReflectance,
                              std::shared_ptr<ICancelInfo> cancelInfo, std::shared_ptr<IProgress> progress);
        ~SeamLineAreaExtractor() override;
        int visit(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) override;
        using ScanPtVisitor::visit;

        std::set<Cell> validFirstHalf;
        std::set<Cell> validSecondHalf;
        std::set<Cell> missingFirstHalf;
        std::set<Cell> missingSecondHalf;
        Kr_1_1::SmartPtr<Scan2DataCalib> calib;
        Kr_1_1::SmartPtr<Scan2DataBase> scan;
        int minReflectance;
        int subsampling;
        std::shared_ptr<ICancelInfo> cancelInfo;
        std::shared_ptr<IProgress> progress;
        uint64_t visitedCount = 0;

    private:
        int rows_ = 0;
        int cols_ = 0;
    };

    SeamLineBasedAngularCompensation(Kr_1_1::SmartPtr<Scan2DataBase> scan,
                                     Kr_1_1::SmartPtr<const SeamLineBasedAngularCompensationSettings> settings,
                                     std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancelInfo);
    SeamLineBasedAngularCompensation(const SeamLineBasedAngularCompensation& other);
    SeamLineBasedAngularCompensation(SeamLineBasedAngularCompensation&& other) noexcept;
    SeamLineBasedAngularCompensation& operator=(const SeamLineBasedAngularCompensation&) = delete;
    ~SeamLineBasedAngularCompensation() override;

    static int determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase> scan, double angularPointSpacing);
    unsigned getAxisToOptimizeToVec4ddIndex() const;

    // --- Extraction -------------------------------------------------------------------------
    std::map<uint64_t, Kr_1_1::SmartPtr<PolySelection>> getGuessedSeamLineSelections() const;
    // 0, 24 (cancelled), 27 (no seam line), 32769 (a strip's point data was not accessible).
    int extractSeamLineDataFromScan(const std::shared_ptr<IProgress>& progress);
    static std::unordered_set<uint64_t> findIsolatedElements(const std::vector<Cell>& cells, unsigned minNeighbours,
                                                             int subsampling);
    // The quadratic reference form of findIsolatedElements.
    static std::unordered_set<uint64_t> findIsolatedElementsPlain(const std::vector<Cell>& cells,
                                                                  unsigned minNeighbours, int subsampling);
    static Polar cartToRaw(const Kr_1_1::Vec3d<double>& point, const Scan2DataAnglesTrafo& trafo, ScanHalf half);

    // --- Errors -----------------------------------------------------------------------------
    // The change of a point's error under the epsilon step that makes it sensitive to the
    // optimised parameter: (low, high), both exclusive.
    static std::pair<double, double> sensitivityBand(double minDistance, double maxDistance, double eps);
    bool isPointFiltered(const Polar& point, const double& error, const double& angle, const Scan2DataAnglesTrafo& t,
                         const double& limit) const;
    int generateFilteredSeamLineData(Scan2DataAnglesTrafo t, SeamLineData& filtered, std::map<uint64_t, SeamLine>& seamLines,
                                     const std::shared_ptr<IProgress>& progress);
    ErrorMap getErrors(double value, bool filtered, std::vector<Cell>& uncovered);

    // --- Registration -----------------------------------------------------------------------
    // The rigid transformation that registers the two clouds (second ~ T first); throws
    // InternalErrorException when the registration fails, is not stable or its residual
    // exceeds maxRegistrationError.
    Kr_1_1::Mat4d<double> cloud2CloudRegistration(const std::vector<RegistrationPoint>& first,
                                                  const std::vector<RegistrationPoint>& second) const;
    // Registers each seam line's first half onto its second half and corrects parameter 0 of
    // trafo from the tilts of the two rotations; writes attributes 10 and 11 of field.
    void initalCloud2CloudRegistration(Scan2DataAnglesTrafo& trafo, Kr_1_1::SmartPtr<SeamLineCorrectionField> field);
    // The correction that the two registrations (seam line 0, seam line 1) give, judged by
    // maxInitialAngleDifference and maxInitialAngleCorrection.
    InitialCorrection initialCorrection(const Kr_1_1::Mat4d<double>& m1, const Kr_1_1::Mat4d<double>& m2) const;
    // The elevation of the rotated x axis of a transformation's rotation part; throws
    // InternalErrorException ("Registration failed.") for a zero-length column.
    static double rotationElevation(const Kr_1_1::Mat4d<double>& m);

    // --- Search -----------------------------------------------------------------------------
    // Evaluates round(width / step) candidate values of parameter axis around its value in
    // trafo against one seam line, one task each; 0, or 24 when cancelled.
    int doOptimization(const Scan2DataAnglesTrafo& trafo, DegreesOfFreedom axis, double width, double step,
                       const SeamLine& seamLine, const std::vector<Polar>& points, const std::vector<Cell>& cells,
                       OptimizationStats& combined, OptimizationStats& perSeamLine,
                       const std::shared_ptr<IProgress>& progress);
    // Finishes, ranks by costFunction, trims at mean + 2 sigma and ranks again; entries without
    // errors go behind all others.
    void finalizeOptimizationStats(OptimizationStats& list) const;
    static Kr_1_1::Vec3d<double> statsToVec3dd(const Statistics& stats);
    static Kr_1_1::Vec4d<double> anglesToVec4dd(const Scan2DataAnglesTrafo& trafo);

    // --- Run --------------------------------------------------------------------------------
    // One self-calibration; writes the field (0 success, 1 refused or limit, 24 cancelled,
    // 27 no data; codes of the steps pass through).
    int run(Kr_1_1::SmartPtr<SeamLineCorrectionField> field);
    // round(maxChange / (pointsPerIteration x roughStep) + 6), at most INT32_MAX.
    static int iterationLimit(double maxChange, int pointsPerIteration, double roughStep);
    // Whether the field's last candidates can be trusted.
    bool testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField> field) const;
    // Whether one seam line's costs fall towards the best candidate and rise after it.
    bool testSeamLineResult(const std::vector<Kr_1_1::Vec4d<double>>& angles,
                            const std::vector<Kr_1_1::Vec3d<double>>& stats) const;
    // Whether at least two candidate values lie on each side of the best one.
    bool testIfAtBorder(const OptimizationStats& list) const;

    // --- Members ----------------------------------------------------------------------------
    SeamLineData seamLineData;
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    double minAngularFilterThreshold = 0.0;
    double maxAngularFilterThreshold = 0.0;
    double medianValueFilterFactor = 0.0;
    double minDistance = 0.0;
    int axisToOptimize = 0;
    uint64_t minPointsPerScanHalf = 0;
    int minPointsPerHalfIteration = 0;
    int pointsPerIteration = 0;
    double fineSearchStepWidth = 0.0;
    double roughSearchStepWidth = 0.0;
    double angularPointSpacing = 0.0;
    double maxResultDeviation = 0.0;
    bool useInitialRegistration = false;
    double maxRegistrationError = 0.0;
    double maxInitialAngleCorrection = 0.0;
    double maxInitialAngleDifference = 0.0;
    int allowedSlopeDeviations = 0;
    int costFunction = 0;
    double covarianceFilterEpsilon = 0.0;
    double covarianceFilterEpsilonBand = 0.0;
    double maxDistance = 0.0;
    int minReflectance = 0;
    double maxAllowedParameterChange = 0.0;
    bool analyseOverlapScans = false;
    int subsampling = 1;
    bool normalizeErrorsByDistance = false;
    std::shared_ptr<IProgress> progress;
    std::shared_ptr<ICancelInfo> cancelInfo;

private:
    bool cancelled() const { return cancelInfo && cancelInfo->isCancelled(); }
};

// Angle vector (parameters 0, 1, 2, 4) of trafo as attribute index of field.
void writeAnglesToField(AttrContainer& field, const Scan2DataAnglesTrafo& trafo, uint32_t index);
// Parameters 0, 1, 2, 4 of trafo from the angle vector at attribute index ((0, 0, 0, 0) when
// missing).
void applyCorrectedAnglesToTrafo(const AttrContainer& field, Scan2DataAnglesTrafo& trafo, uint32_t index);

// The polar form of a local point: (r, phi, theta), phi clockwise seen from above in
// [0, 2 pi), theta the elevation.
Polar3d<double> seamLinePolarFromCartesian(const Kr_1_1::Vec3d<double>& p);
std::vector<Polar3d<double>> polarsFromCartesians(const std::vector<Kr_1_1::Vec3d<double>>& points);
// The local points of raw polar points (raw distance, horizontal and mirror encoder angle).
std::vector<Kr_1_1::Vec3d<double>> lcsPointsFromPolars(const std::vector<Polar3d<double>>& points,
                                                       const Scan2DataAnglesTrafo& trafo);
Kr_1_1::Vec3d<double> lcsPointFromPolar(const Polar3d<double>& point, const Scan2DataAnglesTrafo& trafo);
// The band of a local point: its elevation over 4 degrees, truncated towards zero.
int seamLineBandOf(const Kr_1_1::Vec3d<double>& localPoint);
double angleBetween(const Kr_1_1::Vec3d<double>& a, const Kr_1_1::Vec3d<double>& b);

} // namespace Tz
