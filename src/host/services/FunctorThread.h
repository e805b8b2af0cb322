#pragma once
// Functor threads: each runs its queued functors in order on a thread of its own and ends
// when its queue is empty; queueing more later starts a fresh thread. The FunctorThread
// object is only a handle: releasing it does not stop or wait for the work.
//
// A FunctorThreadSync is a scope on the thread that makes it. Every functor thread made on
// that thread while the sync lives belongs to the innermost live sync, whose end (join() or
// the destructor) waits, thread by thread in order of creation, until their queues are done.
#include "host/services/Functor.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tz {

namespace detail {
struct FunctorThreadState;
struct SyncStack;
} // namespace detail

class FunctorThread : public Kr_1_1::BaseNode {
public:
    // With start false, queued functors wait until start().
    explicit FunctorThread(bool start = true);
    FunctorThread(const FunctorThread&) = delete;
    FunctorThread& operator=(const FunctorThread&) = delete;
    // A started thread goes on. One never started drops its queue unrun, unless it belongs
    // to a sync, which starts it at its end.
    ~FunctorThread() override;

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    void start();
    // The queue keeps its own reference; a null functor is ignored.
    void addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor> functor);

    bool isStarted() const;
    // Functors queued and not yet taken up, plus one while a functor runs.
    size_t pendingCount() const;
    // Waits until every queued functor has run. Honours the deadlock watchdog.
    void waitIdle() const;

private:
    std::shared_ptr<detail::FunctorThreadState> state_;
};

class FunctorThreadSync {
public:
    // The flag is kept for callers that pass one; the stand-in gives it no meaning.
    explicit FunctorThreadSync(bool flag = false);
    FunctorThreadSync(const FunctorThreadSync&) = delete;
    FunctorThreadSync& operator=(const FunctorThreadSync&) = delete;
    // Joins when join() has not run. It throws only when no other exception is in flight;
    // during unwinding an expired watchdog is reported on stderr and the wait abandoned.
    ~FunctorThreadSync() noexcept(false);

    // Ends the scope: later functor threads of this thread go to the enclosing sync. Then
    // waits for this sync's threads in order of creation, starting any that were never
    // started so that their queues run too. Throws Tz::InternalErrorException when the
    // deadlock watchdog expires. Calling it again does nothing.
    void join();

    bool getFlag() const noexcept { return flag_; }
    // Functor threads that belong to this sync so far.
    size_t threadCount() const;

private:
    friend class FunctorThread;
    void detachFromStack();

    bool flag_;
    bool joined_ = false;
    int uncaught_;
    std::shared_ptr<detail::SyncStack> stack_;
    std::vector<std::shared_ptr<detail::FunctorThreadState>> threads_;  // guarded by stack_'s mutex
};

} // namespace Tz

namespace host {

// Waits until no functor thread has work left (started threads only), then joins the
// finished threads. timeoutSeconds is the caller's own and not scaled; a negative value waits
// without a time-out and so honours the deadlock watchdog. Returns false on time-out.
bool functorThreadsIdle(double timeoutSeconds);

// Receives the text of an exception that escaped a functor's run(); the thread goes on with
// its next functor. The default writes a line to stderr. An empty handler restores it.
void setFunctorExceptionHandler(std::function<void(const std::string&)> handler);

} // namespace host
