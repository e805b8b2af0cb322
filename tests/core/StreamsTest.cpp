/*
 * Checks that releasing stream pointers really destroys the streams, by counting the process's
 * open file descriptors before and after. A plain file and a stored element are written first,
 * then three readers are opened and released one at a time, with the count expected to fall by one
 * at each step. The baseline has to be taken after the writers are closed and before the readers
 * open.
 */
#include "core/Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Listing the folder opens a descriptor of its own, which is counted too. It is there in each
// call, so differences between two counts stay right.
size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

struct TempDir {
    // The process id keeps test processes running at the same time out of each other's folder.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kelvo_frame_streams_" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(StreamPtrRelease, DeletesThroughTheBaseAndClosesTheFile)
{
    TempDir dir;
    std::ofstream(dir.path / "plain") << "data";
    {
        Tz::ZipExtOStream out(dir.path / "stg", L"Scans\\1\\Dist0");
        out << "element";
        // Closed explicitly so that a failed write stops the test here instead of showing up later
        // as an unreadable element.
        ASSERT_TRUE(out.close());
    }
    size_t before = openDescriptors();

    Tz::IStreamPtr plain(new std::ifstream(dir.path / "plain", std::ios::binary));
    Tz::ZipExtIStreamPtr element(new Tz::ZipExtIStream(dir.path / "stg", L"Scans\\1\\Dist0"));
    // A stored element held by an owner of the base class.
    Tz::IStreamPtr asBase(new Tz::ZipExtIStream(dir.path / "stg", L"Scans\\1\\Dist0"));
    ASSERT_TRUE(plain->good());
    ASSERT_TRUE(element->isOpen());
    // "element" has 7 characters.
    EXPECT_EQ(element->size(), 7u);
    EXPECT_EQ(openDescriptors(), before + 3);

    Tz::istreamPtrRelease(plain);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(openDescriptors(), before + 2);
    Tz::zipExtIStreamPtrRelease(element);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(openDescriptors(), before + 1);
    // The static type is the base stream, so closing the file depends on the virtual destructor
    // reaching the derived class.
    Tz::istreamPtrRelease(asBase);
    EXPECT_EQ(openDescriptors(), before);

    // Null pointers are accepted.
    Tz::istreamPtrRelease(plain);
    Tz::zipExtIStreamPtrRelease(element);
}
