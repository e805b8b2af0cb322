/*
 * Implements a shared wide string and its conversions to and from UTF-8, Latin-1 and numbers. A
 * String holds either no value or one counted reference to a StringVal, and reading goes through
 * wstr(), which presents a missing value as empty text. Appending builds new text and replaces the
 * reference, so a StringVal is never altered once made. Numbers and narrow printf output are first
 * made as narrow text and then decoded by fromUtf8. Parsing goes the other way, through trimmed()
 * and toUtf8().
 */
#include "host/base/String.h"

#include "host/base/Module.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <istream>
#include <locale.h>
#include <ostream>

namespace Kr_1_1 {
namespace {

// Gives wstr() an object to refer to when a String is null. Being static, it outlives the call, so
// the returned reference stays valid.
const std::wstring& emptyText()
{
    static const std::wstring empty;
    return empty;
}

// printf in the C locale whatever the process locale is.
class CLocaleScope {
public:
    // uselocale switches the calling thread only, so other threads keep their own locale. The C
    // locale object is created once, on first use, and is kept for later scopes.
    CLocaleScope()
    {
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        previous_ = uselocale(cLocale);
    }
    // Puts back whatever the thread used before, also when the scope is left by an exception.
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// In both ranges a small letter lies 32 above its capital: 0xC9 becomes 0xE9. Other characters
// come back unchanged.
wchar_t foldLatin1(wchar_t c)
{
    if (c >= L'A' && c <= L'Z')
        return c + 32;
    // Latin-1 capitals 0xC0..0xDE except the multiplication sign 0xD7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    return c;
}

wchar_t upperLatin1(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return c - 32;
    // 0xF7 is the division sign, not a letter. 0xDF and 0xFF stay as they are because their
    // capitals lie outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 32;
    return c;
}

} // namespace

// ---- UTF-8 ------------------------------------------------------------------------------

std::string toUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // The unsigned cast turns a negative wchar_t into a large number, so the range test below
        // catches it too and U+FFFD takes its place.
        auto c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // The lead byte carries the high bits and each following byte six more. 0xE9 gives
            // 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes one sequence per round. A sequence that fails any test yields just its first byte as a
// character, and decoding resumes at the very next byte. So 0xE9 followed by 'A' gives U+00E9 and
// 'A', and no input is dropped.
std::wstring fromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        int extra = 0;
        uint32_t cp = 0;
        // The smallest code point that needs a sequence of this length; anything below it is an
        // overlong form and is refused.
        uint32_t minimum = 0;
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
            minimum = 0x10000;
        } else {
            extra = -1;
        }
        // i + extra is the index of the last byte of the sequence, so it has to be below n. The
        // test for extra > 0 comes first because -1 would become huge in the cast.
        bool ok = extra > 0 && i + static_cast<size_t>(extra) < n;
        if (ok) {
            for (int k = 1; k <= extra; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                // For 0xE2 0x82 0xAC, cp starts as 2, becomes 0x82 and ends as 0x20AC.
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        // Code points above 0x10FFFF and the surrogates 0xD800 to 0xDFFF are not valid in UTF-8,
        // even when the byte pattern fits.
        if (ok && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i += static_cast<size_t>(extra) + 1;
        } else {
            // An invalid byte stands for itself.
            out.push_back(static_cast<wchar_t>(b));
            ++i;
        }
    }
    return out;
}

// ---- StringVal --------------------------------------------------------------------------

StringVal* StringVal::construct(const char* text, int64_t len, int cp)
{
    // Null text gives an empty value here, not a null pointer. The String constructor for narrow
    // text tests for null itself, so that it can make a null String instead.
    if (!text)
        return new StringVal(std::wstring());
    size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    std::string_view bytes(text, n);
    // Both code pages take each byte as the code point of the same number. Any other cp falls
    // through to UTF-8.
    if (cp == 1252 || cp == 28591) {
        std::wstring w;
        w.reserve(n);
        for (unsigned char c : bytes)
            w.push_back(static_cast<wchar_t>(c));
        return new StringVal(std::move(w));
    }
    return new StringVal(fromUtf8(bytes));
}

void StringVal::unref() const noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier use of the value complete before it
    // is deleted. The value must have been made with new.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// ---- String -----------------------------------------------------------------------------

String::String(const wchar_t* text) : val_(text ? new StringVal(std::wstring(text)) : nullptr) {}
String::String(const wchar_t* text, size_t len)
    : val_(text ? new StringVal(std::wstring(text, len)) : nullptr)
{
}
String::String(std::wstring text) : val_(new StringVal(std::move(text))) {}
String::String(std::wstring_view text) : val_(new StringVal(std::wstring(text))) {}
String::String(const char* text) : val_(text ? StringVal::construct(text) : nullptr) {}
String::String(std::string_view utf8) : val_(new StringVal(fromUtf8(utf8))) {}

// Takes no extra reference: a new StringVal starts with a count of 1, and that one now belongs to
// the String. The caller must not unref it afterwards.
String String::adopt(StringVal* value) noexcept
{
    String s;
    s.val_ = value;
    return s;
}

String::String(const String& other) noexcept : val_(other.val_)
{
    if (val_)
        val_->ref();
}

String& String::operator=(const String& other) noexcept
{
    if (other.val_)
        other.val_->ref();
    release();
    val_ = other.val_;
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    // Without this test, moving a String onto itself would release its own value and then lose it.
    if (this != &other) {
        release();
        val_ = other.val_;
        other.val_ = nullptr;
    }
    return *this;
}

void String::release() noexcept
{
    if (val_) {
        val_->unref();
        // Clearing the pointer keeps the destructor from dropping the same reference a second
        // time.
        val_ = nullptr;
    }
}

// The pointer belongs to the shared value. It may dangle once this String is changed or destroyed,
// unless another String holds the same value.
const wchar_t* String::c_str() const noexcept { return wstr().c_str(); }
const std::wstring& String::wstr() const noexcept { return val_ ? val_->text() : emptyText(); }
std::string String::toUtf8() const { return Kr_1_1::toUtf8(wstr()); }

String String::fromLatin1(std::string_view bytes)
{
    std::wstring w;
    w.reserve(bytes.size());
    for (unsigned char c : bytes)
        w.push_back(static_cast<wchar_t>(c));
    return String(std::move(w));
}

std::string String::toLatin1() const
{
    std::string out;
    out.reserve(size());
    // Compared as unsigned, so a negative wchar_t also becomes '?'.
    for (wchar_t c : wstr())
        out.push_back(static_cast<uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

void String::append(std::wstring_view tail)
{
    // The new text is complete before the old value is released. This matters when tail views this
    // String's own text, as in s += s.
    std::wstring joined;
    joined.reserve(size() + tail.size());
    joined.append(wstr());
    joined.append(tail);
    // Copy-on-write: other holders keep their text.
    *this = String(std::move(joined));
}

String& String::operator+=(const String& s)
{
    // A null String plus an empty one becomes empty and not null. Null plus null stays null, since
    // neither branch then does anything.
    if (isNull() && !s.isNull() && s.isEmpty()) {
        *this = s;
        return *this;
    }
    if (!s.isEmpty())
        append(s.wstr());
    return *this;
}

String& String::operator+=(const wchar_t* s)
{
    if (s)
        append(s);
    return *this;
}

String& String::operator+=(wchar_t c) { append(std::wstring_view(&c, 1)); return *this; }
String& String::operator+=(double v) { return *this += number(v); }
String& String::operator+=(int v) { return *this += number(v); }
String& String::operator+=(int64_t v) { return *this += number(v); }
String& String::operator+=(unsigned v) { return *this += number(v); }
String& String::operator+=(uint64_t v) { return *this += number(v); }

// Takes the shortest digits from to_chars and places the decimal point itself. The digits and the
// exponent are separated first: 12.5 is written as 1.25e+01, which gives digits 125 and exponent
// 1.
std::string String::doubleText(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // Zero is handled apart and keeps its sign.
    if (v == 0.0)
        return std::signbit(v) ? "-0" : "0";

    // Shortest round-trip digits and decimal exponent from the scientific form.
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view s(sci, static_cast<size_t>(res.ptr - sci));
    bool negative = s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    size_t epos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, epos))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is skipped; a '-' is left in place and read.
    std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);

    std::string out = negative ? "-" : "";
    double a = std::fabs(v);
    if (a >= 1e-7 && a < 1e21) {
        int n = static_cast<int>(digits.size());
        // No digits fall behind the point, so zeros fill up the whole number. 1500 has digits 15
        // and exponent 3, hence 3 - 1 = 2 zeros.
        if (exponent >= n - 1) {
            out += digits;
            out.append(static_cast<size_t>(exponent - (n - 1)), '0');
        } else if (exponent >= 0) {
            // The point falls inside the digits, after exponent + 1 of them: 125 with exponent 1
            // gives 12.5.
            out += digits.substr(0, static_cast<size_t>(exponent) + 1);
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent) + 1);
        } else {
            // Below 1, zeros come between the point and the digits: 0.00125 has exponent -3, so
            // two are added.
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // The exponent is written again without padding, so 1e-08 from to_chars becomes 1e-8.
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

String String::number(double v) { return String(std::string_view(doubleText(v))); }
String String::number(int64_t v) { return String(std::string_view(std::to_string(v))); }
String String::number(uint64_t v) { return String(std::string_view(std::to_string(v))); }

String String::format(const char* fmt, ...)
{
    if (!fmt)
        return String();
    CLocaleScope cLocale;
    va_list args;
    va_start(args, fmt);
    // The measuring call uses up its argument list, so it works on a copy and args stays fresh for
    // the real output.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string buf;
    if (n > 0) {
        // One more character makes room for the terminating zero that vsnprintf writes; it is cut
        // off again afterwards. If n is zero or negative, the result is empty but not null.
        buf.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        buf.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return String(std::string_view(buf));
}

String String::format(const wchar_t* fmt, ...)
{
    if (!fmt)
        return String();
    CLocaleScope cLocale;
    std::vector<wchar_t> buf(256);
    // vswprintf reports a buffer that is too small only as a negative result, without the size it
    // needs. So the buffer grows fourfold from 256 and the arguments are started anew each round.
    for (;;) {
        va_list args;
        va_start(args, fmt);
        int n = std::vswprintf(buf.data(), buf.size(), fmt, args);
        va_end(args);
        if (n >= 0)
            return String(buf.data(), static_cast<size_t>(n));
        // A format error also gives a negative result, so the loop needs an end. The last try has
        // 2^26 characters, after which the result is empty text.
        if (buf.size() > (1u << 24))
            return String(L"");
        buf.resize(buf.size() * 4);
    }
}

String String::substr(size_t pos, size_t count) const
{
    // std::wstring::substr throws when pos is past the end; here that gives empty text. A count
    // that is too large is cut to what is left.
    if (pos >= size())
        return String(L"");
    return String(wstr().substr(pos, count));
}

// Text made only of blanks ends with b equal to e and gives an empty String. A null String also
// comes back empty and no longer null.
String String::trimmed() const
{
    const std::wstring& t = wstr();
    size_t b = 0;
    size_t e = t.size();
    while (b < e && (t[b] == L' ' || t[b] == L'\t' || t[b] == L'\r' || t[b] == L'\n'))
        ++b;
    while (e > b && (t[e - 1] == L' ' || t[e - 1] == L'\t' || t[e - 1] == L'\r' || t[e - 1] == L'\n'))
        --e;
    return String(t.substr(b, e - b));
}

String String::toUpper() const
{
    // Works on a copy, because the text may be shared with other Strings.
    std::wstring t = wstr();
    for (auto& c : t)
        c = upperLatin1(c);
    return String(std::move(t));
}

String String::toLower() const
{
    std::wstring t = wstr();
    for (auto& c : t)
        c = foldLatin1(c);
    return String(std::move(t));
}

std::optional<int64_t> String::toInt() const
{
    std::string s = trimmed().toUtf8();
    if (s.empty())
        return std::nullopt;
    const char* b = s.data();
    if (*b == '+')
        ++b;
    int64_t v = 0;
    auto res = std::from_chars(b, s.data() + s.size(), v);
    // The whole text must be used up, so "12x" gives nothing. A number outside the int64_t range
    // and a lone '+' are refused through res.ec.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<double> String::toDouble() const
{
    std::string s = trimmed().toUtf8();
    if (s.empty())
        return std::nullopt;
    const char* b = s.data();
    if (*b == '+')
        ++b;
    double v = 0;
    auto res = std::from_chars(b, s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

int String::compareIgnoreCase(const String& other) const
{
    const std::wstring& a = wstr();
    const std::wstring& b = other.wstr();
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = foldLatin1(a[i]);
        wchar_t y = foldLatin1(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // One text is the start of the other, or they are equal; the shorter one comes first.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

String String::loadFromResource(uint32_t id, const Module& module)
{
    return module.findStringResource(id);
}

String operator+(const String& a, const String& b)
{
    String r = a;
    r += b;
    return r;
}

String operator+(const String& a, const wchar_t* b)
{
    String r = a;
    r += b;
    return r;
}

String operator+(const wchar_t* a, const String& b)
{
    // A null pointer counts as empty text, so this form never returns a null String.
    String r(a ? a : L"");
    r += b;
    return r;
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.toUtf8(); }

std::istream& operator>>(std::istream& is, String& s)
{
    std::string word;
    // When no word can be read, s keeps its old text.
    if (is >> word)
        s = String(std::string_view(word));
    return is;
}

// Consecutive separators enclose an empty part: "a,,b" split at commas gives three parts with
// keepEmpty and two without. Empty text gives one empty part with keepEmpty, otherwise none.
std::vector<String> splitString(const String& s, const std::function<bool(wchar_t)>& pred, bool keepEmpty)
{
    std::vector<String> parts;
    const std::wstring& t = s.wstr();
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        // The end of the text closes the last part like a separator. It is tested first so that
        // pred is not called there.
        if (i == t.size() || pred(t[i])) {
            if (keepEmpty || i > start)
                parts.emplace_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

} // namespace Kr_1_1
