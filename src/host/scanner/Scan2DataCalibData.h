#pragma once
// The model data container of an angular calibration's scan lines (KelvoDataStructures): nine
// per-column arrays, and one Scan2DataCalibDataColumn field per column that carries horizontal
// encoder measures.
//
//   Scan2DataCalibData          1, 2, 3  vector<pair<uint16, uint16>>  the three pairs of the
//                                                                       dual colour reference
//                               4        vector<double>                its value
//                               5, 6     vector<uint64>                line start and end time
//                               7        vector<uint8>                 half flags
//                               8        vector<uint16>                reference reflectance
//                               9        vector<double>                reference distance
//   Scan2DataCalibDataColumn    1        int                           the column
//                               2        vector<pair<uint32, uint32>>  encoder measures
//                               3        vector<SVec2d<double>>        angle function samples
//
// Made without a source, both create their defined attributes (without values). The text form
// is the container's (2.8 of docs/host.md); the column fields are written like any field.
#include "host/scanner/ScannerFields.h"

namespace Tz {

class Scan2DataCalibData : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

class Scan2DataCalibDataColumn : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

} // namespace Tz
