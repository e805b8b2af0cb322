#include "calib/distance/Scan2DataDistCalibStreamReader.h"

namespace Tz {

KELVO_CLASS_DEFINE(Scan2DataDistCalibStreamReader, Kr_1_1::BaseNode, "Scan2DataDistCalibStreamReader")

} // namespace Tz
