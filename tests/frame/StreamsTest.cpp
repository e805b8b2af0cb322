/*
 * Checks that releasing a stream pointer destroys the file stream behind it, by comparing the
 * process's open descriptors before, during and after.
 */
#include "frame/Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

size_t openDescriptors()
{
    // The directory iterator's own descriptor is counted too, but in each call alike, so
    // differences between calls stay exact.
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(IStreamPtr, ReleaseDeletesThroughTheBaseAndClosesTheFile)
{
    auto path = std::filesystem::temp_directory_path() / ("kelvo_frame_stream_" + std::to_string(::getpid()));
    std::ofstream(path) << "data";
    size_t before = openDescriptors();

    Tz::IStreamPtr in(new std::ifstream(path, std::ios::binary));
    ASSERT_TRUE(in->good());
    EXPECT_EQ(openDescriptors(), before + 1);
    Tz::istreamPtrRelease(in);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(openDescriptors(), before);

    Tz::istreamPtrRelease(in);  // null: nothing
    std::filesystem::remove(path);
}
