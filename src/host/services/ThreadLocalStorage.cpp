/*
 * Holds one ThreadData per thread behind two switches: an atomic one shared by all threads and one
 * of the calling thread's own.
 */
#include "host/services/ThreadLocalStorage.h"

#include <atomic>

namespace {

std::atomic<bool> storageOn{true};
// Per thread, so a new thread starts with its data on.
thread_local bool dataOn = true;
thread_local Tz::ThreadData threadData;

} // namespace

namespace Tz {

ThreadData::Data* ThreadData::getData() { return dataOn ? &data_ : nullptr; }

ThreadData* ThreadLocalStorage::the()
{
    return storageOn.load(std::memory_order_acquire) ? &threadData : nullptr;
}

} // namespace Tz

namespace host {

void setThreadLocalStorageAvailable(bool on) { storageOn.store(on, std::memory_order_release); }
void setThreadDataAvailable(bool on) { dataOn = on; }

} // namespace host
