#pragma once
// Attribute containers: records of attributes and sub-records ("fields") by index.
//
// An index can hold an attribute, a field, or both (a settings record may have attribute 1
// and field 1). The entries sit in an inline table of declared size and, beyond it, in an
// overflow list that starts at a base index:
//   fieldAt(i) = inline entry i            when i < inline count,
//              = overflow element i - base when there is an overflow list and
//                                          i - base (unsigned) is below its length,
//              = null                      otherwise;
// of that entry it gives the field, or the attribute when the index holds no field. So
// fieldAt(fieldAt(record, 2), 28) reaches attribute 28 of field 2. getAttribute(i) gives the
// attribute only. Definitions grow the inline table while there is no overflow list; addField
// appends to the overflow list (which starts at the inline count); setField and set<T> beyond
// both extend the overflow list with empty entries.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/String.h"
#include "host/base/Uuid.h"
#include "host/model/Attribute.h"
#include "host/model/Observer.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace Tz {

class AttrVisitor;
class ReadContextBase;
class WriteContextBase;

class AttrContainer : public Observer {
public:
    TZ_HOST_CLASS();

    static constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;

    explicit AttrContainer(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT, const AttrContainer* source = nullptr);
    AttrContainer(const AttrContainer&) = delete;
    AttrContainer& operator=(const AttrContainer&) = delete;
    ~AttrContainer() override;

    // --- Initialisation and copies ---------------------------------------------------------
    // With a source: takes a deep copy of its entries, name, UUID and definitions.
    virtual void init(Kr_1_1::CreateType type, const AttrContainer* source);
    // Records the definitions and creates each defined attribute that is missing (no value;
    // the definition default, if any, is its value).
    void createAttributes(const AttrDefinition* defs, Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT,
                          const AttrContainer* source = nullptr);
    // Records the field definitions and creates each missing field from the class registry
    // (create, then init without source). A class that is not registered or is no container
    // is skipped.
    void createFields(const FieldDefinition* defs, Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT,
                      const AttrContainer* source = nullptr);
    // A new, independent container of the same class (count 0): built through the class
    // record, then init(type, this); create type 3 means no source.
    virtual AttrContainer* duplicate(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) const;
    // Replaces the entries, name, UUID and definitions by deep copies of the source's.
    virtual void copyFrom(const AttrContainer& source);
    // The highest defined attribute index (0 without definitions).
    virtual int getLastHardCodedAttrToken() const;
    // No difference in any attribute or field (exact comparison).
    virtual bool isEqualTo(const AttrContainer& other) const;

    // --- Entries by index -------------------------------------------------------------------
    Observer* fieldAt(uint32_t index) const noexcept
    {
        const Entry* e = entryAt(index);
        if (!e)
            return nullptr;
        return e->field ? e->field.get() : static_cast<Observer*>(e->attr.get());
    }
    Kr_1_1::SmartPtr<Observer> getField(uint32_t index) const { return Kr_1_1::SmartPtr<Observer>(fieldAt(index)); }

    // The field as F: null when missing, or when it is not of class F and the check is not
    // skipped. (A skipped check still never hands out an object that is no F.)
    template <class F>
    Kr_1_1::SmartPtr<F> getField(uint32_t index, bool skipCheck = false) const
    {
        Observer* o = fieldAt(index);
        if (!o)
            return {};
        if (!skipCheck && !o->isKindOf(F::Class()))
            return {};
        return Kr_1_1::SmartPtr<F>(dynamic_cast<F*>(o));
    }
    template <class F>
    static Kr_1_1::SmartPtr<F> getField(const Observer* container, uint32_t index, bool skipCheck)
    {
        if (!container || !container->isContainer())
            return {};
        return static_cast<const AttrContainer*>(container)->getField<F>(index, skipCheck);
    }

    // The attribute at index (null when there is none).
    Attribute* getAttribute(uint32_t index) const noexcept
    {
        const Entry* e = entryAt(index);
        return e ? e->attr.get() : nullptr;
    }
    template <class T>
    Attr<T>* getAttr(uint32_t index) const noexcept
    {
        Attribute* a = getAttribute(index);
        return a && a->getTypeCode() == AttrTraits<T>::code ? static_cast<Attr<T>*>(a) : nullptr;
    }
    // What the index holds as its field (any node that is no attribute), or null.
    Observer* getFieldNode(uint32_t index) const noexcept
    {
        const Entry* e = entryAt(index);
        return e ? e->field.get() : nullptr;
    }
    // The field (sub-container) at index (null when there is none or it is no container).
    AttrContainer* getContainer(uint32_t index) const noexcept
    {
        const Entry* e = entryAt(index);
        return e && e->field && e->field->isContainer() ? static_cast<AttrContainer*>(e->field.get()) : nullptr;
    }

    // Puts node at index, replacing the attribute there (for an attribute, which takes the
    // index) or the field there (for anything else); false for a null node.
    bool setField(uint32_t index, Observer* node, const Kr_1_1::String& name = {}, uint32_t flags = 0);
    // Appends to the overflow list; false for a null node (and at fault point
    // container.addField).
    bool addField(Observer* node, const Kr_1_1::String& name = {}, uint32_t flags = 0);
    // The index addField gives next.
    uint32_t nextAddIndex() const noexcept;
    // Removes the field at index, or the attribute when the index holds no field.
    bool removeField(uint32_t index);
    // Removes every field, last first (attributes stay).
    void removeAllFields();
    // Removes every attribute and field, last first.
    void removeAllEntries();

    // One past the highest index that can hold an entry.
    uint32_t getNumFields() const noexcept;
    uint32_t getInlineCount() const noexcept { return static_cast<uint32_t>(inline_.size()); }
    bool hasOverflowList() const noexcept { return hasOverflow_; }
    uint32_t getOverflowBase() const noexcept { return overflowBase_; }
    uint32_t getOverflowSize() const noexcept { return static_cast<uint32_t>(overflow_.size()); }
    // Declares the inline table's size; only while there is no overflow list (false then).
    bool setInlineCount(uint32_t count);
    uint32_t getFieldFlags(uint32_t index) const noexcept;
    // Indices that hold an attribute or a field, ascending.
    std::vector<uint32_t> getIndices() const;
    std::vector<uint32_t> getAttributeIndices() const;
    std::vector<uint32_t> getFieldIndices() const;

    // --- Names of entries -------------------------------------------------------------------
    // The index of the field with that name, else of the attribute with it (NO_INDEX when
    // none; a null name never matches).
    virtual uint32_t getFieldToken(const Kr_1_1::String& name) const;
    // The name of what fieldAt(token) gives (its own name or its definition's), else a
    // definition's name, else the null String.
    virtual Kr_1_1::String getFieldName(uint32_t token) const;
    // The class name of the given container (the prefix of field names in a registry).
    virtual Kr_1_1::String getFieldRegistryPrefix(const AttrContainer* container) const;
    Observer* findField(const Kr_1_1::String& name) const;
    bool removeField(const Kr_1_1::String& name);
    bool renameField(const Kr_1_1::String& oldName, const Kr_1_1::String& newName);
    // Names what fieldAt(index) gives.
    bool setFieldName(uint32_t index, const Kr_1_1::String& name);
    // Names the index's attribute.
    bool setAttrName(uint32_t index, const Kr_1_1::String& name);
    // The names an index's attribute and field carry themselves (null when unnamed).
    Kr_1_1::String getOwnAttrName(uint32_t index) const;
    Kr_1_1::String getOwnFieldName(uint32_t index) const;

    // --- Typed values -----------------------------------------------------------------------
    // The attribute's value; for a missing one (or one of another type) the definition's
    // default, else the type default.
    template <class T>
    T getAttrValue(uint32_t index) const
    {
        if (Attr<T>* a = getAttr<T>(index))
            return a->getValue();
        return definedDefault<T>(index);
    }
    // Sets an attribute, creating a missing one; false when the change is refused or an
    // attribute of another type holds the index.
    template <class T>
    bool set(uint32_t index, const T& v, Observer* owner = nullptr, uint32_t flags = 0)
    {
        Attr<T>* a = getAttr<T>(index);
        if (!a) {
            if (getAttribute(index))
                return false;
            a = static_cast<Attr<T>*>(createAttribute(index, AttrTraits<T>::code));
            if (!a)
                return false;
        }
        return a->setValue(v, owner, flags);
    }
    // Creates the attribute at index (with its definition's name, flags and default); returns
    // the one already there when it has that type, null when one of another type is there.
    Attribute* createAttribute(uint32_t index, int32_t typeCode);
    // The same with the index's definition when the caller holds it (no lookup).
    Attribute* createAttribute(uint32_t index, int32_t typeCode, const AttrDefinition* definition);
    bool removeAttribute(uint32_t index);

    // --- Identity ---------------------------------------------------------------------------
    Kr_1_1::String getName() const override { return name_; }
    virtual void setName(const Kr_1_1::String& name, int flags = 0);
    virtual bool hasUuid() const;
    // The container's UUID; the first call makes one.
    Uuid getUuid() const;
    void setUuid(const Uuid& uuid);
    void clearUuid();

    // --- Definitions ------------------------------------------------------------------------
    const std::vector<AttrDefinition>& getAttrDefinitions() const noexcept { return attrDefs_; }
    const std::vector<FieldDefinition>& getFieldDefinitions() const noexcept { return fieldDefs_; }
    virtual const AttrDefinition* getAttrDefinition(uint32_t token) const;
    virtual Kr_1_1::String getAttrName(uint32_t token) const;
    // NO_INDEX when no definition has the name.
    virtual uint32_t getAttrToken(const Kr_1_1::String& name) const;

    // --- Visiting ---------------------------------------------------------------------------
    // Every attribute in index order, and the fields the visitor enters.
    virtual void attributeVisitor(AttrVisitor& visitor);

    // --- Text form --------------------------------------------------------------------------
    virtual void writeTo(std::ostream& os, WriteContextBase& ctx) const;
    // 0, or 22 for a malformed keyword, type or class and 18 for a failed or truncated stream.
    virtual int readFrom(std::istream& is, ReadContextBase& ctx);

protected:
    struct Entry {
        Kr_1_1::SmartPtr<Attribute> attr;
        Kr_1_1::SmartPtr<Observer> field;
        Kr_1_1::String attrName;
        Kr_1_1::String fieldName;
        uint32_t flags = 0;  // the field's
        bool empty() const noexcept { return !attr && !field; }
    };
    // Null for an index without an entry, or whose row of the inline table holds none yet.
    const Entry* entryAt(uint32_t index) const noexcept
    {
        if (index < inline_.size())
            return inline_[index] ? &rows_[inline_[index] - 1] : nullptr;
        if (hasOverflow_ && index - overflowBase_ < overflow_.size())
            return &overflow_[index - overflowBase_];
        return nullptr;
    }
    Entry* entryAt(uint32_t index) noexcept
    {
        return const_cast<Entry*>(static_cast<const AttrContainer*>(this)->entryAt(index));
    }
    // The slot for index, growing the overflow list when needed.
    Entry& slotFor(uint32_t index);

    template <class T>
    T definedDefault(uint32_t index) const
    {
        if (const AttrDefinition* d = getAttrDefinition(index))
            if (d->defaultText && d->typeCode == AttrTraits<T>::code) {
                T v{};
                if (attrtext::fromText(d->defaultText, v))
                    return v;
            }
        return T{};
    }

private:
    void adopt(Entry& e, uint32_t index);
    void disown(Entry& e);
    void trimOverflow();
    void ensureInline(uint32_t index);

    // The inline table holds per index the place of its entry in rows_ plus one (0: none): a
    // record's definitions reach index 1,400 with a few dozen attributes, and a table of empty
    // entries cost more to make and drop than the attributes. (Adding a row may move the
    // others: no entry is held across one.)
    std::vector<uint32_t> inline_;
    std::vector<Entry> rows_;
    std::vector<Entry> overflow_;
    uint32_t overflowBase_ = 0;
    bool hasOverflow_ = false;
    Kr_1_1::String name_;
    mutable std::optional<Uuid> uuid_;
    std::vector<AttrDefinition> attrDefs_;
    std::vector<FieldDefinition> fieldDefs_;
};

} // namespace Tz
