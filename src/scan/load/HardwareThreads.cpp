/*
 * Gives the thread count for parallel work: a positive override wins, else the machine's count, or
 * 1 when the library reports 0.
 */
#include "scan/load/HardwareThreads.h"

#include <atomic>
#include <thread>

namespace Tz {

namespace {
std::atomic<int> overrideCount{0};
} // namespace

int hardwareThreadCount()
{
    const int n = overrideCount.load();
    if (n > 0)
        return n;
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

void setHardwareThreadCountForTest(int n) { overrideCount.store(n > 0 ? n : 0); }

} // namespace Tz
