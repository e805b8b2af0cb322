/*
 * Finds the encoder index at which each scan half should start, so that the first rows of both
 * halves lie at nearly the same theta. It takes a first guess from the mapper, lets a temporary
 * converter compute the first two rows of each half, and moves one start by a measuring position
 * if that pairs them better.
 */
#include "bus/ScanAreaEvaluation.h"

#include "bus/ScanDataRowToThetaConverter.h"

#include <cmath>
#include <numbers>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(ScanAreaEvaluation, Kr_1_1::BaseNode)

void ScanAreaEvaluation::computeIndecesOfFirstRows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper,
                                                   uint32_t subsample, double triggerOffset, uint32_t (&out)[2],
                                                   bool shift)
{
    ScanDataRowToThetaConverter rows(mapper);  // throws for a null mapper
    const uint32_t s = subsample == 0 ? 1 : subsample;
    const uint32_t n = mapper->getEncoderPulsesPerRevolution();
    const uint32_t l = n / s;
    // A measuring position spans 2 pi / l, so the shift is half of one.
    const double x = triggerOffset + (shift && l != 0 ? std::numbers::pi / l : 0.0);

    // One measuring position back, within the revolution.
    const auto back = [&](uint32_t e, uint32_t by) -> uint32_t {
        if (e >= by)
            return e - by;
        // Wrapping at l * s keeps the result a multiple of s: with n = 1000 and s = 3, going back
        // 3 from 0 gives 996.
        const uint32_t turn = l != 0 ? l * s : n;
        return turn >= by ? e + turn - by : e;
    };

    uint32_t e = mapper->encoderIndexFromAlpha(x + std::numbers::pi);
    if (x + std::numbers::pi < mapper->alphaFromEncoderIndex(e))
        e = back(e, 1);
    e -= e % s;
    uint32_t g = e + s;

    const uint32_t first[2] = {e, g};
    rows.init(first, s, x, 1);
    const double t10 = rows.thetaFromRow(0, FIRST_SCAN_HALF);
    const double t11 = rows.thetaFromRow(1, FIRST_SCAN_HALF);
    const double t20 = rows.thetaFromRow(0, SECOND_SCAN_HALF);
    const double t21 = rows.thetaFromRow(1, SECOND_SCAN_HALF);
    const double c00 = std::fabs(t10 - t20);
    const double c01 = std::fabs(t10 - t21);
    const double c10 = std::fabs(t11 - t20);
    // Thetas closest between row 0 of the first half and row 1 of the second mean that the second
    // half starts one position early. The next test handles the opposite case, and a tie moves
    // neither.
    if (c01 < c00 && c01 < c10)
        g += s;
    if (c10 < c00 && c10 < c01)
        e = back(e, s);
    out[0] = e;
    out[1] = g;
}

} // namespace Tz
