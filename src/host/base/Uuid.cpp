/*
 * Converts identifiers between their 16 bytes and hexadecimal text, makes random ones and hashes
 * them. Wide text is first narrowed to ASCII and then goes through the same parser as narrow text,
 * and both text outputs share one formatter, so the accepted and the written forms are each
 * defined once.
 */
#include "host/base/Uuid.h"

#include <uuid/uuid.h>

#include <cstring>
#include <ostream>

namespace Tz {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

Uuid Uuid::generate()
{
    uuid_t raw;
    uuid_generate_random(raw);
    Bytes b;
    std::memcpy(b.data(), raw, b.size());
    return Uuid(b);
}

std::string Uuid::text() const
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // These byte indexes give the parser's dash positions: four bytes make 8 digits, so the
        // first dash is character 8.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0xF]);
    }
    return s;
}

Kr_1_1::String Uuid::str() const { return Kr_1_1::String(text()); }

std::optional<Uuid> Uuid::fromStr(std::string_view t)
{
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}')
            return std::nullopt;
        t = t.substr(1, 36);
    }
    if (t.size() != 36)
        return std::nullopt;
    Bytes b{};
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (isDashPosition(i)) {
            if (t[i] != '-')
                return std::nullopt;
            continue;
        }
        int v = hexValue(t[i]);
        if (v < 0)
            return std::nullopt;
        // An even digit fills the high half of a byte and an odd one the low half: "a7" gives
        // 0xA0, then 0xA7. With four positions taken by dashes, 32 digits remain, so n / 2 stays
        // below 16.
        b[n / 2] = static_cast<uint8_t>(b[n / 2] | (n % 2 == 0 ? v << 4 : v));
        ++n;
    }
    return Uuid(b);
}

std::optional<Uuid> Uuid::fromStr(const Kr_1_1::String& t)
{
    // Anything beyond ASCII cannot be part of the form.
    std::string narrow;
    narrow.reserve(t.size());
    for (wchar_t c : t.view()) {
        // The lower bound also rejects an embedded zero character.
        if (c <= 0 || c > 0x7F)
            return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return fromStr(std::string_view(narrow));
}

bool Uuid::isNil() const noexcept
{
    for (uint8_t v : bytes_)
        if (v)
            return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const Uuid& u) { return os << u.text(); }

size_t UuidHash::operator()(const Uuid& u) const noexcept
{
    uint64_t a, b;
    std::memcpy(&a, u.data(), 8);
    std::memcpy(&b, u.data() + 8, 8);
    // Multiplying one half first keeps identifiers with two equal halves from all hashing alike,
    // as a plain XOR would. The result depends on the machine's byte order, so it suits in-memory
    // tables, not storage.
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

} // namespace Tz
