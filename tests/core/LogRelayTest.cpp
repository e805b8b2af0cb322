// The log relay's order, its stop with and without flushing, many producers, targets that
// misbehave, and the adapter into the host's model log.
#include "core/LogAdapter.h"
#include "core/ThreadRelayLogger.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using logging::Logger;
using logging::ThreadRelayLogger;

namespace {

struct Entry {
    int level;
    std::string text, file;
    int line;
    std::string message;
};

// Keeps what it is given; the first record blocks until open() when the target starts closed.
class RecordingTarget : public Logger {
public:
    // An open target never blocks; a closed one holds the thread that calls log, which is how the
    // tests keep the relay's worker busy while they queue more records.
    explicit RecordingTarget(bool closed = false) : closed_(closed) {}

    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override
    {
        std::unique_lock lock(mutex_);
        // The record is stored before the wait, so waitFor(1) can succeed while the caller is
        // still held inside log.
        entries_.push_back({level, text, file, line, message});
        cv_.notify_all();
        // Waiting releases the mutex, so open(), waitFor() and entries() still get through while a
        // record is held.
        cv_.wait(lock, [&] { return !closed_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        // There is no way back to closed: after this, later records pass without waiting.
        closed_ = false;
        cv_.notify_all();
    }
    // Waits until n records have arrived (at most 10 s).
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex_);
        // Returns false when the time runs out, so a relay that hands nothing on fails the test
        // instead of hanging it.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_.size() >= n; });
    }
    std::vector<Entry> entries()
    {
        std::lock_guard lock(mutex_);
        // A copy made under the lock stays valid while the worker goes on adding records.
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_;
    std::vector<Entry> entries_;
};

std::vector<std::string> messages(const std::vector<Entry>& entries)
{
    std::vector<std::string> out;
    for (const Entry& e : entries)
        out.push_back(e.message);
    return out;
}

} // namespace

TEST(LogRelay, HigherRanksOvertakeAndEqualRanksKeepTheirArrivalOrder)
{
    auto target = std::make_shared<RecordingTarget>(/*closed=*/true);
    {
        // The relay lives in an inner block so that its flushing destructor has run before the
        // entries are compared.
        ThreadRelayLogger relay(target, true);
        relay.log(0, "fn", "a.cpp", 1, "first");
        // Without this wait the worker might not have taken "first" yet, and the higher levels
        // queued next would overtake it.
        ASSERT_TRUE(target->waitFor(1));  // the worker is held inside the target
        // Levels outside 0 to 5 go ahead of level 5 and keep their arrival order among themselves:
        // 9, 7, -3. The two records of level 2 show the same for a level inside the range.
        const std::vector<std::pair<int, std::string>> queued = {
            {2, "2a"}, {5, "5"}, {2, "2b"}, {9, "9"}, {7, "7"}, {-3, "-3"}, {0, "0"}, {4, "4"}};
        for (const auto& [level, text] : queued)
            relay.log(level, "fn", "a.cpp", level, text);
        // The target must be opened before the block ends, or the destructor would wait for a
        // worker that is never let go.
        target->open();
    }
    EXPECT_EQ(messages(target->entries()),
              (std::vector<std::string>{"first", "9", "7", "-3", "5", "4", "2a", "2b", "0"}));
    // The first record overtaken by nobody is at index 0, so index 1 is the record of level 9. Its
    // level arrives unchanged although the value lies outside the normal range.
    const Entry e = target->entries()[1];
    EXPECT_EQ(e.level, 9);
    EXPECT_EQ(e.text, "fn");
    EXPECT_EQ(e.file, "a.cpp");
    EXPECT_EQ(e.line, 9);
}

TEST(LogRelay, FlushRelaysEveryQueuedRecordBeforeTheDestructorReturns)
{
    auto target = std::make_shared<RecordingTarget>(true);
    {
        ThreadRelayLogger relay(target, true);
        relay.log(3, "", "f", 0, "blocker");
        ASSERT_TRUE(target->waitFor(1));
        for (int i = 0; i < 100; ++i)
            relay.log(3, "", "f", i, std::to_string(i));
        target->open();
    }
    // The 100 queued records and the blocker.
    EXPECT_EQ(target->entries().size(), 101u);
}

// flush() waits for the records queued before it, from any thread; the relay goes on after it.
TEST(LogRelay, FlushReturnsOnceTheQueuedRecordsAreHandedOn)
{
    auto target = std::make_shared<RecordingTarget>(true);
    ThreadRelayLogger relay(target, true);
    // With an empty queue flush() has nothing to wait for and must return at once, or the test
    // would hang here.
    relay.flush();  // nothing queued
    relay.log(3, "", "f", 0, "blocker");
    ASSERT_TRUE(target->waitFor(1));
    // The records are spread over levels 0 to 5, so flush() has to wait for the low ranks as well
    // as the high ones.
    for (int i = 0; i < 50; ++i)
        relay.log(i % 6, "", "f", i, std::to_string(i));
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        // flush() blocks until the target is opened, which this test does from its main thread, so
        // the call needs a thread of its own.
        relay.flush();
        flushed = true;
    });
    // The pause gives the flusher time to enter flush(). If it is slow to start, the check below
    // still holds, so a loaded machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(flushed.load());  // the target still holds the worker
    target->open();
    flusher.join();
    EXPECT_EQ(target->entries().size(), 51u);
    relay.log(1, "", "f", 0, "after");
    relay.flush();
    // The record is visible while the relay is still alive, so flush() alone was enough to get it
    // through.
    EXPECT_EQ(target->entries().back().message, "after");
}

TEST(LogRelay, WithoutFlushTheDestructorDropsWhatIsQueued)
{
    auto target = std::make_shared<RecordingTarget>(true);
    // Held by pointer so that the destructor can be started at a chosen moment, while a second
    // thread opens the target.
    auto relay = std::make_unique<ThreadRelayLogger>(target, false);
    relay->log(3, "", "f", 0, "in progress");
    ASSERT_TRUE(target->waitFor(1));
    for (int i = 0; i < 100; ++i)
        relay->log(3, "", "f", i, std::to_string(i));
    // The destructor sets the stop at once and then waits for the record in progress.
    std::thread opener([&] {
        // The delay lets reset() set the stop first. If the target opened earlier, the worker
        // could go on to relay queued records and the comparison at the end would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        target->open();
    });
    relay.reset();
    opener.join();
    EXPECT_EQ(messages(target->entries()), std::vector<std::string>{"in progress"});
}

TEST(LogRelay, EightProducersEachRecordOnceAndInOrderPerLevel)
{
    constexpr int PRODUCERS = 8, PER_PRODUCER = 10000;
    auto target = std::make_shared<RecordingTarget>();
    {
        ThreadRelayLogger relay(target, true);
        std::vector<std::thread> producers;
        for (int p = 0; p < PRODUCERS; ++p)
            producers.emplace_back([&relay, p] {
                for (int i = 0; i < PER_PRODUCER; ++i) {
                    const int level = i % 7 == 6 ? 11 : i % 7;  // 0..5 and one outside
                    // The text carries the producer and the line its running number, so the two
                    // together identify a record uniquely.
                    relay.log(level, std::to_string(p), "producer.cpp", i, std::to_string(i));
                }
            });
        // The producers are joined inside the block, so no thread still calls log when the relay
        // is destroyed.
        for (auto& t : producers)
            t.join();
    }
    const std::vector<Entry> got = target->entries();
    ASSERT_EQ(got.size(), size_t{PRODUCERS} * PER_PRODUCER);
    std::vector<std::vector<bool>> seen(PRODUCERS, std::vector<bool>(PER_PRODUCER));
    std::map<std::pair<int, int>, int> lastLine;  // (producer, level) -> last line relayed
    for (const Entry& e : got) {
        const int p = std::stoi(e.text);
        ASSERT_FALSE(seen[p][e.line]) << "twice: " << p << ":" << e.line;
        seen[p][e.line] = true;
        ASSERT_EQ(e.message, std::to_string(e.line));
        auto [it, fresh] = lastLine.try_emplace({p, e.level}, e.line);
        if (!fresh) {
            ASSERT_LT(it->second, e.line) << "producer " << p << " level " << e.level;
            it->second = e.line;
        }
    }
}

namespace {

// Holds the last reference to its relay and drops it inside log.
class DroppingTarget : public Logger {
public:
    // The relay holds this target and the target holds the relay, a cycle that lasts until log
    // resets this pointer.
    std::shared_ptr<Logger> relay;
    std::atomic<int> calls{0};
    void log(int, const std::string&, const std::string&, int, const std::string& message) override
    {
        ++calls;
        if (message == "drop")
            relay.reset();  // destroys the relay on its own worker
    }
};

// Stores the record first and throws afterwards, so a test can see that the failing record did
// arrive.
class ThrowingTarget : public RecordingTarget {
public:
    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override
    {
        RecordingTarget::log(level, text, file, line, message);
        if (message == "throw")
            throw std::runtime_error("target failed");
    }
};

} // namespace

TEST(LogRelay, ATargetThatDropsTheLastReferenceOrThrowsDoesNotStopIt)
{
    auto dropping = std::make_shared<DroppingTarget>();
    // Watches the target's lifetime without prolonging it.
    const std::weak_ptr<DroppingTarget> watch = dropping;
    {
        auto relay = std::make_shared<ThreadRelayLogger>(dropping, true);
        dropping->relay = relay;
        relay->log(2, "", "f", 1, "drop");
        for (int i = 0; i < 5; ++i)
            relay->log(2, "", "f", 2, "after");
    }
    // With the test's own reference gone, the target can now be kept alive only from the relay's
    // side.
    dropping.reset();
    // The worker finishes alone and releases the target last.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // There is no thread here to join, so the end is awaited by polling, for at most 10 seconds.
    while (!watch.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());

    auto throwing = std::make_shared<ThrowingTarget>();
    {
        ThreadRelayLogger relay(throwing, true);
        relay.log(1, "", "f", 1, "throw");
        ASSERT_TRUE(throwing->waitFor(1));
        // This record gets through only if the worker survived the exception.
        relay.log(1, "", "f", 2, "next");
    }
    EXPECT_EQ(messages(throwing->entries()), (std::vector<std::string>{"throw", "next"}));
}

TEST(LogAdapter, MapsLevelsIntoTheModelLog)
{
    host::testkit::LogCapture log;
    Tz::LogAdapter adapter;
    // Indexed by the relay's level: 0 and 1 both become 1, and 2 to 5 become 3, 5, 7 and 8.
    const int expected[] = {1, 1, 3, 5, 7, 8};
    for (int level = 0; level <= 5; ++level)
        adapter.log(level, "ignored", "Listener.cpp", 100 + level, "level " + std::to_string(level));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 6u);
    for (int level = 0; level <= 5; ++level) {
        EXPECT_EQ(records[level].level, expected[level]);
        EXPECT_EQ(records[level].text, Kr_1_1::String("level " + std::to_string(level)));
        EXPECT_EQ(records[level].source, Kr_1_1::String(L"Listener.cpp"));
        EXPECT_EQ(records[level].line, 100 + level);
        EXPECT_TRUE(records[level].function.isNull()) << "the text argument is not passed on";
    }

    log.clear();
    adapter.log(-1, "", "Listener.cpp", 7, "odd level");
    EXPECT_TRUE(log.expectOne(1, L"Loglevel definition missing", L"Tz::LogAdapter::log", 31));
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].source, Kr_1_1::String(L"LogAdapter"));
    EXPECT_EQ(log.records()[1].text, Kr_1_1::String(L"odd level"));
    EXPECT_EQ(log.records()[1].level, 1);

    log.clear();
    // The bytes are UTF-8 and must be decoded as such, not widened one by one. The literal is
    // split after \x9f because the "e" that follows would otherwise be read as part of the hex
    // escape.
    adapter.log(3, "", "x.cpp", 1, "Au\xc3\x9f" "enwand \xe2\x9c\x93");
    adapter.log(3, "", "x.cpp", 2, "");
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(std::wstring(log.records()[0].text.c_str()), std::wstring(L"Au\u00dfenwand \u2713"));
    EXPECT_TRUE(log.records()[1].text.isEmpty());
    // An empty message stays an empty string and does not turn into a null one.
    EXPECT_FALSE(log.records()[1].text.isNull());
}

TEST(LogAdapter, BehindARelayAsTheCameraListenersUseIt)
{
    host::testkit::LogCapture log;
    {
        // The relay is the adapter's sole owner. Leaving the block flushes both records into the
        // log before they are looked up.
        const std::shared_ptr<Logger> relay =
            std::make_shared<ThreadRelayLogger>(std::make_shared<Tz::LogAdapter>(), true);
        relay->log(4, "", "ColorPictureListener.cpp", 12, "picture 1");
        relay->log(0, "", "ColorPictureListener.cpp", 13, "picture 2 invalid");
    }
    // Level 4 arrives as 7 and level 0 as 1; the function is null because the adapter does not
    // pass one on.
    EXPECT_TRUE(log.expectOne(7, L"picture 1", Kr_1_1::String(), 12));
    EXPECT_TRUE(log.expectOne(1, L"picture 2 invalid", Kr_1_1::String(), 13));
}
