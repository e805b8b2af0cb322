// The angular calibration's members that read a scan: they read it through ScanInfo.
#include "calib/angles/Scan2DataCalib.h"
#include "host/model/ScanPolar3dGen.h"
#include "scan/Scan2DataBase.h"

namespace Tz {

namespace {
// The const reference lets a temporary's address be taken, which & alone refuses. The pointer is
// good only until the full expression that made the temporary ends.
const Scan2DataCalib::ScanInfo* addressOf(const Scan2DataCalib::ScanInfo& info) { return &info; }
} // namespace

Scan2DataCalib::ScanInfo Scan2DataCalib::ScanInfo::of(const Scan2DataBase& scan)
{
    ScanInfo info;
    info.hasRawStreams = scan.hasRawStreams();
    info.isLoading = scan.isLoading();
    const Kr_1_1::SVec2d<int> size = scan.sizeColRows();
    info.sizeCols = size.x;
    info.sizeRows = size.y;
    info.oSizeRows = static_cast<int>(scan.oSizeRows());
    info.hasSubsampledData = scan.hasSubsampledData();
    info.loadSubsample = scan.validateLoadSubsample();
    info.record = scan.getScannerParam();
    info.viewDef = scan.getViewDef();
    // The shared_ptr takes ownership of the object makePolar3d returns, so it lives as long as the
    // last copy of this ScanInfo.
    info.polarPrototype = std::shared_ptr<const Polar3d<double>>(ScanPolar3dGen<double>::makePolar3d(&scan));
    return info;
}

// The temporary ScanInfo lives until the delegated constructor has returned.
Scan2DataCalib::Scan2DataCalib(Kr_1_1::SmartPtr<const Scan2DataBase> scan)
    : Scan2DataCalib(scan ? addressOf(ScanInfo::of(*scan)) : nullptr)
{
}

bool Scan2DataCalib::setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>& view, const Scan2DataBase* scan,
                                const Kr_1_1::SVec2d<int>& loadSubsample)
{
    // The cast picks the ScanInfo overload; a bare nullptr would fit both pointer types and be
    // ambiguous.
    if (!scan)
        return setupCache(view, static_cast<const ScanInfo*>(nullptr), loadSubsample);
    // The snapshot is a local, so the pointer passed on is valid only during the call.
    const ScanInfo info = ScanInfo::of(*scan);
    return setupCache(view, &info, loadSubsample);
}

} // namespace Tz
