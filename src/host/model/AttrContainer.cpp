#include "host/model/AttrContainer.h"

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

std::mutex& uuidMutex()
{
    static std::mutex m;
    return m;
}

Observer* copyNode(const Observer* node)
{
    if (!node)
        return nullptr;
    if (node->isAttribute())
        return static_cast<const Attribute*>(node)->duplicate();
    if (node->isContainer())
        return static_cast<const AttrContainer*>(node)->duplicate(Kr_1_1::CREATE_DEFAULT);
    // A plain observer in a record is shared, not copied.
    return const_cast<Observer*>(node);
}

} // namespace

AttrContainer::AttrContainer(Kr_1_1::CreateType type, const AttrContainer*) : Observer(type)
{
    kind_ = KIND_CONTAINER;
}

AttrContainer::~AttrContainer()
{
    endRelations();
    for (Entry& e : inline_)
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
    if (&source == this)
        return;
    removeAllEntries();
    inline_.clear();
    overflow_.clear();
    hasOverflow_ = false;
    overflowBase_ = 0;
    inline_.resize(source.inline_.size());
    for (size_t i = 0; i < source.inline_.size(); ++i) {
        const Entry& s = source.inline_[i];
        inline_[i].node = copyNode(s.node.get());
        inline_[i].name = s.name;
        inline_[i].flags = s.flags;
        adopt(inline_[i], static_cast<uint32_t>(i));
    }
    if (source.hasOverflow_) {
        hasOverflow_ = true;
        overflowBase_ = source.overflowBase_;
        overflow_.resize(source.overflow_.size());
        for (size_t i = 0; i < source.overflow_.size(); ++i) {
            const Entry& s = source.overflow_[i];
            overflow_[i].node = copyNode(s.node.get());
            overflow_[i].name = s.name;
            overflow_[i].flags = s.flags;
            adopt(overflow_[i], overflowBase_ + static_cast<uint32_t>(i));
        }
    }
    name_ = source.name_;
    {
        std::lock_guard lock(uuidMutex());
        uuid_ = source.uuid_;
    }
    attrDefs_ = source.attrDefs_;
    fieldDefs_ = source.fieldDefs_;
}

void AttrContainer::createAttributes(const AttrDefinition* defs, Kr_1_1::CreateType, const AttrContainer*)
{
    const size_t n = attrDefinitionCount(defs);
    for (size_t i = 0; i < n; ++i) {
        const AttrDefinition& d = defs[i];
        auto same = std::find_if(attrDefs_.begin(), attrDefs_.end(),
                                 [&](const AttrDefinition& x) { return x.index == d.index; });
        if (same != attrDefs_.end())
            *same = d;
        else
            attrDefs_.push_back(d);
        ensureInline(d.index);
        if (!fieldAt(d.index))
            createAttribute(d.index, d.typeCode);
    }
}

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
        if (fieldAt(d.token))
            continue;
        const Kr_1_1::TzClass* cls = Kr_1_1::ClassRegistry::instance().find(d.className);
        if (!cls)
            continue;
        Kr_1_1::BaseNode* made = cls->create();
        auto* field = dynamic_cast<AttrContainer*>(made);
        if (!field) {
            delete made;
            continue;
        }
        SmartPtr<AttrContainer> keep(field);
        field->init(type, nullptr);
        setField(d.token, field, d.name.isEmpty() ? cls->getName() : d.name);
    }
}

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

const AttrContainer::Entry* AttrContainer::entryAt(uint32_t index) const noexcept
{
    if (index < inline_.size())
        return &inline_[index];
    if (hasOverflow_ && index - overflowBase_ < overflow_.size())
        return &overflow_[index - overflowBase_];
    return nullptr;
}

AttrContainer::Entry* AttrContainer::entryAt(uint32_t index) noexcept
{
    return const_cast<Entry*>(static_cast<const AttrContainer*>(this)->entryAt(index));
}

void AttrContainer::ensureInline(uint32_t index)
{
    if (!hasOverflow_ && index >= inline_.size() && index != NO_INDEX)
        inline_.resize(static_cast<size_t>(index) + 1);
}

bool AttrContainer::setInlineCount(uint32_t count)
{
    if (hasOverflow_)
        return false;
    while (inline_.size() > count) {
        disown(inline_.back());
        inline_.pop_back();
    }
    inline_.resize(count);
    return true;
}

AttrContainer::Entry& AttrContainer::slotFor(uint32_t index)
{
    if (Entry* e = entryAt(index))
        return *e;
    if (!hasOverflow_) {
        hasOverflow_ = true;
        overflowBase_ = static_cast<uint32_t>(inline_.size());
    }
    // index >= inline count == base here.
    overflow_.resize(static_cast<size_t>(index - overflowBase_) + 1);
    return overflow_[index - overflowBase_];
}

void AttrContainer::adopt(Entry& e, uint32_t index)
{
    if (e.node && e.node->isAttribute()) {
        auto* a = static_cast<Attribute*>(e.node.get());
        a->owner_ = this;
        a->index_ = index;
    }
}

void AttrContainer::disown(Entry& e)
{
    if (e.node && e.node->isAttribute()) {
        auto* a = static_cast<Attribute*>(e.node.get());
        if (a->owner_ == this)
            a->owner_ = nullptr;
    }
}

bool AttrContainer::setField(uint32_t index, Observer* node, const String& name, uint32_t flags)
{
    if (!node || index == NO_INDEX)
        return false;
    SmartPtr<Observer> keep(node);
    Entry& e = slotFor(index);
    disown(e);
    e.node = std::move(keep);
    e.name = name;
    e.flags = flags;
    adopt(e, index);
    return true;
}

uint32_t AttrContainer::nextAddIndex() const noexcept
{
    return hasOverflow_ ? overflowBase_ + static_cast<uint32_t>(overflow_.size())
                        : static_cast<uint32_t>(inline_.size());
}

bool AttrContainer::addField(Observer* node, const String& name, uint32_t flags)
{
    if (!node)
        return false;
    return setField(nextAddIndex(), node, name, flags);
}

bool AttrContainer::removeField(uint32_t index)
{
    Entry* e = entryAt(index);
    if (!e || !e->node)
        return false;
    disown(*e);
    SmartPtr<Observer> gone = std::move(e->node);
    e->name = String();
    e->flags = 0;
    while (!overflow_.empty() && !overflow_.back().node)
        overflow_.pop_back();
    return true;
}

void AttrContainer::removeAllFields()
{
    for (uint32_t i = getNumFields(); i-- > 0;)
        if (getContainer(i))
            removeField(i);
}

void AttrContainer::removeAllEntries()
{
    for (uint32_t i = getNumFields(); i-- > 0;)
        removeField(i);
}

uint32_t AttrContainer::getNumFields() const noexcept { return nextAddIndex(); }

uint32_t AttrContainer::getFieldFlags(uint32_t index) const noexcept
{
    const Entry* e = entryAt(index);
    return e ? e->flags : 0;
}

std::vector<uint32_t> AttrContainer::getIndices() const
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < inline_.size(); ++i)
        if (inline_[i].node)
            out.push_back(i);
    for (uint32_t i = 0; i < overflow_.size(); ++i)
        if (overflow_[i].node)
            out.push_back(overflowBase_ + i);
    return out;
}

// --- Names --------------------------------------------------------------------------------

uint32_t AttrContainer::getFieldToken(const String& name) const
{
    if (name.isNull())
        return NO_INDEX;
    for (uint32_t i : getIndices())
        if (getFieldName(i) == name)
            return i;
    return NO_INDEX;
}

String AttrContainer::getFieldName(uint32_t token) const
{
    if (const Entry* e = entryAt(token); e && e->node && !e->name.isNull())
        return e->name;
    for (const FieldDefinition& d : fieldDefs_)
        if (d.token == token)
            return d.name.isEmpty() ? d.className : d.name;
    for (const AttrDefinition& d : attrDefs_)
        if (d.index == token)
            return d.name;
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
    Entry* e = entryAt(index);
    if (!e || !e->node)
        return false;
    e->name = name;
    return true;
}

// --- Attributes ---------------------------------------------------------------------------

Attribute* AttrContainer::createAttribute(uint32_t index, int32_t typeCode)
{
    if (Observer* o = fieldAt(index)) {
        if (o->isAttribute() && static_cast<Attribute*>(o)->getTypeCode() == typeCode)
            return static_cast<Attribute*>(o);
        return nullptr;
    }
    const AttrDefinition* d = getAttrDefinition(index);
    const bool defined = d && d->typeCode == typeCode;
    Attribute* a = Attribute::create(typeCode, index, defined ? d->defaultText : nullptr);
    if (!a)
        return nullptr;
    if (defined)
        a->setFlags(d->flags);
    setField(index, a, defined ? d->name : String());
    return a;
}

bool AttrContainer::removeAttribute(uint32_t index)
{
    return getAttribute(index) && removeField(index);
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
    for (const AttrDefinition& d : attrDefs_)
        if (d.index == token)
            return &d;
    return nullptr;
}

String AttrContainer::getAttrName(uint32_t token) const
{
    if (const AttrDefinition* d = getAttrDefinition(token))
        return d->name;
    if (const Entry* e = entryAt(token); e && e->node && e->node->isAttribute())
        return e->name;
    return {};
}

uint32_t AttrContainer::getAttrToken(const String& name) const
{
    if (name.isNull())
        return NO_INDEX;
    for (const AttrDefinition& d : attrDefs_)
        if (d.name == name && !d.name.isNull())
            return d.index;
    for (uint32_t i : getIndices())
        if (getAttribute(i) && entryAt(i)->name == name && !entryAt(i)->name.isNull())
            return i;
    return NO_INDEX;
}

void AttrContainer::attributeVisitor(AttrVisitor& visitor) { visitor.run(*this); }

Observer* fieldAt(const Observer* c, uint32_t index) noexcept
{
    return c && c->isContainer() ? static_cast<const AttrContainer*>(c)->fieldAt(index) : nullptr;
}

// The settings slot of the model registry holds a container.
SmartPtr<AttrContainer> Models::getApplicationSettings()
{
    SmartPtr<Kr_1_1::BaseNode> n = slot(Slot::ApplicationSettings);
    return SmartPtr<AttrContainer>(static_cast<AttrContainer*>(n.get()));
}

void Models::setApplicationSettings(SmartPtr<AttrContainer> settings)
{
    setSlot(Slot::ApplicationSettings, SmartPtr<Kr_1_1::BaseNode>(settings.get()));
}

} // namespace Tz
