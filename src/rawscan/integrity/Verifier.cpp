/*
 * Checks RSA-PSS signatures with a verifier picked once, at construction, by the key's hash.
 * Copies of a Verifier share that object, which is const.
 */
#include "rawscan/integrity/Verifier.h"

#include "rawscan/integrity/SigningKeys.h"

#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

namespace Tz {

Verifier::Verifier(const CryptoPP::RSA::PublicKey& key, SignerSettings::HashAlg hash)
{
    // PSS uses this hash for the message digest and for its mask, so a signature made with the
    // other one does not verify.
    if (hash == SignerSettings::HashAlg::SHA256)
        verifier_ = std::make_shared<CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Verifier>(key);
    else
        verifier_ = std::make_shared<CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA1>::Verifier>(key);
}

bool Verifier::verify(const std::vector<char>& message, const std::vector<char>& signature) const
{
    if (!verifier_)
        return false;
    return verifier_->VerifyMessage(bytesOf(message), message.size(), bytesOf(signature), signature.size());
}

std::vector<Verifier> makeVerifiers(const std::vector<SignerSettings::TrustedKey>& trusted)
{
    std::vector<Verifier> verifiers;
    // A skipped key leaves no gap: if the second of three cannot be read, the result has two
    // verifiers and index 1 is the third key.
    for (const SignerSettings::TrustedKey& entry : trusted) {
        if (std::optional<CryptoPP::RSA::PublicKey> key = createPublicKey(entry.pem))
            verifiers.emplace_back(*key, entry.hashAlg);
    }
    return verifiers;
}

} // namespace Tz
