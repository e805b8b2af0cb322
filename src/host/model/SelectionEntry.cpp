/*
 * Answers for a selection by asking the virtual getPointSet() and forwarding to whatever set it
 * returns, so a derived class that overrides that one method gets working scan data and access
 * objects.
 */
#include "host/model/SelectionEntry.h"

#include "host/model/PointSet.h"
#include "host/model/ScanDataInterf.h"

TZ_HOST_CLASS_DEFINE(Tz::SelectionEntry, Kr_1_1::BaseNode, "ViDir")

int Tz::SelectionEntry::visit(ScanPtVisitor&, bool) { return 27; }

Kr_1_1::SmartPtr<Tz::ScanDataInterf> Tz::SelectionEntry::getScanData() const
{
    const PointSet* set = getPointSet();
    return set ? set->getScanDataInterf() : nullptr;
}

Kr_1_1::SmartPtr<Tz::PtDataScan> Tz::SelectionEntry::getAccessObject() const
{
    const PointSet* set = getPointSet();
    return set ? set->scan() : nullptr;
}
