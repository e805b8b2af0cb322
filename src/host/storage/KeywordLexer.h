#pragma once
// Token scanning of the keyword format, straight on the stream buffer: a token is taken
// without reading past it, so a caller can read raw payload bytes right after one.
#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

namespace Tz::keyword {

inline bool isBlank(int c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

enum class Scan { Token, End, Bad };

// Skips blanks; returns the next character without consuming it, or eof.
inline int skipBlanks(std::streambuf* sb)
{
    int c = sb->sgetc();
    while (isBlank(c))
        c = sb->snextc();
    return c;
}

// One token. A quoted token ("...", with \" \\ \n \r \t) is kept verbatim with its quotes
// when `raw`, otherwise unescaped. Bad for an unterminated quote.
Scan readToken(std::streambuf* sb, std::string& out, bool raw, bool* quoted = nullptr);

// One value token (quoted tokens unescaped) with the stream state kept as for a value read:
// failbit when there is none or a quote is unterminated, eofbit when it ends the stream.
bool readValueToken(std::istream& is, std::string& out, bool* quoted = nullptr);

// A bare token of at most cap characters into buf, for numbers. Sets the stream's failbit
// (and eofbit) when there is none or it is too long, and eofbit when it ends the stream.
bool readShortToken(std::istream& is, char* buf, size_t cap, size_t& len);

} // namespace Tz::keyword
