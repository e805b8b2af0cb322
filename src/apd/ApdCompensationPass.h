#pragma once
// The APD artifacts compensation over a loaded scan: what the scan load runs after the decode
// (through its hook) and after new artifacts were determined.
#include "host/base/BaseNode.h"

namespace Tz {

class ApdArtifactsCompensation;
class Scan2DataBase;

// Corrects the reflectance of every point of the block columns of a loaded scan whose grid is
// the compensation's calibration's, under the scan's exclusive point lock (policy 2). A point
// whose correction is not 0 is stored as a reflectance point, round(reflectance + correction)
// in 0 .. 2047 without colour; the others are not touched. Nothing unless the compensation is
// prepared, active and holds a model; a refused lock, a grid of other rows or too few
// columns, a subsampled load or factors that do not convert leave the scan as it was, with a
// level-3 entry. What the pass did goes into the compensation's last report.
void applyApdArtifactsToScan(ApdArtifactsCompensation& compensation, Kr_1_1::SmartPtr<Scan2DataBase> scan);

} // namespace Tz
