#pragma once
// What a fuzz target provides besides LLVMFuzzerTestOneInput: the seeds of its corpus, made
// from the project's generators by the target's driver (fuzz/Driver.cpp) at build time.
//
// A new target is fuzz/<name>.cpp with both functions, fuzz/<name>.dict when it has tokens,
// and one kelvo_fuzz_target line in fuzz/CMakeLists.txt. Its input starts from an empty host
// log (host::clearLog at the end of each call), so that inputs do not pile up records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::fuzz {

class SeedWriter {
public:
    SeedWriter(std::filesystem::path dir, std::vector<std::filesystem::path> inputs)
        : dir_(std::move(dir)), inputs_(std::move(inputs))
    {
    }

    // One seed file; names are unique within a target.
    void add(const std::string& name, std::string_view bytes)
    {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write seed " + (dir_ / name).string());
        ++count_;
    }
    void add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        add(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Files made by other generators (scripts) that the build passes to this target.
    const std::vector<std::filesystem::path>& inputs() const noexcept { return inputs_; }
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + file.string());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t count() const noexcept { return count_; }

private:
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> inputs_;
    size_t count_ = 0;
};

} // namespace kelvo::fuzz

// Each target defines it in its own source.
void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds);

// A property of the code under test that does not hold: reported and ended like a crash, so
// the fuzzer keeps the input.
#define KELVO_FUZZ_CHECK(cond)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
