/*
 * Checks the path helpers that turn Windows-style wide text into native paths, together with small
 * stand-alone versions of the Windows rectangle, point and 64-bit integer types. Most tests walk a
 * table of inputs and expected results, so a new rule usually needs just another row. The tests
 * share no state and can run in any order.
 */
#include "host/platform/Paths.h"
#include "host/platform/Rect.h"
#include "host/platform/WinTypes.h"

#include <gtest/gtest.h>

// Separators, colons, control characters and the names "." and ".." are refused, while dots and
// spaces inside a name are fine.
TEST(Paths, SafeComponents)
{
    const struct {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"SN123456", true},  {L"Scanner Module", true}, {L"~tmp", true},
        {L"a..b", true},      {L".hidden", true},         {L"Gr\u00FC\u00DFe", true},
        {L"", false},         {L".", false},              {L"..", false},
        {L"a/b", false},      {L"a\\b", false},           {L"C:", false},
        {L"x\ty", false},     {L"x\ny", false},           {L"end\x7F", false},
        {L"c1\x85", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isSafeComponent(c.name), c.safe) << platform::osPath(c.name);
    // The explicit length of 3 keeps the embedded NUL in view. Taken as a C string, the text would
    // end after "a" and look harmless.
    EXPECT_FALSE(platform::isSafeComponent(std::wstring_view(L"a\0b", 3)));
}

// Either separator is accepted between parts, but a leading, trailing or doubled one is refused,
// as is a "." or ".." part.
TEST(Paths, ElementPaths)
{
    const struct {
        const wchar_t* element;
        const char* native; // null when refused
    } cases[] = {
        {L"Scans\\1\\Dist0", "Scans/1/Dist0"},
        {L"Scans/1/Dist0", "Scans/1/Dist0"},
        {L"\\~Header", nullptr},
        {L"~Header", "~Header"},
        {L"", nullptr},
        {L"\\Scans", nullptr},
        {L"/Scans", nullptr},
        {L"Scans\\", nullptr},
        {L"Scans\\\\1", nullptr},
        {L"Scans\\.\\1", nullptr},
        {L"Scans\\..\\..\\etc", nullptr},
        {L"C:\\Scans", nullptr},
        {L"Scans\\a:b", nullptr},
        {L"Scans\\\x01", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::osPath(c.element).string());
        auto native = platform::elementToNative(c.element);
        // The validity check and the conversion must agree on every input, so both are compared
        // with the same column.
        EXPECT_EQ(platform::isValidElementPath(c.element), c.native != nullptr);
        ASSERT_EQ(native.has_value(), c.native != nullptr);
        if (native) {
            EXPECT_EQ(native->string(), c.native);
        }
    }
}

// The drive letter is dropped, whichever it is, and the given root goes in front. Relative paths
// get no root, only '/' separators.
TEST(Paths, WindowsStyleTestPathsBecomeNative)
{
    const struct {
        const wchar_t* windows;
        const char* native;
    } cases[] = {
        {L"C:\\Scans\\Project\\a.qsx", "/data/Scans/Project/a.qsx"},
        {L"d:/Scans", "/data/Scans"},
        {L"\\Scans\\x", "/data/Scans/x"},
        {L"C:\\", "/data/"},
        {L"Scans\\x", "Scans/x"},
        {L"x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::toNativePath(c.windows, "/data").string(), c.native)
            << platform::osPath(c.windows);
    // Without a root argument nothing is put in front.
    EXPECT_EQ(platform::toNativePath(L"C:\\Scans").string(), "/Scans");
}

// Both kinds of separator are stripped, but the first character always stays: "///" becomes "/",
// and a lone backslash is not converted.
TEST(Paths, TrailingSeparatorsGoButALoneSlashStays)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/data/scans/", L"/data/scans"}, {L"/data/scans\\\\/", L"/data/scans"},
        {L"/data/scans", L"/data/scans"},  {L"/", L"/"},
        {L"///", L"/"},                    {L"\\", L"\\"},
        {L"", L""},                        {L"rel\\", L"rel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::stripTrailingSeparators(c.in), c.out) << platform::osPath(c.in);
}

TEST(Paths, WideTextRoundTripsThroughTheOsForm)
{
    const std::wstring text = L"/tmp/Gr\u00FC\u00DFe \u20AC \U0001F600";
    const std::filesystem::path p = platform::osPath(text);
    // The literal is split before "e" because a hex escape takes every hex digit that follows, and
    // "\x9Fe" would be read as one value.
    EXPECT_EQ(p.native(), "/tmp/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(platform::fromOsPath(p), text);
    // Bytes that are not valid UTF-8 become wide characters of the same value, so 0xFF turns into
    // U+00FF and no text is lost.
    EXPECT_EQ(platform::fromOsPath(std::filesystem::path("bad\xFF\xC3")), L"bad\xFF\xC3");
}

// Width is 10 - 2 = 8, and the last point inside is (9, 6), one short of right and bottom.
TEST(Rect, RightAndBottomAreExclusive)
{
    CRect r(2, 3, 10, 7);
    EXPECT_EQ(r.Width(), 8);
    EXPECT_EQ(r.Height(), 4);
    EXPECT_TRUE(r.PtInRect(CPoint(2, 3)));
    EXPECT_FALSE(r.PtInRect(CPoint(10, 3)));
    EXPECT_FALSE(r.PtInRect(CPoint(2, 7)));
    EXPECT_TRUE(r.PtInRect(CPoint(9, 6)));
    CPoint cell(5, 1); // column 5, row 1
    EXPECT_EQ(cell.x, 5);
    EXPECT_EQ(cell.y, 1);
    EXPECT_TRUE(CRect().IsRectNull());
    // Zero width is enough to be empty, even with a height of 5.
    EXPECT_TRUE(CRect(4, 4, 4, 9).IsRectEmpty());
}

TEST(Rect, IntersectionAndUnion)
{
    const struct {
        CRect a, b, both;
        BOOL overlaps;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, TRUE},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, TRUE},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, FALSE}, // touching edges share nothing
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}, FALSE},
        {{0, 0, 10, 10}, {3, 3, 3, 8}, {0, 0, 0, 0}, FALSE},     // empty operand
        {{0, 0, 10, 10}, {8, 8, 2, 2}, {0, 0, 0, 0}, FALSE},     // inverted operand
    };
    for (const auto& c : cases) {
        // Starting from a non-zero rectangle shows that a failed intersection still writes zeros
        // to the output.
        CRect out(1, 1, 2, 2);
        EXPECT_EQ(out.IntersectRect(&c.a, &c.b), c.overlaps);
        EXPECT_EQ(out, c.both);
        EXPECT_EQ(c.a & c.b, c.both);
    }
    CRect r(0, 0, 10, 10);
    r &= CRect(5, -5, 15, 5);
    EXPECT_EQ(r, CRect(5, 0, 10, 5)) << "the result may alias an operand";
    EXPECT_EQ(CRect(0, 0, 2, 2) | CRect(5, 5, 6, 9), CRect(0, 0, 6, 9));
    // An empty operand is left out of the union. Counting it would stretch the result to (0, 0, 6,
    // 9).
    EXPECT_EQ(CRect(0, 0, 0, 0) | CRect(5, 5, 6, 9), CRect(5, 5, 6, 9));
}

TEST(LargeInteger, HalvesAndUnsignedOrder)
{
    ULARGE_INTEGER a{}, b{};
    a.QuadPart = 0x00000001FFFFFFFFull;
    EXPECT_EQ(a.LowPart, 0xFFFFFFFFu);
    EXPECT_EQ(a.HighPart, 1u);
    EXPECT_EQ(a.u.HighPart, 1u);
    // With the top bit set this value would be negative as a signed number and sort before a.
    b.QuadPart = 0x8000000000000000ull;
    EXPECT_TRUE(a < b) << "compared unsigned";
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    static_assert(sizeof(ULARGE_INTEGER) == 8 && sizeof(LARGE_INTEGER) == 8);
}
