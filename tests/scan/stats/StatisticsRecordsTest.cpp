/*
 * Checks the records that gather scan statistics: values are added one by one, partial records are
 * merged, and finish turns the totals into mean, deviation, median and limits. In the plain set
 * record, mean and deviation hold the sum and the sum of squares until finish, so adding and
 * merging must come first. The rounded record keeps a histogram of bin keys, so its median and
 * limits are lower bin edges. The median set keeps the values and sorts them. ScanStatistics
 * groups several records and merges those its flags ask for.
 */
#include "StatisticsGolden.h"

#include "scan/stats/ScanStatistics.h"
#include "core/StatisticVal.h"
#include "scan/stats/StatisticValLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace {

using Rounded = Tz::StatisticValLimitsSetRounded<double>;

// Returns the record before finish, so a test can still add to it, merge it or set its fractions.
Rounded filled(const std::vector<double>& values, double width)
{
    Rounded r(0.0, 0.0, 0.0, 0.0, width);
    for (double v : values)
        r.add(v);
    return r;
}

TEST(RoundedStatistics, FourValues)
{
    Rounded r = filled({1, 2, 3, 4}, 1.0);
    r.finish();
    EXPECT_EQ(r.count, 4u);
    EXPECT_DOUBLE_EQ(r.mean, 2.5);
    // The mean of the squares is 30 / 4 = 7.5 and the square of the mean 6.25, which leaves a
    // variance of 1.25. The division is by the count, not by the count less one.
    EXPECT_NEAR(r.deviation, std::sqrt(7.5 - 6.25), 1e-12);
    EXPECT_NEAR(r.deviation, 1.118, 5e-4);
    // The bins are summed from below until half the count is reached: two of four values at bin 2.
    // The median set, which takes the upper middle value, would give 3.
    EXPECT_DOUBLE_EQ(r.median, 2.0);
    EXPECT_DOUBLE_EQ(r.lowerLimit1, 1.0);
    EXPECT_DOUBLE_EQ(r.upperLimit1, 4.0);
    EXPECT_DOUBLE_EQ(r.minimum, 1.0);
    EXPECT_DOUBLE_EQ(r.maximum, 4.0);
    EXPECT_DOUBLE_EQ(r.quantile(0.25), 1.0);
    EXPECT_DOUBLE_EQ(r.quantile(1.0), 4.0);
    // No bin reaches more than the whole count, so a fraction above 1 gives 0 and not the maximum.
    EXPECT_DOUBLE_EQ(r.quantile(1.5), 0.0);
}

TEST(RoundedStatistics, BinKeys)
{
    struct Case {
        double v, width;
        int32_t key;
    } cases[] = {
        {-0.5, 1.0, -1}, {2.9, 1.0, 2}, {0.0, 1.0, 0}, {-1.0, 1.0, -1}, {0.3, 0.1, 2},  // 0.3 / 0.1 = 2.999…
        {1e12, 1.0, std::numeric_limits<int32_t>::min()}, {-1e12, 1.0, std::numeric_limits<int32_t>::min()},
        {std::nan(""), 1.0, std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rounded::binKey(c.v, c.width), c.key) << c.v << " / " << c.width;
        // add must choose the same key as binKey, and it counts values without a usable key too
        // instead of dropping them.
        Rounded r(0, 0, 0, 0, c.width);
        r.add(c.v);
        ASSERT_EQ(r.histogram().size(), 1u);
        EXPECT_EQ(r.histogram().begin()->first, c.key);
        EXPECT_EQ(r.histogram().begin()->second, 1);
    }
}

TEST(RoundedStatistics, WidthThatIsNotPositiveAndFiniteBinsAsOneTenth)
{
    for (double w : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        Rounded r = filled({0.25, 0.35, 1.05}, w);
        EXPECT_EQ(r.histogram(), (Rounded::Histogram{{2, 1}, {3, 1}, {10, 1}})) << w;
        r.finish();
        // With width 0.1 the keys are 2, 3 and 10. Half of three values is reached at key 3, and 3
        // * 0.1 in doubles is 0.30000000000000004, not 0.3.
        EXPECT_DOUBLE_EQ(r.median, 0.30000000000000004) << w;
        EXPECT_DOUBLE_EQ(r.upperLimit1, 1.0) << w;
    }
}

TEST(RoundedStatistics, MergeRebinsIntoTheTargetWidth)
{
    Rounded b(0, 0, 0, 0, 0.5);
    b.addToBin(0, 2);
    b.addToBin(1, 3);
    b.addToBin(3, 5);
    // The bins are filled directly by key, so the count is set by hand to their total, 2 + 3 + 5.
    b.count = 10;
    Rounded a(0, 0, 0, 0, 1.0);
    a.merge(b);
    // Each bin moves by its lower edge. Keys 0 and 1 of width 0.5 start at 0.0 and 0.5 and both
    // land in bin 0, giving 2 + 3; key 3 starts at 1.5 and lands in bin 1.
    EXPECT_EQ(a.histogram(), (Rounded::Histogram{{0, 5}, {1, 5}}));
    EXPECT_EQ(a.count, 10u);

    // Equal widths keep their keys, negative ones included.
    Rounded c = filled({-3.5, -0.5, 2.0}, 0.5), d = filled({-0.4, 7.0}, 0.5);
    c.merge(d);
    // -0.5 / 0.5 is -1 and -0.4 / 0.5 = -0.8 rounds down to -1, so the two records meet in that
    // bin.
    EXPECT_EQ(c.histogram(), (Rounded::Histogram{{-7, 1}, {-1, 2}, {4, 1}, {14, 1}}));
}

TEST(RoundedStatistics, MergingAnEmptyRecordKeepsEverything)
{
    Rounded a = filled({5.0, 9.0}, 1.0);
    const Rounded before = a;
    // The empty record's minimum of 0 must not count as a value, or it would replace the 5.
    a.merge(Rounded(0, 0, 0, 0, 1.0));
    EXPECT_EQ(a.minimum, 5.0);
    EXPECT_EQ(a.maximum, 9.0);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.histogram(), before.histogram());

    // An empty A takes B's extremes rather than its own zeros.
    Rounded empty(0, 0, 0, 0, 1.0);
    empty.merge(filled({5.0, 9.0}, 1.0));
    EXPECT_EQ(empty.minimum, 5.0);
    EXPECT_EQ(empty.maximum, 9.0);
    // Also a maximum below the empty record's zero.
    Rounded below(0, 0, 0, 0, 1.0);
    below.merge(filled({-9.0, -5.0}, 1.0));
    EXPECT_EQ(below.minimum, -9.0);
    EXPECT_EQ(below.maximum, -5.0);
    EXPECT_EQ(below.count, 2u);
}

TEST(RoundedStatistics, EmptyFinishLeavesZeros)
{
    Rounded r(0, 0, 0, 0, 1.0);
    r.finish();
    EXPECT_EQ(r.mean, 0.0);
    EXPECT_EQ(r.deviation, 0.0);
    EXPECT_EQ(r.median, 0.0);
    EXPECT_EQ(r.lowerLimit1, 0.0);
    EXPECT_EQ(r.upperLimit2, 0.0);
    EXPECT_EQ(r.quantile(0.5), 0.0);
    // The fractions are settings and not results, so finish on an empty record keeps the default.
    EXPECT_DOUBLE_EQ(r.lowerFraction2, 0.05);
}

TEST(RoundedStatistics, FinishAgainstGoldenValues)
{
    for (const StatisticsGolden& g : statisticsGolden()) {
        SCOPED_TRACE(g.name);
        Rounded r = filled(g.values, g.binWidth);
        // The fractions must be set before finish, which computes the limits from them.
        r.lowerFraction1 = g.lowerFraction1;
        r.upperFraction1 = g.upperFraction1;
        r.lowerFraction2 = g.lowerFraction2;
        r.upperFraction2 = g.upperFraction2;
        r.finish();
        // The tolerance is relative for large values and absolute below 1, so a golden mean near
        // zero doesn't ask for an impossible precision.
        EXPECT_NEAR(r.mean, g.mean, 1e-12 * std::max(1.0, std::abs(g.mean)));
        EXPECT_NEAR(r.deviation, g.deviation, 1e-9 * std::max(1.0, g.deviation));
        EXPECT_DOUBLE_EQ(r.median, g.median);
        EXPECT_DOUBLE_EQ(r.lowerLimit1, g.lowerLimit1);
        EXPECT_DOUBLE_EQ(r.upperLimit1, g.upperLimit1);
        EXPECT_DOUBLE_EQ(r.lowerLimit2, g.lowerLimit2);
        EXPECT_DOUBLE_EQ(r.upperLimit2, g.upperLimit2);
    }
}

// Values spread over more keys than the add cache covers, and over negative keys, so that
// cached, uncached and re-based bins all occur.
std::vector<double> randomValues(size_t n, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> wide(-2.0e5, 2.0e5), narrow(-50.0, 2047.0);
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i % 7 == 0) ? wide(rng) : narrow(rng);
    return v;
}

TEST(RoundedStatistics, SplitAndMergeEqualsOneRecord)
{
    const std::vector<double> values = randomValues(100000, 42);
    const Rounded whole = filled(values, 0.5);
    // Counts the bins without the record's own storage, so a mistake in its caching can't hide on
    // both sides of the comparison.
    std::map<int32_t, int32_t> reference;
    for (double v : values)
        ++reference[Rounded::binKey(v, 0.5)];
    ASSERT_EQ(whole.histogram(), reference);

    for (size_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        Rounded merged(0, 0, 0, 0, 0.5);
        // Rounds up so that k chunks cover all the values. For k = 7 a chunk has 14,286 values and
        // the last one the remaining 14,284, which is why the inner loop also stops at the end of
        // the values.
        const size_t chunk = (values.size() + k - 1) / k;
        for (size_t c = 0; c < k; ++c) {
            Rounded part(0, 0, 0, 0, 0.5);
            for (size_t i = c * chunk; i < std::min(values.size(), (c + 1) * chunk); ++i)
                part.add(values[i]);
            merged.merge(part);
        }
        EXPECT_EQ(merged.count, whole.count);
        EXPECT_EQ(merged.minimum, whole.minimum);
        EXPECT_EQ(merged.maximum, whole.maximum);
        EXPECT_EQ(merged.histogram(), whole.histogram());
        // The parts add the same numbers in another order, so the sums may differ in their last
        // digits; counts, extremes and bins must be equal.
        EXPECT_NEAR(merged.sum(), whole.sum(), 1e-12 * std::abs(whole.sum()));
        EXPECT_NEAR(merged.sumOfSquares(), whole.sumOfSquares(), 1e-12 * whole.sumOfSquares());
    }
}

TEST(RoundedStatistics, CopiesAndMovesOwnTheirHistogram)
{
    Rounded a = filled({1, 2, 2, 3}, 1.0);
    Rounded copy(a);
    a.add(2);  // through the cache of a, which must not reach the copy
    copy.add(3);
    EXPECT_EQ(a.histogram(), (Rounded::Histogram{{1, 1}, {2, 3}, {3, 1}}));
    EXPECT_EQ(copy.histogram(), (Rounded::Histogram{{1, 1}, {2, 2}, {3, 2}}));
    // The reference count belongs to the object and not to its contents, so a copy starts at zero.
    EXPECT_EQ(copy.getRefCount(), 0u);

    Rounded moved(std::move(copy));
    moved.add(1);
    EXPECT_EQ(moved.histogram(), (Rounded::Histogram{{1, 2}, {2, 2}, {3, 2}}));
    copy.add(9);  // the source is empty and usable
    EXPECT_EQ(copy.histogram(), (Rounded::Histogram{{9, 1}}));
    EXPECT_EQ(copy.count, 1u);

    Rounded assigned;
    assigned = a;
    // Emptying the source after the assignment shows that the target has its own bins.
    a.reset();
    assigned.add(1);
    EXPECT_EQ(assigned.histogram(), (Rounded::Histogram{{1, 2}, {2, 3}, {3, 1}}));
    a.add(5);
    EXPECT_EQ(a.histogram(), (Rounded::Histogram{{5, 1}}));

    Rounded read;
    read.add(4);
    // Replaces the bins, so the 4 added before is gone. The next add of 4 must reach the new bin
    // and make 11; a cache still pointing at the old one would lose it.
    read.setHistogram({{4, 10}, {6, 1}});
    read.add(4);
    EXPECT_EQ(read.histogram(), (Rounded::Histogram{{4, 11}, {6, 1}}));

    // The reference forms the point set stores keep the finished values.
    Rounded f = filled({1, 2, 3, 4}, 1.0);
    f.finish();
    const Tz::StatisticValLimits<double> limits = f.toLimits();
    const Tz::StatisticValLimitsRounded<double> rounded = f.toLimitsRounded();
    EXPECT_EQ(limits.upperLimit1, 4.0);
    EXPECT_EQ(limits.median, 2.0);
    EXPECT_EQ(rounded.binWidth, 1.0);
    EXPECT_EQ(rounded.mean, 2.5);
}

// Tells whether the addresses rise strictly from one member to the next, which makes a changed
// field order fail the test. It compares order, not the gaps between members.
bool inOrder(std::initializer_list<const void*> members)
{
    const void* last = nullptr;
    for (const void* m : members) {
        if (last && !(static_cast<const char*>(last) < static_cast<const char*>(m)))
            return false;
        last = m;
    }
    return true;
}

TEST(SetStatistics, FieldOrderAddFinishMerge)
{
    using Set = Tz::StatisticValSet<double>;
    Set s;
    // Sum, minimum, maximum, sum of squares, count: the order others read the record in.
    EXPECT_TRUE(inOrder({&s.mean, &s.minimum, &s.maximum, &s.deviation, &s.count}));
    for (double v : {4.0, -2.0, 10.0})
        s.add(v);
    // 4 - 2 + 10 = 12, and the squares 16 + 4 + 100 = 120.
    EXPECT_EQ(s.sum(), 12.0);
    EXPECT_EQ(s.sumOfSquares(), 120.0);
    EXPECT_EQ(s.minimum, -2.0);
    EXPECT_EQ(s.maximum, 10.0);
    Set other;
    other.add(20.0);
    s.merge(other);
    // An empty set must change neither the count nor the extremes, just as in the rounded record.
    s.merge(Set());
    s.finish();
    EXPECT_EQ(s.count, 4u);
    EXPECT_DOUBLE_EQ(s.mean, 8.0);
    // With the 20 merged in, the squares total 120 + 400 = 520 over four values, and the mean is
    // 32 / 4 = 8, so the variance is 130 - 64 = 66.
    EXPECT_DOUBLE_EQ(s.deviation, std::sqrt(520.0 / 4 - 64.0));
    EXPECT_EQ(s.maximum, 20.0);

    Set empty;
    empty.finish();
    EXPECT_EQ(empty.mean, 0.0);
    EXPECT_EQ(empty.deviation, 0.0);

    // Equal values: rounding must not turn the variance negative.
    Set same;
    for (int i = 0; i < 3; ++i)
        same.add(0.1);
    same.finish();
    EXPECT_EQ(same.deviation, 0.0);
}

TEST(MedianSetStatistics, UpperMiddleAndEmpty)
{
    using Median = Tz::StatisticValMedianSet<double>;
    Median m;
    EXPECT_TRUE(inOrder({&m.mean, &m.minimum, &m.maximum, &m.deviation, &m.median, &m.count, &m.values}));
    for (double v : {4.0, 1.0, 3.0, 2.0})
        m.add(v);
    m.finish();
    EXPECT_EQ(m.median, 3.0);  // statistics.median_high
    EXPECT_DOUBLE_EQ(m.mean, 2.5);
    EXPECT_NEAR(m.deviation, 1.118033988749895, 1e-12);
    // finish leaves the values sorted, so the order in which they were added is lost.
    EXPECT_EQ(m.values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(m.minimum, 1.0);
    EXPECT_EQ(m.maximum, 4.0);

    Median none;
    none.finish();
    EXPECT_EQ(none.mean, 0.0);
    EXPECT_EQ(none.deviation, 0.0);
    EXPECT_EQ(none.median, 0.0);

    Tz::StatisticValMedianSet<float> same;
    for (int i = 0; i < 5; ++i)
        same.add(0.1f);
    same.finish();
    // In float the mean of the squares can come out slightly below the square of the mean, and the
    // root of a negative variance would be NaN. A small positive rest is accepted by the next
    // check.
    EXPECT_FALSE(std::isnan(same.deviation));
    EXPECT_NEAR(same.deviation, 0.0f, 1e-4f);
    EXPECT_EQ(same.median, 0.1f);
}

TEST(ScanStatisticsRecords, MergeTakesOnlyWhatTheEvaluationWants)
{
    Tz::ScanStatistics a(0.5), b(0.5);
    EXPECT_EQ(a.reflStat.binWidth, 1.0);
    // The constructor's width applies to the distances; the reflectance bins keep a width of 1.
    EXPECT_EQ(a.distStat.binWidth, 0.5);
    b.reflStat.add(100);
    b.reflStatNoDistance.add(7);
    b.distStat.add(12.3);
    b.reflBrightenedStat.add(200);
    // The first flag covers both the reflectance record and the one for points without a distance.
    // The other two stand for distance and brightened reflectance, and those records must stay
    // empty here.
    a.merge(b, {true, false, false});
    EXPECT_EQ(a.reflStat.count, 1u);
    EXPECT_EQ(a.reflStatNoDistance.count, 1u);
    EXPECT_EQ(a.distStat.count, 0u);
    EXPECT_EQ(a.reflBrightenedStat.count, 0u);
    a.merge(b, {false, true, true});
    // Still 1 after the second merge, because its first flag is off although `b` holds a
    // reflectance value.
    EXPECT_EQ(a.reflStat.count, 1u);
    EXPECT_EQ(a.distStat.count, 1u);
    // 12.3 / 0.5 = 24.6, rounded down to 24.
    EXPECT_EQ(a.distStat.histogram().begin()->first, 24);
    EXPECT_EQ(a.reflBrightenedStat.count, 1u);

    struct Worker : Tz::GenericFunctorReturn {
        using GenericFunctorReturn::GenericFunctorReturn;
        // Touches the statistics alone, so the result of 0 and the unset flag checked below are
        // the values the object was constructed with.
        void run() override { statistics.distStat.add(1.0); }
    };
    Kr_1_1::SmartPtr<Worker> w(new Worker({false, true, false}, 0.25));
    w->run();
    EXPECT_EQ(w->result, 0);
    EXPECT_FALSE(w->getFlag());
    EXPECT_TRUE(w->evaluation.wantDistStat);
    // The width given to the constructor reaches the worker's own statistics: 1.0 / 0.25 = 4.
    EXPECT_EQ(w->statistics.distStat.histogram().begin()->first, 4);
}

} // namespace
