// Free space of the target volume in MiB, and the log entries of its failures.
#include "core/UpdateScanPropertiesValues.h"

#include "host/testkit/FaultScope.h"
#include "host/testkit/FreeSpace.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>

using Kr_1_1::String;
using Tz::UpdateScanPropertiesValues;

namespace {

// The log entries checked below carry this qualified name as their function, while their source
// field holds a different name.
const String FUNCTION(L"Tz::UpdateScanPropertiesValues::calcFreeDiskSpace");

class FreeDiskSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string and is
        // read back afterwards as the folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-free-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    String str(const std::filesystem::path& p) const { return String(p.string()); }
    std::filesystem::path dir_;
};

} // namespace

TEST_F(FreeDiskSpace, FolderOrFileFolderInMiB)
{
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize bytes; dividing
    // by 1048576 turns bytes into MiB.
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize) / 1048576.0;
    double free = -1.0;
    ASSERT_TRUE(UpdateScanPropertiesValues::calcFreeDiskSpace(str(dir_), free));
    // Other processes may write to the volume between the two measurements, hence the tolerance of
    // 1 MiB.
    EXPECT_NEAR(free, expected, 1.0);
    std::ofstream(dir_ / "a.txt") << "x";
    free = -1.0;
    ASSERT_TRUE(UpdateScanPropertiesValues::calcFreeDiskSpace(str(dir_ / "a.txt"), free));
    EXPECT_NEAR(free, expected, 1.0);
    // A file that is not there yet: its folder is measured.
    ASSERT_TRUE(UpdateScanPropertiesValues::calcFreeDiskSpace(str(dir_ / "later.qsx"), free));
    {
        // 13107200 / 1048576 is 12.5, which a double holds exactly, so the comparison needs no
        // tolerance.
        host::testkit::FreeSpaceScope space(13107200);
        ASSERT_TRUE(UpdateScanPropertiesValues::calcFreeDiskSpace(str(dir_), free));
        EXPECT_EQ(free, 12.5);
    }
    EXPECT_TRUE(UpdateScanPropertiesValues::calcFreeDiskSpace(String(L"/"), free)) << "the root is a volume";
}

TEST_F(FreeDiskSpace, FailuresLogAndLeaveTheValue)
{
    host::testkit::LogCapture log;
    // An arbitrary start value: the three failing calls below share this variable, and it must
    // still be 77 after the last of them.
    double free = 77.0;
    EXPECT_FALSE(UpdateScanPropertiesValues::calcFreeDiskSpace(String(L""), free));
    EXPECT_TRUE(log.expectOne(1, String(L"The given path is neither a valid file nor directory"), FUNCTION));
    const String missing = str(dir_ / "no" / "such" / "file");
    EXPECT_FALSE(UpdateScanPropertiesValues::calcFreeDiskSpace(missing, free));
    // The entry names the folder that was to be measured, not the file path that was passed in.
    EXPECT_TRUE(log.expectOne(1, String(L"Failed to compute the free disk space for path: ") + str(dir_ / "no" / "such"),
                              FUNCTION));
    {
        host::testkit::FaultScope fault("platform.diskFree");
        // The folder exists here, so the failure comes from the disk query itself and not from the
        // path.
        EXPECT_FALSE(UpdateScanPropertiesValues::calcFreeDiskSpace(str(dir_), free));
    }
    EXPECT_TRUE(log.expectOne(1, String(L"Failed to compute the free disk space for path: ") + str(dir_), FUNCTION));
    EXPECT_EQ(free, 77.0);
    const auto r = log.find(String(L"Failed to compute"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, String(L"UpdateScanViewDependentValues"));
}
