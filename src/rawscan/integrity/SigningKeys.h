#pragma once
// The key material of the signer and the verifier, as the host supplies it: the
// SignerSettings service of the ServiceLocator. Nothing here has a default key.
#include "host/services/SignerSettings.h"

#include <cryptopp/rsa.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tz {

// Keys above this modulus size are refused: they buy no safety and let a bad setting (or a
// hostile key file) make every operation arbitrarily slow.
inline constexpr unsigned MAX_RSA_KEY_BITS = 16384;

// The registered settings; null when the host registered none.
std::shared_ptr<const SignerSettings> signerSettings();

// Decodes a PKCS#8 DER private RSA key. Throws a CryptoPP::Exception when the bytes are no
// such key or the key is larger than MAX_RSA_KEY_BITS.
CryptoPP::RSA::PrivateKey loadSigningKey(const std::vector<uint8_t>& pkcs8Der);

// The RSA public key of a PEM text: the Base64 between the first "-----BEGIN PUBLIC KEY-----"
// and the "-----END PUBLIC KEY-----" after it, as an X.509 SubjectPublicKeyInfo. Nothing
// when a marker is missing (no log) or the content is no RSA public key of at most
// MAX_RSA_KEY_BITS (logged: "CryptoPP public key creation failed with error type ...").
std::optional<CryptoPP::RSA::PublicKey> createPublicKey(const std::string& pem);

// A byte pointer for Crypto++ that is never null, also for an empty buffer.
const CryptoPP::byte* bytesOf(const std::vector<char>& v);
const CryptoPP::byte* bytesOf(const std::vector<uint8_t>& v);

} // namespace Tz
