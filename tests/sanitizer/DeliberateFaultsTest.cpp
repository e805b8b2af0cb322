// Faults that the sanitizers must report. Compiled only with -DKELVO_SANITIZER_SELFTEST=ON,
// switched on once by hand to see the sanitizer step fail.
#ifdef KELVO_SANITIZER_SELFTEST

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
int shared = 0;
}

#if defined(__SANITIZE_THREAD__)
TEST(SanitizerSelfTest, DataRace)
{
    std::thread other([] {
        for (int k = 0; k < 1000; ++k)
            ++shared;
    });
    for (int k = 0; k < 1000; ++k)
        ++shared;
    other.join();
    EXPECT_GT(shared, 0);
}
#endif

#if defined(__SANITIZE_ADDRESS__)
TEST(SanitizerSelfTest, HeapOverflow)
{
    std::vector<int> v(4, 1);
    volatile int* p = v.data();
    shared = p[4];
    EXPECT_GE(shared, 0);
}
#endif

#endif
