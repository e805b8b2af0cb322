#pragma once
// SHA-1 of a byte block (Crypto++) and its text form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sha1 {

using Digest = std::array<uint8_t, 20>;

Digest calc(const void* bytes, size_t count);
// Lower-case hexadecimal, 40 digits (as sha1sum writes it).
std::string toHexString(const Digest& digest);

} // namespace sha1
