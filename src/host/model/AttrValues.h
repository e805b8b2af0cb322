#pragma once
// The attribute value accessors and field lookup of the host headers.
//
// Each accessor takes the attribute (any pointer or SmartPtr to it; a field lookup may give
// null) and returns a const reference to its stored value:
//   1. a null attribute (or an entry that is no attribute, or one of another type) gives a
//      process-wide default, created once with thread-safe initialisation;
//   2. while a cached attribute is pending (Attribute::isCachedAttributePending), the
//      attribute's CachedAttributeInfo names the attribute that is read instead;
//   3. otherwise the value in the attribute's value holder.
// The defaults are const: no caller can change them for the others.
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Tz {

namespace detail {

// The attribute a value read goes to (steps 2 and 3), or null.
inline const Attribute* valueSource(const Observer* o) noexcept
{
    if (!o || !o->isAttribute())
        return nullptr;
    const auto* a = static_cast<const Attribute*>(o);
    if (Attribute::isCachedAttributePending()) [[unlikely]] {
        if (auto* info = a->lookupNotifyInfo<CachedAttributeInfo>())
            if (const Attribute* cached = info->cachedAttribute())
                return cached;
    }
    return a;
}

} // namespace detail

// The value of an attribute as T, or the default of T (null, no attribute, another type). An
// int read of a uint32 attribute (and the like: integers of one size) reads its bits, and a
// double read of a fixed vector of doubles (SVec2d, Vec3d, Vec4d, rotation, Mat4d) reads its
// first component.
template <class T>
const T& attrValueRef(const Observer* attr) noexcept
{
    const Attribute* a = detail::valueSource(attr);
    if (!a) [[unlikely]]
        return attrDefault<T>();
    const int32_t c = a->getTypeCode();
    if (c == AttrTraits<T>::code) [[likely]]
        return *static_cast<const T*>(a->valuePointer());
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        const bool sameSize = (sizeof(T) == 4 && (c == ATTR_INT32 || c == ATTR_UINT32)) ||
                              (sizeof(T) == 8 && (c == ATTR_INT64 || c == ATTR_UINT64));
        if (sameSize)
            return *static_cast<const T*>(a->valuePointer());
    }
    if constexpr (std::is_same_v<T, double>) {
        if (c == ATTR_SVEC2D || c == ATTR_VEC3D || c == ATTR_VEC4D || c == ATTR_ROTATION || c == ATTR_MAT4D)
            return *static_cast<const double*>(a->valuePointer());
    }
    return attrDefault<T>();
}

inline const int32_t& attrIntValue(const Observer* a) noexcept { return attrValueRef<int32_t>(a); }
inline const double& attrDoubleValue(const Observer* a) noexcept { return attrValueRef<double>(a); }
inline const bool& attrBoolValue(const Observer* a) noexcept { return attrValueRef<bool>(a); }
inline const std::vector<int32_t>& attrIntVectorValue(const Observer* a) noexcept
{
    return attrValueRef<std::vector<int32_t>>(a);
}
inline const std::vector<double>& attrDoubleVectorValue(const Observer* a) noexcept
{
    return attrValueRef<std::vector<double>>(a);
}
inline const Kr_1_1::SVec2d<double>& attrVec2dValue(const Observer* a) noexcept
{
    return attrValueRef<Kr_1_1::SVec2d<double>>(a);
}
inline const Kr_1_1::Vec3d<double>& attrVec3dValue(const Observer* a) noexcept
{
    return attrValueRef<Kr_1_1::Vec3d<double>>(a);
}
inline const Kr_1_1::Mat4d<double>& attrMat4dValue(const Observer* a) noexcept
{
    return attrValueRef<Kr_1_1::Mat4d<double>>(a);
}
inline const Uuid& attrUuidValue(const Observer* a) noexcept { return attrValueRef<Uuid>(a); }
inline const Kr_1_1::String& attrStringValue(const Observer* a) noexcept { return attrValueRef<Kr_1_1::String>(a); }

// The value holder (its payload follows the header); the zero holder for a null attribute
// or an entry that is no attribute.
inline const AttrValueHolder& attrValueHolder(const Observer* attr) noexcept
{
    const Attribute* a = detail::valueSource(attr);
    return a ? *a->getValueHolder() : AttrValueHolder::zero();
}

// Field lookup by index on any node: null unless c is a container that has the index; the
// field there, or the attribute when the index holds no field.
Observer* fieldAt(const Observer* c, uint32_t index) noexcept;
// The attribute of a container by index (null when c is no container or has none there).
Attribute* attrAt(const Observer* c, uint32_t index) noexcept;
// The same through an out-parameter (a new reference).
inline void attrFieldAt(const Observer* c, uint32_t index, Kr_1_1::SmartPtr<Observer>& out)
{
    out = fieldAt(c, index);
}

} // namespace Tz
