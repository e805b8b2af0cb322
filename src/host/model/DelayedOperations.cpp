/*
 * Keeps one process-wide queue of functors, run later in order of arrival by whichever thread
 * drains it. Appending, counting and removing entries all go through the queue's mutex, while each
 * functor runs with that mutex released. The availability flag is independent of the entries: it
 * only decides whether callers are given the object through which they queue work.
 */
#include "host/model/DelayedOperations.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

namespace Tz {

namespace {

struct Entry {
    Kr_1_1::SmartPtr<GenericFunctor> functor;
    bool hold = false;
    Kr_1_1::SmartPtr<ModelContext> context;
};

struct Queue {
    std::mutex mutex;
    std::deque<Entry> entries;
    std::atomic<bool> available{true};
    DelayedAppInterfaceOperations operations;
};

Queue& queue()
{
    static Queue* q = new Queue();  // never destroyed: functors may be queued at exit
    return *q;
}

} // namespace

void DelayedAppInterfaceOperations::delayOperation(Kr_1_1::SmartPtr<GenericFunctor> functor, bool hold,
                                                   Kr_1_1::SmartPtr<ModelContext> context)
{
    if (!functor)
        return;
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.entries.push_back(Entry{std::move(functor), hold, std::move(context)});
}

size_t DelayedAppInterfaceOperations::pendingCount() const
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.entries.size();
}

DelayedAppInterfaceOperations* DelayedAppInterfaceOperations::get()
{
    Queue& q = queue();
    return q.available.load() ? &q.operations : nullptr;
}

} // namespace Tz

namespace host {

size_t drainUiQueue()
{
    Tz::Queue& q = Tz::queue();
    size_t ran = 0;
    for (;;) {
        // Each round takes one entry out under the mutex and runs it after the inner block has
        // released it. A functor may therefore call delayOperation, which locks the same
        // non-recursive mutex, and what it adds is picked up by a later round of this loop.
        Tz::Entry e;
        {
            std::lock_guard lock(q.mutex);
            if (q.entries.empty())
                return ran;
            e = std::move(q.entries.front());
            q.entries.pop_front();
        }
        try {
            if (e.hold && e.context) {
                Tz::AllocMain hold(true, e.context);
                e.functor->run();
            } else {
                e.functor->run();
            }
        } catch (const std::exception& ex) {
            Tz::Models::logMsgOnline(log::Error, ex.what(), __FILE__, __LINE__, "host::drainUiQueue");
        } catch (...) {
            Tz::Models::logMsgOnline(log::Error, "Unknown exception in a UI functor.", __FILE__, __LINE__,
                                     "host::drainUiQueue");
        }
        // Reached after an exception too, so a functor that threw is counted as run.
        ++ran;
    }
}

void setUiQueueAvailable(bool available) { Tz::queue().available.store(available); }

} // namespace host
