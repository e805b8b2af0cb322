// The point-data lock against std::shared_mutex, uncontended, in the same run: one
// acquisition and release per iteration on one thread.
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"

#include <benchmark/benchmark.h>

#include <shared_mutex>

namespace {

using Mode = Tz::PtDataAccess::LockAccessMode;

void PtDataScanAcquireRelease(benchmark::State& state)
{
    const auto mode = static_cast<Mode>(state.range(0));
    auto scan = Kr_1_1::makeSmart<Tz::PtDataScan>();
    for (auto _ : state) {
        scan->acquireLock(mode);
        scan->releaseLock(mode);
    }
    state.SetItemsProcessed(state.iterations());
}

// The scope lock as the library builds it (lock mode 0: acquire, no try).
void PtDataAccessLockScope(benchmark::State& state)
{
    const auto mode = static_cast<Mode>(state.range(0));
    auto scan = Kr_1_1::makeSmart<Tz::PtDataScan>();
    for (auto _ : state) {
        Tz::PtDataAccessLock lock(scan, mode, 0);
        benchmark::DoNotOptimize(lock.locked);
    }
    state.SetItemsProcessed(state.iterations());
}

void SharedMutexExclusive(benchmark::State& state)
{
    std::shared_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

void SharedMutexShared(benchmark::State& state)
{
    std::shared_mutex m;
    for (auto _ : state) {
        m.lock_shared();
        m.unlock_shared();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(PtDataScanAcquireRelease)->Arg(0)->Arg(1);
BENCHMARK(PtDataAccessLockScope)->Arg(0)->Arg(1);
BENCHMARK(SharedMutexExclusive);
BENCHMARK(SharedMutexShared);

BENCHMARK_MAIN();
