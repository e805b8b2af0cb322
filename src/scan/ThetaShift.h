#pragma once
// The six values with which an angular calibration of version 4 or lower shifts a row's
// vertical angle with the distance, as the scan's calibration load computes them.
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

namespace Tz {

class Scan2DataDistCalib;

struct ThetaShift {
    double period = 0.0;
    double step = 0.0;
    double scale = 1.0;
    double phase = 0.0;
    double distOffset = 0.0;
    double distFactor = 0.0;
};

// The leading decimal integer of the sensor field's "RevisionFW" text (as _wtoi reads it), or
// its value when it is an integer attribute; 0 without record, field or attribute.
int firmwareRevision(const ScannerParam* record);

// Offset, factor and modulation half-wavelength from the distance calibration when there is
// one, else offset and factor from the hardware with 1.199169832, else 0 and
// 0.585372247107845. Sensor types below 4 shift by firmware revision (below 19 or not); the
// others get period and step 0, scale 1 and phase 0.
ThetaShift computeThetaShift(const ConstScannerHW* hardware, const Scan2DataDistCalib* distCalib);

} // namespace Tz
