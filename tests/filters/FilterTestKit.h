#pragma once
// What the filter tests share: a store that records what the deletion pass does to it, a
// window filter that records every window it tests, and small helpers.
#include "filters/FilterBase.h"
#include "filters/WindowFilters.h"

#include "host/base/Module.h"
#include "host/model/AttrValues.h"
#include "host/scanner/AppSettings.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/FilterScene.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filtertest {

using Tz::Kelvo::DeletionMask;
using ScanPt = Tz::Scan2DataBase::ScanPt;
using Color = Tz::Scan2DataBase::Color;
using SVec2i = Kr_1_1::SVec2d<int>;

// A Cartesian store with a runtime class of its own. While the calling thread holds the
// exclusive point lock (the deletion pass) it logs "revert i", "read i" and "write i" for the
// point of index i; it counts setModifiedData calls and can run a hook after every write.
class SpyStore : public Tz::Scan2DataXYZ {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class()
    {
        static Kr_1_1::Module module("FilterTests");
        static const ClassCreator creator("FilterSpyStore", Tz::Scan2DataXYZ::Class(), module, 0);
        return &creator;
    }
    const Kr_1_1::TzClass* getClassType() const override { return Class(); }

    void revertIntensityCompensation(const Tz::SelectItem& item) override { log("revert", item); }
    ScanPt getScanPt(const Tz::SelectItem& item) const override
    {
        log("read", item);
        return Tz::Scan2DataXYZ::getScanPt(item);
    }
    using Tz::Scan2DataXYZ::getScanPt;
    void setScanPt(const Tz::SelectItem& item, const ScanPt& p) override
    {
        log("write", item);
        Tz::Scan2DataXYZ::setScanPt(item, p);
        if (afterWrite)
            afterWrite();
    }
    using Tz::Scan2DataXYZ::setScanPt;
    void setModifiedData(bool on) override
    {
        ++modifiedDataCalls;
        Tz::Scan2DataXYZ::setModifiedData(on);
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::atomic<int> modifiedDataCalls{0};
    std::function<void()> afterWrite;

private:
    void log(const char* what, const Tz::SelectItem& item) const
    {
        if (!scan()->isThreadLocked(Tz::PtDataAccess::LOCK_EXCLUSIVE))
            return;
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(what) + " " + std::to_string(item.index));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> events_;
};

// A spy store of rows x columns with every point set by point(row, column).
inline Kr_1_1::SmartPtr<SpyStore> makeSpyGrid(int rows, int cols, const std::function<ScanPt(int, int)>& point)
{
    Kr_1_1::SmartPtr<SpyStore> s = Tz::testsupport::makeGridStore<SpyStore>(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            s->Tz::Scan2DataXYZ::setScanPt(r, c, point(r, c));
    return s;
}

// A point at a distance along the cell's direction of a rows x columns grid.
inline ScanPt at(int rows, int cols, int row, int col, double distance)
{
    return Tz::testsupport::gridPoint(rows, cols, row, col, distance);
}

// A window tested by a RecordingFilter.
struct WindowRecord {
    int clone = -1;  // the copy that tested it, numbered in the order of cloning (-1 the filter)
    int row = 0;
    int col = 0;
    std::vector<SVec2i> window;
    bool readLocked = false;    // the worker held the read mode
    bool loadingThread = false; // the worker was a loading thread of the scan
};

struct Recorder {
    std::mutex mutex;
    std::vector<WindowRecord> windows;
    std::vector<int> finishPassClones;
    std::vector<bool> finishPassExclusive;
    std::vector<double> progressAtFinishPass;
    std::atomic<int> nextClone{0};
    std::shared_ptr<IProgress> watched;  // its value is noted at every finishPass
};

// Records every window it tests and hits every valid centre when told to.
class RecordingFilter : public Tz::Kelvo::FilterBlock {
public:
    RecordingFilter(int w, int h, unsigned threads, std::shared_ptr<Recorder> recorder, bool hit = false,
                    std::vector<double> weights = {1.0})
        : FilterBlock(w, h, threads), recorder_(std::move(recorder)), hit_(hit), weights_(std::move(weights))
    {
    }

    Kr_1_1::SmartPtr<FilterBlock> clone() const override
    {
        auto* c = new RecordingFilter(*this);
        c->id_ = recorder_->nextClone++;
        return Kr_1_1::SmartPtr<FilterBlock>(c);
    }
    int apply(int row, int col, DeletionMask& mask) override
    {
        WindowRecord r;
        r.clone = id_;
        r.row = row;
        r.col = col;
        r.window.assign(getWindow().begin(), getWindow().end());
        r.readLocked = scan_->scan()->isThreadLocked(Tz::PtDataAccess::LOCK_READ);
        r.loadingThread = scan_->isALoadingThread();
        {
            std::lock_guard lock(recorder_->mutex);
            recorder_->windows.push_back(std::move(r));
        }
        if (!hit_)
            return 0;
        mask[static_cast<size_t>(col)][static_cast<size_t>(row)] = true;
        return 1;
    }
    void finishPass(Tz::PtDataAccessLock*) override
    {
        std::lock_guard lock(recorder_->mutex);
        recorder_->finishPassClones.push_back(id_);
        recorder_->finishPassExclusive.push_back(scan_->scan()->isThreadLocked(Tz::PtDataAccess::LOCK_EXCLUSIVE));
        if (recorder_->watched)
            recorder_->progressAtFinishPass.push_back(recorder_->watched->getProgress());
    }
    std::vector<double> getPassWeights() const override { return weights_; }

private:
    RecordingFilter(const RecordingFilter&) = default;

    std::shared_ptr<Recorder> recorder_;
    bool hit_;
    std::vector<double> weights_;
    int id_ = -1;
};

// Installs application settings with the highlight switch for a scope.
class HighlightScope {
public:
    explicit HighlightScope(bool on) : scope_(settings(on)) {}

private:
    static Kr_1_1::SmartPtr<Tz::AttrContainer> settings(bool on)
    {
        auto s = host::testkit::makeAppSettings();
        s->set<bool>(Tz::AppInterface::HIGHLIGHT_FILTERED_POINTS, on);
        return s;
    }
    host::testkit::AppSettingsScope scope_;
};

} // namespace filtertest
