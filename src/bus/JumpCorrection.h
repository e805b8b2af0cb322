#pragma once
// Jump correction: a wrong choice of a coarse phase cycle makes a point's distance jump by a
// fixed amount typical of the scanner. A point is moved back by a known jump size only when its
// departure from the straight continuation of its own line and its difference from the point
// in the same position of the previous line both match that size, in the same direction.
#include "bus/ScanPtHw.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace Tz {

struct JumpsCorrectionParameters {
    // minReflectance of parameters whose stored form was malformed.
    static constexpr int32_t MALFORMED = std::numeric_limits<int32_t>::min();

    // Reads [n, size 1 ... size n, minReflectance, tolerance]. Any other length (or an empty
    // vector) marks the parameters malformed and empties the sizes; tolerance and
    // maxConsecutive stay as they were.
    void fillFromVector(const std::vector<uint32_t>& stored);

    // Raw distance units, tried in this order.
    std::vector<int32_t> jumpSizes;
    // Only points brighter than this are corrected.
    int32_t minReflectance = 0;
    // Raw distance units.
    int32_t tolerance = 0;
    // Points in a row that may be corrected.
    uint32_t maxConsecutive = 0;

    friend bool operator==(const JumpsCorrectionParameters&, const JumpsCorrectionParameters&) = default;
};

class JumpCorrection {
public:
    virtual ~JumpCorrection() = default;
    // Corrects `line` in place against `reference`, the line before it. True when the
    // correction ran (whether or not a point changed); false for an empty line, lines of
    // different lengths or no jump sizes.
    virtual bool applyJumpCorrection(const std::vector<ScanPtHwStage1>& reference,
                                     std::vector<ScanPtHwStage1>& line) const = 0;
    // The stage-0 form replaces only the 23 distance bits of a point's distance word.
    virtual bool applyJumpCorrection(const std::vector<ScanPtHwStage0>& reference,
                                     std::vector<ScanPtHwStage0>& line) const = 0;

protected:
    JumpCorrection() = default;
    JumpCorrection(const JumpCorrection&) = default;
    JumpCorrection& operator=(const JumpCorrection&) = default;
};

class PhaseSpecificJumpCorrection : public JumpCorrection {
public:
    explicit PhaseSpecificJumpCorrection(JumpsCorrectionParameters parameters) : parameters_(std::move(parameters)) {}
    PhaseSpecificJumpCorrection(const PhaseSpecificJumpCorrection&) = default;
    PhaseSpecificJumpCorrection(PhaseSpecificJumpCorrection&&) noexcept = default;
    PhaseSpecificJumpCorrection& operator=(const PhaseSpecificJumpCorrection&) = default;
    PhaseSpecificJumpCorrection& operator=(PhaseSpecificJumpCorrection&&) noexcept = default;
    ~PhaseSpecificJumpCorrection() override = default;

    bool applyJumpCorrection(const std::vector<ScanPtHwStage1>& reference,
                             std::vector<ScanPtHwStage1>& line) const override;
    bool applyJumpCorrection(const std::vector<ScanPtHwStage0>& reference,
                             std::vector<ScanPtHwStage0>& line) const override;

    const JumpsCorrectionParameters& getParameters() const noexcept { return parameters_; }

private:
    template <class P>
    bool correct(const std::vector<P>& reference, std::vector<P>& line) const;

    JumpsCorrectionParameters parameters_;
};

} // namespace Tz
