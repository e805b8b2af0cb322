#pragma once
// Sizes and places of the main-road benchmark data.
//
// BENCH_SCALE=full runs the full sizes; "1/N" divides them by N; unset means 1/64, the smoke
// run of the CI. Data files go to a fresh folder on /dev/shm when that is a tmpfs, else into
// the build tree, and are removed when the folder object ends.
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo::bench {

// The recording rate of the scanner, the yardstick of the loading benchmarks.
inline constexpr double RECORDING_POINTS_PER_SECOND = 976562.5;

// The fraction of the full sizes to run; exits on a malformed BENCH_SCALE.
inline double scale()
{
    const char* text = std::getenv("BENCH_SCALE");
    if (!text || !*text)
        return 1.0 / 64;
    const std::string s = text;
    if (s == "full")
        return 1.0;
    if (s.rfind("1/", 0) == 0) {
        char* end = nullptr;
        const long n = std::strtol(s.c_str() + 2, &end, 10);
        if (end && *end == '\0' && n >= 1 && n <= 4096)
            return 1.0 / static_cast<double>(n);
    }
    throw std::invalid_argument("BENCH_SCALE wants full or 1/N, not '" + s + "'");
}

// A full size scaled down, never below `minimum`.
inline uint64_t scaled(uint64_t full, uint64_t minimum = 1)
{
    const auto n = static_cast<uint64_t>(static_cast<double>(full) * scale());
    return n < minimum ? minimum : n;
}

// A folder for generated data, on a tmpfs when there is one.
class DataDir {
public:
    explicit DataDir(const std::string& name)
    {
        struct statfs fs {};
        constexpr long TMPFS = 0x01021994;
        std::filesystem::path base;
        if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS && access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        else
            base = std::filesystem::path(KELVO_BINARY_DIR) / "bench-data";
        path_ = base / ("kelvo-" + name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    ~DataDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kelvo::bench
