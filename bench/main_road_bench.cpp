// The main road of a scan against its yardsticks, each benchmark beside its baseline in the
// same run. Every benchmark reports the counters "rate" and "baseline" (in the unit that
// bench/check_ratios.py names for it) and "ratio" = rate / baseline, which check_ratios.py
// compares with its target:
//
//   bench_main_road --benchmark_format=json | bench/check_ratios.py
//
// Sizes follow BENCH_SCALE (MainRoadSupport.h); the data is made before the timed loop.
#include "MainRoadSupport.h"

#include "support/CryptoKeys.h"
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "synthetic/synthetic_stream.h"

#include "bus/ScanlineParser.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "rawscan/RawScanFolder.h"
#include "rawscan/integrity/HashList.h"
#include "rawscan/integrity/RawScanVerification.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"

#include "host/services/ServiceLocator.h"
#include "host/services/SignerSettings.h"
#include "host/testkit/RecordBuilder.h"

#include <benchmark/benchmark.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <tbb/global_control.h>
#include <vector>

#ifdef KELVO_HAVE_PCL
#include <pcl/io/pcd_io.h>
#include <pcl/point_types.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------------------------------------
// BM_Demarshal: stamped frames (16 KiB payloads, small frames between) read in 65,536-byte
// blocks into a consumer that only counts; baseline: memcpy of the same blocks.

constexpr size_t BLOCK = 65536;
// This is 268,435,456 bytes, or 4,096 blocks of 64 KiB, at full size.
constexpr uint64_t DEMARSHAL_FULL_BYTES = uint64_t(256) << 20;

// Collects what the frame writer emits in one contiguous vector. It holds a reference, so the
// vector must outlive the writer that uses it.
class AppendRaw : public RawMessageProcessor {
public:
    explicit AppendRaw(std::vector<uint8_t>& out) : out_(out) {}
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        out_.insert(out_.end(), bytes, bytes + length);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
};

// Counts the messages and touches the data pointer of each, so delivery cannot be optimized away
// while the consumer adds almost no cost.
class CountMessages : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const Tz::VarnelBusLiteMessage& m) override
    {
        ++count;
        benchmark::DoNotOptimize(m.getData());
        return true;
    }
    uint64_t count = 0;
};

// Byte k is seed + 131 * k modulo 256, so seed 1 gives 1, 132, 7 and so on. The content is
// reproducible and differs between the message types.
Tz::VarnelBusLiteMessage message(const char* type, uint16_t length, uint8_t seed)
{
    Tz::VarnelBusLiteMessage m(type, length);
    for (uint16_t k = 0; k < length; ++k)
        m.getData()[k] = static_cast<uint8_t>(seed + k * 131);
    return m;
}

// Frames written by the project's frame writer until `bytes` are reached; `messages` counts them.
std::vector<uint8_t> stampedFrames(uint64_t bytes, uint64_t& messages)
{
    std::vector<uint8_t> out;
    // The size is tested between rounds of four messages, so the output can pass the requested
    // size by almost one round. Its payloads alone are 16,395 bytes; the reserve covers that and
    // the framing without a reallocation.
    out.reserve(bytes + 20000);
    AppendRaw raw(out);
    Tz::VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(true);
    Tz::VarnelBusLiteMessage scn = message("SCN", 16384, 1), enc = message("ENC", 8, 2), inf = message("INF", 2, 3),
                             dat = message("DAT", 1, 4);
    messages = 0;
    for (uint32_t t = 0; out.size() < bytes; ++t) {
        for (Tz::VarnelBusLiteMessage* m : {&scn, &enc, &inf, &dat}) {
            // The four messages of a round carry the same time. The remainder wraps it to 0 after
            // 86,399,999.
            m->setTime(t % 86400000u);
            writer.marshall(*m);
            ++messages;
        }
    }
    return out;
}

void BM_Demarshal(benchmark::State& state)
{
    uint64_t messages = 0;
    const std::vector<uint8_t> frames = stampedFrames(kelvo::bench::scaled(DEMARSHAL_FULL_BYTES, BLOCK), messages);
    std::vector<uint8_t> dest(BLOCK);
    Clock::duration readTime{}, copyTime{};
    for (auto _ : state) {
        CountMessages sink;
        auto t0 = Clock::now();
        {
            Tz::VarnelBusLiteDeMarshaller reader(sink);
            // Four large payloads alone fill a block, so with their framing the frames straddle
            // block borders and the reader must carry a partial frame from one call to the next.
            // The last block may be shorter.
            for (size_t pos = 0; pos < frames.size(); pos += BLOCK)
                reader.process(std::min(BLOCK, frames.size() - pos), frames.data() + pos);
        }
        // The reader's scope has closed by now, so its destruction belongs to the measured time.
        auto t1 = Clock::now();
        for (size_t pos = 0; pos < frames.size(); pos += BLOCK) {
            std::memcpy(dest.data(), frames.data() + pos, std::min(BLOCK, frames.size() - pos));
            benchmark::DoNotOptimize(dest.data());
            // Each copy overwrites the previous one. Without this barrier the compiler could drop
            // copies whose result is not read.
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        readTime += t1 - t0;
        copyTime += t2 - t1;
        // The writer's own count is the reference, so a reader that is fast because it skips
        // frames fails instead of giving a good rate.
        if (sink.count != messages) {
            state.SkipWithError("the reader lost messages");
            break;
        }
    }
    const double passes = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(frames.size());
    // The factor turns bytes into units of 10^9: 268,435,456 bytes in 0.1 s are about 2.68 GB/s.
    const double rate = passes * bytes / seconds(readTime) * 1e-9;
    const double baseline = passes * bytes / seconds(copyTime) * 1e-9;
    state.counters["rate"] = rate;          // GB/s read into messages
    state.counters["baseline"] = baseline;  // GB/s memcpy of the same blocks
    state.counters["memcpy_GBps"] = baseline;
    state.counters["ratio"] = rate / baseline;
    state.counters["bytes"] = bytes;
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["scale"] = kelvo::bench::scale();
}

// ---------------------------------------------------------------------------------------------
// BM_ParseScanLines: 100 lines of 40,000 points from the synthetic stream, read in
// 65,536-byte blocks through the reader, the selection byte filter and the distributor into
// the parser, whose lines a null consumer drops; baseline: the recording rate.

constexpr uint32_t PARSE_FULL_LINES = 100;
// The stream's configuration and the parser's init both take this value; they must agree on the
// length of a line.
constexpr uint32_t POINTS_PER_LINE = 40000;

void BM_ParseScanLines(benchmark::State& state, kelvo::test::PointForm form)
{
    kelvo::test::SyntheticStreamConfig config;
    config.form = form;
    config.pointsPerLine = POINTS_PER_LINE;
    config.lines = static_cast<uint32_t>(kelvo::bench::scaled(PARSE_FULL_LINES));
    config.encoderEvery = 1000;
    config.referenceHead = 30;
    config.referenceTail = 30;
    config.stamps = true;
    const kelvo::test::SyntheticStream stream(config);
    // This is a reference into the stream object, which therefore has to live through the timed
    // loop.
    const std::vector<uint8_t>& bytes = stream.bytes();

    Clock::duration parseTime{};
    uint64_t lines = 0;
    for (auto _ : state) {
        // The chain is built from its end, since each stage takes the next one by pointer or
        // reference; destruction then runs in the opposite order. A new chain per pass keeps
        // partial lines and error counts out of the next pass.
        Tz::ScanlineParser parser;
        parser.init(POINTS_PER_LINE, true, 700, true, false);
        Tz::VarnelBusLiteMessageDistributor distributor;
        distributor.addProcessor(&parser);
        Tz::VarnelBusLiteSelectionByteFilter filter(&distributor, 0);
        Tz::VarnelBusLiteDeMarshaller reader(filter);
        // Reset per pass, because the check below compares the count with the lines of one pass.
        lines = 0;
        auto t0 = Clock::now();
        for (size_t pos = 0; pos < bytes.size(); pos += BLOCK) {
            reader.process(std::min(BLOCK, bytes.size() - pos), bytes.data() + pos);
            // The lines are counted and dropped after each block. This bounds the memory they
            // hold, and without the clear the next block would count them again.
            lines += parser.finishedLines.size();
            parser.finishedLines.clear();
        }
        parseTime += Clock::now() - t0;
        if (lines != config.lines || parser.getNumErrors() != 0) {
            state.SkipWithError("the parser lost lines or found errors");
            break;
        }
    }
    // At full size this is 100 * 40,000 = 4,000,000 points. The reference entries at the head and
    // tail of the lines are not added.
    const double points = static_cast<double>(config.lines) * POINTS_PER_LINE;
    const double rate = static_cast<double>(state.iterations()) * points / seconds(parseTime);
    state.counters["rate"] = rate;  // points/s
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["points"] = points;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["scale"] = kelvo::bench::scale();
}

// ---------------------------------------------------------------------------------------------
// The load road: a raw scan folder of 2,000 lines of 2 x 2,000 points (8 M points) from the
// loading tests' fixture, loaded with 1, 2, 4, 8 and all hardware threads (BM_RawLoad); that
// loaded scan saved into a fresh folder storage (BM_Save); the save loaded back with all
// workers (BM_StoredLoad, beside PCL's binary PCD load of the same points when PCL is there).
// Baseline: the recording rate.

constexpr uint32_t RAW_FULL_LINES = 2000;
constexpr uint32_t RAW_POINTS_PER_HALF_LINE = 2000;

// The standard lets hardware_concurrency return 0 when the number is unknown; at least one thread
// is assumed then.
int hardwareThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The loading-thread setting of the application (attribute 1001) for a scope.
class LoadingThreads {
public:
    // The setting holds for the lifetime of this object, so it must be a named local that spans
    // the load it is meant for.
    explicit LoadingThreads(int threads) : scope_(settings(threads)) {}

private:
    static Kr_1_1::SmartPtr<Tz::AttrContainer> settings(int threads)
    {
        auto s = host::testkit::makeAppSettings();
        s->set<int32_t>(1001, threads);
        return s;
    }
    host::testkit::AppSettingsScope scope_;
};

// Owns the raw folder that the load and save benchmarks share. The directory is declared before
// the fixture, so it exists first and is destroyed last.
struct LoadRoad {
    kelvo::bench::DataDir dir{"load-road"};
    kelvo::test::RawScanFixture fixture;

    LoadRoad()
    {
        // The statics are set up before the first scan is made: the three benchmarks of this road
        // all obtain their data through loadRoad().
        Tz::Scan2DataBase::initStatics();
        kelvo::test::RawScanFixtureOptions o;
        o.lines = static_cast<uint32_t>(kelvo::bench::scaled(RAW_FULL_LINES, 8));
        o.pointsPerHalfLine = RAW_POINTS_PER_HALF_LINE;
        o.maxStreamBytes = 8u << 20;
        const std::filesystem::path raw = dir.path() / "raw";
        std::filesystem::create_directories(raw);
        fixture = kelvo::test::makeRawScanFolder(Kr_1_1::String(raw.string()), o);
    }

    // A scan over the raw folder, loaded with all hardware threads; null when the load failed.
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> loaded() const
    {
        // The setting ends with this function, so callers that load again choose their own thread
        // count.
        LoadingThreads threads(hardwareThreads());
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = kelvo::test::makeFixtureScan(fixture);
        // loadData reports success as 0. Callers must test the pointer before they use the scan.
        return scan->loadData(0) == 0 ? scan : Kr_1_1::SmartPtr<Tz::Scan2DataBase>();
    }
};

// The folder is made at the first call, so a run that filters these benchmarks out does not pay
// for it. Call this before the timed loop.
const LoadRoad& loadRoad()
{
    static const LoadRoad road;
    return road;
}

// Counts the cells of the grid, whatever they hold. Both factors become double before the product,
// so a large scan cannot overflow int.
double pointsOf(const Tz::Scan2DataBase& scan)
{
    return static_cast<double>(scan.sizeRows()) * static_cast<double>(scan.sizeCols());
}

// Takes the points of one pass and the time summed over all passes: three passes of 8,000,000
// points in 2 s give 12,000,000 points/s. Call it after the loop, when the iteration count is
// final.
void recordingRatio(benchmark::State& state, double points, Clock::duration time)
{
    const double rate = static_cast<double>(state.iterations()) * points / seconds(time);
    state.counters["rate"] = rate;  // points/s
    state.counters["baseline"] = kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["ratio"] = rate / kelvo::bench::RECORDING_POINTS_PER_SECOND;
    state.counters["points"] = points;
    state.counters["scale"] = kelvo::bench::scale();
}

void BM_RawLoad(benchmark::State& state)
{
    const LoadRoad& road = loadRoad();
    LoadingThreads threads(static_cast<int>(state.range(0)));
    Clock::duration loadTime{};
    double points = 0.0;
    for (auto _ : state) {
        // A new scan per pass makes each loadData start from an unloaded state. Its creation lies
        // outside the two clock readings.
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = kelvo::test::makeFixtureScan(road.fixture);
        const auto t0 = Clock::now();
        const int r = scan->loadData(0);
        const auto t1 = Clock::now();
        if (r != 0) {
            state.SkipWithError(("loadData gave " + std::to_string(r)).c_str());
            return;
        }
        // With manual time the library sees nothing but this value, so each successful pass has to
        // report it. The separate sum feeds the rate.
        state.SetIterationTime(seconds(t1 - t0));
        loadTime += t1 - t0;
        points = pointsOf(*scan);
    }
    recordingRatio(state, points, loadTime);
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_Save(benchmark::State& state)
{
    const LoadRoad& road = loadRoad();
    // One loaded scan serves all passes, so the loading is not part of the save time.
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = road.loaded();
    if (!scan) {
        state.SkipWithError("the raw load failed");
        return;
    }
    Clock::duration saveTime{};
    int k = 0;
    for (auto _ : state) {
        // Each pass saves into a directory of its own, save-0, save-1 and so on. The counter may
        // restart when the library calls the function again, because each target is removed after
        // its save.
        const std::filesystem::path target = road.dir.path() / ("save-" + std::to_string(k++));
        std::filesystem::create_directories(target);
        Tz::FileInfo info(Kr_1_1::String(target.string()));
        info.setWriteAll(true);
        const auto t0 = Clock::now();
        const int r = scan->saveData(&info);
        const auto t1 = Clock::now();
        // The removal comes after the second clock reading, so it is not timed, and before the
        // error check, so a failed save leaves no directory behind.
        std::filesystem::remove_all(target);
        if (r != 0) {
            state.SkipWithError(("saveData gave " + std::to_string(r)).c_str());
            return;
        }
        state.SetIterationTime(seconds(t1 - t0));
        saveTime += t1 - t0;
    }
    recordingRatio(state, pointsOf(*scan), saveTime);
}

#ifdef KELVO_HAVE_PCL
// The scan's points as a binary PCD file of x, y, z and intensity; the number of points.
uint64_t writePcd(const Tz::Scan2DataBase& scan, const std::filesystem::path& file)
{
    std::vector<float> values;
    for (int row = 0; row < scan.sizeRows(); ++row)
        for (int col = 0; col < scan.sizeCols(); ++col) {
            const Tz::Scan2DataBase::ScanPt p = scan.getScanPt(row, col);
            // The order of the four floats must match the FIELDS line of the header, because the
            // binary data carries no description of its own.
            values.insert(values.end(), {p.x, p.y, p.z, static_cast<float>(p.color.rawReflectance())});
        }
    // Each point has four floats, so 8,000,000 points make 32,000,000 values and 128,000,000
    // bytes.
    const uint64_t n = values.size() / 4;
    std::ofstream out(file, std::ios::binary);
    // A height of 1 declares an unordered cloud; the row and column structure of the scan is not
    // kept.
    out << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z intensity\nSIZE 4 4 4 4\n"
           "TYPE F F F F\nCOUNT 1 1 1 1\nWIDTH "
        << n << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << n << "\nDATA binary\n";
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    // An error that the stream has recorded by now turns the count into 0.
    return out ? n : 0;
}
#endif

void BM_StoredLoad(benchmark::State& state)
{
    const LoadRoad& road = loadRoad();
    const std::filesystem::path stored = road.dir.path() / "stored";
    double points = 0.0;
#ifdef KELVO_HAVE_PCL
    const std::filesystem::path pcd = road.dir.path() / "points.pcd";
    uint64_t pcdPoints = 0;
#endif
    {
        // This scan lives in the inner block alone, so it is released before the timed loads and
        // does not compete with them for memory.
        const Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = road.loaded();
        if (!scan) {
            state.SkipWithError("the raw load failed");
            return;
        }
        // The library may call this function more than once in a process, so files of an earlier
        // call are removed before the new save.
        std::filesystem::remove_all(stored);
        std::filesystem::create_directories(stored);
        Tz::FileInfo info(Kr_1_1::String(stored.string()));
        info.setWriteAll(true);
        if (const int r = scan->save(info, false, true)) {
            state.SkipWithError(("save gave " + std::to_string(r)).c_str());
            return;
        }
        // The grid size of the saved scan is the reference for each load below.
        points = pointsOf(*scan);
#ifdef KELVO_HAVE_PCL
        pcdPoints = writePcd(*scan, pcd);
#endif
    }
    // Declared after the preparation and kept to the end of the function, so it covers the timed
    // loads.
    LoadingThreads threads(hardwareThreads());
    Clock::duration loadTime{};
#ifdef KELVO_HAVE_PCL
    Clock::duration pcdTime{};
#endif
    for (auto _ : state) {
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan(new Tz::Scan2DataR);
        Tz::FileInfo info(Kr_1_1::String(stored.string()));
        // The scan is opened from the folder first, outside the measured interval; the time covers
        // loadData alone.
        if (const int r = scan->load(&info)) {
            state.SkipWithError(("load gave " + std::to_string(r)).c_str());
            return;
        }
        const auto t0 = Clock::now();
        const int r = scan->loadData(0);
        const auto t1 = Clock::now();
        // A return of 0 is not enough: a scan that comes back with another number of points also
        // fails the benchmark.
        if (r != 0 || pointsOf(*scan) != points) {
            state.SkipWithError(("loadData gave " + std::to_string(r)).c_str());
            return;
        }
        state.SetIterationTime(seconds(t1 - t0));
        loadTime += t1 - t0;
#ifdef KELVO_HAVE_PCL
        // The cloud is new in each pass, so the PCD load has to allocate its points inside the
        // measured time.
        pcl::PointCloud<pcl::PointXYZI> cloud;
        const auto p0 = Clock::now();
        const int pr = pcl::io::loadPCDFile(pcd.string(), cloud);
        pcdTime += Clock::now() - p0;
        if (pr != 0 || cloud.size() != pcdPoints) {
            state.SkipWithError("the PCD load failed");
            return;
        }
#endif
    }
    recordingRatio(state, points, loadTime);
#ifdef KELVO_HAVE_PCL
    // The PCD rate has its own point count and time, and these loads do not enter the iteration
    // time reported above.
    const double pcdRate = static_cast<double>(state.iterations()) * static_cast<double>(pcdPoints) / seconds(pcdTime);
    state.counters["baseline_pcd"] = pcdRate;
    // This reads the rate that recordingRatio has just stored, so it must stay after that call.
    state.counters["ratio_pcd"] = state.counters["rate"] / pcdRate;
    state.counters["pcd_points"] = static_cast<double>(pcdPoints);
#else
    state.SetLabel("PCD baseline skipped: PCL not installed");
#endif
}

// ---------------------------------------------------------------------------------------------
// BM_Verify/threads:N: verifyScan on N threads of a raw-record --pad --sign folder of 256 MiB; baseline: one Crypto++
// SHA-256 pass over the same (listed) files with 64 KiB reads; sha256sum of the same files
// for information.

constexpr uint64_t VERIFY_FULL_BYTES = uint64_t(256) << 20;
// The payload size also sets the number of pads: 268,435,456 / 16,384 = 16,384 pads at full size.
constexpr uint64_t PAD_PAYLOAD = 16384;

// Records and signs one folder and lists its hashed files. The constructor reports failure through
// error and returns early, in which case paths may be null; users must test error before anything
// else.
struct SignedFolder {
    kelvo::bench::DataDir dir{"verify"};
    std::filesystem::path folder;
    std::shared_ptr<Tz::SignerSettings> settings = std::make_shared<Tz::SignerSettings>();
    std::unique_ptr<Tz::RawScanPaths> paths;
    std::vector<std::filesystem::path> files;  // the listed files
    uint64_t bytes = 0;
    std::string error;

    SignedFolder()
    {
        kelvo::test::FixedRandom rng(19);
        // One key is used in two places: as files for the recording program, which runs as a
        // separate process, and in memory for the verification in this process.
        const CryptoPP::RSA::PrivateKey key = kelvo::test::makeRsaKey(rng, 2048);
        const std::vector<uint8_t> der = kelvo::test::privateKeyDer(key);
        const std::string pem = kelvo::test::publicKeyPem(CryptoPP::RSA::PublicKey(key));
        kelvo::test::writeBytes(dir.path() / "signer.pk8.der", std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
        kelvo::test::writeBytes(dir.path() / "signer.pub.pem", pem);
        // The key files are named without a directory, as they lie beside this file. The key and
        // hash named here must stay in step with settings->trusted below.
        kelvo::test::writeBytes(dir.path() / "settings.json",
                                "{\"signingKey\": \"signer.pk8.der\", \"signingPublicKey\": \"signer.pub.pem\", "
                                "\"trustedVerificationKeys\": [{\"key\": \"signer.pub.pem\", \"hash\": \"SHA-1\"}]}\n");
        settings->pkcs8Der = der;
        settings->signingPublicKeyPem = pem;
        settings->trusted = {{pem, Tz::SignerSettings::HashAlg::SHA1}};

        folder = dir.path() / "scan";
        const uint64_t pads = kelvo::bench::scaled(VERIFY_FULL_BYTES / PAD_PAYLOAD, 16);
        // The paths are quoted because the command goes through a shell. The program's output is
        // discarded, since it would otherwise mix with the JSON that this benchmark prints to
        // standard output.
        const std::string command = kelvo::test::quote(std::filesystem::path(KELVO_BINARY_DIR) / "bin" / "kelvo") +
                                    " raw-record " + kelvo::test::quote(folder) +
                                    " --rows 1000 --cols 100 --pad " + std::to_string(pads) + " --payload " +
                                    std::to_string(PAD_PAYLOAD) + " --sign --settings " +
                                    kelvo::test::quote(dir.path() / "settings.json") + " > /dev/null";
        if (kelvo::test::shell(command) != 0) {
            error = "raw-record failed: " + command;
            return;
        }
        paths = Tz::detectRawScanPaths(folder.wstring());
        if (!paths) {
            error = "no raw scan layout detected";
            return;
        }
        std::string listName = paths->getHashListPath().string();
        // The path may use backslashes, which are not separators on Linux: a\b becomes a/b before
        // it is joined to the folder. The names inside the list get the same treatment.
        std::replace(listName.begin(), listName.end(), '\\', '/');
        std::ifstream list(folder / listName, std::ios::binary);
        for (const Tz::HashListRecord& r : Tz::readHashList(list)) {
            std::string name = r.name.toUtf8();
            std::replace(name.begin(), name.end(), '\\', '/');
            files.push_back(folder / name);
            // The sum covers the listed files alone, so the rates below refer to exactly the bytes
            // that the baseline hashes.
            bytes += std::filesystem::file_size(files.back());
        }
        // Without listed files the baseline would have nothing to hash, so an empty list counts as
        // a failed preparation.
        if (files.empty())
            error = "the recorded folder has no hash list";
    }
};

void BM_Verify(benchmark::State& state)
{
    // Recording and signing happen once; the runs with different thread counts verify the same
    // folder.
    static const SignedFolder signedFolder;
    const SignedFolder& f = signedFolder;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Tz::RawScanPaths& paths = *f.paths;
    // The listed files are hashed in parallel: the argument caps the threads.
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, size_t(state.range(0)));
    // The settings are global to the process, so the registered ones are kept and put back after
    // the loop.
    const std::shared_ptr<void> previous = Tz::ServiceLocator::instance().getService<Tz::SignerSettings>();
    Tz::ServiceLocator::instance().registerService<Tz::SignerSettings>(f.settings);
    std::string sha256sum = "sha256sum -b";
    // All files go to one command, so the tool pays for a single process start.
    for (const auto& file : f.files)
        sha256sum += " " + kelvo::test::quote(file);
    sha256sum += " > /dev/null";

    Clock::duration verifyTime{}, hashTime{}, toolTime{};
    std::vector<char> block(65536);
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    for (auto _ : state) {
        // The three measurements of a pass follow each other on the same files, and each ends
        // where the next begins.
        const auto t0 = Clock::now();
        const Tz::VerificationResult r = Tz::verifyScan(Kr_1_1::String(f.folder.string()), paths, nullptr);
        const auto t1 = Clock::now();
        if (!r.verified()) {
            state.SkipWithError(("not verified: status " + std::to_string(r.status) + ", signature status " +
                                 std::to_string(r.signatureStatus)).c_str());
            // This leaves the loop instead of the function, because the previous settings still
            // have to be restored below.
            break;
        }
        for (const auto& file : f.files) {
            CryptoPP::SHA256 hash;
            std::ifstream in(file, std::ios::binary);
            // The last read of a file usually comes up short and sets the fail state, so gcount
            // decides whether bytes remain to be hashed. A file of 150,000 bytes gives 65,536,
            // 65,536 and 18,928; the next read gives 0 and ends the loop.
            while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
                hash.Update(reinterpret_cast<const CryptoPP::byte*>(block.data()), static_cast<size_t>(in.gcount()));
            hash.Final(digest);
            benchmark::DoNotOptimize(digest);
        }
        const auto t2 = Clock::now();
        const bool toolOk = kelvo::test::shell(sha256sum) == 0;
        const auto t3 = Clock::now();
        if (!toolOk) {
            state.SkipWithError("sha256sum failed");
            break;
        }
        // The verification alone is the time of the iteration; the two hashing passes show up in
        // the counters.
        state.SetIterationTime(seconds(t1 - t0));
        verifyTime += t1 - t0;
        hashTime += t2 - t1;
        toolTime += t3 - t2;
    }
    // The cast back from void is valid because the pointer was fetched under the same type.
    Tz::ServiceLocator::instance().registerService<Tz::SignerSettings>(
        std::static_pointer_cast<Tz::SignerSettings>(previous));
    // When the first pass fails no time has been summed, and the rates below would divide by zero.
    if (state.iterations() == 0 || verifyTime == Clock::duration{})
        return;
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(f.bytes) * 1e-6;
    const double rate = megabytes / seconds(verifyTime);
    const double baseline = megabytes / seconds(hashTime);
    state.counters["rate"] = rate;          // MB/s
    state.counters["baseline"] = baseline;  // MB/s, Crypto++ SHA-256 with 64 KiB reads
    // The bytes cancel out, so this is hash time over verification time: 0.8 s against 0.2 s gives
    // 4. The baseline runs on one thread, so parallel verification can lift the ratio above 1.
    state.counters["ratio"] = rate / baseline;
    // This time includes starting the shell and the tool, so it is less exact for small folders.
    state.counters["sha256sum_MBps"] = megabytes / seconds(toolTime);
    state.counters["bytes"] = static_cast<double>(f.bytes);
    state.counters["files"] = static_cast<double>(f.files.size());
    state.counters["scale"] = kelvo::bench::scale();
}

// Registers the fixed thread counts and then the machine's own count, unless that is already among
// them: 16 threads add a fifth run, 8 threads add none.
void rawLoadThreads(benchmark::internal::Benchmark* b)
{
    b->ArgName("threads");
    for (int n : {1, 2, 4, 8})
        b->Arg(n);
    const int all = hardwareThreads();
    if (all != 1 && all != 2 && all != 4 && all != 8)
        b->Arg(all);
}

} // namespace

BENCHMARK(BM_Demarshal)->Unit(benchmark::kMillisecond);
// The capture binds the point form as an extra argument, so both forms run through the same code
// and appear under separate names.
BENCHMARK_CAPTURE(BM_ParseScanLines, SCN, kelvo::test::PointForm::SCN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseScanLines, CSD, kelvo::test::PointForm::CSD)->Unit(benchmark::kMillisecond);
// Manual time is required here, as the function reports its iteration times itself and leaves the
// creation of the scan out.
BENCHMARK(BM_RawLoad)->Apply(rawLoadThreads)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
// The argument is the cap on TBB's parallelism, so the two runs compare verification on one thread
// with up to eight.
BENCHMARK(BM_Verify)->ArgName("threads")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
