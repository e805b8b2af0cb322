#pragma once
// Hash texts: a SHA-256 digest as 64 upper-case hexadecimal characters, no separators.
#include <cryptopp/sha.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace Tz {

// The hash text of a digest (any length; two characters per byte).
std::string hashTextOf(const uint8_t* digest, size_t size);

// The hash text of every byte of the stream, through the caller's hash object (restarted
// first, so a run that failed part-way leaves nothing behind for the next). A read error is
// logged ("Hashing failed: " + text) and gives the empty text.
std::string calcHashStringOfStream(std::istream& stream, CryptoPP::SHA256& hash);

} // namespace Tz
