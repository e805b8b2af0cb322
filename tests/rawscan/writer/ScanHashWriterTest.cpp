// The integrity files of a recording: hash list, overall hash, signature, earlier scans and
// sequence id, checked against sha256sum and openssl.
#include "rawscan/writer/ScanHashWriter.h"

#include "rawscan/integrity/RawScanVerification.h"
#include "scan/stores/Scan2DataR.h"

#include "host/scanner/ScannerParam.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ServiceScope.h"
#include "support/RawFolderBuilder.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cryptopp/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

using namespace Tz;
using namespace kelvo::test;
using host::testkit::LogCapture;
using host::testkit::ServiceScope;
using Kr_1_1::String;
namespace fs = std::filesystem;

namespace {

// Hashes with Crypto++ directly, so the cached digests come from the bytes themselves and not from
// the writer under test.
ScanHashWriter::Digest sha256Of(const std::vector<char>& bytes)
{
    ScanHashWriter::Digest d{};
    CryptoPP::SHA256().CalculateDigest(d.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return d;
}

// A recorded folder's files, and the digests a writer would have cached of its streams.
struct Recording {
    // Members are initialised in declaration order, and the builder needs the path of tmp, so tmp
    // has to stay first.
    TempFolder tmp;
    RawFolderBuilder builder{tmp.path()};
    // Keyed by the full entry name with backslashes, in the form the writer passes to the lookup.
    std::map<String, ScanHashWriter::Digest> cache;
    ScanHashWriter writer;

    Recording()
    {
        // The same buffers feed the folder entries and the cached digests, which is why both agree
        // with the files on disk.
        const std::vector<char> s0 = randomBytes(50000, 31), s1 = randomBytes(7000, 32), ros = randomBytes(300, 33);
        builder.dataStream(1, 0, std::string_view(s0.data(), s0.size()))
            .dataStream(1, 1, std::string_view(s1.data(), s1.size()))
            .entry(L"Scans\\1\\RosBridge", std::string_view(ros.data(), ros.size()))
            .entry(L"Scans\\1\\ScanParam", "parameters")
            .entry(L"Scans\\1\\ScanLog", "log text\n")
            .entry(L"Pictures\\Cam 1.jpg", "jpeg bytes")
            .entry(L"Root", "root");
        // Three of the seven entries get a cached digest. ScanParam, ScanLog, the picture and Root
        // have none, so the writer has to read those files itself.
        cache[String(L"Scans\\1\\DataStream0")] = sha256Of(s0);
        cache[String(L"Scans\\1\\DataStream1")] = sha256Of(s1);
        cache[String(L"Scans\\1\\RosBridge")] = sha256Of(ros);
        writer.setStoragePath(builder.str());
        // With the third switch false, createHash reports that hashing is not available. With the
        // first two false, it reports that hashing is disabled. Either way it returns 0 without
        // writing a list, so these tests need all three set.
        writer.setSwitches({true, true, true});
        // The lambda captures this, so a Recording must stay at its address while the writer holds
        // the lookup. It searches the map at call time, so a test can change a cached digest
        // between two runs. Returning false sends the writer to the file.
        writer.setDigestLookup([this](const String& entry, ScanHashWriter::Digest& d) {
            const auto it = cache.find(entry);
            if (it == cache.end())
                return false;
            d = it->second;
            return true;
        });
    }
    fs::path at(const char* name) const { return tmp.path() / name; }
};

// Returns what the command prints to standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers must check the text itself.
std::string shellOut(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    // A null pipe ends the loop before fread is reached. Otherwise it runs until fread returns 0,
    // and appending n bytes keeps a short last block exact.
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

// A final line feed adds no empty element, so the size equals the number of printed lines. Empty
// text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// "^[0-9A-F]{64} \*[^\r\n]+\n$" without std::regex (which trips GCC's warnings under ASan).
bool isHashListLine(const std::string& l)
{
    // The shortest valid line has 68 characters: 64 digits, a space and an asterisk, one name
    // character and the line feed. Testing the size first keeps back() and compare(64, ...) within
    // the string.
    if (l.size() < 68 || l.back() != '\n' || l.compare(64, 2, " *") != 0)
        return false;
    // Lower-case digits are rejected, although sha256sum itself prints them.
    for (size_t i = 0; i < 64; ++i)
        if (!std::isdigit(static_cast<unsigned char>(l[i])) && (l[i] < 'A' || l[i] > 'F'))
            return false;
    // Skips the 66-character prefix and leaves out the final line feed. For a line of 68
    // characters this is substr(66, 1), the single name character.
    return l.substr(66, l.size() - 67).find_first_of("\r\n") == std::string::npos;
}

// Runs the reading side over the folder, so a list counts as good when verifyScan accepts it and
// not merely when its text looks right.
bool verifies(const Recording& r)
{
    return verifyScan(r.builder.str(), RawFolderBuilder::paths(1), nullptr).verified();
}

} // namespace

TEST(ScanHashWriter, HashListOverallHashAndSignature)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings("signer", {{"signer", SignerSettings::HashAlg::SHA1}}));
    Recording r;
    LogCapture log;
    ASSERT_EQ(r.writer.createHash(), 0);

    const std::string list = readText(r.at("HashList"));
    std::vector<std::string> names;
    // getline removes the line feed, so it is put back for isHashListLine, which requires one.
    std::istringstream in(list);
    for (std::string l; std::getline(in, l);) {
        EXPECT_TRUE(isHashListLine(l + "\n")) << l;
        names.push_back(l.substr(66));
    }
    // The names must come in this sorted order with backslashes, and HashList, HashList.sha and
    // HashList.sig must not be among them.
    EXPECT_EQ(names, (std::vector<std::string>{"Pictures\\Cam 1.jpg", "Root", "Scans\\1\\DataStream0",
                                               "Scans\\1\\DataStream1", "Scans\\1\\RosBridge", "Scans\\1\\ScanLog",
                                               "Scans\\1\\ScanParam"}));
    // The shell's check of every line.
    const std::string check =
        shellOut("tr '\\\\' '/' < " + quote(r.at("HashList")) + " | (cd " + quote(r.tmp.path()) + " && sha256sum -c -)");
    // The list stores backslashes, which tr turned into slashes so that sha256sum can open the
    // files. Comparing the counts first matters: with no output at all, the loop below would pass
    // without checking anything.
    EXPECT_EQ(lines(check).size(), names.size()) << check;
    for (const std::string& l : lines(check))
        EXPECT_TRUE(l.ends_with(": OK")) << l;

    const std::string overall = readText(r.at("HashList.sha"));
    EXPECT_EQ(overall.size(), 64u);
    EXPECT_EQ(overall.find('\n'), std::string::npos);
    // sha256sum prints the digest, then the file name, so the first 64 characters are the digest.
    // It is in lower case and is raised to match the writer's upper-case form.
    std::string expected = shellOut("sha256sum " + quote(r.at("HashList"))).substr(0, 64);
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(overall, expected);
    EXPECT_EQ(r.writer.getOverallHash(), String(overall));
    EXPECT_TRUE(opensslVerifies(r.at("HashList"), r.at("HashList.sig"), keyFile("signer", ".pub.pem")));

    // Exactly the streams with a cached digest came from the cache.
    std::vector<std::string> cached;
    for (const auto& rec : log.records())
        if (rec.text.startsWith(String(L"Found cached hash for "))) {
            EXPECT_EQ(rec.level, 7);
            // The prefix "Found cached hash for " is 22 characters long, so the rest of the record
            // is the entry name.
            cached.push_back(rec.text.substr(22).toUtf8());
        }
    EXPECT_EQ(cached, (std::vector<std::string>{"Scans\\1\\DataStream0", "Scans\\1\\DataStream1", "Scans\\1\\RosBridge"}));
    EXPECT_TRUE(verifies(r));

    // A second run lists none of its own files and still verifies.
    ASSERT_EQ(r.writer.createHash(), 0);
    // The folder now also holds the integrity files of the first run. Listing one of them would
    // change this text.
    EXPECT_EQ(readText(r.at("HashList")), list);
    EXPECT_TRUE(verifies(r));

    // Without the cache (on-the-fly hashing off) every file is read: the same list.
    r.writer.setDigestLookup({});
    // Without clearing, the cache messages of the earlier runs would still be found below and the
    // last check would fail.
    log.clear();
    ASSERT_EQ(r.writer.createHash(), 0);
    EXPECT_EQ(readText(r.at("HashList")), list);
    EXPECT_FALSE(log.find(String(L"Found cached hash for ")));
}

TEST(ScanHashWriter, ACachedDigestNamesOneFileOnly)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    Recording r;
    // Shares its last name part with the cached Scans\1\DataStream0 but has other content. A
    // lookup by bare file name would give it the wrong digest.
    r.builder.entry(L"Anchor\\DataStream0", "another stream of the same name");
    ASSERT_EQ(r.writer.createHash(), 0);
    const std::string list = readText(r.at("HashList"));
    const std::string own = shellOut("sha256sum " + quote(r.at("Anchor/DataStream0"))).substr(0, 64);
    std::string upper = own;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(list.find(upper + " *Anchor\\DataStream0\n"), std::string::npos) << list;

    // A cached digest that is wrong shows in the list (the cache is trusted for its file).
    r.cache[String(L"Scans\\1\\DataStream0")][0] ^= 1;
    // The first digest byte now differs from the file's by one bit. createHash still succeeds
    // because it does not read a file that has a cached digest; verifyScan notices the difference
    // and returns status 6.
    ASSERT_EQ(r.writer.createHash(), 0);
    EXPECT_EQ(verifyScan(r.builder.str(), RawFolderBuilder::paths(1), nullptr).status, 6);
}

TEST(ScanHashWriter, SwitchesAndFailures)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    {
        Recording r;
        r.writer.setSwitches({true, true, false});
        LogCapture log;
        EXPECT_EQ(r.writer.createHash(), 0);
        EXPECT_TRUE(log.expectOne(7, String(L"Hashing is not available on this scanner model."),
                                  String(L"Tz::Scan2DataWriteInterf::createHash")));
        r.writer.setSwitches({false, false, true});
        EXPECT_EQ(r.writer.createHash(), 0);
        EXPECT_TRUE(log.expectOne(3, String(L"Hashing is disabled"), String(L"Tz::Scan2DataWriteInterf::createHash")));
        // The list of earlier scans obeys the same switches: it returns 0 and leaves no
        // PreviousHashLists file.
        EXPECT_EQ(r.writer.saveTenXHashList({}), 0);
        EXPECT_FALSE(fs::exists(r.at("HashList")));
        EXPECT_FALSE(fs::exists(r.at("PreviousHashLists")));
    }
    {
        // No signing key: the list and its hash stay, no signature.
        Recording r;
        ServiceScope<SignerSettings> none(nullptr);
        LogCapture log;
        // Signing comes last, so its failure gives 256 while the two files written before it
        // remain.
        EXPECT_EQ(r.writer.createHash(), 256);
        EXPECT_TRUE(log.find(String(L"Failed to generate signature for hash file")));
        EXPECT_TRUE(fs::exists(r.at("HashList")));
        EXPECT_TRUE(fs::exists(r.at("HashList.sha")));
        EXPECT_FALSE(fs::exists(r.at("HashList.sig")));
    }
    {
        CryptoPP::SHA256 hash;
        LogCapture log;
        // Failure is reported as an empty string plus one record at level 1, not as an exception,
        // so callers have to test for an empty result.
        EXPECT_TRUE(ScanHashWriter::getHashStringOfFile(String(L"/nonexistent/file"), hash).isEmpty());
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, 1);
        EXPECT_TRUE(log.records()[0].text.startsWith(String(L"Hashing of file /nonexistent/file failed: ")));
    }
    // Root ignores permission bits, so chmod to 0 would not make the files unreadable and the
    // block is skipped.
    if (::geteuid() != 0) {
        Recording r;
        ::chmod(r.at("Root").c_str(), 0);
        // One unreadable file stops the whole run with 18, and no partial list is left behind.
        EXPECT_EQ(r.writer.createHash(), 18);
        EXPECT_FALSE(fs::exists(r.at("HashList")));
        ::chmod(r.at("Root").c_str(), 0644);
        // A folder that cannot be listed: its files would be missing from the list.
        ::chmod(r.at("Pictures").c_str(), 0);
        LogCapture log;
        // Root is readable again by now, so this 18 comes from the closed Pictures folder alone.
        EXPECT_EQ(r.writer.createHash(), 18);
        EXPECT_TRUE(log.find(String(L"Failed to access scan directory")));
        ::chmod(r.at("Pictures").c_str(), 0755);
    }
    {
        ScanHashWriter w;
        w.setStoragePath(String(L"/nonexistent/scan"));
        w.setSwitches({true, true, true});
        // With a storage folder that does not exist, both list writers return 18, while signing on
        // its own returns 27.
        EXPECT_EQ(w.createHash(), 18);
        EXPECT_EQ(w.saveTenXHashList({}), 18);
        EXPECT_EQ(w.createSignature(), 27);
    }
}

TEST(ScanHashWriter, SignatureBytesAreStoredExactly)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    Recording r;
    // PSS is randomised: sign until a signature holds a line feed (about two runs in three).
    bool sawLineFeed = false;
    // A 256-byte signature has no line feed with a chance of (255/256)^256, about 0.37. Thirty
    // misses in a row are therefore practically impossible, and the limit merely keeps the loop
    // finite.
    for (int i = 0; i < 30 && !sawLineFeed; ++i) {
        ASSERT_EQ(r.writer.createHash(), 0);
        const std::vector<char> sig = readBytes(r.at("HashList.sig"));
        // Any newline translation or cut at a line feed would change this size.
        ASSERT_EQ(sig.size(), 256u);
        sawLineFeed = std::find(sig.begin(), sig.end(), '\n') != sig.end();
    }
    ASSERT_TRUE(sawLineFeed);
    // The loop stops at the signature with the line feed, so that one is still on disk when
    // openssl checks it.
    EXPECT_TRUE(opensslVerifies(r.at("HashList"), r.at("HashList.sig"), keyFile("signer", ".pub.pem")));
}

TEST(ScanHashWriter, EarlierScansAndSequenceId)
{
    TempFolder tmp;
    const fs::path scan = tmp.path() / "Scan", a = tmp.path() / "ScanA", b = tmp.path() / "ScanB";
    for (const auto& p : {scan, a, b})
        fs::create_directories(p);
    ScanHashWriter w;
    w.setStoragePath(String(scan.string()));
    w.setSwitches({true, true, true});
    const String h1(std::string(64, '1')), h2(std::string(64, '2'));
    ASSERT_EQ(w.saveTenXHashList({{String(b.string()), h1}, {String(a.string()), h2}}), 0);
    // B was passed first and has the smaller hash, yet A comes first: lines are ordered by folder.
    // The paths are written relative to the scan folder, hence ../ScanA.
    EXPECT_EQ(readText(scan / "PreviousHashLists"), h2.toUtf8() + " *../ScanA\n" + h1.toUtf8() + " *../ScanB\n");
    ASSERT_EQ(w.saveTenXHashList({}), 0);
    // An empty list replaces the earlier content with an empty file instead of leaving the old
    // lines in place.
    EXPECT_EQ(fs::file_size(scan / "PreviousHashLists"), 0u);
    LogCapture log;
    EXPECT_EQ(w.saveTenXHashList({{String(a.string()), h2}, {String((tmp.path() / "ScanZ").string()), h1}}), 18);
    // The missing ScanZ yields 18, but the line of the folder that does exist is still written.
    EXPECT_EQ(readText(scan / "PreviousHashLists"), h2.toUtf8() + " *../ScanA\n");
    EXPECT_TRUE(log.find(String(L"Failed to access scan directory ") + String((tmp.path() / "ScanZ").string())));

    EXPECT_EQ(w.saveTenXSequenceId(), 27);
    // The test keeps s and changes its scannerParam after setScan, and the writer sees those
    // changes on the next call.
    Kr_1_1::SmartPtr<Scan2DataR> s(new Scan2DataR);
    s->scannerParam = nullptr;
    w.setScan(s);
    EXPECT_EQ(w.saveTenXSequenceId(), 27);
    EXPECT_TRUE(log.find(String(L"No ScannerParams: cannot write the 10x sequence ID")));
    // A default-constructed Uuid counts as having no sequence: the call succeeds and creates no
    // file.
    s->scannerParam = host::scanner::makeScannerParam({{-1, 34, host::scanner::RecordValue(Uuid())}});
    EXPECT_EQ(w.saveTenXSequenceId(), 0);
    EXPECT_FALSE(fs::exists(scan / "SequenceId"));
    const Uuid u = Uuid::generate();
    s->scannerParam = host::scanner::makeScannerParam({{-1, 34, host::scanner::RecordValue(u)}});
    EXPECT_EQ(w.saveTenXSequenceId(), 0);
    EXPECT_EQ(readText(scan / "SequenceId"), u.str().toUtf8());
}
