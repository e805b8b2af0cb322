// Reading hash lists, trusted keys and bounded entries: the readers on bytes.
#include "rawscan/integrity/HashText.h"
#include "rawscan/integrity/IntegrityInternals.h"

#include "host/testkit/LogCapture.h"
#include "support/SigningFixtures.h"

#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

using namespace Tz;
using host::testkit::LogCapture;

namespace {

// As long as a SHA-256 digest in hex. The reader does not check that: the rows show it taking
// "garbage" as a hash too.
const std::string H(64, 'A');

// Turns the records into plain pairs that can be compared and printed, with the names as UTF-8.
std::vector<std::pair<std::string, std::string>> plain(const std::vector<HashListRecord>& records)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : records)
        out.emplace_back(r.hash, r.name.toUtf8());
    return out;
}

} // namespace

// A line is split at its first " *": the hash stands before it, the name after it. One CR at the
// end is dropped, and a line that is then empty ends the list even if more follow. A line without
// the marker goes into the hash as a whole and has an empty name, so callers have to expect such
// records.
TEST(HashList, LinesToRecords)
{
    using Records = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        // "hash *a *b" gives the name "a *b", since later markers belong to the name; "a\r\r"
        // keeps one of its two CRs.
        std::string text;
        Records records;
    } rows[] = {
        {"one line", H + " *Parameters\\Scan0\n", {{H, "Parameters\\Scan0"}}},
        {"no final line end", H + " *a\n" + H + " *b", {{H, "a"}, {H, "b"}}},
        {"CR LF", H + " *a\r\n" + H + " *b\r\n", {{H, "a"}, {H, "b"}}},
        {"only one CR goes", H + " *a\r\r\n", {{H, "a\r"}}},
        {"blanks in the name", H + " *Pictures/Cam 1.jpg\n", {{H, "Pictures/Cam 1.jpg"}}},
        {"the first marker splits", H + " *a *b\n", {{H, "a *b"}}},
        {"an empty line ends the list", H + " *a\n\n" + H + " *b\n", {{H, "a"}}},
        {"a CR-only line ends it too", H + " *a\r\n\r\n" + H + " *b\n", {{H, "a"}}},
        {"no marker: no name", "garbage\n" + H + " *b\n", {{"garbage", ""}, {H, "b"}}},
        {"a blank without asterisk", H + " a\n", {{H + " a", ""}}},
        {"empty", "", {}},
        {"starts empty", "\n" + H + " *a\n", {}},
        {"a NUL in the name", H + " *a" + std::string(1, '\0') + "b\n", {{H, std::string("a\0b", 3)}}},
    };
    for (const auto& r : rows) {
        // The view carries its length, so the row with a NUL in the name is not cut short. The
        // same rows then go through the stream overload, which must agree.
        EXPECT_EQ(plain(readHashList(std::string_view(r.text))), r.records) << r.name;
        std::istringstream in(r.text);
        EXPECT_EQ(plain(readHashList(in)), r.records) << r.name << " (stream)";
    }
}

// The digest comes as 64 upper-case hex digits, so a comparison with lower-case text would fail.
// An empty stream has a digest of its own and is not an error.
TEST(HashList, HashTextOfAStreamMatchesTheStandardVectors)
{
    CryptoPP::SHA256 hash;
    std::istringstream abc("abc");
    EXPECT_EQ(calcHashStringOfStream(abc, hash), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    std::istringstream empty("");
    EXPECT_EQ(calcHashStringOfStream(empty, hash), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // The object is reused: a second run starts afresh.
    std::istringstream again("abc");
    EXPECT_EQ(calcHashStringOfStream(again, hash), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(HashList, HashesAcrossTheReadBlockMatchOneUpdate)
{
    // Sizes around the 64 KiB read block, in an order that has a short file follow a long one
    // through the same thread's block.
    CryptoPP::SHA256 hash;
    // 65537 bytes fill one block and leave a single byte for the next, 65536 end exactly on a
    // block, and 200000 take three blocks and 3392 bytes.
    for (size_t n : {size_t(0), size_t(65536) + 1, size_t(1), size_t(65535), size_t(65536), size_t(200000), size_t(3)}) {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i)
            bytes[i] = char((i * 131 + n) & 0xFF);
        CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
        // The reference is a fresh hash object over the whole buffer at once, without blocks.
        CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), n);
        std::istringstream in(bytes);
        EXPECT_EQ(calcHashStringOfStream(in, hash), hashTextOf(digest, sizeof digest)) << n << " bytes";
    }
}

// The cap is inclusive: 4096 bytes pass and 4097 give no value at all, not a shortened one. An
// empty stream succeeds, so callers can tell "empty" from "refused".
TEST(HashList, BoundedReadsStopAtTheCapAndAtErrors)
{
    std::istringstream small(std::string(4096, 'x'));
    ASSERT_TRUE(readSignatureBytes(small));
    std::istringstream large(std::string(4097, 'x'));
    EXPECT_FALSE(readSignatureBytes(large));
    std::istringstream none("");
    ASSERT_TRUE(readSignatureBytes(none));

    // A stream whose reads fail part-way gives nothing rather than what it had, and ends.
    struct FailingBuf : std::streambuf {
        int calls = 0;
        int_type underflow() override
        {
            // Three calls deliver a byte each and the fourth throws. Stream reads catch this and
            // set badbit, so the reader has to look at the state to tell it from a normal end.
            if (++calls > 3)
                throw std::runtime_error("device gone");
            // Static because the stream keeps pointing at it after the function has returned.
            static char c = 'x';
            // A read area of one byte makes every byte cost a call, which is what lets the failure
            // come after three.
            setg(&c, &c, &c + 1);
            return 'x';
        }
    } buf;
    std::istream failing(&buf);
    // The limit of one mebibyte is far above the three bytes delivered, so the refusal comes from
    // the error.
    EXPECT_FALSE(readBoundedBytes(failing, 1 << 20));
}

// Separates two kinds of failure: a text without both markers is passed over silently, while one
// with markers but bad content logs an entry.
TEST(TrustedKeys, PemTexts)
{
    KELVO_REQUIRE_TEST_KEYS();
    const std::string pem = kelvo::test::readText(kelvo::test::keyFile("other", ".pub.pem"));
    LogCapture log;
    EXPECT_TRUE(createPublicKey(pem));
    // CR LF line breaks and text around the markers do not matter.
    std::string crlf;
    // Rebuilds the text with CR LF in place of each LF.
    for (char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(createPublicKey(crlf));
    EXPECT_TRUE(createPublicKey("comment\n" + pem + "trailer"));
    EXPECT_TRUE(log.records().empty());

    // Without markers: skipped quietly.
    const size_t begin = pem.find('\n') + 1;
    // The Base64 lines alone, from behind the first line to the end marker. Content that would
    // make a valid key is still not enough without markers.
    const std::string body = pem.substr(begin, pem.find("-----END") - begin);
    EXPECT_FALSE(createPublicKey(body));
    EXPECT_FALSE(createPublicKey("-----BEGIN PUBLIC KEY-----\n" + body));
    EXPECT_TRUE(log.records().empty());
    // Bad Base64 or bytes that are no key: one entry each.
    EXPECT_FALSE(createPublicKey("-----BEGIN PUBLIC KEY-----\n!!!! not base64 ****\n-----END PUBLIC KEY-----\n"));
    // AAAA is correct Base64 for three zero bytes, so decoding succeeds and reading the key fails.
    EXPECT_FALSE(createPublicKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
    // Again: a text that did not read is read anew and logs again.
    EXPECT_FALSE(createPublicKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
    const auto records = log.records();
    // The three marked texts account for one entry each; the unmarked ones before them added none.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, 1);
        EXPECT_TRUE(r.text.startsWith(Kr_1_1::String(L"CryptoPP public key creation failed with error type ")));
    }
}

// Reading must give the right key whether or not the text was read before. Two keys alternate in
// blocks, so a result handed out for the wrong text would show as a wrong modulus.
TEST(TrustedKeys, AKeyReadAgainIsTheSameKey)
{
    KELVO_REQUIRE_TEST_KEYS();
    // More texts than are kept, each read twice, the first again at the end: every read gives
    // the key the text holds.
    std::vector<std::string> pems;
    // Two keys with nine variants each make 18 texts. The added line before the marker changes the
    // text but not the key in it.
    for (const char* name : {"other", "signer"})
        for (const std::string& around : {std::string(), std::string("a\n"), std::string("b\n"), std::string("c\n"),
                                          std::string("d\n"), std::string("e\n"), std::string("f\n"),
                                          std::string("g\n"), std::string("h\n")})
            pems.push_back(around + kelvo::test::readText(kelvo::test::keyFile(name, ".pub.pem")));
    // Repeats the first text after 17 others, which brings the list to 19.
    pems.push_back(pems.front());
    // The reference: the private key's numbers, from its own file.
    const auto privateKey = [](const char* name) {
        const std::vector<char> der = kelvo::test::readBytes(kelvo::test::keyFile(name, ".pk8.der"));
        CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size(), true);
        CryptoPP::RSA::PrivateKey key;
        key.Load(source);
        return key;
    };
    const CryptoPP::RSA::PrivateKey other = privateKey("other"), signer = privateKey("signer");
    const std::string otherPem = kelvo::test::readText(kelvo::test::keyFile("other", ".pub.pem"));
    // The second pass meets all texts again, 38 reads in total.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& pem : pems) {
            const std::optional<CryptoPP::RSA::PublicKey> key = createPublicKey(pem);
            ASSERT_TRUE(key);
            // The extra text stands only in front, so the original PEM is contained unchanged and
            // tells which key to expect.
            const CryptoPP::RSA::PrivateKey& expected = pem.find(otherPem) != std::string::npos ? other : signer;
            // Modulus and public exponent together are the whole RSA public key, so equality of
            // both is equality of the keys.
            EXPECT_EQ(key->GetModulus(), expected.GetModulus());
            EXPECT_EQ(key->GetPublicExponent(), expected.GetPublicExponent());
        }
    }
}
