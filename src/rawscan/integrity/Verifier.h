#pragma once
// The verifiers of hash list signatures: one RSA-PSS verifier per trusted key, each with the
// hash of its key's scheme.
#include "host/services/SignerSettings.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/rsa.h>

#include <memory>
#include <vector>

namespace Tz {

class Verifier {
public:
    // Holds no verifier: verify is always false.
    Verifier() = default;
    Verifier(const CryptoPP::RSA::PublicKey& key, SignerSettings::HashAlg hash);

    bool verify(const std::vector<char>& message, const std::vector<char>& signature) const;

private:
    std::shared_ptr<const CryptoPP::PK_Verifier> verifier_;
};

// A verifier for every trusted key that can be made, in order; keys that cannot be made are
// skipped (see createPublicKey).
std::vector<Verifier> makeVerifiers(const std::vector<SignerSettings::TrustedKey>& trusted);

} // namespace Tz
