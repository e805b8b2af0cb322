#pragma once
// Inclinometer evaluation: the evaluator base and its three evaluators, and the run
// compensation of the newer scanners. Runtime classes only for now.
#include "bus/BusClass.h"

namespace Tz {

class InclinationDataEvaluatorBase : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();
};

class InclinationDataScanMeasurementEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();
};

class InclinationDataCalibrationEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();
};

class InclinationDataSinglePointEvaluator : public InclinationDataEvaluatorBase {
public:
    KELVO_BUS_CLASS();
};

class InclinationRunCompensationV6Base : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();
};

} // namespace Tz
