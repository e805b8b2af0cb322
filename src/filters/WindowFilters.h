#pragma once
// The window filters:
//   FilterDarkPoints           points whose reflectance lies below a threshold (1 x 1 window);
//   FilterDistZone             points whose distance lies outside [minimum, maximum] (1 x 1);
//   FilterStray                points whose distance too few of their window neighbours share;
//   FilterStrayWithDirections  the same with a near and a far distance band and, for the points
//                              the bands leave undecided, a test against the local surface.
#include "filters/FilterBase.h"
#include "filters/Neighbourhoods.h"

#include "host/model/OperationRegistries.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Tz::Kelvo {

class FilterDarkPoints : public FilterBlock {
public:
    KELVO_CLASS();
    using ReflectionGetter = PointSetOps::Filtering::ReflectionGetter;

    // Threshold 100.
    FilterDarkPoints();
    // A 1 x 1 window on hardware concurrency.
    explicit FilterDarkPoints(int threshold);
    ~FilterDarkPoints() override;

    // Also takes the reflectance getter that the host registered for the scan's class.
    int prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;
    Kr_1_1::SmartPtr<FilterBlock> clone() const override;
    int apply(int row, int col, DeletionMask& mask) override;

    // A coloured point by its lightness (max + min of R, G, B) x 8, any other by the getter's
    // reflectance or, without a getter, the stored 16-bit reflectance: below the threshold.
    static bool isDarkPoint(const ScanPt& point, const ReflectionGetter* getter, int threshold);
    // The getter the host registered for the scan's class; null without one.
    static std::shared_ptr<ReflectionGetter> reflectionGetterOf(const Scan2DataBase& scan);

    int getThreshold() const noexcept { return threshold_; }
    const std::shared_ptr<ReflectionGetter>& getReflectionGetter() const noexcept { return getter_; }

protected:
    FilterDarkPoints(const FilterDarkPoints& other);

    int threshold_ = 100;
    // Shared by the clones of a run.
    std::shared_ptr<ReflectionGetter> getter_;
};

class FilterDistZone : public FilterBlock {
public:
    KELVO_CLASS();

    // [0, 100] m on hardware concurrency.
    FilterDistZone();
    FilterDistZone(double minimum, double maximum, unsigned threads);
    ~FilterDistZone() override;

    Kr_1_1::SmartPtr<FilterBlock> clone() const override;
    int apply(int row, int col, DeletionMask& mask) override;

    double getMinimum() const noexcept { return minimum_; }
    double getMaximum() const noexcept { return maximum_; }

protected:
    FilterDistZone(const FilterDistZone& other);

    double minimum_ = 0.0;
    double maximum_ = 100.0;
};

class FilterStray : public FilterBlock {
public:
    KELVO_CLASS();

    // A size x size window; the fraction is clamped to [0, 1]; threads 0 (or below):
    // hardware concurrency.
    FilterStray(int size, double distTolerance, double neighbourFraction, int threads);
    ~FilterStray() override;

    Kr_1_1::SmartPtr<FilterBlock> clone() const override;
    // Kept when at least the fraction of the valid neighbours lie within the tolerance of the
    // centre's distance; null points are never strays.
    int apply(int row, int col, DeletionMask& mask) override;
    virtual void setDistTolerance(double tolerance);

    double getDistTolerance() const noexcept { return distTolerance_; }
    double getNeighbourFraction() const noexcept { return neighbourFraction_; }

protected:
    FilterStray(const FilterStray& other);

    double distTolerance_;
    double neighbourFraction_;
};

class FilterStrayWithDirections : public FilterStray {
public:
    KELVO_CLASS();

    struct Parameters {
        int windowSize;
        double distTolerance;      // m
        double neighbourFraction;
        int neighbourhoodType;     // 0 Neighbour4BiDirections, 1 Neighbour2BiDirections, other Neighbour4MonoDirections
        bool useCandidateFlag;     // test only the points that carry a candidate bit
        uint8_t candidateFlagMask; // the candidate bits of the flags byte

        Parameters() { initDefault(); }
        void initDefault();
    };

    // The neighbourhood of the parameters' type; threads 0: hardware concurrency.
    FilterStrayWithDirections(const Parameters& parameters, unsigned threads);
    ~FilterStrayWithDirections() override;

    // 27 without a neighbourhood; otherwise hands it the scan.
    int prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;
    // The directions are computed afresh for the first centre of every column.
    void beginColumn() override;
    // Clears the candidate bits of every candidate this copy tested.
    void finishPass(PtDataAccessLock* lock) override;
    // Two passes, 0.95 and 0.05.
    std::vector<double> getPassWeights() const override;
    // With the candidate flag only the candidates are tested.
    bool testsEveryCentre() const override { return !useCandidateFlag_; }
    bool testsCentre(const Color& c) const override { return (c.flags & candidateFlagMask_) != 0; }
    Kr_1_1::SmartPtr<FilterBlock> clone() const override;
    int apply(int row, int col, DeletionMask& mask) override;
    // Also the near factor, tolerance x 0.1 (the neighbourhood keeps its thresholds).
    void setDistTolerance(double tolerance) override;

    // Builds the neighbourhood of a type for the window and tolerance.
    void setNeighbourhood(int type);
    const NeighbourDirectionsWithDistThreshold* getNeighbourhood() const noexcept { return neighbourhood_.get(); }
    double getNearFactor() const noexcept { return nearFactor_; }
    bool getUseCandidateFlag() const noexcept { return useCandidateFlag_; }
    uint8_t getCandidateFlagMask() const noexcept { return candidateFlagMask_; }
    const std::unordered_map<int, std::vector<bool>>& getCandidateMap() const noexcept { return candidates_; }

    // Of the last run, counted once its passes are finished: the centres the distance bands
    // judged and those of them that went on to the direction test.
    uint64_t lastRunCentresTested() const noexcept { return statistics_->centres.load(); }
    uint64_t lastRunDirectionTests() const noexcept { return statistics_->directionTests.load(); }

protected:
    enum class BandResult { Keep, Delete, Undecided };

    FilterStrayWithDirections(const FilterStrayWithDirections& other);

    // The near and the far distance band over the window around (row, col) at distance d.
    BandResult evaluateDistanceBands(int row, int col, float d, const DeletionMask& mask) const;
    // Whether enough of the window's points lie on the centre's local surface.
    bool passesDirectionTest(int row, int col);

    double nearFactor_ = 0.0;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> neighbourhood_;
    bool useCandidateFlag_ = false;
    uint8_t candidateFlagMask_ = 0;
    std::unordered_map<int, std::vector<bool>> candidates_;

private:
    struct Statistics {
        std::atomic<uint64_t> centres{0};
        std::atomic<uint64_t> directionTests{0};
    };
    void recordCandidate(int col, int row);

    // Shared by the clones of a run; each clone adds its own counts in finishPass.
    std::shared_ptr<Statistics> statistics_;
    uint64_t centres_ = 0;
    uint64_t directionTests_ = 0;
};

} // namespace Tz::Kelvo
