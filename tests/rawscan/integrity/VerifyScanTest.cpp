// The hash list check of format-2 folders written without the writer: hash lists from
// sha256sum (upper-cased), signatures from openssl.
#include "rawscan/integrity/RawScanVerification.h"

#include "rawscan/RawScanFolder.h"
#include "rawscan/integrity/ScanEntries.h"
#include "rawscan/integrity/V1Selection.h"

#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordingProgress.h"
#include "host/testkit/ServiceScope.h"
#include "support/RawFolderBuilder.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace Tz;
using namespace kelvo::test;
using host::testkit::LogCapture;
using host::testkit::ServiceScope;
using Kr_1_1::String;
using Alg = SignerSettings::HashAlg;
namespace fs = std::filesystem;

namespace {

// A format-2 folder of a few files at root/scan; root/outside.bin lies beside it.
struct Format2Folder {
    TempFolder root;
    // Members are built in the order they are declared, so root must stand before scan and scan
    // before builder; each takes its value from the one above it.
    fs::path scan = root.path() / "scan";
    RawFolderBuilder builder{scan};

    // Leaves the folder without a hash list or signature. Each case calls sign() itself, which is
    // why a case that does nothing is the one for a missing list.
    Format2Folder()
    {
        // The random bytes are temporaries that live until the end of this whole statement, so the
        // views into them must not be kept past the chain. The fixed seeds 10 and 11 tell the two
        // streams apart.
        builder.version("2")
            .dataStream(2, 0, std::string_view(randomBytes(30000, 10).data(), 30000))
            .dataStream(2, 1, std::string_view(randomBytes(20000, 11).data(), 20000))
            .entry(L"Parameters\\Scan0", "start record")
            .entry(L"Parameters\\Scan1", "end record");
        writeBytes(root.path() / "outside.bin", std::string_view("outside"));
    }
    fs::path list() const { return scan / "HashList"; }
    fs::path sig() const { return scan / "HashList.sig"; }
    // The assertion inside ends only this helper when the tool fails; the calling case goes on and
    // then shows further failures. Options come first, so a caller can pass "--keep-list" to sign
    // the list text that is already there.
    void sign(const std::string& key, const std::string& options = "--backslash", const char* alg = "sha256")
    {
        ASSERT_EQ(makeHashList(scan, options + " -a " + alg + " -k " + quote(keyFile(key, ".pem"))), 0);
    }
    // Adds a line to the list and signs the list again.
    void appendLine(const std::string& line, const std::string& key = "other")
    {
        // The old text is read before the file is written again, so the new line lands after the
        // genuine entries. Signing afterwards keeps the signature valid, and the cases that use
        // this can expect signature status 0 beside a failing file status.
        std::string text = readText(list());
        writeBytes(list(), text + line + "\n");
        sign(key, "--keep-list");
    }
};

// The regular files of a folder as memory entries (links, FIFOs and folders left out).
MemoryScanEntries memoryCopy(const fs::path& scan)
{
    MemoryScanEntries m;
    for (const auto& e : fs::recursive_directory_iterator(scan))
        if (e.symlink_status().type() == fs::file_type::regular) {
            // The key is the path relative to the scan folder, with the platform's own separator.
            // A name that put() turns down fails the test here instead of showing up later as a
            // missing entry.
            EXPECT_TRUE(m.put(String(e.path().lexically_relative(scan).wstring()), readText(e.path())));
        }
    return m;
}

// Gives the 64 hex digits of the file's SHA-256 in upper case, or an empty string when the tool
// cannot be started or prints fewer than 64 characters.
std::string sha256Upper(const fs::path& p)
{
    std::string text;
    // The shell's tool, upper-cased, as the lists are made.
    FILE* pipe = popen(("sha256sum " + quote(p)).c_str(), "r");
    // One byte more than the 64 digits, all zero at first, so the text is terminated without
    // further work. The file name that sha256sum prints after the digits is not read.
    char buf[65] = {};
    if (pipe && std::fread(buf, 1, 64, pipe) == 64)
        text = buf;
    if (pipe)
        pclose(pipe);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(VerifyScan, Format2Cases)
{
    KELVO_REQUIRE_TEST_KEYS();
    // Trust is a key together with its hash algorithm: "signer" counts with SHA-1, "other" with
    // SHA-256. The key "untrusted" is left out on purpose for the case of that name.
    ServiceScope<SignerSettings> settings(makeSignerSettings("signer", {{"signer", Alg::SHA1}, {"other", Alg::SHA256}}));
    const struct {
        const char* name;
        std::function<void(Format2Folder&)> build;
        // status is the result for the files, signatureStatus that for the signature, and dispatch
        // what verifyRawScanSignature returns: 0 when both are 0, else 258, whichever of the two
        // failed.
        int status, signatureStatus, dispatch;
        const char* logged;  // a level-1 entry that must be there
    } rows[] = {
        {"intact", [](Format2Folder& f) { f.sign("other"); }, 0, 0, 0, nullptr},
        {"an unlisted file",
         [](Format2Folder& f) {
             // Signing before adding the file is what leaves Extra.txt out of the list. An extra
             // file of this kind does not fail the check, unlike an extra data stream further
             // down.
             f.sign("other");
             f.builder.entry(L"Extra.txt", "new");
         },
         0, 0, 0, nullptr},
        {"names with /", [](Format2Folder& f) { f.sign("other", ""); }, 0, 0, 0, nullptr},
        {"CR LF lines", [](Format2Folder& f) { f.sign("other", "--backslash --crlf"); }, 0, 0, 0, nullptr},
        {"a name with a blank",
         [](Format2Folder& f) {
             // Here the file is added before signing, so its name with the blank gets into the
             // list and has to be parsed back whole.
             f.builder.entry(L"Pictures\\Cam 1.jpg", "jpeg");
             f.sign("other", "");
         },
         0, 0, 0, nullptr},
        {"one byte of stream 1 changed",
         [](Format2Folder& f) {
             f.sign("other");
             // One bit at offset 12345 of the 20,000-byte stream changes, so the size stays the
             // same and the hash alone can show the difference. The signature covers the list, not
             // the data, and stays at 0.
             flipByte(f.scan / "ScanData" / "DataStream1", 12345, 0x01);
         },
         6, 0, 258, nullptr},
        {"lower-case hashes", [](Format2Folder& f) { f.sign("other", "--backslash --lower"); }, 6, 0, 258, nullptr},
        {"an unlisted next data stream",
         [](Format2Folder& f) {
             // The list names streams 0 and 1; stream 2 appears after signing. It continues the
             // numbering, so it counts as scan data that nobody vouched for and gives 6.
             f.sign("other");
             f.builder.dataStream(2, 2, "more");
         },
         6, 0, 258, "Unlisted scan data stream: ScanData\\DataStream2"},
        {"one file deleted, another changed",
         [](Format2Folder& f) {
             // A missing file alone or a changed file alone would give 5 or 6. With both present
             // the result must be 5, so the missing file takes precedence.
             f.sign("other");
             fs::remove(f.scan / "Parameters" / "Scan1");
             flipByte(f.scan / "ScanData" / "DataStream0", 0);
         },
         5, 0, 258, nullptr},
        {"an entry outside the folder",
         [](Format2Folder& f) {
             f.sign("other");
             // The hash is the right one for outside.bin, so the refusal can come from the name
             // alone. The log shows the name with backslashes although the list has a slash.
             f.appendLine(sha256Upper(f.root.path() / "outside.bin") + " *../outside.bin");
         },
         5, 0, 258, "Refused hash list entry: ..\\outside.bin"},
        {"an absolute entry",
         [](Format2Folder& f) {
             f.sign("other");
             // The temporary folder has a different path on each run, so the expected log text
             // stops before the name.
             f.appendLine(sha256Upper(f.root.path() / "outside.bin") + " *" + (f.root.path() / "outside.bin").string());
         },
         5, 0, 258, "Refused hash list entry: "},
        {"a listed symbolic link",
         [](Format2Folder& f) {
             // The appended hash is that of the link's target. A check that followed the link
             // would find matching bytes and pass, so status 5 shows that the link itself is
             // turned down.
             fs::create_symlink(f.root.path() / "outside.bin", f.scan / "link.bin");
             f.sign("other");
             f.appendLine(sha256Upper(f.root.path() / "outside.bin") + " *link.bin");
         },
         5, 0, 258, "Refused hash list entry: link.bin"},
        {"a listed FIFO",
         [](Format2Folder& f) {
             f.sign("other");
             // Opening a FIFO for reading blocks until somebody opens it for writing. The entry
             // must therefore be refused by its file type before it is opened, or this case would
             // hang.
             ASSERT_EQ(::mkfifo((f.scan / "pipe").c_str(), 0600), 0);
             // The 64 letters only have the form of a hash; the pipe has no content to compare
             // them with.
             f.appendLine(std::string(64, 'A') + " *pipe");
         },
         5, 0, 258, "Refused hash list entry: pipe"},
        {"a line without a name",
         [](Format2Folder& f) {
             f.sign("other");
             // The new line has neither a hash nor a name. It makes the status 5 even though the
             // genuine lines before it still match.
             f.appendLine("just text");
         },
         5, 0, 258, nullptr},
        {"no signature",
         [](Format2Folder& f) {
             f.sign("other");
             fs::remove(f.sig());
         },
         0, 5, 258, nullptr},
        {"a 5,000-byte signature",
         [](Format2Folder& f) {
             f.sign("other");
             // A signature of the wrong size gives 5, the same as no signature at all, and not the
             // 2 of a well-formed signature that no trusted key confirms.
             writeBytes(f.sig(), randomBytes(5000, 4));
         },
         0, 5, 258, nullptr},
        {"no hash list", [](Format2Folder&) {}, 4, 1, 258, nullptr},
        {"an empty hash list", [](Format2Folder& f) { writeBytes(f.list(), std::string_view()); }, 3, 1, 258, nullptr},
        {"signed by the untrusted key", [](Format2Folder& f) { f.sign("untrusted"); }, 0, 2, 258, nullptr},
        {"other's key with SHA-1", [](Format2Folder& f) { f.sign("other", "--backslash", "sha1"); }, 0, 2, 258,
         nullptr},
        {"the signer's key with SHA-1", [](Format2Folder& f) { f.sign("signer", "--backslash", "sha1"); }, 0, 0, 0,
         nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Format2Folder f;
        // Runs before the paths are detected, so detection sees the damaged folder too and must
        // still report format 2, even without a hash list.
        r.build(f);
        const String path(f.scan.string());
        const std::unique_ptr<RawScanPaths> paths = detectRawScanPaths(path.wstr());
        ASSERT_NE(paths, nullptr);
        ASSERT_EQ(paths->getFormatNumber(), 2);
        // Starts after detection, so the search below sees what verifyScan logged for this case
        // and nothing from building the folder.
        LogCapture log;
        const VerificationResult result = verifyScan(path, *paths, nullptr);
        // On a failure the first problem's name is printed, which tells the file concerned without
        // a debugger.
        EXPECT_EQ(result.status, r.status) << (result.problems.empty() ? std::string() : result.problems[0].name.toUtf8());
        EXPECT_EQ(result.signatureStatus, r.signatureStatus);
        if (r.logged) {
            EXPECT_TRUE(log.find([&](const host::LogRecord& rec) {
                return rec.level == 1 && rec.text.startsWith(String(r.logged));
            }));
        }
        EXPECT_EQ(verifyRawScanSignature(path, *paths), r.dispatch);
        // The same bytes held in memory verify alike.
        const VerificationResult held = verifyScan(memoryCopy(f.scan), *paths, nullptr);
        EXPECT_EQ(held.status, result.status);
        EXPECT_EQ(held.signatureStatus, result.signatureStatus);
        // Must stop the case on a difference, since the loop below uses one index for both
        // vectors.
        ASSERT_EQ(held.problems.size(), result.problems.size());
        for (size_t i = 0; i < held.problems.size(); ++i) {
            EXPECT_EQ(held.problems[i].kind, result.problems[i].kind);
            EXPECT_EQ(held.problems[i].name, result.problems[i].name);
        }
        FileInfo info(path);
        // The boolean form has to agree with the numeric one: true exactly for the rows whose
        // dispatch value is 0.
        EXPECT_EQ(verifyScanFiles(info, *paths, nullptr), r.dispatch == 0);
    }
}

TEST(VerifyScan, ProblemsNameTheFilesAndProgressGoesInSteps)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings("signer", {{"other", Alg::SHA256}}));
    Format2Folder f;
    f.sign("other");
    // Both changes come after signing, so the list still names five files: one is now gone, one
    // differs, and the signature stays valid.
    fs::remove(f.scan / "Parameters" / "Scan0");
    flipByte(f.scan / "ScanData" / "DataStream1", 7);
    const RawScanPaths paths = RawFolderBuilder::paths(2);
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    const VerificationResult result = verifyScan(String(f.scan.string()), paths, progress);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.signatureStatus, 0);
    // The missing file comes before the changed one. The count is held apart from the vector, so
    // both are checked.
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problemCount, 2u);
    EXPECT_EQ(result.problems[0].kind, VerificationProblem::Kind::Missing);
    EXPECT_EQ(result.problems[0].name, String(L"Parameters\\Scan0"));
    EXPECT_EQ(result.problems[1].kind, VerificationProblem::Kind::Mismatch);
    EXPECT_EQ(result.problems[1].name, String(L"ScanData\\DataStream1"));

    // Five listed files: +0.05, five steps of 0.18, +0.05, then the end.
    const auto calls = progress->calls();
    // One advance, five file steps, one advance and the final set make 8 calls. The missing file
    // takes its step like the others, otherwise the sum 0.05 + 5 * 0.18 + 0.05 would fall short of
    // 1.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].kind, host::testkit::RecordingProgress::Kind::Advance);
    EXPECT_DOUBLE_EQ(calls[0].argument, 0.05);
    for (size_t i = 1; i <= 5; ++i)
        EXPECT_DOUBLE_EQ(calls[i].argument, 0.9 / 5) << i;
    EXPECT_DOUBLE_EQ(calls[6].argument, 0.05);
    EXPECT_EQ(calls[7].kind, host::testkit::RecordingProgress::Kind::Set);
    EXPECT_DOUBLE_EQ(calls[7].argument, 1.0);

    // An early end still ends the progress.
    fs::remove(f.list());
    // The recorder is shared with the run above, so its eight calls must go before the next count.
    // With no list there are no steps, just the one call that sets the end.
    progress->clear();
    EXPECT_EQ(verifyScan(String(f.scan.string()), paths, progress).status, 4);
    ASSERT_EQ(progress->calls().size(), 1u);
    EXPECT_DOUBLE_EQ(progress->calls()[0].argument, 1.0);
}

TEST(VerifyScan, TrustedListSkipsKeysThatCannotBeMade)
{
    KELVO_REQUIRE_TEST_KEYS();
    auto s = std::make_shared<SignerSettings>();
    const std::string pem = readText(keyFile("other", ".pub.pem"));
    const size_t begin = pem.find('\n') + 1;
    // Cuts off the first line and everything from the END marker on, leaving the bare base64 body.
    // begin is the position just after the first line break.
    s->trusted.push_back({pem.substr(begin, pem.find("-----END") - begin), Alg::SHA1});
    s->trusted.push_back({"-----BEGIN PUBLIC KEY-----\n%%%%\n-----END PUBLIC KEY-----\n", Alg::SHA1});
    // The usable entry stands last, so signature status 0 shows that the two before it did not
    // stop the search.
    s->trusted.push_back({pem, Alg::SHA256});
    ServiceScope<SignerSettings> settings(s);
    Format2Folder f;
    f.sign("other");
    LogCapture log;
    const VerificationResult result = verifyScan(String(f.scan.string()), RawFolderBuilder::paths(2), nullptr);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signatureStatus, 0);
    // Three entries, one log record: just one of them fails when its key is made.
    ASSERT_EQ(log.count(1), 1u);
    EXPECT_TRUE(log.records()[0].text.startsWith(String(L"CryptoPP public key creation failed with error type ")));

    // An empty list is valid and trusts nobody; so does no service at all.
    s->trusted.clear();
    // The service holds the same settings object as s, so clearing the vector here takes effect
    // without a new scope. The result is 2, as for a signature by an unknown key.
    EXPECT_EQ(verifyScan(String(f.scan.string()), RawFolderBuilder::paths(2), nullptr).signatureStatus, 2);
    ServiceScope<SignerSettings> none(nullptr);
    EXPECT_EQ(verifyScan(String(f.scan.string()), RawFolderBuilder::paths(2), nullptr).signatureStatus, 2);
}

TEST(VerifyScan, OversizedOrUnreadableHashList)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    Format2Folder f;
    // The list must exist before it can be stretched. Growing the file adds zero bytes at its end,
    // which on most file systems take no disk space.
    f.sign("other");
    const RawScanPaths paths = RawFolderBuilder::paths(2);
    // A sparse list one byte over the bound is never read.
    fs::resize_file(f.list(), MAX_HASH_LIST_BYTES + 1);
    LogCapture log;
    EXPECT_EQ(verifyScan(String(f.scan.string()), paths, nullptr).status, 3);
    EXPECT_TRUE(log.expectOne(1, String(L"Hash list too large: ") + String(std::to_string(MAX_HASH_LIST_BYTES + 1)),
                              String(L"verifyScan")));
    // Root may read a file whatever its mode, so taking the permissions away would prove nothing
    // there and the part is skipped.
    if (::geteuid() != 0) {
        // Makes a fresh list of normal size in place of the stretched one, so the 3 that follows
        // comes from the lost read permission and not from the size.
        f.sign("other");
        ::chmod(f.list().c_str(), 0);
        EXPECT_EQ(verifyScan(String(f.scan.string()), paths, nullptr).status, 3);
        ::chmod(f.list().c_str(), 0644);
    }
    // Format numbers other than 1 and 2.
    EXPECT_EQ(verifyRawScanSignature(String(f.scan.string()), RawScanPaths(VersionNum(3, 0, 0, 0, 0, String(L"x")))),
              88);
}

TEST(VerifyScan, MemoryEntriesClassifyAsAFolderWould)
{
    MemoryScanEntries m;
    ASSERT_TRUE(m.put(String(L"Parameters\\Scan0"), "start"));
    ASSERT_TRUE(m.put(String(L"ScanData/DataStream0"), "data"));
    // Sorts between "Parameters" and its entries: the folder is still found.
    ASSERT_TRUE(m.put(String(L"Parameters 2"), "sibling"));
    // put() turns down a name that leaves the folder and one that ends in a separator and so names
    // no stream. The rows below then find no trace of either.
    EXPECT_FALSE(m.put(String(L"../outside.bin"), "x"));
    EXPECT_FALSE(m.put(String(L"Parameters\\"), "x"));
    // A blank (0x20) sorts before a backslash (0x5C), so "Parameters 2" stands between
    // "Parameters" and "Parameters\\Scan0". Looking just at the next key after "Parameters" would
    // miss that it is a folder.
    const struct {
        const wchar_t* name;
        ScanEntries::Kind kind;
    } rows[] = {
        {L"Parameters\\Scan0", ScanEntries::Kind::Plain},
        {L"Parameters/Scan0", ScanEntries::Kind::Plain},
        {L"ScanData\\DataStream0", ScanEntries::Kind::Plain},
        {L"Parameters\\Scan1", ScanEntries::Kind::Missing},
        {L"Other\\Scan0", ScanEntries::Kind::Missing},
        {L"Parameters", ScanEntries::Kind::Refused},              // a folder
        {L"Parameters 2", ScanEntries::Kind::Plain},
        {L"Parameters 2\\x", ScanEntries::Kind::Refused},
        {L"", ScanEntries::Kind::Refused},
        {L"Parameters\\Scan0\\inner", ScanEntries::Kind::Refused},  // through a stream
        {L"..\\outside.bin", ScanEntries::Kind::Refused},
        {L"/etc/passwd", ScanEntries::Kind::Refused},
        {L"C:\\x", ScanEntries::Kind::Refused},
    };
    for (const auto& r : rows)
        EXPECT_EQ(m.classify(String(r.name)), r.kind) << String(r.name).toUtf8();
    EXPECT_TRUE(m.hasStream(String(L"ScanData\\DataStream0")));
    EXPECT_FALSE(m.hasStream(String(L"ScanData")));
    const ScanEntries::Opened e = m.open(String(L"Parameters/Scan0"));
    ASSERT_NE(e.in, nullptr);
    EXPECT_EQ(e.size, 5u);
    // Stream buffer iterators take every byte; formatted reading would skip white space.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*e.in), {}), "start");
    EXPECT_EQ(m.open(String(L"Parameters")).in, nullptr);
    // Scan0 was the single entry below Parameters. Once it is gone the name is Missing, not
    // Refused, so it can be told from a name that is not allowed.
    m.remove(String(L"Parameters\\Scan0"));
    EXPECT_EQ(m.classify(String(L"Parameters\\Scan0")), ScanEntries::Kind::Missing);
}

TEST(VerifyScan, V1SelectionFromMemoryIsTheFolders)
{
    TempFolder root;
    const fs::path scan = root.path() / "scan";
    RawFolderBuilder b(scan);
    const RawScanPaths paths = RawFolderBuilder::paths(1);
    // "root entry\n" is 11 bytes, the first part of the sums below.
    b.entry(paths.getV1Key0StreamPath().wstring(), "root entry\n");
    b.entry(paths.getV1ParametersPath().wstring(), std::string_view(randomBytes(700, 2).data(), 700));
    // The selection takes the first 10,000 bytes of stream 0 and nothing of stream 1.
    b.dataStream(1, 0, std::string_view(randomBytes(12000, 3).data(), 12000)).dataStream(1, 1, "more");
    const std::vector<char> fromFolder = collectV1Selection(String(scan.string()), paths);
    // With 700 bytes of parameters and 10,000 of stream 0 this is 10,711. The remaining 2,000
    // bytes of stream 0 and the 4 of stream 1 must not appear.
    EXPECT_EQ(fromFolder.size(), 11u + 700u + V1_SCAN_DATA_BYTES);
    EXPECT_EQ(collectV1Selection(memoryCopy(scan), paths), fromFolder);
    // A short first stream is taken whole.
    b.dataStream(1, 0, "short");
    // The new stream 0 replaces the 12,000-byte one, giving 11 + 700 + 5 = 716. Stream 1 still
    // exists but does not fill up the missing bytes.
    EXPECT_EQ(collectV1Selection(String(scan.string()), paths).size(), 11u + 700u + 5u);
    // The memory copy is a snapshot, so it has to be taken again after stream 0 was written.
    EXPECT_EQ(collectV1Selection(memoryCopy(scan), paths), collectV1Selection(String(scan.string()), paths));
}
