/*
 * Checks the reference counts of nodes, the class records behind run-time type queries, and the
 * modules those records belong to. Records and modules enter process-wide lists when they are
 * constructed, and a destroyed record leaves its list again, so the tests filter by their own
 * names or swap the module list with a ModuleListScope. The concurrent cases use barriers to bring
 * the threads to a known point before anything is compared.
 */
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/MemBlock.h"
#include "host/base/Module.h"
#include "host/base/NodeBuffer.h"
#include "host/base/TzClass.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/ModuleList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Kr_1_1::BaseNode;
using Kr_1_1::ClassRegistry;
using Kr_1_1::Module;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Kr_1_1::TzClass;

namespace {

// Records the count its destructor sees.
struct Probe : BaseNode {
    explicit Probe(uint32_t* seen) : seen_(seen) {}
    ~Probe() override { *seen_ = getRefCount(); }
    // Not owned: the target must outlive the probe, whose destructor writes through it. A copied
    // probe starts with the same pointer.
    uint32_t* seen_;
};

// Adds nothing but a second dynamic type, one level below Probe, for the cast to find.
struct Derived : Probe {
    using Probe::Probe;
};

} // namespace

TEST(Node, LastReleaseMarksTheCountDeadBeforeDeleting)
{
    uint32_t seen = 0;
    {
        SmartPtr<Probe> a(new Probe(&seen));
        EXPECT_EQ(a->getRefCount(), 1u);
        SmartPtr<Probe> b = a;
        SmartPtr<Probe> c = std::move(b);
        EXPECT_TRUE(b.isNull());
        // The move handed b's reference to c without counting again, so a and c make 2.
        EXPECT_EQ(a->getRefCount(), 2u);
        SmartPtr<const Probe> constant = a;  // const conversion shares the count
        EXPECT_EQ(a->getRefCount(), 3u);
    }
    // The last release stores this mark before the destructor runs, so code in a destructor sees
    // neither 0 nor 1.
    EXPECT_EQ(seen, 0xF000DEADu);

    // A copied node is a new object with its own count.
    seen = 0;
    uint32_t copySeen = 0;
    SmartPtr<Probe> original(new Probe(&seen));
    SmartPtr<Probe> copy(new Probe(*original));
    // The copy took over the pointer to seen. Without its own target, its destructor would write
    // there and the final check for 0 would fail.
    copy->seen_ = &copySeen;
    EXPECT_EQ(copy->getRefCount(), 1u);
    EXPECT_EQ(original->getRefCount(), 1u);
    copy = nullptr;
    EXPECT_EQ(copySeen, 0xF000DEADu);
    EXPECT_EQ(seen, 0u);
}

TEST(Node, SmartCastFollowsTheDynamicType)
{
    uint32_t seen = 0;
    SmartPtr<BaseNode> base(new Derived(&seen));
    SmartPtr<Derived> d = Kr_1_1::smart_cast<Derived>(base);
    ASSERT_TRUE(d);
    EXPECT_EQ(base->getRefCount(), 2u);
    // A failed cast gives a null pointer and leaves no extra reference behind.
    EXPECT_FALSE(Kr_1_1::smart_cast<Tz::MemBlock>(base));
    EXPECT_EQ(base->getRefCount(), 2u);
    // d still holds the object, so it is destroyed with the next line and not here.
    base = nullptr;
    d = nullptr;
    EXPECT_EQ(seen, 0xF000DEADu);
}

TEST(Node, EightThreadsOfCopiesLeaveTheCountExact)
{
    constexpr int threads = 8;
    constexpr int copies = 1'000'000;
    constexpr int held = 1000;
    uint32_t seen = 0;
    SmartPtr<Probe> shared(new Probe(&seen));
    std::atomic<uint32_t> midway{0};
    // One place more than there are worker threads, for the main thread that reads the count.
    std::barrier sync(threads + 1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<SmartPtr<Probe>> keep;
            keep.reserve(held);
            for (int i = 0; i < copies; ++i) {
                SmartPtr<Probe> c = shared;
                // copies / held is 1000, so one copy in 1000 is kept, which makes 1000 per thread.
                // The others are released at once and keep the count moving both ways.
                if (i % (copies / held) == 0)
                    keep.push_back(std::move(c));
            }
            sync.arrive_and_wait();  // every thread holds its copies
            sync.arrive_and_wait();  // the count has been read
        });
    sync.arrive_and_wait();
    // Between the two meetings no thread copies or releases, so the value is exact: 8 threads
    // times 1000, plus shared itself, is 8001.
    midway = shared->getRefCount();
    sync.arrive_and_wait();
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(midway.load(), 1u + threads * held);
    // The kept copies went with each thread's vector, before join returned.
    EXPECT_EQ(shared->getRefCount(), 1u);
    EXPECT_EQ(seen, 0u);
    shared = nullptr;
    EXPECT_EQ(seen, 0xF000DEADu);
}

TEST(ClassRegistry, KeepsRegistrationOrderAndUnregisters)
{
    Module& module = Module::hostModule("TzBase");
    auto a = std::make_unique<TzClass>("TestClassA", BaseNode::Class(), module, 1);
    auto b = std::make_unique<TzClass>("TestClassB", a.get(), module);
    auto c = std::make_unique<TzClass>("TestClassC", b.get(), module);
    // The registry also holds the classes of the rest of the process, so the list is narrowed to
    // this test's prefix.
    auto names = [] {
        std::vector<std::wstring> out;
        for (const TzClass* cls : ClassRegistry::instance().classes())
            if (cls->getName().startsWith(String(L"TestClass")))
                out.push_back(cls->getName().wstr());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"TestClassA", L"TestClassB", L"TestClassC"}));
    EXPECT_EQ(ClassRegistry::instance().find(String(L"TestClassB")), b.get());
    EXPECT_TRUE(c->isDerivedFrom(a.get()));
    // A class counts as derived from itself; a null base gives false.
    EXPECT_TRUE(c->isDerivedFrom(c.get()));
    EXPECT_TRUE(c->isDerivedFrom(BaseNode::Class()));
    EXPECT_FALSE(a->isDerivedFrom(c.get()));
    EXPECT_FALSE(a->isDerivedFrom(nullptr));
    EXPECT_EQ(a->getVersion(), 1);
    EXPECT_EQ(&c->getModule(), &module);
    // The record was built without a means to construct objects, so there is nothing to create.
    EXPECT_EQ(a->create(), nullptr);

    b.reset();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"TestClassA", L"TestClassC"}));
    EXPECT_EQ(ClassRegistry::instance().find(String(L"TestClassB")), nullptr);
    // Registering the name again puts it at the end, not back in its old place between A and C.
    auto b2 = std::make_unique<TzClass>("TestClassB", a.get(), module);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"TestClassA", L"TestClassC", L"TestClassB"}));
}

namespace nodetest {

struct Recorded : BaseNode {
    TZ_HOST_CLASS();
};

// The pure virtual function makes this class impossible to instantiate, so its record has to
// answer create() with null.
struct Abstract : BaseNode {
    TZ_HOST_CLASS();
    virtual void f() = 0;
};

} // namespace nodetest

// The arguments are class, base record, module name and, in the second form, the version. The
// recorded name drops the namespace: nodetest::Abstract is found as "Abstract".
TZ_HOST_CLASS_DEFINE(nodetest::Recorded, Kr_1_1::BaseNode, "KrBase")
TZ_HOST_CLASS_DEFINE_VERSION(nodetest::Abstract, nodetest::Recorded, "VuVaz2", 4)

using nodetest::Abstract;
using nodetest::Recorded;

TEST(ClassRegistry, HostClassRecordIsBuiltOnceUnderRace)
{
    std::vector<const TzClass*> got(8);
    std::vector<std::thread> pool;
    std::barrier start(8);
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            // Releases all eight threads together, so that their calls of Class() overlap.
            start.arrive_and_wait();
            // Each thread writes a slot of its own, so the vector needs no lock.
            got[t] = Abstract::Class();
        });
    for (auto& t : pool)
        t.join();
    for (const TzClass* c : got)
        EXPECT_EQ(c, got[0]);
    const auto all = ClassRegistry::instance().classes();
    EXPECT_EQ(std::count(all.begin(), all.end(), Abstract::Class()), 1);
    // The base record registers first.
    EXPECT_LT(std::find(all.begin(), all.end(), Recorded::Class()), std::find(all.begin(), all.end(), Abstract::Class()));

    const TzClass* cls = Abstract::Class();
    EXPECT_EQ(cls->getName(), String(L"Abstract"));
    // The record's base is the one given to the macro, although the C++ struct derives from
    // BaseNode directly.
    EXPECT_EQ(cls->getBase(), Recorded::Class());
    EXPECT_EQ(cls->getVersion(), 4);
    EXPECT_EQ(cls->getModule().getModuleName(), String(L"VuVaz2"));
    EXPECT_EQ(cls->create(), nullptr);

    // create() returns a plain pointer, which the SmartPtr takes charge of.
    SmartPtr<BaseNode> made(Recorded::Class()->create());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getClassType(), Recorded::Class());
    EXPECT_TRUE(made->isKindOf(BaseNode::Class()));
    EXPECT_FALSE(made->isKindOf(Abstract::Class()));

    // The host's own node classes.
    EXPECT_EQ(Tz::MemBlock::Class()->getName(), String(L"MemBlock"));
    EXPECT_EQ(Tz::NodeBuffer::Class()->getModule().getModuleName(), String(L"ViDir"));
    SmartPtr<BaseNode> block(Tz::MemBlock::Class()->create());
    EXPECT_TRUE(Kr_1_1::smart_cast<Tz::MemBlock>(block));
}

TEST(ModuleList, CaseInsensitiveLookupAndReplacedLists)
{
    EXPECT_EQ(Module::find(String(L"vidir")), &Module::hostModule("ViDir"));
    EXPECT_EQ(Module::find(String(L"KELVODATASTRUCTURES")), &Module::hostModule("KelvoDataStructures"));
    EXPECT_EQ(Module::find(String(L"NoSuchModule")), nullptr);
    EXPECT_EQ(&Module::hostModule("vuvaz2"), Module::find(String(L"VuVaz2")));
    // An unknown name makes hostModule throw, whereas find answers with null.
    EXPECT_THROW(Module::hostModule("ViDirr"), std::invalid_argument);
    std::vector<String> order;
    for (auto it = Module::begin(); it != Module::end(); ++it)
        order.push_back((*it)->getModuleName());
    // Just the first five places are fixed; further modules may follow them.
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<String>(order.begin(), order.begin() + 5),
              (std::vector<String>{String(L"ViDir"), String(L"VuVaz2"), String(L"KrBase"), String(L"TzBase"),
                                   String(L"KelvoDataStructures")}));

    {
        // While the scope lives, lookups see these two modules and no others. Its end brings the
        // former list back.
        host::testkit::ModuleListScope scope({&Module::hostModule("ViDir"), &Module::hostModule("KrBase")});
        EXPECT_EQ(Module::find(String(L"VuVaz2")), nullptr);
        EXPECT_NE(Module::find(String(L"krbase")), nullptr);
        EXPECT_EQ(Module::list().size(), 2u);
    }
    EXPECT_EQ(Module::find(String(L"VuVaz2")), &Module::hostModule("VuVaz2"));

    // Two modules may share a name. The scope lists this one first, so that the lookup is decided
    // by order alone.
    Module second("ViDir");
    {
        host::testkit::ModuleListScope scope({&second, &Module::hostModule("ViDir")});
        EXPECT_EQ(std::count_if(Module::begin(), Module::end(),
                                [](Module* m) { return m->getModuleName() == String(L"ViDir"); }),
                  2);
        EXPECT_EQ(Module::find(String(L"vidir")), &second);  // the first in list order
    }
    // A module made in the real list joins it at the end.
    EXPECT_EQ(Module::list().back(), &second);
}

TEST(ModuleList, ResourcesMatchNamesIgnoringCase)
{
    Module m("ResourceTestModule");
    m.addResource(String(L"JSON"), String(L"Schema.Json"), {'{', '}'});
    m.addStringResource(524, String(L"Overwrite %ls?"));
    const auto* r = m.findResource(String(L"json"), String(L"SCHEMA.JSON"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, (std::vector<uint8_t>{'{', '}'}));
    EXPECT_EQ(m.findResource(String(L"json"), String(L"other.json")), nullptr);
    // The text comes back as stored, with its placeholder unfilled.
    EXPECT_EQ(String::loadFromResource(524, m), String(L"Overwrite %ls?"));
    // An unknown id gives a null String, which can be told from a resource with empty text.
    EXPECT_TRUE(String::loadFromResource(525, m).isNull());

    {
        host::testkit::FaultScope fault("module.internalInit");
        EXPECT_FALSE(m.internalInit(nullptr));
        // A failed start leaves the module uninitialised, and it can be tried again once the fault
        // is gone.
        EXPECT_FALSE(m.isInitialised());
    }
    EXPECT_TRUE(m.internalInit(nullptr));
    EXPECT_TRUE(m.isInitialised());
    m.internalTerm();
    EXPECT_FALSE(m.isInitialised());
}
