#pragma once
// The key settings of the raw scan signer and verifier, a service of the ServiceLocator. The
// host fills it from its configuration; nothing has a default, so without the service (or
// with an empty signing key) nothing is signed.
#include <cstdint>
#include <string>
#include <vector>

namespace Tz {

struct SignerSettings {
    enum class HashAlg { SHA1, SHA256 };

    struct TrustedKey {
        // An RSA public key as PEM text ("-----BEGIN PUBLIC KEY-----" ... "-----END PUBLIC KEY-----").
        std::string pem;
        // The hash of the key's signature scheme.
        HashAlg hashAlg = HashAlg::SHA1;
    };

    // The signing key ("signingKey"): an RSA private key, PKCS#8 DER.
    std::vector<uint8_t> pkcs8Der;
    // The public half of the signing key as PEM text; optional. When set, signatures of the
    // signer are checked with it, so an installation that only verifies needs no private key.
    std::string signingPublicKeyPem;
    // The trusted keys of hash list signatures ("trustedVerificationKeys"), tried in order.
    std::vector<TrustedKey> trusted;
};

} // namespace Tz
