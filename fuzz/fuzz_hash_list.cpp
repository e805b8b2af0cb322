// The integrity readers on bytes: hash lists, trusted keys as PEM text and signature files.
//
// Input: one byte, then the bytes. The byte modulo 3 picks the reader:
//   0  readHashList, over the bytes and over a stream of them
//   1  createPublicKey
//   2  readSignatureBytes
//
// Checked: both hash list readers give the same records, no more than the lines; a record's
// hash holds no line end and no " *"; a key that is made has at most MAX_RSA_KEY_BITS and its
// encoding makes the same key again; a signature file is taken whole exactly when it is small
// enough.
#include "FuzzTarget.h"

#include "rawscan/integrity/IntegrityInternals.h"
#include "rawscan/integrity/RawScanVerification.h"
#include "support/CryptoKeys.h"
#include "support/RawFolderBuilder.h"
#include "support/SigningFixtures.h"

#include "host/model/Models.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::string randomText(size_t n, uint32_t seed)
{
    const std::vector<char> b = kelvo::test::randomBytes(n, seed);
    return std::string(b.begin(), b.end());
}

void checkHashList(std::string_view bytes)
{
    const std::vector<Tz::HashListRecord> fromBytes = Tz::readHashList(bytes);
    std::istringstream in{std::string(bytes)};
    const std::vector<Tz::HashListRecord> fromStream = Tz::readHashList(in);
    KELVO_FUZZ_CHECK(fromBytes.size() == fromStream.size());
    KELVO_FUZZ_CHECK(fromBytes.size() <= size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    for (size_t k = 0; k < fromBytes.size(); ++k) {
        const Tz::HashListRecord& r = fromBytes[k];
        KELVO_FUZZ_CHECK(r.hash == fromStream[k].hash);
        KELVO_FUZZ_CHECK(r.name.wstr() == fromStream[k].name.wstr());
        KELVO_FUZZ_CHECK(r.hash.find('\n') == std::string::npos);
        KELVO_FUZZ_CHECK(r.hash.find(" *") == std::string::npos);
    }
}

void checkPublicKey(const std::string& text)
{
    const std::optional<CryptoPP::RSA::PublicKey> key = Tz::createPublicKey(text);
    if (!key)
        return;
    KELVO_FUZZ_CHECK(key->GetModulus().BitCount() <= Tz::MAX_RSA_KEY_BITS);
    const std::optional<CryptoPP::RSA::PublicKey> again = Tz::createPublicKey(kelvo::test::publicKeyPem(*key));
    KELVO_FUZZ_CHECK(again && again->GetModulus() == key->GetModulus() &&
                     again->GetPublicExponent() == key->GetPublicExponent());
}

void checkSignatureFile(const std::string& bytes)
{
    std::istringstream in(bytes);
    const std::optional<std::vector<char>> read = Tz::readSignatureBytes(in);
    KELVO_FUZZ_CHECK(read.has_value() == (bytes.size() <= Tz::MAX_SIGNATURE_BYTES));
    if (read)
        KELVO_FUZZ_CHECK(std::string(read->begin(), read->end()) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        checkHashList(bytes);
        break;
    case 1:
        checkPublicKey(bytes);
        break;
    default:
        checkSignatureFile(bytes);
        break;
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    namespace fs = std::filesystem;
    const auto add = [&](const std::string& name, int mode, std::string_view bytes) {
        seeds.add(name, std::string(1, char(mode)) + std::string(bytes));
    };

    // Hash lists of a small format-2 folder as the sha256sum script writes them, in each of its
    // forms, with their signatures (the script signs with openssl when a key is given).
    const fs::path folder = fs::temp_directory_path() / ("kelvo-hash-list-seeds-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    {
        kelvo::test::RawFolderBuilder b(folder);
        b.dataStream(2, 0, randomText(3000, 1)).dataStream(2, 1, "x").version("2.5");
        b.entry(L"Parameters\\ScanStart", "{\"a\": 1}").entry(L"Pictures\\Cam 1.jpg", randomText(200, 2));
    }
    kelvo::test::FixedRandom rng;
    const CryptoPP::RSA::PrivateKey signer = kelvo::test::makeRsaKey(rng, 1024);
    const fs::path keyFile = folder.parent_path() / (folder.filename().string() + ".pem");
    kelvo::test::writeBytes(keyFile, kelvo::test::privateKeyPem(signer));
    const struct {
        const char* name;
        std::string options;
    } forms[] = {
        {"plain", ""}, {"lower", "--lower"}, {"backslash", "--backslash"}, {"crlf", "--crlf"},
    };
    int made = 0;
    for (const auto& f : forms) {
        if (kelvo::test::makeHashList(folder, f.options + " -k " + kelvo::test::quote(keyFile)) != 0)
            continue;
        add(std::string("list_") + f.name, 0, kelvo::test::readText(folder / "HashList"));
        const std::vector<char> sig = kelvo::test::readBytes(folder / "HashList.sig");
        add(std::string("sig_") + f.name, 2, std::string_view(sig.data(), sig.size()));
        ++made;
    }
    fs::remove_all(folder);
    fs::remove(keyFile);
    if (made == 0)
        std::fprintf(stderr, "fuzz_hash_list: no hash list made (sh, sha256sum or openssl missing)\n");
    const std::string h(64, 'A');
    add("list_edges", 0, h + " *a b\r\n" + h + " a\nno marker\n\n" + h + " *after the end\n");
    add("sig_too_large", 2, std::string(Tz::MAX_SIGNATURE_BYTES + 1, 'S'));

    // Public keys: the signer's, a 2048-bit one, and near misses.
    CryptoPP::RSA::PublicKey pub(signer);
    add("key_1024", 1, kelvo::test::publicKeyPem(pub));
    const std::string pem2048 = kelvo::test::publicKeyPem(CryptoPP::RSA::PublicKey(kelvo::test::makeRsaKey(rng, 2048)));
    add("key_2048", 1, pem2048);
    add("key_text_around", 1, "trusted:\n" + pem2048 + "trailing text\n");
    add("key_bad_base64", 1, "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n");
    add("key_no_end", 1, pem2048.substr(0, pem2048.size() / 2));
}
