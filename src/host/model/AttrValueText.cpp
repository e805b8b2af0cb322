/*
 * Writes single numbers and quoted texts as characters and reads them back; the append and parse
 * templates of the header build whole values from these pieces. The append functions add to the
 * end of out and put no separator in front, so the caller supplies the blank. Cursor keeps a view
 * and a position that only moves forward, so a failed read does not rewind.
 */
#include "host/model/AttrValueText.h"

#include <cmath>

namespace Tz::attrtext {

namespace {

// Expects a NaN or an infinity; a finite number would come out as an infinity.
void appendSpecial(std::string& out, double v)
{
    if (std::isnan(v))
        out += std::signbit(v) ? "-nan" : "nan";
    else
        out += v < 0 ? "-inf" : "inf";
}

} // namespace

void appendDouble(std::string& out, double v, DoubleStyle style)
{
    // Handled before the style is looked at, so both styles spell these values alike, in forms
    // that std::from_chars accepts.
    if (!std::isfinite(v)) {
        appendSpecial(out, v);
        return;
    }
    if (style == DoubleStyle::Shortest) {
        out += Kr_1_1::String::doubleText(v);
        return;
    }
    // The longest 17-digit text, such as -1.7976931348623157e+308, has 24 characters, so the
    // conversion cannot run out of room and ec needs no check.
    char buf[40];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    (void)ec;
    out.append(buf, p);
}

void appendFloat(std::string& out, float v, DoubleStyle style)
{
    if (!std::isfinite(v)) {
        appendSpecial(out, v);
        return;
    }
    char buf[40];
    // Converts the float itself: nine digits give 0.100000001 for 0.1f, while widening to double
    // first would add digits a float does not need.
    std::to_chars_result r = style == DoubleStyle::Shortest
                                 ? std::to_chars(buf, buf + sizeof buf, v)
                                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    out.append(buf, r.ptr);
}

void appendQuoted(std::string& out, std::string_view utf8)
{
    out.push_back('"');
    // Working byte by byte is fine for UTF-8, since the bytes of multi-byte characters never equal
    // an ASCII quote, backslash or control character.
    for (char ch : utf8) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(ch);
        }
    }
    out.push_back('"');
}

namespace {

template <class F>
bool parseFloating(std::string_view tok, F& out)
{
    if (tok.empty())
        return false;
    const char* b = tok.data();
    const char* e = b + tok.size();
    // std::from_chars rejects a leading plus, so it is skipped here; a lone "+" then leaves
    // nothing to parse and fails.
    if (*b == '+')
        ++b;
    F v{};
    auto [p, ec] = std::from_chars(b, e, v);
    // Our writers never produce out-of-range texts, so those count as malformed.
    if (ec != std::errc() || p != e)
        return false;
    // Reached only on success, so a failed parse leaves the caller's value as it was.
    out = v;
    return true;
}

} // namespace

bool parseDouble(std::string_view tok, double& out) { return parseFloating(tok, out); }
bool parseFloat(std::string_view tok, float& out) { return parseFloating(tok, out); }

void Cursor::skipBlanks()
{
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
        ++pos_;
}

std::string_view Cursor::token()
{
    skipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\r' &&
           text_[pos_] != '\n')
        ++pos_;
    return text_.substr(start, pos_ - start);
}

std::optional<std::string> Cursor::quoted()
{
    skipBlanks();
    if (pos_ >= text_.size())
        return std::nullopt;
    // A bare word ends at the next blank, and backslashes in it are kept as they stand.
    if (text_[pos_] != '"') {
        std::string_view w = token();
        return std::string(w);
    }
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
        char ch = text_[pos_++];
        if (ch == '"')
            return out;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        if (pos_ >= text_.size())
            return std::nullopt;
        char esc = text_[pos_++];
        switch (esc) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote
}

bool Cursor::atEnd()
{
    skipBlanks();
    return pos_ >= text_.size();
}

} // namespace Tz::attrtext
