// The stored streams from memory against the recording rate, and the chunk writer against a
// plain file write.
//
// StoredDistanceRead: DistanceCompr2Reader::next over the 10^7 cells of a scene scan's distance
// stream, held in memory. Counters "cells_per_s" and "x_rate" (multiples of 976,562.5 points
// per second; the reader must reach 50).
// StoredDistanceWrite: writeDistances of the same scan into memory through the chunk writer.
// Same counters; the writer must reach 25.
// ChunkWriterTmpfs: 256 MiB in 5,000,000-byte chunks into a file on tmpfs, through the chunk
// writer (the measured time) and, in the same iteration, with plain std::ofstream::write.
// Each chunk is copied from one buffer on the way in, as the stream writers hand them over.
// Counters "ratio" (chunk writer time / plain time, summed over the iterations; must stay at
// or below 1.2) and "ratio_best" (the same of the fastest iteration of each).
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"

#include "scan/stores/Scan2DataR.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/DistanceReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double RECORDING_RATE = 976562.5;
constexpr int ROWS = 2000, COLS = 5000;  // 10^7 cells

// The scene's distances in the store that saving writes from (the room seen along the closed
// form calibration's directions).
struct Scene {
    Kr_1_1::SmartPtr<Tz::Scan2DataR> scan;
    Kr_1_1::SmartPtr<Tz::testsupport::AnalyticCalib> calib;
};

Scene& scene()
{
    static Scene s = [] {
        Tz::Scan2DataBase::initStatics();
        Scene x;
        x.scan = Kr_1_1::SmartPtr<Tz::Scan2DataR>(new Tz::Scan2DataR);
        x.scan->validateData();
        x.scan->setScannerParam(Tz::testsupport::sceneRecord(ROWS, COLS));
        x.calib = Kr_1_1::SmartPtr<Tz::testsupport::AnalyticCalib>(new Tz::testsupport::AnalyticCalib(ROWS, COLS));
        x.scan->setCalib(Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(x.calib.get()));
        for (int col = 0; col < COLS; ++col)
            for (int row = 0; row < ROWS; ++row)
                x.scan->setDistance(row, col, Tz::testsupport::sceneDistance(x.calib->phiOf(col), x.calib->thetaOf(row)));
        x.scan->storageDistFactor = 10000.0;
        return x;
    }();
    return s;
}

// Collects what is written into one reserved block.
class MemoryOut : public std::streambuf {
public:
    explicit MemoryOut(size_t reserve) { data.reserve(reserve); }
    std::string data;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            data.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        data.append(s, static_cast<size_t>(n));
        return n;
    }
};

// Serves a string without copying it.
class MemoryIn : public std::streambuf {
public:
    explicit MemoryIn(const std::string& s)
    {
        char* b = const_cast<char*>(s.data());
        setg(b, b, b + s.size());
    }
};

class MemoryStream : public std::istream {
public:
    explicit MemoryStream(const std::string& s) : std::istream(nullptr), buf_(s) { rdbuf(&buf_); }

private:
    MemoryIn buf_;
};

int writeDistances(MemoryOut& out)
{
    Scene& s = scene();
    std::ostream os(&out);
    Tz::ChunkWriterThread writer;
    writer.start();
    return s.scan->writeDistances(os, CRect(0, 0, COLS, ROWS), writer, nullptr);
}

const std::string& distanceStream()
{
    static const std::string s = [] {
        MemoryOut out(64u << 20);
        if (writeDistances(out) != 0)
            return std::string();
        return out.data;
    }();
    return s;
}

void rateCounters(benchmark::State& state, double cells)
{
    state.counters["cells_per_s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
    state.counters["x_rate"] = benchmark::Counter(cells / RECORDING_RATE, benchmark::Counter::kIsRate);
}

void StoredDistanceRead(benchmark::State& state)
{
    const std::string& stream = distanceStream();
    if (stream.empty()) {
        state.SkipWithError("the distance stream was not written");
        return;
    }
    Scene& s = scene();
    double sum = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<std::istream> in = std::make_unique<MemoryStream>(stream);
        CRect rect(0, 0, COLS, ROWS);
        std::unique_ptr<Tz::DistanceReader> reader = s.scan->extractDistanceReader(in, &rect);
        state.ResumeTiming();
        for (int64_t i = 0; i < int64_t(ROWS) * COLS; ++i)
            sum += reader->next();
        benchmark::DoNotOptimize(sum);
        if (reader->getError() != 0)
            state.SkipWithError("the reader failed");
    }
    state.counters["bytes_per_cell"] = double(stream.size()) / (double(ROWS) * COLS);
    rateCounters(state, double(ROWS) * COLS * double(state.iterations()));
}
BENCHMARK(StoredDistanceRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void StoredDistanceWrite(benchmark::State& state)
{
    scene();
    for (auto _ : state) {
        state.PauseTiming();
        MemoryOut out(64u << 20);
        state.ResumeTiming();
        if (writeDistances(out) != 0)
            state.SkipWithError("writeDistances failed");
        benchmark::DoNotOptimize(out.data.data());
    }
    rateCounters(state, double(ROWS) * COLS * double(state.iterations()));
}
BENCHMARK(StoredDistanceWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

std::filesystem::path tmpfsFile(const char* name)
{
    const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return dir / ("kelvo_bench_" + std::to_string(::getpid()) + "_" + name);
}

void ChunkWriterTmpfs(benchmark::State& state)
{
    constexpr size_t TOTAL = size_t(256) << 20;
    constexpr size_t CHUNK = 5000000;
    std::vector<unsigned char> source(CHUNK);
    for (size_t i = 0; i < CHUNK; ++i)
        source[i] = static_cast<unsigned char>(i * 131u + (i >> 12));
    const std::filesystem::path plainFile = tmpfsFile("plain"), chunkFile = tmpfsFile("chunks");
    using Clock = std::chrono::steady_clock;
    const auto plainWrite = [&] {
        std::ofstream os(plainFile, std::ios::binary | std::ios::trunc);
        for (size_t done = 0; done < TOTAL; done += CHUNK)
            os.write(reinterpret_cast<const char*>(source.data()),
                     static_cast<std::streamsize>(std::min(CHUNK, TOTAL - done)));
        os.close();
        return bool(os);
    };
    const auto chunkWrite = [&] {
        std::ofstream os(chunkFile, std::ios::binary | std::ios::trunc);
        Tz::ChunkWriterThread writer;
        writer.start();
        for (size_t done = 0; done < TOTAL; done += CHUNK) {
            // The stream writers hand over a copy of their buffer.
            std::vector<unsigned char> chunk(source.begin(),
                                             source.begin() + static_cast<std::ptrdiff_t>(std::min(CHUNK, TOTAL - done)));
            writer.addChunk(os, chunk);
        }
        writer.flush();
        const bool good = writer.getErrorState() == 0;
        os.close();
        return good && bool(os);
    };
    const auto timed = [](const auto& write, bool& ok) {
        const Clock::time_point t0 = Clock::now();
        ok = write() && ok;
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double plainTotal = 0.0, chunkTotal = 0.0, plainBest = 1e9, chunkBest = 1e9;
    bool ok = true;
    int64_t n = 0;
    for (auto _ : state) {
        // Alternating which goes first, so that neither always meets the other's freed pages.
        double plain, chunked;
        if (n++ % 2 == 0) {
            plain = timed(plainWrite, ok);
            chunked = timed(chunkWrite, ok);
        } else {
            chunked = timed(chunkWrite, ok);
            plain = timed(plainWrite, ok);
        }
        state.SetIterationTime(chunked);
        plainTotal += plain;
        chunkTotal += chunked;
        plainBest = std::min(plainBest, plain);
        chunkBest = std::min(chunkBest, chunked);
        std::filesystem::remove(plainFile);
        std::filesystem::remove(chunkFile);
    }
    if (!ok)
        state.SkipWithError("a write failed");
    state.counters["plain_ms"] = 1000.0 * plainTotal / double(state.iterations());
    state.counters["ratio"] = plainTotal > 0.0 ? chunkTotal / plainTotal : 0.0;
    // Of the fastest run of each: the least disturbed by other work on the machine.
    state.counters["ratio_best"] = chunkBest / plainBest;
    state.SetBytesProcessed(int64_t(TOTAL) * int64_t(state.iterations()));
}

BENCHMARK(ChunkWriterTmpfs)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
