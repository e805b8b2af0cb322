#pragma once
// A marker a user sets on a scan: attribute 13 holds its scan cell as a pair of ints
// (column, row). A marker without the attribute reads as (0, 0).
#include "host/model/AttrTypes.h"
#include "host/model/Object.h"

namespace Tz {

class ObjectMarker : public Object {
public:
    TZ_HOST_CLASS();
    static constexpr uint32_t ATTR_SCAN_CELL = 13;

    using Object::Object;

    IntPair getScanCell() const { return getAttrValue<IntPair>(ATTR_SCAN_CELL); }
    void setScanCell(int column, int row) { set<IntPair>(ATTR_SCAN_CELL, IntPair(column, row)); }
};

} // namespace Tz
