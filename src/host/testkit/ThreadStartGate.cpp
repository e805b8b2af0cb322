/*
 * Switches the host's hold on new threads on at construction and off once, by release() or the
 * destructor, whichever comes first.
 */
#include "host/testkit/ThreadStartGate.h"

#include "host/platform/Threads.h"

namespace host::testkit {

ThreadStartGate::ThreadStartGate() { host::setNewThreadsHeld(true); }

ThreadStartGate::~ThreadStartGate() { release(); }

void ThreadStartGate::release()
{
    if (held_)
        host::setNewThreadsHeld(false);
    held_ = false;
}

} // namespace host::testkit
