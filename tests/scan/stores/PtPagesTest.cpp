/*
 * Checks the paged point array and the packed records it holds. An array splits its points over
 * pages whose capacity is a power of two, so an index becomes a page and a slot by a shift and a
 * mask. When memory runs short a resize retries with halved pages, down to a minimum length, and a
 * resize that fails in the end must leave the old content in place. Injected allocation failures
 * force those paths, and a random run compares the array with a plain vector. The last test covers
 * how records encode reflectance, colour and distance.
 */
#include "scan/stores/PointRecords.h"
#include "scan/stores/PtPages.h"

#include "host/base/Memory.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <vector>

namespace {

using Tz::CompactPtPages;
using Tz::CompactScanPt;

// Reads back the number of records in each page, which is less than the page capacity in a partly
// filled last page.
std::vector<uint64_t> layout(const CompactPtPages& p)
{
    std::vector<uint64_t> out;
    for (const auto& page : p.pages())
        out.push_back(page.count);
    return out;
}

TEST(PtPages, Layouts)
{
    CompactPtPages none(4, 0);
    EXPECT_TRUE(none.pages().empty());
    EXPECT_EQ(none.mask(), 0u);

    CompactPtPages one(4, 1);
    EXPECT_EQ(one.mask(), 0u);
    EXPECT_EQ(one.shift(), 0u);
    EXPECT_EQ(layout(one), (std::vector<uint64_t>{1}));

    // Five points need a capacity of 8, hence mask 7 and shift 3, but the single page allocates
    // just the five records in use.
    CompactPtPages five(4, 5);
    EXPECT_EQ(five.mask(), 7u);
    EXPECT_EQ(five.shift(), 3u);
    EXPECT_EQ(layout(five), (std::vector<uint64_t>{5}));

    CompactPtPages exact(1, 16);
    EXPECT_EQ(exact.mask(), 15u);
    EXPECT_EQ(layout(exact), (std::vector<uint64_t>{16}));

    // A minimum of 0 is raised to 1, which keeps the halving from ever reaching empty pages.
    EXPECT_EQ(CompactPtPages(0).minPageLength(), 1u);
}

TEST(PtPages, FallbackHalvesThePagesThenFails)
{
    // Twenty points start with one page of capacity 32. One failure halves the capacity to 16 and
    // gives 16 + 4, a second one to 8 and gives 8 + 8 + 4.
    struct Case {
        uint64_t failures;
        std::vector<uint64_t> pages;
        uint64_t mask;
    } cases[] = {{0, {20}, 31}, {1, {16, 4}, 15}, {2, {8, 8, 4}, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        const uint64_t before = Tz::KeepMemoryForReallocator::cleanupCount();
        host::testkit::FaultScope fault;
        if (c.failures)
            fault.arm("mem.alloc", {0, c.failures});
        CompactPtPages p(4, 20);
        EXPECT_EQ(layout(p), c.pages);
        EXPECT_EQ(p.mask(), c.mask);
        // Each retry first asks for kept memory to be released, so the counter rises once per
        // failure that is followed by another try. It is global, so the test compares differences.
        EXPECT_EQ(Tz::KeepMemoryForReallocator::cleanupCount() - before, c.failures);
        // The unary plus passes a copy. The records are packed and the test macros take
        // references, which cannot bind to a packed field.
        for (uint64_t i = 0; i < 20; ++i)
            ASSERT_EQ(+p[i].distance, 0) << i;
    }
    const uint64_t before = Tz::KeepMemoryForReallocator::cleanupCount();
    host::testkit::FaultScope fault("mem.alloc", {0, 3});
    EXPECT_THROW(CompactPtPages(4, 20), std::bad_alloc);
    // Three failures but two releases: the last one, at capacity 8, is final and throws, as
    // halving again would bring the pages down to the minimum of 4.
    EXPECT_EQ(Tz::KeepMemoryForReallocator::cleanupCount() - before, 2u);
}

TEST(PtPages, WithoutFallbackAFailurePropagatesAtOnce)
{
    const uint64_t before = Tz::KeepMemoryForReallocator::cleanupCount();
    // The minimum length is far above the 1000 points asked for, so there is no smaller page to
    // fall back to and the first failure is passed on without a release.
    Tz::ScanPtPages p(466033);
    {
        host::testkit::FaultScope fault("mem.alloc");
        EXPECT_THROW(p.resize(1000), std::bad_alloc);
    }
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(Tz::KeepMemoryForReallocator::cleanupCount(), before);
    p.resize(1000);
    EXPECT_EQ(p.pages().size(), 1u);
    EXPECT_EQ(p.minPageLength(), 466033u);

    // A failed resize leaves the array as it was.
    p[999].x = 5.0f;
    {
        host::testkit::FaultScope fault("mem.alloc");
        EXPECT_THROW(p.resize(2000), std::bad_alloc);
    }
    EXPECT_EQ(p.size(), 1000u);
    EXPECT_EQ(+p[999].x, 5.0f);
}

// A model test: the paged array behaves as a vector under set, get and resize, whatever the
// page layout that the injected failures force.
TEST(PtPages, RandomizedAgainstVector)
{
    // The fixed seed repeats the same sequence in each run, so the round, step and index printed
    // on a failure are enough to find it again.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        CompactPtPages pages(2);
        std::vector<CompactScanPt> model;
        for (int step = 0; step < 30; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            if (op == 0 || model.empty()) {
                const uint64_t n = std::uniform_int_distribution<uint64_t>(0, 300)(rng);
                host::testkit::FaultScope fault;
                const uint64_t fails = std::uniform_int_distribution<uint64_t>(0, 3)(rng);
                if (fails)
                    fault.arm("mem.alloc", {0, fails});
                try {
                    // The array is resized first. If it throws, the model keeps its old size as
                    // well, and the comparison below then proves that the failed resize changed
                    // nothing.
                    pages.resize(n);
                    model.resize(n);
                } catch (const std::bad_alloc&) {
                    // Unchanged; checked below.
                }
            } else {
                const uint64_t i = std::uniform_int_distribution<uint64_t>(0, model.size() - 1)(rng);
                CompactScanPt r;
                r.distance = static_cast<int32_t>(rng());
                r.reserved = static_cast<uint16_t>(rng());
                r.color = Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(rng()), 2, 3, 4);
                pages[i] = r;
                model[i] = r;
            }
            ASSERT_EQ(pages.size(), model.size());
            for (uint64_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(+pages[i].distance, +model[i].distance) << round << " " << step << " " << i;
                ASSERT_EQ(+pages[i].reserved, +model[i].reserved);
                ASSERT_EQ(pages[i].color, model[i].color);
            }
        }
        // Copies are deep.
        CompactPtPages copy(pages);
        // The last resize of a round may have chosen 0 points, and then there is no record to
        // change.
        if (copy.size()) {
            copy[0].distance ^= 1;
            EXPECT_NE(+copy[0].distance, +pages[0].distance);
        }
        pages.clear();
        EXPECT_EQ(pages.size(), 0u);
        EXPECT_TRUE(pages.pages().empty());
        // Clearing drops the pages but keeps the configured minimum for the next resize.
        EXPECT_EQ(pages.minPageLength(), 2u);
    }
}

TEST(PointRecords, ReflectionColourAndDistance)
{
    // A 4-byte distance, 2 reserved bytes and 4 colour bytes make 10 only without padding; with
    // normal alignment the record would take 12.
    static_assert(sizeof(CompactScanPt) == 10);
    static_assert(sizeof(Tz::ScanPtWithExtra) == 20);

    CompactScanPt p;
    p.setReflection(1000);
    // 1000 is 0x03E8 and is stored low byte first. The real colour below reads as 1680, not as the
    // 51210 that its first two bytes would give in this form.
    EXPECT_EQ(p.color, (Kr_1_1::Color4d<unsigned char>(0xE8, 0x03, 0, 0)));
    EXPECT_EQ(p.getReflection(), 1000);
    p.color = Kr_1_1::Color4d<unsigned char>(10, 200, 30, 255);
    EXPECT_EQ(p.getReflection(), 1680);

    // The flag starts as true to show that a successful encoding clears it and does not merely
    // leave it alone.
    bool clamped = true;
    p.distance = Tz::encodeStoreDistance(1.234567, clamped);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(+p.distance, 123457);
    EXPECT_DOUBLE_EQ(p.getDistance(), 1.23457);
    EXPECT_EQ(Tz::encodeStoreDistance(-0.000005, clamped), -1);  // half away from zero

    // Values that are not finite become 0, finite ones beyond the range take the nearest limit.
    // 1e306 overflows to infinity once scaled by 100000 and must still give the maximum, so
    // finiteness has to be judged on the input, before scaling.
    struct Case {
        double d;
        int32_t stored;
    } cases[] = {{std::nan(""), 0},
                 {std::numeric_limits<double>::infinity(), 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 {1e6, std::numeric_limits<int32_t>::max()},
                 {-1e6, std::numeric_limits<int32_t>::min()},
                 {1e306, std::numeric_limits<int32_t>::max()}};
    for (const Case& c : cases) {
        EXPECT_EQ(Tz::encodeStoreDistance(c.d, clamped), c.stored) << c.d;
        EXPECT_TRUE(clamped) << c.d;
    }
    // This is exactly the largest storable distance, 2147483647 steps, so it must not be reported
    // as clamped.
    EXPECT_EQ(Tz::encodeStoreDistance(21474.83647, clamped), std::numeric_limits<int32_t>::max());
    EXPECT_FALSE(clamped);
}

} // namespace
