/*
 * Replaces the hooks of a scan load with ones that note calls in a LoadFakes object and steer the
 * outcome by its flags. A test sets the flags, installs the hooks, loads, then reads the counters
 * and lists. The hooks capture the LoadFakes by pointer, and the filter and creator they return
 * hold references to it, so it has to outlive them all. A separate command fake notes which
 * objects the seam-line step ran on.
 */
#include "support/LoadFakes.h"

#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/IntensityCompensation.h"
#include "host/base/Exceptions.h"
#include "host/base/Module.h"
#include "host/model/ProgressBar.h"
#include "host/model/Selections.h"
#include "host/model/StateContext.h"
#include "scan/Scan2DataBase.h"

namespace kelvo::test {

namespace {

class RecordingFilter : public Tz::FirstLoadFilter {
public:
    // The mutex is handed in because it is private to LoadFakes; the write-protection hook locks
    // the same one.
    RecordingFilter(LoadFakes& f, std::mutex& m) : fakes_(f), mutex_(m) {}
    int run(Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan, const Tz::RectSelection& whole) override
    {
        std::lock_guard lock(mutex_);
        fakes_.filterRuns.push_back({whole.getRect(), scan->sizeCols(), scan->sizeRows()});
        // The result is 0 either way; a skip is signalled through the progress state set here.
        if (fakes_.filterSkips)
            host::setOperationSkippedAfter(0);
        return 0;
    }

private:
    LoadFakes& fakes_;
    std::mutex& mutex_;
};

class RecordingCreator : public Tz::ApdCompensationCreator {
public:
    explicit RecordingCreator(LoadFakes& f) : fakes_(f) {}
    bool isNecessary() const override { return fakes_.apdCreatorNecessary; }
    void setToScannerParam(Kr_1_1::SmartPtr<Tz::ScannerParam>) override { ++fakes_.apdSetToScannerParam; }

private:
    LoadFakes& fakes_;
};

} // namespace

Tz::LoadExtensions LoadFakes::extensions()
{
    Tz::LoadExtensions e;
    e.firstLoadFilter = [this](const Tz::DefaultFilterSettings&) {
        return std::unique_ptr<Tz::FirstLoadFilter>(new RecordingFilter(*this, mutex_));
    };
    e.apdDeterminationNecessary = [this](const Kr_1_1::SmartPtr<const Tz::ScannerParam>&) { return apdNecessary; };
    e.apdCreator = [this](const Kr_1_1::SmartPtr<const Tz::Scan2DataBase>& scan, std::shared_ptr<IProgress> progress,
                          std::shared_ptr<Tz::ICancelInfo> cancel) {
        ++apdCreatorRuns;
        // Both flags start as true and are written here only if the compensation is found. False
        // therefore means it was seen inactive, while true can also mean there was no calibration
        // to look at.
        if (const auto d = scan->getDistCalib()) {
            const auto ic = d->getCompensation(Tz::CompensationBase::INTENSITY_COMPENSATION);
            if (auto* p = dynamic_cast<Tz::IntensityCompensation*>(ic.get()))
                intensityActiveDuringLoad = p->isActive();
            const auto ac = d->getCompensation(Tz::CompensationBase::APD_ARTIFACTS_COMPENSATION);
            if (auto* p = dynamic_cast<Tz::ApdArtifactsCompensation*>(ac.get()))
                apdActiveDuringLoad = p->isActive();
        }
        if (progress)
            progress->setProgress(0.5);
        // The creator is still returned after a skip, so the load has to learn of it from the
        // progress state.
        if (apdCancel)
            host::setOperationSkippedAfter(0);
        (void)cancel;
        return std::unique_ptr<Tz::ApdCompensationCreator>(new RecordingCreator(*this));
    };
    e.apdApplyToScan = [this](Tz::CompensationBase&, Kr_1_1::SmartPtr<Tz::Scan2DataBase>) {
        // Counted before the throw, so a failing call shows in the counter too.
        ++apdApplyCalls;
        if (!apdApplyThrows.empty())
            throw Tz::InternalErrorException(Kr_1_1::String(apdApplyThrows), "applyToScan", __FILE__, __LINE__);
    };
    e.writeProtection = [this](Tz::AttrContainer* c, uint32_t index, bool isDouble) {
        std::lock_guard lock(mutex_);
        protections.push_back({c, index, isDouble});
        return Kr_1_1::SmartPtr<Kr_1_1::BaseNode>();
    };
    return e;
}

SeamLineCommandFake::SeamLineCommandFake() : Tz::Command(L"DoSeamLineAnalysis", Kr_1_1::Module::hostModule("ViDir")) {}

Kr_1_1::SmartPtr<Tz::Object> SeamLineCommandFake::execute(const Tz::StateContext& state)
{
    // Later runs append to the same lists: two runs with one selected object each leave two
    // entries. The raw pointers keep nothing alive.
    ++runs;
    for (const auto& o : state.getSelectedObjects())
        selected.push_back(o.get());
    for (const auto& o : state.getContextObjects())
        context.push_back(o.get());
    return {};
}

} // namespace kelvo::test
