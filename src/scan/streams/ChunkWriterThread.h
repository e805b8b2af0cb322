#pragma once
// Writes byte chunks to output streams on a thread of its own, so that the stream writers code
// the next chunk while the previous one goes out.
//
// Chunks are written strictly in the order they were added, across all streams. The queue is
// bounded: addChunk waits while more than five chunks are pending (at most six queued). A write
// that leaves its stream not good sets the error state 18; from then on nothing more is
// written, addChunk refuses new chunks (the caller keeps the bytes) and flush returns at once.
// The streams are not owned and must outlive their chunks: flush before closing one.
//
// Without a running writer thread nothing would ever drain the queue: a wait that could then
// never end sets the error state 18 instead.
#include "host/model/IOResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace Tz {

class ChunkWriterThread {
public:
    ChunkWriterThread();
    ~ChunkWriterThread();
    ChunkWriterThread(const ChunkWriterThread&) = delete;
    ChunkWriterThread& operator=(const ChunkWriterThread&) = delete;

    // std::logic_error "Thread already running!" when a thread exists; std::system_error when
    // none can be made.
    void start();
    // Takes the bytes over (the vector is left empty); refused (bytes kept) after an error.
    void addChunk(std::ostream& stream, std::vector<unsigned char>& bytes);
    // Returns when no chunk is pending or the error state is set.
    void flush();
    // 0, or 18 once a write failed.
    IOMessages::IOResult getErrorState() const noexcept { return errorState_.load(); }
    int pendingChunks() const noexcept { return pending_.load(); }

    static constexpr int MAX_WAITING = 5;

private:
    struct Chunk {
        std::ostream* stream;
        std::vector<unsigned char> bytes;
    };

    void run();
    void stop();
    // Whether a wait for the queue can still end; sets the error state when it cannot.
    bool drainable();

    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> stopped_{true};
    std::mutex mutex_;
    std::condition_variable work_;     // the writer waits for chunks or the stop
    std::condition_variable drained_;  // producers wait for room, flush for the empty queue
    std::deque<Chunk> queue_;
    std::atomic<int> errorState_{0};
    std::atomic<int> pending_{0};
};

} // namespace Tz
