#pragma once
// Attributes: typed values held by attribute containers, addressed by index.
//
// An attribute keeps its value in a value holder (a small header followed by the value) that
// the attribute points to. It has an index, a type code, a has-value state and 16 mark bits
// (0x0008 = changed). Attr<T> is the typed form; every setter marks 0x0008.
//
// A change made with setValue is announced first: a NewValueInfo<T> is attached to the
// attribute, every pre-observer's toChangeNotify runs, and when one of them attached an
// InfoFailed (to the source or to the attribute) the change is refused. Otherwise the value is
// stored and marked, every observer's changedNotify runs, and the infos of the change are
// cleared. The source passed to the observers is the owner given to setValue, or the
// attribute itself when there is none. setValueDirect skips the announcement.
#include "host/model/AttrTypes.h"
#include "host/model/AttrValueText.h"
#include "host/model/Observer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Tz {

class AttrContainer;

// One row of an attribute definition table. A table ends with the row whose index is the next
// number, whose name is the null (or empty) String, type code 54 and flags 1; the type code
// alone ends it. The stand-in's own tables may give a default as value text (the library's
// tables leave it null).
struct AttrDefinition {
    uint32_t index = 0;
    Kr_1_1::String name;
    int32_t typeCode = ATTR_END;
    int32_t flags = 0;
    const char* defaultText = nullptr;
};

// One row of a field definition table: the token (from 0), the field name (empty: the class
// name) and the class name. A table ends with the next token and null (or empty) names; an
// empty class name alone ends it.
struct FieldDefinition {
    uint32_t token = 0;
    Kr_1_1::String name;
    Kr_1_1::String className;
};

// Number of rows of a definition table up to (not including) its closing row.
size_t attrDefinitionCount(const AttrDefinition* defs) noexcept;
size_t fieldDefinitionCount(const FieldDefinition* defs) noexcept;

// A process-wide default value of T (created once, thread-safe; never written).
template <class T>
const T& attrDefault()
{
    static const T value{};
    return value;
}

class AttrValueHolder {
public:
    AttrValueHolder(const AttrValueHolder&) = delete;
    AttrValueHolder& operator=(const AttrValueHolder&) = delete;

    // The type code of the value; -1 for the zero holder.
    int32_t getTypeCode() const noexcept { return code_; }
    bool isZeroHolder() const noexcept { return code_ < 0; }
    // The value right behind the header. The zero holder's payload is 128 zero bytes.
    const void* payload() const noexcept { return reinterpret_cast<const char*>(this) + offset_; }

    // The value as T; the zero holder, or a holder of another type, gives the default of T.
    template <class T>
    const T& as() const noexcept
    {
        if (code_ == AttrTraits<T>::code)
            return *static_cast<const T*>(payload());
        return attrDefault<T>();
    }

    // The holder that stands for a missing attribute.
    static const AttrValueHolder& zero() noexcept;

protected:
    AttrValueHolder(int32_t code, uint32_t offset) noexcept : code_(code), offset_(offset) {}
    void setOffset(uint32_t offset) noexcept { offset_ = offset; }

private:
    int32_t code_;
    uint32_t offset_;
};

template <class T>
class TypedValueHolder final : public AttrValueHolder {
public:
    TypedValueHolder() : AttrValueHolder(AttrTraits<T>::code, 0) { setPayloadOffset(); }
    explicit TypedValueHolder(const T& v) : AttrValueHolder(AttrTraits<T>::code, 0), value(v) { setPayloadOffset(); }
    T value{};

private:
    void setPayloadOffset() noexcept
    {
        setOffset(static_cast<uint32_t>(reinterpret_cast<const char*>(&value) - reinterpret_cast<const char*>(this)));
    }
};

namespace detail {
// How many pending cached attributes tests have armed.
extern std::atomic<int> pendingCaches;
} // namespace detail

class Attribute : public Observer {
public:
    TZ_HOST_CLASS();

    static constexpr uint16_t MARK_CHANGED = 0x0008;
    static constexpr uint16_t ALL_MARKS = 0xFFFF;

    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;
    ~Attribute() override;

    uint32_t getIndex() const noexcept { return index_; }
    void setIndex(uint32_t index) noexcept { index_ = index; }
    int32_t getTypeCode() const noexcept { return code_; }

    uint16_t getMarks() const noexcept { return marks_; }
    bool isMarked(uint16_t bits = ALL_MARKS) const noexcept { return (marks_ & bits) != 0; }
    void setMarks(uint16_t bits, bool set = true) noexcept
    {
        marks_ = set ? static_cast<uint16_t>(marks_ | bits) : static_cast<uint16_t>(marks_ & ~bits);
    }
    void clearMarks(uint16_t bits = ALL_MARKS) noexcept { setMarks(bits, false); }

    // False until a value is stored (a defined attribute starts without one and reads as its
    // default).
    bool hasValue() const noexcept { return hasValue_; }
    // For code that wrote the value in place (valueRef): the attribute holds a value from now
    // on, so the text form writes it. No mark, no notification.
    void setHasValue() noexcept { hasValue_ = true; }
    // The flags of the attribute's definition.
    int32_t getFlags() const noexcept { return flags_; }
    void setFlags(int32_t flags) noexcept { flags_ = flags; }

    // The container that holds the attribute (not counted; null when it holds none).
    AttrContainer* getOwner() const noexcept { return owner_; }

    const AttrValueHolder* getValueHolder() const noexcept { return holder_; }

    // The value as text (doubles in the shortest form that reads back exactly).
    virtual Kr_1_1::String toString() const = 0;
    // Reads text of toString's form and sets it as an announced change from source; false
    // when the text does not parse or the change is refused.
    virtual bool assignFrom(const Kr_1_1::String& text, Observer* source = nullptr, void* extra = nullptr) = 0;

    // True while a test has armed a pending cached attribute (testkit::setPendingCache); the
    // value accessors then follow the attribute's CachedAttributeInfo.
    static bool isCachedAttributePending() noexcept
    {
        return detail::pendingCaches.load(std::memory_order_relaxed) > 0;
    }
    // The stored value (the holder's payload).
    const void* valuePointer() const noexcept { return valuePtr_; }

    // A new attribute (count 0) with the same index, type, value, has-value state, marks and
    // flags; no observers, no infos.
    virtual Attribute* duplicate() const = 0;
    // Same type code and exactly equal values (see exactEqual).
    virtual bool isEqualValue(const Attribute& other) const = 0;
    // Takes the value (and has-value state) of another attribute of the same type. With
    // announce the change runs the whole protocol; without it the value is stored and marked
    // and, when notify is set, the observers are told. False for another type or a refusal.
    virtual bool assignValueFrom(const Attribute& other, Observer* source, bool announce = true,
                                 bool notify = true) = 0;
    // Tells the observers about a change already stored (a merge that defers them).
    void notifyChange(Observer* source) { changed(source); }
    // Back to the definition default (or the type default), without a value.
    virtual void resetValue() = 0;

    // Value text for the record text form, and its reading (stores without notifications).
    virtual void appendValueText(std::string& out, attrtext::DoubleStyle style) const = 0;
    virtual bool parseValueText(attrtext::Cursor& c) = 0;

    // Creates an attribute of a type code (null for an unknown code), without a value; with a
    // default text the value starts there.
    static Attribute* create(int32_t typeCode, uint32_t index = 0, const char* defaultText = nullptr);

protected:
    Attribute(uint32_t index, int32_t code) noexcept : index_(index), code_(code)
    {
        kind_ = KIND_ATTRIBUTE;
    }
    // Runs the observers of a change already stored (mark and value set).
    void changed(Observer* source) { notifyChanged(source ? source : this); }
    // The end of a change: the infos of this attribute and the refusals on the source.
    void clearChangeInfos(Observer* source);

    uint32_t index_;
    int32_t flags_ = 0;
    uint16_t marks_ = 0;
    bool hasValue_ = false;
    AttrContainer* owner_ = nullptr;
    int32_t code_;
    // The holder and its payload; set by the typed form.
    AttrValueHolder* holder_ = nullptr;
    const void* valuePtr_ = nullptr;

    friend class AttrContainer;
};

template <class T>
class Attr : public Attribute {
public:
    using value_type = T;
    static constexpr int32_t TYPE_CODE = AttrTraits<T>::code;

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    explicit Attr(uint32_t index = 0) : Attribute(index, TYPE_CODE)
    {
        holder_ = &value_;
        valuePtr_ = &value_.value;
    }
    Attr(uint32_t index, const T& v) : Attribute(index, TYPE_CODE), value_(v)
    {
        holder_ = &value_;
        valuePtr_ = &value_.value;
        hasValue_ = true;
    }

    const T& getValue() const noexcept { return value_.value; }
    // Write access without mark or notification (for code that fills a value in place).
    T& valueRef() noexcept { return value_.value; }

    // The announced change; false when a pre-observer refused it. flags are kept for the
    // callers' sake and change nothing here.
    bool setValue(const T& v, Observer* owner = nullptr, uint32_t flags = 0);
    // The unannounced change: stores, marks and tells the observers.
    void setValueDirect(const T& v, Observer* source = nullptr);

    Kr_1_1::String toString() const override;
    bool assignFrom(const Kr_1_1::String& text, Observer* source = nullptr, void* extra = nullptr) override;
    Attribute* duplicate() const override;
    bool isEqualValue(const Attribute& other) const override;
    bool assignValueFrom(const Attribute& other, Observer* source, bool announce = true, bool notify = true) override;
    void resetValue() override;
    void appendValueText(std::string& out, attrtext::DoubleStyle style) const override;
    bool parseValueText(attrtext::Cursor& c) override;

    // The default a reset returns to.
    void setDefaultValue(const T& v) { default_ = v; }
    const T& getDefaultValue() const noexcept { return default_; }

private:
    bool store(const T& v, Observer* owner, bool announce, bool notify);

    TypedValueHolder<T> value_;
    T default_{};
};

template <class T>
bool Attr<T>::store(const T& v, Observer* owner, bool announce, bool notify)
{
    Observer* source = owner ? owner : this;
    const bool involved = hasAnyObservers() || getNumNotifyInfos() != 0 ||
                          (source != this && source->getNumNotifyInfos() != 0);
    if (!involved) {
        value_.value = v;
        hasValue_ = true;
        setMarks(MARK_CHANGED);
        return true;
    }
    if (announce) {
        addNotifyInfo(new NewValueInfo<T>(v));
        if (!announceChange(source)) {
            clearChangeInfos(source);
            return false;
        }
    }
    value_.value = v;
    hasValue_ = true;
    setMarks(MARK_CHANGED);
    if (notify)
        changed(source);
    clearChangeInfos(source);
    return true;
}

template <class T>
bool Attr<T>::setValue(const T& v, Observer* owner, uint32_t)
{
    return store(v, owner, true, true);
}

template <class T>
void Attr<T>::setValueDirect(const T& v, Observer* source)
{
    store(v, source, false, true);
}

template <class T>
Kr_1_1::String Attr<T>::toString() const
{
    if constexpr (std::is_same_v<T, Kr_1_1::String>)
        return value_.value;
    else
        return Kr_1_1::String(attrtext::toText(value_.value));
}

template <class T>
bool Attr<T>::assignFrom(const Kr_1_1::String& text, Observer* source, void*)
{
    T v{};
    if constexpr (std::is_same_v<T, Kr_1_1::String>)
        v = text;
    else if (!attrtext::fromText(text.toUtf8(), v))
        return false;
    return setValue(v, source);
}

template <class T>
Attribute* Attr<T>::duplicate() const
{
    auto* a = new Attr<T>(index_);
    a->value_.value = value_.value;
    a->default_ = default_;
    a->hasValue_ = hasValue_;
    a->marks_ = marks_;
    a->flags_ = flags_;
    return a;
}

template <class T>
bool Attr<T>::isEqualValue(const Attribute& other) const
{
    if (other.getTypeCode() != TYPE_CODE)
        return false;
    return exactEqual(value_.value, static_cast<const Attr<T>&>(other).value_.value);
}

template <class T>
bool Attr<T>::assignValueFrom(const Attribute& other, Observer* source, bool announce, bool notify)
{
    if (other.getTypeCode() != TYPE_CODE)
        return false;
    const auto& o = static_cast<const Attr<T>&>(other);
    if (!o.hasValue_) {
        // The other holds no value: take its default and drop ours.
        value_.value = o.value_.value;
        hasValue_ = false;
        setMarks(MARK_CHANGED);
        if (notify)
            changed(source);
        return true;
    }
    return store(o.value_.value, source, announce, notify);
}

template <class T>
void Attr<T>::resetValue()
{
    value_.value = default_;
    hasValue_ = false;
}

template <class T>
void Attr<T>::appendValueText(std::string& out, attrtext::DoubleStyle style) const
{
    attrtext::append(out, value_.value, style);
}

template <class T>
bool Attr<T>::parseValueText(attrtext::Cursor& c)
{
    T v{};
    if (!attrtext::parse(c, v))
        return false;
    value_.value = std::move(v);
    hasValue_ = true;
    return true;
}

#define TZ_ATTR_EXTERN(T) extern template class Attr<T>;
TZ_FOR_EACH_ATTR_TYPE(TZ_ATTR_EXTERN)
#undef TZ_ATTR_EXTERN

#define TZ_NEWVALUEINFO_EXTERN(T) extern template class NewValueInfo<T>;
TZ_FOR_EACH_ATTR_TYPE(TZ_NEWVALUEINFO_EXTERN)
#undef TZ_NEWVALUEINFO_EXTERN

} // namespace Tz

namespace host::model {
// Counts the armed pending caches (testkit::setPendingCache); isCachedAttributePending is
// true while the count is above 0.
void adjustPendingCaches(int delta) noexcept;
} // namespace host::model
