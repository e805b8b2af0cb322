// The log relay's callers against the cheapest queue they could share, in the same run: 8
// threads log 10^5 records each (three 40-byte strings) into a relay with a counting target,
// and the same threads append the same records to a std::mutex-guarded std::vector.
//   rate      log() calls per second of all producers together
//   baseline  appends per second into the guarded vector
//   ratio     rate / baseline (the relay's call costs at most twice the append: >= 0.5)
//   drain_rate records per second that reached the target, from the first call to the last
//              record relayed
#include "core/ThreadRelayLogger.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 8;
constexpr int PER_THREAD = 100000;

const std::string TEXT(40, 't'), FILE_NAME(40, 'f'), MESSAGE(40, 'm');

class CountingTarget : public logging::Logger {
public:
    void log(int, const std::string&, const std::string&, int, const std::string&) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> count{0};
};

struct Record {
    int level;
    std::string text, file;
    int64_t line;
    std::string message;
};

using Clock = std::chrono::steady_clock;

// Seconds from the common start until every producer has made its calls.
template <class Call>
double produce(Call call)
{
    std::barrier start(THREADS + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < PER_THREAD; ++i)
                call(t, i);
        });
    start.arrive_and_wait();
    const auto begin = Clock::now();
    for (auto& th : threads)
        th.join();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

void BM_RelayLog(benchmark::State& state)
{
    double relaySeconds = 0, baseSeconds = 0, drainSeconds = 0;
    for (auto _ : state) {
        auto target = std::make_shared<CountingTarget>();
        const auto begin = Clock::now();
        {
            logging::ThreadRelayLogger relay(target, true);
            relaySeconds += produce([&](int t, int i) { relay.log(t % 6, TEXT, FILE_NAME, i, MESSAGE); });
        }
        drainSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
        if (target->count.load() != uint64_t{THREADS} * PER_THREAD)
            state.SkipWithError("records lost");

        std::mutex mutex;
        std::vector<Record> queue;
        baseSeconds += produce([&](int t, int i) {
            Record r{t % 6, TEXT, FILE_NAME, i, MESSAGE};
            std::lock_guard lock(mutex);
            queue.push_back(std::move(r));
        });
        benchmark::DoNotOptimize(queue.data());
    }
    const double calls = double(state.iterations()) * THREADS * PER_THREAD;
    state.counters["rate"] = calls / relaySeconds;
    state.counters["baseline"] = calls / baseSeconds;
    state.counters["ratio"] = baseSeconds / relaySeconds;
    state.counters["drain_rate"] = calls / drainSeconds;
    state.counters["ns_per_log"] = relaySeconds / calls * THREADS * 1e9;
    state.counters["ns_per_append"] = baseSeconds / calls * THREADS * 1e9;
}

} // namespace

BENCHMARK(BM_RelayLog)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
