/*
 * Walks a scan line from its third point on and shifts distances in place by a stored jump size,
 * using one template for both point formats. Each prediction uses the two preceding points as they
 * now stand, corrections included, so the walk must run front to back. A malformed parameter
 * vector leaves no sizes, which makes the correction return false.
 */
#include "bus/JumpCorrection.h"

#include <algorithm>
#include <cstdlib>

namespace Tz {

void JumpsCorrectionParameters::fillFromVector(const std::vector<uint32_t>& stored)
{
    // Summed in 64 bits so that a huge count cannot wrap round and match a short vector. With
    // stored[0] = 2 the vector must hold 5 words: sizes at 1 and 2, minReflectance at 3, tolerance
    // at 4.
    if (!stored.empty() && uint64_t(stored.size()) == uint64_t(stored[0]) + 3) {
        const uint32_t n = stored[0];
        jumpSizes.assign(stored.begin() + 1, stored.begin() + 1 + n);
        minReflectance = static_cast<int32_t>(stored[n + 1]);
        tolerance = static_cast<int32_t>(stored[n + 2]);
        return;
    }
    minReflectance = MALFORMED;
    jumpSizes.clear();
}

namespace {

inline int64_t distanceOf(const ScanPtHwStage1& p) noexcept { return p.distance; }
inline int64_t distanceOf(const ScanPtHwStage0& p) noexcept { return p.getDistance(); }

inline void setDistance(ScanPtHwStage1& p, int64_t d) noexcept { p.distance = static_cast<int32_t>(d); }
inline void setDistance(ScanPtHwStage0& p, int64_t d) noexcept
{
    p.setWord(2, (p.getWord(2) & ~0x7FFFFFu) | (static_cast<uint32_t>(d) & 0x7FFFFFu));
}

} // namespace

template <class P>
bool PhaseSpecificJumpCorrection::correct(const std::vector<P>& reference, std::vector<P>& line) const
{
    const JumpsCorrectionParameters& q = parameters_;
    if (line.empty() || reference.empty() || line.size() != reference.size() || q.jumpSizes.empty())
        return false;
    // 64-bit throughout: tolerances and sizes come from stored 32-bit values.
    const int64_t tolerance = q.tolerance;
    uint32_t run = 0;
    for (size_t j = 2; j < line.size(); ++j) {
        P& point = line[j];
        const int64_t d = distanceOf(point);
        if (static_cast<int64_t>(point.getReflection()) <= q.minReflectance || d <= 0) {
            run = 0;
            continue;
        }
        const int64_t p1 = distanceOf(line[j - 1]);
        const int64_t p2 = distanceOf(line[j - 2]);
        const int64_t step = p1 - p2;
        // A step beyond ten tolerances counts as an edge and the line is continued flat. With
        // tolerance 5, p2 = 1000 and p1 = 1010, the step of 10 is kept and 1020 is predicted.
        const int64_t slope = std::llabs(step) <= 10 * tolerance ? step : 0;
        const int64_t g = d - p1 - slope;
        const int64_t c = d - distanceOf(reference[j]);
        // 0 counts as positive.
        if ((g < 0) != (c < 0))
            continue;
        // The allowance widens with distance: p1 = 25600 gives at least 100.
        const int64_t allowed = std::max(tolerance, p1 / 256);
        const int64_t sign = g < 0 ? -1 : 1;
        bool applied = false;
        for (const int32_t size : q.jumpSizes) {
            const int64_t o = size;
            // Continuing that example with size 100: d = 1120 and a reference of 1022 give g = 100
            // and c = 98, both within 5, so 1020 is stored.
            if (std::llabs(std::llabs(g) - o) < allowed && std::llabs(std::llabs(c) - o) < allowed &&
                d - sign * o > 0 && run < q.maxConsecutive) {
                setDistance(point, d - sign * o);
                ++run;
                applied = true;
                break;
            }
        }
        if (!applied)
            run = 0;
    }
    return true;
}

bool PhaseSpecificJumpCorrection::applyJumpCorrection(const std::vector<ScanPtHwStage1>& reference,
                                                      std::vector<ScanPtHwStage1>& line) const
{
    return correct(reference, line);
}

bool PhaseSpecificJumpCorrection::applyJumpCorrection(const std::vector<ScanPtHwStage0>& reference,
                                                      std::vector<ScanPtHwStage0>& line) const
{
    return correct(reference, line);
}

} // namespace Tz
