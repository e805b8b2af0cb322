/*
 * Turns the host's key texts and bytes into checked Crypto++ RSA keys. Both loaders decode first,
 * then limit the modulus size, then validate, so a key that reaches a caller has passed all three
 * steps. They differ in how they fail: loadSigningKey lets the exception through, while
 * createPublicKey logs it and returns nothing. Public keys that pass are kept in a cache shared by
 * all threads.
 */
#include "rawscan/integrity/SigningKeys.h"

#include "host/services/ServiceLocator.h"
#include "rawscan/integrity/IntegrityLog.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>

#include <map>
#include <mutex>

namespace Tz {

namespace {

// Stands in for the data of an empty vector, whose data() may be null; it is passed with size 0,
// so the byte itself is not part of the input.
constexpr CryptoPP::byte NO_BYTES[1] = {0};

void checkSize(const CryptoPP::Integer& modulus)
{
    if (modulus.BitCount() > MAX_RSA_KEY_BITS)
        throw CryptoPP::InvalidArgument("RSA key larger than " + std::to_string(MAX_RSA_KEY_BITS) + " bits");
}

} // namespace

const CryptoPP::byte* bytesOf(const std::vector<char>& v)
{
    return v.empty() ? NO_BYTES : reinterpret_cast<const CryptoPP::byte*>(v.data());
}

const CryptoPP::byte* bytesOf(const std::vector<uint8_t>& v) { return v.empty() ? NO_BYTES : v.data(); }

std::shared_ptr<const SignerSettings> signerSettings()
{
    return ServiceLocator::instance().getService<SignerSettings>();
}

CryptoPP::RSA::PrivateKey loadSigningKey(const std::vector<uint8_t>& pkcs8Der)
{
    CryptoPP::ArraySource source(bytesOf(pkcs8Der), pkcs8Der.size(), true);
    CryptoPP::RSA::PrivateKey key;
    key.BERDecode(source);
    // Comes before Validate, so that an oversized key is turned away before any arithmetic is done
    // on it.
    checkSize(key.GetModulus());
    // The cheap structural checks: a key of garbage numbers fails here, not inside the signer.
    if (!key.Validate(CryptoPP::NullRNG(), 0))
        throw CryptoPP::InvalidDataFormat("RSA private key is not valid");
    return key;
}

std::optional<CryptoPP::RSA::PublicKey> createPublicKey(const std::string& pem)
{
    static const std::string BEGIN = "-----BEGIN PUBLIC KEY-----";
    static const std::string END = "-----END PUBLIC KEY-----";
    const size_t begin = pem.find(BEGIN);
    if (begin == std::string::npos)
        return std::nullopt;
    const size_t from = begin + BEGIN.size();
    const size_t end = pem.find(END, from);
    if (end == std::string::npos)
        return std::nullopt;
    // Every verification reads the same few trusted keys: a text read once is not decoded and
    // validated again. Only keys that read are kept, so a bad text logs each time.
    static std::mutex cacheMutex;
    // Keyed by the whole PEM text, so the same key with different text around its markers takes a
    // second place.
    static std::map<std::string, CryptoPP::RSA::PublicKey> cache;  // guarded by cacheMutex
    static constexpr size_t MAX_CACHED = 16;
    {
        std::lock_guard lock(cacheMutex);
        // The key is copied out while the lock is held, so a later clear cannot affect the caller.
        if (const auto it = cache.find(pem); it != cache.end())
            return it->second;
    }
    std::string base64 = pem.substr(from, end - from);
    std::erase(base64, '\n');
    try {
        std::string der;
        // The source owns the decoder and the decoder owns the sink, so these `new` objects are
        // freed with the source; der belongs to this function and stays.
        CryptoPP::StringSource(base64, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
        CryptoPP::StringSource source(der, true);
        CryptoPP::RSA::PublicKey key;
        key.BERDecode(source);
        checkSize(key.GetModulus());
        if (!key.Validate(CryptoPP::NullRNG(), 0))
            throw CryptoPP::InvalidDataFormat("RSA public key is not valid");
        // Decoding ran without the lock, so two threads may both have decoded the same text;
        // emplace then keeps the first entry. With 16 texts held, the next new one empties the
        // cache before it goes in.
        std::lock_guard lock(cacheMutex);
        if (cache.size() >= MAX_CACHED)
            cache.clear();
        cache.emplace(pem, key);
        return key;
    } catch (const CryptoPP::Exception& e) {
        integrity::log(integrity::LOG_ERROR, integrity::cryptoFailure("public key creation", e), __LINE__,
                       "createPublicKey");
        return std::nullopt;
    }
}

} // namespace Tz
