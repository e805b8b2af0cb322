// Benchmarks of the host stand-in. Each section measures one subsystem against the standard
// facility it stands in for, in the same run.
#include "host/base/BaseNode.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// ---------------------------------------------------------------------------------------
// Reference counting: SmartPtr copy and release against std::shared_ptr.
// ---------------------------------------------------------------------------------------
namespace refcount {

struct Node : Kr_1_1::BaseNode {
    int payload = 0;
};

void SmartPtrCopyRelease(benchmark::State& state)
{
    static Kr_1_1::SmartPtr<Node> shared;
    if (state.thread_index() == 0)
        shared = new Node;
    for (auto _ : state) {
        Kr_1_1::SmartPtr<Node> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
    if (state.thread_index() == 0)
        shared = nullptr;
    state.SetItemsProcessed(state.iterations());
}

void SharedPtrCopyRelease(benchmark::State& state)
{
    static std::shared_ptr<Node> shared;
    if (state.thread_index() == 0)
        shared = std::make_shared<Node>();
    for (auto _ : state) {
        std::shared_ptr<Node> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
    if (state.thread_index() == 0)
        shared.reset();
    state.SetItemsProcessed(state.iterations());
}

// A batch of copies held at once, then dropped: the count climbs and falls by 64.
void SmartPtrBatch(benchmark::State& state)
{
    Kr_1_1::SmartPtr<Node> p(new Node);
    std::vector<Kr_1_1::SmartPtr<Node>> batch;
    batch.reserve(64);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            batch.push_back(p);
        batch.clear();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void SharedPtrBatch(benchmark::State& state)
{
    auto p = std::make_shared<Node>();
    std::vector<std::shared_ptr<Node>> batch;
    batch.reserve(64);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            batch.push_back(p);
        batch.clear();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK(SmartPtrCopyRelease);
BENCHMARK(SharedPtrCopyRelease);
BENCHMARK(SmartPtrCopyRelease)->Threads(8)->UseRealTime();
BENCHMARK(SharedPtrCopyRelease)->Threads(8)->UseRealTime();
BENCHMARK(SmartPtrBatch);
BENCHMARK(SharedPtrBatch);

} // namespace refcount

BENCHMARK_MAIN();
