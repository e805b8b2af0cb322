/*
 * Checks free disk space, integer parsing, the user name, the extension module record, the module
 * state and volume flushing against statvfs, fixed tables or the calls' own documented round trip
 * of lengths. The disk tests work on the folder of the Scratch fixture and convert its path with
 * fromOsPath before each call. An injected free space and the main thread id stay in force until
 * changed, so the tests put them back, while a fault lasts as long as its FaultScope.
 */
#include "Scratch.h"

#include "host/platform/Mfc.h"
#include "host/platform/System.h"
#include "host/platform/Threads.h"
#include "host/testkit/FaultScope.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/statvfs.h>
#include <thread>

using DiskFree = Scratch;

TEST_F(DiskFree, AgreesWithStatvfsAndTakesAnInjectedValue)
{
    const std::wstring path = platform::fromOsPath(dir());
    ULARGE_INTEGER caller{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(path.c_str(), &caller, &total, &totalFree));
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir().c_str(), &vfs), 0);
    // f_bavail counts the blocks open to ordinary users, which is why the total free space may be
    // larger than the caller's. The tolerance of 1 MiB allows for other programs writing between
    // the two queries.
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize);
    EXPECT_NEAR(double(caller.QuadPart), expected, 1048576.0);
    EXPECT_GE(totalFree.QuadPart, caller.QuadPart);
    EXPECT_GE(total.QuadPart, totalFree.QuadPart);

    const uint64_t low = 13 * 1048576; // a low-space case no test machine really has
    // The injected value replaces both the caller's and the total free space. Its size is 13 *
    // 1048576 = 13631488 bytes.
    host::setInjectedFreeSpace(low);
    ASSERT_TRUE(GetDiskFreeSpaceExW(path.c_str(), &caller, nullptr, &totalFree));
    EXPECT_EQ(caller.QuadPart, low);
    EXPECT_EQ(totalFree.QuadPart, low);
    const std::wstring missing = path + L"\\no\\such";
    EXPECT_FALSE(GetDiskFreeSpaceExW(missing.c_str(), &caller, nullptr, nullptr))
        << "an injected value does not make a missing path valid";
    // An empty optional removes the injection, so the real figure must come back. Left in place it
    // would reach later queries too.
    host::setInjectedFreeSpace(std::nullopt);
    ASSERT_TRUE(GetDiskFreeSpaceExW(path.c_str(), &caller, nullptr, nullptr));
    EXPECT_NEAR(double(caller.QuadPart), expected, 1048576.0);

    // A marker value that shows whether the failing call writes to its output.
    caller.QuadPart = 77;
    {
        host::testkit::FaultScope fault("platform.diskFree");
        EXPECT_FALSE(GetDiskFreeSpaceExW(path.c_str(), &caller, nullptr, nullptr));
    }
    EXPECT_EQ(caller.QuadPart, 77u) << "a failed query leaves the output alone";
}

TEST(Wtoi, ReadsTheLeadingDecimalIntegerAndClamps)
{
    // Parsing skips leading blanks, takes one sign and stops at the first character that is no
    // digit: "  -7x" gives -7 and "0x10" gives 0. Text without digits and a null pointer give 0,
    // and values beyond the int range stop at its ends.
    const struct {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"42", 42},
        {L"  -7x", -7},
        {L"\t+5", 5},
        {L"3.9", 3},
        {L"1e5", 1},
        {L"0x10", 0},
        {L"007", 7},
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"99999999999999999999999", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"-99999999999999999999999", INT_MIN},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_wtoi(c.text), c.value) << (c.text ? platform::osPath(c.text).string() : "null");
}

TEST(UserName, AsksForTheLengthThenFills)
{
    // A size of 0 makes the call fail and report the length it needs, terminator included, so more
    // than 1 means a name that is not empty.
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 1u);
    std::wstring name(size, L'?');
    DWORD filled = size;
    EXPECT_TRUE(GetUserNameW(name.data(), &filled));
    EXPECT_EQ(filled, size);
    // Drops the terminator, since the component check is meant for the name alone.
    name.resize(size - 1);
    EXPECT_TRUE(platform::isSafeComponent(name));
    // One character short is refused, and the full length is reported again.
    DWORD tooSmall = size - 1;
    EXPECT_FALSE(GetUserNameW(name.data(), &tooSmall));
    EXPECT_EQ(tooSmall, size);
}

TEST(Mfc, ExtensionModuleInitialisesTerminatesAndFails)
{
    AFX_EXTENSION_MODULE rec{};
    AfxTermExtensionModule(rec, FALSE); // harmless before any initialisation
    EXPECT_FALSE(rec.bInitialized);

    // The record's own address serves as a recognisable handle value; it is only stored and
    // compared.
    HMODULE self = &rec;
    EXPECT_TRUE(AfxInitExtensionModule(rec, self));
    EXPECT_TRUE(rec.bInitialized);
    EXPECT_EQ(rec.hModule, self);
    AfxTermExtensionModule(rec, FALSE);
    EXPECT_FALSE(rec.bInitialized);
    EXPECT_EQ(rec.hModule, nullptr);

    host::testkit::FaultScope fault("mfc.init");
    EXPECT_FALSE(AfxInitExtensionModule(rec, self));
    EXPECT_FALSE(rec.bInitialized);
}

TEST(Mfc, ModuleStateNamesTheMainThread)
{
    // The library was loaded by this process's main thread, which runs the tests.
    const DWORD main = GetCurrentThreadId();
    EXPECT_EQ(AfxGetModuleState()->m_nThreadID, main);
    DWORD seen = 0;
    // Another thread must read the same number, which shows that the state holds the main thread's
    // id and not the caller's.
    std::thread([&] { seen = AfxGetModuleState()->m_nThreadID; }).join();
    EXPECT_EQ(seen, main);
    host::setMainThreadId(main + 1000);
    EXPECT_EQ(AfxGetModuleState()->m_nThreadID, main + 1000);
    host::setMainThreadId(main);
}

TEST_F(DiskFree, VolumeFlushOfAFolderAndOfAMissingPath)
{
    EXPECT_EQ(platform::flushVolumeOf(platform::fromOsPath(dir())), 0);
    // The folder does not exist on every system, so this check runs only where it does.
    if (std::filesystem::is_directory("/dev/shm")) {
        EXPECT_EQ(platform::flushVolumeOf(L"/dev/shm"), 0) << "tmpfs";
    }
    EXPECT_EQ(platform::flushVolumeOf(platform::fromOsPath(dir()) + L"\\no\\such"), 15);
    EXPECT_EQ(platform::flushVolumeOf(L""), 15);
}
