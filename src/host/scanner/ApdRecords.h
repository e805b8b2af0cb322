#pragma once
// The stored form of APD artifacts (KelvoDataStructures): field 0 of the sensor field is an
// ArrayContainer whose elements are ApdArtifactParams records, one per artifact.
//
//   ArrayContainer      no attributes; elements added with addField(node, "", 16) and read
//                       in index order (elements() gives them so)
//   ApdArtifactParams   1, 2  int                    first column, end column (exclusive)
//                       3, 4  vector<int>            interpolation rows, rows to ignore
//                       5, 6  int                    type, origin
//                       7     vector<pair<int,int>>  target row ranges (start, end)
//                       8     int                    variables per column
//                       9     vector<double>         variables: per row, the row then the values
//
// Both are in the container text form (2.8 of docs/host.md), so a record with artifacts
// round-trips through it.
#include "host/scanner/ScannerFields.h"

#include <vector>

namespace Tz {

class ArrayContainer : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    // The elements (fields) in index order.
    std::vector<Kr_1_1::SmartPtr<Observer>> elements() const;
};

class ApdArtifactParams : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;

    enum Attributes : uint32_t {
        FIRST_COL = 1,
        LAST_COL = 2,
        ROWS = 3,
        ROWS_TO_IGNORE = 4,
        TYPE = 5,
        ORIGIN = 6,
        TARGET_ROWS = 7,
        VARIABLES_PER_COLUMN = 8,
        VARIABLES = 9,
    };
};

} // namespace Tz
