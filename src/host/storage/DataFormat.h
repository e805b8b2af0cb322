#pragma once
// Typed values of the keyword format.
//
// DataOutFormat<T>::put writes one value: inside a value (between startValue and endValue)
// a blank and the value, outside one the bare value (table lines), and nothing while the
// value is suppressed. DataInFormat<T>::get reads one value and sets failbit when there is
// none or it does not parse; the target keeps its old value then.
//
//   integers   decimal                      bool     0 / 1
//   double     the stream's precision, general notation; inf and nan read back
//   String     "..." in UTF-8 with \" \\ \n \r \t (a bare word is accepted on input)
//   Uuid, Time one token each
//   vectors    Vec3d, Vec4d, SVec2d, SVec3d: their components in order
//
// Other types (statistics records) add their own specialisations.
#include "host/base/String.h"
#include "host/base/Time.h"
#include "host/base/Uuid.h"
#include "host/storage/KeywordLexer.h"
#include "host/storage/ModelFormat.h"

#include <charconv>
#include <concepts>
#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tz {

namespace keyword {

enum class PutMode { Skip, Bare, Blank };

// How a value written now goes out, from the stream's writer state.
PutMode putMode(std::ostream& os);
// Between the parts of a compound value written outside a value.
void putSeparator(std::ostream& os);
// Writes `text` with the blank the mode asks for.
void putToken(std::ostream& os, PutMode mode, std::string_view text);
void putQuoted(std::ostream& os, std::string_view utf8);

template <class T>
bool parseNumber(const char* b, const char* e, T& out)
{
    if (e - b > 1 && *b == '+' && b[1] != '-')
        ++b;
    T x{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(b, e, x, std::chars_format::general);
    else
        r = std::from_chars(b, e, x);
    if (r.ec != std::errc() || r.ptr != e || b == e)
        return false;
    out = x;
    return true;
}

} // namespace keyword

template <class T>
struct DataOutFormat;
template <class T>
struct DataInFormat;

template <class T>
concept KeywordInteger = std::integral<T> && !std::same_as<T, bool>;

template <KeywordInteger T>
struct DataOutFormat<T> {
    static std::ostream& put(std::ostream& os, T v, int = ModelFormat::FORMAT)
    {
        const keyword::PutMode mode = keyword::putMode(os);
        if (mode == keyword::PutMode::Skip)
            return os;
        char buf[32];
        char* p = buf;
        if (mode == keyword::PutMode::Blank)
            *p++ = ' ';
        const auto r = std::to_chars(p, buf + sizeof buf, v);
        os.write(buf, r.ptr - buf);
        return os;
    }
};

template <KeywordInteger T>
struct DataInFormat<T> {
    static std::istream& get(std::istream& is, T& v, int = ModelFormat::FORMAT)
    {
        char buf[64];
        size_t n = 0;
        if (keyword::readShortToken(is, buf, sizeof buf, n) && !keyword::parseNumber(buf, buf + n, v))
            is.setstate(std::ios_base::failbit);
        return is;
    }
};

template <std::floating_point T>
struct DataOutFormat<T> {
    static std::ostream& put(std::ostream& os, T v, int = ModelFormat::FORMAT)
    {
        const keyword::PutMode mode = keyword::putMode(os);
        if (mode == keyword::PutMode::Skip)
            return os;
        char buf[160];
        char* p = buf;
        if (mode == keyword::PutMode::Blank)
            *p++ = ' ';
        std::streamsize prec = os.precision();
        prec = prec < 0 ? 6 : (prec > 120 ? 120 : prec);
        const auto r = std::to_chars(p, buf + sizeof buf, v, std::chars_format::general, static_cast<int>(prec));
        os.write(buf, r.ptr - buf);
        return os;
    }
};

template <std::floating_point T>
struct DataInFormat<T> {
    static std::istream& get(std::istream& is, T& v, int = ModelFormat::FORMAT)
    {
        char buf[512];
        size_t n = 0;
        if (keyword::readShortToken(is, buf, sizeof buf, n) && !keyword::parseNumber(buf, buf + n, v))
            is.setstate(std::ios_base::failbit);
        return is;
    }
};

template <>
struct DataOutFormat<bool> {
    static std::ostream& put(std::ostream& os, bool v, int = ModelFormat::FORMAT)
    {
        keyword::putToken(os, keyword::putMode(os), v ? "1" : "0");
        return os;
    }
};

template <>
struct DataInFormat<bool> {
    // 0 / 1; "false" / "true" are accepted too.
    static std::istream& get(std::istream& is, bool& v, int = ModelFormat::FORMAT);
};

template <>
struct DataOutFormat<std::string> {
    // UTF-8 text.
    static std::ostream& put(std::ostream& os, std::string_view v, int = ModelFormat::FORMAT);
};

template <>
struct DataInFormat<std::string> {
    static std::istream& get(std::istream& is, std::string& v, int = ModelFormat::FORMAT);
};

template <>
struct DataOutFormat<Kr_1_1::String> {
    static std::ostream& put(std::ostream& os, const Kr_1_1::String& v, int = ModelFormat::FORMAT);
};

template <>
struct DataInFormat<Kr_1_1::String> {
    static std::istream& get(std::istream& is, Kr_1_1::String& v, int = ModelFormat::FORMAT);
};

template <>
struct DataOutFormat<Uuid> {
    static std::ostream& put(std::ostream& os, const Uuid& v, int = ModelFormat::FORMAT);
};

template <>
struct DataInFormat<Uuid> {
    static std::istream& get(std::istream& is, Uuid& v, int = ModelFormat::FORMAT);
};

template <>
struct DataOutFormat<Time> {
    static std::ostream& put(std::ostream& os, const Time& v, int = ModelFormat::FORMAT);
};

template <>
struct DataInFormat<Time> {
    static std::istream& get(std::istream& is, Time& v, int = ModelFormat::FORMAT);
};

// The host's vector types (Vec3d, Vec4d, SVec2d, SVec3d): their components in order. Only
// types that declare their dimension qualify, so a point record with x, y, z members is not
// mistaken for a vector.
template <class T>
concept KeywordVector = !std::is_arithmetic_v<T> &&
    requires { { T::dimension } -> std::convertible_to<std::size_t>; } &&
    (T::dimension >= 2 && T::dimension <= 4) && requires(T& t) {
        requires std::is_arithmetic_v<std::remove_cvref_t<decltype(t.x)>>;
        requires std::is_arithmetic_v<std::remove_cvref_t<decltype(t.y)>>;
    };

template <class T>
concept KeywordVector3 = KeywordVector<T> && (T::dimension >= 3) && requires(T& t) {
    requires std::is_arithmetic_v<std::remove_cvref_t<decltype(t.z)>>;
};

template <class T>
concept KeywordVector4 = KeywordVector3<T> && (T::dimension == 4) && requires(T& t) {
    requires std::is_arithmetic_v<std::remove_cvref_t<decltype(t.w)>>;
};

// Components are copied in and out, so packed records work too.
template <KeywordVector T>
struct DataOutFormat<T> {
    static std::ostream& put(std::ostream& os, const T& v, int format = ModelFormat::FORMAT)
    {
        one(os, v.x, format);
        keyword::putSeparator(os);
        one(os, v.y, format);
        if constexpr (KeywordVector3<T>) {
            keyword::putSeparator(os);
            one(os, v.z, format);
        }
        if constexpr (KeywordVector4<T>) {
            keyword::putSeparator(os);
            one(os, v.w, format);
        }
        return os;
    }

private:
    template <class M>
    static void one(std::ostream& os, M m, int format)
    {
        DataOutFormat<M>::put(os, m, format);
    }
};

template <KeywordVector T>
struct DataInFormat<T> {
    static std::istream& get(std::istream& is, T& v, int format = ModelFormat::FORMAT)
    {
        const auto x = one<decltype(v.x)>(is, format);
        const auto y = one<decltype(v.y)>(is, format);
        if constexpr (KeywordVector3<T>) {
            const auto z = one<decltype(v.z)>(is, format);
            if constexpr (KeywordVector4<T>) {
                const auto w = one<decltype(v.w)>(is, format);
                if (!is.fail())
                    v.w = w;
            }
            if (!is.fail())
                v.z = z;
        }
        if (!is.fail()) {
            v.x = x;
            v.y = y;
        }
        return is;
    }

private:
    template <class M>
    static std::remove_cvref_t<M> one(std::istream& is, int format)
    {
        std::remove_cvref_t<M> m{};
        DataInFormat<std::remove_cvref_t<M>>::get(is, m, format);
        return m;
    }
};

// Deduced forms.
template <class T>
std::ostream& putValue(std::ostream& os, const T& v, int format = ModelFormat::FORMAT)
{
    return DataOutFormat<std::remove_cvref_t<T>>::put(os, v, format);
}

template <class T>
std::istream& getValue(std::istream& is, T& v, int format = ModelFormat::FORMAT)
{
    return DataInFormat<T>::get(is, v, format);
}

} // namespace Tz
