/*
 * Walks trees of attribute containers to copy, compare and merge them; one index can hold an
 * attribute and a field, and both are handled in turn. AttrVisitor drives a walk over one tree,
 * and AttrCopyVisitor follows it with a stack of matching target containers. compareImpl and
 * mergeImpl instead step through two trees together over the union of their indices. Differences
 * and copied-in attributes are recorded with MARK_CHANGED.
 */
#include "host/model/AttrVisitors.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Tz {

using Kr_1_1::SmartPtr;

namespace {

// std::set_union needs both inputs in ascending order, so this relies on getIndices delivering
// them sorted. An index found in both appears once: {1, 3} and {3, 5} give {1, 3, 5}. The result
// is a separate list, so mergeImpl can add and remove entries while looping over it.
std::vector<uint32_t> unionIndices(const AttrContainer& a, const AttrContainer& b)
{
    std::vector<uint32_t> ia = a.getIndices();
    std::vector<uint32_t> ib = b.getIndices();
    std::vector<uint32_t> out;
    std::set_union(ia.begin(), ia.end(), ib.begin(), ib.end(), std::back_inserter(out));
    return out;
}

const Kr_1_1::TzClass* classOf(const Observer* o) { return o ? o->getClassType() : nullptr; }

void markAll(AttrContainer& c)
{
    SetAttrMarksVisitor(true, Attribute::MARK_CHANGED).run(c);
}

// markIn serves only as a switch: null means count without marking. Marks go to attributes of a,
// reached through the pointers its const getters return; b is left unmarked.
int compareImpl(AttrContainer* markIn, const AttrContainer& a, const AttrContainer& b, bool fields)
{
    int count = 0;
    for (uint32_t i : unionIndices(a, b)) {
        Attribute* aa = a.getAttribute(i);
        Attribute* ab = b.getAttribute(i);
        // True when just one side has the attribute or when the values differ. An attribute
        // present only in b is counted, but there is nothing in a to mark.
        if ((aa || ab) && !(aa && ab && aa->isEqualValue(*ab))) {
            ++count;
            if (aa && markIn)
                aa->setMarks(Attribute::MARK_CHANGED);
        }
        if (!fields)
            continue;
        AttrContainer* ca = a.getContainer(i);
        AttrContainer* cb = b.getContainer(i);
        if (ca && cb) {
            // A class mismatch adds one and the walk still descends, so two containers of
            // different classes with two unequal attributes count as three.
            if (classOf(ca) != classOf(cb))
                ++count;
            count += compareImpl(markIn ? ca : nullptr, *ca, *cb, fields);
        } else if (ca || cb) {
            // A container without a counterpart counts as one difference, however much it holds.
            ++count;
            if (ca && markIn)
                markAll(*ca);
        }
    }
    return count;
}

void mergeImpl(AttrContainer& target, const AttrContainer& source, uint32_t flags,
               std::vector<SmartPtr<Attribute>>* deferred)
{
    const bool keep = (flags & AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE) != 0;
    // The indices the target defines, looked up once rather than searched per definition.
    constexpr uint32_t TABLE = 1u << 16;
    // One past the highest index below TABLE, so definitions at 2 and 7 give a table of 8 entries.
    // The limit keeps the table at 65536 bytes or less even if an index is huge.
    uint32_t highest = 0;
    for (const AttrDefinition& d : target.getAttrDefinitions())
        if (d.index < TABLE)
            highest = std::max(highest, d.index + 1);
    std::vector<char> defined(highest, 0);
    for (const AttrDefinition& d : target.getAttrDefinitions())
        if (d.index < TABLE)
            defined[d.index] = 1;
    // A hit in the table avoids the search. A miss still asks the target, which covers indices of
    // TABLE and above as well as definitions added earlier in this loop.
    for (const AttrDefinition& d : source.getAttrDefinitions())
        if (!(d.index < defined.size() && defined[d.index]) && !target.getAttrDefinition(d.index)) {
            // createAttributes takes a table closed by an ATTR_END row, so a single definition
            // travels with a closing row of its own.
            AttrDefinition rows[2] = {d, AttrDefinition{d.index + 1, {}, ATTR_END, 1}};
            target.createAttributes(rows);
        }
    for (uint32_t i : unionIndices(target, source)) {
        // The attribute of the index.
        Attribute* sa = source.getAttribute(i);
        Attribute* ta = target.getAttribute(i);
        if (!sa) {
            if (ta && !keep)
                target.removeAttribute(i);
        } else if (ta && ta->getTypeCode() == sa->getTypeCode()) {
            // Under ASSIGN_ONLY_CHANGED_VALUES an equal value is skipped only if hasValue agrees
            // too; otherwise a set value equal to an unset one would be lost.
            if (!((flags & AttrContMerger::ASSIGN_ONLY_CHANGED_VALUES) && ta->isEqualValue(*sa) &&
                  ta->hasValue() == sa->hasValue())) {
                const bool later = deferred != nullptr;
                // With a deferred list the last argument is false, and merge calls notifyChange
                // for the collected attributes at the end.
                if (ta->assignValueFrom(*sa, nullptr, true, !later) && later)
                    deferred->emplace_back(ta);
            }
        } else {
            // Reached when the target has no attribute here or one of another type. It gets a
            // duplicate, so later changes to it do not reach the source.
            Attribute* copy = sa->duplicate();
            copy->setMarks(Attribute::MARK_CHANGED);
            target.setField(i, copy, source.getOwnAttrName(i));
        }
        // The field of the index.
        Observer* sf = source.getFieldNode(i);
        Observer* tf = target.getFieldNode(i);
        if (!sf) {
            if (tf && !keep)
                target.removeField(i);
            continue;
        }
        const Kr_1_1::String name = source.getOwnFieldName(i);
        const uint32_t fieldFlags = source.getFieldFlags(i);
        // Containers of the same class are merged in place, which keeps the target's object and
        // pointers to it valid; otherwise a duplicate replaces what was there.
        if (sf->isContainer()) {
            auto* sc = static_cast<AttrContainer*>(sf);
            auto* tc = tf && tf->isContainer() ? static_cast<AttrContainer*>(tf) : nullptr;
            if (tc && classOf(tc) == classOf(sc))
                mergeImpl(*tc, *sc, flags, deferred);
            else
                target.setField(i, sc->duplicate(Kr_1_1::CREATE_DEFAULT), name, fieldFlags);
        } else {
            target.setField(i, sf, name, fieldFlags);  // a plain observer is shared
        }
    }
}

} // namespace

// --- AttrVisitor --------------------------------------------------------------------------

bool AttrVisitor::enterField(AttrContainer&, uint32_t) { return recurse_; }
void AttrVisitor::leaveField(AttrContainer&, uint32_t) {}

void AttrVisitor::run(AttrContainer& container)
{
    for (uint32_t i : container.getIndices()) {
        // The SmartPtr keeps the attribute alive during the call even if visitAttribute removes it
        // from the container.
        if (SmartPtr<Attribute> a = container.getAttribute(i))
            visitAttribute(*a);
        if (SmartPtr<AttrContainer> field = container.getContainer(i))
            if (enterField(*field, i)) {
                // leaveField runs only after an enterField that returned true, which is what keeps
                // the stack of AttrCopyVisitor balanced.
                run(*field);
                leaveField(*field, i);
            }
    }
}

// --- AttrCopyVisitor ----------------------------------------------------------------------

AttrCopyVisitor::AttrCopyVisitor(AttrContainer& target, bool copyAll, uint16_t bits, Observer* source)
    : AttrVisitor(true), copyAll_(copyAll), bits_(bits), source_(source)
{
    // The root target stays at the bottom of the stack, so back() has an entry throughout the
    // walk. Only its address is kept, so the target must outlive the visitor.
    targets_.push_back(&target);
}

void AttrCopyVisitor::visitAttribute(Attribute& attr)
{
    AttrContainer* target = targets_.back();
    // A null target means that the source subtree has no counterpart, so its attributes are passed
    // over.
    if (!target || (!copyAll_ && !attr.isMarked(bits_)))
        return;
    const uint32_t i = attr.getIndex();
    Attribute* t = target->getAttribute(i);
    if (t && t->getTypeCode() == attr.getTypeCode()) {
        if (t->assignValueFrom(attr, source_))
            ++copied_;
        return;
    }
    if (t)
        return;  // an attribute of another type
    Attribute* copy = attr.duplicate();
    copy->setMarks(Attribute::MARK_CHANGED);
    // The name is held by the owning container, not by the attribute, so an attribute without an
    // owner is added with an empty name.
    target->setField(i, copy, attr.getOwner() ? attr.getOwner()->getOwnAttrName(i) : Kr_1_1::String());
    ++copied_;
}

bool AttrCopyVisitor::enterField(AttrContainer& field, uint32_t index)
{
    AttrContainer* target = targets_.back();
    AttrContainer* next = target ? target->getContainer(index) : nullptr;
    if (target && !next && !target->getFieldNode(index) && copyAll_) {
        // The duplicate already brings the whole subtree, so returning false skips the descent.
        // Nothing was pushed, and leaveField will not be called; the subtree adds one to copied_.
        target->setField(index, field.duplicate(Kr_1_1::CREATE_DEFAULT));
        ++copied_;
        return false;
    }
    // Pushed even when null, so that leaveField has an entry to pop; levels below then push null
    // as well.
    targets_.push_back(next);
    return true;
}

void AttrCopyVisitor::leaveField(AttrContainer&, uint32_t) { targets_.pop_back(); }

// --- Comparer -----------------------------------------------------------------------------

int AttrContComparerMarkDiffs::compare(AttrContainer& a, const AttrContainer& b) const
{
    // Bit 0 of mode_ turns on the comparison of fields: mode 2 compares the attributes of the top
    // container only, mode 3 also descends.
    return compareImpl(&a, a, b, (mode_ & 1) != 0);
}

int AttrContComparerMarkDiffs::compare(AttrContainer* a, const AttrContainer* b) const
{
    // Two null pointers count as equal, a single one as one difference.
    if (!a || !b)
        return a == b ? 0 : 1;
    return compare(*a, *b);
}

int AttrContComparerMarkDiffs::countDifferences(const AttrContainer& a, const AttrContainer& b, bool fields)
{
    return compareImpl(nullptr, a, b, fields);
}

// --- Merger -------------------------------------------------------------------------------

bool AttrContMerger::merge(AttrContainer& target, const AttrContainer& source, uint32_t flags)
{
    // Checked before anything is changed, so a false result leaves the target untouched.
    if (classOf(&target) != classOf(&source))
        return false;
    if (&target == &source)
        return true;
    std::vector<SmartPtr<Attribute>> deferred;
    const bool later = (flags & TRIGGER_OBSERVERS_AFTER_MERGE_IS_COMPLETE) != 0;
    mergeImpl(target, source, flags, later ? &deferred : nullptr);
    // By now the whole tree is merged, so observers see its final state. The SmartPtr entries keep
    // alive attributes that an observer may drop meanwhile.
    for (auto& a : deferred)
        a->notifyChange(nullptr);
    return true;
}

bool AttrContMerger::merge(AttrContainer* target, const AttrContainer* source, uint32_t flags)
{
    return target && source && merge(*target, *source, flags);
}

} // namespace Tz
