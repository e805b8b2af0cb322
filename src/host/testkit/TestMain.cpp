// The one main of every test executable.
#include "host/platform/HostControl.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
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
