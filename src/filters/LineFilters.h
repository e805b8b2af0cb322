#pragma once
// The line filters:
//   FilterStreak            points at a jump of the distance along a scan line that fit
//                           neither the straight continuation of the points before them nor
//                           that of the points after them (mixed pixels at edges);
//   FilterStrayPreparation  the first stage of the stray combination: deletes dark points,
//                           streaks and spikes, and marks the points that need the second
//                           stage's look at their neighbours as stray candidates.
//
// Both keep the latest points of the line in two rings of capacity C and test the point at
// ring position T, so every point is judged with the same number of points on either side; a
// point is tested once C - 1 - T more points of its line have come in, the last ones of a line
// by the flush in endLine.
#include "filters/FastRingBuf.h"
#include "filters/FilterLineBase.h"
#include "filters/WindowFilters.h"

#include "host/model/OperationRegistries.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Tz::Kelvo {

struct StrayCombinationParameters;

class FilterStreak : public FilterLineBase {
public:
    KELVO_CLASS();
    using Vec3 = Kr_1_1::Vec3d<double>;

    struct Parameters {
        uint64_t gapLength;         // positions between the fit windows, the tested one among them
        uint64_t fitLength;         // positions of each fit window
        double jumpFactor;          // jump threshold per metre of distance (at least 5 m)
        double fitDeviationFactor;  // times the squared distance clamped to [1, 40] m
        double smoothStepLimit;     // m; two steps below it are no jump
        double maxDirectionCross;   // the largest cross product of the two window directions
        double lineDistanceFactor;  // distance from a window line, times max(d^2 / 100, 1)
        bool linesAreColumns;
        // When set, streak points clear their bit here (one bit vector per scan row) instead of
        // being marked for deletion; copies share it.
        std::shared_ptr<DeletionMask> sharedMask;

        Parameters() { initDefault(); }
        void initDefault();
    };

    // The largest ring span gapLength + 2 fitLength.
    static constexpr uint64_t MAX_SPAN = 4096;

    // threads 0: hardware concurrency. Throws std::invalid_argument when gapLength +
    // 2 fitLength is 0 or above MAX_SPAN.
    FilterStreak(const Parameters& parameters, unsigned threads);
    ~FilterStreak() override;

    // The rings (cleared) and the fit basis for the parameters; throws as the constructor.
    // The line orientation stays the constructor's.
    void setParameters(const Parameters& parameters);

    // Nothing with a shared mask.
    void finishRun(int hits) override;
    Kr_1_1::SmartPtr<FilterLineBase> clone() const override;
    int processPoint(const ScanPt& point, int position, DeletionMask& mask) override;
    // Pushes null points until the line's last point has been tested, then clears the
    // distance ring.
    int endLine(DeletionMask& mask) override;
    // Applies this copy's clears of the shared mask.
    void finishWorker(PtDataAccessLock* lock) override;

    // The tests on the rings as they stand, for the point at T.
    bool isStreakPoint() const;
    bool isDistanceJump() const;
    bool isStraightContinuation() const;
    // The least-squares line through the non-zero distances of ring positions [first, end),
    // x counted from first, at ring position `at`; 0 without any.
    double fitLineValue(size_t first, size_t end, size_t at) const;
    // The unit vector from the first to the last non-null point of [first, end); zero
    // without two of them.
    Vec3 windowDirection(size_t first, size_t end) const;
    // The mean of the non-null points of [first, end).
    Vec3 windowMean(size_t first, size_t end) const;

    // D(k): the distance at ring position T + k; 0 for a null point, an empty slot or a
    // position outside the ring.
    double distance(int k) const noexcept
    {
        const int64_t p = static_cast<int64_t>(tested_) + k;
        return p < 0 || p >= static_cast<int64_t>(capacity_) ? 0.0 : distances_.at(static_cast<size_t>(p));
    }
    Vec3 point(size_t ringPosition) const noexcept { return points_.at(ringPosition); }

    const Parameters& getParameters() const noexcept { return parameters_; }
    size_t ringCapacity() const noexcept { return capacity_; }
    size_t leadingStart() const noexcept { return leading_; }
    size_t testedPosition() const noexcept { return tested_; }
    // (a, b) of each polynomial a + b x, orthonormal over the fit positions 0 .. fitLength - 1.
    const std::vector<std::pair<double, double>>& fitBasis() const noexcept { return basis_; }
    const std::vector<int>& fitPositions() const noexcept { return fitPositions_; }

protected:
    FilterStreak(const FilterStreak& other);

    void pushPoint(const ScanPt& point) noexcept;
    // The position along the line of the point at T when `position` was pushed last.
    int testedLinePosition(int position) const noexcept
    {
        return position + static_cast<int>(tested_) - static_cast<int>(capacity_) + 1;
    }

    Parameters parameters_;
    std::vector<std::pair<double, double>> basis_;
    std::vector<int> fitPositions_;
    FastRingBuf<double> distances_;
    FastRingBuf<Vec3> points_;
    size_t capacity_ = 0;  // C
    size_t leading_ = 0;   // S
    size_t tested_ = 0;    // T
    size_t fitLength_ = 0;
    std::shared_ptr<DeletionMask> sharedMask_;
    // This copy's clears of the shared mask, (row, column); applied under the mode-0 lock.
    std::vector<std::pair<int, int>> sharedClears_;
};

class FilterStrayPreparation : public FilterStreak {
public:
    KELVO_CLASS();
    using ReflectionGetter = PointSetOps::Filtering::ReflectionGetter;

    // What classifyPoint finds.
    enum Code : int {
        NOISY = 0,           // not a clear spike: a candidate
        STEEP = 1,           // on a steep or noisy surface: stays
        FEW_NEIGHBOURS = 2,  // too few valid neighbours: a candidate
        SMOOTH = 3,          // a null point or a flat smooth surface: stays
        SPIKE = 4,           // deleted
    };

    // The candidates of one line: a bit per position along it.
    struct CandidateLine {
        int line = 0;
        std::vector<bool> positions;
    };

    // threads 0: hardware concurrency. The classification window is cut to the ring span.
    FilterStrayPreparation(const StrayCombinationParameters& parameters, unsigned threads);
    ~FilterStrayPreparation() override;

    // Also takes the reflectance getter that the host registered for the scan's class.
    int prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;
    Kr_1_1::SmartPtr<FilterLineBase> clone() const override;
    int processPoint(const ScanPt& point, int position, DeletionMask& mask) override;
    // Sets the candidate value in the flags byte of every candidate of this copy.
    void finishWorker(PtDataAccessLock* lock) override;

    // The code of the point at ring position t, with n neighbours on either side.
    int classifyPoint(size_t t, int n) const;

    int getHalfLength() const noexcept { return half_; }
    const std::vector<CandidateLine>& getCandidates() const noexcept { return candidates_; }
    bool isCandidate(int line, int position) const;

protected:
    FilterStrayPreparation(const FilterStrayPreparation& other);

    void addCandidate(int line, int position);

    std::vector<CandidateLine> candidates_;  // in line order
    int half_ = 0;
    double noiseFactor_ = 0.0;
    double steepFactor_ = 0.0;
    double extraFactor_ = 0.0;  // carried, read by no test
    double spikeLimit_ = 0.0;
    bool useStreakTest_ = true;
    bool useDarkTest_ = false;
    int darkThreshold_ = 100;
    uint8_t candidateFlagValue_ = 2;
    // Shared by the clones of a run.
    std::shared_ptr<ReflectionGetter> getter_;
};

// The parameter record of the stray combination: the preparation's fields and the second
// stage's.
struct StrayCombinationParameters {
    FilterStreak::Parameters streak;
    int lineLength;     // classification window 2 half + 1, half = (lineLength - 1) / 2
    double noiseFactor; // residual tolerance factor
    double steepFactor; // slope limit factor
    double extraFactor; // carried with the record; no test reads it
    double spikeLimit;  // m
    bool useStreakTest;
    int candidateFlagValue;  // the bits set in a candidate's flags byte
    bool useDarkTest;
    int darkThreshold;
    FilterStrayWithDirections::Parameters directions;

    StrayCombinationParameters() { initDefault(); }
    void initDefault();
};

} // namespace Tz::Kelvo
