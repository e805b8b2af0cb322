/*
 * Folds the result codes of successive steps into one running code, telling warnings from errors
 * by lookup in a fixed table.
 */
#include "core/Results.h"

#include <algorithm>
#include <array>

namespace Tz {
namespace {

// Must stay in ascending order, because toErrorResult finds codes by binary search.
constexpr std::array<int, 26> warningCodes = {5,   12,  23,  24,  30,  31,  34,  42,  43,
                                              50,  51,  52,  54,  57,  87,  122, 124, 162,
                                              209, 216, 268, 269, 274, 277, 279, 280};

} // namespace

int toErrorResult(int code)
{
    return std::binary_search(warningCodes.begin(), warningCodes.end(), code) ? 0 : code;
}

int combineResults(int current, int next)
{
    if (current == 0)
        return next;
    if (toErrorResult(current) != 0)
        return current;
    if (toErrorResult(next) != 0)
        return next;
    // Running 23 then 51 gives 51; running 51 then 23 stays 51.
    if ((current == 23 || current == 24) && next != 0)
        return next;
    return current;
}

} // namespace Tz
