#pragma once
// One scan line of hardware points with what the scanner sent around it: the reference
// measurement, the horizontal encoder counts at both ends, the encoder samples taken during
// the line, the error flags of info messages, the dual colour reference data and the
// automation times. The scan line parser fills it; sections and evaluations read it.
#include "bus/BusClass.h"
#include "bus/ScanPtHw.h"
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/TzClass.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace Tz {

template <class P>
class ScanLineHw : public Kr_1_1::BaseNode {
public:
    using Point = P;
    using EncoderMeasures = std::list<std::pair<uint32_t, uint32_t>>;
    using ErrorFlags = std::map<int32_t, VBL_INF_MessageProcessor::INFFlags>;

    ScanLineHw() = default;
    // A line whose point vector has n default points.
    explicit ScanLineHw(size_t n) : points(n) {}
    ScanLineHw(const ScanLineHw&) = default;
    ScanLineHw& operator=(const ScanLineHw&) = default;
    ~ScanLineHw() override = default;

    // Makes the line what ScanLineHw(n) makes, keeping the point vector's memory (already
    // touched, so a reused line costs no page faults). Every member goes back to its default.
    void reset(size_t n)
    {
        automationTimeFrom = {};
        automationTimeTo = {};
        referenceData = P();
        points.assign(n, P());
        errorFlags.clear();
        horEncoderFrom = 0;
        horEncoderTo = 0;
        encoderMeasures.clear();
        dualColorReferenceData = DualColorReferenceData();
        invalid = false;
        sizeMismatch = 0;
        numberOfPoints = 0;
    }

    KELVO_BUS_CLASS();

    // The automation time at the end of the previous line and at the end of this one.
    ULARGE_INTEGER automationTimeFrom{};
    ULARGE_INTEGER automationTimeTo{};
    P referenceData;
    std::vector<P> points;
    // Keyed by the index of the point that was next when the info message arrived.
    ErrorFlags errorFlags;
    // Horizontal encoder counts at the start and at the end of the line.
    int32_t horEncoderFrom = 0;
    int32_t horEncoderTo = 0;
    // (horizontal encoder count, index of the point at which it was sampled)
    EncoderMeasures encoderMeasures;
    DualColorReferenceData dualColorReferenceData;
    bool invalid = false;
    // Negative: points that were missing; positive: surplus points that were dropped.
    int32_t sizeMismatch = 0;
    uint64_t numberOfPoints = 0;
};

template <>
const Kr_1_1::TzClass* ScanLineHw<ScanPtHwStage0>::Class();
template <>
const Kr_1_1::TzClass* ScanLineHw<ScanPtHwStage0>::getClassType() const;

using ScanLineHwStage0 = ScanLineHw<ScanPtHwStage0>;

} // namespace Tz
