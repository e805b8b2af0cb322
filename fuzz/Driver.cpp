// The ordinary main of a fuzz target, for every compiler:
//   <target>_replay --seeds DIR [INPUT...]   writes the target's seed corpus into DIR
//   <target>_replay PATH...                  runs every file (directories recursively, in name
//                                            order) through LLVMFuzzerTestOneInput once
// The replay of the seeds and of the fixed crashers makes them a test of every build.
#include "FuzzTarget.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;


namespace {

int makeSeeds(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " --seeds DIR [INPUT...]\n";
        return 2;
    }
    const fs::path dir = argv[2];
    // Seeds of an earlier build that the generator no longer makes must not linger.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<fs::path> inputs(argv + 3, argv + argc);
    kelvo::fuzz::SeedWriter seeds(dir, inputs);
    kelvoFuzzSeeds(seeds);
    if (seeds.count() == 0) {
        std::cerr << argv[0] << ": no seeds made\n";
        return 1;
    }
    std::cout << seeds.count() << " seeds in " << dir.string() << '\n';
    return 0;
}

std::vector<fs::path> filesOf(const fs::path& path)
{
    std::vector<fs::path> files;
    if (fs::is_directory(path)) {
        for (const auto& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file() && e.path().filename().string().front() != '.')
                files.push_back(e.path());
    } else if (fs::exists(path)) {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--seeds") == 0)
        return makeSeeds(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " PATH...  |  --seeds DIR [INPUT...]\n";
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    size_t total = 0;
    for (int k = 1; k < argc; ++k) {
        const std::vector<fs::path> files = filesOf(argv[k]);
        for (const fs::path& file : files) {
            const std::string bytes = kelvo::fuzz::SeedWriter::read(file);
            std::cerr << "replay " << file.string() << " (" << bytes.size() << " bytes)\n";
            // An allocation of exactly its size, as the fuzzer makes it, so that a read past
            // the end is caught the same way.
            std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
            std::memcpy(input.get(), bytes.data(), bytes.size());
            LLVMFuzzerTestOneInput(input.get(), bytes.size());
        }
        std::cout << files.size() << " inputs from " << argv[k] << (fs::exists(argv[k]) ? "" : " (absent)") << '\n';
        total += files.size();
    }
    if (total == 0) {
        std::cerr << argv[0] << ": nothing to replay\n";
        return 1;
    }
    return 0;
}
