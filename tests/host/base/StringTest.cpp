/*
 * Checks the String class through its public interface: decoding from UTF-8, Latin-1 and code-page
 * bytes, number text, comparison, shared storage, splitting and stream input. The tests share no
 * state, except that two of them run the same table of doubles, once under the default locale and
 * once under a German one. That second run changes the process-wide locale and has to put it back
 * before later tests start.
 */
#include "host/base/String.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

using Kr_1_1::String;

TEST(String, Utf8RoundTripKeepsNonAsciiAndEmbeddedNul)
{
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // so \x9F and e would merge into one oversized escape.
    const char bytes[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\0end";
    // The explicit length keeps the embedded NUL and drops only the literal's own terminator.
    const std::string utf8(bytes, sizeof bytes - 1);
    String s(std::string_view{utf8});
    // Thirteen counts one unit for the emoji, so this relies on a 32-bit wchar_t; with 16-bit
    // units it would take two.
    EXPECT_EQ(s.size(), 13u);
    EXPECT_EQ(s[2], L'\u00FC');
    EXPECT_EQ(s[9], L'\0');
    EXPECT_EQ(s.toUtf8(), utf8);
}

TEST(String, InvalidUtf8BytesDecodeToThemselves)
{
    // Three kinds of damage: 0xFF can't occur in UTF-8, 0xC3 is a lead byte followed by a plain
    // letter, and E2 82 is a three-byte sequence cut off by the end. Each bad byte becomes one
    // character of the same value, so six bytes give six characters.
    const char bad[] = {'a', char(0xFF), char(0xC3), 'b', char(0xE2), char(0x82)};
    String s = String::adopt(Kr_1_1::StringVal::construct(bad, sizeof bad, -1));
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[1], wchar_t(0xFF));
    EXPECT_EQ(s[2], wchar_t(0xC3));
    EXPECT_EQ(s[3], L'b');
    EXPECT_EQ(s[5], wchar_t(0x82));
}

TEST(String, Latin1RoundTripOfEveryByte)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    String s = String::fromLatin1(all);
    ASSERT_EQ(s.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(static_cast<int>(s[i]), i);
    EXPECT_EQ(s.toLatin1(), all);
    // Code page 28591 is ISO 8859-1, so this route must agree with fromLatin1 for all 256 values,
    // NUL included.
    String cp = String::adopt(Kr_1_1::StringVal::construct(all.data(), 256, 28591));
    EXPECT_EQ(cp, s);
}

TEST(String, CodePagesAndExplicitLengths)
{
    const char text[] = "\xC3\xA4\0x\xE4";  // UTF-8 a-umlaut, NUL, 'x', Latin-1 a-umlaut
    const struct {
        // A length of -1 reads up to the first NUL, giving just the a-umlaut; 5 reads past the NUL
        // to the final E4. A length of 0 gives an empty string that is still not null.
        int64_t len;
        int cp;
        std::wstring expected;
    } cases[] = {
        {-1, -1, L"\u00E4"},
        {-1, 0, L"\u00E4"},
        {-1, 65001, L"\u00E4"},
        {5, 65001, std::wstring(L"\u00E4\0x\u00E4", 4)},  // the lone E4 stands for itself
        {5, 1252, std::wstring(L"\u00C3\u00A4\0x\u00E4", 5)},
        {5, 28591, std::wstring(L"\u00C3\u00A4\0x\u00E4", 5)},
        {0, -1, L""},
    };
    for (const auto& c : cases) {
        String s = String::adopt(Kr_1_1::StringVal::construct(text, c.len, c.cp));
        EXPECT_FALSE(s.isNull());
        EXPECT_EQ(s.wstr(), c.expected) << "len " << c.len << " cp " << c.cp;
    }
    // A null pointer yields a null string even when a length comes with it.
    EXPECT_TRUE(String(static_cast<const wchar_t*>(nullptr), 3).isNull());
    std::ostringstream os;
    os << String(L"\u00E4\u20AC");
    EXPECT_EQ(os.str(), "\xC3\xA4\xE2\x82\xAC");
}

namespace {

// Shared by both locale tests. A failing ASSERT in here returns from this helper only, so the
// German test still reaches the lines that restore the locale.
void expectDoubleTexts()
{
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.0, "1234"},
        {1e21, "1e+21"},
        {-0.0, "-0"},
        {0.0, "0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {1048576.0, "1048576"},
        {123456789012.0, "123456789012"},
        {-2.5, "-2.5"},
        {1e-7, "0.0000001"},
        {1.5e-8, "1.5e-8"},
        {6.02214076e23, "6.02214076e+23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(String::number(c.v).toUtf8(), c.text) << c.text;
        // Infinities and NaN are checked as text only; NaN would fail the comparison anyway, as it
        // never equals itself.
        if (std::isfinite(c.v)) {
            auto back = String::number(c.v).toDouble();
            ASSERT_TRUE(back.has_value()) << c.text;
            EXPECT_EQ(*back, c.v);
        }
    }
    String s(L"x=");
    s += 0.25;
    EXPECT_EQ(s, String(L"x=0.25"));
    std::ostringstream os;
    os << String::number(2.75);
    EXPECT_EQ(os.str(), "2.75");
    // format follows printf rules, so %g stops at six significant digits, unlike the round-trip
    // text from number.
    EXPECT_EQ(String::format("%g|%.3f", 1.0 / 3.0, 2.5).toUtf8(), "0.333333|2.500");
}

} // namespace

TEST(String, DoubleTextIsShortestRoundTrip)
{
    expectDoubleTexts();
}

TEST(String, DoubleTextIgnoresTheGermanLocale)
{
    // The same locale goes by different names on different systems, so the first one setlocale
    // accepts is used. A refused name leaves the current locale as it was, so skipping needs no
    // restore.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
    const char* chosen = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            chosen = n;
            break;
        }
    if (!chosen)
        GTEST_SKIP() << "no de_DE locale on this machine";
    // Both the C and the C++ global locale are now German, where the decimal separator is a comma,
    // so text built through either would show "0,1".
    std::locale previous = std::locale::global(std::locale(chosen));
    expectDoubleTexts();
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}

TEST(String, NullDiffersFromEmptyOnlyByIsNull)
{
    String null;
    String empty(L"");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(null, empty);
    EXPECT_STREQ(null.c_str(), L"");
    EXPECT_TRUE(String(static_cast<const wchar_t*>(nullptr)).isNull());
    EXPECT_FALSE(String(static_cast<const char*>("")).isNull());
}

TEST(String, CompareIgnoreCaseFoldsAsciiAndLatin1)
{
    EXPECT_EQ(String(L"ViDir").compareIgnoreCase(String(L"vidir")), 0);
    EXPECT_EQ(String(L"\u00C4RGER").compareIgnoreCase(String(L"\u00E4rger")), 0);
    EXPECT_LT(String(L"abc").compareIgnoreCase(String(L"ABD")), 0);
    EXPECT_GT(String(L"abcd").compareIgnoreCase(String(L"ABC")), 0);
    // The multiplication and division signs lie 0x20 apart, just like Latin-1 upper and lower case
    // letters, but they are not a case pair and must stay different.
    EXPECT_NE(String(L"\u00D7").compareIgnoreCase(String(L"\u00F7")), 0);
    EXPECT_LT(String(L"B"), String(L"a"));  // code-point order, not case-folded
}

TEST(String, SharesTextAndCopiesOnAppend)
{
    String a(L"abc");
    String b = a;
    EXPECT_EQ(a.value(), b.value());
    // Two owners, a and b: reading value() for the check leaves no extra reference behind.
    EXPECT_EQ(a.value()->refCount(), 2u);
    // Appending to shared text must give b its own copy first, which drops the count on a's text
    // back to 1.
    b += L"d";
    EXPECT_EQ(a, String(L"abc"));
    EXPECT_EQ(b, String(L"abcd"));
    EXPECT_EQ(a.value()->refCount(), 1u);
}

TEST(String, SplitAndWordInput)
{
    // With true, empty parts are kept, including the one after the last comma: "a", "", "b", "".
    // With false only "a" and "b" remain.
    auto parts = Kr_1_1::splitString(String(L"a,,b,"), [](wchar_t c) { return c == L','; }, true);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2], String(L"b"));
    EXPECT_EQ(Kr_1_1::splitString(String(L"a,,b,"), [](wchar_t c) { return c == L','; }, false).size(), 2u);
    std::istringstream is("  word1 w\xC3\xB6rd2");
    String w1, w2;
    is >> w1 >> w2;
    EXPECT_EQ(w1, String(L"word1"));
    EXPECT_EQ(w2, String(L"w\u00F6rd2"));
}
