/*
 * Compares a lookup that sorts table keys into buckets with the plain table lookup of
 * CompensationBase, which serves as the reference. Random tables of several sizes and spacings
 * cover the usual case, and small handmade ones the repeated, unsorted and empty tables. build
 * must come before a lookup that is to find anything.
 */
#include "calib/distance/CompensationBase.h"
#include "calib/distance/TableLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using Tz::CompensationBase;
using Table = CompensationBase::Table;

namespace {

// Even, nearly even (the correction tables) and clustered keys.
Table makeTable(std::mt19937_64& rng, size_t n, int kind)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Table t(n);
    double x = 0.0;
    for (size_t i = 0; i < n; ++i) {
        t[i] = {x, 0.01 * (u(rng) - 0.5)};
        // Kind 1 varies the gap between 0.45 and 0.55. In kind 2 the sixth power makes most gaps
        // tiny and a few up to 5.
        const double gap = kind == 0 ? 0.5 : kind == 1 ? 0.5 * (1.0 + 0.2 * (u(rng) - 0.5)) : std::pow(u(rng), 6.0) * 5.0;
        x += gap;
    }
    return t;
}

} // namespace

TEST(TableLookup, AgreesWithThePlainLookup)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int kind = 0; kind < 3; ++kind)
        for (size_t n : {1u, 2u, 3u, 5u, 64u, 6283u}) {
            const Table t = makeTable(rng, n, kind);
            Tz::TableLookup lookup;
            lookup.build(t);
            // Clustered keys can crowd into one bucket, so the bound is checked for the even kinds
            // only.
            if (kind < 2 && n > 3) {
                EXPECT_LE(lookup.maxPerBucket(), 2u) << kind << " " << n;
            }
            for (int k = 0; k < 2000; ++k) {
                // Every third probe hits a key exactly; the others also reach past both ends.
                const double x = k % 3 == 0 ? t[rng() % n].x : (u(rng) * 1.2 - 0.1) * (t.back().x + 1.0);
                const double want = CompensationBase::getCorrectionFromTable(x, t, true);
                ASSERT_NEAR(lookup(x), want, 1e-15) << kind << " " << n << " " << x;
            }
            EXPECT_EQ(lookup(-1.0), 0.0);
            EXPECT_EQ(lookup(std::nan("")), 0.0);
            EXPECT_EQ(lookup(t.back().x + 7.0), t.back().y);
        }
}

TEST(TableLookup, EdgeTables)
{
    Tz::TableLookup lookup;
    EXPECT_EQ(lookup(1.0), 0.0);
    // Repeated keys: the later entry of a repeat starts the segment, as in the plain lookup.
    const Table repeated{{0, 0}, {1, 1}, {1, 3}, {2, 5}};
    lookup.build(repeated);
    // At 1.0 the result is 3, and at 1.5 it is 4.
    for (double x : {0.5, 1.0, 1.5, 1.999})
        EXPECT_NEAR(lookup(x), CompensationBase::getCorrectionFromTable(x, repeated, true), 1e-15) << x;
    // A table that is not ascending gives some value, never a read outside it.
    const Table unsorted{{0, 0}, {5, 1}, {1, 2}, {3, 3}, {2, 4}, {6, 5}};
    lookup.build(unsorted);
    for (double x = 0.0; x < 7.0; x += 0.01)
        EXPECT_TRUE(std::isfinite(lookup(x)));
    lookup.clear();
    EXPECT_TRUE(lookup.empty());
    EXPECT_EQ(lookup(1.0), 0.0);
}
