/*
 * Converts messages and payloads to readable text and back. A message becomes its type, a space
 * and then either the plain characters or "$" with hex pairs. The way back splits the text at
 * white space, takes the first token as the type and gives the rest to parsePayload, which the
 * bare payload conversions use as well. The hex dump is a separate, one-way output.
 */
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include "bus/VarnelBusLiteMessage.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

namespace Tz {

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";
constexpr char HEX_LOWER[] = "0123456789abcdef";

// Stops at 'z' (122), so a payload with a brace, bar or tilde is shown as hex, although hexdump
// prints those characters.
bool isPlain(uint8_t b) { return b >= 32 && b <= 122; }

int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

std::vector<Kr_1_1::String> tokens(const Kr_1_1::String& text)
{
    return Kr_1_1::splitString(text, [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }, false);
}

// The payload rules shared by messages and bare payload texts, over tokens[first..]. A first
// token starting with "$" selects hex: pairs are read while the pair's first index is below
// the token's length rounded down to even, counting the "$", so an odd digit count fails
// there (its last pair reaches past the token) and is ignored in the later tokens.
bool parsePayload(const std::vector<Kr_1_1::String>& toks, size_t first, std::vector<uint8_t>& out)
{
    // On failure out may hold the pairs read so far, so callers pass a local vector and use it
    // only after true.
    out.clear();
    if (first >= toks.size())
        return true;
    // In plain text the tokens are joined without the white space between them: "ab cd" gives the
    // four bytes 61 62 63 64.
    if (toks[first].isEmpty() || toks[first][0] != L'$') {
        for (size_t t = first; t < toks.size(); ++t) {
            std::string bytes = toks[t].toLatin1();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return true;
    }
    for (size_t t = first; t < toks.size(); ++t) {
        const std::wstring& tok = toks[t].wstr();
        // "$1A2B" has 5 characters, so j takes 1 and 3 and gives 1A 2B. "$1A2" has 4, and j = 3
        // finds no second digit and fails. A later token "1A2" rounds down to 2 and gives 1A
        // alone. A lone "$" adds no byte but still makes the following tokens hex.
        const size_t even = tok.size() & ~size_t(1);
        for (size_t j = t == first ? 1 : 0; j < even; j += 2) {
            int hi = hexValue(tok[j]);
            int lo = j + 1 < tok.size() ? hexValue(tok[j + 1]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    return true;
}

} // namespace

Kr_1_1::String VarnelBusLiteToAsciiConverter::VarnelBusLiteToAscii(const VarnelBusLiteMessage& message, bool hex)
{
    const uint8_t* cmd = message.getCMD();
    size_t typeLength = 0;
    // A type shorter than three characters ends at its first zero byte.
    while (typeLength < 3 && cmd[typeLength])
        ++typeLength;
    Kr_1_1::String text = Kr_1_1::String::fromLatin1(std::string_view(reinterpret_cast<const char*>(cmd), typeLength));
    text += L' ';
    uint8_t* data = message.getData();
    const uint64_t length = data ? message.getLength() : 0;
    // An empty payload passes this test, so it gives the type and a space, or the type and " $"
    // when hex is asked for.
    if (!hex && checkIfDataIsAscii(data, length)) {
        text += binToAsciiPlain(data, length);
        return text;
    }
    text += L'$';
    text += binToAsciiHex(data, length);
    return text;
}

bool VarnelBusLiteToAsciiConverter::AsciiToVarnelBusLite(const Kr_1_1::String& text, VarnelBusLiteMessage& message)
{
    std::vector<Kr_1_1::String> toks = tokens(text);
    if (toks.empty() || toks[0].size() != 3)
        return false;
    std::string type = toks[0].toLatin1();
    // The message is changed before the payload is parsed. If the payload is then refused, the
    // message keeps the new type, selection 0 and no data.
    message.setCMD(static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]), static_cast<uint8_t>(type[2]));
    message.setSelectionByte(0);
    message.setData(nullptr, 0, false);
    if (toks.size() == 1)
        return true;

    std::vector<uint8_t> bytes;
    // The size is tested before the cast to 16 bits below, which would otherwise cut off a larger
    // count.
    if (!parsePayload(toks, 1, bytes) || bytes.size() > MAX_PAYLOAD)
        return false;
    uint8_t* payload = new uint8_t[bytes.size()];
    if (!bytes.empty())
        std::memcpy(payload, bytes.data(), bytes.size());
    message.setData(payload, static_cast<uint16_t>(bytes.size()), true);
    return true;
}

Kr_1_1::String VarnelBusLiteToAsciiConverter::binToAsciiHex(const uint8_t* data, uint64_t length)
{
    if (!data)
        return Kr_1_1::String(L"");
    std::wstring text;
    // Three characters per byte: 0A FF becomes "0A FF " with a space at the end, which the
    // parser's splitting at white space ignores.
    text.reserve(length * 3);
    for (uint64_t k = 0; k < length; ++k) {
        text += static_cast<wchar_t>(HEX_UPPER[data[k] >> 4]);
        text += static_cast<wchar_t>(HEX_UPPER[data[k] & 0xF]);
        text += L' ';
    }
    return Kr_1_1::String(std::move(text));
}

Kr_1_1::String VarnelBusLiteToAsciiConverter::binToAsciiPlain(uint8_t* data, uint64_t length)
{
    if (!data)
        return Kr_1_1::String(L"");
    return Kr_1_1::String::fromLatin1(std::string_view(reinterpret_cast<const char*>(data), length));
}

bool VarnelBusLiteToAsciiConverter::checkIfDataIsAscii(uint8_t* data, uint64_t length)
{
    for (uint64_t k = 0; k < length; ++k)
        if (!isPlain(data[k]))
            return false;
    return true;
}

bool VarnelBusLiteToAsciiConverter::convertStringToBinary(const Kr_1_1::String& text, uint8_t* out, uint64_t& length)
{
    std::vector<uint8_t> bytes;
    if (!parsePayload(tokens(text), 0, bytes))
        return false;
    // Never more bytes than the text has characters, which is what the caller provides.
    if (!bytes.empty())
        std::memcpy(out, bytes.data(), bytes.size());
    // length is an output and is not read as a capacity; a refused text leaves both it and out
    // untouched.
    length = bytes.size();
    return true;
}

bool VarnelBusLiteToAsciiConverter::convertStringToBinary(const Kr_1_1::String& text, std::vector<uint8_t>& out)
{
    // Parsing into a local vector keeps out unchanged when the text is refused.
    std::vector<uint8_t> bytes;
    if (!parsePayload(tokens(text), 0, bytes))
        return false;
    out = std::move(bytes);
    return true;
}

Kr_1_1::String VarnelBusLiteToAsciiConverter::hexDigitToAsciiHex(uint8_t value)
{
    if (value > 15)
        return Kr_1_1::String(L"");
    return Kr_1_1::String(std::wstring(1, static_cast<wchar_t>(HEX_UPPER[value])));
}

Kr_1_1::String VarnelBusLiteToAsciiConverter::hexdump(const uint8_t* data, uint64_t length, uint32_t bytesPerLine)
{
    if (!data || length == 0 || bytesPerLine == 0)
        return Kr_1_1::String(L"");
    const uint64_t w = bytesPerLine;
    std::string out;
    out.reserve((length / w + 1) * (12 + 4 * w));
    char offset[24];
    std::string hexPart, charPart;
    auto flushLine = [&] {
        out += offset;
        out += ": ";
        out += hexPart;
        out += ' ';
        out += charPart;
        out += '\n';
    };
    for (uint64_t i = 0; i < length; ++i) {
        if (i % w == 0) {
            // A line is written out when the next one begins, so the last line needs its own flush
            // after the loop.
            if (i > 0)
                flushLine();
            std::snprintf(offset, sizeof offset, "%08llx", static_cast<unsigned long long>(i));
            hexPart.clear();
            charPart.clear();
        }
        const uint8_t b = data[i];
        hexPart += HEX_LOWER[b >> 4];
        hexPart += HEX_LOWER[b & 0xF];
        hexPart += ' ';
        charPart += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    // The number of bytes in the last line, from 1 to w. For 20 bytes at 16 per line it is 4, and
    // twelve blank triples keep the character column aligned; for 16 bytes it is 16 and nothing is
    // added.
    const uint64_t r = (length - 1) % w + 1;
    for (uint64_t k = r; k < w; ++k)
        hexPart += "   ";
    flushLine();
    return Kr_1_1::String::fromLatin1(out);
}

} // namespace Tz
