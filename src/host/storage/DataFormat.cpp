/*
 * Output functions ask the stream's attached writer state how a value goes out, then emit nothing,
 * the bare text, or a blank followed by the text. Input functions take one token from the keyword
 * lexer, convert it, and assign the target only on success. A token that is read but does not
 * convert sets failbit, so callers check the stream rather than a return code.
 */
#include "host/storage/DataFormat.h"

namespace Tz {

namespace keyword {

PutMode putMode(std::ostream& os)
{
    const ModelOutFormat* f = ModelOutFormat::of(os);
    if (!f)
        return PutMode::Bare;
    // Suppression is tested before inValue, so a suppressed value stays silent even between
    // startValue and endValue. A stream with no writer state attached has already been treated as
    // Bare.
    if (f->isSuppressed())
        return PutMode::Skip;
    return f->inValue() ? PutMode::Blank : PutMode::Bare;
}

// In Blank mode each part brings its own leading blank, so a separator here would double it. Parts
// 1 and 2 give " 1 2" inside a value and "1 2" outside.
void putSeparator(std::ostream& os)
{
    if (putMode(os) == PutMode::Bare)
        os.put(' ');
}

void putToken(std::ostream& os, PutMode mode, std::string_view text)
{
    if (mode == PutMode::Skip)
        return;
    if (mode == PutMode::Blank)
        os.put(' ');
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void putQuoted(std::ostream& os, std::string_view utf8)
{
    const PutMode mode = putMode(os);
    if (mode == PutMode::Skip)
        return;
    std::string out;
    // The 3 covers the two quotes and the optional blank; each escape adds one more byte and may
    // make the string grow.
    out.reserve(utf8.size() + 3);
    if (mode == PutMode::Blank)
        out.push_back(' ');
    out.push_back('"');
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

} // namespace keyword

std::istream& DataInFormat<bool>::get(std::istream& is, bool& v, int)
{
    char buf[8];
    size_t n = 0;
    if (!keyword::readShortToken(is, buf, sizeof buf, n))
        return is;
    const std::string_view t(buf, n);
    if (t == "1" || t == "true")
        v = true;
    else if (t == "0" || t == "false")
        v = false;
    else
        is.setstate(std::ios_base::failbit);
    return is;
}

std::ostream& DataOutFormat<std::string>::put(std::ostream& os, std::string_view v, int)
{
    keyword::putQuoted(os, v);
    return os;
}

std::istream& DataInFormat<std::string>::get(std::istream& is, std::string& v, int)
{
    std::string t;
    if (keyword::readValueToken(is, t))
        v = std::move(t);
    return is;
}

std::ostream& DataOutFormat<Kr_1_1::String>::put(std::ostream& os, const Kr_1_1::String& v, int)
{
    keyword::putQuoted(os, v.toUtf8());
    return os;
}

std::istream& DataInFormat<Kr_1_1::String>::get(std::istream& is, Kr_1_1::String& v, int)
{
    std::string t;
    if (keyword::readValueToken(is, t))
        v = Kr_1_1::String(std::string_view(t));
    return is;
}

std::ostream& DataOutFormat<Uuid>::put(std::ostream& os, const Uuid& v, int)
{
    keyword::putToken(os, keyword::putMode(os), v.text());
    return os;
}

std::istream& DataInFormat<Uuid>::get(std::istream& is, Uuid& v, int)
{
    std::string t;
    if (!keyword::readValueToken(is, t))
        return is;
    // The token is already consumed when parsing fails, so a caller that clears failbit continues
    // after it.
    if (std::optional<Uuid> u = Uuid::fromStr(std::string_view(t)))
        v = *u;
    else
        is.setstate(std::ios_base::failbit);
    return is;
}

std::ostream& DataOutFormat<Time>::put(std::ostream& os, const Time& v, int)
{
    keyword::putToken(os, keyword::putMode(os), v.tokenText());
    return os;
}

std::istream& DataInFormat<Time>::get(std::istream& is, Time& v, int)
{
    std::string t;
    if (!keyword::readValueToken(is, t))
        return is;
    if (std::optional<Time> time = Time::fromTokenText(t))
        v = *time;
    else
        is.setstate(std::ios_base::failbit);
    return is;
}

} // namespace Tz
