#include "core/ThreadRelayLogger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
    uint64_t seq;  // arrival order: breaks ties between records of one rank
};

int rank(int level) noexcept { return level >= 0 && level <= 5 ? level : 6; }

// The heap's order: the top is the highest rank, and of those the earliest.
bool leavesLater(const Record& a, const Record& b) noexcept
{
    const int ra = rank(a.level), rb = rank(b.level);
    return ra != rb ? ra < rb : a.seq > b.seq;
}

// What the worker needs; it holds its own reference, so a relay destroyed on the worker
// leaves the state alive until the worker returns.
//
// Callers append to `incoming` under the mutex; before each record the worker moves what has
// arrived into its own heap, outside the mutex, and relays the heap's top. So a record is
// always chosen among every record that arrived before it, and callers hold the mutex only
// for an append.
struct State {
    State(std::shared_ptr<Logger> t, bool flush) : dropPending(!flush), target(std::move(t)) {}

    const bool dropPending;
    const std::shared_ptr<Logger> target;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Record> incoming;  // guarded by mutex
    uint64_t nextSeq = 0;          // guarded by mutex
    bool workerWaiting = false;    // guarded by mutex
    std::atomic<bool> stop{false};
};

void run(const std::shared_ptr<State>& s)
{
    std::vector<Record> heap;   // the worker's own: a max-heap by leavesLater
    std::vector<Record> taken;  // swapped with `incoming`, so both keep their capacity
    for (;;) {
        {
            std::unique_lock lock(s->mutex);
            while (s->incoming.empty() && heap.empty() && !s->stop.load()) {
                s->workerWaiting = true;
                s->cv.wait(lock);
                s->workerWaiting = false;
            }
            if (s->stop.load() && s->dropPending)
                return;
            taken.swap(s->incoming);
        }
        for (Record& r : taken) {
            heap.push_back(std::move(r));
            std::push_heap(heap.begin(), heap.end(), leavesLater);
        }
        taken.clear();
        if (heap.empty())
            return;  // stopped with nothing left
        std::pop_heap(heap.begin(), heap.end(), leavesLater);
        Record r = std::move(heap.back());
        heap.pop_back();
        if (!s->target)
            continue;
        try {
            s->target->log(r.level, r.text, r.file, static_cast<int>(r.line), r.message);
        } catch (...) {
            // The target's failure is the target's business; the next record still goes.
        }
    }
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

    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override
    {
        // The copies are made outside the lock.
        Record r{level, text, file, line, message, 0};
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            r.seq = state_->nextSeq++;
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

void ThreadRelayLogger::log(int level, const std::string& text, const std::string& file, int line,
                            const std::string& message)
{
    impl_->log(level, text, file, line, message);
}

} // namespace logging
