#pragma once
// The signer's key settings of the command-line host: a JSON file
//   {"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem",
//    "trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-1"},
//                                {"key": "other.pub.pem", "hash": "SHA-256"}]}
// with key files named relative to it. Every field may be left out; key bytes are never
// printed or logged.
#include "host/services/SignerSettings.h"

#include <memory>
#include <string>

namespace kelvo::cli {

// Throws InputError when the file or a key file it names cannot be read or is malformed.
std::shared_ptr<Tz::SignerSettings> readSignerSettings(const std::string& path);

// Registers the settings as the host's SignerSettings service while it lives.
class SignerSettingsRegistration {
public:
    explicit SignerSettingsRegistration(std::shared_ptr<Tz::SignerSettings> settings);
    ~SignerSettingsRegistration();
    SignerSettingsRegistration(const SignerSettingsRegistration&) = delete;
    SignerSettingsRegistration& operator=(const SignerSettingsRegistration&) = delete;

private:
    std::shared_ptr<Tz::SignerSettings> previous_;
};

} // namespace kelvo::cli
