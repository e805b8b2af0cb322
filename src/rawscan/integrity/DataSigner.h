#pragma once
// The signer of raw scan data: RSA-PSS with SHA-1 (MGF1 with SHA-1, a random 20-byte salt)
// under the signing key of the host's SignerSettings service. Signatures are raw bytes, as
// long as the key's modulus.
//
// It keeps no state: every call takes the settings, decodes the key and makes its own
// random generator, so calls may run on any thread at the same time.
#include <vector>

namespace Tz {

class DataSigner {
public:
    // Signs `message`; false (and logged) without a signing key or when the key or the signer
    // fails. `signature` holds the signature only on success.
    static bool createSignature(std::vector<char>& signature, const std::vector<char>& message);
    // True when `signature` is a valid signature of `message` under the signing key's public
    // half: the configured public key when the settings hold one, else the half derived from
    // the private key.
    static bool verifySignature(const std::vector<char>& signature, const std::vector<char>& message);
};

} // namespace Tz
