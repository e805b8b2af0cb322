// The NES message analyser: sync errors, the dual-counter comparison, statistics and their
// event, the limit flags, and a controller reading while a decoder thread feeds it.
#include "bus/EncoderProcessing.h"

#include "bus/VarnelBusLiteMessage.h"

#include "host/base/Exceptions.h"
#include "host/model/Models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace Tz {
namespace {

// One NES message in readable form. The defaults describe a message at neither head with the
// analysis flag set.
struct Nes {
    uint32_t dual = 0, head1 = 0, head2 = 0;
    bool atHead1 = false, atHead2 = false, follow = false, rate = false, analysis = true;
    uint8_t quad = 0;
};

// Packs the fields into a 17-byte payload: a zero word, the dual counter, the two head counters,
// then one byte of flags.
VarnelBusLiteMessage nes(const Nes& n)
{
    VarnelBusLiteMessage m("NES", 17);
    uint8_t* p = m.getData();
    // Writes the low byte first whatever the host's byte order: 0x01020304 put at 4 gives p[4] = 4
    // and p[7] = 1.
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 0);
    put(4, n.dual);
    put(8, n.head1);
    put(12, n.head2);
    // Bits 0 to 3 hold the flags, bits 4 to 6 quad and bit 7 the analysis flag. The mask keeps a
    // quad above 7 out of bit 7. A head-1 message with quad 3 gives 1 + 48 + 128 = 177.
    p[16] = uint8_t(n.atHead1 | n.atHead2 << 1 | n.follow << 2 | n.rate << 3 | (n.quad & 7) << 4 | n.analysis << 7);
    return m;
}

// The positional initialisers rely on the field order of Nes: dual, the two counts, then the two
// head flags.
Nes head1(uint32_t count, uint32_t dual = 0) { return Nes{dual, count, 0, true, false}; }
Nes head2(uint32_t count, uint32_t dual = 0) { return Nes{dual, 0, count, false, true}; }

// Counts records, not occurrences: a record holding the text twice adds one. A mark taken just
// before the tested calls keeps older records out.
int logCount(uint64_t since, const std::string& text)
{
    int n = 0;
    for (const auto& r : host::logRecordsSince(since))
        n += r.text.toUtf8().find(text) != std::string::npos;
    return n;
}

TEST(EncoderAnalyzer, SyncErrorsAreLoggedOnceUntilReset)
{
    VBL_NES_MessageAnalyzer a(false, 0, 1000, 0, false);
    const uint64_t mark = host::lastLogSeq();
    EXPECT_TRUE(a.process(nes(head1(3))));
    EXPECT_FALSE(a.hasError());
    // On the circle of 1000 counts 997 stands for -3, so it is as acceptable as 3 was; 4 is the
    // first count beyond the limit.
    EXPECT_TRUE(a.process(nes(head1(997))));
    EXPECT_FALSE(a.hasError());
    EXPECT_TRUE(a.process(nes(head1(4))));
    EXPECT_TRUE(a.hasError());
    // The error is still pending, so this count of 5 adds no record. After the reset the same
    // count is logged.
    a.process(nes(head1(5)));
    EXPECT_EQ(logCount(mark, "Vertical encoder error detected [abs(4)>3]. cSingleCount=4, cZero=0, atHead1=1"), 1);
    EXPECT_EQ(logCount(mark, "Vertical encoder error detected"), 1);
    a.resetAfterError();
    EXPECT_FALSE(a.hasError());
    a.process(nes(head1(5)));
    EXPECT_EQ(logCount(mark, "Vertical encoder error detected [abs(5)>3]"), 1);
    // Disabled: refused without analysis; a message of another type or size is refused too.
    a.setEnabled(false);
    EXPECT_FALSE(a.process(nes(head1(0))));
    a.setEnabled(true);
    VarnelBusLiteMessage other("NEX", 17);
    EXPECT_FALSE(a.process(other));
    // The third argument is the circle on which counts wrap, so zero is refused at construction.
    EXPECT_THROW(VBL_NES_MessageAnalyzer(false, 0, 0, 0, false), InternalErrorException);
}

TEST(EncoderAnalyzer, DualCounterComparison)
{
    // Head 1 before any head 2: no difference.
    {
        VBL_NES_MessageAnalyzer a(false, 0, 1000, 10, false);
        a.process(nes(head1(0)));
        EXPECT_EQ(a.getNumStats(), 0u);
        a.process(nes(head2(0, 500)));  // dc_exp = 500 + 0: diff 0
        EXPECT_EQ(a.getNumStats(), 1u);
        EXPECT_EQ(a.getLastDiff(), 0);
    }
    // Head 2 moved 900 since its sync: dc_exp at head 1 = (1000 + 500 + 900) mod 2000 = 400.
    {
        VBL_NES_MessageAnalyzer a(false, 0, 1000, 10, false);
        a.process(nes(head2(0)));
        a.process(nes(Nes{400, 0, 900, true, false}));
        EXPECT_EQ(a.getLastDiff(), 0);
        // The raw difference 10 - 1990 = -1980 is wrapped by 2000 to 20. It exceeds the limit,
        // which the 0 before it did not.
        a.process(nes(Nes{1990, 0, 510, true, false}));  // expected 1500 + 510 = 10 (mod 2000), received 1990
        EXPECT_EQ(a.getLastDiff(), 20);
        EXPECT_EQ(a.getDiffLimitExceededCount(), 1u);
    }
    // Diffs -2 and -4: the mean -3 wrapped into [0, 2000).
    {
        VBL_NES_MessageAnalyzer a(false, 0, 1000, 10, false);
        a.process(nes(head1(0)));
        // A diff is expected minus received: 500 - 502 = -2, then 500 - 504 = -4.
        a.process(nes(head2(0, 502)));
        a.process(nes(head2(0, 504)));
        EXPECT_EQ(a.getNumStats(), 2u);
        EXPECT_DOUBLE_EQ(a.getAdjustment(), 1997.0);
    }
    // A clear analysis flag changes nothing.
    {
        VBL_NES_MessageAnalyzer a(false, 0, 1000, 10, false);
        // With the flag set, a count of 50 would be a sync error. With it clear the message is
        // still accepted, but neither the error state nor the head-1 sync is touched.
        Nes n = head1(50);
        n.analysis = false;
        EXPECT_TRUE(a.process(nes(n)));
        EXPECT_FALSE(a.hasError());
        n = head2(0, 500);
        n.analysis = false;
        a.process(nes(n));
        EXPECT_EQ(a.getNumStats(), 0u);
    }
}

TEST(EncoderAnalyzer, StatisticsEventAndTimeOut)
{
    // The fourth argument is the number of diffs after which the event is set, here 3.
    VBL_NES_MessageAnalyzer a(false, 0, 1000, 3, false);
    a.process(nes(head1(0)));
    for (int i = 0; i < 3; ++i)
        a.process(nes(head2(0, 500)));
    EXPECT_EQ(a.waitForStats(1000), 0);
    // Clears the event along with the statistics but keeps the head-1 sync: three head-2 messages
    // alone are enough to set the event again.
    a.resetStats();
    EXPECT_EQ(a.getNumStats(), 0u);
    const uint64_t mark = host::lastLogSeq();
    EXPECT_EQ(a.waitForStats(10), 258);
    EXPECT_EQ(logCount(mark, "Time out while waiting for encoder stats"), 1);
    for (int i = 0; i < 3; ++i)
        a.process(nes(head2(0, 500)));
    EXPECT_EQ(a.waitForStats(10), 0);
}

TEST(EncoderAnalyzer, QuadOffsetsAndLimitFlags)
{
    VBL_NES_MessageAnalyzer a(true, 0, 1000, 0, true);
    a.process(nes(head2(0)));
    Nes n = head1(0, 1500);
    n.quad = 3;  // c = 0: m = 0 - 3 + 2 = -1 + 4 = 3, x = 6
    a.process(nes(n));
    n.quad = 2;  // m = 0, x = 0
    a.process(nes(n));
    const auto s1 = a.getQuadOffsetStats();
    const auto s2 = a.getQuadOffsetStats();
    EXPECT_EQ(s1.count, 2u);
    EXPECT_DOUBLE_EQ(s1.mean, 3.0);
    // The deviation divides by the count, not by count - 1: sqrt((9 + 9) / 2) = 3. Reading twice
    // checks that the getter leaves the accumulated sums alone.
    EXPECT_DOUBLE_EQ(s1.deviation, 3.0);
    EXPECT_DOUBLE_EQ(s2.mean, s1.mean);
    EXPECT_DOUBLE_EQ(s2.deviation, s1.deviation);
    EXPECT_DOUBLE_EQ(s1.minimum, 0.0);
    EXPECT_DOUBLE_EQ(s1.maximum, 6.0);
    EXPECT_DOUBLE_EQ(a.getDualCounterAtSync1(), 1500.0);

    const uint64_t mark = host::lastLogSeq();
    Nes flags = head1(0, 1500);
    flags.rate = flags.follow = true;
    // Unlike sync errors, the limit flags are logged for each message that carries them, hence two
    // records of either kind.
    a.process(nes(flags));
    a.process(nes(flags));
    EXPECT_EQ(a.getRateLimitReachedCount(), 2u);
    EXPECT_EQ(a.getFollowLimitExceededCount(), 2u);
    EXPECT_EQ(logCount(mark, "Encoder: Monoton counter rate limit reached"), 2);
    EXPECT_EQ(logCount(mark, "Encoder: Monoton counter follow limit exceeded"), 2);
    a.resetErrorCounters();
    EXPECT_EQ(a.getRateLimitReachedCount(), 0u);
    EXPECT_EQ(a.getFollowLimitExceededCount(), 0u);
    // The last argument switches just the logging of the limit flags; the counters still run.
    VBL_NES_MessageAnalyzer quiet(true, 0, 1000, 0, false);
    const uint64_t mark2 = host::lastLogSeq();
    quiet.process(nes(flags));
    EXPECT_EQ(quiet.getRateLimitReachedCount(), 1u);
    EXPECT_EQ(logCount(mark2, "Encoder: Monoton"), 0);
}

TEST(EncoderAnalyzer, ACopyHasItsOwnEventAndOutlivesItsSource)
{
    auto source = std::make_unique<VBL_NES_MessageAnalyzer>(false, 0, 1000, 1, false);
    source->process(nes(head1(0)));
    source->process(nes(head2(0, 500)));
    VBL_NES_MessageAnalyzer copy(*source);
    source.reset();
    // A timeout of 0 polls. The copy took over the signalled state, yet waits on an event that
    // survives the source's destruction.
    EXPECT_EQ(copy.waitForStats(0), 0);
    EXPECT_EQ(copy.getNumStats(), 1u);
    copy.resetStats();
    EXPECT_EQ(copy.waitForStats(0), 258);
}

TEST(EncoderConcurrency, DecoderThreadAndReadingController)
{
    VBL_NES_MessageAnalyzer a(true, 0, 1000, 50000, false);
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        a.process(nes(head2(0)));
        for (int i = 0; i < 100000; ++i) {
            Nes n = i % 2 ? head1(0, 1500) : head2(0, 500);
            n.rate = (i % 7) == 0;
            a.process(nes(n));
        }
        done = true;
    });
    // A non-fatal check matters here: returning early would destroy a joinable thread and
    // terminate the process.
    EXPECT_EQ(a.waitForStats(60000), 0);
    uint64_t last = 0;
    while (!done) {
        const uint64_t n = a.getNumStats();
        // Nothing resets the statistics meanwhile, so a reader must not see the count fall.
        EXPECT_GE(n, last);
        last = n;
        (void)a.getAdjustment();
        (void)a.getQuadOffsetStats();
        (void)a.getRateLimitReachedCount();
    }
    decoder.join();
    // Of 100001 messages the leading one and i = 0 come before any head-1 message and yield no
    // diff. The others match their expected 500 or 1500 exactly, so the mean is 0.
    EXPECT_EQ(a.getNumStats(), 99999u);  // the first head-2 message has no head 1 before it
    EXPECT_DOUBLE_EQ(a.getAdjustment(), 0.0);
}

} // namespace
} // namespace Tz
