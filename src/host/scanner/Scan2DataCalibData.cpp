/*
 * Connects the two calibration data classes to their attribute tables, which each class returns
 * through its definitions() override for use by the common field base.
 */
#include "host/scanner/Scan2DataCalibData.h"

#include "host/scanner/ScannerDefinitions.h"

TZ_HOST_CLASS_DEFINE(Tz::Scan2DataCalibData, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::Scan2DataCalibDataColumn, Tz::ScannerFieldBase, "KelvoDataStructures")

namespace Tz {

const AttrDefinition* Scan2DataCalibData::definitions() const { return host::scanner::defs::calibData(); }
const AttrDefinition* Scan2DataCalibDataColumn::definitions() const { return host::scanner::defs::calibDataColumn(); }

} // namespace Tz
