#pragma once
// From the phases of a hardware point to one raw distance.
//
// The scanner measures one fine phase (14 bits, period 16384) and up to five coarse phases
// (8 bits, used times 512, period 131072). The evaluator takes the reference phase of each
// frequency off, reduces every phase into its period, lets the host combine them, and
// reduces the result into the distance range of the evaluation type:
//   type 0: phases 0-4, range 2^21;  type 1: six phases, 2^23;
//   type 2: five phases, 2^21;        type 3: four phases, 2^21;  other types: range 0.
#include "bus/ScanPtHw.h"

#include "host/base/DistanceEvaluationV5.h"
#include "host/scanner/ScannerHWBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tz {

class ScanPtPhaseToDistanceEvaluationInterf {
public:
    virtual void evaluate(const ScanPtHwStage0& in, ScanPtHwStage1& out) const = 0;
    virtual ~ScanPtPhaseToDistanceEvaluationInterf() = default;

protected:
    ScanPtPhaseToDistanceEvaluationInterf() = default;
    ScanPtPhaseToDistanceEvaluationInterf(const ScanPtPhaseToDistanceEvaluationInterf&) = default;
    ScanPtPhaseToDistanceEvaluationInterf& operator=(const ScanPtPhaseToDistanceEvaluationInterf&) = default;
};

// evaluate() rewrites working records although it is const: one instance serves one thread.
class ScanPtPhaseToDistV5 : public ScanPtPhaseToDistanceEvaluationInterf {
public:
    static constexpr int32_t FINE_PERIOD = 1 << 14;
    static constexpr int32_t COARSE_PERIOD = 1 << 17;

    struct PhaseValue {
        int32_t value = 0;  // in [0, period)
        int32_t period = 0;
        bool flag = false;
    };

    explicit ScanPtPhaseToDistV5(ScannerHWBase::DistanceEvaluationType type = ScannerHWBase::DISTANCE_EVALUATION_12MHZ);
    // Copies own an evaluator of their own.
    ScanPtPhaseToDistV5(const ScanPtPhaseToDistV5& other);
    ScanPtPhaseToDistV5& operator=(const ScanPtPhaseToDistV5& other);
    ~ScanPtPhaseToDistV5() override;

    // A point with a non-zero status keeps its distance field out: distance 0, the other
    // values copied.
    void evaluate(const ScanPtHwStage0& in, ScanPtHwStage1& out) const override;
    // Six raw phases (fine phase first, coarse phases already times 512); flag becomes false.
    virtual int32_t evaluate(const int32_t* phases, bool& flag) const;

    // The first min(size, 6) offsets take the values truncated toward zero (out-of-range
    // values saturate, NaN gives 0); the others stay.
    void setRefPhases(const std::vector<double>& refPhases);
    const std::vector<int32_t>& getRefPhaseOffsets() const noexcept { return refPhaseOffsets; }

    uint64_t getDistanceRange() const noexcept { return distanceRange(distanceEvaluationType); }
    static uint64_t distanceRange(ScannerHWBase::DistanceEvaluationType type) noexcept;
    ScannerHWBase::DistanceEvaluationType getDistanceEvaluationType() const noexcept { return distanceEvaluationType; }

protected:
    // The host's combination of the working phases for the evaluation type; 0 for another
    // type. The result is reduced into the range by the caller.
    virtual int64_t calcHostDistance() const;

    const std::vector<PhaseValue>& workingPhases() const noexcept { return phases; }

private:
    // Raw phase i minus its offset, reduced into the period, into the working record.
    void setPhase(int i, int32_t raw) const noexcept;
    int32_t evaluateDistFromOffsetPhases(bool& flag) const;

    std::unique_ptr<DistanceEvaluationV5> distanceEvaluator;
    mutable std::vector<PhaseValue> phases;
    std::vector<int32_t> refPhaseOffsets;
    ScannerHWBase::DistanceEvaluationType distanceEvaluationType;
};

} // namespace Tz
