#include "core/ThreadRelayLogger.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace logging {

namespace {

struct Record {
    int32_t level;
    std::string text;
    std::string file;
    int64_t line;
    std::string message;
};

int rank(int level) noexcept { return level >= 0 && level <= 5 ? level : 6; }

// The records waiting on the worker: a queue per rank, each in arrival order, so the next one
// out is the front of the highest non-empty rank (one move in, one move out per record).
class Pending {
public:
    void push(Record&& r)
    {
        queues_[static_cast<size_t>(rank(r.level))].push_back(std::move(r));
        ++size_;
    }
    bool empty() const noexcept { return size_ == 0; }
    Record pop()
    {
        for (size_t k = RANKS; k-- > 0;) {
            if (!queues_[k].empty()) {
                Record r = std::move(queues_[k].front());
                queues_[k].pop_front();
                --size_;
                return r;
            }
        }
        throw std::logic_error("ThreadRelayLogger: pop of no record");
    }

private:
    static constexpr size_t RANKS = 7;
    std::array<std::deque<Record>, RANKS> queues_;
    size_t size_ = 0;
};

// What the worker needs; it holds its own reference, so a relay destroyed on the worker
// leaves the state alive until the worker returns.
//
// Callers append to `incoming` under the mutex; before each record the worker moves what has
// arrived into its own queues, outside the mutex, and relays the next of them. So a record is
// always chosen among every record that arrived before it, and callers hold the mutex only
// for an append.
struct State {
    State(std::shared_ptr<Logger> t, bool flush) : dropPending(!flush), target(std::move(t)) {}

    const bool dropPending;
    const std::shared_ptr<Logger> target;
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable idle;  // the worker waits for records, or has ended
    std::vector<Record> incoming;  // guarded by mutex
    bool workerWaiting = false;    // guarded by mutex
    bool workerEnded = false;      // guarded by mutex
    std::atomic<bool> stop{false};
};

void relay(const std::shared_ptr<State>& s)
{
    Pending pending;            // the worker's own
    std::vector<Record> taken;  // swapped with `incoming`, so both keep their capacity
    for (;;) {
        {
            std::unique_lock lock(s->mutex);
            while (s->incoming.empty() && pending.empty() && !s->stop.load()) {
                s->workerWaiting = true;
                s->idle.notify_all();
                s->cv.wait(lock);
                s->workerWaiting = false;
            }
            if (s->stop.load() && s->dropPending)
                return;
            taken.swap(s->incoming);
        }
        for (Record& r : taken)
            pending.push(std::move(r));
        taken.clear();
        if (pending.empty())
            return;  // stopped with nothing left
        Record r = pending.pop();
        if (!s->target)
            continue;
        try {
            s->target->log(r.level, r.text, r.file, static_cast<int>(r.line), r.message);
        } catch (...) {
            // The target's failure is the target's business; the next record still goes.
        }
    }
}

void run(const std::shared_ptr<State>& s)
{
    relay(s);
    std::lock_guard lock(s->mutex);
    s->workerEnded = true;
    s->idle.notify_all();
}

} // namespace

class ThreadRelayLogger::Impl : public Logger {
public:
    Impl(std::shared_ptr<Logger> target, bool flush)
        : state_(std::make_shared<State>(std::move(target), flush)),
          worker_([s = state_] { run(s); })
    {
    }

    ~Impl() override
    {
        {
            // Under the mutex, so a worker between its check and its wait cannot miss it.
            std::lock_guard lock(state_->mutex);
            state_->stop.exchange(true);
        }
        state_->cv.notify_all();
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }

    void flush()
    {
        if (worker_.get_id() == std::this_thread::get_id())
            return;
        std::unique_lock lock(state_->mutex);
        state_->idle.wait(lock, [&] {
            return (state_->workerWaiting && state_->incoming.empty()) || state_->workerEnded;
        });
    }

    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override
    {
        // The copies are made outside the lock.
        Record r{level, text, file, line, message};
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->incoming.push_back(std::move(r));
            wake = state_->workerWaiting;
        }
        if (wake)
            state_->cv.notify_one();
    }

private:
    std::shared_ptr<State> state_;
    std::thread worker_;
};

ThreadRelayLogger::ThreadRelayLogger(std::shared_ptr<Logger> target, bool flush)
    : impl_(std::make_unique<Impl>(std::move(target), flush))
{
}

ThreadRelayLogger::~ThreadRelayLogger() = default;

void ThreadRelayLogger::flush() { impl_->flush(); }

void ThreadRelayLogger::log(int level, const std::string& text, const std::string& file, int line,
                            const std::string& message)
{
    impl_->log(level, text, file, line, message);
}

} // namespace logging
