/*
 * Runs Directory and File against the real file system and checks the plain text helpers that
 * split a path. The fixture gives each FileTest case an empty folder, in which the case builds its
 * input with std::filesystem and streams, so the results are compared with an independent view of
 * the disk. Failures that the disk would not give on demand are switched on by a FaultScope and
 * last as long as that object lives. The PathText case works on text alone and needs no fixture.
 */
#include "host/base/File.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using Kr_1_1::Directory;
using Kr_1_1::File;
using Kr_1_1::String;

namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs and neighbouring cases out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("kelvo_file_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run may have left a folder under the same process id and name, so it is
        // emptied first. Removing a path that does not exist is no error.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // The join does not normalise: dots, doubled and trailing separators in rel reach the code
    // under test as written.
    String at(const std::string& rel) const { return String((root_ / rel).string()); }

    fs::path root_;
};

} // namespace

TEST_F(FileTest, DirectoryValidityCreateAndTextForm)
{
    EXPECT_FALSE(Directory::fromString(String(L"")));
    EXPECT_FALSE(Directory::fromString(String()));
    // The explicit length matters: without it the wstring would stop at the NUL and be the
    // ordinary name "a".
    EXPECT_FALSE(Directory::fromString(String(std::wstring(L"a\0b", 3))));

    auto deep = Directory::fromString(at("a/b/c/"));
    ASSERT_TRUE(deep);
    // fromString judges the text alone. The folder is not on disk yet, so there is a Directory,
    // but not a valid one.
    EXPECT_FALSE(deep->isValid());
    // Only root_ exists here, so a, a/b and a/b/c have to be made in one call.
    EXPECT_TRUE(deep->create());
    EXPECT_TRUE(deep->isValid());
    EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
    EXPECT_TRUE(deep->create());  // already there
    EXPECT_EQ(deep->getPath(), at("a/b/c"));
    EXPECT_EQ(deep->toString(), at("a/b/c") + L"/");
    // The dot is dropped, "b/.." cancels out and the doubled slash collapses, which leaves a/b/c
    // with one slash at the end.
    EXPECT_EQ(Directory::fromString(at("a/./b/../b/c//"))->toString(), deep->toString());
    // The root already ends in its separator, so toString must not append a second one.
    EXPECT_EQ(Directory::fromString(String(L"/"))->toString(), String(L"/"));

    // A file is not a valid directory, and a directory cannot be made below a file.
    std::ofstream(root_ / "plain.txt") << "x";
    EXPECT_FALSE(Directory::fromString(at("plain.txt"))->isValid());
    EXPECT_FALSE(Directory::fromString(at("plain.txt/sub"))->create());

    // '\' separates like '/'.
    EXPECT_EQ(Directory::fromString(String(root_.string()) + L"\\a\\b\\c\\")->getPath(), deep->getPath());

    // A failing mkdir fails the creation.
    {
        host::testkit::FaultScope fault("platform.mkdir");
        EXPECT_FALSE(Directory::fromString(at("x/y"))->create());
    }
    // The fault ended with the block above. The same path now succeeds, so the failed attempt left
    // nothing behind that blocks a retry.
    EXPECT_TRUE(Directory::fromString(at("x/y"))->create());

    // Relative paths are taken from the working directory.
    auto rel = Directory::fromString(String(L"some/rel"));
    ASSERT_TRUE(rel);
    // Just the text is compared; nothing is created in the working directory.
    EXPECT_EQ(rel->getPath(), String((fs::current_path() / "some/rel").string()));
}

TEST_F(FileTest, FileNamesSizeAndDirectory)
{
    EXPECT_FALSE(File::fromString(String(L"")));
    {
        // The inner scope closes the stream, so that all 1234 bytes are on disk before size() asks
        // for them.
        std::ofstream out(root_ / "Scan001.qsx", std::ios::binary);
        out << std::string(1234, 'z');
    }
    auto f = File::fromString(at("Scan001.qsx"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->exists());
    EXPECT_EQ(f->size(), 1234u);
    EXPECT_EQ(f->getFileName(), String(L"Scan001.qsx"));
    EXPECT_EQ(f->getExtension(), String(L"qsx"));
    ASSERT_TRUE(f->getDirectory());
    EXPECT_EQ(f->getDirectory()->getPath(), String(root_.string()));

    // A folder is accepted as a file, of size 0.
    fs::create_directories(root_ / "X.qsx");
    // The trailing slash is dropped before the name is taken, which gives X.qsx. Tz::getFileName
    // differs: it returns an empty name for a path that ends in a separator.
    auto folder = File::fromString(at("X.qsx/"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->exists());
    EXPECT_EQ(folder->size(), 0u);
    EXPECT_EQ(folder->getFileName(), String(L"X.qsx"));

    // Neither folder nor file exists. A File can still be built, and it reports size 0 instead of
    // an error. The extension starts after the last dot, so name.tar.gz gives gz.
    auto missing = File::fromString(*Directory::fromString(at("nowhere")), String(L"name.tar.gz"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists());
    EXPECT_EQ(missing->size(), 0u);
    EXPECT_EQ(missing->getPath(), at("nowhere/name.tar.gz"));
    EXPECT_EQ(missing->getExtension(), String(L"gz"));
    // A dot in first place starts no extension, and a dot in last place has nothing after it.
    EXPECT_EQ(File::fromString(at("nowhere"), String(L".hidden"))->getExtension(), String(L""));
    EXPECT_EQ(File::fromString(at("nowhere"), String(L"trailing."))->getExtension(), String(L""));
    // The name must be non-empty and relative: an absolute one is refused rather than joined to
    // the folder or put in its place. An empty folder text is refused as well.
    EXPECT_FALSE(File::fromString(at("nowhere"), String(L"")));
    EXPECT_FALSE(File::fromString(at("nowhere"), String(L"/etc/passwd")));
    EXPECT_FALSE(File::fromString(String(L""), String(L"name")));

    // The root has no directory.
    EXPECT_FALSE(File::fromString(String(L"/"))->getDirectory());
    EXPECT_EQ(File::fromString(String(L"/top"))->getDirectory()->toString(), String(L"/"));
}

TEST_F(FileTest, CollectFilesListsRegularFilesInByteOrder)
{
    // Names whose code-point order differs from a case-folding or locale-aware order, one
    // with a blank, one hidden, some in nested folders.
    for (const char* rel : {"b.txt", "B.txt", "a b", ".hidden", "Scans/1/DataStream10", "Scans/1/DataStream2",
                            "Scans/1.x", "Scans-0", "\xc3\xa4rger", "Z/z", "empty"})
    {
        // ofstream makes no folders, and its failure to open would be silent here, showing up
        // later as a missing entry.
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << rel;
    }
    // Folders without files must add nothing to the list.
    fs::create_directories(root_ / "no files/deeper");
    // Neither links nor what they point at are listed, nor a FIFO (which would never end).
    fs::create_directory_symlink(root_ / "Scans", root_ / "linked folder");
    fs::create_symlink(root_ / "b.txt", root_ / "linked file");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    ASSERT_EQ(::mkfifo((root_ / "Scans/fifo").c_str(), 0600), 0);

    const auto dir = Directory::fromString(String(root_.string()));
    ASSERT_TRUE(dir);
    // Starts out as an error, so the check below proves that a successful call clears it.
    std::error_code error = std::make_error_code(std::errc::io_error);
    const std::vector<String> files = dir->collectFiles(String(L"*"), true, &error);
    EXPECT_FALSE(error);

    // The order of C-locale sort over the same files.
    const std::string cmd = "cd '" + root_.string() + "' && find . -type f | sed 's|^\\./||' | LC_ALL=C sort";
    // The find filter leaves out folders, links and the FIFO, as collectFiles should, and sed
    // strips the leading "./". The single quotes keep a temporary path with blanks in one piece.
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<String> expected;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string rel(line);
        // fgets keeps the newline, which is no part of the name.
        rel.pop_back();
        expected.push_back(String((root_ / rel).string()));
    }
    ::pclose(pipe);
    // Without this count a failing shell command and an empty result would agree. The 11 includes
    // both b.txt and B.txt, so it needs a case-sensitive file system.
    EXPECT_EQ(expected.size(), 11u);
    // Order is by the whole relative path, not folder by folder: Scans-0 comes before Scans/1.x
    // because '-' is below '/' in byte value. A walk that sorted each folder by itself would list
    // the contents of Scans first.
    EXPECT_EQ(files, expected);

    // The pattern matches the file name; without recursion only the top folder is read.
    EXPECT_EQ(dir->collectFiles(String(L"DataStream*")),
              (std::vector<String>{at("Scans/1/DataStream10"), at("Scans/1/DataStream2")}));
    EXPECT_EQ(dir->collectFiles(String(L"?.txt"), false), (std::vector<String>{at("B.txt"), at("b.txt")}));
    // The empty list alone would look like an empty folder; the error tells the two apart.
    EXPECT_TRUE(Directory::fromString(at("missing"))->collectFiles(String(L"*"), true, &error).empty());
    EXPECT_TRUE(error);

    // A folder that cannot be read is reported (as root every folder can be read).
    if (::geteuid() != 0) {
        fs::permissions(root_ / "Z", fs::perms::none);
        const std::vector<String> partial = dir->collectFiles(String(L"*"), true, &error);
        // Restored before the checks, because TearDown could not empty a folder it may not read.
        fs::permissions(root_ / "Z", fs::perms::owner_all);
        EXPECT_TRUE(error);
        // Z holds one of the 11 files. The other 10 are still returned, so an unreadable folder
        // does not stop the walk.
        EXPECT_EQ(partial.size(), 10u);
    }
}

TEST(PathText, DirectoryFileAndBaseNames)
{
    // The directory keeps its trailing separator, so directory plus file name gives back the path
    // in every row. The base name loses just the last extension (a.b.c gives a.b), and a dot in a
    // folder name, as in /x.d/noext, does not count.
    const struct {
        const wchar_t* path;
        const wchar_t* dir;
        const wchar_t* file;
        const wchar_t* base;
    } cases[] = {
        {L"/data/scans/Scan001.fls", L"/data/scans/", L"Scan001.fls", L"Scan001"},
        {L"C:\\Scans\\Project.lsproj", L"C:\\Scans\\", L"Project.lsproj", L"Project"},
        {L"/mixed\\sep/a.b.c", L"/mixed\\sep/", L"a.b.c", L"a.b"},
        {L"name.txt", L"", L"name.txt", L"name"},
        {L"/folder/", L"/folder/", L"", L""},
        {L"/", L"/", L"", L""},
        {L"", L"", L"", L""},
        {L"/x/.hidden", L"/x/", L".hidden", L".hidden"},
        {L"/x/noext", L"/x/", L"noext", L"noext"},
        {L"/x.d/noext", L"/x.d/", L"noext", L"noext"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tz::getDirectory(String(c.path)), String(c.dir)) << String(c.path);
        EXPECT_EQ(Tz::getFileName(String(c.path)), String(c.file)) << String(c.path);
        EXPECT_EQ(Tz::getBaseName(String(c.path)), String(c.base)) << String(c.path);
    }
}

TEST_F(FileTest, CopyContentsKeepsOrReplacesAndLeavesOutWhatIsNoFile)
{
    const auto write = [this](const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << text;
    };
    // A file that cannot be opened reads as empty text, which differs from the contents expected
    // below.
    const auto read = [this](const std::string& rel) {
        std::ifstream in(root_ / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    write("src/a.jpg", "A");
    write("src/sub/b.jpg", "B");
    write("src/sub/deeper/c.jpg", "C");
    fs::create_directories(root_ / "src/empty");
    // The link is made before its target, which symlinks allow. The target is written next, so the
    // link is left out for being a link and not for dangling.
    fs::create_symlink(root_ / "outside.txt", root_ / "src/link");
    write("outside.txt", "O");
    write("dst/a.jpg", "old");

    const auto src = Directory::fromString(at("src")), dst = Directory::fromString(at("dst/new"));
    std::vector<double> fractions;
    // The first flag is overwrite, the second recursion. dst/new does not exist yet and has to be
    // made by the copy.
    ASSERT_TRUE(src->copyContents(*dst, false, true, [&](double f) { fractions.push_back(f); }));
    EXPECT_EQ(read("dst/new/a.jpg"), "A");
    EXPECT_EQ(read("dst/new/sub/deeper/c.jpg"), "C");
    EXPECT_TRUE(fs::is_directory(root_ / "dst/new/empty"));
    // symlink_status looks at the entry itself, so a copied link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dst/new/link")));
    // Three files are copied, so progress moves in thirds and ends at exactly 1. The empty folder
    // and the link are not counted.
    EXPECT_EQ(fractions, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    // An existing file stays without overwrite; without recursion the folders stay out.
    const auto old = Directory::fromString(at("dst"));
    // Keeping an existing file is not a failure: the call still returns true.
    ASSERT_TRUE(src->copyContents(*old, false, false));
    EXPECT_EQ(read("dst/a.jpg"), "old");
    EXPECT_FALSE(fs::exists(root_ / "dst/sub"));
    ASSERT_TRUE(src->copyContents(*old, true, false));
    EXPECT_EQ(read("dst/a.jpg"), "A");

    // Refused at once: a missing source, and a recursive target inside the source.
    EXPECT_FALSE(Directory::fromString(at("missing"))->copyContents(*old, true, true));
    // Copying into the source would make the copy its own input. The source itself counts as
    // inside, and the refusal comes before the target folder is made.
    EXPECT_FALSE(src->copyContents(*Directory::fromString(at("src/sub/copy")), true, true));
    EXPECT_FALSE(src->copyContents(*src, true, true));
    EXPECT_FALSE(fs::exists(root_ / "src/sub/copy"));

    // A file that cannot be copied fails the call; the others are copied.
    host::testkit::FaultScope fault("platform.copyFile", {0, 1});
    EXPECT_FALSE(src->copyContents(*Directory::fromString(at("dst/third")), false, true));
    // The sum counts the files that arrived, so the check does not depend on which one was copied
    // first.
    EXPECT_EQ(fs::exists(root_ / "dst/third/a.jpg") + fs::exists(root_ / "dst/third/sub/b.jpg") +
                  fs::exists(root_ / "dst/third/sub/deeper/c.jpg"),
              2);
}
