#include "bus/ScanLineHw.h"

#include "bus/BusClassRecord.h"

namespace Tz {

template <>
const Kr_1_1::TzClass* ScanLineHw<ScanPtHwStage0>::Class()
{
    static const bus::ClassCreator record("ScanLineHw", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

} // namespace Tz
