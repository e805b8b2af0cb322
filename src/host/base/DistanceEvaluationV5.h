#pragma once
// Phase-shift distance evaluation for scanners that measure one fine and up
// to five coarse modulation phases.
//
// Units (with the usual arguments 14, 8, 9):
//   F = 2^fineBits = 16384 raw distance units per fine cycle (1.19917 m, so
//     one raw unit is about 73.2 um). The fine phase p0 is in [0, F).
//   C = 2^(coarseBits + coarseShift) = 2^17. A coarse phase is an 8-bit
//     reading times 2^9, in [0, C); C is one full cycle.
//   Phase i runs at ratio r_i of the fine frequency, so its cycle is
//   L_i = F / r_i raw units.
//
// Decoding starts from the phase (or beat of two phases) with the longest
// cycle and refines the estimate E with ever shorter cycles:
//   E = m + L * round((E - m) / L)
// where m is the distance that phase alone gives within its cycle L. Every
// quantisation error stays below half of the next cycle, so noise-free phases
// of any distance in range decode exactly.
#include <array>
#include <cstdint>
#include <optional>

namespace Tz {

class DistanceEvaluationV5 {
public:
    // How well the phases agree with the decoded distance.
    struct Uncertainty {
        // Largest |measured - predicted| phase over the coarse phases that took
        // part, in cycles of that phase (0 .. 0.5). Noise-free 8-bit phases
        // give at most 1/512.
        double maxResidual = 0.0;
        // Phases that took part, the fine phase included; 0 when nothing was
        // evaluated (a phase count outside 4..6).
        unsigned phasesUsed = 0;
    };

    using Phases = std::array<std::int32_t, 6>;

    // Throws InvalidParamsException for widths outside 1..30 (fine), 1..16
    // (coarse) or a coarse period beyond 2^31.
    explicit DistanceEvaluationV5(std::uint64_t fineBits = 14, std::uint64_t coarseBits = 8,
                                  std::uint64_t coarseShift = 9);

    std::uint64_t finePeriod() const { return fine_; }
    std::uint64_t coarsePeriod() const { return coarse_; }

    // Ratios {1, 1/8, 7/64, 15/128, 13/128}. The beats p1 - p3 (cycle 128 F)
    // and p1 - p2 (64 F) give the coarse estimate, then p1 and p0 refine it.
    // p4 only enters the uncertainty. Result in [0, 128 F).
    std::uint64_t calcDistance12Mhz(std::uint64_t p0, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                                    std::uint64_t p4, Uncertainty* unc = nullptr) const;

    // Ratios {1, 1/8, 7/64, 1/128, 1/256, 1/512}; the first `count` phases
    // (4, 5 or 6) take part. Starts from p[count-1] (cycle 2^(count+3) F),
    // refines through p3, the beat p1 - p2, p1 and p0. Result in
    // [0, 2^(count+3) F). Another count gives 0 and phasesUsed 0.
    std::uint64_t calcDistanceV7(std::uint64_t p0, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                                 std::uint64_t p4, std::uint64_t p5, std::uint8_t count,
                                 Uncertainty* unc = nullptr) const;

    // The forward model, for synthetic data: the six raw phases a scanner of
    // the given evaluation type reports for raw distance D.
    //   p0 = D mod F
    //   p_i = (round(2^coarseBits * frac(D / L_i)) mod 2^coarseBits) * 2^coarseShift
    //   raw_i = p_i + offsets[i], reduced into [0, F) or [0, C)
    // Type 0 uses the ratios of calcDistance12Mhz (phase 5 is 0 before the
    // offset); types 1, 2 and 3 use those of calcDistanceV7 for all six phases
    // (they decode 6, 5 and 4 of them). Other types give nothing.
    // Removing the offsets again (subtract, reduce) and decoding gives D back
    // for every D within the decoded range.
    std::optional<Phases> forward(std::uint64_t distance, int evaluationType, const Phases& offsets = {}) const;

    // forward() of the usual (14, 8, 9) evaluator.
    static std::optional<Phases> forwardModel(std::uint64_t distance, int evaluationType,
                                              const Phases& offsets = {});

private:
    struct Ratio {
        std::uint64_t num, den;
    };

    // The distance phase p alone gives within a cycle of `cycleFactor` F.
    double phaseDistance(std::uint64_t p, double cycleFactor) const;
    double cycleResidual(std::uint64_t distance, std::uint64_t p, Ratio r) const;
    std::int32_t quantise(std::uint64_t distance, Ratio r) const;

    std::uint64_t fine_;
    std::uint64_t coarse_;
    std::uint64_t coarseSteps_;
    std::uint64_t coarseLsb_;
};

} // namespace Tz
