/*
 * Passes byte chunks from callers to one writer thread through a queue guarded by mutex_. addChunk
 * appends and signals work_; run writes the front chunk and signals drained_, on which addChunk
 * and flush wait. pending_ still counts the chunk being written, because it drops only after the
 * write.
 */
#include "scan/streams/ChunkWriterThread.h"

#include <stdexcept>
#include <system_error>

namespace Tz {

ChunkWriterThread::ChunkWriterThread() = default;

ChunkWriterThread::~ChunkWriterThread()
{
    // Joins first, so a write in progress ends before the queue goes; chunks not yet started are
    // dropped.
    stop();
    std::lock_guard lock(mutex_);
    queue_.clear();
    pending_.store(0);
}

void ChunkWriterThread::start()
{
    if (thread_ || !stopped_.load())
        throw std::logic_error("Thread already running!");
    // Cleared before the thread exists, because run would leave its loop at once if it still read
    // true.
    stopped_.store(false);
    errorState_.exchange(0);
    try {
        thread_ = std::make_unique<std::thread>(&ChunkWriterThread::run, this);
    } catch (...) {
        stopped_.store(true);
        throw;
    }
}

void ChunkWriterThread::stop()
{
    {
        // The flag changes under the lock, so run cannot test it, miss the notification and then
        // sleep for good.
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    work_.notify_all();
    drained_.notify_all();
    if (thread_) {
        if (thread_->joinable())
            thread_->join();
        thread_.reset();
    }
}

void ChunkWriterThread::run()
{
    std::unique_lock lock(mutex_);
    while (!stopped_.load()) {
        if (errorState_.load() != 0)
            break;
        if (queue_.empty()) {
            work_.wait(lock, [this] { return stopped_.load() || !queue_.empty(); });
            continue;
        }
        // Only this thread removes chunks, and appending to a deque keeps the front in place,
        // so the front stays valid while the lock is given up for the write.
        Chunk& front = queue_.front();
        lock.unlock();
        bool good = false;
        // An exception leaving the thread function would end the program, so it counts as a failed
        // write.
        try {
            front.stream->write(reinterpret_cast<const char*>(front.bytes.data()),
                                static_cast<std::streamsize>(front.bytes.size()));
            good = front.stream->good();
        } catch (...) {
            good = false;
        }
        lock.lock();
        // Set under the same lock as the count below, so a woken waiter sees both changes
        // together.
        if (!good)
            errorState_.exchange(18);
        queue_.pop_front();
        pending_.fetch_sub(1);
        lock.unlock();
        drained_.notify_all();
        lock.lock();
    }
    lock.unlock();
    drained_.notify_all();
}

bool ChunkWriterThread::drainable()
{
    if (thread_ && !stopped_.load())
        return true;
    errorState_.exchange(18);
    return false;
}

void ChunkWriterThread::addChunk(std::ostream& stream, std::vector<unsigned char>& bytes)
{
    std::unique_lock lock(mutex_);
    // Six chunks can be queued before start; the seventh would wait, and drainable turns that into
    // error 18.
    while (pending_.load() > MAX_WAITING && errorState_.load() == 0) {
        if (!drainable())
            break;
        drained_.wait(lock);
    }
    if (errorState_.load() != 0)
        return;
    pending_.fetch_add(1);
    queue_.push_back(Chunk{&stream, {}});
    queue_.back().bytes.swap(bytes);
    lock.unlock();
    work_.notify_one();
}

void ChunkWriterThread::flush()
{
    std::unique_lock lock(mutex_);
    while (pending_.load() != 0 && errorState_.load() == 0) {
        if (!drainable())
            break;
        drained_.wait(lock);
    }
}

} // namespace Tz
