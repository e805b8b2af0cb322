#include "apd/ApdLoadHooks.h"

#include "apd/ApdCompensationPass.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"

namespace Tz {

namespace {

void applyToLoadedScan(CompensationBase& compensation, Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    if (auto* apd = dynamic_cast<ApdArtifactsCompensation*>(&compensation))
        applyApdArtifactsToScan(*apd, std::move(scan));
}

} // namespace

void installApdLoadHooks()
{
    LoadExtensions e = loadExtensions();
    e.apdApplyToScan = applyToLoadedScan;
    setLoadExtensions(std::move(e));
}

void removeApdLoadHooks()
{
    using Hook = decltype(&applyToLoadedScan);
    LoadExtensions e = loadExtensions();
    const Hook* installed = e.apdApplyToScan.target<Hook>();
    if (!installed || *installed != &applyToLoadedScan)
        return;
    e.apdApplyToScan = nullptr;
    setLoadExtensions(std::move(e));
}

} // namespace Tz
