#pragma once
// Notify infos: small nodes attached to an observer while a change is announced or carried
// out (the new value, a refusal, a cached attribute, a text).
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/String.h"

#include <cstdint>

namespace Tz {
class Attribute;
}

namespace Kr_1_1 {

class ObserverInfo : public BaseNode {
public:
    TZ_HOST_CLASS();
    ObserverInfo() = default;
};

} // namespace Kr_1_1

namespace Tz {

// Marks an announced change as refused; the code says why (-1 for a write protection).
class InfoFailed : public Kr_1_1::ObserverInfo {
public:
    TZ_HOST_CLASS();
    explicit InfoFailed(int code = -1) : code_(code) {}
    int getCode() const noexcept { return code_; }

private:
    int code_;
};

// The value an announced change is about to store. One class record per value type.
template <class T>
class NewValueInfo : public Kr_1_1::ObserverInfo {
public:
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override { return Class(); }

    explicit NewValueInfo(const T& v) : value_(v) {}
    const T& getValue() const noexcept { return value_; }
    const T& getNewValue() const noexcept { return value_; }

private:
    T value_;
};

// Points an attribute at the attribute that holds its pending cached value.
class CachedAttributeInfo : public Kr_1_1::ObserverInfo {
public:
    TZ_HOST_CLASS();
    explicit CachedAttributeInfo(Kr_1_1::SmartPtr<Attribute> cached);
    ~CachedAttributeInfo() override;
    // A new reference to the cached attribute.
    Kr_1_1::SmartPtr<Attribute> getCachedAttribute() const;
    Attribute* cachedAttribute() const noexcept { return cached_; }

private:
    Attribute* cached_;
};

// One text attached to an observer (status messages).
class InfoString : public Kr_1_1::ObserverInfo {
public:
    TZ_HOST_CLASS();
    explicit InfoString(Kr_1_1::String text = {}) : text_(std::move(text)) {}
    const Kr_1_1::String& getString() const noexcept { return text_; }
    const Kr_1_1::String& getText() const noexcept { return text_; }

private:
    Kr_1_1::String text_;
};

} // namespace Tz
