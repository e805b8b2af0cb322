#pragma once
// Per-thread data of the host: ThreadLocalStorage::the()->getData(). The stand-in never sets
// the markers itself: the host's loader and tests do.
#include "host/base/PointTypes.h"

namespace Tz {

class ThreadData {
public:
    struct Data {
        int loaderMarker = 0;  // a count: non-zero while the thread loads
        int threadFlag = 0;
        // A point the thread fills and hands out by reference until its next call.
        Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> scratchPoint;
    };

    // Null on the calling thread while a test has switched its data off.
    Data* getData();

private:
    Data data_;
};

class ThreadLocalStorage {
public:
    // The calling thread's record, made on first use; null while a test has switched the
    // storage off.
    static ThreadData* the();
};

} // namespace Tz

namespace host {

// Test control: the() gives null on every thread while off.
void setThreadLocalStorageAvailable(bool on);
// Test control: getData() gives null on the calling thread while off.
void setThreadDataAvailable(bool on);

} // namespace host
