// A writer killed while it writes a stream under a temporary name must leave the element
// it was going to replace readable and intact.
#include "StorageFixture.h"

#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using Kr_1_1::String;

namespace {

class CrashSafety : public storage_test::TempFolder {};

// The child: rewrite the element the safe way, forever (it is killed long before the end).
[[noreturn]] void runWriter(const std::string& storage)
{
    Tz::ZipExtOStream os(storage, L"Scans\\1\\~AngularCalib", 1);
    if (!os.isOpen())
        ::_exit(3);
    const std::string chunk(4096, 'N');
    for (long i = 0; i < (1L << 40); ++i) {
        os.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        os.flush();
        if (i > 64)
            ::usleep(200);
    }
    os.close();
    Tz::StgFile::renameElementDirect(storage, L"Scans\\1\\~AngularCalib", L"AngularCalib");
    ::_exit(0);
}

} // namespace

TEST_F(CrashSafety, KilledWriterLeavesTheOldElementIntact)
{
    const std::string stg = path("project");
    std::string old;
    for (int i = 0; i < 50000; ++i)
        old += "OldCalib " + std::to_string(i) + "\n";
    {
        Tz::ZipExtOStream os(stg, L"Scans\\1\\AngularCalib", 1);
        os << old;
        ASSERT_TRUE(os.close());
    }
    const auto tmp = root() / "project" / "Scans" / "1" / "~AngularCalib";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        runWriter(stg);

    // Kill it once it is well into the temporary.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while ((!std::filesystem::exists(tmp, ec) || std::filesystem::file_size(tmp, ec) < 256 * 1024) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own, status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The old element is whole; the partial temporary is all that changed.
    Tz::ZipExtIStream is(stg, L"Scans\\1\\AngularCalib");
    ASSERT_TRUE(is.isOpen());
    ASSERT_EQ(is.size(), old.size());
    std::string back(old.size(), '\0');
    is.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_TRUE(back == old);
    EXPECT_GE(std::filesystem::file_size(tmp), 256u * 1024);

    // A later writer completes the replacement over the leftover temporary.
    {
        Tz::ZipExtOStream os(stg, L"Scans\\1\\~AngularCalib", 1);
        os << "NewCalib\n";
        ASSERT_TRUE(os.close());
    }
    EXPECT_EQ(Tz::StgFile::renameElementDirect(stg, L"Scans\\1\\~AngularCalib", L"AngularCalib"), 0);
    EXPECT_EQ(readFile(root() / "project" / "Scans" / "1" / "AngularCalib"), "NewCalib\n");
    EXPECT_FALSE(std::filesystem::exists(tmp));
}
