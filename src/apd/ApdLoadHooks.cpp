/*
 * Connects the scan load to the APD artifact code through three callbacks in the LoadExtensions
 * record. Installing and removing both copy the current record, change only these three entries
 * and write the whole record back, so the other entries keep their values. Removal first checks
 * that an entry still holds the function installed here, which leaves a later replacement in
 * place. The callbacks forward to the APD classes, the determination through an adapter that owns
 * its creator.
 */
#include "apd/ApdLoadHooks.h"

#include "apd/ApdArtifactsCompensationCreator.h"
#include "apd/ApdArtifactsOptimization.h"
#include "apd/ApdCompensationPass.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"

namespace Tz {

namespace {

void applyToLoadedScan(CompensationBase& compensation, Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    // A compensation of another type makes the cast null and leaves the scan as it is.
    if (auto* apd = dynamic_cast<ApdArtifactsCompensation*>(&compensation))
        applyApdArtifactsToScan(*apd, std::move(scan));
}

bool determinationNecessary(const Kr_1_1::SmartPtr<const ScannerParam>& record)
{
    return ApdArtifactsCompensationCreator::determinationNecessary(record);
}

// The determination as the scan load sees it.
class CreatorAdapter : public ApdCompensationCreator {
public:
    CreatorAdapter(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> progress,
                   std::shared_ptr<ICancelInfo> cancel)
        : creator_(scan, std::move(progress), std::move(cancel))
    {
    }
    bool isNecessary() const override { return creator_.isNecessary(); }
    void setToScannerParam(Kr_1_1::SmartPtr<ScannerParam> record) override { creator_.setToScannerParam(std::move(record)); }

private:
    ApdArtifactsCompensationCreator creator_;
};

std::unique_ptr<ApdCompensationCreator> makeCreator(const Kr_1_1::SmartPtr<const Scan2DataBase>& scan,
                                                    std::shared_ptr<IProgress> progress,
                                                    std::shared_ptr<ICancelInfo> cancel)
{
    return std::make_unique<CreatorAdapter>(scan, std::move(progress), std::move(cancel));
}

// std::function::target gives a pointer only when Hook is exactly the stored type, so Hook must
// deduce to the plain function pointer that the install assignment stores. An empty function or a
// lambda yields null and counts as foreign.
template <class Hook, class F>
bool isOurs(const std::function<F>& installed, Hook ours)
{
    const Hook* target = installed.template target<Hook>();
    return target && *target == ours;
}

} // namespace

void keepApdSolverLibrariesLoaded() { ApdArtifactsOptimization::keepSolverLibrariesLoaded(); }

void installApdLoadHooks()
{
    LoadExtensions e = loadExtensions();
    e.apdApplyToScan = applyToLoadedScan;
    e.apdDeterminationNecessary = determinationNecessary;
    e.apdCreator = makeCreator;
    setLoadExtensions(std::move(e));
}

void removeApdLoadHooks()
{
    LoadExtensions e = loadExtensions();
    bool changed = false;
    if (isOurs(e.apdApplyToScan, &applyToLoadedScan)) {
        e.apdApplyToScan = nullptr;
        changed = true;
    }
    if (isOurs(e.apdDeterminationNecessary, &determinationNecessary)) {
        e.apdDeterminationNecessary = nullptr;
        changed = true;
    }
    if (isOurs(e.apdCreator, &makeCreator)) {
        e.apdCreator = nullptr;
        changed = true;
    }
    // Without a match nothing is written back, so a second removal has no effect.
    if (changed)
        setLoadExtensions(std::move(e));
}

} // namespace Tz
