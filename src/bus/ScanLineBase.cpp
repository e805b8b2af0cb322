/*
 * Reduces raw scan lines to distance and reflectance; the phases and extra value of each point are
 * left behind, while the header's reference phases are kept.
 */
#include "bus/ScanLineBase.h"

namespace Tz {

bool ScanLineInterf::fillScanLine(ScanLineBase<ScanLinePt>* target, const ScanLineBase<RawScanLinePt>& source)
{
    if (!target)
        return false;
    const int32_t capacity = source.getCapacity();
    if (target->getCapacity() != capacity)
        target->setCapacity(capacity);
    // Capacity is not copied here: it describes the target's own block and was matched above.
    const ScanLineHeader& from = source.header();
    ScanLineHeader& to = target->header();
    to.lineIndex = from.lineIndex;
    to.horEncoderStart = from.horEncoderStart;
    to.horEncoderEnd = from.horEncoderEnd;
    to.numPoints = from.numPoints;
    to.value1 = from.value1;
    to.value2 = from.value2;
    for (int i = 0; i < 6; ++i)
        to.refPhases[i] = from.refPhases[i];
    const RawScanLinePt* in = source.points();
    ScanLinePt* out = target->points();
    // Runs over the capacity, not numPoints, so a reused target keeps no old points behind the
    // valid ones.
    for (int32_t k = 0; k < capacity; ++k) {
        out[k].distance = in[k].distance;
        out[k].reflectance = in[k].reflectance;
    }
    return true;
}

bool ScanLineInterf::fillScanLineEx(ScanLineBase2<ScanLinePt>* target, const ScanLineBase2<RawScanLinePt>& source)
{
    if (!fillScanLine(target, source))
        return false;
    target->setExtra(source.getExtra());
    return true;
}

} // namespace Tz
