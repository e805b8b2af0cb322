#pragma once
// Hash list files: one line per file, "<hash text> *<path relative to the scan folder>".
#include "host/base/String.h"

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace Tz {

struct HashListRecord {
    Kr_1_1::String name;  // as listed (UTF-8), separators unchanged
    std::string hash;     // the listed hash text
};

// The records of a hash list, in file order. A line ends at a line feed; one carriage return
// before it is dropped, so lists written with CR LF read the same. Reading stops at the end
// of the stream, at a stream error or at the first empty line. The hash is the text before
// the first " *", the name everything after it (blanks included); a line without " *" gives
// a record with an empty name, which names no file.
std::vector<HashListRecord> readHashList(std::istream& in);
// The same over bytes in memory.
std::vector<HashListRecord> readHashList(std::string_view bytes);

} // namespace Tz
