/*
 * Checks how fractions within [0, 1] and texts travel from a Progress to its callbacks and from a
 * PartialProgress to its parent. A part scales its own movement by its share and moves the parent
 * by that difference, so siblings add up and going back is possible. RecordingProgress serves as
 * the parent and keeps what it was told, which the tests compare with worked-out sequences. The
 * last test does this from several threads at once.
 */
#include "host/services/PartialProgress.h"
#include "host/services/Progress.h"
#include "host/testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using host::testkit::RecordingProgress;
using Kr_1_1::String;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One call on a progress: value is the new position when set is true, and a signed step from the
// current position otherwise.
struct Op {
    bool set;  // else advance
    double value;
};

} // namespace

TEST(Progress, ClampsIgnoresNaNAndFeedsEveryCallback)
{
    std::vector<double> a, b;
    std::vector<String> texts;
    Progress p([&](double f) { a.push_back(f); }, {});
    p.addFractionCallback([&](double f) { b.push_back(f); });
    // An empty callback has to be accepted and passed over; calling an empty std::function would
    // throw.
    p.addFractionCallback({});
    p.addTextCallback([&](const String& t) { texts.push_back(t); });

    // The rows run in order on one object, so each expectation builds on the row before. From 0.25
    // a step of 0.5 gives 0.75, the next would give 1.25 and is clamped to 1.0, and a step of -2.0
    // then ends at 0.0.
    const struct {
        Op op;
        double expected;
    } rows[] = {
        {{true, 0.3}, 0.3},   {{true, -0.5}, 0.0}, {{true, 1.7}, 1.0},    {{true, kNaN}, 1.0},
        {{true, 0.25}, 0.25}, {{false, 0.5}, 0.75}, {{false, 0.5}, 1.0},  {{false, -2.0}, 0.0},
        {{false, kNaN}, 0.0}, {{true, kInf}, 1.0},  {{true, -kInf}, 0.0}, {{false, kInf}, 1.0},
    };
    std::vector<double> expectedCalls;
    for (const auto& r : rows) {
        if (r.op.set)
            p.setProgress(r.op.value);
        else
            p.advance(r.op.value);
        EXPECT_EQ(p.getProgress(), r.expected) << (r.op.set ? "set " : "advance ") << r.op.value;
        // NaN is the one value that differs from itself, so this leaves its rows out of the
        // expected notifications.
        if (r.op.value == r.op.value)
            expectedCalls.push_back(r.expected);
    }
    EXPECT_EQ(a, expectedCalls);  // NaN calls notify nobody
    EXPECT_EQ(b, expectedCalls);

    p.setText(String(L"Loading"));
    EXPECT_EQ(p.getText(), String(L"Loading"));
    EXPECT_EQ(texts, std::vector<String>{String(L"Loading")});
}

TEST(Progress, CallbackMayReadAndReportToItsOwnProgress)
{
    auto p = std::make_shared<Progress>();
    std::vector<double> seen;
    // The callback re-enters the object that is calling it, which would deadlock if a
    // non-recursive lock were held during the call. Setting 0.5 records 0.5, the nested set
    // records 0.6, and the test for 0.5 stops the recursion there.
    p->addFractionCallback([&](double f) {
        seen.push_back(p->getProgress());
        if (f == 0.5)
            p->setProgress(0.6);
    });
    p->setProgress(0.5);
    EXPECT_EQ(p->getProgress(), 0.6);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.6}));
}

TEST(PartialProgress, MapsItsRangeOntoItsShareOfTheParent)
{
    // Expected parent = start + clamped share * own position, clamped again by the parent. In the
    // row with steps 2.0 and -0.5 the part stops at 1.0 and returns to 0.5, so the parent ends at
    // 0.2 + 0.5 * 0.5 = 0.45. A negative or NaN share counts as 0.
    const struct {
        double parentStart;
        double share;
        std::vector<Op> ops;
        double own;
        double parent;
    } rows[] = {
        {0.0, 0.5, {{true, 0.5}}, 0.5, 0.25},
        {0.2, 0.5, {{true, 1.0}}, 1.0, 0.7},
        {0.2, 0.5, {{true, 1.5}}, 1.0, 0.7},  // never beyond its share
        {0.2, 0.5, {{false, 0.3}, {false, 0.3}}, 0.6, 0.5},
        {0.2, 0.5, {{false, 2.0}, {false, -0.5}}, 0.5, 0.45},
        {0.2, 0.5, {{true, 0.8}, {true, 0.4}}, 0.4, 0.4},  // going back moves the parent back
        {0.2, 0.5, {{true, -1.0}}, 0.0, 0.2},
        {0.2, 0.5, {{true, kNaN}, {false, kNaN}}, 0.0, 0.2},
        {0.1, 1.7, {{true, 1.0}}, 1.0, 1.0},  // share clamped to 1
        {0.1, -0.2, {{true, 1.0}}, 1.0, 0.1},
        {0.1, kNaN, {{true, 1.0}}, 1.0, 0.1},
        {0.9, 0.5, {{true, 1.0}}, 1.0, 1.0},  // the parent itself stays within [0, 1]
    };
    for (const auto& r : rows) {
        auto parent = std::make_shared<RecordingProgress>();
        parent->setProgress(r.parentStart);
        PartialProgress part(parent, r.share);
        for (const auto& op : r.ops)
            op.set ? part.setProgress(op.value) : part.advance(op.value);
        SCOPED_TRACE(testing::Message() << "start " << r.parentStart << " share " << r.share);
        EXPECT_DOUBLE_EQ(part.getProgress(), r.own);
        // The parent's value is a sum of scaled steps, so it is compared with a tolerance.
        EXPECT_NEAR(parent->getProgress(), r.parent, 1e-12);
    }
}

TEST(PartialProgress, SiblingsMadeUpFrontFollowEachOtherAndNestedPartsMultiply)
{
    auto parent = std::make_shared<RecordingProgress>();
    auto first = std::make_shared<PartialProgress>(parent, 0.05);
    auto second = std::make_shared<PartialProgress>(parent, 0.45);
    auto third = std::make_shared<PartialProgress>(parent, 0.45);
    first->setProgress(1.0);
    {
        // Shares multiply: half of 0.45 is 0.225, which takes the parent from 0.05 to 0.275.
        // Completing second later adds just the remaining 0.225, giving 0.5.
        PartialProgress half(second, 0.5);
        half.setProgress(1.0);
        EXPECT_DOUBLE_EQ(second->getProgress(), 0.5);
        EXPECT_NEAR(parent->getProgress(), 0.275, 1e-12);
    }
    second->setProgress(1.0);
    third->setProgress(1.0);
    parent->setProgress(1.0);
    const std::vector<double> expected{0.05, 0.275, 0.5, 0.95, 1.0};
    auto got = parent->fractions();
    // Five reports are expected, one per step that moved the parent; the size must match before
    // the loop indexes both vectors.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
}

TEST(PartialProgress, TextGoesToTheParentAndANullParentIsHarmless)
{
    auto parent = std::make_shared<RecordingProgress>();
    PartialProgress part(parent, 0.5);
    part.setText(String(L"Step"));
    EXPECT_EQ(part.getText(), String(L"Step"));
    EXPECT_EQ(parent->texts(), std::vector<String>{String(L"Step")});

    // Without a parent the part still keeps its own position and text.
    PartialProgress orphan(nullptr, 0.5);
    orphan.advance(0.25);
    orphan.setText(String(L"x"));
    EXPECT_EQ(orphan.getProgress(), 0.25);
}

TEST(PartialProgress, ConcurrentSiblingsAddUp)
{
    constexpr int kThreads = 8;
    constexpr int kSteps = 1000;
    auto parent = std::make_shared<RecordingProgress>();
    std::vector<std::shared_ptr<PartialProgress>> parts;
    // Eight shares of 0.125 add up to exactly 1, so the parent should finish full.
    for (int t = 0; t < kThreads; ++t)
        parts.push_back(std::make_shared<PartialProgress>(parent, 1.0 / kThreads));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSteps; ++i)
                parts[t]->advance(1.0 / kSteps);
            // A thousand steps of 0.001 may not sum to exactly 1, so this closes the gap.
            parts[t]->setProgress(1.0);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_NEAR(parent->getProgress(), 1.0, 1e-9);
    auto f = parent->fractions();
    // A closing set reports only when rounding left its part short of 1.
    ASSERT_GE(f.size(), size_t(kThreads * kSteps));
    ASSERT_LE(f.size(), size_t(kThreads * (kSteps + 1)));
    // With forward steps alone, a drop in the record would mean that two threads' reports were
    // stored in a different order from the one in which they moved the parent.
    for (size_t i = 1; i < f.size(); ++i)
        ASSERT_GE(f[i], f[i - 1]) << i;
}
