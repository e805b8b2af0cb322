/*
 * Checks Uuid generation, its text form, parsing and ordering, with libuuid as an independent
 * reference for the text and the order. Random values cover the general case in loops, while fixed
 * tables cover the malformed texts and the byte positions that random values would rarely hit.
 */
#include "host/base/Uuid.h"

#include <gtest/gtest.h>

#include <uuid/uuid.h>

#include <cstring>
#include <unordered_set>

using Tz::Uuid;

TEST(Uuid, NilByDefaultAndGeneratedAreVersion4)
{
    EXPECT_TRUE(Uuid().isNil());
    EXPECT_EQ(Uuid().str(), Kr_1_1::String(L"00000000-0000-0000-0000-000000000000"));
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid u = Uuid::generate();
        EXPECT_FALSE(u.isNil());
        // The high half of byte 6 holds the version, 4 for random ids, and the top two bits of
        // byte 8 must be 10, the standard variant.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        // insert reports false for a value already in the set, so this also requires hash and
        // equality to work together.
        EXPECT_TRUE(seen.insert(u).second);
    }
}

TEST(Uuid, TextMatchesLibuuidAndReadsBack)
{
    for (int i = 0; i < 100; ++i) {
        Uuid u = Uuid::generate();
        // 36 characters plus the terminating NUL that libuuid writes.
        char ref[37];
        uuid_unparse_lower(u.data(), ref);
        EXPECT_EQ(u.text(), ref);
        EXPECT_EQ(u.str().toUtf8(), ref);
        EXPECT_EQ(Uuid::fromStr(u.str()), u);
    }
}

TEST(Uuid, FromStrAcceptsBracesAndEitherCaseOnly)
{
    // The bytes stand in the order in which their hex pairs appear in the text; no group is
    // byte-swapped.
    const Uuid::Bytes b{0x3f, 0x2c, 0x9a, 0x01, 0xbe, 0xef, 0x4d, 0x0a, 0x8b, 0xcd, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
    const Uuid expected(b);
    const struct {
        // Braces must come as a pair, the hyphens must sit at their fixed places, and nothing may
        // precede or follow.
        const char* text;
        bool ok;
    } cases[] = {
        {"3f2c9a01-beef-4d0a-8bcd-123456789abc", true},
        {"3F2C9A01-BEEF-4D0A-8BCD-123456789ABC", true},
        {"{3f2c9a01-BeEf-4d0a-8bcd-123456789abc}", true},
        {"", false},
        {"3f2c9a01beef4d0a8bcd123456789abc", false},
        {"{3f2c9a01-beef-4d0a-8bcd-123456789abc", false},
        {"3f2c9a01-beef-4d0a-8bcd-123456789abc}", false},
        {"(3f2c9a01-beef-4d0a-8bcd-123456789abc)", false},
        {"3f2c9a01-beef-4d0a-8bcd-123456789abg", false},
        {"3f2c9a01-beef-4d0a-8bcd_123456789abc", false},
        {"3f2c9a0-1beef-4d0a-8bcd-123456789abc", false},
        {" 3f2c9a01-beef-4d0a-8bcd-123456789abc", false},
        {"3f2c9a01-beef-4d0a-8bcd-123456789abc0", false},
        {"+f2c9a01-beef-4d0a-8bcd-123456789abc", false},
    };
    for (const auto& c : cases) {
        auto u = Uuid::fromStr(std::string_view(c.text));
        EXPECT_EQ(u.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*u, expected) << c.text;
        }
        EXPECT_EQ(Uuid::fromStr(Kr_1_1::String(c.text)).has_value(), c.ok) << c.text;
    }
    // Non-ASCII or a NUL inside the wide form never reads.
    EXPECT_FALSE(Uuid::fromStr(Kr_1_1::String(L"3f2c9a01-beef-4d0a-8bcd-123456789ab\u00E4")));
    // 35 characters and the NUL make 36, the right length, so a length check alone would not
    // refuse it.
    EXPECT_FALSE(Uuid::fromStr(Kr_1_1::String(std::wstring(L"3f2c9a01-beef-4d0a-8bcd-123456789ab\0", 36))));
}

TEST(Uuid, OrderIsByteOrder)
{
    for (int i = 0; i < 200; ++i) {
        Uuid a = Uuid::generate(), b = Uuid::generate();
        int ref = std::memcmp(a.data(), b.data(), 16);
        EXPECT_EQ(a < b, ref < 0);
        EXPECT_EQ(uuid_compare(a.data(), b.data()) < 0, a < b);
    }
    Uuid::Bytes lo{}, hi{};
    // The first differing byte decides: lo starts with 00 and hi with 01, so the FF at the end of
    // lo has no say. Reading the bytes from the other end would reverse the result.
    lo[15] = 0xFF;
    hi[0] = 0x01;
    EXPECT_LT(Uuid(lo), Uuid(hi));
    EXPECT_LT(Uuid(), Uuid(lo));
}
