/*
 * Lets several compensations report to one shared CompensationCallLog, so a test can read their
 * calls in the order they were made. The base's prepared_ flag gates both directions: without it a
 * call changes nothing and leaves no log entry. A duplicate keeps the scales and the log but must
 * be prepared again before it records.
 */
#pragma once
// A compensation of any kind that records its calls, for tests of the calibration's
// ordering and preparation. While prepared, apply multiplies the signal by applyScale and
// adds distanceShift, revert multiplies by revertScale and subtracts distanceShift; each
// call is logged with the values it saw. initData is counted; testData can be made to fail.
#include "calib/distance/CompensationBase.h"

#include "core/LibraryModule.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvo::test {

// The values are those before the compensation changed them; kind tells apart the compensations
// that share a log.
struct CompensationCall {
    int kind;
    bool apply;  // false: revert
    double distance;
    double signal;
    int row;
    int column;
    double extra;
};

class CompensationCallLog {
public:
    void add(const CompensationCall& c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(c);
    }
    std::vector<CompensationCall> calls() const
    {
        // Returns a copy made under the lock, so a test can walk it while other threads still add
        // calls.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<CompensationCall> calls_;
};

class RecordingCompensation : public Tz::CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(RecordingCompensation);

    explicit RecordingCompensation(Compensations kind = NO_COMPENSATION, const Tz::Scan2DataDistCalib* calib = nullptr,
                                   std::shared_ptr<CompensationCallLog> log = nullptr)
        : CompensationBase(kind, calib, 0, {}, {}), log_(std::move(log))
    {
    }
    // Written out because the atomic initCount cannot be copied. initCount and reportChange start
    // at their defaults in the copy, and the log is shared rather than duplicated.
    RecordingCompensation(const RecordingCompensation& o)
        : CompensationBase(o), applyScale(o.applyScale), revertScale(o.revertScale), distanceShift(o.distanceShift),
          failTestData(o.failTestData), log_(o.log_)
    {
    }

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override
    {
        if (!prepared_)
            return;
        // Logged before the change: with applyScale 2 and distanceShift 0.5, distance 10 and
        // signal 100 are logged and leave as 10.5 and 200.
        if (log_)
            log_->add({kind_, true, distance, signal, row, column, extra});
        signal *= applyScale;
        distance += distanceShift;
    }
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override
    {
        if (!prepared_)
            return;
        if (log_)
            log_->add({kind_, false, distance, signal, row, column, extra});
        // The two scales are independent, so revert undoes apply only when revertScale is 1 /
        // applyScale, such as 0.5 for 2.
        signal *= revertScale;
        distance -= distanceShift;
    }
    void initData(bool& changed) override
    {
        initCount.fetch_add(1);
        CompensationBase::initData(changed);
        // Set after the base call, so reportChange overrides whatever the base reported.
        changed = reportChange;
    }
    bool testData() const override { return !failTestData && CompensationBase::testData(); }
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift>&,
                                                       const Tz::Scan2DataDistCalib* calib) const override
    {
        auto* copy = new RecordingCompensation(*this);
        // Drops any prepared state taken from the source, which belonged to another calibration
        // setup, before the cached values are updated for calib.
        copy->prepared_ = false;
        copy->updateCachedValues(calib);
        return Kr_1_1::SmartPtr<CompensationBase>(copy);
    }
    using CompensationBase::createDuplicate;

    double applyScale = 1.0;
    double revertScale = 1.0;
    double distanceShift = 0.0;
    bool failTestData = false;
    bool reportChange = false;
    std::atomic<int> initCount{0};

private:
    std::shared_ptr<CompensationCallLog> log_;
};

inline const Kr_1_1::TzClass* RecordingCompensation::Class()
{
    // Built once, on the first call; as a static of an inline function it is the same object in
    // every translation unit.
    static const ClassCreator record("RecordingCompensation", Tz::CompensationBase::Class(), Tz::libraryModule(), 0);
    return &record;
}

inline const Kr_1_1::TzClass* RecordingCompensation::getClassType() const { return Class(); }

} // namespace kelvo::test
