#include "host/services/FunctorThread.h"

#include "host/base/Exceptions.h"
#include "host/platform/HostControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Tz::FunctionPtrFunctor;
using Tz::FunctorThread;
using Tz::FunctorThreadSync;
using namespace std::chrono_literals;

namespace {

// Holds functors until the test opens it; gives up after 10 s so a failing test still ends.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 10s, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Appends to a shared list from any thread.
class Journal {
public:
    void add(const std::string& s)
    {
        std::lock_guard lock(m_);
        entries_.push_back(s);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_);
        return entries_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> entries_;
};

SmartPtr<Tz::GenericFunctor> fn(std::function<void()> f) { return new FunctionPtrFunctor(std::move(f)); }

// Puts a functor on a new thread that is released at once, as the library does.
void spawn(std::function<void()> f)
{
    SmartPtr<FunctorThread> t = new FunctorThread(true);
    t->addFunctorToQueue(fn(std::move(f)));
}

// Restores the test main's watchdog.
struct WatchdogScope {
    explicit WatchdogScope(double s) : saved(host::deadlockWatchdog()) { host::setDeadlockWatchdog(s); }
    ~WatchdogScope() { host::setDeadlockWatchdog(saved); }
    double saved;
};

// A functor with a result read after the sync, as loader workers are.
struct ResultFunctor : Tz::GenericFunctor {
    int result = 0;
    std::thread::id ranOn;
    void run() override
    {
        std::this_thread::sleep_for(20ms);
        ranOn = std::this_thread::get_id();
        result = 42;
    }
};

} // namespace

TEST(FunctorThread, RunsItsQueueInOrderOnItsOwnThreadAndEndsWhenEmpty)
{
    Journal journal;
    std::atomic<std::thread::id> worker{};
    SmartPtr<FunctorThread> t = new FunctorThread(true);
    for (int i = 0; i < 5; ++i)
        t->addFunctorToQueue(fn([&, i] {
            worker = std::this_thread::get_id();
            std::this_thread::sleep_for(2ms);
            journal.add(std::to_string(i));
        }));
    // The handle is still alive: the thread must end on an empty queue, not wait for more.
    ASSERT_TRUE(host::functorThreadsIdle(10.0));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_NE(worker.load(), std::this_thread::get_id());
    EXPECT_EQ(t->pendingCount(), 0u);

    // Work queued after the end gets a fresh thread.
    t->addFunctorToQueue(fn([&] { journal.add("again"); }));
    t->waitIdle();
    EXPECT_EQ(journal.entries().back(), "again");
}

TEST(FunctorThread, UnstartedThreadHoldsItsQueueUntilStart)
{
    std::atomic<int> ran{0};
    SmartPtr<FunctorThread> t = new FunctorThread(false);
    t->addFunctorToQueue(fn([&] { ++ran; }));
    t->addFunctorToQueue(nullptr);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(t->pendingCount(), 1u);
    t->start();
    t->waitIdle();
    EXPECT_EQ(ran.load(), 1);

    // Released before start: the queue is dropped unrun, and its functor freed.
    std::atomic<int> never{0};
    SmartPtr<Tz::GenericFunctor> kept = fn([&] { ++never; });
    {
        SmartPtr<FunctorThread> u = new FunctorThread(false);
        u->addFunctorToQueue(kept);
        EXPECT_EQ(kept->getRefCount(), 2u);
    }
    EXPECT_EQ(kept->getRefCount(), 1u);
    ASSERT_TRUE(host::functorThreadsIdle(10.0));
    EXPECT_EQ(never.load(), 0);
}

TEST(FunctorThreadSync, JoinsTheThreadsOfTheInnermostScopeInOrder)
{
    Gate gate;
    Journal journal;
    FunctorThreadSync outer(false);
    spawn([&] {
        gate.wait();
        journal.add("outer-1");
    });
    {
        FunctorThreadSync inner(false);
        // Later threads finish first; the join still covers every one of them.
        for (int i = 0; i < 3; ++i)
            spawn([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30 - 10 * i));
                journal.add("inner-" + std::to_string(i));
            });
        // Made unstarted under the sync (and released before it ends): the end starts it.
        SmartPtr<FunctorThread> late = new FunctorThread(false);
        late->addFunctorToQueue(fn([&] { journal.add("inner-late"); }));
        EXPECT_EQ(inner.threadCount(), 4u);
    }
    auto afterInner = journal.entries();
    ASSERT_EQ(afterInner.size(), 4u);  // outer-1 still waits at the gate
    for (const auto& e : afterInner)
        EXPECT_EQ(e.rfind("inner-", 0), 0u) << e;

    // With the inner scope gone, new threads belong to the outer one again.
    spawn([&] { journal.add("outer-2"); });
    EXPECT_EQ(outer.threadCount(), 2u);
    gate.open();
    outer.join();
    auto all = journal.entries();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_NE(std::find(all.begin(), all.end(), "outer-1"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "outer-2"), all.end());
    outer.join();  // a second join does nothing
}

TEST(FunctorThreadSync, ResultsAreReadableAfterTheScopeEvenWhenTheCallerReleasedEverything)
{
    SmartPtr<ResultFunctor> keep = new ResultFunctor;
    {
        FunctorThreadSync sync(false);
        SmartPtr<FunctorThread> t = new FunctorThread(true);
        t->addFunctorToQueue(keep);
        t = nullptr;  // the thread goes on without its handle
    }
    EXPECT_EQ(keep->result, 42);
    EXPECT_NE(keep->ranOn, std::this_thread::get_id());
    EXPECT_EQ(keep->getRefCount(), 1u);  // the queue gave its reference back
}

TEST(FunctorThreadSync, ManyThreadsUnderOneScope)
{
    std::atomic<int> count{0};
    {
        FunctorThreadSync sync;
        for (int t = 0; t < 8; ++t) {
            SmartPtr<FunctorThread> th = new FunctorThread(true);
            for (int i = 0; i < 100; ++i)
                th->addFunctorToQueue(fn([&] { count.fetch_add(1, std::memory_order_relaxed); }));
        }
    }
    EXPECT_EQ(count.load(), 800);
}

TEST(FunctorThreadsIdle, WaitsForDetachedThreadsAndTimesOut)
{
    std::atomic<bool> done{false};
    spawn([&] {
        std::this_thread::sleep_for(50ms);
        done = true;
    });
    ASSERT_TRUE(host::functorThreadsIdle(10.0));
    EXPECT_TRUE(done.load());

    Gate gate;
    spawn([&] { gate.wait(); });
    EXPECT_FALSE(host::functorThreadsIdle(0.05));
    gate.open();
    EXPECT_TRUE(host::functorThreadsIdle(10.0));
    EXPECT_TRUE(host::functorThreadsIdle(0.0));
}

TEST(FunctorThreadWatchdog, TurnsANeverEndingWaitIntoAnException)
{
    Gate gate;
    {
        WatchdogScope watchdog(0.2);
        FunctorThreadSync sync;
        spawn([&] { gate.wait(); });
        try {
            sync.join();
            ADD_FAILURE() << "join returned";
        } catch (const Tz::InternalErrorException& e) {
            EXPECT_NE(e.getMessage().toUtf8().find("FunctorThreadSync"), std::string::npos) << e.what();
        }
        EXPECT_THROW(host::functorThreadsIdle(-1.0), Tz::InternalErrorException);

        // A scope left by an exception gives up its wait instead of terminating.
        EXPECT_THROW(
            {
                FunctorThreadSync unwinding;
                spawn([&] { gate.wait(); });
                throw std::runtime_error("leaving");
            },
            std::runtime_error);
    }
    gate.open();
    EXPECT_TRUE(host::functorThreadsIdle(10.0));
}

TEST(FunctorThread, AnEscapingExceptionIsReportedAndTheQueueGoesOn)
{
    Journal reports;
    host::setFunctorExceptionHandler([&](const std::string& s) { reports.add(s); });
    std::atomic<bool> second{false};
    {
        FunctorThreadSync sync;
        SmartPtr<FunctorThread> t = new FunctorThread(true);
        t->addFunctorToQueue(fn([] { throw std::runtime_error("bad functor"); }));
        t->addFunctorToQueue(fn([&] { second = true; }));
    }
    host::setFunctorExceptionHandler({});
    EXPECT_TRUE(second.load());
    EXPECT_EQ(reports.entries(), (std::vector<std::string>{"bad functor"}));
}
