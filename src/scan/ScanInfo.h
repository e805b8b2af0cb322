#pragma once
// What the angular calibration reads of its scan, taken at one moment: the calibration is
// built and its caches set up from this value, so it needs no scan object (tests fill it
// directly). The angular calibration names it Scan2DataCalib::ScanInfo.
#include "host/base/BaseNode.h"
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <memory>

namespace Tz {

class Scan2DataBase;

struct Scan2DataScanInfo {
    bool rawStreams = false;         // hasRawStreams
    bool loading = false;            // PointSet::isLoading
    long sizeCols = 0;
    long sizeRows = 0;
    long oSizeRows = 0;
    bool subsampledData = false;     // PointSet::hasSubsampledData
    Kr_1_1::SVec2d<int> loadSubsample{1, 0};  // validateLoadSubsample
    Kr_1_1::SmartPtr<const ScannerParam> record;   // getScannerParam; may be null
    Kr_1_1::SmartPtr<const ScanViewDef> viewDef;   // getViewDef; may be null
    // An empty polar point of the scan's class (the host's double-precision scan-polar
    // factory); createEmpty gives more of its kind.
    std::shared_ptr<const Polar3d<double>> polarPrototype;

    // The scan's queries, read now (validateLoadSubsample may take the scan-info lock).
    static Scan2DataScanInfo of(const Scan2DataBase& scan);
};

} // namespace Tz
