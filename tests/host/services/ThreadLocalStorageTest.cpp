/*
 * Checks that a thread gets the same data block on repeated calls, that another thread gets a
 * separate one in its initial state, and that tests can make either the data or the whole storage
 * unavailable.
 */
#include "host/services/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <thread>

using Tz::ThreadLocalStorage;

TEST(ThreadLocalStorage, EachThreadHasItsOwnDataAndTestsCanRemoveIt)
{
    ASSERT_NE(ThreadLocalStorage::the(), nullptr);
    auto* mine = ThreadLocalStorage::the()->getData();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine, ThreadLocalStorage::the()->getData());
    mine->loaderMarker = 2;
    mine->scratchPoint.setPosition({1.0f, 2.0f, 3.0f});

    Tz::ThreadData::Data* other = nullptr;
    int otherMarker = -1;
    bool otherPointZero = false;
    host::setThreadDataAvailable(false);  // this thread only
    // Joining at once makes the captured results visible here without further synchronisation. The
    // block may be gone with its thread, so afterwards its pointer is compared but not followed.
    std::thread([&] {
        other = ThreadLocalStorage::the()->getData();
        otherMarker = other ? other->loaderMarker : -1;
        otherPointZero = other && other->scratchPoint == Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>::nullReference();
    }).join();
    EXPECT_EQ(ThreadLocalStorage::the()->getData(), nullptr);
    host::setThreadDataAvailable(true);
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherMarker, 0);
    EXPECT_TRUE(otherPointZero);
    EXPECT_EQ(mine->scratchPoint.position().y, 2.0f);
    EXPECT_EQ(ThreadLocalStorage::the()->getData()->loaderMarker, 2);

    host::setThreadLocalStorageAvailable(false);
    EXPECT_EQ(ThreadLocalStorage::the(), nullptr);
    // The switch and this thread's data are both put back, as they outlive the test.
    host::setThreadLocalStorageAvailable(true);
    *mine = {};
}
