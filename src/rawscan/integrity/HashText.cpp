#include "rawscan/integrity/HashText.h"

#include "rawscan/integrity/IntegrityLog.h"

#include <exception>
#include <ios>
#include <memory>

namespace Tz {

std::string hashTextOf(const uint8_t* digest, size_t size)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0x0F];
    }
    return text;
}

std::string calcHashStringOfStream(std::istream& stream, CryptoPP::SHA256& hash)
{
    // Large reads: the hash, not the per-read overhead, should bound the rate. Each thread
    // keeps its block for the next file: the lists hold many small files, and a block made
    // per file cost more than hashing most of them.
    static constexpr size_t BLOCK = size_t(64) << 10;
    hash.Restart();
    try {
        thread_local const std::unique_ptr<char[]> block(new char[BLOCK]);
        while (stream.read(block.get(), static_cast<std::streamsize>(BLOCK)) || stream.gcount() > 0)
            hash.Update(reinterpret_cast<const CryptoPP::byte*>(block.get()), static_cast<size_t>(stream.gcount()));
        if (stream.bad())
            throw std::ios_base::failure("stream read failed");
    } catch (const std::exception& e) {
        hash.Restart();
        integrity::log(integrity::LOG_ERROR, Kr_1_1::String(L"Hashing failed: ") + Kr_1_1::String(e.what()),
                       __LINE__, "calcHashStringOfStream");
        return {};
    }
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    hash.Final(digest);
    return hashTextOf(digest, sizeof digest);
}

} // namespace Tz
