// The chunk writer thread: order, back-pressure, a failing stream, start twice, flush.
#include "scan/streams/ChunkWriterThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Tz {
namespace {

using namespace std::chrono_literals;

// Gives the text as a byte vector. Callers keep the result in a named variable because addChunk
// changes the vector it is given: an accepted chunk leaves it empty, a refused one leaves it as it
// was.
std::vector<unsigned char> chunk(const std::string& s) { return {s.begin(), s.end()}; }

// Holds every write until released; counts the writes that have started and ended.
class GateBuf : public std::streambuf {
public:
    void release()
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a write between testing open_ and going to sleep can't miss
        // the notification. It is never cleared, so after one release later writes pass straight
        // through.
        open_ = true;
        cv_.notify_all();
    }
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::string data;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Counted before the lock and the wait, so a test can see that the writer is inside a
        // write while the gate still holds it there.
        ++started;
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
        data.append(s, static_cast<size_t>(n));
        ++finished;
        return n;
    }
    // Reports success for a single character without storing it; data grows only through xsputn.
    int_type overflow(int_type c) override { return c; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Fails every write.
class BrokenBuf : public std::streambuf {
public:
    std::atomic<int> writes{0};

protected:
    // Accepting 0 bytes of a non-empty write makes ostream::write set badbit on the stream.
    std::streamsize xsputn(const char*, std::streamsize) override
    {
        ++writes;
        return 0;
    }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(ChunkWriterThread, SeventhChunkWaitsForTheFirstWrite)
{
    GateBuf gate;
    std::ostream os(&gate);
    ChunkWriterThread w;
    w.start();
    for (int i = 0; i < 6; ++i) {
        auto b = chunk(std::string(1, char('a' + i)));
        w.addChunk(os, b);
        EXPECT_TRUE(b.empty());
    }
    // The first write has begun and is held; six chunks are pending.
    while (gate.started.load() == 0)
        std::this_thread::sleep_for(1ms);
    // The chunk held in its write still counts as pending: 6 is that one plus five waiting behind
    // it.
    EXPECT_EQ(w.pendingChunks(), 6);
    std::atomic<bool> added{false};
    // This addChunk has to block, so it runs on its own thread. launch::async rules out a deferred
    // call, for which wait_for would not return timeout.
    auto seventh = std::async(std::launch::async, [&] {
        auto b = chunk("g");
        w.addChunk(os, b);
        added = true;
    });
    EXPECT_EQ(seventh.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(added.load());
    EXPECT_EQ(gate.finished.load(), 0);
    gate.release();
    seventh.get();
    EXPECT_TRUE(added.load());
    // At least 1, since the writer may finish further chunks between the release and this check.
    EXPECT_GE(gate.finished.load(), 1);
    w.flush();
    // data is read without the gate's mutex, so this must come after flush, when no write is left
    // to run.
    EXPECT_EQ(gate.data, "abcdefg");
    EXPECT_EQ(w.getErrorState(), 0);
    EXPECT_EQ(w.pendingChunks(), 0);
}

TEST(ChunkWriterThread, FailingStreamStopsTheWriter)
{
    BrokenBuf broken;
    std::ostream os(&broken);
    ChunkWriterThread w;
    w.start();
    auto first = chunk("xyz");
    w.addChunk(os, first);
    w.flush();  // returns once the error is set
    EXPECT_EQ(w.getErrorState(), 18);
    EXPECT_EQ(broken.writes.load(), 1);
    auto later = chunk("later");
    // With the error set, neither call may wait for a queue that will not move again; the time
    // limit catches a wait that ends late.
    const auto t0 = std::chrono::steady_clock::now();
    w.addChunk(os, later);
    w.flush();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_EQ(later.size(), 5u);  // refused: the caller keeps its bytes
    EXPECT_EQ(broken.writes.load(), 1);
}

TEST(ChunkWriterThread, ChunksQueuedBehindAFailureStayUnwritten)
{
    // Queue three chunks before the writer meets the broken stream; the later two are dropped
    // by the destructor, never written.
    GateBuf gate;
    std::ostream good(&gate);
    BrokenBuf broken;
    std::ostream bad(&broken);
    std::stringstream after;
    {
        ChunkWriterThread w;
        w.start();
        auto a = chunk("a");
        w.addChunk(good, a);
        // Once "a" is inside its write, the next two chunks are sure to queue behind it, and the
        // failure can't come before both have been accepted.
        while (gate.started.load() == 0)
            std::this_thread::sleep_for(1ms);
        auto b = chunk("b"), c = chunk("c");
        w.addChunk(bad, b);
        w.addChunk(after, c);
        gate.release();
        w.flush();
        EXPECT_EQ(w.getErrorState(), 18);
        // Of three chunks, "a" is written and "b" has failed and is no longer counted, which
        // leaves "c".
        EXPECT_EQ(w.pendingChunks(), 1);
    }
    EXPECT_EQ(gate.data, "a");
    EXPECT_EQ(after.str(), "");
}

TEST(ChunkWriterThread, StartTwiceThrows)
{
    ChunkWriterThread w;
    w.start();
    try {
        w.start();
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Thread already running!");
    }
}

TEST(ChunkWriterThread, FlushOfAnEmptyQueueReturnsAtOnce)
{
    ChunkWriterThread w;
    w.start();
    const auto t0 = std::chrono::steady_clock::now();
    w.flush();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
    // Without a thread, a wait that could never end reports the failure instead.
    ChunkWriterThread idle;
    std::ostringstream os;
    auto b = chunk("x");
    idle.addChunk(os, b);
    // idle was never started, so nothing can empty its queue; flush has to set the error and
    // return.
    idle.flush();
    EXPECT_EQ(idle.getErrorState(), 18);
    EXPECT_EQ(os.str(), "");
}

TEST(ChunkWriterThread, TwoStreamsInProducerOrder)
{
    struct Recorder : std::streambuf {
        std::mutex* m;
        std::string* log;
        char tag;
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            // Held over both appends so that a tag and its bytes stay together in the log shared
            // by the two recorders.
            std::lock_guard lock(*m);
            log->push_back(tag);
            log->append(s, static_cast<size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override { return c; }
    };
    std::mutex m;
    std::string log;
    Recorder ra, rb;
    // The recorders' pointers and tags have no initial values, so they must be set before the
    // first write reaches either stream.
    ra.m = rb.m = &m;
    ra.log = rb.log = &log;
    ra.tag = 'A';
    rb.tag = 'B';
    std::ostream a(&ra), b(&rb);
    ChunkWriterThread w;
    w.start();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        // Gives an uneven pattern: 0 goes to b, 1 and 2 to a, 3 to b, so the log begins
        // "B0;A1;A2;B3;".
        const bool toA = (i * 7) % 3 != 0;
        const std::string text = std::to_string(i) + ";";
        auto bytes = chunk(text);
        w.addChunk(toA ? a : b, bytes);
        expected += (toA ? 'A' : 'B') + text;
    }
    // Flush before taking m: the writer needs m inside xsputn, so holding it here would leave both
    // threads waiting.
    w.flush();
    std::lock_guard lock(m);
    EXPECT_EQ(log, expected);
}

} // namespace
} // namespace Tz
