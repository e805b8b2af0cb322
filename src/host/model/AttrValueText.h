#pragma once
// Text of attribute values: the form that toString, assignFrom and the record text form
// share. Numbers are blank-separated; a vector is its count followed by its elements; a text
// is quoted ("..." with the escapes \" \\ \n \r \t) except where a value is a whole text on
// its own (toString/assignFrom of a String attribute).
#include "host/model/AttrTypes.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tz::attrtext {

// How doubles are written: the shortest text that reads back exactly, or 17 significant
// digits (the record text form). Both read back bit for bit.
enum class DoubleStyle { Shortest, Digits17 };

void appendDouble(std::string& out, double v, DoubleStyle style);
void appendFloat(std::string& out, float v, DoubleStyle style);
void appendQuoted(std::string& out, std::string_view utf8);

// A cursor over one line of value text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // The next blank-separated token; empty at the end.
    std::string_view token();
    // A quoted text (or a bare word); nullopt when malformed or missing.
    std::optional<std::string> quoted();
    // True when only blanks remain.
    bool atEnd();
    std::string_view rest() const { return text_.substr(pos_); }

private:
    void skipBlanks();
    std::string_view text_;
    size_t pos_ = 0;
};

template <class I>
bool parseInteger(std::string_view tok, I& out)
{
    if (tok.empty())
        return false;
    if constexpr (std::is_same_v<I, bool>) {
        if (tok == "1" || tok == "true") { out = true; return true; }
        if (tok == "0" || tok == "false") { out = false; return true; }
        return false;
    } else {
        // Parse wide, then range-check, so that uint8 is read as a number, not a character.
        using Wide = std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>;
        Wide w{};
        const char* b = tok.data();
        const char* e = b + tok.size();
        if (*b == '+')
            ++b;
        auto [p, ec] = std::from_chars(b, e, w);
        if (ec != std::errc() || p != e)
            return false;
        if (w < static_cast<Wide>(std::numeric_limits<I>::min()) ||
            w > static_cast<Wide>(std::numeric_limits<I>::max()))
            return false;
        out = static_cast<I>(w);
        return true;
    }
}

bool parseDouble(std::string_view tok, double& out);
bool parseFloat(std::string_view tok, float& out);

// append/parse for every value type of the code table.
template <class T>
void append(std::string& out, const T& v, DoubleStyle style);
template <class T>
bool parse(Cursor& c, T& v);

namespace detail {
inline void blank(std::string& out)
{
    if (!out.empty() && out.back() != ' ')
        out.push_back(' ');
}
} // namespace detail

template <class T>
void append(std::string& out, const T& v, DoubleStyle style)
{
    using namespace Kr_1_1;
    if constexpr (std::is_same_v<T, double>) {
        detail::blank(out);
        appendDouble(out, v, style);
    } else if constexpr (std::is_same_v<T, float>) {
        detail::blank(out);
        appendFloat(out, v, style);
    } else if constexpr (std::is_same_v<T, bool>) {
        detail::blank(out);
        out.push_back(v ? '1' : '0');
    } else if constexpr (std::is_integral_v<T>) {
        detail::blank(out);
        char buf[24];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
        (void)ec;
        out.append(buf, p);
    } else if constexpr (std::is_same_v<T, String>) {
        detail::blank(out);
        appendQuoted(out, v.toUtf8());
    } else if constexpr (std::is_same_v<T, Tz::Uuid>) {
        detail::blank(out);
        out += v.text();
    } else if constexpr (std::is_same_v<T, Tz::Time>) {
        detail::blank(out);
        out += v.tokenText();
    } else if constexpr (std::is_same_v<T, Mat4d<double>>) {
        for (double d : v.m)
            append(out, d, style);
    } else if constexpr (std::is_same_v<T, Tz::AxisAngle>) {
        append(out, v.x, style);
        append(out, v.y, style);
        append(out, v.z, style);
        append(out, v.angle, style);
    } else if constexpr (Tz::detail::IsPair<T>::value) {
        append(out, v.first, style);
        append(out, v.second, style);
    } else if constexpr (Tz::detail::IsVector<T>::value) {
        append(out, static_cast<uint64_t>(v.size()), style);
        for (const auto& e : v)
            append(out, e, style);
    } else if constexpr (Tz::detail::FixedVec<T>) {
        for (size_t i = 0; i < T::dimension; ++i)
            append(out, v[i], style);
    } else {
        static_assert(sizeof(T) == 0, "no text form for this type");
    }
}

template <class T>
bool parse(Cursor& c, T& v)
{
    using namespace Kr_1_1;
    if constexpr (std::is_same_v<T, double>) {
        return parseDouble(c.token(), v);
    } else if constexpr (std::is_same_v<T, float>) {
        return parseFloat(c.token(), v);
    } else if constexpr (std::is_integral_v<T>) {
        return parseInteger(c.token(), v);
    } else if constexpr (std::is_same_v<T, String>) {
        auto s = c.quoted();
        if (!s)
            return false;
        v = String(std::string_view(*s));
        return true;
    } else if constexpr (std::is_same_v<T, Tz::Uuid>) {
        auto u = Tz::Uuid::fromStr(c.token());
        if (!u)
            return false;
        v = *u;
        return true;
    } else if constexpr (std::is_same_v<T, Tz::Time>) {
        auto t = Tz::Time::fromTokenText(c.token());
        if (!t)
            return false;
        v = *t;
        return true;
    } else if constexpr (std::is_same_v<T, Mat4d<double>>) {
        for (double& d : v.m)
            if (!parse(c, d))
                return false;
        return true;
    } else if constexpr (std::is_same_v<T, Tz::AxisAngle>) {
        return parse(c, v.x) && parse(c, v.y) && parse(c, v.z) && parse(c, v.angle);
    } else if constexpr (Tz::detail::IsPair<T>::value) {
        return parse(c, v.first) && parse(c, v.second);
    } else if constexpr (Tz::detail::IsVector<T>::value) {
        uint64_t n = 0;
        if (!parse(c, n))
            return false;
        // Every element takes at least two characters of text, so a count beyond that is a
        // corrupt line, not a reason to allocate.
        if (n > c.rest().size())
            return false;
        T out;
        out.reserve(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            typename T::value_type e{};
            if (!parse(c, e))
                return false;
            out.push_back(std::move(e));
        }
        v = std::move(out);
        return true;
    } else if constexpr (Tz::detail::FixedVec<T>) {
        for (size_t i = 0; i < T::dimension; ++i)
            if (!parse(c, v[i]))
                return false;
        return true;
    } else {
        static_assert(sizeof(T) == 0, "no text form for this type");
    }
}

// The whole value as one text (toString): a String attribute gives its text unquoted.
template <class T>
std::string toText(const T& v, DoubleStyle style = DoubleStyle::Shortest)
{
    if constexpr (std::is_same_v<T, Kr_1_1::String>) {
        return v.toUtf8();
    } else {
        std::string out;
        append(out, v, style);
        return out;
    }
}

// Reads a whole value text; nothing but blanks may follow it.
template <class T>
bool fromText(std::string_view text, T& v)
{
    if constexpr (std::is_same_v<T, Kr_1_1::String>) {
        v = Kr_1_1::String(text);
        return true;
    } else {
        Cursor c(text);
        T tmp{};
        if (!parse(c, tmp) || !c.atEnd())
            return false;
        v = std::move(tmp);
        return true;
    }
}

} // namespace Tz::attrtext
