#pragma once
// The application's queue of work for its UI thread. The stand-in has no UI thread: queued
// functors run when host::drainUiQueue() is called (the tests, or a host loop), in order, on
// the calling thread, each under a hold on the context it was queued with.
#include "host/base/BaseNode.h"
#include "host/model/ModelContext.h"
#include "host/services/Functor.h"

#include <cstddef>

namespace Tz {

class DelayedAppInterfaceOperations {
public:
    // Queues the functor (null is ignored). With `hold` the functor runs under an exclusive
    // hold on `context` (a null context: no hold).
    void delayOperation(Kr_1_1::SmartPtr<GenericFunctor> functor, bool hold,
                        Kr_1_1::SmartPtr<ModelContext> context);
    // Queued and not yet run.
    size_t pendingCount() const;

    // The application record's queue; null while the application has none
    // (host::setUiQueueAvailable(false)).
    static DelayedAppInterfaceOperations* get();
};

} // namespace Tz

namespace host {

// Runs every queued functor, also those queued while draining; returns how many ran. A
// functor's exception is logged (level 1) and the drain goes on.
size_t drainUiQueue();
// Whether the application offers a UI queue (true at start). Turning it off drops nothing:
// what is queued waits for the next drain.
void setUiQueueAvailable(bool available);

} // namespace host
