// The entries of a raw scan folder that tell its layout, as the raw load reads them: the first
// byte of either layout's data stream 0 and the format-2 version entry, through
// detectRawScanPaths and readVersionEntry.
//
// Input: a flags byte (bit 0 a format-1 stream 0, bit 1 a format-2 stream 0, bit 2 no version
// entry), then the version entry.
//
// Checked: a folder with a format-1 stream is format 1; else it is format 2 exactly when its
// version entry reads as format 2, and nothing otherwise; a version that does not read stays
// as it was.
#include "FuzzTarget.h"

#include "support/RawFolderBuilder.h"

#include "rawscan/RawScanFolder.h"

#include "host/model/Models.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using kelvo::test::RawFolderBuilder;

namespace {

RawFolderBuilder* folder = nullptr;

void removeFolder()
{
    if (folder)
        fs::remove_all(folder->path());
}

void put(const std::wstring& entry, bool present, std::string_view bytes)
{
    if (present)
        folder->entry(entry, bytes);
    else
        folder->remove(entry);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (folder)
        return 0;
    // A folder in memory (tmpfs) where the machine has one: every input writes its entries.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("kelvo-fuzz-raw-entries-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    folder = new RawFolderBuilder(dir);
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const std::string_view version(reinterpret_cast<const char*>(data + 1), size - 1);
    const Tz::RawScanPaths one = RawFolderBuilder::paths(1), two = RawFolderBuilder::paths(2);
    put(one.getDataStreamPath(0).wstring(), flags & 1, "x");
    put(two.getDataStreamPath(0).wstring(), flags & 2, "y");
    put(two.getVersionPath().wstring(), !(flags & 4), version);
    const std::wstring container = folder->wstr();

    Tz::VersionNum v(2, 0, 0, 0, 0);
    const bool read = Tz::readVersionEntry(container, v);
    if (!read)
        KELVO_FUZZ_CHECK(v.getFormatNumber() == 2);
    const std::unique_ptr<Tz::RawScanPaths> found = Tz::detectRawScanPaths(container);
    if (flags & 1)
        KELVO_FUZZ_CHECK(found && found->getFormatNumber() == 1);
    else if ((flags & 2) && read && v.getFormatNumber() == 2)
        KELVO_FUZZ_CHECK(found && found->getFormatNumber() == 2);
    else
        KELVO_FUZZ_CHECK(!found);
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    for (const char* v : {"2.5", "2", "2.5.1.0.7", " 2.1\r\n", "1.0", "3.0", "2.x", "", "2.0.0.0.0.0"})
        seeds.add(std::string("format2_") + std::to_string(seeds.count()), std::string(1, char(2)) + v);
    seeds.add("format1", std::string(1, char(1 | 4)));
    seeds.add("both", std::string(1, char(3)) + "2.5");
    seeds.add("no_stream", std::string(1, char(0)) + "2.5");
    seeds.add("long_token", std::string(1, char(2)) + "2." + std::string(70, '1'));
}
