/*
 * Scans tokens by peeking at the stream buffer, which leaves the character after a bare token
 * unread. readToken() leaves the stream state alone; readValueToken(), built on it, and
 * readShortToken(), with its own bounded loop, set failbit and eofbit themselves, because direct
 * buffer access bypasses the stream.
 */
#include "host/storage/KeywordLexer.h"

namespace Tz::keyword {

namespace {
using Traits = std::char_traits<char>;
}

Scan readToken(std::streambuf* sb, std::string& out, bool raw, bool* quoted)
{
    out.clear();
    if (quoted)
        *quoted = false;
    int c = skipBlanks(sb);
    if (c == Traits::eof())
        return Scan::End;
    // A quote counts only at the start of a token: ab"c is one bare token of four characters.
    if (c != '"') {
        while (c != Traits::eof() && !isBlank(c)) {
            out.push_back(Traits::to_char_type(c));
            c = sb->snextc();
        }
        return Scan::Token;
    }
    if (quoted)
        *quoted = true;
    if (raw)
        out.push_back('"');
    c = sb->snextc();
    for (;;) {
        if (c == Traits::eof())
            return Scan::Bad;
        if (c == '"') {
            if (raw)
                out.push_back('"');
            // The closing quote is consumed and no blank is required after it, so "a"b yields two
            // tokens.
            sb->sbumpc();
            return Scan::Token;
        }
        if (c == '\\') {
            const int e = sb->snextc();
            if (e == Traits::eof())
                return Scan::Bad;
            const char ch = Traits::to_char_type(e);
            // Both characters are kept, and taking them as a pair stops an escaped quote from
            // ending the token.
            if (raw) {
                out.push_back('\\');
                out.push_back(ch);
            } else {
                switch (ch) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case '"':
                case '\\': out.push_back(ch); break;
                default:
                    // Unknown escapes stay as they are.
                    out.push_back('\\');
                    out.push_back(ch);
                    break;
                }
            }
        } else {
            out.push_back(Traits::to_char_type(c));
        }
        c = sb->snextc();
    }
}

bool readValueToken(std::istream& is, std::string& out, bool* quoted)
{
    out.clear();
    std::streambuf* sb = is.rdbuf();
    if (!sb || !is.good()) {
        is.setstate(std::ios_base::failbit);
        return false;
    }
    switch (readToken(sb, out, false, quoted)) {
    case Scan::End:
    case Scan::Bad:
        is.setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return false;
    case Scan::Token:
        break;
    }
    // A token that ends the stream still counts as read; eofbit only makes the next read fail.
    if (sb->sgetc() == Traits::eof())
        is.setstate(std::ios_base::eofbit);
    return true;
}

bool readShortToken(std::istream& is, char* buf, size_t cap, size_t& len)
{
    len = 0;
    std::streambuf* sb = is.rdbuf();
    if (!sb || !is.good()) {
        is.setstate(std::ios_base::failbit);
        return false;
    }
    int c = skipBlanks(sb);
    if (c == Traits::eof()) {
        is.setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return false;
    }
    while (c != Traits::eof() && !isBlank(c)) {
        // Exactly cap characters fit, and no terminator is added. With cap 4, "12345" stores 1234
        // and fails with the 5 still unread.
        if (len == cap) {
            is.setstate(std::ios_base::failbit);
            return false;
        }
        buf[len++] = Traits::to_char_type(c);
        c = sb->snextc();
    }
    if (c == Traits::eof())
        is.setstate(std::ios_base::eofbit);
    return true;
}

} // namespace Tz::keyword
