/*
 * Checks the byte block, the shared node list and the raw ring storage: what they own, what a copy
 * shares, and what remains when memory runs out. A FaultScope on "mem.alloc" makes allocations
 * fail while it lives, so the tests can compare the state before and after a failure.
 */
#include "host/base/MemBlock.h"
#include "host/base/Memory.h"
#include "host/base/NodeBuffer.h"
#include "host/base/RingBufBase.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Tz::MemBlock;

TEST(MemBlock, CapacityLengthAndContents)
{
    // The argument is room, not length: a new block holds no bytes yet.
    MemBlock empty(64);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.capacity(), 64u);

    std::vector<uint8_t> bytes(1000);
    // The uint8_t counter wraps after 255, so byte i is i modulo 256.
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    MemBlock copy(bytes.data(), bytes.size());
    EXPECT_EQ(copy.length(), 1000u);
    EXPECT_NE(copy.data(), bytes.data());
    EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), 1000), 0);

    // Fill first, then set the length: the bytes stay.
    MemBlock filled(16);
    std::memcpy(filled.data(), "0123456789abcdef", 16);
    filled.setLength(16);
    EXPECT_EQ(std::memcmp(filled.data(), "0123456789abcdef", 16), 0);

    // Growing keeps the contents, and new room is zero.
    filled.setLength(40);
    EXPECT_GE(filled.capacity(), 40u);
    EXPECT_EQ(std::memcmp(filled.data(), "0123456789abcdef", 16), 0);
    for (size_t i = 16; i < 40; ++i)
        EXPECT_EQ(filled.data()[i], 0) << i;

    filled.reallocate(1 << 20);
    EXPECT_EQ(filled.capacity(), size_t(1) << 20);
    EXPECT_EQ(filled.length(), 40u);
    EXPECT_EQ(std::memcmp(filled.data(), "0123456789abcdef", 16), 0);
    // Shrinking below the length cuts it to the new capacity, from 40 to 8, and keeps the leading
    // bytes.
    filled.reallocate(8);
    EXPECT_EQ(filled.length(), 8u);
    EXPECT_EQ(std::memcmp(filled.data(), "01234567", 8), 0);

    // Copying a block on the stack yields a node with a count of its own, which starts at 1 under
    // this pointer.
    SmartPtr<MemBlock> node(new MemBlock(copy));
    EXPECT_EQ(node->getRefCount(), 1u);
    EXPECT_EQ(node->length(), 1000u);
    EXPECT_TRUE(node->isKindOf(Kr_1_1::BaseNode::Class()));
    EXPECT_EQ(node->getClassType()->getName(), Kr_1_1::String(L"MemBlock"));
}

TEST(MemBlock, AllocationFaultThrowsBadAlloc)
{
    {
        host::testkit::FaultScope fault("mem.alloc");
        EXPECT_THROW(MemBlock(10), std::bad_alloc);
    }
    MemBlock b(4);
    std::memcpy(b.data(), "abcd", 4);
    // Length now equals capacity, so the growth below cannot avoid an allocation and is bound to
    // meet the fault.
    b.setLength(4);
    {
        host::testkit::FaultScope fault("mem.alloc");
        EXPECT_THROW(b.setLength(100), std::bad_alloc);
    }
    // A failed growth leaves the block as it was.
    EXPECT_EQ(b.length(), 4u);
    EXPECT_EQ(b.capacity(), 4u);
    EXPECT_EQ(std::memcmp(b.data(), "abcd", 4), 0);
    {
        // {1, 1} lets the malloc through and fails the realloc after it.
        host::testkit::FaultScope fault("mem.alloc", {1, 1});
        void* first = host::mem::malloc(8);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(host::mem::realloc(first, 16), nullptr);
        host::mem::free(first);  // still valid after the failed realloc
    }
    // A request for 0 bytes still returns a pointer, so null can be read as failure. The pointer
    // has to be freed like others.
    void* zero = host::mem::malloc(0);
    EXPECT_NE(zero, nullptr);
    host::mem::free(zero);
}

TEST(NodeBuffer, KeepsInsertionOrderAcrossThreads)
{
    SmartPtr<Tz::NodeBuffer> buffer(new Tz::NodeBuffer);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&buffer] {
            for (int i = 0; i < 500; ++i)
                buffer->pushBack(SmartPtr<Kr_1_1::BaseNode>(new MemBlock(size_t(i))));
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 500 pushes. A lost update would lower the count; the order between threads
    // is not fixed, so order is checked below with a single thread.
    EXPECT_EQ(buffer->getNumElements(), 2000u);

    buffer->clear();
    std::vector<SmartPtr<Kr_1_1::BaseNode>> pushed;
    for (int i = 0; i < 5; ++i) {
        pushed.emplace_back(new MemBlock(size_t(i)));
        buffer->pushBack(pushed.back());
    }
    auto all = buffer->getAll();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].get(), pushed[i].get());
        EXPECT_EQ(buffer->at(i).get(), pushed[i].get());
    }
    // The valid indices are 0 to 4, so the size itself is already out of range.
    EXPECT_THROW(buffer->at(5), std::out_of_range);
    EXPECT_EQ(pushed[0]->getRefCount(), 3u);  // ours, the buffer's, `all`'s
    // getAll returned references of its own, so clearing the buffer takes away one count and
    // leaves the nodes alive.
    buffer->clear();
    EXPECT_EQ(buffer->getNumElements(), 0u);
    EXPECT_EQ(pushed[0]->getRefCount(), 2u);
}

namespace {

class DoubleRing : public Tz::RingBufBase {
public:
    // The base counts in bytes, so the number of elements is scaled: 8 doubles take 64 bytes.
    void resize(size_t n) { allocateStorage(n * sizeof(double)); }
    double* values() { return storageAs<double>(); }
};

} // namespace

TEST(RingBufBase, StorageIsZeroedAndClearedAndCopied)
{
    DoubleRing r;
    EXPECT_EQ(r.storageBytes(), 0u);
    r.resize(8);
    ASSERT_EQ(r.storageBytes(), 64u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.values()[i], 0.0);
    r.values()[3] = 2.5;
    DoubleRing copy(r);
    EXPECT_EQ(copy.values()[3], 2.5);
    EXPECT_NE(copy.values(), r.values());
    Tz::RingBufBase& base = r;
    // clear() zeroes the contents and keeps the storage, which still has its 64 bytes further
    // down. The copy has separate storage and keeps its 2.5.
    base.clear();
    EXPECT_EQ(r.values()[3], 0.0);
    EXPECT_EQ(copy.values()[3], 2.5);
    {
        host::testkit::FaultScope fault("mem.alloc");
        EXPECT_THROW(r.resize(4), std::bad_alloc);
    }
    // The failed resize left the old storage in place.
    EXPECT_EQ(r.storageBytes(), 64u);
    r.resize(0);
    EXPECT_EQ(r.storageBytes(), 0u);
}
