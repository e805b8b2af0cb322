/*
 * Checks reading a version from dotted text, ordering versions, and the texts of the application's
 * own version. Reading either succeeds completely or leaves the object alone, and comparison looks
 * at the five numbers while ignoring any text attached to them.
 */
#include "host/base/VersionNum.h"

#include <gtest/gtest.h>

using Kr_1_1::String;
using Tz::VersionNum;

TEST(VersionNum, ReadsThreeToFiveNumbers)
{
    const struct {
        const wchar_t* text;
        bool ok;
        // Numbers missing after the third are filled with 0, and leading zeros vanish. The largest
        // number accepted is 2147483647, the maximum of a 32-bit int; one more is refused rather
        // than wrapped.
        const char* shortText;
    } cases[] = {
        {L"2.0.0.0.0", true, "2.0.0.0.0"},
        {L"2.5.0.0", true, "2.5.0.0.0"},
        {L"10.1.0", true, "10.1.0.0.0"},
        {L"1.2.3.4.5", true, "1.2.3.4.5"},
        {L"007.0.2147483647", true, "7.0.2147483647.0.0"},
        {L"2", false, nullptr},
        {L"2.5", false, nullptr},
        {L"1.2.3.4.5.6", false, nullptr},
        {L"", false, nullptr},
        {L"1..3", false, nullptr},
        {L".1.2.3", false, nullptr},
        {L"1.2.3.", false, nullptr},
        {L"1.2.-3", false, nullptr},
        {L"1.2.+3", false, nullptr},
        {L" 1.2.3", false, nullptr},
        {L"1.2.3 ", false, nullptr},
        {L"1.2.3a", false, nullptr},
        {L"1.2.2147483648", false, nullptr},
        {L"1.2.99999999999999999999", false, nullptr},
    };
    for (const auto& c : cases) {
        // Starts from numbers that no row contains, so a failed read that had already stored some
        // of its numbers would show.
        VersionNum v(9, 9, 9, 9, 9);
        EXPECT_EQ(v.setVersionNumbersFrom(String(c.text)), c.ok) << String(c.text);
        if (c.ok) {
            EXPECT_EQ(v.getShortReleaseNumbers().toUtf8(), c.shortText);
        } else {
            EXPECT_EQ(v, VersionNum(9, 9, 9, 9, 9)) << "unchanged after " << String(c.text);
        }
    }
}

TEST(VersionNum, OrderedByTheNumbersOnly)
{
    const VersionNum v3100(3, 1, 0, 0, 0);
    EXPECT_LE(VersionNum(3, 1, 0, 0, 0, String(L"beta")), v3100);
    // Equal although both texts differ, so operator== can't be used to tell a beta from its
    // release.
    EXPECT_EQ(VersionNum(String(L"lead"), 3, 1, 0, 0, 0, String(L"x")), v3100);
    EXPECT_LE(VersionNum(3, 0, 9, 9, 9), v3100);
    EXPECT_FALSE(VersionNum(3, 1, 0, 0, 1) <= v3100);
    // Compared as numbers: as text, "10" would sort before "2".
    EXPECT_LT(VersionNum(2, 99, 0, 0, 0), VersionNum(10, 0, 0, 0, 0));
    EXPECT_GT(VersionNum(1, 0, 0, 0, 1), VersionNum(1, 0, 0, 0, 0));
    EXPECT_EQ(v3100.getFormatNumber(), 3);
    EXPECT_EQ(v3100.getNumber(1), 1);
    // An index outside the five numbers gives 0 instead of an error.
    EXPECT_EQ(v3100.getNumber(7), 0);
}

TEST(VersionNum, AppVersionTexts)
{
    const VersionNum& app = Tz::Version::getAppVersion();
    EXPECT_EQ(app.getUIReleaseNumbers(), String(L"1.0.0"));
    EXPECT_EQ(app.getShortReleaseNumbers(), String(L"1.0.0.0.0"));
    VersionNum back;
    // The short text drops the last two numbers, and reading fills them with 0, so the result
    // equals app only because those are 0 there.
    ASSERT_TRUE(back.setVersionNumbersFrom(app.getUIReleaseNumbers()));
    EXPECT_EQ(back, app);
}
