/*
 * Hashes a byte block with Crypto++'s SHA-1 in one call and writes the digest as hexadecimal text.
 */
#include "host/services/Sha1.h"

#include <cryptopp/sha.h>

namespace sha1 {

Digest calc(const void* bytes, size_t count)
{
    Digest out{};
    CryptoPP::SHA1 hash;
    hash.CalculateDigest(out.data(), static_cast<const CryptoPP::byte*>(bytes), count);
    return out;
}

std::string toHexString(const Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t b : digest) {
        // High half first: the byte 0xA5 gives "a5".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

} // namespace sha1
