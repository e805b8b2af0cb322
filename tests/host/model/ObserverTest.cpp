// The change protocol: announced changes that pre-observers refuse, unannounced ones that
// pass, observers told afterwards, notify infos, blocks, and observers that come and go on
// other threads.
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"
#include "host/model/Observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Refuses every announced change to `refused` (the way a write protection does: an InfoFailed
// on the source), and records what it saw.
struct Refuser : Observer {
    std::optional<int> refused;
    std::vector<int> seenNew;
    std::vector<Observer*> sources;

    Action::ExecReturn toChangeNotify(Observer* source, Observer* observed) override
    {
        sources.push_back(source);
        auto* info = observed->lookupNotifyInfo<NewValueInfo<int32_t>>();
        if (info)
            seenNew.push_back(info->getValue());
        if (info && refused && info->getValue() == *refused)
            source->addNotifyInfo(new InfoFailed(-1));
        return Action::EXEC_OK;
    }
};

struct Recorder : Observer {
    std::vector<std::pair<Observer*, int>> changes;  // source, value seen after the change
    std::vector<int> order;
    int tag = 0;
    std::vector<int>* sharedOrder = nullptr;
    int updates = 0;

    Action::ExecReturn changedNotify(Observer* source, Observer* observed) override
    {
        if (sharedOrder)
            sharedOrder->push_back(tag);
        if (auto* a = dynamic_cast<Attr<int32_t>*>(observed))
            changes.emplace_back(source, a->getValue());
        return Action::EXEC_OK;
    }
    void updateObservers(CopyRelationTable*) override { ++updates; }
};

// Keeps the value it saw at construction: refuses announced changes and writes the kept value
// back after an unannounced one (as the library's write protection does).
struct Keeper : Observer {
    Attribute* watched;
    String kept;
    int refusals = 0;
    int restores = 0;

    explicit Keeper(Attribute* a) : watched(a), kept(a->toString())
    {
        Observer::addPreObserver(a, this, 100, 2, false);
        Observer::addObserver(a, this, 100, 0, false);
    }
    Action::ExecReturn toChangeNotify(Observer* source, Observer*) override
    {
        if (!source || source == this)
            return Action::EXEC_OK;
        ++refusals;
        source->addNotifyInfo(new InfoFailed(-1));
        return Action::EXEC_OK;
    }
    Action::ExecReturn changedNotify(Observer* source, Observer*) override
    {
        if (source == this)
            return Action::EXEC_OK;
        ++restores;
        watched->assignFrom(kept, this);
        return Action::EXEC_OK;
    }
};

} // namespace

TEST(ObserverTest, AnnouncedChangesCanBeRefusedUnannouncedOnesPass)
{
    SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(28, 3));
    SmartPtr<Refuser> pre(new Refuser);
    SmartPtr<Recorder> post(new Recorder);
    pre->refused = 4;
    Observer::addPreObserver(a, pre, 100, 2, false);
    Observer::addObserver(a, post, 100, 0, false);

    a->clearMarks();
    EXPECT_FALSE(a->setValue(4));
    EXPECT_EQ(a->getValue(), 3);
    EXPECT_FALSE(a->isMarked(Attribute::MARK_CHANGED));
    EXPECT_TRUE(post->changes.empty());
    EXPECT_EQ(pre->seenNew, (std::vector<int>{4}));  // the new value was announced to it
    EXPECT_EQ(pre->sources.back(), a.get());         // no owner: the attribute is the source
    EXPECT_EQ(a->getNumNotifyInfos(), 0u);           // the infos of the change are gone

    EXPECT_TRUE(a->setValue(5));  // a value the pre-observer accepts
    EXPECT_EQ(a->getValue(), 5);
    ASSERT_EQ(post->changes.size(), 1u);
    EXPECT_EQ(post->changes[0].second, 5);

    a->setValueDirect(4);  // unannounced: no pre-observer, stored, observers told
    EXPECT_EQ(a->getValue(), 4);
    EXPECT_EQ(pre->seenNew.size(), 2u);
    EXPECT_EQ(post->changes.size(), 2u);
    EXPECT_TRUE(a->isMarked(Attribute::MARK_CHANGED));

    // With an owner the refusal lands on the owner, and is cleared from it afterwards.
    SmartPtr<Observer> owner(new Observer);
    a->setValueDirect(3);
    EXPECT_FALSE(a->setValue(4, owner));
    EXPECT_EQ(pre->sources.back(), owner.get());
    EXPECT_EQ(owner->getNumNotifyInfos(), 0u);
    EXPECT_EQ(a->getValue(), 3);
}

TEST(ObserverTest, AKeeperRefusesAnnouncedChangesAndRestoresUnannouncedOnes)
{
    SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(28, 3));
    {
        SmartPtr<Keeper> keeper(new Keeper(a));
        EXPECT_FALSE(a->setValue(4));
        EXPECT_EQ(a->getValue(), 3);
        EXPECT_EQ(keeper->refusals, 1);

        a->setValueDirect(4);  // happens, then is put back by the keeper's own write
        EXPECT_EQ(a->getValue(), 3);
        EXPECT_EQ(keeper->restores, 1);  // its own restoring write is not restored again
        EXPECT_EQ(keeper->refusals, 1);  // nor refused
        EXPECT_EQ(a->getNumPreObservers(), 1u);
    }
    // Destroying the keeper ends its relations: changes go through.
    EXPECT_EQ(a->getNumPreObservers(), 0u);
    EXPECT_EQ(a->getNumObservers(), 0u);
    EXPECT_TRUE(a->setValue(4));
    EXPECT_EQ(a->getValue(), 4);
}

TEST(ObserverTest, ObserversRunByPriorityThenRegistrationAndRegisterOnce)
{
    SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(1, 0));
    std::vector<int> order;
    std::vector<SmartPtr<Recorder>> rs;
    const int prios[] = {0, 100, 50, 100};
    for (int i = 0; i < 4; ++i) {
        rs.emplace_back(new Recorder);
        rs.back()->tag = i;
        rs.back()->sharedOrder = &order;
        Observer::addObserver(a, rs.back(), prios[i]);
    }
    Observer::addObserver(a, rs[0], 0);  // again: no second relation
    a->setValue(1);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
    Observer::removeObserver(a, rs[1]);
    order.clear();
    a->setValue(2);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 0}));
}

TEST(ObserverTest, DestroyingTheObservedObjectLeavesItsObserversSound)
{
    SmartPtr<Recorder> r(new Recorder);
    {
        SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(1, 0));
        Observer::addObserver(a, r);
        Observer::addPreObserver(a, r);
    }
    // The relations went with the attribute; a new one at the same address starts clean.
    SmartPtr<Attr<int32_t>> b(new Attr<int32_t>(1, 0));
    EXPECT_EQ(b->getNumObservers(), 0u);
    b->setValue(1);
    EXPECT_TRUE(r->changes.empty());
}

TEST(ObserverTest, NotifyInfosAreFoundByClassNewestFirst)
{
    SmartPtr<Observer> o(new Observer);
    EXPECT_EQ(o->lookupNotifyInfo(InfoString::Class()), nullptr);
    o->addNotifyInfo(new InfoString(String(L"one")));
    o->addNotifyInfo(new InfoFailed(7));
    o->addNotifyInfo(new InfoString(String(L"two")));
    auto* s = o->lookupNotifyInfo<InfoString>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getString(), String(L"two"));
    EXPECT_EQ(o->lookupNotifyInfo<InfoFailed>()->getCode(), 7);
    // Any info is an ObserverInfo.
    EXPECT_EQ(o->lookupNotifyInfo(Kr_1_1::ObserverInfo::Class()), s);
    EXPECT_TRUE(o->removeNotifyInfo(s));
    EXPECT_EQ(o->lookupNotifyInfo<InfoString>()->getString(), String(L"one"));
    o->clearNotifyInfos();
    EXPECT_EQ(o->getNumNotifyInfos(), 0u);
    // The value infos of each type have their own class.
    EXPECT_NE(NewValueInfo<int32_t>::Class(), NewValueInfo<double>::Class());
    EXPECT_TRUE(NewValueInfo<double>::Class()->isDerivedFrom(Kr_1_1::ObserverInfo::Class()));
}

TEST(ObserverTest, BlockedUpdatesTellNobodyAndTheLastBlockUpdatesItsObject)
{
    SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(1, 0));
    SmartPtr<Recorder> r(new Recorder);
    SmartPtr<Recorder> object(new Recorder);
    Observer::addObserver(a, r);
    {
        BlockUpdateObservers outer(object);
        {
            BlockUpdateObservers inner;
            EXPECT_TRUE(a->setValue(1));
            EXPECT_EQ(CopyRelationTable::current().getBlockCount(), 2);
        }
        EXPECT_EQ(object->updates, 0);
        a->setValue(2);
    }
    EXPECT_EQ(a->getValue(), 2);
    EXPECT_TRUE(r->changes.empty());
    EXPECT_EQ(object->updates, 1);
    // Blocks are per thread.
    std::thread([&] { a->setValue(3); }).join();
    EXPECT_EQ(r->changes.size(), 1u);
}

TEST(ObserverTest, ObserversComeAndGoWhileOtherThreadsChangeAttributes)
{
    // An observer that other threads may be notifying ends its relations first thing.
    struct Counter : Observer {
        std::atomic<int> calls{0};
        ~Counter() override { endRelations(); }
        Action::ExecReturn changedNotify(Observer*, Observer*) override
        {
            calls.fetch_add(1, std::memory_order_relaxed);
            return Action::EXEC_OK;
        }
    };
    constexpr int kThreads = 4;
    constexpr int kWrites = 2000;
    SmartPtr<Counter> shared(new Counter);
    std::vector<SmartPtr<Attr<int32_t>>> attrs;
    for (int t = 0; t < kThreads; ++t) {
        attrs.emplace_back(new Attr<int32_t>(1, 0));
        Observer::addObserver(attrs.back(), shared);
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            SmartPtr<Counter> extra(new Counter);
            for (auto& a : attrs)
                Observer::addObserver(a, extra);
            std::this_thread::yield();
            // extra dies here, while writers may be notifying it
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i)
                attrs[t]->setValue(i);
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    churn.join();
    EXPECT_EQ(shared->calls.load(), kThreads * kWrites);
}

TEST(ObserverTest, AnObserverDestroyedDuringItsNotificationOnAnotherThreadIsWaitedFor)
{
    struct Slow : Observer {
        std::atomic<bool>* entered;
        std::atomic<int> calls{0};
        explicit Slow(std::atomic<bool>* e) : entered(e) {}
        ~Slow() override { endRelations(); }
        Action::ExecReturn changedNotify(Observer*, Observer*) override
        {
            entered->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            calls.fetch_add(1);  // a member used after the wait: must still be alive
            return Action::EXEC_OK;
        }
    };
    SmartPtr<Attr<int32_t>> a(new Attr<int32_t>(1, 0));
    std::atomic<bool> entered{false};
    auto* slow = new Slow(&entered);
    slow->addRef();
    Observer::addObserver(a, slow);
    std::thread writer([&] { a->setValue(1); });
    while (!entered.load())
        std::this_thread::yield();
    slow->release();  // waits for the running notification
    writer.join();
    a->setValue(2);  // nobody left to tell
    EXPECT_EQ(a->getNumObservers(), 0u);
}
