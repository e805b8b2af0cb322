/*
 * Checks which lock requests on a shared PtDataScan are granted, blocked or refused, and that no
 * hold is left behind afterwards. Helper threads hold modes or make a request while the test
 * thread watches, because the outcome depends on what other threads hold and not on the
 * requester's own modes. PtDataAccessLock adds a lock mode to each request: 0 waits until granted,
 * 1 tries once, 2 tries and then waits for a limited time. Later tests cover nesting, timeouts,
 * injected faults, the watchdog and invalid input, mostly through the scan's call counters. Each
 * test makes its own scan, but the timeout and dialog counters and the watchdog setting are shared
 * by the process.
 */
#include "host/base/Exceptions.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"
#include "host/platform/HostControl.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tz::PtDataAccessLock;
using Tz::PtDataScan;
using Mode = Tz::PtDataAccess::LockAccessMode;
using Kr_1_1::SmartPtr;
using namespace std::chrono_literals;

// The matrix and the bit sets below rely on the values 0, 1 and 2 in this order.
constexpr Mode X = Tz::PtDataAccess::LOCK_EXCLUSIVE;
constexpr Mode R = Tz::PtDataAccess::LOCK_READ;
constexpr Mode W = Tz::PtDataAccess::LOCK_WRITE;

// Sets of held modes as bits: 1 << mode.
enum Held : int { NONE = 0, HX = 1, HR = 2, HW = 4, HRW = 6 };

// Lists the mode numbers for failure messages: HRW is 6, bits 1 and 2, and becomes "12".
std::string heldText(int held)
{
    if (held == NONE)
        return "-";
    std::string s;
    for (int m = 0; m < 3; ++m)
        if (held & (1 << m))
            s += std::to_string(m);
    return s;
}

// Takes the modes in ascending order and blocks on any that another thread's holds exclude.
void acquireAll(PtDataScan& scan, int held)
{
    for (int m = 0; m < 3; ++m)
        if (held & (1 << m))
            scan.acquireLock(static_cast<Mode>(m));
}

// Must run on the thread that called acquireAll with the same set, since holds are counted per
// thread. It goes in the opposite order to the acquiring.
void releaseAll(PtDataScan& scan, int held)
{
    for (int m = 2; m >= 0; --m)
        if (held & (1 << m))
            scan.releaseLock(static_cast<Mode>(m));
}

// A thread that takes a set of modes and keeps them until told to let go.
class HoldingThread {
public:
    // Returns only once the new thread holds the whole set, so a test can make its competing
    // request straight away. The thread keeps a pointer to this object, which is why copying is
    // disabled.
    HoldingThread(SmartPtr<PtDataScan> scan, int held) : scan_(std::move(scan))
    {
        std::promise<void> ready;
        auto readyFuture = ready.get_future();
        thread_ = std::thread([this, held, &ready] {
            acquireAll(*scan_, held);
            ready.set_value();
            letGo_.get_future().wait();
            releaseAll(*scan_, held);
        });
        readyFuture.wait();
    }
    ~HoldingThread() { release(); }
    HoldingThread(const HoldingThread&) = delete;
    HoldingThread& operator=(const HoldingThread&) = delete;

    // May be called early by a test and again by the destructor. The joinable() check makes the
    // second call do nothing; setting the promise twice would throw. On return the modes have been
    // given back, because the thread is joined.
    void release()
    {
        if (thread_.joinable()) {
            letGo_.set_value();
            thread_.join();
        }
    }

private:
    SmartPtr<PtDataScan> scan_;
    std::promise<void> letGo_;
    std::thread thread_;
};

// True once no thread holds anything: a fresh thread then gets mode 0 at once.
bool isFree(PtDataScan& scan)
{
    bool got = false;
    // A separate thread is needed because a thread's own holds do not stop it from getting mode 0:
    // the matrix grants it to a thread that already holds 1 and 2. Asking on the calling thread
    // could therefore miss a hold left there.
    std::thread([&] {
        got = scan.tryLock(X);
        if (got)
            scan.releaseLock(X);
    }).join();
    return got;
}

enum Outcome { G, B, F };  // granted; blocked until the other thread lets go; status 32769

const char* outcomeText(Outcome o) { return o == G ? "granted" : o == B ? "blocked" : "32769"; }

// One situation tried with all three lock modes. In {HR, HW, X, {B, F, F}} another thread reads
// while the requester already holds mode 2 and asks for mode 0: it waits with lock mode 0 and is
// refused with 1 and 2.
struct MatrixRow {
    int other;     // modes another thread holds
    int own;       // modes the requesting thread already holds
    Mode request;  // access mode of the new lock
    Outcome byLockMode[3];
};

// clang-format off
const MatrixRow lockMatrix[] = {
    // other  own   req   lock mode 0, 1, 2
    {NONE,  NONE, X, {G, G, G}}, {NONE,  NONE, R, {G, G, G}}, {NONE,  NONE, W, {G, G, G}},
    {NONE,  HX,   X, {G, G, G}}, {NONE,  HX,   R, {G, G, G}}, {NONE,  HX,   W, {G, G, G}},
    {NONE,  HR,   X, {G, G, G}}, {NONE,  HR,   R, {G, G, G}}, {NONE,  HR,   W, {G, G, G}},
    {NONE,  HW,   X, {G, G, G}}, {NONE,  HW,   R, {G, G, G}}, {NONE,  HW,   W, {G, G, G}},
    {NONE,  HRW,  X, {G, G, G}}, {NONE,  HRW,  R, {G, G, G}}, {NONE,  HRW,  W, {G, G, G}},
    {HX,    NONE, X, {B, F, F}}, {HX,    NONE, R, {B, F, F}}, {HX,    NONE, W, {B, F, F}},
    {HR,    NONE, X, {B, F, F}}, {HR,    NONE, R, {G, G, G}}, {HR,    NONE, W, {G, G, G}},
    {HR,    HR,   X, {B, F, F}}, {HR,    HR,   R, {G, G, G}}, {HR,    HR,   W, {G, G, G}},
    {HR,    HW,   X, {B, F, F}}, {HR,    HW,   R, {G, G, G}}, {HR,    HW,   W, {G, G, G}},
    {HR,    HRW,  X, {B, F, F}}, {HR,    HRW,  R, {G, G, G}}, {HR,    HRW,  W, {G, G, G}},
    {HW,    NONE, X, {B, F, F}}, {HW,    NONE, R, {G, G, G}}, {HW,    NONE, W, {G, G, G}},
    {HW,    HR,   X, {B, F, F}}, {HW,    HR,   R, {G, G, G}}, {HW,    HR,   W, {G, G, G}},
    {HW,    HW,   X, {B, F, F}}, {HW,    HW,   R, {G, G, G}}, {HW,    HW,   W, {G, G, G}},
    {HW,    HRW,  X, {B, F, F}}, {HW,    HRW,  R, {G, G, G}}, {HW,    HRW,  W, {G, G, G}},
    {HRW,   NONE, X, {B, F, F}}, {HRW,   NONE, R, {G, G, G}}, {HRW,   NONE, W, {G, G, G}},
    {HRW,   HR,   X, {B, F, F}}, {HRW,   HR,   R, {G, G, G}}, {HRW,   HR,   W, {G, G, G}},
    {HRW,   HW,   X, {B, F, F}}, {HRW,   HW,   R, {G, G, G}}, {HRW,   HW,   W, {G, G, G}},
    {HRW,   HRW,  X, {B, F, F}}, {HRW,   HRW,  R, {G, G, G}}, {HRW,   HRW,  W, {G, G, G}},
};
// clang-format on

struct RequestResult {
    bool locked = false;
    // No tested outcome yields -1, so it marks a result that was never filled in.
    int32_t status = -1;
};

// The requesting thread takes its own modes, builds the lock, reports, and keeps everything
// until `finish` is set.
class Requester {
public:
    // Everything runs on one new thread because the own modes and the request must belong to the
    // same thread for the matrix to mean anything.
    Requester(SmartPtr<PtDataScan> scan, int own, Mode request, int lockMode)
    {
        thread_ = std::thread([this, scan, own, request, lockMode] {
            acquireAll(*scan, own);
            {
                // The inner scope releases the requested lock before the thread gives back its own
                // modes.
                PtDataAccessLock lock(scan, request, lockMode);
                {
                    // The result and the flag are written together under the mutex, so a waiter
                    // that sees done_ also sees the complete result.
                    std::lock_guard g(m_);
                    result_ = {lock.isLocked(), lock.getStatus()};
                    done_ = true;
                }
                cv_.notify_all();
                // Keeps the lock held until finish(), so the test can look at the result while the
                // hold still exists.
                finish_.get_future().wait();
            }
            releaseAll(*scan, own);
        });
    }
    ~Requester() { finish(); }

    // False means the constructor of the lock has not returned within the limit, which the matrix
    // test reads as blocked. The predicate also covers a notification sent before the wait began.
    bool waitDone(std::chrono::milliseconds limit)
    {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [&] { return done_; });
    }
    RequestResult result()
    {
        std::lock_guard g(m_);
        return result_;
    }
    // Lets the thread release everything and joins it. Later calls, including the one from the
    // destructor, find nothing joinable and return.
    void finish()
    {
        if (!thread_.joinable())
            return;
        finish_.set_value();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    RequestResult result_;
    std::promise<void> finish_;
    std::thread thread_;
};

TEST(PtDataLock, MatrixOfHeldModesRequestAndLockMode)
{
    for (const MatrixRow& row : lockMatrix) {
        for (int lockMode = 0; lockMode < 3; ++lockMode) {
            const Outcome expected = row.byLockMode[lockMode];
            SCOPED_TRACE("other " + heldText(row.other) + ", own " + heldText(row.own) + ", request " +
                         std::to_string(row.request) + ", lock mode " + std::to_string(lockMode) + " -> " +
                         outcomeText(expected));
            // A fresh scan for each of the 54 rows times 3 lock modes keeps one case from
            // influencing the next.
            auto scan = Kr_1_1::makeSmart<PtDataScan>();
            HoldingThread other(scan, row.other);
            Requester requester(scan, row.own, row.request, lockMode);
            // Blocking can only be observed as silence for a while. 30 ms without an answer counts
            // as blocked, and letting the other thread go must then lead to a grant.
            if (expected == B) {
                EXPECT_FALSE(requester.waitDone(30ms)) << "granted while another thread held " << heldText(row.other);
                other.release();
            }
            ASSERT_TRUE(requester.waitDone(5s));
            const RequestResult r = requester.result();
            // A blocked request also ends up locked with status 0, so only F expects a refusal.
            EXPECT_EQ(r.locked, expected != F);
            EXPECT_EQ(r.status, expected == F ? 32769 : 0);
            // Both threads must be done before isFree looks. For a blocked case the other thread
            // has already let go and its second release does nothing.
            requester.finish();
            other.release();
            EXPECT_TRUE(isFree(*scan)) << "a hold was left behind";
        }
    }
}

// A filter run: the run thread holds 1 and 2, TBB workers read in mode 1, then the run
// thread edits in mode 0.
TEST(PtDataLock, FilterRunWithTbbWorkers)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    const auto runThread = std::this_thread::get_id();
    // The arena has four slots, and the run thread takes one of them when it enters through
    // execute.
    tbb::task_arena arena(4);
    std::atomic<int> refused{0};
    std::atomic<int> exclusiveGranted{0};
    std::mutex idsMutex;
    std::set<std::thread::id> workerIds;
    {
        PtDataAccessLock read(scan, R, 2);
        PtDataAccessLock write(scan, W, 2);
        ASSERT_TRUE(read.isLocked());
        ASSERT_TRUE(write.isLocked());

        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, 64, 1), [&](const tbb::blocked_range<int>&) {
                PtDataAccessLock worker(scan, R, 2);
                if (!worker.isLocked())
                    ++refused;
                // The run thread also processes ranges. It is left out here because the check is
                // about threads for which the modes 1 and 2 held by the run thread are foreign.
                if (std::this_thread::get_id() != runThread) {
                    std::lock_guard g(idsMutex);
                    workerIds.insert(std::this_thread::get_id());
                    // While the run thread holds its modes no worker gets 0.
                    PtDataAccessLock edit(scan, X, 1);
                    if (edit.isLocked())
                        ++exclusiveGranted;
                }
                // Without the pause the run thread could finish all 64 ranges before a worker
                // joins in.
                std::this_thread::sleep_for(1ms);
            });
        });
        EXPECT_EQ(refused.load(), 0);
        EXPECT_EQ(exclusiveGranted.load(), 0);
        // With a single hardware thread it is not certain that a worker gets a share, so nothing
        // is expected there.
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GE(workerIds.size(), 1u) << "no TBB worker thread took part";
        }

        // The run thread still holds 1 and 2 here. Mode 0 is granted because parallel_for has
        // returned and the workers' locks are gone.
        PtDataAccessLock edit(scan, X, 2);
        EXPECT_TRUE(edit.isLocked());
        EXPECT_EQ(edit.getStatus(), 0);
        EXPECT_EQ(scan->threadLockCount(X), 1u);
    }
    EXPECT_TRUE(isFree(*scan));
}

TEST(PtDataLock, ManyReadersThenAnEditor)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    std::vector<std::unique_ptr<HoldingThread>> readers;
    // Seven of the twenty threads, i = 0, 3, up to 18, hold mode 2 as well; readers and writers
    // coexist, and only mode 0 is kept out.
    for (int i = 0; i < 20; ++i)
        readers.push_back(std::make_unique<HoldingThread>(scan, i % 3 == 0 ? HRW : HR));
    EXPECT_TRUE(scan->areScanInfosReadLocked());
    EXPECT_FALSE(scan->tryLock(X));
    // Let go in an order unlike the order of taking.
    for (size_t i = 0; i < readers.size(); i += 2)
        readers[i]->release();
    // The ten readers with odd indexes still hold mode 1, so a single remaining reader would be
    // enough for the refusal.
    EXPECT_FALSE(scan->tryLock(X));
    for (size_t i = 1; i < readers.size(); i += 2)
        readers[i]->release();
    EXPECT_FALSE(scan->areScanInfosReadLocked());
    EXPECT_TRUE(scan->tryLock(X));
    EXPECT_EQ(scan->threadLockCount(X), 1u);
    // Needed before isFree, whose own thread would otherwise be refused because of this hold.
    scan->releaseLock(X);
    EXPECT_TRUE(isFree(*scan));
}

TEST(PtDataLock, ExclusiveNestsOnOneThread)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    {
        PtDataAccessLock outer(scan, X, 0);
        {
            // The outer mode 0 belongs to this thread, so the nested requests succeed at once,
            // even the ones that try only once.
            PtDataAccessLock inner(scan, X, 2);
            PtDataAccessLock read(scan, R, 1);
            PtDataAccessLock write(scan, W, 1);
            EXPECT_TRUE(inner.isLocked() && read.isLocked() && write.isLocked());
            EXPECT_EQ(scan->threadLockCount(X), 2u);
            EXPECT_TRUE(scan->areScanInfosWriteLocked());
            EXPECT_TRUE(scan->areScanInfosReadLocked());
        }
        // Leaving the inner scope takes away one of two holds. Mode 0 stays in force until the
        // count reaches zero.
        EXPECT_EQ(scan->threadLockCount(X), 1u);
        // Mode 0 alone does not count as a read lock; the answer above came from the nested mode
        // 1.
        EXPECT_FALSE(scan->areScanInfosReadLocked());
        bool otherRead = true;
        std::thread([&] { otherRead = scan->tryLock(R); }).join();
        EXPECT_FALSE(otherRead) << "the outer mode 0 still excludes other threads";
    }
    EXPECT_FALSE(scan->isThreadLocked(X));
    EXPECT_FALSE(scan->areScanInfosWriteLocked());
    EXPECT_TRUE(isFree(*scan));
}

TEST(PtDataLock, TimedWaitGivesUpAfterScaledTimeout)
{
    // The bounds below depend on this scale: a timeout of 5.0 seconds times 0.01 gives a wait of
    // 50 ms.
    ASSERT_DOUBLE_EQ(host::timeoutScale(), 0.01);
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    HoldingThread other(scan, HX);
    // These counters are shared by all locks in the process, so only the difference across this
    // test means something.
    const uint64_t timedBefore = PtDataAccessLock::tryLockTimeoutCalls();
    const uint64_t dialogsBefore = PtDataAccessLock::destroyDialogCalls();

    const auto start = std::chrono::steady_clock::now();
    PtDataAccessLock lock(scan, R, 2);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.getStatus(), 32769);
    EXPECT_GE(elapsed, 50ms);
    // The upper bound is loose to allow for slow machines, yet far below the unscaled 5 seconds.
    EXPECT_LT(elapsed, 1000ms);
    EXPECT_EQ(PtDataAccessLock::tryLockTimeoutCalls(), timedBefore + 1);
    EXPECT_NE(lock.waitTimer, nullptr) << "the wait made its timer";
    EXPECT_EQ(lock.dialogState, 0);
    EXPECT_DOUBLE_EQ(lock.timeout, 5.0);
    // The timer outlives the failed wait and goes away with release(), even though this lock never
    // held anything.
    lock.release();
    EXPECT_EQ(lock.waitTimer, nullptr);
    EXPECT_EQ(PtDataAccessLock::destroyDialogCalls(), dialogsBefore) << "no dialog was ever shown";
}

TEST(PtDataLock, WaitersRaiseHasWaitersAndGetInWhenTheHolderYields)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    auto reader = std::make_unique<PtDataAccessLock>(scan, R, 2);
    ASSERT_TRUE(reader->isLocked());
    EXPECT_FALSE(scan->hasWaiters());

    std::atomic<bool> granted{false};
    std::thread editor([&] {
        PtDataAccessLock edit(scan, X, 0);
        granted = edit.isLocked();
    });
    // The editor thread needs an unknown time to reach its wait, so the test polls and gives up
    // after 5 seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!scan->hasWaiters() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(scan->hasWaiters());
    EXPECT_FALSE(granted.load());

    reader.reset();  // the holder yields
    editor.join();
    EXPECT_TRUE(granted.load());
    EXPECT_FALSE(scan->hasWaiters());
    // Shows that the editor really went through a blocking wait and was not granted on its first
    // attempt.
    EXPECT_GE(scan->callCounts().blockedWaits, 1u);
}

TEST(PtDataLock, FaultPointRefusesTheTryButNotTheTimedWait)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    {
        // With {0, 0} both tries in this scope are refused although no thread holds the scan.
        host::testkit::FaultScope fault("lock.try", {0, 0});
        PtDataAccessLock once(scan, R, 1);
        EXPECT_FALSE(once.isLocked());
        EXPECT_EQ(once.getStatus(), 32769);

        // Lock mode 2 goes on to the timed wait after its refused try, and that wait does not pass
        // through "lock.try".
        PtDataAccessLock waited(scan, W, 2);
        EXPECT_TRUE(waited.isLocked()) << "the timed wait still gets the free lock";
        EXPECT_EQ(waited.getStatus(), 0);
        EXPECT_NE(waited.waitTimer, nullptr);
    }
    // Taken before the last lock below, which would raise the count for R to 2. The single timed
    // wait belongs to the W request; lock mode 1 never waits.
    const auto counts = scan->callCounts();
    EXPECT_EQ(counts.tryLock[R], 1u);
    EXPECT_EQ(counts.tryLock[W], 1u);
    EXPECT_EQ(counts.tryLockRefused, 2u);
    EXPECT_EQ(counts.timedWaits, 1u);
    PtDataAccessLock after(scan, R, 1);
    EXPECT_TRUE(after.isLocked()) << "the fault point is disarmed with its scope";
}

TEST(PtDataLock, WaitFaultPointRefusesTheTimedWaitOfAFreeLock)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    host::testkit::FaultScope fault("lock.try", {0, 1});
    // Lock mode 2 has two chances to get a free lock, the try and the timed wait, so both must
    // fail for a refusal.
    fault.arm("lock.wait", {0, 1});
    PtDataAccessLock refused(scan, R, 2);
    EXPECT_FALSE(refused.isLocked());
    EXPECT_EQ(refused.getStatus(), 32769);
    PtDataAccessLock next(scan, R, 2);
    EXPECT_TRUE(next.isLocked()) << "each point failed once";
    // Both refusals come from the first lock: one for its try, one for its wait. The second lock
    // succeeds and adds none.
    EXPECT_EQ(scan->callCounts().tryLockRefused, 2u);
}

TEST(PtDataLock, IsThreadLockedAnswersForTheCallingThread)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    PtDataAccessLock read(scan, R, 2);
    EXPECT_TRUE(scan->isThreadLocked(R));
    EXPECT_FALSE(scan->isThreadLocked(W));
    EXPECT_FALSE(scan->isThreadLocked(X));
    bool elsewhere = true;
    std::thread([&] { elsewhere = scan->isThreadLocked(R); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(scan->areScanInfosReadLocked());
    EXPECT_FALSE(scan->areScanInfosWriteLocked());
    // Three queries on this thread and one on the other; the two areScanInfos calls are not
    // counted.
    EXPECT_EQ(scan->callCounts().isThreadLocked, 4u);
}

TEST(PtDataLock, RefusedLockHoldsNothingAndReleasesNothing)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    HoldingThread other(scan, HX);
    {
        PtDataAccessLock lock(scan, R, 1);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_EQ(lock.getStatus(), 32769);
    }
    // The other thread still holds mode 0 and has released nothing, so any release counted here
    // would come from the refused lock.
    const auto counts = scan->callCounts();
    EXPECT_EQ(counts.releaseLock[R] + counts.releaseLock[W] + counts.releaseLock[X], 0u);
    EXPECT_EQ(counts.unmatchedReleases, 0u);

    // The same refusal is reported as an exception when the caller asks for it, instead of through
    // isLocked() and the status.
    EXPECT_THROW(PtDataAccessLock(scan, R, 1, PtDataAccessLock::throwOnFailure), std::exception);
}

TEST(PtDataLock, LockWithoutAccessObjectHoldsNothingAndCallsNothing)
{
    // Not being locked does not imply an error status: without a scan no request is made and the
    // status stays 0. Callers have to test isLocked().
    PtDataAccessLock empty(nullptr, X, 2);
    EXPECT_FALSE(empty.isLocked());
    EXPECT_EQ(empty.getStatus(), 0);
    EXPECT_FALSE(Tz::ptDataAccessLockAcquire(empty));
    const uint64_t timedBefore = PtDataAccessLock::tryLockTimeoutCalls();
    EXPECT_FALSE(Tz::ptDataAccessLockTryAcquire(empty));
    EXPECT_EQ(PtDataAccessLock::tryLockTimeoutCalls(), timedBefore);

    // The owner may fill it in later and acquire explicitly.
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    empty.scan = scan;
    // A single try is enough, as no other thread uses this scan.
    empty.lockMode = 1;
    EXPECT_TRUE(Tz::ptDataAccessLockAcquire(empty));
    const auto before = scan->callCounts();
    // False here means that nothing new was acquired, not that the lock is lost. The unchanged
    // counters show that the scan was not asked again.
    EXPECT_FALSE(Tz::ptDataAccessLockAcquire(empty)) << "already held";
    const auto after = scan->callCounts();
    EXPECT_EQ(after.tryLock[X], before.tryLock[X]);
    EXPECT_EQ(after.acquireLock[X], before.acquireLock[X]);
    Tz::ptDataAccessLockScopeExit(empty);
    EXPECT_FALSE(empty.isLocked());
    // Two acquire calls but one hold, so exactly one release reaches the scan.
    EXPECT_EQ(scan->callCounts().releaseLock[X], 1u);
}

TEST(PtDataLock, WatchdogTurnsABlockedAcquireIntoAnException)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    HoldingThread other(scan, HR);
    // The watchdog applies to the whole process and must be put back, or later blocking waits
    // would be cut short after 0.05.
    const double saved = host::deadlockWatchdog();
    host::setDeadlockWatchdog(0.05);
    EXPECT_THROW(scan->acquireLock(X), Tz::InternalErrorException);
    {
        // The lock object turns the watchdog's exception into status 32769; the version with
        // throwOnFailure below lets it through.
        PtDataAccessLock caught(scan, X, 0);
        EXPECT_FALSE(caught.isLocked());
        EXPECT_EQ(caught.getStatus(), 32769);
    }
    EXPECT_THROW(PtDataAccessLock(scan, X, 0, PtDataAccessLock::throwOnFailure), Tz::InternalErrorException);
    host::setDeadlockWatchdog(saved);
    // A wait ended by the exception must also withdraw its waiter entry, or the scan would report
    // waiters for good.
    EXPECT_FALSE(scan->hasWaiters());
    EXPECT_FALSE(scan->isThreadLocked(X));
}

TEST(PtDataLock, BadModesAndStrayReleasesChangeNothing)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    // Valid modes are 0 to 2. The lock object reports a bad mode as a status, while a direct
    // acquireLock throws.
    PtDataAccessLock bad(scan, static_cast<Mode>(7), 2);
    EXPECT_FALSE(bad.isLocked());
    EXPECT_EQ(bad.getStatus(), 32769);
    EXPECT_THROW(scan->acquireLock(static_cast<Mode>(-1)), Tz::InvalidParamsException);

    scan->releaseLock(R);
    scan->releaseLock(static_cast<Mode>(3));
    // One release was for a valid mode that is not held, the other for a mode out of range. Both
    // are counted and neither throws.
    EXPECT_EQ(scan->callCounts().unmatchedReleases, 2u);
    EXPECT_TRUE(isFree(*scan));
}

TEST(PtDataLock, ReleaseAfterTheLastOtherReferenceIsGone)
{
    auto scan = Kr_1_1::makeSmart<PtDataScan>();
    auto lock = std::make_unique<PtDataAccessLock>(scan, W, 2);
    ASSERT_TRUE(lock->isLocked());
    // The two references are the local pointer and the one inside the lock.
    EXPECT_EQ(scan->getRefCount(), 2u);
    scan = nullptr;  // the lock keeps the access object alive
    lock.reset();    // releases, then drops the last reference (ASan checks the order)
}

} // namespace
