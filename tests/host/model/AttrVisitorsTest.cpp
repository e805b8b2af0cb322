// Mark, count, copy, compare and merge visitors.
#include "host/model/AttrContainer.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/testkit/AttrSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// These tests run visitors over small attribute trees and check the returned counts, the mark bits
// left behind and the values that end up in the target. They start from the same tree, two
// attributes on top and two in a nested field, or build smaller containers of their own. Setters
// leave the changed mark on what they write, so tests that look at marks clear them after the
// setup and before the operation under test. Merge tests also attach observers, which show when a
// value is assigned and whether it can be refused.
constexpr uint16_t CHANGED = Attribute::MARK_CHANGED;

// Builds four attributes in all: indices 1 and 2 on top, and 1 and 2 again inside the container at
// index 5. The counts 4, 2 and 1 expected below follow from this shape. Each call returns a new
// tree, so changes to one never reach another.
SmartPtr<AttrContainer> withField()
{
    SmartPtr<AttrContainer> c(new AttrContainer);
    c->set<int32_t>(1, 10);
    c->set<double>(2, 0.5);
    SmartPtr<AttrContainer> f(new AttrContainer);
    f->set<double>(1, 1.0);
    f->set<std::vector<double>>(2, {1, 2, 3});
    c->setField(5, f);
    return c;
}

// Counts attributes with the changed bit at both levels; other mark bits do not add to the result.
int marked(AttrContainer& c)
{
    AttrCountMarkedVisitor v(CHANGED);
    v.run(c);
    return v.getCount();
}

struct Recorder : Observer {
    int calls = 0;
    std::function<void()> onChange;
    Action::ExecReturn changedNotify(Observer*, Observer*) override
    {
        ++calls;
        // An empty std::function throws when called, so recorders that just count leave the hook
        // unset.
        if (onChange)
            onChange();
        return Action::EXEC_OK;
    }
};

} // namespace

TEST(AttrVisitorsTest, MarksAreSetClearedAndCountedThroughFields)
{
    auto c = withField();
    // Building the tree marked its attributes as changed, so the count starts from zero only after
    // this pass.
    SetAttrMarksVisitor(false).run(*c);
    EXPECT_EQ(marked(*c), 0);
    SetAttrMarksVisitor(true, 0x0100).run(*c);
    AttrCountMarkedVisitor all;
    all.run(*c);
    EXPECT_EQ(all.getCount(), 4);
    EXPECT_EQ(marked(*c), 0);  // other bits
    // A visitor that does not recurse stays at the top.
    SetAttrMarksVisitor top(true, CHANGED);
    // Handing the visitor to the container directly also reaches the nested field: 2 on top plus 2
    // inside gives 4.
    c->attributeVisitor(top);
    EXPECT_EQ(marked(*c), 4);
    struct Flat : AttrVisitor {
        int n = 0;
        // Passing false to the base turns recursion off, so the field at index 5 is neither
        // entered nor counted and n ends at 2.
        Flat() : AttrVisitor(false) {}
        void visitAttribute(Attribute&) override { ++n; }
    } flat;
    flat.run(*c);
    EXPECT_EQ(flat.n, 2);
}

// The returned count and the number of marks are checked apart because they can differ. Marks go
// to the first container only: an attribute found only in b counts as 1 with nothing to mark,
// while a whole field found only in a counts as 1 but marks both attributes inside it.
TEST(AttrVisitorsTest, TheComparerMarksExactlyTheDifferences)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(AttrContainer&, AttrContainer&)> change;
        int count;
        int marks;
    };
    const Case cases[] = {
        {"equal", [](AttrContainer&, AttrContainer&) {}, 0, 0},
        {"one ulp", [](AttrContainer& a, AttrContainer&) { a.set<double>(2, std::nextafter(0.5, 1.0)); }, 1, 1},
        {"same NaN", [nan](AttrContainer& a, AttrContainer& b) { a.set<double>(2, nan); b.set<double>(2, nan); }, 0, 0},
        {"NaN sign", [nan](AttrContainer& a, AttrContainer& b) { a.set<double>(2, nan); b.set<double>(2, -nan); }, 1, 1},
        {"signed zero", [](AttrContainer& a, AttrContainer& b) { a.set<double>(2, 0.0); b.set<double>(2, -0.0); }, 0, 0},
        {"only in a", [](AttrContainer& a, AttrContainer&) { a.set<int32_t>(3, 1); }, 1, 1},
        {"only in b", [](AttrContainer&, AttrContainer& b) { b.set<int32_t>(3, 1); }, 1, 0},
        {"other type", [](AttrContainer& a, AttrContainer& b) {
             // Both sides hold the number 10, one as double and one as int32, so the type alone
             // makes the difference.
             a.removeField(1); a.set<double>(1, 10); b.removeField(1); b.set<int32_t>(1, 10); }, 1, 1},
        {"nested value", [](AttrContainer& a, AttrContainer&) { a.getContainer(5)->set<double>(1, 2.0); }, 1, 1},
        {"nested vector length", [](AttrContainer& a, AttrContainer&) {
             a.getContainer(5)->set<std::vector<double>>(2, {1, 2}); }, 1, 1},
        {"nested vector NaN", [nan](AttrContainer& a, AttrContainer& b) {
             a.getContainer(5)->set<std::vector<double>>(2, {1, nan});
             b.getContainer(5)->set<std::vector<double>>(2, {1, nan}); }, 0, 0},
        {"field only in a", [](AttrContainer&, AttrContainer& b) { b.removeField(5); }, 1, 2},
        {"field only in b", [](AttrContainer& a, AttrContainer&) { a.removeField(5); }, 1, 0},
        {"two at once", [](AttrContainer& a, AttrContainer&) {
             a.set<int32_t>(1, 11); a.getContainer(5)->set<double>(1, 5.0); }, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto a = withField();
        auto b = withField();
        k.change(*a, *b);
        // The change itself marks what it sets. Without clearing both sides here, the mark counts
        // would include those writes and not just the comparer's marks.
        SetAttrMarksVisitor(false).run(*a);
        SetAttrMarksVisitor(false).run(*b);
        EXPECT_EQ(AttrContComparerMarkDiffs(1).compare(*a, *b), k.count);
        EXPECT_EQ(marked(*a), k.marks);
        EXPECT_EQ(marked(*b), 0);
    }
    // Mode 0 leaves the fields out.
    auto a = withField();
    auto b = withField();
    a->getContainer(5)->set<double>(1, 2.0);
    // The nested values 2.0 and 1.0 differ, yet the result is 0; the same change in mode 1 counts
    // as 1 in the table above.
    EXPECT_EQ(AttrContComparerMarkDiffs(0).compare(*a, *b), 0);
}

TEST(AttrVisitorsTest, TheComparerTellsEveryTypeCodeApart)
{
    for (int32_t code : ALL_ATTR_TYPE_CODES) {
        SCOPED_TRACE(code);
        SmartPtr<AttrContainer> a(new AttrContainer);
        SmartPtr<AttrContainer> b(new AttrContainer);
        // Equal seeds give equal values, so the first comparison must find nothing for any type
        // code.
        a->setField(1, host::testkit::makeSampleAttribute(code, 1, 5));
        b->setField(1, host::testkit::makeSampleAttribute(code, 1, 5));
        EXPECT_EQ(AttrContComparerMarkDiffs().compare(*a, *b), 0);
        // The new value goes into b while the mark is expected on a, so the mark can come only
        // from the comparer and not from the setter.
        host::testkit::setSampleValue(*b->getAttribute(1), 6);
        SetAttrMarksVisitor(false).run(*a);
        EXPECT_EQ(AttrContComparerMarkDiffs().compare(*a, *b), 1);
        EXPECT_TRUE(a->getAttribute(1)->isMarked(CHANGED));
    }
}

TEST(AttrVisitorsTest, TheCopyVisitorCopiesAllOrTheMarkedAttributes)
{
    auto source = withField();
    source->set<int32_t>(1, 77);
    source->getContainer(5)->set<double>(1, 9.0);
    SetAttrMarksVisitor(false).run(*source);
    // One nested attribute carries the mark. Index 1 on top also differs, 77 against 10, but stays
    // unmarked and so must not be copied.
    source->getContainer(5)->getAttribute(1)->setMarks(CHANGED);

    auto onlyMarked = withField();
    AttrCopyVisitor marks(*onlyMarked, false, CHANGED);
    marks.run(*source);
    EXPECT_EQ(marks.getNumCopied(), 1);
    EXPECT_EQ(attrIntValue(onlyMarked->fieldAt(1)), 10);
    EXPECT_EQ(attrDoubleValue(fieldAt(onlyMarked->fieldAt(5), 1)), 9.0);

    SmartPtr<AttrContainer> empty(new AttrContainer);
    // Without further arguments the marks are ignored, and the field at index 5 is created in the
    // empty target along with its contents.
    AttrCopyVisitor all(*empty);
    all.run(*source);
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*empty, *source), 0);
}

TEST(AttrVisitorsTest, MergeRemovesKeepsAndAssignsByItsFlags)
{
    auto source = withField();
    source->set<int32_t>(1, 20);
    source->set<String>(7, String(L"new"));
    // Each target differs from the source in four places: index 1 holds 10 instead of 20, 7 is
    // absent, and 3 and the nested 9 are extra.
    auto fresh = [] {
        auto t = withField();
        t->set<int32_t>(3, 33);                       // not in the source
        t->getContainer(5)->set<int32_t>(9, 99);      // not in the source's field
        return t;
    };

    auto plain = fresh();
    EXPECT_TRUE(AttrContMerger::merge(*plain, *source));
    // Zero differences means that the extra entries were removed at both levels, not just that the
    // source values were assigned.
    EXPECT_EQ(AttrContComparerMarkDiffs::countDifferences(*plain, *source), 0);
    EXPECT_EQ(plain->fieldAt(3), nullptr);

    auto keep = fresh();
    EXPECT_TRUE(AttrContMerger::merge(*keep, *source, AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE));
    EXPECT_EQ(attrIntValue(keep->fieldAt(1)), 20);
    EXPECT_EQ(attrStringValue(keep->fieldAt(7)), String(L"new"));
    EXPECT_EQ(attrIntValue(keep->fieldAt(3)), 33);
    // The keep flag reaches into nested fields too, so 99 survives inside the field as 33 does on
    // top.
    EXPECT_EQ(attrIntValue(fieldAt(keep->fieldAt(5), 9)), 99);

    // Only changed values: an equal attribute is neither assigned nor marked nor notified.
    auto only = fresh();
    // The setters in the setup marked attribute 2 as well; its mark must be gone before the merge
    // for the check below to mean anything.
    SetAttrMarksVisitor(false).run(*only);
    SmartPtr<Recorder> same(new Recorder), changed(new Recorder);
    Observer::addObserver(only->getAttribute(2), same);
    Observer::addObserver(only->getAttribute(1), changed);
    EXPECT_TRUE(AttrContMerger::merge(*only, *source, AttrContMerger::ASSIGN_ONLY_CHANGED_VALUES));
    EXPECT_EQ(same->calls, 0);
    EXPECT_FALSE(only->getAttribute(2)->isMarked(CHANGED));
    EXPECT_EQ(changed->calls, 1);
    // Without the flag every value is assigned.
    auto every = fresh();
    SmartPtr<Recorder> again(new Recorder);
    Observer::addObserver(every->getAttribute(2), again);
    AttrContMerger::merge(*every, *source);
    // Attribute 2 holds 0.5 on both sides, so this one call shows that assigning an equal value
    // still notifies.
    EXPECT_EQ(again->calls, 1);

    // Deferred notifications see the whole merge done.
    auto later = fresh();
    SmartPtr<Recorder> first(new Recorder);
    // The start value -1 stands for a callback that never ran, apart from 0 for index 7 absent and
    // 1 for present.
    int seenSeven = -1;
    first->onChange = [&] { seenSeven = later->getAttr<String>(7) ? 1 : 0; };
    Observer::addObserver(later->getAttribute(1), first);
    AttrContMerger::merge(*later, *source, AttrContMerger::TRIGGER_OBSERVERS_AFTER_MERGE_IS_COMPLETE);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(seenSeven, 1);
    auto now = fresh();
    SmartPtr<Recorder> early(new Recorder);
    early->onChange = [&] { seenSeven = now->getAttr<String>(7) ? 1 : 0; };
    Observer::addObserver(now->getAttribute(1), early);
    AttrContMerger::merge(*now, *source);
    // The variable still held 1 from the deferred case, so 0 proves that this callback ran, and
    // ran before index 7 was added.
    EXPECT_EQ(seenSeven, 0);
}

TEST(AttrVisitorsTest, MergeRefusesOtherClassesAndHonoursRefusals)
{
    struct Refuse : Observer {
        // The refusal travels as a failure info added to the source. The return value is still
        // EXEC_OK, so it does not carry the refusal.
        Action::ExecReturn toChangeNotify(Observer* source, Observer*) override
        {
            source->addNotifyInfo(new InfoFailed(-1));
            return Action::EXEC_OK;
        }
    };
    SmartPtr<AttrContainer> plain(new AttrContainer);
    struct Derived : AttrContainer {
        // Reporting another class is enough to make the merge return false, although the C++ type
        // derives from AttrContainer.
        const Kr_1_1::TzClass* getClassType() const override { return Observer::Class(); }
    };
    SmartPtr<AttrContainer> other(new Derived);
    EXPECT_FALSE(AttrContMerger::merge(*plain, *other));
    EXPECT_FALSE(AttrContMerger::merge(nullptr, other.get()));

    auto target = withField();
    auto source = withField();
    source->set<int32_t>(1, 20);
    SmartPtr<Refuse> refuse(new Refuse);
    // A pre-observer is asked before the value changes, which is what lets it keep the old 10.
    Observer::addPreObserver(target->getAttribute(1), refuse);
    // A refused attribute does not fail the merge: the result is true even though index 1 was not
    // assigned.
    EXPECT_TRUE(AttrContMerger::merge(*target, *source));
    EXPECT_EQ(attrIntValue(target->fieldAt(1)), 10);
}
