#pragma once
// The stored scan line pipeline of one scan half: a reader thread assembles whole columns from
// the stream readers (StoredLineReadAhead), the loading thread takes them in column order and
// optionally reduces them, and workers (StoredLineWorker) turn each line into points of the
// scan's store.
//
// Both queues are bounded: the reader waits while READ_AHEAD_LIMIT lines are buffered, the
// loading thread while the work queue holds more than 1000 lines per worker. Lines travel as
// heap blocks and are moved, never copied point by point.
#include "bus/LineSubsampler.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "host/base/BaseNode.h"
#include "scan/Scan2DataBase.h"
#include "scan/streams/ScanLineReader.h"

#include <tbb/cache_aligned_allocator.h>
#include <tbb/concurrent_queue.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Tz {

// One line and the column it goes to.
template <class P>
struct IndexedScanLine {
    using Line = ScanLineBase<P>;

    IndexedScanLine() = default;
    IndexedScanLine(int32_t i, std::unique_ptr<Line> l) : index(i), line(std::move(l)) {}
    IndexedScanLine(const IndexedScanLine& o) : index(o.index), line(o.line ? std::make_unique<Line>(*o.line) : nullptr) {}
    IndexedScanLine& operator=(const IndexedScanLine& o)
    {
        if (this != &o) {
            index = o.index;
            line = o.line ? std::make_unique<Line>(*o.line) : nullptr;
        }
        return *this;
    }
    IndexedScanLine(IndexedScanLine&&) noexcept = default;
    IndexedScanLine& operator=(IndexedScanLine&&) noexcept = default;

    int32_t index = 0;
    std::unique_ptr<Line> line;
};

template <class P>
using StoredWorkQueue = tbb::concurrent_queue<IndexedScanLine<P>, tbb::cache_aligned_allocator<IndexedScanLine<P>>>;

// The reader thread and its output. The thread is joined by stop() or the destructor.
template <class P>
class StoredLineReadAhead {
public:
    using Line = ScanLineBase<P>;
    static constexpr size_t READ_AHEAD_LIMIT = 2000;

    StoredLineReadAhead(ScanLineReader<Line>& reader, int32_t columns) : reader_(reader), columns_(columns) {}
    ~StoredLineReadAhead() { stop(); }
    StoredLineReadAhead(const StoredLineReadAhead&) = delete;
    StoredLineReadAhead& operator=(const StoredLineReadAhead&) = delete;

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    // Sets the stop flag, wakes and joins the thread, frees what it queued.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        deque_.clear();
    }
    // The next line in reading order; false with `error` set when the reader failed, or false
    // with error 0 when every column was read. Waits in steps of 1 ms while nothing is queued.
    bool take(IndexedScanLine<P>& out, int32_t& errorOut)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!deque_.empty()) {
                out = std::move(deque_.front());
                deque_.pop_front();
                lock.unlock();
                cv_.notify_all();
                errorOut = 0;
                return true;
            }
            const int32_t e = error_.load();
            if (e != 0) {
                errorOut = e;
                return false;
            }
            if (finished_) {
                errorOut = 0;
                return false;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    int32_t error() const noexcept { return error_.load(); }

private:
    void run()
    {
        for (int32_t k = 0; k < columns_; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || deque_.size() < READ_AHEAD_LIMIT; });
                if (stop_)
                    break;
            }
            if (reader_.readLine() != 0) {
                error_.store(reader_.getError() != 0 ? reader_.getError() : 18);
                break;
            }
            auto copy = std::make_unique<Line>(reader_.getLine());
            {
                std::lock_guard<std::mutex> lock(mutex_);
                deque_.emplace_back(k, std::move(copy));
            }
            cv_.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        cv_.notify_all();
    }

    std::thread thread_;
    bool stop_ = false;
    bool finished_ = false;
    ScanLineReader<Line>& reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<IndexedScanLine<P>> deque_;
    int32_t columns_;
    std::atomic<int32_t> error_{0};
};

// One worker: its own statistics, the calibrations to apply, and the queue it drains.
template <class P>
class StoredLineWorker {
public:
    StoredLineWorker(std::atomic<bool>* doneFlag, StoredWorkQueue<P>* queue, const Kr_1_1::SVec2d<int>& subsample,
                     Kr_1_1::SmartPtr<Scan2DataBase> scan, Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib,
                     Kr_1_1::SmartPtr<Scan2DataDistCalib> oldDistCalib, const ScanStatisticsEvaluation* evaluation,
                     double distPrecision, int32_t top, bool hasColor, bool hasGrey);

    // Writes the points of one line into column a.
    void processLine(int32_t a, const ScanLineBase<P>& line);
    // Takes lines until the queue is empty and the done flag is set.
    void run();

    std::atomic<bool>* done;
    StoredWorkQueue<P>* queue;
    bool subsampled;
    Kr_1_1::SVec2d<int> subsample;
    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> oldDistCalib;
    const ScanStatisticsEvaluation* evaluation;
    ScanStatistics statistics;
    int32_t top;
    bool hasColor;
    bool hasGrey;

private:
    // Read once: the scan's angular calibration, data mode and storage factor do not change
    // while it loads.
    Kr_1_1::SmartPtr<Scan2DataCalib> calib_;
    bool basicDistances_;
    bool useOld_;
    double minDistance_;
};

} // namespace Tz
