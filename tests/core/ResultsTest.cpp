#include "core/Results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using Tz::combineResults;
using Tz::toErrorResult;

namespace {

// The codes that count as warnings or information.
constexpr std::array<int, 26> WARNINGS = {5,   12,  23,  24,  30,  31,  34,  42,  43,
                                          50,  51,  52,  54,  57,  87,  122, 124, 162,
                                          209, 216, 268, 269, 274, 277, 279, 280};

} // namespace

TEST(Results, CodeTable)
{
    enum Op { COMBINE, TO_ERROR };
    struct Row {
        Op op;
        int a, b;  // b unused by TO_ERROR
        int expected;
    } rows[] = {
        {COMBINE, 0, 18, 18},         // nothing yet: the next result
        {COMBINE, 18, 27, 18},        // the first error wins
        {COMBINE, 5, 18, 18},         // an error replaces a warning
        {COMBINE, 5, 12, 5},          // a warning keeps its place
        {COMBINE, 23, 5, 5},          // ... except 23 and 24
        {COMBINE, 24, 0, 24},         // success never replaces anything
        {COMBINE, 23, 32769, 32769},  // a step that threw
        {COMBINE, 24, 23, 23},
        {COMBINE, 12, 23, 12},
        {COMBINE, 0, 0, 0},
        {TO_ERROR, 280, 0, 0},
        {TO_ERROR, 281, 0, 281},
        {TO_ERROR, 27, 0, 27},
        {TO_ERROR, 32769, 0, 32769},
        {TO_ERROR, 0, 0, 0},
        {TO_ERROR, -1, 0, -1},
    };
    for (const Row& r : rows) {
        int got = r.op == COMBINE ? combineResults(r.a, r.b) : toErrorResult(r.a);
        EXPECT_EQ(got, r.expected) << (r.op == COMBINE ? "combineResults(" : "toErrorResult(")
                                   << r.a << (r.op == COMBINE ? ", " + std::to_string(r.b) : "")
                                   << ")";
    }
}

TEST(Results, ExactlyTheWarningCodesMapToZero)
{
    EXPECT_EQ(Tz::RESULT_EXCEPTION, 32769);
    for (int code = 0; code <= 1024; ++code) {
        bool warning = std::find(WARNINGS.begin(), WARNINGS.end(), code) != WARNINGS.end();
        EXPECT_EQ(toErrorResult(code), warning ? 0 : code) << code;
    }
}
