// A format-2 raw scan as a zip archive (stored and deflated), read through the storage layer.
#include "rawscan/RawScanFolder.h"
#include "rawscan/RawScanParameters.h"

#include "support/RawFolderBuilder.h"
#include "support/TempFolder.h"

#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace Tz;
using kelvo::test::RawFolderBuilder;
using kelvo::test::TempFolder;
using Kr_1_1::String;

namespace {

// Takes the bytes unchanged through a binary stream. A file that does not open gives an empty
// string, since both iterators then compare equal at once.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lets the shell tool compute the digest, so the check does not rest on the library under test.
// The single quotes keep a path with blanks together.
std::string sha256(const std::filesystem::path& p)
{
    const std::string cmd = "sha256sum '" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    // The tool prints 64 hex digits and then the file name. Only the digits are read, so two
    // results compare without the path.
    char out[65] = {};
    const size_t n = f ? std::fread(out, 1, 64, f) : 0;
    if (f)
        ::pclose(f);
    return std::string(out, n);
}

} // namespace

// Builds one scan folder, zips it at two levels and holds each entry read from the archive against
// the file on disk. The later checks on cut archives reuse the level-9 zip from the loop.
TEST(RawScanArchive, StoredAndDeflatedEntriesReadBackExactly)
{
    TempFolder tmp;
    RawFolderBuilder b(tmp.path() / "scan");
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(5);
    std::string frames(300000, '\0');
    for (char& c : frames)
        c = static_cast<char>(rng() % 7);  // compressible, with NUL and line ends
    // CR LF and 0x1A are bytes a text-mode reader may translate or take as the end. They bring the
    // stream to 300003 bytes.
    frames += "\r\n\x1a";
    b.dataStream(2, 0, frames).dataStream(2, 1, "x").version("2");
    b.writeParameters(*host::scanner::RecordBuilder::v6().build(), 100);
    b.entry(L"Pictures\\Cam 1.jpg", std::string(70000, '\xff'));
    // Lists the files once, relative to the scan folder. The zips are written beside that folder,
    // so they do not turn up in the list or in each other.
    const auto files = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(b.path()))
            if (e.is_regular_file())
                out.push_back(std::filesystem::relative(e.path(), b.path()));
        return out;
    }();
    // Two data streams, the version, four parameter records and one picture make 8. A builder that
    // wrote less would otherwise shrink the loop below unnoticed.
    ASSERT_EQ(files.size(), 8u);

    // Level 0 stores the entries as they are, level 9 deflates them, so both read paths see the
    // same content.
    for (int level : {0, 9}) {
        const std::filesystem::path zip = tmp.path() / ("scan-" + std::to_string(level) + ".zip");
        // The change of directory makes the entry names start at the scan's root:
        // ScanData/DataStream0, not a path through the temporary folder.
        const std::string cmd = "cd '" + b.path().string() + "' && zip -q -r -X -" + std::to_string(level) + " '" +
                                zip.string() + "' .";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const String z(zip.string());
        for (const auto& f : files) {
            // The element path with '\', as the library names entries.
            std::wstring element = f.wstring();
            std::replace(element.begin(), element.end(), L'/', L'\\');
            ZipExtIStream in(z, element);
            ASSERT_TRUE(in.isOpen()) << f << " level " << level;
            const std::string want = readFile(b.path() / f);
            EXPECT_EQ(in.size(), want.size()) << f;
            const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Compared as a bool, so a mismatch does not print two strings of up to 300003 bytes.
            EXPECT_TRUE(got == want) << f << " level " << level;
            EXPECT_TRUE(StgFile::hasStreamDirect(z, element)) << f;
        }
        // Names compare case-sensitively; folders are no streams.
        EXPECT_FALSE(ZipExtIStream(z, L"version").isOpen());
        EXPECT_FALSE(StgFile::hasStreamDirect(z, L"Pictures"));
        // The layout, the records and a seek back in an entry.
        const auto paths = detectRawScanPaths(z.wstr());
        ASSERT_NE(paths, nullptr);
        EXPECT_EQ(paths->getFormatNumber(), 2);
        // The read can change the paths it is given, so it gets a copy of its own.
        RawScanPaths p = *paths;
        RawScanParameters records;
        EXPECT_EQ(readRawScanParameters(z.wstr(), p, records), 0);
        ZipExtIStream again(z, L"ScanData\\DataStream0");
        // Goes forward first and then back. Deflated data can only be inflated in order, so
        // position 5 after 200000 cannot come from simply reading on.
        again.seekg(200000);
        EXPECT_EQ(again.tellg(), std::streampos(200000));
        again.seekg(5);
        // get() returns the byte as a non-negative int, hence the cast of the expected char.
        EXPECT_EQ(again.get(), static_cast<unsigned char>(frames[5]));

        // Nothing writes into an archive.
        const std::string before = sha256(zip);
        EXPECT_FALSE(ZipExtOStream(z, L"Version", 0).isOpen());
        EXPECT_NE(StgFile::removeElementDirect(z, L"Version"), 0);
        // A digest over the whole zip also shows a change that left the entries readable.
        EXPECT_EQ(sha256(zip), before);
        // The read fault point: no stream.
        {
            // The fault holds until the block ends. Without the block it would also hit the reads
            // of whatever follows in this pass.
            host::testkit::FaultScope fault("storage.open.read");
            EXPECT_EQ(openRawScanStream(z.wstr(), L"Version"), nullptr);
        }
    }
    // An archive cut to 100 bytes opens nothing.
    const std::filesystem::path cut = tmp.path() / "cut.zip";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened below. A zip keeps its directory at the end, and the first 100 bytes do not reach
    // it.
    std::ofstream(cut, std::ios::binary) << readFile(tmp.path() / "scan-9.zip").substr(0, 100);
    EXPECT_FALSE(ZipExtIStream(String(cut.string()), L"Version").isOpen());
    EXPECT_EQ(detectRawScanPaths(String(cut.string()).wstr()), nullptr);
    // ... and one cut inside a deflated entry reads short, without a crash.
    const std::string whole = readFile(tmp.path() / "scan-9.zip");
    // Leaves out 10 bytes in the middle: of 1000 bytes, 0 to 499 and 510 to 999 would stay. The
    // directory at the end survives, but what it says about positions no longer fits.
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2) << whole.substr(whole.size() / 2 + 10);
    ZipExtIStream damaged(String(cut.string()), L"ScanData\\DataStream0");
    // Both outcomes are accepted: the entry does not open, or it opens and gives at most the
    // original length.
    if (damaged.isOpen()) {
        const std::string got{std::istreambuf_iterator<char>(damaged), std::istreambuf_iterator<char>()};
        EXPECT_LE(got.size(), frames.size());
    }
}
