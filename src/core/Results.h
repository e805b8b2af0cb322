#pragma once
// Result codes of the host's I/O result set (0 is success) and how steps combine them.
#include <cstdint>

namespace Tz {

// Result code of a step that failed with an exception, or of a refused lock.
inline constexpr int RESULT_EXCEPTION = 32769;

// 0 for the codes that count as warnings or information, the code itself otherwise.
int toErrorResult(int code);

// Merges the result of a further step into the running result: the first error wins, an
// error replaces a warning, and a later warning replaces 23 and 24 but no other warning.
int combineResults(int current, int next);

} // namespace Tz
