#include "host/model/AttrVisitors.h"

#include <algorithm>

namespace Tz {

using Kr_1_1::SmartPtr;

namespace {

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

int compareImpl(AttrContainer* markIn, const AttrContainer& a, const AttrContainer& b, bool fields)
{
    int count = 0;
    for (uint32_t i : unionIndices(a, b)) {
        Observer* na = a.fieldAt(i);
        Observer* nb = b.fieldAt(i);
        Attribute* aa = na && na->isAttribute() ? static_cast<Attribute*>(na) : nullptr;
        Attribute* ab = nb && nb->isAttribute() ? static_cast<Attribute*>(nb) : nullptr;
        auto* ca = na && na->isContainer() ? static_cast<AttrContainer*>(na) : nullptr;
        auto* cb = nb && nb->isContainer() ? static_cast<AttrContainer*>(nb) : nullptr;
        if (aa || ab) {
            if (aa && ab && aa->isEqualValue(*ab))
                continue;
            ++count;
            if (aa && markIn)
                aa->setMarks(Attribute::MARK_CHANGED);
            continue;
        }
        if (!fields)
            continue;
        if (ca && cb) {
            if (classOf(ca) != classOf(cb))
                ++count;
            count += compareImpl(markIn ? ca : nullptr, *ca, *cb, fields);
        } else if (ca || cb) {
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
    for (const AttrDefinition& d : source.getAttrDefinitions())
        if (!target.getAttrDefinition(d.index)) {
            AttrDefinition rows[2] = {d, AttrDefinition{d.index + 1, {}, ATTR_END, 1}};
            target.createAttributes(rows);
        }
    for (uint32_t i : unionIndices(target, source)) {
        Observer* s = source.fieldAt(i);
        Observer* t = target.fieldAt(i);
        if (!s) {
            if (!(flags & AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE))
                target.removeField(i);
            continue;
        }
        const Kr_1_1::String name = source.getFieldName(i);
        const uint32_t fieldFlags = source.getFieldFlags(i);
        if (s->isAttribute()) {
            auto* sa = static_cast<Attribute*>(s);
            auto* ta = t && t->isAttribute() ? static_cast<Attribute*>(t) : nullptr;
            if (ta && ta->getTypeCode() == sa->getTypeCode()) {
                if ((flags & AttrContMerger::ASSIGN_ONLY_CHANGED_VALUES) && ta->isEqualValue(*sa) &&
                    ta->hasValue() == sa->hasValue())
                    continue;
                const bool later = deferred != nullptr;
                if (ta->assignValueFrom(*sa, nullptr, true, !later) && later)
                    deferred->emplace_back(ta);
                continue;
            }
            Attribute* copy = sa->duplicate();
            copy->setMarks(Attribute::MARK_CHANGED);
            target.setField(i, copy, name, fieldFlags);
            continue;
        }
        if (s->isContainer()) {
            auto* sc = static_cast<AttrContainer*>(s);
            auto* tc = t && t->isContainer() ? static_cast<AttrContainer*>(t) : nullptr;
            if (tc && classOf(tc) == classOf(sc)) {
                mergeImpl(*tc, *sc, flags, deferred);
                continue;
            }
            target.setField(i, sc->duplicate(Kr_1_1::CREATE_DEFAULT), name, fieldFlags);
            continue;
        }
        // A plain observer is shared.
        target.setField(i, s, name, fieldFlags);
    }
}

} // namespace

// --- AttrVisitor --------------------------------------------------------------------------

bool AttrVisitor::enterField(AttrContainer&, uint32_t) { return recurse_; }
void AttrVisitor::leaveField(AttrContainer&, uint32_t) {}

void AttrVisitor::run(AttrContainer& container)
{
    for (uint32_t i : container.getIndices()) {
        SmartPtr<Observer> node = container.getField(i);
        if (!node)
            continue;
        if (node->isAttribute()) {
            visitAttribute(static_cast<Attribute&>(*node));
        } else if (node->isContainer()) {
            auto& field = static_cast<AttrContainer&>(*node);
            if (enterField(field, i)) {
                run(field);
                leaveField(field, i);
            }
        }
    }
}

// --- AttrCopyVisitor ----------------------------------------------------------------------

AttrCopyVisitor::AttrCopyVisitor(AttrContainer& target, bool copyAll, uint16_t bits, Observer* source)
    : AttrVisitor(true), copyAll_(copyAll), bits_(bits), source_(source)
{
    targets_.push_back(&target);
}

void AttrCopyVisitor::visitAttribute(Attribute& attr)
{
    AttrContainer* target = targets_.back();
    if (!target || (!copyAll_ && !attr.isMarked(bits_)))
        return;
    const uint32_t i = attr.getIndex();
    Attribute* t = target->getAttribute(i);
    if (t && t->getTypeCode() == attr.getTypeCode()) {
        if (t->assignValueFrom(attr, source_))
            ++copied_;
        return;
    }
    if (target->fieldAt(i) && !t)
        return;  // a field holds the index
    Attribute* copy = attr.duplicate();
    copy->setMarks(Attribute::MARK_CHANGED);
    target->setField(i, copy, attr.getOwner() ? attr.getOwner()->getFieldName(i) : Kr_1_1::String());
    ++copied_;
}

bool AttrCopyVisitor::enterField(AttrContainer& field, uint32_t index)
{
    AttrContainer* target = targets_.back();
    AttrContainer* next = target ? target->getContainer(index) : nullptr;
    if (target && !next && !target->fieldAt(index) && copyAll_) {
        target->setField(index, field.duplicate(Kr_1_1::CREATE_DEFAULT));
        ++copied_;
        return false;
    }
    targets_.push_back(next);
    return true;
}

void AttrCopyVisitor::leaveField(AttrContainer&, uint32_t) { targets_.pop_back(); }

// --- Comparer -----------------------------------------------------------------------------

int AttrContComparerMarkDiffs::compare(AttrContainer& a, const AttrContainer& b) const
{
    return compareImpl(&a, a, b, (mode_ & 1) != 0);
}

int AttrContComparerMarkDiffs::compare(AttrContainer* a, const AttrContainer* b) const
{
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
    if (classOf(&target) != classOf(&source))
        return false;
    if (&target == &source)
        return true;
    std::vector<SmartPtr<Attribute>> deferred;
    const bool later = (flags & TRIGGER_OBSERVERS_AFTER_MERGE_IS_COMPLETE) != 0;
    mergeImpl(target, source, flags, later ? &deferred : nullptr);
    for (auto& a : deferred)
        a->notifyChange(nullptr);
    return true;
}

bool AttrContMerger::merge(AttrContainer* target, const AttrContainer* source, uint32_t flags)
{
    return target && source && merge(*target, *source, flags);
}

} // namespace Tz
