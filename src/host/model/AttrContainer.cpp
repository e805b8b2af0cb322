/*
 * Keeps attributes and fields side by side under integer indices, with their names, definitions
 * and a uuid. For a low index, inline_ holds a 1-based position in rows_ (0 for none); the first
 * index past inline_ opens overflow_, and while that is open the inline count stays fixed.
 * createAttributes and createFields therefore widen inline_ before filling it. setField places a
 * node through slotFor, and adopt and disown maintain an attribute's pointer back to its
 * container. Copies come from duplicate, which creates the object and has init call copyFrom.
 */
#include "host/model/AttrContainer.h"

#include "host/base/Faults.h"
#include "host/base/TzClass.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/model/Models.h"

#include <algorithm>
#include <mutex>

TZ_HOST_CLASS_DEFINE(Tz::AttrContainer, Tz::Observer, "ViDir")

namespace Tz {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// One mutex serves all containers, so copyFrom can read one uuid and write another under a single
// lock, with no locking order to keep.
std::mutex& uuidMutex()
{
    static std::mutex m;
    return m;
}

Observer* copyNode(const Observer* node)
{
    if (!node)
        return nullptr;
    // The cast relies on isContainer being true only for AttrContainer and classes derived from
    // it.
    if (node->isContainer())
        return static_cast<const AttrContainer*>(node)->duplicate(Kr_1_1::CREATE_DEFAULT);
    // A plain observer in a record is shared, not copied.
    return const_cast<Observer*>(node);
}

} // namespace

// The source is left to init, which duplicate calls once the object is fully built.
AttrContainer::AttrContainer(Kr_1_1::CreateType type, const AttrContainer*) : Observer(type)
{
    kind_ = KIND_CONTAINER;
}

AttrContainer::~AttrContainer()
{
    endRelations();
    // An attribute may live on in another SmartPtr. Its owner_ is a plain pointer and would
    // otherwise lead to a destroyed container.
    for (Entry& e : rows_)
        disown(e);
    for (Entry& e : overflow_)
        disown(e);
}

void AttrContainer::init(Kr_1_1::CreateType, const AttrContainer* source)
{
    if (source && source != this)
        copyFrom(*source);
}

void AttrContainer::copyFrom(const AttrContainer& source)
{
    // The clearing below would destroy the source if it were this object.
    if (&source == this)
        return;
    removeAllEntries();
    inline_.clear();
    rows_.clear();
    overflow_.clear();
    hasOverflow_ = false;
    overflowBase_ = 0;
    // An emptied entry is copied as none.
    const auto blank = [](const Entry& s) {
        return s.empty() && s.attrName.isNull() && s.fieldName.isNull() && s.flags == 0;
    };
    auto copyEntry = [this](const Entry& s, Entry& d, uint32_t index) {
        if (s.attr)
            d.attr = s.attr->duplicate();
        d.field = copyNode(s.field.get());
        d.attrName = s.attrName;
        d.fieldName = s.fieldName;
        d.flags = s.flags;
        adopt(d, index);
    };
    // inline_ gets its full size first, so that slotFor finds each index inside it and does not
    // open the overflow. Rows are then packed afresh, so rows emptied in the source take no place
    // in the copy.
    inline_.resize(source.inline_.size());
    rows_.reserve(source.rows_.size());
    for (uint32_t i = 0; i < source.inline_.size(); ++i)
        if (const Entry* e = source.entryAt(i); e && !blank(*e))
            copyEntry(*e, slotFor(i), i);
    if (source.hasOverflow_) {
        hasOverflow_ = true;
        // The same base keeps each entry at its index: with base 10, overflow_[2] is index 12 in
        // both. Blank entries stay as gaps.
        overflowBase_ = source.overflowBase_;
        overflow_.resize(source.overflow_.size());
        for (size_t i = 0; i < source.overflow_.size(); ++i)
            if (!blank(source.overflow_[i]))
                copyEntry(source.overflow_[i], overflow_[i], overflowBase_ + static_cast<uint32_t>(i));
    }
    name_ = source.name_;
    {
        // The copy carries the same uuid. If the source has none yet, each later generates its
        // own.
        std::lock_guard lock(uuidMutex());
        uuid_ = source.uuid_;
    }
    attrDefs_ = source.attrDefs_;
    fieldDefs_ = source.fieldDefs_;
}

// Records the definitions and makes the attributes that are not there yet. An attribute already
// present is left alone, even when its definition is replaced.
void AttrContainer::createAttributes(const AttrDefinition* defs, Kr_1_1::CreateType, const AttrContainer*)
{
    const size_t n = attrDefinitionCount(defs);
    // The inline table grows once, and each attribute is made from the definition in hand:
    // a field's table has a few hundred rows.
    attrDefs_.reserve(attrDefs_.size() + n);
    rows_.reserve(rows_.size() + n);
    uint32_t highest = 0;
    for (size_t i = 0; i < n; ++i)
        if (defs[i].index != NO_INDEX)
            highest = std::max(highest, defs[i].index);
    if (n > 0)
        ensureInline(highest);
    // Where each index up to the highest already has its definition, so that a table is taken
    // in one pass rather than one search of the definitions per row.
    std::vector<int32_t> at(n > 0 ? size_t(highest) + 1 : 0, -1);
    for (size_t k = 0; k < attrDefs_.size(); ++k)
        if (attrDefs_[k].index <= highest && at[attrDefs_[k].index] < 0)
            at[attrDefs_[k].index] = static_cast<int32_t>(k);
    for (size_t i = 0; i < n; ++i) {
        const AttrDefinition& d = defs[i];
        if (d.index != NO_INDEX) {
            // A repeated index overwrites its definition in place. With definitions for 0 to 3 in
            // order, a table of 2 and 5 replaces place 2 and appends 5 at place 4.
            if (at[d.index] >= 0) {
                attrDefs_[size_t(at[d.index])] = d;
            } else {
                at[d.index] = static_cast<int32_t>(attrDefs_.size());
                attrDefs_.push_back(d);
            }
        } else if (auto same = std::find_if(attrDefs_.begin(), attrDefs_.end(),
                                            [&](const AttrDefinition& x) { return x.index == d.index; });
                   same != attrDefs_.end()) {
            *same = d;
        } else {
            attrDefs_.push_back(d);
        }
        ensureInline(d.index);
        if (!getAttribute(d.index))
            createAttribute(d.index, d.typeCode, &d);
    }
}

// A repeated token replaces its definition, while a field already present stays. The definition is
// kept even when its class is not found, so getFieldName can still name the token.
void AttrContainer::createFields(const FieldDefinition* defs, Kr_1_1::CreateType type, const AttrContainer*)
{
    const size_t n = fieldDefinitionCount(defs);
    for (size_t i = 0; i < n; ++i) {
        const FieldDefinition& d = defs[i];
        auto same = std::find_if(fieldDefs_.begin(), fieldDefs_.end(),
                                 [&](const FieldDefinition& x) { return x.token == d.token; });
        if (same != fieldDefs_.end())
            *same = d;
        else
            fieldDefs_.push_back(d);
        ensureInline(d.token);
        if (const Entry* e = entryAt(d.token); e && e->field)
            continue;
        const Kr_1_1::TzClass* cls = Kr_1_1::ClassRegistry::instance().find(d.className);
        if (!cls)
            continue;
        Kr_1_1::BaseNode* made = cls->create();
        auto* field = dynamic_cast<AttrContainer*>(made);
        // Only containers are taken as fields here. Nothing else holds the other object yet, so it
        // is deleted directly.
        if (!field) {
            delete made;
            continue;
        }
        // Holds the field during init and setField; without it, a SmartPtr made and dropped inside
        // init could delete the field.
        SmartPtr<AttrContainer> keep(field);
        field->init(type, nullptr);
        setField(d.token, field, d.name.isEmpty() ? cls->getName() : d.name);
    }
}

// Creating through the class type gives the copy the class of the original; if that yields no
// container, a plain AttrContainer is used. CREATE_NO_SOURCE leaves the contents out.
AttrContainer* AttrContainer::duplicate(Kr_1_1::CreateType type) const
{
    Kr_1_1::BaseNode* made = getClassType() ? getClassType()->create() : nullptr;
    auto* c = dynamic_cast<AttrContainer*>(made);
    if (!c) {
        delete made;
        c = new AttrContainer(type, nullptr);
    }
    c->init(type, type == Kr_1_1::CREATE_NO_SOURCE ? nullptr : this);
    return c;
}

int AttrContainer::getLastHardCodedAttrToken() const
{
    // The result is 0 both without definitions and when the highest index is 0.
    uint32_t last = 0;
    for (const AttrDefinition& d : attrDefs_)
        last = std::max(last, d.index);
    return static_cast<int>(last);
}

bool AttrContainer::isEqualTo(const AttrContainer& other) const
{
    return AttrContComparerMarkDiffs::countDifferences(*this, other) == 0;
}

// --- Entries ------------------------------------------------------------------------------

void AttrContainer::ensureInline(uint32_t index)
{
    // No growth once the overflow is open: its base is the inline size, so a larger table would
    // claim indices that the overflow already holds.
    if (!hasOverflow_ && index >= inline_.size() && index != NO_INDEX)
        inline_.resize(static_cast<size_t>(index) + 1);
}

bool AttrContainer::setInlineCount(uint32_t count)
{
    if (hasOverflow_)
        return false;
    // Rows past the new count are emptied but stay in rows_, since erasing one would shift the
    // positions kept in inline_. With inline_ {1, 0, 2}, a count of 2 empties rows_[1] and leaves
    // {1, 0}.
    while (inline_.size() > count) {
        if (const uint32_t at = inline_.back()) {
            disown(rows_[at - 1]);
            rows_[at - 1] = Entry();
        }
        inline_.pop_back();
    }
    inline_.resize(count);
    return true;
}

// Finds or makes the entry for an index. The reference holds only until the next call that adds an
// entry, because rows_ and overflow_ can move as they grow.
AttrContainer::Entry& AttrContainer::slotFor(uint32_t index)
{
    if (index < inline_.size()) {
        uint32_t& at = inline_[index];
        if (at == 0) {
            rows_.emplace_back();
            // The size after the append is the 1-based position, which leaves 0 free to mean none.
            at = static_cast<uint32_t>(rows_.size());
        }
        return rows_[at - 1];
    }
    if (Entry* e = entryAt(index))
        return *e;
    if (!hasOverflow_) {
        hasOverflow_ = true;
        // With 5 inline slots, index 7 sets the base to 5 and gives 3 overflow entries, of which 5
        // and 6 stay empty.
        overflowBase_ = static_cast<uint32_t>(inline_.size());
    }
    // index >= inline count == base here.
    overflow_.resize(static_cast<size_t>(index - overflowBase_) + 1);
    return overflow_[index - overflowBase_];
}

void AttrContainer::adopt(Entry& e, uint32_t index)
{
    if (e.attr) {
        e.attr->owner_ = this;
        e.attr->index_ = index;
    }
}

void AttrContainer::disown(Entry& e)
{
    // The attribute may have been placed in another container since; that owner must not be
    // cleared.
    if (e.attr && e.attr->owner_ == this)
        e.attr->owner_ = nullptr;
}

void AttrContainer::trimOverflow()
{
    // Only the tail goes, since dropping a gap in the middle would shift later indices. With base
    // 5 and entries at 5, 6 and 7, removing 6 leaves a gap; removing 7 then drops both, and the
    // next index is 6.
    while (!overflow_.empty() && overflow_.back().empty())
        overflow_.pop_back();
}

// An attribute and a field can share an index: placing one leaves the other, and replaces only a
// node of its own kind. The flags are stored for fields only.
bool AttrContainer::setField(uint32_t index, Observer* node, const String& name, uint32_t flags)
{
    if (!node || index == NO_INDEX)
        return false;
    SmartPtr<Observer> keep(node);
    Entry& e = slotFor(index);
    if (node->isAttribute()) {
        // Must come before the assignment, which lets go of the old attribute.
        disown(e);
        e.attr = static_cast<Attribute*>(node);
        e.attrName = name;
        adopt(e, index);
    } else {
        e.field = std::move(keep);
        e.fieldName = name;
        e.flags = flags;
    }
    return true;
}

uint32_t AttrContainer::nextAddIndex() const noexcept
{
    // Additions go to the end and do not fill gaps. With 5 inline slots the first gets index 5 and
    // opens the overflow, the next gets 6.
    return hasOverflow_ ? overflowBase_ + static_cast<uint32_t>(overflow_.size())
                        : static_cast<uint32_t>(inline_.size());
}

bool AttrContainer::addField(Observer* node, const String& name, uint32_t flags)
{
    // The named fault point can make an addition fail; the container is then unchanged.
    if (!node || host::faults().hit("container.addField"))
        return false;
    return setField(nextAddIndex(), node, name, flags);
}

bool AttrContainer::removeField(uint32_t index)
{
    Entry* e = entryAt(index);
    if (!e || e->empty())
        return false;
    // Where both share the index, the field goes first and the attribute needs a second call.
    if (e->field) {
        // Moved to a local, so the name and flags are already reset if this was the last reference
        // and the node is destroyed.
        SmartPtr<Observer> gone = std::move(e->field);
        e->fieldName = String();
        e->flags = 0;
    } else {
        disown(*e);
        SmartPtr<Attribute> gone = std::move(e->attr);
        e->attrName = String();
    }
    trimOverflow();
    return true;
}

void AttrContainer::removeAllFields()
{
    // Attributes stay, also those that share an index with a field.
    for (uint32_t i = getNumFields(); i-- > 0;)
        if (Entry* e = entryAt(i); e && e->field)
            removeField(i);
}

void AttrContainer::removeAllEntries()
{
    // The inner loop repeats because removeField takes only one of a field and an attribute at the
    // same index.
    for (uint32_t i = getNumFields(); i-- > 0;)
        while (removeField(i)) {
        }
}

uint32_t AttrContainer::getNumFields() const noexcept { return nextAddIndex(); }

uint32_t AttrContainer::getFieldFlags(uint32_t index) const noexcept
{
    const Entry* e = entryAt(index);
    return e ? e->flags : 0;
}

namespace {

template <class E, class P>
std::vector<uint32_t> collect(const std::vector<uint32_t>& in, const std::vector<E>& rows, const std::vector<E>& over,
                              uint32_t base, P pred)
{
    // The inline indices come first and the overflow follows from its base, so the result is in
    // ascending order.
    std::vector<uint32_t> out;
    uint32_t i = 0;
    for (const uint32_t at : in) {
        if (at && pred(rows[at - 1]))
            out.push_back(i);
        ++i;
    }
    i = base;
    for (const E& e : over) {
        if (pred(e))
            out.push_back(i);
        ++i;
    }
    return out;
}

} // namespace

std::vector<uint32_t> AttrContainer::getIndices() const
{
    return collect(inline_, rows_, overflow_, overflowBase_, [](const auto& e) { return !e.empty(); });
}

std::vector<uint32_t> AttrContainer::getAttributeIndices() const
{
    return collect(inline_, rows_, overflow_, overflowBase_, [](const auto& e) { return bool(e.attr); });
}

std::vector<uint32_t> AttrContainer::getFieldIndices() const
{
    return collect(inline_, rows_, overflow_, overflowBase_, [](const auto& e) { return bool(e.field); });
}

// --- Names --------------------------------------------------------------------------------

uint32_t AttrContainer::getFieldToken(const String& name) const
{
    if (name.isNull())
        return NO_INDEX;
    // Fields are searched before attributes, and among equal names of one kind the lowest index
    // wins.
    for (uint32_t i : getFieldIndices())
        if (getFieldName(i) == name)
            return i;
    for (uint32_t i : getAttributeIndices())
        if (getAttrName(i) == name)
            return i;
    return NO_INDEX;
}

String AttrContainer::getOwnAttrName(uint32_t index) const
{
    const Entry* e = entryAt(index);
    return e && e->attr ? e->attrName : String();
}

String AttrContainer::getOwnFieldName(uint32_t index) const
{
    const Entry* e = entryAt(index);
    return e && e->field ? e->fieldName : String();
}

String AttrContainer::getFieldName(uint32_t token) const
{
    // A field's own name comes first, then its definition's name, or the class name if that is
    // empty. An entry with only an attribute skips the field definitions. A field with neither
    // name nor definition gives an empty result, not the name of an attribute beside it.
    const Entry* e = entryAt(token);
    const bool hasField = e && e->field;
    if (hasField && !e->fieldName.isNull())
        return e->fieldName;
    if (hasField || !(e && e->attr))
        for (const FieldDefinition& d : fieldDefs_)
            if (d.token == token)
                return d.name.isEmpty() ? d.className : d.name;
    if (!hasField)
        return getAttrName(token);
    return {};
}

String AttrContainer::getFieldRegistryPrefix(const AttrContainer* container) const
{
    const AttrContainer* c = container ? container : this;
    return c->getClassType() ? c->getClassType()->getName() : String();
}

Observer* AttrContainer::findField(const String& name) const
{
    const uint32_t i = getFieldToken(name);
    return i == NO_INDEX ? nullptr : fieldAt(i);
}

bool AttrContainer::removeField(const String& name)
{
    const uint32_t i = getFieldToken(name);
    return i != NO_INDEX && removeField(i);
}

bool AttrContainer::renameField(const String& oldName, const String& newName)
{
    const uint32_t i = getFieldToken(oldName);
    return i != NO_INDEX && setFieldName(i, newName);
}

bool AttrContainer::setFieldName(uint32_t index, const String& name)
{
    // Where both share the index only the field is renamed; setAttrName reaches the attribute.
    Entry* e = entryAt(index);
    if (!e || e->empty())
        return false;
    (e->field ? e->fieldName : e->attrName) = name;
    return true;
}

bool AttrContainer::setAttrName(uint32_t index, const String& name)
{
    Entry* e = entryAt(index);
    if (!e || !e->attr)
        return false;
    e->attrName = name;
    return true;
}

// --- Attributes ---------------------------------------------------------------------------

Attribute* AttrContainer::createAttribute(uint32_t index, int32_t typeCode) { return createAttribute(index, typeCode, nullptr); }

Attribute* AttrContainer::createAttribute(uint32_t index, int32_t typeCode, const AttrDefinition* known)
{
    // An attribute of another type is not replaced; the caller gets null.
    if (Attribute* a = getAttribute(index))
        return a->getTypeCode() == typeCode ? a : nullptr;
    // createAttributes passes the definition in hand, which saves a search for each row.
    const AttrDefinition* d = known ? known : getAttrDefinition(index);
    // A definition of another type is ignored, so its default text and flags are not applied.
    const bool defined = d && d->typeCode == typeCode;
    Attribute* a = Attribute::create(typeCode, index, defined ? d->defaultText : nullptr);
    if (!a)
        return nullptr;
    if (defined)
        a->setFlags(d->flags);
    setField(index, a, String());
    return a;
}

bool AttrContainer::removeAttribute(uint32_t index)
{
    Entry* e = entryAt(index);
    if (!e || !e->attr)
        return false;
    // A field at the same index stays.
    disown(*e);
    SmartPtr<Attribute> gone = std::move(e->attr);
    e->attrName = String();
    trimOverflow();
    return true;
}

// --- Identity -----------------------------------------------------------------------------

void AttrContainer::setName(const String& name, int) { name_ = name; }

bool AttrContainer::hasUuid() const
{
    std::lock_guard lock(uuidMutex());
    return uuid_.has_value();
}

Uuid AttrContainer::getUuid() const
{
    std::lock_guard lock(uuidMutex());
    // Made on the first request and under the lock, so that two threads asking at once get the
    // same uuid.
    if (!uuid_)
        uuid_ = Uuid::generate();
    return *uuid_;
}

void AttrContainer::setUuid(const Uuid& uuid)
{
    std::lock_guard lock(uuidMutex());
    uuid_ = uuid;
}

void AttrContainer::clearUuid()
{
    std::lock_guard lock(uuidMutex());
    uuid_.reset();
}

// --- Definitions --------------------------------------------------------------------------

const AttrDefinition* AttrContainer::getAttrDefinition(uint32_t token) const
{
    // The pointer leads into attrDefs_, so it must not be kept across a createAttributes call,
    // which can move the definitions.
    for (const AttrDefinition& d : attrDefs_)
        if (d.index == token)
            return &d;
    return nullptr;
}

String AttrContainer::getAttrName(uint32_t token) const
{
    if (const Entry* e = entryAt(token); e && e->attr && !e->attrName.isNull())
        return e->attrName;
    if (const AttrDefinition* d = getAttrDefinition(token))
        return d->name;
    return {};
}

uint32_t AttrContainer::getAttrToken(const String& name) const
{
    if (name.isNull())
        return NO_INDEX;
    // Present attributes are matched by their current names, then the definitions by theirs. An
    // attribute defined as "a" at index 3 and renamed "b" is thus found under both, unless another
    // attribute is now called "a".
    for (uint32_t i : getAttributeIndices())
        if (getAttrName(i) == name)
            return i;
    for (const AttrDefinition& d : attrDefs_)
        if (d.name == name && !d.name.isNull())
            return d.index;
    return NO_INDEX;
}

void AttrContainer::attributeVisitor(AttrVisitor& visitor) { visitor.run(*this); }

Observer* fieldAt(const Observer* c, uint32_t index) noexcept
{
    // A null or a node that is no container gives null, so lookups can be chained without a test
    // at each step.
    return c && c->isContainer() ? static_cast<const AttrContainer*>(c)->fieldAt(index) : nullptr;
}

Attribute* attrAt(const Observer* c, uint32_t index) noexcept
{
    return c && c->isContainer() ? static_cast<const AttrContainer*>(c)->getAttribute(index) : nullptr;
}

// The settings slot of the model registry holds a container.
SmartPtr<AttrContainer> Models::getApplicationSettings()
{
    SmartPtr<Kr_1_1::BaseNode> n = slot(Slot::ApplicationSettings);
    // The cast is unchecked and relies on this slot being filled with containers only, as
    // setApplicationSettings does.
    return SmartPtr<AttrContainer>(static_cast<AttrContainer*>(n.get()));
}

void Models::setApplicationSettings(SmartPtr<AttrContainer> settings)
{
    setSlot(Slot::ApplicationSettings, SmartPtr<Kr_1_1::BaseNode>(settings.get()));
}

} // namespace Tz
