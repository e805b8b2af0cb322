/*
 * Supplies the class record of the stage 0 line, built on the first Class() call and shared
 * afterwards.
 */
#include "bus/ScanLineHw.h"


namespace Tz {

template <>
const Kr_1_1::TzClass* ScanLineHw<ScanPtHwStage0>::Class()
{
    static const ClassCreator record("ScanLineHw", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

template <>
const Kr_1_1::TzClass* ScanLineHw<ScanPtHwStage0>::getClassType() const
{
    return Class();
}

} // namespace Tz
