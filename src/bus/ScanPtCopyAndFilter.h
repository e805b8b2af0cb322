#pragma once
// The evaluator that keeps the distance the scanner measured.
#include "bus/ScanPtPhaseToDistV5.h"

namespace Tz {

class ScanPtCopyAndFilter : public ScanPtPhaseToDistanceEvaluationInterf {
public:
    void evaluate(const ScanPtHwStage0& in, ScanPtHwStage1& out) const override
    {
        out.distance = in.getDistance();
        out.reflectance = in.getReflection();
        out.status = in.getStatus();
        out.sync = in.isSync() ? 1 : 0;
    }
};

} // namespace Tz
