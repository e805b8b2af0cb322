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

    Tz::ThreadData::Data* other = nullptr;
    int otherMarker = -1;
    host::setThreadDataAvailable(false);  // this thread only
    std::thread([&] {
        other = ThreadLocalStorage::the()->getData();
        otherMarker = other ? other->loaderMarker : -1;
    }).join();
    EXPECT_EQ(ThreadLocalStorage::the()->getData(), nullptr);
    host::setThreadDataAvailable(true);
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherMarker, 0);
    EXPECT_EQ(ThreadLocalStorage::the()->getData()->loaderMarker, 2);

    host::setThreadLocalStorageAvailable(false);
    EXPECT_EQ(ThreadLocalStorage::the(), nullptr);
    host::setThreadLocalStorageAvailable(true);
    mine->loaderMarker = 0;
}
