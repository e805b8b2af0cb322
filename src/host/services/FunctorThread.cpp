/*
 * Runs queued functors on worker threads that last only as long as their queue has work. Starting
 * and queueing both go through launchLocked, which starts workerLoop if no worker runs; at an
 * empty queue the worker hands its own thread object to the process-wide registry, where
 * joinFinished collects it. Handle, worker and owning sync share one state by shared_ptr, so the
 * work can outlive the handle. Where both locks are needed, the state's mutex is taken before the
 * registry's, never the other way round.
 */
#include "host/services/FunctorThread.h"

#include "host/base/Module.h"
#include "host/base/TzClass.h"
#include "host/services/Watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace Tz::detail {

struct FunctorThreadState : std::enable_shared_from_this<FunctorThreadState> {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Kr_1_1::SmartPtr<GenericFunctor>> queue;
    bool started = false;
    bool running = false;    // a worker thread owns the queue
    bool inRun = false;      // ... and is inside a functor's run()
    bool abandoned = false;  // the handle went away before start, with no sync to start it
    bool syncOwned = false;  // a sync will start it at its end
    std::thread worker;

    // An unstarted thread counts as idle even with functors queued, so waitIdle returns at once
    // for it. running stays true between two functors, so a waiter does not wake in the gap.
    bool idle() const { return !running && (queue.empty() || !started); }
};

struct SyncStack {
    std::mutex mutex;
    std::vector<FunctorThreadSync*> syncs;
};

} // namespace Tz::detail

namespace {

using Tz::detail::FunctorThreadState;
using Tz::detail::SyncStack;

struct Registry {
    std::mutex mutex;
    std::condition_variable cv;
    int busy = 0;                       // workers running
    std::vector<std::thread> finished;  // workers that are done, to be joined
    std::function<void(const std::string&)> handler;
};

Registry& registry()
{
    // Never destroyed: workers may still report in while the process exits.
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<SyncStack>& syncStack()
{
    // Shared so that a sync ended on another thread still finds its stack.
    thread_local std::shared_ptr<SyncStack> stack = std::make_shared<SyncStack>();
    return stack;
}

void joinFinished()
{
    std::vector<std::thread> done;
    {
        // The list is swapped out so that no join happens under the registry lock, which other
        // workers need in order to end.
        std::lock_guard lock(registry().mutex);
        done.swap(registry().finished);
    }
    for (auto& t : done) {
        if (!t.joinable())
            continue;
        // A thread cannot join itself; join() would throw std::system_error.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

// Joins what has ended when the library goes away, so no worker outlives its code.
struct ExitReaper {
    ~ExitReaper() { joinFinished(); }
} exitReaper;

void report(const std::string& text)
{
    std::function<void(const std::string&)> handler;
    {
        // Copied so that the handler runs without the lock and may itself call
        // setFunctorExceptionHandler. If it throws, the text still goes to stderr below.
        std::lock_guard lock(registry().mutex);
        handler = registry().handler;
    }
    if (handler) {
        try {
            handler(text);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "[functor thread] functor failed: %s\n", text.c_str());
}

void runGuarded(Tz::GenericFunctor& f)
{
    try {
        f.run();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
}

void workerLoop(std::shared_ptr<FunctorThreadState> s)
{
    for (;;) {
        Kr_1_1::SmartPtr<Tz::GenericFunctor> f;
        {
            std::lock_guard lock(s->mutex);
            if (s->queue.empty()) {
                // Decided under the same mutex that guards queueing, so no functor is lost: either
                // this worker still sees it, or launchLocked finds running false and starts a new
                // worker.
                s->running = false;
                {
                    std::lock_guard rlock(registry().mutex);
                    // The worker gives away its own handle. That leaves s->worker empty for the
                    // next launch; assigning to a std::thread that is still joinable would end the
                    // process.
                    registry().finished.push_back(std::move(s->worker));
                    --registry().busy;
                    registry().cv.notify_all();
                }
                s->inRun = false;
                s->cv.notify_all();
                return;
            }
            f = std::move(s->queue.front());
            s->queue.pop_front();
            s->inRun = true;
        }
        runGuarded(*f);
        f = nullptr;  // released here, before the thread can be seen as idle
        std::lock_guard lock(s->mutex);
        s->inRun = false;
    }
}

// Starts a worker when there is work and none runs. Caller holds s.mutex.
void launchLocked(FunctorThreadState& s)
{
    if (!s.started || s.running || s.abandoned || s.queue.empty())
        return;
    {
        // Counted before the thread exists, since a quick worker could otherwise lower busy before
        // it was raised.
        std::lock_guard rlock(registry().mutex);
        ++registry().busy;
    }
    s.running = true;
    try {
        // The new worker first waits for s.mutex, held here, so s.worker is assigned before the
        // worker moves it away. The shared pointer keeps the state alive for the worker.
        s.worker = std::thread(workerLoop, s.shared_from_this());
    } catch (...) {
        // Undone because no worker exists: a running left true would block later launches, and a
        // busy left raised would keep functorThreadsIdle waiting. The queue keeps its functors for
        // the next attempt.
        s.running = false;
        std::lock_guard rlock(registry().mutex);
        --registry().busy;
        registry().cv.notify_all();
        throw;
    }
}

} // namespace

namespace Tz {

FunctorThread::FunctorThread(bool start) : state_(std::make_shared<detail::FunctorThreadState>())
{
    {
        auto& stack = *syncStack();
        std::lock_guard lock(stack.mutex);
        if (!stack.syncs.empty()) {
            // The sync holds the state, not the handle, so it can still start and await the queue
            // after the handle is gone.
            stack.syncs.back()->threads_.push_back(state_);
            state_->syncOwned = true;  // not yet shared with any other thread
        }
    }
    if (start)
        this->start();
}

FunctorThread::~FunctorThread()
{
    std::deque<Kr_1_1::SmartPtr<GenericFunctor>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        // A started thread's worker, or the sync, still needs the queue; only without either is it
        // dropped.
        if (!state_->started && !state_->syncOwned) {
            state_->abandoned = true;
            dropped.swap(state_->queue);
        }
        state_->cv.notify_all();
    }
    // dropped releases its functors here, outside the lock.
}

const Kr_1_1::TzClass* FunctorThread::Class()
{
    static const Kr_1_1::TzClass cls("FunctorThread", BaseNode::Class(), Kr_1_1::Module::hostModule("TzBase"));
    return &cls;
}

const Kr_1_1::TzClass* FunctorThread::getClassType() const { return Class(); }

void FunctorThread::start()
{
    std::lock_guard lock(state_->mutex);
    state_->started = true;
    launchLocked(*state_);
}

void FunctorThread::addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor> functor)
{
    if (!functor)
        return;
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(functor));
    launchLocked(*state_);
}

bool FunctorThread::isStarted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

size_t FunctorThread::pendingCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + (state_->inRun ? 1 : 0);
}

void FunctorThread::waitIdle() const
{
    std::unique_lock lock(state_->mutex);
    HOST_WATCHED_WAIT(state_->cv, lock, [&] { return state_->idle(); }, "FunctorThread::waitIdle");
}

FunctorThreadSync::FunctorThreadSync(bool flag)
    : flag_(flag), uncaught_(std::uncaught_exceptions()), stack_(syncStack())
{
    std::lock_guard lock(stack_->mutex);
    stack_->syncs.push_back(this);
}

FunctorThreadSync::~FunctorThreadSync() noexcept(false)
{
    if (joined_)
        return;
    // Compared with the count at construction, not with zero: a sync made while one exception is
    // already unwinding has 1 <= 1 at its end and may still throw. A further exception makes it 2
    // <= 1, and join() is guarded below.
    if (std::uncaught_exceptions() <= uncaught_) {
        join();
        return;
    }
    try {
        join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[functor thread] sync abandoned during unwinding: %s\n", e.what());
    }
}

void FunctorThreadSync::detachFromStack()
{
    std::lock_guard lock(stack_->mutex);
    auto& v = stack_->syncs;
    auto it = std::find(v.rbegin(), v.rend(), this);
    // A reverse iterator's base() lies one element further on, hence the step with next. Syncs may
    // end out of order: with A, B, C on the stack, ending B leaves C innermost.
    if (it != v.rend())
        v.erase(std::next(it).base());
}

size_t FunctorThreadSync::threadCount() const
{
    std::lock_guard lock(stack_->mutex);
    return threads_.size();
}

void FunctorThreadSync::join()
{
    if (joined_)
        return;
    // Set before the waits, so that a wait that throws is not repeated by the destructor. Leaving
    // the stack next means no more threads are added to threads_.
    joined_ = true;
    detachFromStack();
    std::vector<std::shared_ptr<detail::FunctorThreadState>> threads;
    {
        std::lock_guard lock(stack_->mutex);
        threads = threads_;
    }
    // An unstarted thread is started only when its turn comes, so its queue runs after the threads
    // made before it are done.
    for (auto& s : threads) {
        std::unique_lock lock(s->mutex);
        if (!s->started && !s->abandoned) {
            s->started = true;
            launchLocked(*s);
        }
        HOST_WATCHED_WAIT(s->cv, lock, [&] { return s->idle(); }, "FunctorThreadSync");
    }
    joinFinished();
}

} // namespace Tz

namespace host {

bool functorThreadsIdle(double timeoutSeconds)
{
    Registry& r = registry();
    {
        std::unique_lock lock(r.mutex);
        auto pred = [&] { return r.busy == 0; };
        if (timeoutSeconds < 0.0) {
            HOST_WATCHED_WAIT(r.cv, lock, pred, "functorThreadsIdle");
        } else {
            // NaN becomes 0, which tests once without waiting. The cap keeps the conversion to
            // clock ticks from overflowing: 1e8 seconds are 1e17 nanoseconds, within 64 bits.
            double t = timeoutSeconds == timeoutSeconds ? std::min(timeoutSeconds, 1e8) : 0.0;
            if (!r.cv.wait_for(lock, std::chrono::duration<double>(t), pred))
                return false;
        }
    }
    // Called after the lock is released, because joinFinished takes the same mutex.
    joinFinished();
    return true;
}

void setFunctorExceptionHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(registry().mutex);
    registry().handler = std::move(handler);
}

} // namespace host
