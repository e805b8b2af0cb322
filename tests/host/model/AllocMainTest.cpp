/*
 * Tests scoped holds on a model context: exclusive and shared holds, re-entry, upgrade, the
 * deadlock watchdog, giving a hold back for a while, and reactions queued until the outermost sync
 * scope ends. A hold's effect on others can be seen only from a different thread, because the
 * owner may re-enter, so otherThreadGets probes from a short-lived thread while the test thread
 * keeps its holds. Several tests use a private context from freshContext. Those that use the
 * contexts registered in Models share them, so the current context and the watchdog setting are
 * put back at the end of their tests.
 */
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/platform/HostControl.h"
#include "host/testkit/HoldContext.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Tz::AllocMain;
using Tz::ModelContext;
using Tz::Models;

namespace {

using namespace std::chrono_literals;

SmartPtr<ModelContext> freshContext() { return SmartPtr<ModelContext>(new ModelContext); }

// Another thread's attempt to take a hold right now.
bool otherThreadGets(const SmartPtr<ModelContext>& ctx, bool exclusive)
{
    // A plain bool is enough here, because the join orders the thread's write before the read in
    // the return.
    bool got = false;
    std::thread t([&] {
        // The attempt must not block: a waiting lock would hang the test in the cases where the
        // answer is no. A hold that was gained is given back at once, so the probe leaves the
        // count unchanged.
        got = ctx->tryAcquireHold(exclusive);
        if (got)
            ctx->releaseHold(exclusive);
    });
    t.join();
    return got;
}

struct WatchdogScope {
    // Member initializers run before the constructor body, so this reads the old setting before it
    // is replaced. The destructor restores it even when an assertion or exception leaves the test
    // early.
    double previous = host::deadlockWatchdog();
    explicit WatchdogScope(double s) { host::setDeadlockWatchdog(s); }
    ~WatchdogScope() { host::setDeadlockWatchdog(previous); }
};

} // namespace

TEST(AllocMain, ExclusiveHoldsAreReentrantAndExcludeOtherThreads)
{
    auto ctx = freshContext();
    {
        AllocMain outer(true, ctx);
        ASSERT_TRUE(outer.isHeld());
        {
            AllocMain inner(true, ctx);
            AllocMain shared(false, ctx);  // the exclusive owner may take any hold again
            EXPECT_TRUE(inner.isHeld());
            EXPECT_TRUE(shared.isHeld());
            // The count adds up nested holds of one thread: outer, inner and shared make 3, and
            // leaving the inner block brings it back to 1.
            EXPECT_EQ(ctx->holdCount(), 3);
            EXPECT_FALSE(otherThreadGets(ctx, false));
            EXPECT_FALSE(otherThreadGets(ctx, true));
        }
        EXPECT_EQ(ctx->holdCount(), 1);
        EXPECT_FALSE(otherThreadGets(ctx, false));

        // release() gives up the hold but keeps the context, which is why lock() can take it again
        // below without being told which one.
        outer.release();
        EXPECT_FALSE(outer.isHeld());
        EXPECT_EQ(ctx->holdCount(), 0);
        EXPECT_TRUE(otherThreadGets(ctx, true));
        outer.lock();
        EXPECT_TRUE(outer.isHeld());
        EXPECT_FALSE(otherThreadGets(ctx, false));
    }
    EXPECT_EQ(ctx->holdCount(), 0);
    EXPECT_TRUE(otherThreadGets(ctx, true));
}

TEST(AllocMain, SharedHoldsCoexistAndAWriterWaitsForThem)
{
    auto ctx = freshContext();
    // Held through a pointer so that it can be dropped in the middle of the test, while the writer
    // is waiting.
    auto shared = std::make_unique<AllocMain>(false, ctx);
    EXPECT_TRUE(otherThreadGets(ctx, false));
    EXPECT_FALSE(otherThreadGets(ctx, true));

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        AllocMain w(true, ctx);
        writerIn = true;
    });
    // The pause gives the writer time to reach its lock. If it is slow to start, the flag is still
    // false, so a busy machine cannot make the next check fail.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(writerIn);
    shared.reset();
    writer.join();
    EXPECT_TRUE(writerIn);

    // A shared hold waits while another thread holds exclusively.
    std::latch held(1);
    std::atomic<bool> readerIn{false};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        AllocMain w(true, ctx);
        held.count_down();
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(readerIn);
        // Set while the exclusive hold still exists, so a reader that gets in afterwards must see
        // it as true.
        done = true;
    });
    // Without this wait the reader could take its shared hold before the owner thread has its
    // exclusive one, and done would still be false.
    held.wait();
    {
        AllocMain r(false, ctx);
        readerIn = true;
        EXPECT_TRUE(done);
    }
    owner.join();
}

TEST(AllocMain, SoleSharedHolderUpgrades)
{
    auto ctx = freshContext();
    AllocMain shared(false, ctx);
    // The same thread goes from shared to exclusive without first releasing. This succeeds at once
    // only because no other thread has a shared hold.
    AllocMain upgraded(true, ctx);
    EXPECT_TRUE(upgraded.isHeld());
    EXPECT_TRUE(ctx->isHeldExclusivelyByThisThread());
    EXPECT_FALSE(otherThreadGets(ctx, false));
}

TEST(AllocMain, WatchdogTurnsAForcedDeadlockIntoAnException)
{
    WatchdogScope watchdog(0.2);
    auto ctx = freshContext();
    // Two shared holders that both want to upgrade can never both proceed.
    std::latch bothShared(2);
    std::atomic<int> thrown{0};
    auto body = [&] {
        AllocMain shared(false, ctx);
        // Both threads must have their shared hold before either asks for the exclusive one.
        // Otherwise the first could upgrade alone and no deadlock would arise.
        bothShared.arrive_and_wait();
        try {
            // When this throws, only the upgrade is abandoned. The outer shared hold lasts until
            // the body returns, and its release is what can let the other thread through.
            AllocMain upgrade(true, ctx);
        } catch (const Tz::InternalErrorException& e) {
            ++thrown;
            EXPECT_NE(e.getDesc().toUtf8().find("Tz::AllocMain::lock"), std::string::npos) << e.getDesc();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread a(body), b(body);
    a.join();
    b.join();
    // At least one gives up; the other may then get through once the first let go.
    EXPECT_GE(thrown.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(ctx->holdCount(), 0);
}

TEST(AllocMain, DeferralStateThroughHoldContext)
{
    // Deferral test of callers: a non-exclusive probe that is held while the count is above 1.
    auto probe = [] {
        AllocMain hold(false);
        // The count includes the probe's own hold, so a lone probe sees 1 and reports false, while
        // one inside another hold sees 2 and reports true.
        const bool deferred = hold.isHeld() && hold.getContext()->holdCount() > 1;
        hold.release();
        return deferred;
    };
    EXPECT_FALSE(probe());
    {
        host::testkit::HoldContext enclosing;
        EXPECT_TRUE(probe());
        EXPECT_EQ(Models::context(-1)->holdCount(), 1);
    }
    EXPECT_FALSE(probe());
    {
        AllocMain enclosing(true);  // an enclosing operation on the same thread
        EXPECT_TRUE(probe());
    }
}

TEST(AllocMain, NullContextHoldsNothing)
{
    auto saved = Models::context(-1);
    Models::setCurrentContext(nullptr);
    {
        AllocMain hold;
        EXPECT_FALSE(hold.isHeld());
        hold.lock();
        EXPECT_FALSE(hold.isHeld());
        EXPECT_TRUE(hold.getContext().isNull());
        Tz::ReleaseAllocMain giveBack(hold);
        Tz::SyncAll sync;
        bool ran = false;
        // With no context there is nothing to queue on, so the reaction runs before the call
        // returns.
        Tz::runModelReaction([&] { ran = true; });
        EXPECT_TRUE(ran);
    }
    // The current context outlives this test, so the saved one has to go back for the tests that
    // rely on it.
    Models::setCurrentContext(saved);
    EXPECT_EQ(Models::context(-1), saved);
    EXPECT_EQ(Models::context(0), saved);
}

TEST(AllocMain, ScopeExitReleasesThenDropsTheContext)
{
    auto ctx = freshContext();
    const auto refs = ctx->getRefCount();
    {
        AllocMain hold(true, ctx);
        EXPECT_EQ(ctx->getRefCount(), refs + 1);
        // Unlike release(), this also drops the reference to the context, so the count returns to
        // refs and the destructor has nothing left to release.
        Tz::allocMainRelease(hold);
        EXPECT_FALSE(hold.isHeld());
        EXPECT_TRUE(hold.getContext().isNull());
        EXPECT_EQ(ctx->getRefCount(), refs);
        EXPECT_EQ(ctx->holdCount(), 0);
    }
    EXPECT_EQ(ctx->holdCount(), 0);
}

TEST(AllocMain, ReleaseAllocMainGivesTheHoldBackForItsScope)
{
    auto ctx = freshContext();
    AllocMain hold(true, ctx);
    {
        Tz::ReleaseAllocMain giveBack(hold);
        EXPECT_FALSE(hold.isHeld());
        EXPECT_TRUE(otherThreadGets(ctx, true));
    }
    EXPECT_TRUE(hold.isHeld());
    EXPECT_FALSE(otherThreadGets(ctx, false));
    hold.release();
    {
        Tz::ReleaseAllocMain notHeld(hold);  // a released hold stays released
    }
    EXPECT_FALSE(hold.isHeld());
}

TEST(AllocMain, AllocMainAllHoldsEveryContext)
{
    auto extra = freshContext();
    Models::addContext(extra);
    {
        Tz::AllocMainAll all;
        EXPECT_TRUE(all.isHeld());
        for (auto& ctx : Models::contexts()) {
            EXPECT_EQ(ctx->holdCount(), 1);
            EXPECT_FALSE(otherThreadGets(ctx, false));
        }
    }
    for (auto& ctx : Models::contexts())
        EXPECT_EQ(ctx->holdCount(), 0);
}

TEST(SyncAll, ReactionsWaitForTheOutermostScope)
{
    auto ctx = freshContext();
    std::vector<int> order;
    {
        Tz::SyncAll outer(false, ctx);
        {
            Tz::SyncAll inner(true, ctx);
            EXPECT_TRUE(inner.getFlag());
            // Queued in the inner scope, yet it must not run when that scope ends, because the
            // outer one keeps the depth at 1. Both reactions then run in the order they were
            // queued.
            ctx->runOrQueueReaction([&] { order.push_back(1); });
        }
        ctx->runOrQueueReaction([&] { order.push_back(2); });
        EXPECT_TRUE(order.empty());
        EXPECT_EQ(ctx->syncDepth(), 1);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // With no sync scope open the reaction runs immediately.
    ctx->runOrQueueReaction([&] { order.push_back(3); });
    EXPECT_EQ(order.size(), 3u);

    // A failing reaction is logged and does not stop the others.
    host::testkit::LogCapture log;
    {
        Tz::SyncAll sync(false, ctx);
        ctx->runOrQueueReaction([] { throw std::runtime_error("reload failed"); });
        ctx->runOrQueueReaction([&] { order.push_back(4); });
    }
    EXPECT_EQ(order.back(), 4);
    EXPECT_EQ(log.count(1), 1u);
    EXPECT_TRUE(log.find(Kr_1_1::String(L"reload failed")));
}

TEST(AllocMain, MixedHoldsFromManyThreadsKeepExclusion)
{
    auto ctx = freshContext();
    std::atomic<int> readers{0}, writers{0};
    std::atomic<long> readSum{0};
    std::atomic<bool> broken{false};
    // Deliberately not atomic: a gap in the exclusion could show up as lost increments and a total
    // below the expected one.
    int plain = 0;  // written only under an exclusive hold
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 3 == 0) {
                    AllocMain w(true, ctx);
                    AllocMain again(true, ctx);
                    // fetch_add returns the earlier value, so anything but 0 means another writer
                    // is inside at the same time.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        broken = true;
                    ++plain;
                    writers.fetch_sub(1);
                } else {
                    AllocMain r(false, ctx);
                    readers.fetch_add(1);
                    if (writers.load() != 0)
                        broken = true;
                    readSum.fetch_add(plain);
                    readers.fetch_sub(1);
                }
            }
        });
    for (auto& th : pool)
        th.join();
    EXPECT_FALSE(broken);
    // Each thread runs 300 consecutive values of i + t, of which exactly 100 are divisible by 3,
    // so 8 threads make 800 exclusive increments.
    EXPECT_EQ(plain, 800);
    EXPECT_EQ(ctx->holdCount(), 0);
}
