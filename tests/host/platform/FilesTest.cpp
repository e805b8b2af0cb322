/*
 * Runs Win32 and C runtime style file calls on a host with '/' paths and checks the return value,
 * the error code and what is really on disk. The fixture gives each file test its own empty
 * folder, and its helpers look at the files through the standard library, independently of the
 * calls under test. Paths built with wpath contain a backslash, so those calls must also translate
 * separators. Error codes are read straight after the call they belong to, since a later call may
 * replace them. The path normalisation tests need no folder and use plain TEST.
 */
#include "Scratch.h"

#include "host/platform/Files.h"
#include "host/testkit/FaultScope.h"

#include <cerrno>
#include <vector>

namespace fs = std::filesystem;
using FilesTest = Scratch;

// The file has to be visible while the handle is open and vanish with the close, without a
// separate delete.
TEST_F(FilesTest, DeleteOnCloseLeavesNothing)
{
    const std::wstring name = wpath(L"AccessTestFile.tst");
    HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_DATA, FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::exists(dir() / "AccessTestFile.tst")); // '\' reached the OS as '/'
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(fs::is_empty(dir()));
    EXPECT_FALSE(CloseHandle(h)) << "a closed handle stays invalid";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each disposition meets both a present and an absent file, and the table fixes whether it opens,
// which error it leaves and what the file then holds.
TEST_F(FilesTest, CreationDispositions)
{
    const fs::path present = dir() / "present";
    struct Case {
        DWORD disposition;
        bool onPresent;
        bool opens;
        // Expected after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an
        // existing file yet report ERROR_ALREADY_EXISTS.
        DWORD lastError;
        const char* contentAfter; // of the file at the end, or null when there is none
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " on "
                                        << (c.onPresent ? "a file" : "nothing"));
        // Every case starts from a known state. Removing a file that is not there is no error for
        // fs::remove.
        fs::remove(present);
        if (c.onPresent)
            writeText(present, "old");
        const std::wstring name = wpath(L"present");
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // A plain success must reset the code. The second case leaves ERROR_FILE_EXISTS behind,
        // and the third expects ERROR_SUCCESS.
        EXPECT_EQ(GetLastError(), c.lastError);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (c.contentAfter) {
            EXPECT_EQ(readText(present), c.contentAfter);
        } else {
            EXPECT_FALSE(fs::exists(present));
        }
    }
}

// The steps depend on each other through the handle's file position, so their order matters.
TEST_F(FilesTest, HandleReadsWritesSeeksAndFlushes)
{
    const std::wstring name = wpath(L"data.bin");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char text[] = "0123456789";
    DWORD n = 0;
    // Ten bytes are written, leaving out the terminating NUL of the array.
    EXPECT_TRUE(WriteFile(h, text, 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_TRUE(FlushFileBuffers(h));
    LARGE_INTEGER size{}, pos{}, to{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 10);
    // Four back from the end of a 10 byte file is position 6, so the next read finds only 4 bytes
    // for its 8 byte buffer.
    to.QuadPart = -4;
    EXPECT_TRUE(SetFilePointerEx(h, to, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 6);
    char back[8] = {};
    EXPECT_TRUE(ReadFile(h, back, sizeof back, &n, nullptr));
    EXPECT_EQ(std::string(back, n), "6789") << "a read past the end stops there";
    // At the end of the file a read succeeds with a count of 0, so callers must detect the end by
    // the count and not by the return value.
    EXPECT_TRUE(ReadFile(h, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, 0u);
    to.QuadPart = -1;
    // A target before the start of the file is refused. The new position is optional, hence the
    // null pointer.
    EXPECT_FALSE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    to.QuadPart = 3;
    EXPECT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    // The file is cut at the current position, so seeking to 3 first leaves "012".
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(readText(dir() / "data.bin"), "012");
    EXPECT_FALSE(WriteFile(h, text, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Without the backup flag a folder is refused with access denied, not reported as missing.
TEST_F(FilesTest, FoldersOpenOnlyWithBackupSemantics)
{
    const std::wstring name = platform::fromOsPath(dir());
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(FilesTest, CopyFileOverwritesUnlessAskedNotTo)
{
    writeText(dir() / "a.txt", "new content");
    writeText(dir() / "b.txt", "old");
    const std::wstring a = wpath(L"a.txt"), b = wpath(L"b.txt"), c = wpath(L"c.txt");
    // TRUE in the last argument means fail if the target exists. The same flag does no harm
    // further down, where c.txt does not exist yet.
    EXPECT_FALSE(CopyFileW(a.c_str(), b.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(readText(dir() / "b.txt"), "old");
    EXPECT_TRUE(CopyFileW(a.c_str(), b.c_str(), FALSE));
    EXPECT_EQ(readText(dir() / "b.txt"), "new content");
    EXPECT_TRUE(CopyFileW(a.c_str(), c.c_str(), TRUE));
    EXPECT_EQ(readText(dir() / "c.txt"), "new content");

    // Onto itself: refused, and the file keeps its bytes.
    const std::wstring aSlash = platform::fromOsPath(dir()) + L"/./a.txt";
    EXPECT_FALSE(CopyFileW(a.c_str(), aSlash.c_str(), FALSE));
    EXPECT_EQ(readText(dir() / "a.txt"), "new content");

    const std::wstring missing = wpath(L"missing.txt");
    EXPECT_FALSE(CopyFileW(missing.c_str(), c.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FullPathName, AbsoluteNormalFormKeepsTrailingSeparatorAndLoneSlash)
{
    // Relative inputs are resolved against the current folder, so those expectations are built at
    // run time.
    const std::wstring cwd = platform::fromOsPath(fs::current_path());
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"/", L"/"},
        {L"\\", L"/"},
        {L"/..", L"/"},
        {L"/tmp/x/", L"/tmp/x/"},
        {L"/tmp//x/./y/../z", L"/tmp/x/z"},
        {L"\\tmp\\x\\", L"/tmp/x/"},
        {L"rel/a", cwd + L"/rel/a"},
        {L".", cwd + L"/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::osPath(c.in).string());
        // With no buffer the result is the size needed including the NUL, and with a large enough
        // one it is the length without it. For "/tmp/x/z" that is 9, then 8.
        const DWORD needed = GetFullPathNameW(c.in.c_str(), 0, nullptr, nullptr);
        ASSERT_EQ(needed, c.out.size() + 1) << "asked first for the length with the NUL";
        std::vector<wchar_t> buf(needed);
        wchar_t* filePart = nullptr;
        EXPECT_EQ(GetFullPathNameW(c.in.c_str(), needed, buf.data(), &filePart), c.out.size());
        EXPECT_EQ(std::wstring(buf.data()), c.out);
        // The file part points into the buffer just behind the last '/'. A result ending in a
        // separator has no file part and yields null.
        if (c.out.back() == L'/') {
            EXPECT_EQ(filePart, nullptr);
        } else {
            ASSERT_NE(filePart, nullptr);
            EXPECT_EQ(std::wstring(filePart), c.out.substr(c.out.rfind(L'/') + 1));
        }
    }
    EXPECT_EQ(GetFullPathNameW(L"", 0, nullptr, nullptr), 0u);
}

TEST(FullPathName, StrippedOfTrailingSeparatorsKeepsALoneSlash)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/data/scans///", L"/data/scans"},
        {L"/data/scans\\", L"/data/scans"},
        {L"/", L"/"},
        {L"//", L"/"},
    };
    for (const auto& c : cases) {
        wchar_t buf[64] = {};
        // Goes through both steps in turn, since normalising alone keeps a trailing separator.
        ASSERT_GT(GetFullPathNameW(c.in, 64, buf, nullptr), 0u);
        EXPECT_EQ(platform::stripTrailingSeparators(buf), c.out) << platform::osPath(c.in);
    }
}

TEST_F(FilesTest, AccessMakeFolderAndRemove)
{
    writeText(dir() / "f", "x");
    // If the backslash in "no\such" were not translated, a single folder of that name could be
    // created. As a separator it asks for a child of a missing parent and fails.
    const std::wstring file = wpath(L"f"), sub = wpath(L"sub"), deep = wpath(L"no\\such");
    // Mode 0 asks for existence, 2 for write and 4 for read permission.
    EXPECT_EQ(_waccess(file.c_str(), 0), 0);
    EXPECT_EQ(_waccess(file.c_str(), 2), 0);
    EXPECT_EQ(_waccess(file.c_str(), 4), 0);
    EXPECT_EQ(_waccess(sub.c_str(), 0), -1);

    EXPECT_EQ(_wmkdir(sub.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir() / "sub"));
    EXPECT_EQ(_wmkdir(sub.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_wmkdir(deep.c_str()), -1) << "one level only";
    EXPECT_EQ(errno, ENOENT);

    struct _stat64i32 st {};
    EXPECT_EQ(_wstat64i32(sub.c_str(), &st), 0);
    // The mask isolates the file type from the permission bits that share st_mode.
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
    EXPECT_EQ(_wstat64i32(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_EQ(st.st_size, 1);
    EXPECT_EQ(_wstat64i32(deep.c_str(), &st), -1);

    // POSIX remove() would delete an empty folder, so the refusal has to be made explicitly.
    EXPECT_EQ(_wremove(sub.c_str()), -1) << "files only";
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(fs::exists(dir() / "sub"));
    EXPECT_EQ(_wremove(file.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir() / "f"));
    EXPECT_EQ(_wremove(file.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Each fault is armed by name for one block only, so it is gone before the next call is tried.
TEST_F(FilesTest, FaultPointsFailTheirCalls)
{
    writeText(dir() / "a", "a");
    const std::wstring a = wpath(L"a"), b = wpath(L"b"), sub = wpath(L"sub");
    {
        host::testkit::FaultScope fault("platform.createFile");
        // CREATE_ALWAYS would normally create b, so the fault has to strike before anything
        // reaches the disk.
        EXPECT_EQ(CreateFileW(b.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    {
        host::testkit::FaultScope fault("platform.copyFile");
        EXPECT_FALSE(CopyFileW(a.c_str(), b.c_str(), FALSE));
    }
    {
        host::testkit::FaultScope fault("platform.mkdir");
        EXPECT_EQ(_wmkdir(sub.c_str()), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // Checked before the calls are repeated, because those do create b and sub.
    EXPECT_FALSE(fs::exists(dir() / "b"));
    EXPECT_FALSE(fs::exists(dir() / "sub"));
    // Disarmed again: the calls work.
    EXPECT_TRUE(CopyFileW(a.c_str(), b.c_str(), FALSE));
    EXPECT_EQ(_wmkdir(sub.c_str()), 0);
}
