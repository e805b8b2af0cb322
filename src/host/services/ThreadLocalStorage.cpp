#include "host/services/ThreadLocalStorage.h"

#include <atomic>

namespace {

std::atomic<bool> storageOn{true};
thread_local bool dataOn = true;
thread_local Tz::ThreadData data;

} // namespace

namespace Tz {

ThreadLocalStorage* ThreadLocalStorage::the()
{
    static ThreadLocalStorage instance;
    return storageOn.load(std::memory_order_acquire) ? &instance : nullptr;
}

ThreadData* ThreadLocalStorage::getData() { return dataOn ? &data : nullptr; }

} // namespace Tz

namespace host {

void setThreadLocalStorageAvailable(bool on) { storageOn.store(on, std::memory_order_release); }
void setThreadDataAvailable(bool on) { dataOn = on; }

} // namespace host
