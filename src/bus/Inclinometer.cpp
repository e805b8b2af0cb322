#include "bus/Inclinometer.h"

namespace Tz {

KELVO_BUS_CLASS_DEFINE(InclinationDataEvaluatorBase, Kr_1_1::BaseNode)
KELVO_BUS_CLASS_DEFINE(InclinationDataScanMeasurementEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationDataCalibrationEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationDataSinglePointEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationRunCompensationV6Base, Kr_1_1::BaseNode)

} // namespace Tz
