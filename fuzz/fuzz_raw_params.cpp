// The raw scan parameter readers and scan archives.
//
// Input: a selector byte, then the bytes. Selector 0 to 3: the bytes as one record for the
// reader of Scan0, Scan1, ScannerHardware or ScannerInfo; it gives a record or an
// IOCodeException of 16, 18 or 22. Any other selector: the bytes as a scan archive file:
// readRawScanParameters (with the detection), from selector 128 on with the import size of
// the records read (it copies the whole scanner record twice, so only half the archives pay
// for it), and every file entry of the archive (of the first 12) read
// to its end through the storage, which must give the entry's size in bytes at most and, for
// a stored entry (read straight from the file) that libzip reads whole, the same bytes.
#include "FuzzTarget.h"

#include "rawscan/RawScanFolder.h"
#include "rawscan/RawScanParameters.h"
#include "support/RawFolderBuilder.h"
#include "synthetic/RawParametersWriter.h"

#include "host/model/Models.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/RecordBuilder.h"

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path archivePath;

void removeArchive() { fs::remove(archivePath); }

template <class Read>
void readRecord(const std::string& bytes, Read read)
{
    std::istringstream in(bytes);
    try {
        KELVO_FUZZ_CHECK(read(in) != nullptr);
    } catch (const Tz::IOCodeException& e) {
        KELVO_FUZZ_CHECK(e.getCode() == 16 || e.getCode() == 18 || e.getCode() == 22);
    }
}

// The entry as libzip reads it; nothing when libzip cannot read it whole.
std::optional<std::string> libzipBytes(zip_t* za, zip_uint64_t i, uint64_t size)
{
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!f)
        return std::nullopt;
    std::string out;
    char block[4096];
    zip_int64_t n = 0;
    while ((n = zip_fread(f, block, sizeof block)) > 0 && out.size() <= size)
        out.append(block, static_cast<size_t>(n));
    zip_fclose(f);
    if (n < 0 || out.size() != size)
        return std::nullopt;
    return out;
}

void readArchive(const std::string& bytes, bool size)
{
    {
        std::ofstream out(archivePath, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::wstring container = archivePath.wstring();
    Tz::RawScanPaths p = *Tz::RawScanPaths::fromFormatNumber(1);
    Tz::RawScanParameters records;
    const int r = Tz::readRawScanParameters(container, p, records);
    KELVO_FUZZ_CHECK(r == 88 || p.getFormatNumber() == 2);
    if (r == 0 && size)
        (void)Tz::computeRawScanSize(records.end, Tz::ScanParametersConversion::toScannerParam(
                                                      records.start.get(), records.end.get(), records.info.get(),
                                                      records.hardware.get()));

    int error = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
    if (!za)
        return;
    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(za, 0), 12);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!name || !*name || name[std::strlen(name) - 1] == '/')
            continue;  // folders are no elements
        Tz::ZipExtIStream in(Kr_1_1::String(archivePath.string()), Kr_1_1::String(std::string(name)));
        if (!in.isOpen())
            continue;
        std::string got;
        char block[4096];
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            got.append(block, static_cast<size_t>(in.gcount()));
            KELVO_FUZZ_CHECK(got.size() <= in.size());
        }
        // Two names may stand for one element; the one opened is the first of them.
        if (zip_name_locate(za, name, 0) != i)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        const bool stored = zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                            (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        if (!stored)
            continue;  // read by libzip itself
        if (const auto want = libzipBytes(za, static_cast<zip_uint64_t>(i), in.size()))
            KELVO_FUZZ_CHECK(got == *want);
    }
    zip_discard(za);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!archivePath.empty())
        return 0;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    archivePath = base / ("kelvo-fuzz-raw-params-" + std::to_string(::getpid()) + ".zip");
    std::atexit(removeArchive);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
    case 0: readRecord(bytes, &Tz::readScanStartParameters); break;
    case 1: readRecord(bytes, &Tz::readScanEndParameters); break;
    case 2: readRecord(bytes, &Tz::readScannerHardwareParameters); break;
    case 3: readRecord(bytes, &Tz::readScannerInfoParameters); break;
    default: readArchive(bytes, data[0] >= 128); break;
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    LLVMFuzzerInitialize(nullptr, nullptr);
    const auto v6 = host::scanner::RecordBuilder::v6().set(-1, 30, "Group").build();
    const auto legacy = host::scanner::RecordBuilder::legacy().build();
    for (const auto& [name, record] : {std::pair{"v6", v6}, {"legacy", legacy}}) {
        const kelvo::test::RawParameterTexts t = kelvo::test::rawParameterTexts(*record, 1000);
        int k = 0;
        for (const std::string* text : {&t.start, &t.end, &t.hardware, &t.info}) {
            seeds.add(std::string(name) + "_record" + std::to_string(k), std::string(1, char(k)) + *text);
            ++k;
        }
    }
    // Zips of a format-2 folder, stored and deflated.
    const fs::path dir = fs::temp_directory_path() / ("kelvo-fuzz-raw-params-seed-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    {
        kelvo::test::RawFolderBuilder b(dir / "scan");
        b.dataStream(2, 0, std::string(300, 'x')).version("2").writeParameters(*v6, 40);
        b.entry(L"Pictures\\Cam 1.jpg", std::string(200, '\xff'));
        b.writeIndex(R"({"_version": "1", "files": []})");
    }
    for (int level : {0, 9}) {
        const fs::path zip = dir / ("scan" + std::to_string(level) + ".zip");
        const std::string cmd = "cd '" + (dir / "scan").string() + "' && zip -q -r -X -" + std::to_string(level) +
                                " '" + zip.string() + "' .";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("zip failed");
        for (const char selector : {char(9), char(200)})
            seeds.add("archive" + std::to_string(level) + "_" + std::to_string(uint8_t(selector)),
                      std::string(1, selector) + kelvo::fuzz::SeedWriter::read(zip));
    }
    fs::remove_all(dir);
}
