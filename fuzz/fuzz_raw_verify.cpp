// The verification of a raw scan folder of format 1 whose hash list (M57), hash list
// signature (M57.sig) and version-1 signature (M1\1\M52) come from the input: verifyScan and
// verifySignatureV1 on a folder storage.
//
// Input: a flags byte (bit 0 no M57, bit 1 no M57.sig, bit 2 no M52, bit 3 verifySignatureV1
// instead of verifyScan: one of them per input, each about as costly as the fuzzer's own work),
// the sizes of M57 and of M57.sig as 16-bit little-endian numbers (cut to what is left), then
// M57, M57.sig and M52.
//
// The keys are made at start-up: the signer's (format-1 signatures) and a trusted key of the
// hash lists. The folder's own files are fixed; the seeds hold their genuine list and
// signatures.
//
// Checked: the statuses are among the documented ones; without a list the status is 4 and
// the signature unchecked; a signature is accepted only for the genuine bytes, with the
// genuine signature's value (nothing else can be signed without the keys).
//
// The folder is built on disk once and read into memory entries; the inputs never touch the
// disk.
#include "FuzzTarget.h"

#include "rawscan/integrity/DataSigner.h"
#include "rawscan/integrity/HashText.h"
#include "rawscan/integrity/IntegrityPaths.h"
#include "rawscan/integrity/RawScanVerification.h"
#include "rawscan/integrity/ScanEntries.h"
#include "rawscan/integrity/V1Selection.h"
#include "support/CryptoKeys.h"
#include "support/RawFolderBuilder.h"
#include "support/SigningFixtures.h"

#include "host/model/Models.h"
#include "host/services/ServiceLocator.h"
#include "host/services/SignerSettings.h"

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <tbb/global_control.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using kelvo::test::RawFolderBuilder;

namespace {

std::string randomText(size_t n, uint32_t seed)
{
    const std::vector<char> b = kelvo::test::randomBytes(n, seed);
    return std::string(b.begin(), b.end());
}

// The fixed folder, with the genuine integrity files of its content.
struct Folder {
    Tz::MemoryScanEntries entries;
    Tz::RawScanPaths paths = RawFolderBuilder::paths(1);
    std::wstring listEntry, listSigEntry, v1SigEntry;
    std::string list, listSig, v1Sig;
};

Folder* folder = nullptr;

std::string hashOfFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    CryptoPP::SHA256 hash;
    return Tz::calcHashStringOfStream(in, hash);
}

CryptoPP::Integer valueOf(const std::string& bytes)
{
    return CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

void put(const std::wstring& entry, bool absent, const std::string& bytes)
{
    if (absent)
        folder->entries.remove(entry);
    else
        folder->entries.put(entry, bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (folder)
        return 0;
    folder = new Folder;
    // The listed files are hashed as tasks; a few small ones per input are done sooner on this
    // thread than by waking the workers, whose spinning would take the other cores.
    static tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    const fs::path dir = fs::temp_directory_path() / ("kelvo-fuzz-raw-verify-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    RawFolderBuilder b(dir);
    const Tz::RawScanPaths& paths = folder->paths;
    b.entry(paths.getV1Key0StreamPath().wstring(), "root entry of the scan\n");
    b.entry(paths.getV1ParametersPath().wstring(), randomText(700, 57));
    b.dataStream(1, 0, randomText(12000, 33)).dataStream(1, 1, randomText(900, 34));
    b.entry(L"Pictures\\Cam 1.jpg", randomText(300, 35));
    folder->listEntry = paths.getHashListPath().wstring();
    folder->listSigEntry = paths.getSignaturePath().wstring();
    folder->v1SigEntry = Tz::integrity::v1SignaturePath().wstr();

    // The same keys in every run, so that the genuine signatures of the seeds verify. 1024 bits
    // keep every input cheap; the size changes nothing in the parsing.
    kelvo::test::FixedRandom rng;
    const CryptoPP::RSA::PrivateKey signer = kelvo::test::makeRsaKey(rng, 1024);
    const CryptoPP::RSA::PrivateKey lists = kelvo::test::makeRsaKey(rng, 1024);
    auto settings = std::make_shared<Tz::SignerSettings>();
    settings->pkcs8Der = kelvo::test::privateKeyDer(signer);
    settings->signingPublicKeyPem = kelvo::test::publicKeyPem(CryptoPP::RSA::PublicKey(signer));
    settings->trusted = {{kelvo::test::publicKeyPem(CryptoPP::RSA::PublicKey(signer)), Tz::SignerSettings::HashAlg::SHA1},
                         {kelvo::test::publicKeyPem(CryptoPP::RSA::PublicKey(lists)), Tz::SignerSettings::HashAlg::SHA256}};
    Tz::ServiceLocator::instance().registerService<Tz::SignerSettings>(settings);

    // The genuine hash list: every file, sorted, with '\' between the folders.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string listed = n;
        std::replace(listed.begin(), listed.end(), '/', '\\');
        folder->list += hashOfFile(dir / n) + " *" + listed + "\n";
        std::ifstream in(dir / n, std::ios::binary);
        KELVO_FUZZ_CHECK(folder->entries.put(Kr_1_1::String(listed), std::string(std::istreambuf_iterator<char>(in), {})));
    }
    CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer listSigner(lists);
    CryptoPP::StringSource(folder->list, true,
                           new CryptoPP::SignerFilter(rng, listSigner, new CryptoPP::StringSink(folder->listSig)));
    // The version-1 signature made here with the signer's scheme (RSA-PSS, SHA-1, salt 20), so
    // that it is the same in every run; the signer's own check must accept it.
    const std::vector<char> selection = Tz::collectV1Selection(folder->entries, paths);
    KELVO_FUZZ_CHECK(selection == Tz::collectV1Selection(b.str(), paths));
    fs::remove_all(dir);
    CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA1>::Signer v1Signer(signer);
    CryptoPP::StringSource(std::string(selection.begin(), selection.end()), true,
                           new CryptoPP::SignerFilter(rng, v1Signer, new CryptoPP::StringSink(folder->v1Sig)));
    KELVO_FUZZ_CHECK(Tz::DataSigner::verifySignature(std::vector<char>(folder->v1Sig.begin(), folder->v1Sig.end()),
                                                     selection));
    host::clearLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    size_t rest = size - 5;
    const size_t listSize = std::min<size_t>(data[1] | size_t(data[2]) << 8, rest);
    rest -= listSize;
    const size_t sigSize = std::min<size_t>(data[3] | size_t(data[4]) << 8, rest);
    const char* p = reinterpret_cast<const char*>(data + 5);
    const std::string list(p, listSize), listSig(p + listSize, sigSize),
        v1Sig(p + listSize + sigSize, rest - sigSize);
    const bool noList = flags & 1, noListSig = flags & 2, noV1Sig = flags & 4, v1Only = flags & 8;

    put(folder->listEntry, noList, list);
    put(folder->listSigEntry, noListSig, listSig);
    put(folder->v1SigEntry, noV1Sig, v1Sig);
    if (v1Only) {
        const int v1 = Tz::verifySignatureV1(folder->entries, folder->paths);
        KELVO_FUZZ_CHECK(v1 == 0 || v1 == 258);
        if (v1 == 0)
            KELVO_FUZZ_CHECK(!noV1Sig && valueOf(v1Sig) == valueOf(folder->v1Sig));
        host::clearLog();
        return 0;
    }
    const Tz::VerificationResult r = Tz::verifyScan(folder->entries, folder->paths, nullptr);
    KELVO_FUZZ_CHECK(r.status == 0 || (r.status >= 3 && r.status <= 6));
    KELVO_FUZZ_CHECK(r.signatureStatus == 0 || r.signatureStatus == 1 || r.signatureStatus == 2 ||
                     r.signatureStatus == 5 || r.signatureStatus == 6);
    KELVO_FUZZ_CHECK(r.problems.size() <= Tz::VerificationResult::MAX_PROBLEMS && r.problems.size() <= r.problemCount);
    if (noList)
        KELVO_FUZZ_CHECK(r.status == 4 && r.signatureStatus == 1);
    if (r.signatureStatus == 0)
        KELVO_FUZZ_CHECK(list == folder->list && valueOf(listSig) == valueOf(folder->listSig));
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    LLVMFuzzerInitialize(nullptr, nullptr);
    const auto add = [&](const std::string& name, uint8_t flags, const std::string& list, const std::string& sig,
                         const std::string& v1) {
        std::string s(1, char(flags));
        s += char(list.size() & 0xFF);
        s += char(list.size() >> 8);
        s += char(sig.size() & 0xFF);
        s += char(sig.size() >> 8);
        seeds.add(name, s + list + sig + v1);
        // The same files for the version-1 signature.
        s[0] = char(flags | 8);
        seeds.add(name + "_v1", s + list + sig + v1);
    };
    const std::string& list = folder->list;
    add("genuine", 0, list, folder->listSig, folder->v1Sig);
    add("no_files", 7, "", "", "");
    add("no_signatures", 6, list, "", "");
    std::string changed = list;
    changed[0] = changed[0] == 'A' ? 'B' : 'A';
    add("changed_hash", 0, changed, folder->listSig, folder->v1Sig);
    // Lower-case hash texts, names unchanged.
    std::string lower = list;
    for (size_t line = 0; line < lower.size(); line = lower.find('\n', line) + 1) {
        for (size_t k = line; k < line + 64 && k < lower.size(); ++k)
            lower[k] = char(std::tolower(static_cast<unsigned char>(lower[k])));
        if (lower.find('\n', line) == std::string::npos)
            break;
    }
    add("lower_case", 0, lower, folder->listSig, folder->v1Sig);
    std::string slashes = list, crlf;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    add("slashes", 0, slashes, folder->listSig, "");
    for (char c : list)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    add("crlf", 0, crlf, folder->listSig, folder->v1Sig);
    const std::string h(64, 'A');
    add("refused_names", 0,
        h + " *../outside.bin\n" + h + " */etc/passwd\n" + h + " *C:\\x\n" + h + " *\\\\server\\share\n" + h + " *M1\n",
        "", "");
    // One signature too large at a time, within the run's MAX_LEN of 5000 bytes.
    add("signature_too_large", 0, list, std::string(Tz::MAX_SIGNATURE_BYTES + 1, 'S'), folder->v1Sig);
    add("v1_signature_too_large", 0, list, folder->listSig, std::string(Tz::MAX_SIGNATURE_BYTES + 1, 'S'));
}
