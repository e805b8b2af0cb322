#pragma once
// Point visitors: the host's runners hand every visited point of a point set to visit(), with
// the point's column, row and select item set on the visitor when it asked for them.
#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Kr_1_1 {

class VisitorCore {
public:
    virtual ~VisitorCore() = default;
};

template <class T>
class GeneralVisitor {
public:
    virtual ~GeneralVisitor() = default;
    // 0 goes on with the next point.
    virtual int visit(T item) = 0;
    virtual void visitDone() {}
};

} // namespace Kr_1_1

namespace Tz {

class PointSet;
class PtDataScan;

// A handle of one point of a point set: its linear index (-1: no point), row and column, and
// the stored point record when the point set hands one out.
struct SelectItem {
    int64_t index = -1;
    int row = 0;
    int column = 0;
    const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>* point = nullptr;

    bool isValid() const noexcept { return index >= 0; }
};

// Stored points of one row that lie in memory one after another: columns [col, col + count),
// linear indices from `index` on, the record of column col + i at first + i × stride bytes.
// Valid while the point set is neither resized nor cleared.
struct PointRun {
    using Point = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    int row = 0;
    int col = 0;
    int count = 0;
    int64_t index = 0;
    const unsigned char* first = nullptr;
    size_t stride = sizeof(Point);

    // The records are packed (alignment 1), so any byte address is one.
    const Point& operator[](int i) const noexcept
    {
        return *reinterpret_cast<const Point*>(first + static_cast<size_t>(i) * stride);
    }
    SelectItem item(int i) const noexcept { return SelectItem{index + i, row, col + i, &(*this)[i]}; }
};

// What a runner tells a visitor about the visited point, and the point-data interface the
// visitor works through.
class BaseScanPtVisitor {
public:
    virtual ~BaseScanPtVisitor() = default;

    int getCurrentCol() const noexcept { return col_; }
    int getCurrentRow() const noexcept { return row_; }
    const SelectItem& getSelectItem() const noexcept { return item_; }
    // Points visited so far.
    uint64_t size() const noexcept { return visited_; }
    // The number of points the runner will hand out, set before the first (0: not told).
    uint64_t announcedSize() const noexcept { return announced_; }
    void setAnnouncedSize(uint64_t n) noexcept { announced_ = n; }

    void setColRowInfoRequested(bool on) noexcept { colRowInfo_ = on; }
    bool isColRowInfoRequested() const noexcept { return colRowInfo_; }
    void setPointInfoRequested(bool on) noexcept { pointInfo_ = on; }
    bool isPointInfoRequested() const noexcept { return pointInfo_; }

    // The point set whose points are visited; with owned set, the visitor holds a reference.
    template <class P>
    void setPointDataInterf(P* interf, bool owned)
    {
        interf_ = interf;
        held_ = owned ? Kr_1_1::SmartPtr<const Kr_1_1::BaseNode>(interf) : nullptr;
    }
    PointSet* getPointDataInterf() const noexcept { return interf_; }

    // Runner side: the position of the point about to be visited.
    void setCurrent(int col, int row, const SelectItem& item) noexcept
    {
        col_ = col;
        row_ = row;
        item_ = item;
        ++visited_;
    }
    // Runner side: a run is about to be visited; the position is its first point's, and its
    // points count as visited.
    void setCurrentRun(const PointRun& run) noexcept
    {
        col_ = run.col;
        row_ = run.row;
        item_ = run.item(0);
        visited_ += static_cast<uint64_t>(run.count);
    }

protected:
    // The position alone, for a visitor that walks a run point by point.
    void setPosition(int col, int row, const SelectItem& item) noexcept
    {
        col_ = col;
        row_ = row;
        item_ = item;
    }

public:

private:
    int col_ = -1;
    int row_ = -1;
    SelectItem item_;
    uint64_t visited_ = 0;
    uint64_t announced_ = 0;
    bool colRowInfo_ = false;
    bool pointInfo_ = false;
    PointSet* interf_ = nullptr;
    Kr_1_1::SmartPtr<const Kr_1_1::BaseNode> held_;
};

class ScanPtVisitor : public Kr_1_1::GeneralVisitor<const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>&>,
                      public Kr_1_1::VisitorCore,
                      public BaseScanPtVisitor {
public:
    using FloatPoint = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;
    using DoublePoint = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<double>>;

    // Callers pass (0, 0xFFFFFFFF); both are kept for the runners.
    explicit ScanPtVisitor(int flags = 0, uint32_t mask = 0xFFFFFFFFu) noexcept : flags_(flags), mask_(mask) {}

    using GeneralVisitor::visit;
    // A point with double coordinates goes to the float visit.
    virtual int visit(const DoublePoint& p);
    virtual void visitDoneDouble() { visitDone(); }

    // A runner whose point set keeps its records in runs (PointSet::pointRun) hands such a
    // visitor whole runs instead of single points, saving a call per point. visitRun must
    // then do what visit would do for each point in turn; by default it is exactly that (a
    // non-zero result ends the run as a non-zero visit result does).
    virtual bool takesRuns() const { return false; }
    virtual int visitRun(const PointRun& run);

    int getFlags() const noexcept { return flags_; }
    uint32_t getMask() const noexcept { return mask_; }

private:
    int flags_;
    uint32_t mask_;
};

// The progress step of a visit: the runner calls it for every point; 2 ends the visit (the
// user skipped the operation), 0 goes on.
class DriveProgressbar {
public:
    virtual ~DriveProgressbar() = default;
    virtual int progressVisit(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point);
};

// A visitor that writes points: it works under the point-data lock of the set it writes.
//
// A long run gives the lock to waiting threads now and then (yieldWriteLock): after every
// 256th point, once the lock has been held for 0.5 s on the host clock and some thread waits
// for the point data, it releases the lock, sleeps 10 ms, takes it again in the same mode and
// starts timing again.
class ScanPtWriteVisitor : public DriveProgressbar, public ScanPtVisitor {
public:
    using ScanPtVisitor::ScanPtVisitor;

    static constexpr double YIELD_AFTER_SECONDS = 0.5;
    static constexpr int YIELD_SLEEP_MS = 10;

    // The point data whose write lock the runner takes for this visitor (a reference is held).
    template <class S>
    void setLock(S* pointData)
    {
        lock_ = pointData;
        lockHeld_ = Kr_1_1::SmartPtr<const Kr_1_1::BaseNode>(pointData);
    }
    PtDataScan* getLock() const noexcept { return lock_; }

    // Runner side: the calling thread now holds (or no longer holds) the lock in that mode.
    void setLockHeld(bool held, int mode = 2) noexcept
    {
        held_ = held;
        mode_ = mode;
    }
    bool isLockHeld() const noexcept { return held_; }
    int getLockMode() const noexcept { return mode_; }

    // Called once per written point; true when it gave the lock away for a moment.
    bool yieldWriteLock();
    // How often the lock was given away.
    uint64_t yieldCount() const noexcept { return yields_; }

private:
    PtDataScan* lock_ = nullptr;
    Kr_1_1::SmartPtr<const Kr_1_1::BaseNode> lockHeld_;
    bool held_ = false;
    int mode_ = 2;
    bool timerStarted_ = false;
    std::chrono::steady_clock::time_point timerStart_{};
    uint8_t counter_ = 0;
    uint64_t yields_ = 0;
};

// Receives the colours of a colorization instead of the point set: the scan position
// (column, row) and the four colour bytes (the fourth the flags). Visitors on several threads
// call it at once, each for positions of its own.
class ColorizePointsAdapter : public Kr_1_1::BaseNode {
public:
    virtual void setColor(const Kr_1_1::SVec2d<int>& colRow, const Kr_1_1::Color4d<unsigned char>& colour) = 0;
};

// The base of the colouring visitors over a point set.
//
// - The progress step counts down over the points; at zero it starts a countdown of
//   (n + 1) / 50 + 1 points (n: the point set's size), adds it to the points done, and sets the
//   progress bar to min(100 · done / (n + 1), 100); 2 when the user skipped, else 0.
// - visit() (the base's) notes the distance of a point with coordinates, for guessDistance,
//   and runs the progress step.
// - Subsampling (column step, row step): the colorization runner visits the cells whose
//   column and row are multiples of these steps. (1, 1) is every cell.
// - Lock yield: while on, the visitor gives its point-data lock to waiting threads through
//   yieldWriteLock().
class ColorizePointsVisitorBase : public ScanPtWriteVisitor {
public:
    static constexpr double MIN_PT_DISTANCE = 0.001;

    // The base flag is kept for the host as given.
    ColorizePointsVisitorBase(const Kr_1_1::SmartPtr<PointSet>& pointSet, bool baseFlag);
    ~ColorizePointsVisitorBase() override;

    using ScanPtWriteVisitor::visit;
    int visit(const FloatPoint& p) override;

    const Kr_1_1::SmartPtr<PointSet>& getVisitedPointSet() const noexcept { return pointSet_; }
    bool getBaseFlag() const noexcept { return baseFlag_; }

    int progressStep();
    // The distance of the last point with coordinates this visitor visited (0 before any);
    // the counter is the caller's count of points since its last guess, which the host may
    // weigh (the stand-in does not).
    double guessDistance(const PointSet* pointSet, int& counter) const;

    void setSubsampling(const Kr_1_1::SVec2d<int>& steps) noexcept { subsampling_ = steps; }
    const Kr_1_1::SVec2d<int>& getSubsampling() const noexcept { return subsampling_; }

    void setLockYield(bool on) noexcept { lockYield_ = on; }
    bool isLockYield() const noexcept { return lockYield_; }

private:
    Kr_1_1::SmartPtr<PointSet> pointSet_;
    bool baseFlag_;
    bool lockYield_ = false;
    Kr_1_1::SVec2d<int> subsampling_{1, 1};
    int64_t countdown_ = 0;
    int64_t done_ = 0;
    double lastDistance_ = 0.0;
};

} // namespace Tz
