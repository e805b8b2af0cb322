/*
 * Ties each numeric attribute code to one C++ type and works in both directions: AttrTraits leads
 * from a type to its code at compile time, while withAttrType leads from a run-time code to the
 * type by handing a type tag to a callable. The enum, the X list, the traits, the switch and the
 * code array repeat the same mapping by hand, so a new value type has to be entered in all five.
 * exactEqual compares two values of one such type by recursing down to their scalars.
 */
#pragma once
// Attribute type codes and the value type behind each code.
//
// Codes 0, 9, 10, 12, 15, 25, 26, 27, 29, 33 and 54 are the ones the library's definition
// tables use; the others are the stand-in's own.
#include "host/base/Mat4d.h"
#include "host/base/String.h"
#include "host/base/Time.h"
#include "host/base/Uuid.h"
#include "host/base/Vec.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tz {

// The numbering has gaps at 31, 32 and 34 to 53, so a loop from 0 to ATTR_END meets codes without
// a type; iterate ALL_ATTR_TYPE_CODES instead. The enum is unscoped, which lets its members
// convert to the int32_t codes used in AttrTraits and in the switch of withAttrType without casts.
enum AttrTypeCode : int32_t {
    ATTR_INT32 = 0,
    ATTR_BOOL = 1,
    ATTR_UINT32 = 2,
    ATTR_INT64 = 3,
    ATTR_UINT64 = 4,
    ATTR_UINT16 = 5,
    ATTR_UINT8 = 6,
    ATTR_FLOAT = 7,
    ATTR_UUID = 8,
    ATTR_DOUBLE = 9,
    ATTR_STRING = 10,
    ATTR_SVEC2D = 11,
    ATTR_VEC3D = 12,
    ATTR_VEC4D = 13,
    ATTR_PAIR_INT = 14,
    ATTR_ROTATION = 15,
    ATTR_VEC_SVEC2D = 16,
    ATTR_VEC_PAIR_UINT32 = 17,
    ATTR_VEC_PAIR_INT = 18,
    ATTR_VEC_UINT8 = 19,
    ATTR_VEC_UINT16 = 20,
    ATTR_VEC_UINT64 = 21,
    ATTR_VEC_PAIR_UINT16 = 22,
    ATTR_VEC_STRING = 23,
    ATTR_TIME = 24,
    ATTR_MAT4D = 25,
    ATTR_VEC_DOUBLE = 26,
    ATTR_VEC_VEC3D = 27,
    ATTR_VEC_UINT32 = 28,
    ATTR_VEC_VEC4D = 29,
    ATTR_SVEC3D_UINT16 = 30,
    ATTR_VEC_INT32 = 33,
    ATTR_END = 54,
};

// A rotation record: the axis and the angle about it (radians). Four doubles, the layout of
// the library's own axis-angle records.
struct AxisAngle {
    // attrValueRef<double> reads a rotation attribute through a pointer to its first double, so x
    // has to stay the first member. A default record has an axis of length zero, which code that
    // divides by the length must expect.
    double x = 0.0, y = 0.0, z = 0.0;
    double angle = 0.0;

    constexpr AxisAngle() = default;
    // Stores the axis as given, without normalising it: (0, 0, 2, a) keeps z at 2.
    constexpr AxisAngle(double ax, double ay, double az, double a) : x(ax), y(ay), z(az), angle(a) {}
    constexpr Kr_1_1::Vec3d<double> axis() const { return {x, y, z}; }
    // Uses the plain == of double, so a record with a NaN component differs even from itself.
    // exactEqual therefore compares the four members on its own instead of calling this.
    friend constexpr bool operator==(const AxisAngle&, const AxisAngle&) = default;
};
// Four 8-byte doubles without padding make 32 bytes; an added member or a virtual function would
// change the layout and stop the build here.
static_assert(sizeof(AxisAngle) == 32);

using IntPair = std::pair<int32_t, int32_t>;
using IntPairVector = std::vector<std::pair<int32_t, int32_t>>;
using UInt32PairVector = std::vector<std::pair<uint32_t, uint32_t>>;
using UInt16PairVector = std::vector<std::pair<uint16_t, uint16_t>>;

// X(type) for every value type of the code table (explicit instantiations).
#define TZ_FOR_EACH_ATTR_TYPE(X)                                                                   \
    X(int32_t) X(bool) X(uint32_t) X(int64_t) X(uint64_t) X(uint16_t) X(uint8_t) X(float)           \
    X(::Tz::Uuid) X(double) X(::Kr_1_1::String) X(::Kr_1_1::SVec2d<double>)                         \
    X(::Kr_1_1::Vec3d<double>) X(::Kr_1_1::Vec4d<double>) X(::Tz::IntPair) X(::Tz::AxisAngle)       \
    X(std::vector<::Kr_1_1::SVec2d<double>>) X(::Tz::UInt32PairVector) X(::Tz::IntPairVector)       \
    X(std::vector<uint8_t>) X(std::vector<uint16_t>) X(std::vector<uint64_t>)                       \
    X(::Tz::UInt16PairVector) X(std::vector<::Kr_1_1::String>) X(::Tz::Time)                        \
    X(::Kr_1_1::Mat4d<double>) X(std::vector<double>) X(std::vector<::Kr_1_1::Vec3d<double>>)       \
    X(std::vector<uint32_t>) X(std::vector<::Kr_1_1::Vec4d<double>>) X(::Kr_1_1::SVec3d<uint16_t>)  \
    X(std::vector<int32_t>)

// AttrTraits<T>: the type code and the class name of Attr<T>. Defined for exactly the
// types of the code table.
template <class T>
struct AttrTraits;

// AttrTraits has no general definition, so using a type without an entry below is a compile error
// rather than a wrong code. A type with a comma outside parentheses, such as std::pair<int32_t,
// int32_t>, would be split into two macro arguments, so pair types are passed through their
// aliases.
#define TZ_ATTR_TRAITS(Type, codeValue, nameText)                  \
    template <>                                                    \
    struct AttrTraits<Type> {                                      \
        static constexpr int32_t code = codeValue;                 \
        static constexpr const char* className = nameText;         \
    }

// The class names of signed 32-bit types carry no width (AttrInt, AttrPairInt, AttrVectorInt),
// unlike AttrInt64 or AttrUInt32, so a name cannot be derived from the enumerator.
TZ_ATTR_TRAITS(int32_t, ATTR_INT32, "AttrInt");
TZ_ATTR_TRAITS(bool, ATTR_BOOL, "AttrBool");
TZ_ATTR_TRAITS(uint32_t, ATTR_UINT32, "AttrUInt32");
TZ_ATTR_TRAITS(int64_t, ATTR_INT64, "AttrInt64");
TZ_ATTR_TRAITS(uint64_t, ATTR_UINT64, "AttrUInt64");
TZ_ATTR_TRAITS(uint16_t, ATTR_UINT16, "AttrUInt16");
TZ_ATTR_TRAITS(uint8_t, ATTR_UINT8, "AttrUInt8");
TZ_ATTR_TRAITS(float, ATTR_FLOAT, "AttrFloat");
TZ_ATTR_TRAITS(Tz::Uuid, ATTR_UUID, "AttrUuid");
TZ_ATTR_TRAITS(double, ATTR_DOUBLE, "AttrDouble");
TZ_ATTR_TRAITS(Kr_1_1::String, ATTR_STRING, "AttrString");
TZ_ATTR_TRAITS(Kr_1_1::SVec2d<double>, ATTR_SVEC2D, "AttrSVec2d");
TZ_ATTR_TRAITS(Kr_1_1::Vec3d<double>, ATTR_VEC3D, "AttrVec3d");
TZ_ATTR_TRAITS(Kr_1_1::Vec4d<double>, ATTR_VEC4D, "AttrVec4d");
TZ_ATTR_TRAITS(IntPair, ATTR_PAIR_INT, "AttrPairInt");
TZ_ATTR_TRAITS(Tz::AxisAngle, ATTR_ROTATION, "AttrRotation");
TZ_ATTR_TRAITS(std::vector<Kr_1_1::SVec2d<double>>, ATTR_VEC_SVEC2D, "AttrVectorSVec2d");
TZ_ATTR_TRAITS(UInt32PairVector, ATTR_VEC_PAIR_UINT32, "AttrVectorPairUInt32");
TZ_ATTR_TRAITS(IntPairVector, ATTR_VEC_PAIR_INT, "AttrVectorPairInt");
TZ_ATTR_TRAITS(std::vector<uint8_t>, ATTR_VEC_UINT8, "AttrVectorUInt8");
TZ_ATTR_TRAITS(std::vector<uint16_t>, ATTR_VEC_UINT16, "AttrVectorUInt16");
TZ_ATTR_TRAITS(std::vector<uint64_t>, ATTR_VEC_UINT64, "AttrVectorUInt64");
TZ_ATTR_TRAITS(UInt16PairVector, ATTR_VEC_PAIR_UINT16, "AttrVectorPairUInt16");
TZ_ATTR_TRAITS(std::vector<Kr_1_1::String>, ATTR_VEC_STRING, "AttrVectorString");
TZ_ATTR_TRAITS(Tz::Time, ATTR_TIME, "AttrTime");
TZ_ATTR_TRAITS(Kr_1_1::Mat4d<double>, ATTR_MAT4D, "AttrMat4d");
TZ_ATTR_TRAITS(std::vector<double>, ATTR_VEC_DOUBLE, "AttrVectorDouble");
TZ_ATTR_TRAITS(std::vector<Kr_1_1::Vec3d<double>>, ATTR_VEC_VEC3D, "AttrVectorVec3d");
TZ_ATTR_TRAITS(std::vector<uint32_t>, ATTR_VEC_UINT32, "AttrVectorUInt32");
TZ_ATTR_TRAITS(std::vector<Kr_1_1::Vec4d<double>>, ATTR_VEC_VEC4D, "AttrVectorVec4d");
TZ_ATTR_TRAITS(Kr_1_1::SVec3d<uint16_t>, ATTR_SVEC3D_UINT16, "AttrSVec3dUInt16");
TZ_ATTR_TRAITS(std::vector<int32_t>, ATTR_VEC_INT32, "AttrVectorInt");

#undef TZ_ATTR_TRAITS

// Calls f(std::type_identity<T>{}) with the value type of a code; false for an unknown code
// (and for 54, which ends a table and holds nothing).
template <class F>
bool withAttrType(int32_t code, F&& f)
{
    using namespace Kr_1_1;
    // The callable is instantiated for each type in the switch, so its body has to compile for all
    // of them, not just for the codes expected at run time. The tag is an empty object, so no
    // value is built. What f returns is dropped: true means that f was called, not that it
    // succeeded, and results have to leave through captures. Code 9 calls f with the tag of double
    // and gives true; code 31 gives false without a call.
    switch (code) {
    case ATTR_INT32: f(std::type_identity<int32_t>{}); return true;
    case ATTR_BOOL: f(std::type_identity<bool>{}); return true;
    case ATTR_UINT32: f(std::type_identity<uint32_t>{}); return true;
    case ATTR_INT64: f(std::type_identity<int64_t>{}); return true;
    case ATTR_UINT64: f(std::type_identity<uint64_t>{}); return true;
    case ATTR_UINT16: f(std::type_identity<uint16_t>{}); return true;
    case ATTR_UINT8: f(std::type_identity<uint8_t>{}); return true;
    case ATTR_FLOAT: f(std::type_identity<float>{}); return true;
    case ATTR_UUID: f(std::type_identity<Tz::Uuid>{}); return true;
    case ATTR_DOUBLE: f(std::type_identity<double>{}); return true;
    case ATTR_STRING: f(std::type_identity<String>{}); return true;
    case ATTR_SVEC2D: f(std::type_identity<SVec2d<double>>{}); return true;
    case ATTR_VEC3D: f(std::type_identity<Vec3d<double>>{}); return true;
    case ATTR_VEC4D: f(std::type_identity<Vec4d<double>>{}); return true;
    // Spelled out, yet the same type as IntPair, so AttrTraits of the tag's type still finds its
    // entry.
    case ATTR_PAIR_INT: f(std::type_identity<std::pair<int32_t, int32_t>>{}); return true;
    case ATTR_ROTATION: f(std::type_identity<Tz::AxisAngle>{}); return true;
    case ATTR_VEC_SVEC2D: f(std::type_identity<std::vector<SVec2d<double>>>{}); return true;
    case ATTR_VEC_PAIR_UINT32: f(std::type_identity<std::vector<std::pair<uint32_t, uint32_t>>>{}); return true;
    case ATTR_VEC_PAIR_INT: f(std::type_identity<std::vector<std::pair<int32_t, int32_t>>>{}); return true;
    case ATTR_VEC_UINT8: f(std::type_identity<std::vector<uint8_t>>{}); return true;
    case ATTR_VEC_UINT16: f(std::type_identity<std::vector<uint16_t>>{}); return true;
    case ATTR_VEC_UINT64: f(std::type_identity<std::vector<uint64_t>>{}); return true;
    case ATTR_VEC_PAIR_UINT16: f(std::type_identity<std::vector<std::pair<uint16_t, uint16_t>>>{}); return true;
    case ATTR_VEC_STRING: f(std::type_identity<std::vector<String>>{}); return true;
    case ATTR_TIME: f(std::type_identity<Tz::Time>{}); return true;
    case ATTR_MAT4D: f(std::type_identity<Mat4d<double>>{}); return true;
    case ATTR_VEC_DOUBLE: f(std::type_identity<std::vector<double>>{}); return true;
    case ATTR_VEC_VEC3D: f(std::type_identity<std::vector<Vec3d<double>>>{}); return true;
    case ATTR_VEC_UINT32: f(std::type_identity<std::vector<uint32_t>>{}); return true;
    case ATTR_VEC_VEC4D: f(std::type_identity<std::vector<Vec4d<double>>>{}); return true;
    case ATTR_SVEC3D_UINT16: f(std::type_identity<SVec3d<uint16_t>>{}); return true;
    case ATTR_VEC_INT32: f(std::type_identity<std::vector<int32_t>>{}); return true;
    // Negative codes and the gaps in the numbering land here too, so a code read from outside can
    // be passed in unchecked as long as the result is tested.
    default: return false;
    }
}

// Every code that holds a value, in ascending order.
inline constexpr int32_t ALL_ATTR_TYPE_CODES[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                                  24, 25, 26, 27, 28, 29, 30, 33};

bool isValueTypeCode(int32_t code) noexcept;

// Exact equality of attribute values: doubles and floats are equal when == says so or when
// their bits are identical, so a NaN equals itself bit for bit (and +0 equals -0).
template <class T>
bool exactEqual(const T& a, const T& b);

namespace detail {

// Matches the exact type only: a const or reference type would count as no vector. exactEqual
// deduces T from const T&, which strips both beforehand.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// Recognises a type by its members rather than by name: a static dimension and a nested
// value_type. A std::vector has only the latter and does not match. In exactEqual this test stands
// before the Mat4d one, so a matrix type that met it would be compared through operator[] instead
// of through m.
template <class T>
concept FixedVec = requires { T::dimension; typename T::value_type; };

} // namespace detail

// The branch is chosen at compile time, and compound types call exactEqual again for their parts.
// A vector of Vec3d<double> passes through the vector branch, then the fixed-vector branch, and
// ends in the floating-point branch for each component.
template <class T>
bool exactEqual(const T& a, const T& b)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Settles ordinary numbers and makes +0 equal -0, whose bits differ. Past this point
        // identical bits can only belong to a NaN, and two NaNs with different sign or payload
        // remain unequal.
        if (a == b)
            return true;
        // bit_cast compiles only between types of equal size, so the choice between 64 and 32 bits
        // has to be made at compile time as well.
        if constexpr (sizeof(T) == 8)
            return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
        else
            return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else if constexpr (detail::IsVector<T>::value) {
        // Keeps b[i] in range in the loop below; two empty vectors pass and are equal.
        if (a.size() != b.size())
            return false;
        // Goes element by element because the == of std::vector would use the plain == of double
        // and reject matching NaNs.
        for (size_t i = 0; i < a.size(); ++i)
            if (!exactEqual(a[i], b[i]))
                return false;
        return true;
    } else if constexpr (detail::IsPair<T>::value) {
        return exactEqual(a.first, b.first) && exactEqual(a.second, b.second);
    } else if constexpr (detail::FixedVec<T>) {
        for (size_t i = 0; i < T::dimension; ++i)
            if (!exactEqual(a[i], b[i]))
                return false;
        return true;
    } else if constexpr (std::is_same_v<T, Kr_1_1::Mat4d<double>>) {
        // The sixteen elements are read as one flat array, so row or column order plays no part in
        // the result.
        for (int i = 0; i < 16; ++i)
            if (!exactEqual(a.m[i], b.m[i]))
                return false;
        return true;
    } else if constexpr (std::is_same_v<T, AxisAngle>) {
        return exactEqual(a.x, b.x) && exactEqual(a.y, b.y) && exactEqual(a.z, b.z) &&
               exactEqual(a.angle, b.angle);
    } else if constexpr (std::is_same_v<T, Kr_1_1::String>) {
        // Null and empty texts are the same value.
        return a == b;
    } else if constexpr (std::is_same_v<T, Tz::Time>) {
        // Only wall() decides; anything else a Time may hold does not make two values differ.
        return a.wall() == b.wall();
    } else {
        // Integers and bool end here, as does any type without a branch of its own, which then
        // needs an operator==.
        return a == b;
    }
}

} // namespace Tz
