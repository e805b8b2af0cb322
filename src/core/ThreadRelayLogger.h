#pragma once
// A logger that queues each record and hands it to a target logger on a worker thread of its
// own, so callers never wait for the target.
//
// Records leave by level rank: levels outside 0..5 first, then 5, 4, ... 0; records of one
// rank in the order they arrived. A relay made with flush true hands every queued record to
// the target before its destructor returns; with flush false the destructor only waits for
// the record in progress and drops the rest.
//
// The target may drop the last reference to its own relay inside log(): the destructor then
// runs on the worker and leaves the worker to finish alone. A target's exception is caught on
// the worker; that record is lost and relaying goes on.
#include "core/Logger.h"

#include <memory>

namespace logging {

class ThreadRelayLogger : public Logger {
public:
    // Starts the worker; std::system_error when the thread cannot be started.
    ThreadRelayLogger(std::shared_ptr<Logger> target, bool flush);
    ~ThreadRelayLogger() override;
    ThreadRelayLogger(const ThreadRelayLogger&) = delete;
    ThreadRelayLogger& operator=(const ThreadRelayLogger&) = delete;

    // Returns once every record queued before the call has been handed on and let go (at once
    // when called by the target, on the worker).
    void flush();

    // Queues a copy of the record and returns at once. Any thread.
    void log(int level, const std::string& text, const std::string& file, int line,
             const std::string& message) override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace logging
