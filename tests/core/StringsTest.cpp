#include "core/Strings.h"

#include <gtest/gtest.h>

TEST(StringFromAscii, NullTextIsTheNullStringOtherTextIsUtf8)
{
    Kr_1_1::String s(L"old");
    Tz::stringFromAscii(s, nullptr);
    EXPECT_TRUE(s.isNull());
    EXPECT_TRUE(s.isEmpty());

    Tz::stringFromAscii(s, "");
    EXPECT_FALSE(s.isNull());
    EXPECT_TRUE(s.isEmpty());

    // Up to the terminating zero; bytes above 0x7F are UTF-8.
    const char text[] = "Gr\xC3\xBC\xC3\x9F" "e\0tail";
    Kr_1_1::String g = Tz::stringFromAscii(text);
    EXPECT_EQ(g.wstr(), L"Gr\u00FC\u00DFe");
    ASSERT_NE(g.value(), nullptr);
    EXPECT_EQ(g.value()->refCount(), 1u);  // the one reference from construct, adopted
}
