// The scan's colour state: the colour-mode bits that follow applied or removed colour.
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"

namespace Tz {

namespace {

constexpr int COLOR_STREAMS = 0x02;
constexpr int COLOR_LOADED = 0x04;

} // namespace

void Scan2DataBase::setColorizedImage(bool on)
{
    PointSet::setColorizedImage(on);
    // One hold over the read and the write, so that two callers cannot lose each other's bits.
    AllocMain hold(true);
    const int bits = hasValidData() ? COLOR_STREAMS | COLOR_LOADED : COLOR_STREAMS;
    const int mode = getColorMode();
    setColorMode(on ? mode | bits : mode & ~bits);
}

} // namespace Tz
