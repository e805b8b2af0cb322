#pragma once
// Keys and shell helpers of the signing and verification tests. The keys are made at test
// time by make_test_keys.sh (the CTest fixture "signing_keys") into the build tree: signer
// (2048 bits), signer1024, other and untrusted, each NAME.pem, NAME.pk8.der, NAME.pub.pem.
#include "host/services/SignerSettings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::test {

std::filesystem::path testKeysDir();
// True when the keys exist (made now when openssl is there and the fixture did not run).
bool testKeysAvailable();
// testKeysDir() / (name + suffix), e.g. keyFile("other", ".pem").
std::string keyFile(const std::string& name, const char* suffix);

#define KELVO_REQUIRE_TEST_KEYS()                                                                                  \
    do {                                                                                                           \
        if (!::kelvo::test::testKeysAvailable())                                                                   \
            GTEST_SKIP() << "no test keys: openssl is not available";                                              \
    } while (0)

// Settings with `signer`'s private key (and its public PEM when asked) and the trusted keys
// given as (key name, hash).
std::shared_ptr<Tz::SignerSettings>
makeSignerSettings(const std::string& signer = "signer",
                   const std::vector<std::pair<std::string, Tz::SignerSettings::HashAlg>>& trusted =
                       {{"signer", Tz::SignerSettings::HashAlg::SHA1}, {"other", Tz::SignerSettings::HashAlg::SHA256}},
                   bool withPublicPem = true);

std::string readText(const std::filesystem::path& p);
std::vector<char> readBytes(const std::filesystem::path& p);
void writeBytes(const std::filesystem::path& p, std::string_view bytes);
void writeBytes(const std::filesystem::path& p, const std::vector<char>& bytes);
// Random bytes of a fixed seed.
std::vector<char> randomBytes(size_t n, uint32_t seed);
// XORs the byte at `offset` with `mask`.
void flipByte(const std::filesystem::path& p, uint64_t offset, uint8_t mask = 0xFF);

// The shell's exit status (-1 when it did not exit).
int shell(const std::string& command);
// Single-quoted for the shell.
std::string quote(const std::filesystem::path& p);
// `openssl dgst -ALG -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify PUB
// -signature SIG MSG` succeeds.
bool opensslVerifies(const std::filesystem::path& message, const std::filesystem::path& signature,
                     const std::string& publicPem, const char* alg = "sha1");
// The same scheme's -sign, into `signature`.
bool opensslSign(const std::filesystem::path& message, const std::filesystem::path& signature,
                 const std::string& privatePem, const char* alg = "sha1");

// tests/support/make_hash_list.sh with the given options over the folder.
int makeHashList(const std::filesystem::path& folder, const std::string& options);

} // namespace kelvo::test
