/*
 * Signs and verifies byte messages with RSA-PSS, taking the key afresh from the host's settings on
 * each call. Both methods answer a missing key or a Crypto++ exception with a log entry and false,
 * so callers see no Crypto++ exception from the work inside the try blocks.
 */
#include "rawscan/integrity/DataSigner.h"

#include "rawscan/integrity/IntegrityLog.h"
#include "rawscan/integrity/SigningKeys.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <optional>

namespace Tz {

namespace {

using Scheme = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA1>;

// The OS-seeded pool the signer draws its salt and blinding from.
constexpr unsigned SEED_BYTES = 32;

} // namespace

bool DataSigner::createSignature(std::vector<char>& signature, const std::vector<char>& message)
{
    static constexpr const char* FUNCTION = "Tz::DataSigner::createSignature";
    // Holding the shared pointer keeps these settings alive until the call ends.
    const std::shared_ptr<const SignerSettings> settings = signerSettings();
    if (!settings || settings->pkcs8Der.empty()) {
        integrity::log(integrity::LOG_ERROR, Kr_1_1::String(L"No signing key configured"), __LINE__, FUNCTION);
        return false;
    }
    try {
        const Scheme::Signer signer(loadSigningKey(settings->pkcs8Der));
        CryptoPP::AutoSeededRandomPool rng(false, SEED_BYTES);
        // Sized for the longest possible signature and then cut to the length the signer returns.
        // The caller's vector is replaced only after that, so a failure leaves it untouched.
        std::vector<char> out(signer.MaxSignatureLength());
        const size_t length = signer.SignMessage(rng, bytesOf(message), message.size(),
                                                 reinterpret_cast<CryptoPP::byte*>(out.data()));
        out.resize(length);
        signature = std::move(out);
        return true;
    } catch (const CryptoPP::Exception& e) {
        integrity::log(integrity::LOG_ERROR, integrity::cryptoFailure("signature creation", e), __LINE__, FUNCTION);
        return false;
    }
}

bool DataSigner::verifySignature(const std::vector<char>& signature, const std::vector<char>& message)
{
    static constexpr const char* FUNCTION = "Tz::DataSigner::verifySignature";
    const std::shared_ptr<const SignerSettings> settings = signerSettings();
    // Either key is enough here, whereas signing needs the private one.
    if (!settings || (settings->signingPublicKeyPem.empty() && settings->pkcs8Der.empty())) {
        integrity::log(integrity::LOG_ERROR, Kr_1_1::String(L"No signing key configured"), __LINE__, FUNCTION);
        return false;
    }
    try {
        std::optional<CryptoPP::RSA::PublicKey> key;
        // A configured public key takes precedence. If it cannot be decoded the check fails; it
        // does not fall back to the private key.
        if (!settings->signingPublicKeyPem.empty()) {
            key = createPublicKey(settings->signingPublicKeyPem);
            if (!key) {
                integrity::log(integrity::LOG_ERROR, Kr_1_1::String(L"The configured signing public key cannot be used"),
                               __LINE__, FUNCTION);
                return false;
            }
        } else {
            // An RSA private key object also holds the modulus and the public exponent, and this
            // conversion keeps just those.
            key = CryptoPP::RSA::PublicKey(loadSigningKey(settings->pkcs8Der));
        }
        const Scheme::Verifier verifier(*key);
        // A signature that does not match gives false without a log entry; only exceptions are
        // logged.
        return verifier.VerifyMessage(bytesOf(message), message.size(), bytesOf(signature), signature.size());
    } catch (const CryptoPP::Exception& e) {
        integrity::log(integrity::LOG_ERROR, integrity::cryptoFailure("signature verification", e), __LINE__,
                       FUNCTION);
        return false;
    }
}

} // namespace Tz
