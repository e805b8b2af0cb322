#pragma once
// The result of the two-half consistency test of a scan. For now its runtime class and its
// definition tables.
#include "core/LibraryClass.h"

#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

namespace Tz {

class ScanConsistencyTestResult : public AttrContainer {
public:
    KELVO_CLASS();
    using AttrContainer::AttrContainer;

    // 25 attributes and the closing row; the "ScannerParam" field and the closing row. Built
    // when the library loads.
    static const AttrDefinition attrDefs[26];
    static const FieldDefinition fieldDefs[2];
};

} // namespace Tz
