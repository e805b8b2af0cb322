#pragma once
// Entry points of the integrity readers on bytes, for the fuzz targets and the tests. Each
// is bounded on malformed input: no crash, no unbounded allocation, no endless loop.
#include "rawscan/integrity/HashList.h"
#include "rawscan/integrity/SigningKeys.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <vector>

namespace Tz {

// Every byte up to the end of the stream; nothing when there are more than maxBytes or a
// read fails before the end.
std::optional<std::vector<char>> readBoundedBytes(std::istream& in, size_t maxBytes);

// A signature file (M57.sig, M1\1\M52): at most MAX_SIGNATURE_BYTES.
std::optional<std::vector<char>> readSignatureBytes(std::istream& in);

// Also here: readHashList (HashList.h) and createPublicKey (SigningKeys.h).

} // namespace Tz
