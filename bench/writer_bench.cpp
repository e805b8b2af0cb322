// The scan data writer on a tmpfs (/dev/shm), each against its baseline of the same run.
//
// RawPlainWrite / RawPlainWriteSha: 256 MiB in 64 KiB blocks through std::ofstream::write,
//   the second also hashing every block in memory with one SHA-256.
// RawWriter/<hashing>: the same bytes as raw appends of the writer (streams of 8 MiB), with
//   on-the-fly hashing off (0) or on (1). Targets: <= 1.1 x RawPlainWrite (0) and
//   <= 1.1 x RawPlainWriteSha (1).
// FramedBaseline / FramedWriter: 1 KiB bus messages, marshalled into a processor that writes
//   each frame with std::ofstream::write, and framed by the writer. Target: <= 1.3 x.
// AppendLines: mode-0 lines of 2 x 5000 points through append; counters points_per_s, x_rate
//   (multiples of the recording rate 976,562.5 points/s; target >= 10) and stats_share (the
//   time the statistics alone take for the same values, as a share of the whole).
#include "synthetic/ScanLineGenerator.h"

#include "bus/VarnelBusLiteProtocol.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"

#include "host/scanner/ScannerParam.h"

#include <benchmark/benchmark.h>
#include <cryptopp/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

// A whole multiple of BLOCK, 4096 blocks, so the loops that step by BLOCK write exactly this many
// bytes. Keep it so when changing either.
constexpr uint64_t TOTAL = 256ull << 20;
constexpr size_t BLOCK = 64 << 10;
constexpr double RECORDING_RATE = 976562.5;
// fresh() and main() delete this directory with all its contents, so it must belong to this
// benchmark alone.
const std::filesystem::path ROOT = "/dev/shm/kelvo-writer-bench";

// Made once from a fixed seed, so every benchmark writes the same bytes in each run. The reference
// stays valid until the program ends.
const std::vector<uint8_t>& block()
{
    static const std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(BLOCK);
        std::mt19937 rng(5);
        for (auto& x : v)
            x = static_cast<uint8_t>(rng());
        return v;
    }();
    return b;
}

// Empties the directory, so that no iteration meets or overwrites the files of an earlier one.
// Callers pause the timer around it.
void fresh()
{
    std::filesystem::remove_all(ROOT);
    std::filesystem::create_directories(ROOT);
}

// One body for both baselines, so that they differ only in the hashing. Opening and closing the
// file are timed here.
void rawPlain(benchmark::State& state, bool sha)
{
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        std::ofstream out(ROOT / "plain", std::ios::binary);
        CryptoPP::SHA256 digest;
        for (uint64_t done = 0; done < TOTAL; done += BLOCK) {
            if (sha)
                digest.Update(block().data(), BLOCK);
            out.write(reinterpret_cast<const char*>(block().data()), BLOCK);
        }
        uint8_t d[32];
        if (sha)
            digest.Final(d);
        // Closing inside the timed part makes the flush of the stream's buffer count.
        out.close();
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

// A writer set up with a recording scan. rs is declared before writer, so it is built first, which
// the constructor needs, and is destroyed after the writer pointer is released.
struct Writer {
    explicit Writer(bool hashing, int rows = 10, int cols = 4)
        : rs(kelvo::test::makeRecordingScan(rows, cols, 0)), writer(new Tz::Scan2DataWriteInterf())
    {
        // The field has the opposite sense of the argument: hashing = true stores false.
        rs.scan->getScannerParamNonConst()->getContainer(Tz::ScannerParam::PC_FIELD)->set<bool>(129, !hashing);
        writer->setDistCalib(rs.distCalib.get());
        writer->setScanData(rs.scan.get());
        writer->setCalib(rs.calib.get());
    }
    kelvo::test::RecordingScan rs;
    Kr_1_1::SmartPtr<Tz::Scan2DataWriteInterf> writer;
};

void BM_RawPlainWrite(benchmark::State& state) { rawPlain(state, false); }
void BM_RawPlainWriteSha(benchmark::State& state) { rawPlain(state, true); }

// Times the appends and the closing of the data stream; setting up, opening and closing the writer
// lie in paused sections.
void BM_RawWriter(benchmark::State& state)
{
    const bool hashing = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        Writer w(hashing);
        if (w.writer->open(Kr_1_1::String((ROOT / "scan").string()), false) != 0)
            state.SkipWithError("open failed");
        state.ResumeTiming();
        for (uint64_t done = 0; done < TOTAL; done += BLOCK)
            w.writer->appendScanDataStream(block().data(), BLOCK, nullptr);
        // Timed because the end of the stream belongs to the cost of writing, as out.close() does
        // in rawPlain.
        w.writer->closeScanDataStream();
        state.PauseTiming();
        w.writer->close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

// With 1024 payload bytes each this makes 64 MiB of payload per iteration, without the framing.
constexpr int MESSAGES = 65536;

// The message both framed benchmarks send. It takes the first 1024 bytes of block(), so BLOCK must
// not become smaller than that, and a fixed time so that every frame is alike.
Tz::VarnelBusLiteMessage kib()
{
    Tz::VarnelBusLiteMessage m("PAD", 1024);
    std::copy(block().begin(), block().begin() + 1024, m.getData());
    m.setTime(1234);
    return m;
}

// Lets the marshaller write straight into a file stream. It keeps only a reference, so the stream
// must outlive it, and it returns false once the stream has failed.
class FileProcessor : public RawMessageProcessor {
public:
    explicit FileProcessor(std::ofstream& out) : out_(out) {}
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        return out_.good();
    }

private:
    std::ofstream& out_;
};

// Marshals the same message again and again through a FileProcessor. The stream is declared first
// and so outlives the processor and the marshaller that use it.
void BM_FramedBaseline(benchmark::State& state)
{
    const Tz::VarnelBusLiteMessage m = kib();
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        state.ResumeTiming();
        std::ofstream out(ROOT / "frames", std::ios::binary);
        FileProcessor sink(out);
        Tz::VarnelBusLiteMarshaller marshaller(sink);
        marshaller.setWriteTimeStamps(true);
        for (int i = 0; i < MESSAGES; ++i)
            marshaller.marshall(m);
        out.close();
    }
    state.SetItemsProcessed(state.iterations() * MESSAGES);
}

// The counterpart of BM_FramedBaseline with the writer doing the framing. Hashing is off because
// the baseline does not hash either.
void BM_FramedWriter(benchmark::State& state)
{
    const Tz::VarnelBusLiteMessage m = kib();
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        Writer w(false);
        if (w.writer->open(Kr_1_1::String((ROOT / "scan").string()), false) != 0)
            state.SkipWithError("open failed");
        state.ResumeTiming();
        for (int i = 0; i < MESSAGES; ++i)
            w.writer->appendScanDataStream(m);
        w.writer->closeScanDataStream();
        state.PauseTiming();
        w.writer->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MESSAGES);
}

// Appends 64 prepared lines per iteration and afterwards, with the timer paused, measures the
// statistics on the same lines. One iteration has 64 * 2 * 5000 = 640,000 points, which take
// 0.65536 s at the recording rate, so an x_rate of 10 means about 65.5 ms.
void BM_AppendLines(benchmark::State& state)
{
    constexpr int ROWS = 5000, LINES = 64;
    kelvo::test::ScanLineGenerator gen(ROWS, 2 * LINES, 0);
    std::vector<kelvo::test::ScanLineGenerator> lines;
    // Each line is a copy of the generator set to its own position, made ahead so that copying and
    // positioning stay out of the measurement.
    for (int k = 0; k < LINES; ++k) {
        lines.push_back(gen);
        lines.back().setLine(k);
    }
    double statsSeconds = 0.0, allSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fresh();
        Writer w(true, ROWS, 2 * LINES);
        w.writer->open(Kr_1_1::String((ROOT / "scan").string()), false);
        w.writer->startAppend(-1, -1);
        state.ResumeTiming();
        // Own clock readings, because the counters need the time of the appends alone, apart from
        // what the library adds up.
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& line : lines)
            w.writer->append(line);
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        // The statistics alone over the same values.
        Tz::StatisticValLimitsSetRounded<double> g, d;
        const auto s0 = std::chrono::steady_clock::now();
        // Visits all 2 * ROWS points of each line as the append does. The getters are called
        // inside the timed loop, so their cost is part of the statistics' share.
        for (const auto& line : lines)
            for (int i = 0; i < 2 * ROWS; ++i) {
                g.add(line.getPointGrey(i));
                d.add(line.getPointDistance(i) * 0.0001);
            }
        const auto s1 = std::chrono::steady_clock::now();
        // Without these two the sums would be unused and the compiler could drop the loop that is
        // being timed.
        benchmark::DoNotOptimize(g);
        benchmark::DoNotOptimize(d);
        statsSeconds += std::chrono::duration<double>(s1 - s0).count();
        allSeconds += std::chrono::duration<double>(t1 - t0).count();
        w.writer->close();
        state.ResumeTiming();
    }
    // Points of all iterations, to match allSeconds, which also adds up over all iterations.
    const double points = static_cast<double>(state.iterations()) * LINES * 2 * ROWS;
    state.counters["points_per_s"] = benchmark::Counter(points / allSeconds);
    state.counters["x_rate"] = benchmark::Counter(points / allSeconds / RECORDING_RATE);
    state.counters["stats_share"] = benchmark::Counter(statsSeconds / allSeconds);
}

} // namespace

// Benchmarks run in the order of registration, so each writer case follows right after its
// baseline. UseRealTime takes wall-clock time, which also counts waiting and work done in other
// threads.
BENCHMARK(BM_RawPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriter)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPlainWriteSha)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriter)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramedBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramedWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Written out instead of BENCHMARK_MAIN so that the directory is removed after the last run; files
// on a tmpfs would otherwise go on occupying memory.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(ROOT);
    return 0;
}
