// Files of the operating system as byte streams: bytes as written, the refusals, and a
// replacement that keeps the old file until it succeeds.
#include "host/storage/FileStreams.h"

#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using Kr_1_1::String;

// A temporary directory for one test, removed with its contents by the destructor.
struct Folder {
    Folder()
    {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "kelvo-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    String at(const char* name) const { return String((path / name).string()); }
    std::string read(const char* name) const
    {
        std::ifstream in(path / name, std::ios::binary);
        // Stream buffer iterators copy whitespace and line ends unchanged, which formatted reading
        // would drop. A missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path path;
};

TEST(FileStreams, WriteReadAndReplace)
{
    Folder d;
    {
        auto out = Tz::openFileForWriting(d.at("a.txt"));
        ASSERT_TRUE(out);
        *out << "line\r\nnext\n";
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(d.read("a.txt"), "line\r\nnext\n");
    auto in = Tz::openFileForReading(d.at("a.txt"));
    ASSERT_TRUE(in);
    std::string word;
    *in >> word;
    EXPECT_EQ(word, "line");

    {
        auto out = Tz::openFileForWriting(d.at("b.txt"));
        *out << "new";
        out->close();
    }
    // The first argument is the new file and the second the one it replaces, so b.txt is gone
    // afterwards.
    EXPECT_TRUE(Tz::replaceFile(d.at("b.txt"), d.at("a.txt")));
    EXPECT_EQ(d.read("a.txt"), "new");
    EXPECT_FALSE(fs::exists(d.path / "b.txt"));
    EXPECT_TRUE(Tz::removeFile(d.at("a.txt")));
    EXPECT_FALSE(Tz::removeFile(d.at("a.txt")));

    // Nothing to open: missing files, folders, empty and missing parent paths.
    EXPECT_FALSE(Tz::openFileForReading(d.at("missing")));
    // On Linux a directory can be opened for reading, so the function has to turn it down itself.
    EXPECT_FALSE(Tz::openFileForReading(String(d.path.string())));
    EXPECT_FALSE(Tz::openFileForWriting(String(d.path.string())));
    // Parent folders are not created on the way.
    EXPECT_FALSE(Tz::openFileForWriting(d.at("no/such/folder")));
    EXPECT_FALSE(Tz::openFileForWriting(String(L"")));
}

TEST(FileStreams, StorageFaultsApply)
{
    Folder d;
    {
        auto out = Tz::openFileForWriting(d.at("old.txt"));
        *out << "old";
        out->close();
    }
    {
        // Each fault lives in its own block and ends before the next begins, so one refusal cannot
        // cause another.
        host::testkit::FaultScope refuse("storage.open.write");
        EXPECT_FALSE(Tz::openFileForWriting(d.at("x.txt")));
    }
    {
        host::testkit::FaultScope refuse("storage.open.read");
        EXPECT_FALSE(Tz::openFileForReading(d.at("old.txt")));
    }
    {
        host::testkit::FaultScope budget("storage.write", host::FaultPlan{4, 0});
        auto out = Tz::openFileForWriting(d.at("new.txt"));
        ASSERT_TRUE(out);
        *out << std::string(100000, 'x');
        // The open succeeds under this fault and the lost data shows when closing. A caller
        // therefore has to check close before it replaces the old file.
        EXPECT_FALSE(out->close());
    }
    {
        host::testkit::FaultScope refuse("storage.rename");
        EXPECT_FALSE(Tz::replaceFile(d.at("new.txt"), d.at("old.txt")));
    }
    // Neither the failed write nor the failed rename may have touched the old content.
    EXPECT_EQ(d.read("old.txt"), "old");
}

} // namespace
