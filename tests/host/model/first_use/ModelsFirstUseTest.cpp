// Its own executable, so that nothing has touched Models before the test starts.
#include "host/model/ModelContext.h"
#include "host/model/Models.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

TEST(ModelsFirstUse, EightThreadsMakingTheFirstCallsGetOneObject)
{
    ASSERT_FALSE(host::modelsCreated()) << "Models was used before the test";
    constexpr int n = 8;
    // Holds each thread until all eight have arrived, so the first calls overlap instead of
    // running one after another.
    std::latch go(n);
    // Sized up front and written by one thread per slot, so the results need no lock; they are
    // read only after the joins.
    std::vector<Tz::Models*> got(n, nullptr);
    std::vector<Tz::ModelContext*> ctx(n, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            got[i] = Tz::Models::instance();
            ctx[i] = Tz::Models::context(-1).get();
        });
    for (auto& t : threads)
        t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[i], got[0]);
        EXPECT_EQ(ctx[i], ctx[0]);
    }
    EXPECT_NE(ctx[0], nullptr);
    // Equal pointers alone would miss a second object that was built and then dropped.
    EXPECT_EQ(host::modelsConstructionCount(), 1);
    EXPECT_TRUE(host::modelsCreated());
}
