#pragma once
// RSA keys made in the process with Crypto++, in the encodings the signer settings and the
// openssl command line take, for fuzz targets and benchmarks that cannot rely on the test keys
// of the CTest fixture. No key is ever stored in the project.
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/rsa.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

// A random generator of fixed key: the same keys and signatures in every run, so that a
// corpus made in one process still verifies in the next.
class FixedRandom : public CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption {
public:
    explicit FixedRandom(uint8_t seed = 0)
    {
        CryptoPP::byte key[16] = {'k', 'e', 'l', 'v', 'o', ' ', 'f', 'i', 'x', 'e', 'd', ' ', 'k', 'e', 'y', 0};
        key[15] = seed;
        const CryptoPP::byte iv[16] = {};
        SetKeyWithIV(key, sizeof key, iv, sizeof iv);
    }
};

inline std::string base64Lines(const std::string& der)
{
    std::string text;
    CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), true, 64));
    return text;
}

// "-----BEGIN PUBLIC KEY-----" (X.509 SubjectPublicKeyInfo) text.
inline std::string publicKeyPem(const CryptoPP::RSA::PublicKey& key)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    return "-----BEGIN PUBLIC KEY-----\n" + base64Lines(der) + "-----END PUBLIC KEY-----\n";
}

// The PKCS#8 DER of a private key, as the signing key setting holds it.
inline std::vector<uint8_t> privateKeyDer(const CryptoPP::RSA::PrivateKey& key)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    return std::vector<uint8_t>(der.begin(), der.end());
}

// "-----BEGIN PRIVATE KEY-----" (PKCS#8) text for the openssl command line.
inline std::string privateKeyPem(const CryptoPP::RSA::PrivateKey& key)
{
    const std::vector<uint8_t> der = privateKeyDer(key);
    return "-----BEGIN PRIVATE KEY-----\n" + base64Lines(std::string(der.begin(), der.end())) +
           "-----END PRIVATE KEY-----\n";
}

inline CryptoPP::RSA::PrivateKey makeRsaKey(CryptoPP::RandomNumberGenerator& rng, unsigned bits)
{
    CryptoPP::RSA::PrivateKey key;
    key.GenerateRandomWithKeySize(rng, bits);
    return key;
}

} // namespace kelvo::test
