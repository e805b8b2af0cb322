#pragma once
// Recording stand-ins for the load hooks: a first-load filter, an APD creator with its
// compensation step, the seam-line command and the write-protection factory. install() puts
// them in place for the object's lifetime.
//
//   kelvo::test::LoadFakes fakes;
//   fakes.apdNecessary = true;
//   auto scope = fakes.install();
//   scan->loadData(0);
//   fakes.apdApplyCalls ...
#include "scan/LoadExtensions.h"

#include "host/base/String.h"
#include "host/model/Command.h"
#include "host/model/Object.h"
#include "host/platform/Rect.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo::test {

class LoadFakes {
public:
    struct FilterRun {
        CRect rect;
        long scanCols = 0;
        long scanRows = 0;
    };
    struct Protection {
        Tz::AttrContainer* container = nullptr;
        uint32_t index = 0;
        bool isDouble = false;
    };

    // First-load filter: every run; skip makes the progress bar report the skip.
    std::vector<FilterRun> filterRuns;
    bool filterSkips = false;

    // APD.
    bool apdNecessary = false;        // determinationNecessary
    bool apdCreatorNecessary = true;  // the creator's isNecessary
    bool apdCancel = false;           // the user skips while the creator runs
    std::string apdApplyThrows;       // non-empty: applyToScan throws with this text
    int apdCreatorRuns = 0;
    int apdSetToScannerParam = 0;
    int apdApplyCalls = 0;
    // Whether kinds 256 and 128 were active while the points loaded (seen by the creator).
    bool intensityActiveDuringLoad = true;
    bool apdActiveDuringLoad = true;

    std::vector<Protection> protections;

    // The hooks bound to this object.
    Tz::LoadExtensions extensions();
    std::unique_ptr<Tz::ScopedLoadExtensions> install() { return std::make_unique<Tz::ScopedLoadExtensions>(extensions()); }

private:
    std::mutex mutex_;
};

// "DoSeamLineAnalysis" while it lives: records the selected and context objects of each run.
class SeamLineCommandFake : public Tz::Command {
public:
    SeamLineCommandFake();
    Kr_1_1::SmartPtr<Tz::Object> execute(const Tz::StateContext& state) override;

    std::atomic<int> runs{0};
    std::vector<const Tz::Object*> selected;
    std::vector<const Tz::Object*> context;
};

} // namespace kelvo::test
