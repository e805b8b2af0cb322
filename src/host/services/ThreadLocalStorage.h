#pragma once
// Per-thread data of the host. The stand-in never sets the markers itself: the host's loader
// and tests do.
namespace Tz {

struct ThreadData {
    int loaderMarker = 0;  // a count: non-zero while the thread loads
    int threadFlag = 0;
};

class ThreadLocalStorage {
public:
    // Null while a test has switched the storage off.
    static ThreadLocalStorage* the();
    // The calling thread's data, made on first use; null while a test has switched it off
    // for this thread.
    ThreadData* getData();

private:
    ThreadLocalStorage() = default;
};

} // namespace Tz

namespace host {

// Test control: the() gives null while off (process-wide).
void setThreadLocalStorageAvailable(bool on);
// Test control: getData() gives null on the calling thread while off.
void setThreadDataAvailable(bool on);

} // namespace host
