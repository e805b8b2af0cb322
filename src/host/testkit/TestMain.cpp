// The one main of every test executable.
#include "host/platform/HostControl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Crafted pictures must fail in their header instead of allocating gigabytes, so
// tests run with OpenCV's pixel limit at 2^27. OpenCV reads the limit once, while
// its library loads, before main: setting it here only takes effect in a fresh
// image of this program, so main starts itself again with the limit set.
constexpr const char* kMaxPixelsVar = "OPENCV_IO_MAX_IMAGE_PIXELS";
constexpr const char* kMaxPixels = "134217728";

void restartWithPictureLimit(char** argv)
{
    const char* current = std::getenv(kMaxPixelsVar);
    if (current != nullptr && std::strcmp(current, kMaxPixels) == 0)
        return;
    setenv(kMaxPixelsVar, kMaxPixels, 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "[kelvo] cannot restart with %s=%s: %s\n", kMaxPixelsVar, kMaxPixels,
                 std::strerror(errno));
}

} // namespace

#if defined(__SANITIZE_THREAD__)
// OpenCV's picture decoder starts the GDAL library, which takes two of its own mutexes
// in both orders on one thread while it registers its drivers.
// The system TBB is not built for ThreadSanitizer: the hand-over of a split range to a
// stealing worker is invisible to it, so every parallel_for reports races in TBB's own
// header code. Reports whose stacks run through TBB headers are dropped; code under test is
// checked on plain threads too. The library's own bookkeeping (its arenas and thread pool)
// frees and compares memory through intercepted calls, which are not tracked either.
// OpenCV's parallel image operations run on those TBB workers: memory that a worker allocates
// and the caller frees after the join is reported from OpenCV's own frames.
// The longest access history, so that the earlier stack of a report that ran on a TBB worker
// is kept and the TBB suppression below can match it.
extern "C" const char* __tsan_default_options() { return "history_size=7"; }

extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libgdal.so\n"
           "race:/oneapi/tbb/\n"
           "called_from_lib:libtbb.so\n"
           "race:libopencv_imgproc.so\n"
           "race:libopencv_core.so\n";
}
#endif

int main(int argc, char** argv)
{
    restartWithPictureLimit(argv);
#ifdef KELVO_SANITIZER
    std::fprintf(stderr, "[kelvo] sanitizer active: %s\n", KELVO_SANITIZER);
#else
    std::fprintf(stderr, "[kelvo] no sanitizer\n");
#endif
    // Host waits shrink a hundredfold; a wait without time-out fails after 30 s instead of
    // hanging the run.
    host::setTimeoutScale(0.01);
    host::setDeadlockWatchdog(30.0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
