#pragma once
// The application's UI queue as a test drives it: run what was queued, or take the queue away
// so that callers run their UI work inline.
#include "host/model/DelayedOperations.h"

namespace host::testkit {

inline size_t drainUiQueue() { return host::drainUiQueue(); }
inline void setUiQueueAvailable(bool available) { host::setUiQueueAvailable(available); }

// Without a UI queue for a scope; the queue is back at its end.
class NoUiQueueScope {
public:
    NoUiQueueScope() { host::setUiQueueAvailable(false); }
    ~NoUiQueueScope() { host::setUiQueueAvailable(true); }
    NoUiQueueScope(const NoUiQueueScope&) = delete;
    NoUiQueueScope& operator=(const NoUiQueueScope&) = delete;
};

} // namespace host::testkit
