/*
 * Checks a table that translates between numbers and key texts in both directions, built from a
 * plain array that ends at the first null key. One case covers hits, repeated entries and misses,
 * the other the default, assigned and null tables.
 */
#include "host/base/KeyTable.h"

#include <gtest/gtest.h>

using Kr_1_1::String;
using Tz::KeyTable;
using Tz::KeyTableEntry;

namespace {

// Token 19 and the key DataMode each occur twice, 21 has an empty key, and 26 stands behind the
// end mark.
const KeyTableEntry scanKeys[] = {
    {16, "DataRect"}, {19, "DataMode"}, {20, "DistDataFormat"}, {21, ""},
    {22, "ColorDataFormat"}, {24, "Scan2DataBase"}, {19, "Duplicate"}, {30, "DataMode"},
    {25, nullptr}, {26, "AfterTheEnd"},
};

} // namespace

TEST(KeyTable, LooksUpBothWaysAndMissesWithNullAndAllOnes)
{
    const KeyTable t(scanKeys);
    const struct {
        uint32_t token;
        const wchar_t* key;
    } hits[] = {{16, L"DataRect"}, {19, L"DataMode"}, {20, L"DistDataFormat"}, {22, L"ColorDataFormat"},
                {24, L"Scan2DataBase"}};
    for (const auto& h : hits) {
        EXPECT_EQ(t.tokenToKey(h.token), String(h.key));
        EXPECT_EQ(t.key(h.token), String(h.key));
        EXPECT_EQ(t.keyToToken(String(h.key)), h.token);
        EXPECT_EQ(t.token(String(h.key)), h.token);
    }
    // A repeated token or key keeps its first entry; nothing after the null key is read.
    EXPECT_EQ(t.keyToToken(String(L"Duplicate")), 19u);
    EXPECT_EQ(t.tokenToKey(30), String(L"DataMode"));
    EXPECT_EQ(t.keyToToken(String(L"AfterTheEnd")), KeyTable::NO_TOKEN);
    EXPECT_TRUE(t.tokenToKey(26).isNull());
    EXPECT_TRUE(t.tokenToKey(25).isNull());

    // The key-less token has an empty, non-null text; the empty key finds nothing.
    EXPECT_FALSE(t.tokenToKey(21).isNull());
    EXPECT_TRUE(t.tokenToKey(21).isEmpty());
    EXPECT_EQ(t.keyToToken(String(L"")), KeyTable::NO_TOKEN);
    EXPECT_EQ(t.keyToToken(String()), KeyTable::NO_TOKEN);

    // Misses: keys compare exactly.
    EXPECT_TRUE(t.tokenToKey(0).isNull());
    // Equal addresses show that a miss returns a reference to a lasting object and not to one made
    // for the call.
    EXPECT_EQ(&t.tokenToKey(0), &t.tokenToKey(12345));  // one shared null
    EXPECT_EQ(t.keyToToken(String(L"datarect")), 0xFFFFFFFFu);
    EXPECT_EQ(t.keyToToken(String(L"DataRect ")), 0xFFFFFFFFu);
}

TEST(KeyTable, DefaultTableIsEmptyAndAssignable)
{
    KeyTable t;
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.key(0).isNull());
    // Token 0 is an ordinary token, so 0 cannot signal a miss. The closing entry is not counted in
    // the size.
    const KeyTableEntry entries[] = {{0, "OptimizeAngularCompensation"}, {1, "ImportCalib"}, {2, nullptr}};
    t = KeyTable(entries);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.token(String(L"ImportCalib")), 1u);
    // A null array is accepted and gives an empty table.
    EXPECT_EQ(KeyTable(nullptr).size(), 0u);
}
