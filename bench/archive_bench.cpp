// Scan archive entries through the storage's ZipExtIStream, each against a baseline in the
// same run (counter "ratio" = its rate / the baseline's rate, bench/check_ratios.py):
// - Stored: a stored (zip -0) entry of 256 MiB read in 65,536-byte blocks, against the same
//   bytes as an element of the folder form;
// - Deflated: a deflated (zip -6) entry, against a bare zip_fread loop over it.
// BENCH_SCALE divides the size (bench/MainRoadSupport.h; 1/64 unless set).
#include "MainRoadSupport.h"

#include "host/storage/ZipExtStream.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t BLOCK = 65536;
// The element's name as the storage takes it, with a backslash. The constructor and readBareZip
// spell the same element with a forward slash, so all of them must change together.
const wchar_t* const ENTRY = L"ScanData\\DataStream0";

// A folder with one data stream of bytes that deflate about 3:1, and its two zips.
struct Archives {
    // The paths below are built from dir, and members are initialised in order of declaration, so
    // dir has to stay first.
    kelvo::bench::DataDir dir{"archive_bench"};
    std::filesystem::path folder = dir.path() / "scan";
    std::filesystem::path stored = dir.path() / "stored.zip";
    std::filesystem::path deflated = dir.path() / "deflated.zip";
    uint64_t bytes = kelvo::bench::scaled(256u << 20, 1u << 20);

    Archives()
    {
        std::filesystem::create_directories(folder / "ScanData");
        std::ofstream out(folder / "ScanData" / "DataStream0", std::ios::binary);
        // The fixed seed gives the same bytes, and so the same zip sizes, in every run.
        std::mt19937_64 rng(3);
        std::vector<char> block(BLOCK);
        for (uint64_t done = 0; done < bytes; done += block.size()) {
            // Of every 61 bytes the first 40 follow a short cycle and the other 21 are random.
            // Byte 14 gets 14 % 13 = 1, while byte 45 is random. About a third of the data cannot
            // be compressed, hence the ratio near 3:1.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i % 61 < 40 ? i % 13 : rng() & 0xFF);
            // The last block is cut to what is left: 100,000 bytes would go out as 65,536 and then
            // 34,464.
            out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
        }
        // Flushes the tail to disk before the zip process reads the file.
        out.close();
        for (const auto& [zip, level] : {std::pair{stored, 0}, {deflated, 6}}) {
            // The cd makes entry names relative to the folder, which gives the name readBareZip
            // opens.
            const std::string cmd = "cd '" + folder.string() + "' && zip -q -r -X -" + std::to_string(level) + " '" +
                                    zip.string() + "' .";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("zip failed: " + cmd);
        }
    }
};

Archives& archives()
{
    // Built on the first call, before run starts its clocks, and then shared by both benchmarks.
    static Archives a;
    return a;
}

uint64_t readStream(const std::filesystem::path& storage)
{
    Tz::ZipExtIStream in{Tz::StgName(storage), Tz::StgName(ENTRY)};
    if (!in.isOpen())
        throw std::runtime_error("cannot open the entry");
    std::vector<char> block(BLOCK);
    uint64_t total = 0, sum = 0;
    // A short last read fails but leaves its bytes in gcount, so the second test keeps the tail.
    // The read after it delivers nothing and ends the loop.
    while (in.read(block.data(), BLOCK) || in.gcount() > 0) {
        total += static_cast<uint64_t>(in.gcount());
        // Using one byte per block keeps the reads from being optimised away at almost no cost;
        // readBareZip does the same.
        sum += static_cast<unsigned char>(block[0]);
    }
    benchmark::DoNotOptimize(sum);
    return total;
}

uint64_t readBareZip(const std::filesystem::path& archive)
{
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    zip_file_t* f = za ? zip_fopen(za, "ScanData/DataStream0", 0) : nullptr;
    if (!f)
        throw std::runtime_error("cannot open the entry with libzip");
    std::vector<char> block(BLOCK);
    uint64_t total = 0, sum = 0;
    // zip_fread returns 0 at the end and -1 on an error, and both end the loop. A read broken off
    // midway shows up in run as a difference in length.
    for (zip_int64_t n; (n = zip_fread(f, block.data(), BLOCK)) > 0;) {
        total += static_cast<uint64_t>(n);
        sum += static_cast<unsigned char>(block[0]);
    }
    benchmark::DoNotOptimize(sum);
    zip_fclose(f);
    zip_discard(za);
    return total;
}

void run(benchmark::State& state, const std::function<uint64_t()>& subject, const std::function<uint64_t()>& baseline)
{
    Clock::duration subjectTime{}, baselineTime{};
    uint64_t bytes = 0;
    (void)subject();  // the page cache holds both files from here on
    (void)baseline();
    for (auto _ : state) {
        auto t0 = Clock::now();
        bytes = subject();
        auto t1 = Clock::now();
        if (baseline() != bytes)
            state.SkipWithError("the two reads differ in length");
        auto t2 = Clock::now();
        subjectTime += t1 - t0;
        baselineTime += t2 - t1;
        // Only the subject's time is reported, which is why the benchmarks are registered with
        // UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    // Both sides read the same number of bytes, so the ratio of rates is the inverse ratio of
    // times: 2 s for the baseline and 4 s for the subject give 0.5.
    state.counters["ratio"] = std::chrono::duration<double>(baselineTime).count() /
                              std::chrono::duration<double>(subjectTime).count();
    state.counters["MBps"] = static_cast<double>(bytes) * n / 1e6 / std::chrono::duration<double>(subjectTime).count();
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ArchiveStored(benchmark::State& state)
{
    Archives& a = archives();
    run(state, [&] { return readStream(a.stored); }, [&] { return readStream(a.folder); });
}

void BM_ArchiveDeflated(benchmark::State& state)
{
    Archives& a = archives();
    run(state, [&] { return readStream(a.deflated); }, [&] { return readBareZip(a.deflated); });
}

} // namespace

BENCHMARK(BM_ArchiveStored)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveDeflated)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
