#include "scan/Scan2DataBase.h"

#include <bit>

namespace Tz {

int Scan2DataBase::getHighestOrderBitFromLong(unsigned long value) noexcept
{
    return value == 0 ? 0 : static_cast<int>(std::bit_width(value)) - 1;
}

Kr_1_1::Mat4d<double> Scan2DataBase::adjustTrafoToSensors(const Kr_1_1::Mat4d<double>& trafo, int) const
{
    return trafo;
}

} // namespace Tz
