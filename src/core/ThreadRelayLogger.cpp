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
struct State {
    State(std::shared_ptr<Logger> t, bool flush) : dropPending(!flush), target(std::move(t)) {}

    const bool dropPending;
    const std::shared_ptr<Logger> target;
    std::vector<Record> queue;  // a max-heap by leavesLater
    uint64_t nextSeq = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable cv;
};

void run(const std::shared_ptr<State>& s)
{
    for (;;) {
        std::unique_lock lock(s->mutex);
        s->cv.wait(lock, [&] { return !s->queue.empty() || s->stop.load(); });
        if (s->stop.load() && (s->queue.empty() || s->dropPending))
            return;
        std::pop_heap(s->queue.begin(), s->queue.end(), leavesLater);
        Record r = std::move(s->queue.back());
        s->queue.pop_back();
        lock.unlock();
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
        state_->stop.exchange(true);
        {
            // Taken once, so a worker between its check and its wait cannot miss the wake-up.
            std::lock_guard lock(state_->mutex);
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
        // The copies are made outside the lock, so callers hold it only for the heap step.
        Record r{level, text, file, line, message, 0};
        {
            std::lock_guard lock(state_->mutex);
            r.seq = state_->nextSeq++;
            state_->queue.push_back(std::move(r));
            std::push_heap(state_->queue.begin(), state_->queue.end(), leavesLater);
        }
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
