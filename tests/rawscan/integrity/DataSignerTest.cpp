// The data signer against openssl's RSA-PSS (SHA-1, salt as long as the digest).
#include "rawscan/integrity/DataSigner.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvo::test;
using host::testkit::LogCapture;
using host::testkit::ServiceScope;
using Tz::DataSigner;
using Tz::SignerSettings;

// Checks both directions, because a mistake shared by our signing and verifying would cancel out
// in a round trip. Two key sizes show that the signature length follows the key.
TEST(DataSigner, OpensslAcceptsOursAndWeAcceptOpenssls)
{
    KELVO_REQUIRE_TEST_KEYS();
    TempFolder tmp;
    // One mebibyte from a fixed seed, so a failure can be repeated.
    const std::vector<char> message = randomBytes(1 << 20, 1);
    writeBytes(tmp.path() / "msg", message);
    // An RSA signature is as long as the modulus: 256 bytes for 2048 bits, 128 for 1024. Only the
    // first pair spells out its type, as the list takes its element type from there.
    for (const auto& [key, length] : {std::pair<std::string, size_t>{"signer", 256}, {"signer1024", 128}}) {
        // DataSigner's functions take no key; they find it in the settings installed here. The
        // scope has to cover signing and verifying.
        ServiceScope<SignerSettings> settings(makeSignerSettings(key));
        std::vector<char> signature;
        ASSERT_TRUE(DataSigner::createSignature(signature, message)) << key;
        EXPECT_EQ(signature.size(), length) << key;
        writeBytes(tmp.path() / "sig", signature);
        EXPECT_TRUE(opensslVerifies(tmp.path() / "msg", tmp.path() / "sig", keyFile(key, ".pub.pem"))) << key;

        ASSERT_TRUE(opensslSign(tmp.path() / "msg", tmp.path() / "theirs", keyFile(key, ".pem"))) << key;
        EXPECT_TRUE(DataSigner::verifySignature(readBytes(tmp.path() / "theirs"), message)) << key;
        // Another key's signature is refused.
        ASSERT_TRUE(opensslSign(tmp.path() / "msg", tmp.path() / "other", keyFile("other", ".pem")));
        // The signature is well formed and covers the right message; only the key differs.
        EXPECT_FALSE(DataSigner::verifySignature(readBytes(tmp.path() / "other"), message)) << key;
    }
}

TEST(DataSigner, RandomisedSignaturesAndTamperingWithoutLog)
{
    KELVO_REQUIRE_TEST_KEYS();
    // Verification from the public PEM alone, and from the half derived from the private key.
    for (const bool withPublicPem : {true, false}) {
        ServiceScope<SignerSettings> settings(makeSignerSettings("signer", {}, withPublicPem));
        // A message of no bytes can be signed and verified like others.
        const std::vector<char> empty;
        std::vector<char> emptySig;
        ASSERT_TRUE(DataSigner::createSignature(emptySig, empty));
        EXPECT_TRUE(DataSigner::verifySignature(emptySig, empty));

        const std::vector<char> message = randomBytes(1000, 2);
        std::vector<char> a, b;
        ASSERT_TRUE(DataSigner::createSignature(a, message));
        ASSERT_TRUE(DataSigner::createSignature(b, message));
        // PSS mixes a random salt into each signature, so the same message gives different bytes.
        // Tests therefore cannot compare a signature with a stored one.
        EXPECT_NE(a, b);
        EXPECT_TRUE(DataSigner::verifySignature(a, message));
        EXPECT_TRUE(DataSigner::verifySignature(b, message));

        // Starts after the valid signatures, so it sees only the refusals.
        LogCapture log;
        std::vector<char> flipped = a;
        // One changed bit with the length kept, so the refusal cannot come from the size.
        flipped[17] ^= 0x01;
        EXPECT_FALSE(DataSigner::verifySignature(flipped, message));
        std::vector<char> longer = message;
        longer.push_back('x');
        EXPECT_FALSE(DataSigner::verifySignature(a, longer));
        EXPECT_FALSE(DataSigner::verifySignature({}, message));
        // A signature that does not match is an ordinary answer, not an error, and leaves the log
        // empty.
        EXPECT_TRUE(log.records().empty());
    }
    // A verifying installation: public key only.
    auto publicOnly = makeSignerSettings("signer");
    std::vector<char> sig;
    {
        ServiceScope<SignerSettings> settings(publicOnly);
        ASSERT_TRUE(DataSigner::createSignature(sig, {'a'}));
    }
    // The private half goes only after the signature has been made and the first scope has ended.
    // From here on verifying works and signing does not.
    publicOnly->pkcs8Der.clear();
    ServiceScope<SignerSettings> settings(publicOnly);
    EXPECT_TRUE(DataSigner::verifySignature(sig, {'a'}));
    LogCapture log;
    std::vector<char> none;
    EXPECT_FALSE(DataSigner::createSignature(none, {'a'}));
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"No signing key configured"),
                              Kr_1_1::String(L"Tz::DataSigner::createSignature")));
}

// Without a usable key both functions return false instead of throwing, and each call logs once at
// level 1.
TEST(DataSigner, BadOrMissingKeyFailsWithOneEntry)
{
    const std::vector<char> message{'m'};
    {
        ServiceScope<SignerSettings> none(nullptr);
        LogCapture log;
        std::vector<char> sig;
        EXPECT_FALSE(DataSigner::createSignature(sig, message));
        EXPECT_FALSE(DataSigner::verifySignature(sig, message));
        // One entry from the signing call and one from the verifying call.
        EXPECT_EQ(log.count(1), 2u);
        EXPECT_TRUE(log.find(Kr_1_1::String(L"No signing key configured")));
    }
    auto garbage = std::make_shared<SignerSettings>();
    // Random bytes have no valid key structure, so loading fails inside the crypto library, a
    // different path from having no key.
    const std::vector<char> bytes = randomBytes(100, 3);
    garbage->pkcs8Der.assign(bytes.begin(), bytes.end());
    ServiceScope<SignerSettings> settings(garbage);
    LogCapture log;
    std::vector<char> sig{'k', 'e', 'p', 't'};
    EXPECT_FALSE(DataSigner::createSignature(sig, message));
    const auto records = log.records();
    // Must hold before the first record is looked at.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 1);
    // Only the beginning is compared, as the error type behind it is the library's.
    EXPECT_TRUE(records[0].text.startsWith(Kr_1_1::String(L"CryptoPP signature creation failed with error type ")))
        << records[0].text.toUtf8();
    EXPECT_EQ(records[0].function, Kr_1_1::String(L"Tz::DataSigner::createSignature"));
    // Empties the log so that the next count covers the verification alone.
    log.clear();
    EXPECT_FALSE(DataSigner::verifySignature(sig, message));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.records()[0].text.startsWith(Kr_1_1::String(L"CryptoPP signature verification failed")));
}

// All threads use the one installed key at the same time, each with its own message.
TEST(DataSigner, SignsAndVerifiesOnSeveralThreads)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings("signer1024"));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::vector<char> message = randomBytes(5000, 100 + t);
            for (int i = 0; i < 5; ++i) {
                std::vector<char> sig;
                if (DataSigner::createSignature(sig, message) && DataSigner::verifySignature(sig, message))
                    ++good;
            }
        });
    // Joining comes before the count is read and before the settings go out of scope.
    for (auto& t : threads)
        t.join();
    // 4 threads with 5 rounds each; one failed signature or verification would leave the count
    // below 20.
    EXPECT_EQ(good.load(), 20);
}
