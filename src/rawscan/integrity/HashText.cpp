#include "rawscan/integrity/HashText.h"

#include "rawscan/integrity/IntegrityLog.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <exception>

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
    hash.Restart();
    std::string text;
    try {
        CryptoPP::FileSource(stream, true,
                             new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(text), true)));
        return text;
    } catch (const std::exception& e) {
        hash.Restart();
        integrity::log(integrity::LOG_ERROR, Kr_1_1::String(L"Hashing failed: ") + Kr_1_1::String(e.what()),
                       __LINE__, "calcHashStringOfStream");
        return {};
    }
}

} // namespace Tz
