#pragma once
// Where the first rows of the two scan halves lie in the mirror revolution.
#include "bus/BusClass.h"
#include "bus/EncoderAngleMapper.h"

#include <cstdint>

namespace Tz {

class ScanAreaEvaluation : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    // The encoder indices of the first rows of the first (out[0]) and second (out[1]) half:
    // multiples of the subsample S next to the mirror angle pi + trigger offset (+ half a
    // measuring position with shift), chosen so that row 0 of both halves look in nearly the
    // same vertical direction. S = 0 is taken as 1. Throws InternalErrorException for a null
    // mapper.
    static void computeIndecesOfFirstRows(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper,
                                          uint32_t subsample, double triggerOffset, uint32_t (&out)[2], bool shift);
};

} // namespace Tz
