#include "host/services/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <thread>

using Tz::ThreadLocalStorage;

TEST(ThreadLocalStorage, EachThreadHasItsOwnDataAndTestsCanRemoveIt)
{
    ASSERT_NE(ThreadLocalStorage::the(), nullptr);
    Tz::ThreadData* mine = ThreadLocalStorage::the()->getData();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine, ThreadLocalStorage::the()->getData());
    mine->loaderMarker = 2;

    Tz::ThreadData* other = nullptr;
    int otherMarker = -1;
    bool otherStillHasData = false;
    host::setThreadDataAvailable(false);  // this thread only
    std::thread([&] {
        other = ThreadLocalStorage::the()->getData();
        otherMarker = other ? other->loaderMarker : -1;
        otherStillHasData = other != nullptr;
    }).join();
    EXPECT_EQ(ThreadLocalStorage::the()->getData(), nullptr);
    host::setThreadDataAvailable(true);
    EXPECT_TRUE(otherStillHasData);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherMarker, 0);
    EXPECT_EQ(ThreadLocalStorage::the()->getData()->loaderMarker, 2);

    host::setThreadLocalStorageAvailable(false);
    EXPECT_EQ(ThreadLocalStorage::the(), nullptr);
    host::setThreadLocalStorageAvailable(true);
    mine->loaderMarker = 0;
}
