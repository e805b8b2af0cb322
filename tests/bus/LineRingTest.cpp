// Raw scan lines, the two line rings, the guard and the copy into reduced lines.
#include "bus/ScanLineBase.h"
#include "bus/ScanLineRing.h"

#include "host/base/PointTypes.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Tz;

namespace {
constexpr uint32_t NONE = ScanLineRing::NO_SLOT;
}

TEST(ScanLines, BlocksAndCapacity)
{
    ScanLineBase<RawScanLinePt> line;
    EXPECT_EQ(line.getCapacity(), 1);
    EXPECT_EQ(line.getLineIndex(), 0);
    EXPECT_EQ(line.getNumPoints(), 0);
    EXPECT_EQ(line[0], RawScanLinePt::NIL);
    line.setLineIndex(5);
    line.setRefPhase(2, -7);
    line.header().value1 = 99;
    line[0].distance = 42;
    // A new capacity keeps the header and drops the points.
    line.setCapacity(1000);
    EXPECT_EQ(line.getCapacity(), 1000);
    EXPECT_EQ(line.getLineIndex(), 5);
    EXPECT_EQ(line.getRefPhase(2), -7);
    EXPECT_EQ(line.header().value1, 99u);
    EXPECT_EQ(line[0].distance, 0);
    line[999].distance = 7;
    // A copy is deep.
    ScanLineBase<RawScanLinePt> copy(line);
    line[999].distance = 8;
    EXPECT_EQ(copy[999].distance, 7);
    EXPECT_EQ(copy.getCapacity(), 1000);
    line.setCapacity(0);
    EXPECT_EQ(line.getCapacity(), 0);
    line[0].distance = 1;  // the block still holds one point

    // Lines of the host's packed colour points, as the line subsamplers keep them.
    ScanLineBase<Kr_1_1::ScanPtColor<double>> colour(10);
    colour[9].value = 2.5;
    colour.setNumPoints(10);
    ScanLineBase<Kr_1_1::ScanPtColor<double>> colourCopy = colour;
    // EXPECT_EQ binds its arguments by reference, which a packed, possibly unaligned field does
    // not allow, hence the local copy.
    const double copied = colourCopy[9].value;  // packed: read by value
    EXPECT_EQ(copied, 2.5);
    EXPECT_EQ(colourCopy.getNumPoints(), 10);
}

TEST(ScanLines, FillReducedLines)
{
    ScanLineBase2<RawScanLinePt> raw(1000);
    raw.setLineIndex(3);
    raw.setHorEncoderStart(1.5);
    raw.setHorEncoderEnd(2.5);
    raw.setNumPoints(1000);
    raw.header().value2 = 77;
    for (int i = 0; i < 6; ++i)
        raw.setRefPhase(i, i * 10);
    raw.setExtra(9);
    for (int k = 0; k < 1000; ++k)
        raw[size_t(k)] = RawScanLinePt{k, uint16_t(k + 1), {1, 2, 3, 4, 5, 6}, 7};

    // Starts with the default capacity of 1, so the fill has to resize it to the source's 1000.
    ScanLineBase<ScanLinePt> reduced;
    ASSERT_TRUE(ScanLineInterf::fillScanLine(&reduced, raw));
    EXPECT_EQ(reduced.getCapacity(), 1000);
    EXPECT_EQ(reduced.getLineIndex(), 3);
    EXPECT_EQ(reduced.getHorEncoderStart(), 1.5);
    EXPECT_EQ(reduced.getHorEncoderEnd(), 2.5);
    EXPECT_EQ(reduced.getNumPoints(), 1000);
    EXPECT_EQ(reduced.header().value2, 77u);
    EXPECT_EQ(reduced.getRefPhase(5), 50);
    // A reduced point keeps the first two fields of the raw one: 999 and 999 + 1.
    EXPECT_EQ(reduced[999], (ScanLinePt{999, 1000}));
    EXPECT_FALSE(ScanLineInterf::fillScanLine(nullptr, raw));

    ScanLineBase2<ScanLinePt> reduced2;
    ASSERT_TRUE(ScanLineInterf::fillScanLineEx(&reduced2, raw));
    EXPECT_EQ(reduced2.getExtra(), 9);
    EXPECT_EQ(reduced2[10], (ScanLinePt{10, 11}));
}

TEST(ScanLineRing, SlotStates)
{
    auto ring = ScanLineRing::create(3, 100);
    EXPECT_EQ(ring->getClassType()->getName(), Kr_1_1::String(L"ScanLineRing"));
    EXPECT_EQ(ring->getScan(0)->getCapacity(), 100);
    // An empty ring has nothing to read, and nothing becomes being read.
    EXPECT_EQ(ring->nextReadScan(true), NONE);
    EXPECT_EQ(ring->getSlotState(0), ScanLineRing::FREE);
    EXPECT_EQ(ring->peekNextWriteScan(), 0u);

    // Passing true commits the slot claimed before, so after three claims slots 0 and 1 are filled
    // and slot 2 is still being written.
    EXPECT_EQ(ring->nextWriteScan(true), 0u);
    EXPECT_EQ(ring->nextWriteScan(true), 1u);
    EXPECT_EQ(ring->nextWriteScan(true), 2u);
    EXPECT_EQ(ring->getSlotState(0), ScanLineRing::FILLED);
    EXPECT_EQ(ring->getSlotState(1), ScanLineRing::FILLED);
    EXPECT_EQ(ring->getSlotState(2), ScanLineRing::BEING_WRITTEN);
    EXPECT_EQ(ring->peekNextWriteScan(), NONE);
    // Full: the fourth claim fails (and commits slot 2).
    EXPECT_EQ(ring->nextWriteScan(true), NONE);
    EXPECT_EQ(ring->inqNumReadScans(), 3u);
    EXPECT_FALSE(ring->releaseWriteLock(2));  // filled, not being written
    EXPECT_FALSE(ring->releaseWriteLock(3));
    EXPECT_EQ(ring->getSlotsInUse(), 3);
    EXPECT_EQ(ring->getMaxSlotsInUse(), 3);

    EXPECT_EQ(ring->nextReadScan(true), 0u);
    EXPECT_EQ(ring->getNextReadScan(0), 1u);
    // NONE asks for the first line not yet taken, here slot 1; an index beyond the ring gives
    // NONE.
    EXPECT_EQ(ring->getNextReadScan(NONE), 1u);
    EXPECT_EQ(ring->getNextReadScan(7), NONE);
    EXPECT_EQ(ring->nextReadScan(false), 1u);  // slot 0 stays being read
    EXPECT_EQ(ring->getPrevReadScan(1), 0u);
    EXPECT_EQ(ring->getPrevReadScan(2), 1u);
    // Passing true gives back slot 1, the one taken last. Slot 0, kept by the earlier false, is
    // not freed with it, so slots 0 and 2 remain in use.
    EXPECT_EQ(ring->nextReadScan(true), 2u);  // frees slot 1
    EXPECT_EQ(ring->getSlotState(1), ScanLineRing::FREE);
    EXPECT_EQ(ring->getSlotsInUse(), 2);

    // A released slot can be claimed again; releaseWriteLock commits it.
    EXPECT_EQ(ring->nextWriteScan(false), 1u);
    EXPECT_TRUE(ring->releaseWriteLock(1));
    EXPECT_EQ(ring->getSlotState(1), ScanLineRing::FILLED);

    ring->clear();
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(ring->getSlotState(s), ScanLineRing::FREE);
    EXPECT_EQ(ring->getSlotsInUse(), 0);

    // With a single slot there is no earlier one to return. A ring of no slots can be created too,
    // and scanOrNil then still gives a one-point line where getScan gives null.
    auto one = ScanLineRing::create(1, 10);
    EXPECT_EQ(one->getPrevReadScan(0), NONE);
    auto empty = ScanLineRing::create(0, 10);
    EXPECT_EQ(empty->nextWriteScan(true), NONE);
    EXPECT_EQ(empty->nextReadScan(true), NONE);
    EXPECT_EQ(empty->getScan(0), nullptr);
    EXPECT_EQ(empty->scanOrNil(NONE).getCapacity(), 1);

    ScanPtCodeInfo* info = new ScanPtCodeInfo(2);
    ring->setScanPtCodeInfo(info);
    EXPECT_EQ(ring->getScanPtCodeInfo().get(), info);
}

TEST(RawScanLineRing, RoundRobin)
{
    auto ring = RawScanLineRing::create(4, 50);
    EXPECT_EQ(ring->getClassType()->getName(), Kr_1_1::String(L"RawScanLineRing"));
    std::vector<uint32_t> got;
    // The position is advanced before it is returned, so a new ring starts at slot 1 and reaches
    // slot 0 after 3. Slots are not claimed here: slot 1 comes round again although nobody handed
    // it back.
    for (int k = 0; k < 5; ++k)
        got.push_back(ring->nextScan());
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 0, 1}));
    EXPECT_EQ(ring->getScan(3)->getCapacity(), 50);
    ring->getScan(2)->setExtra(5);
    ring->clear();
    EXPECT_EQ(ring->getScan(2)->getLineIndex(), -1);
    EXPECT_EQ(ring->getScan(2)->getExtra(), 0);
    EXPECT_EQ(RawScanLineRing::create(0, 50)->nextScan(), RawScanLineRing::NO_SLOT);
}

TEST(ScanLineRing, FailedAllocationThrows)
{
    // The scope lasts to the end of the test and so spans both calls; create must pass the failure
    // on as bad_alloc instead of returning an incomplete ring.
    host::testkit::FaultScope fault("mem.alloc", {2, 0});
    EXPECT_THROW(ScanLineRing::create(4, 1000), std::bad_alloc);
    EXPECT_THROW(RawScanLineRing::create(4, 1000), std::bad_alloc);
}

// A producer and a consumer, each holding its own critical section around its steps.
TEST(ScanLineRing, ProducerAndConsumerThreads)
{
    constexpr int LINES = 100000;
    auto ring = ScanLineRing::create(4, 16);
    std::vector<int32_t> received;
    received.reserve(LINES);
    std::atomic<bool> done{false};

    std::thread producer([&] {
        int next = 0;
        uint32_t slot = NONE;
        while (next < LINES) {
            AllocScanLineRing guard(ring.get(), false);
            if (slot == NONE)
                slot = ring->nextWriteScan(true);
            if (slot == NONE) {
                // The guard is still held during the yield. That does not block the consumer,
                // which takes the other section and can free a slot meanwhile.
                std::this_thread::yield();
                continue;
            }
            RawScanLine* line = ring->getScan(slot);
            // The same number goes into the header and the last point, index 15 of 16, so the
            // reader can recognise a line that was only partly written.
            line->setLineIndex(next);
            (*line)[15].distance = next;
            ++next;
            // Commits the line at once. Left to the next claim, the very last line would never
            // become readable, as no claim follows it.
            ring->releaseWriteLock(slot);
            slot = NONE;
        }
        // Set after the last commit, so whoever sees done knows that no further line will be
        // added.
        done = true;
    });
    std::thread consumer([&] {
        for (;;) {
            AllocScanLineRing guard(ring.get(), true);
            const uint32_t slot = ring->nextReadScan(true);
            if (slot == NONE) {
                // Lines may have arrived between the failed claim and this test, so done alone is
                // not enough: the count has to be read again after it.
                if (done && ring->inqNumReadScans() == 0)
                    break;
                std::this_thread::yield();
                continue;
            }
            const RawScanLine* line = ring->getScan(slot);
            if (line->getLineIndex() == (*line)[15].distance)
                received.push_back(line->getLineIndex());
        }
        // Hand the last slot back.
        ring->nextReadScan(true);
    });
    producer.join();
    consumer.join();
    // Torn lines were not stored, so a lost or torn line shows as a short count; the loop then
    // checks the order.
    ASSERT_EQ(received.size(), size_t(LINES));
    for (int k = 0; k < LINES; ++k)
        ASSERT_EQ(received[size_t(k)], k);
    EXPECT_LE(ring->getMaxSlotsInUse(), 4);
    EXPECT_EQ(ring->getSlotsInUse(), 0);
}

TEST(AllocScanLineRing, HoldsTheRingAndItsSection)
{
    ScanLineRing* ring = new ScanLineRing(2, 4);
    {
        AllocScanLineRing outer(ring, false);
        EXPECT_EQ(ring->getRefCount(), 1u);
        {
            AllocScanLineRing again(ring, false);  // the sections are re-entrant
            EXPECT_EQ(ring->getRefCount(), 2u);
        }
        // Another thread cannot take the same section while this guard lives.
        std::atomic<bool> entered{false};
        // The outer guard still holds the writing section here. If both sections were one, this
        // thread would wait for it and the join would never return.
        std::thread other([&] {
            AllocScanLineRing second(ring, true);  // the other section is free
            entered = true;
        });
        other.join();
        EXPECT_TRUE(entered);
        // Keeps the ring alive past the outer guard, whose release would otherwise take the count
        // to 0 and destroy the ring before the check below.
        ring->addRef();
    }
    EXPECT_EQ(ring->getRefCount(), 1u);
    ring->release();
    // A null ring is accepted: the guard must be built and destroyed without one.
    AllocScanLineRing none(nullptr, true);
}
