// The scan's format-1 signature: what it covers, where it is stored, its result codes.
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"

#include "host/storage/StgFile.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"
#include "support/RawFolderBuilder.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Tz;
using namespace kelvo::test;
using host::testkit::LogCapture;
using host::testkit::ServiceScope;
using Kr_1_1::String;
namespace fs = std::filesystem;

namespace {

// Plain text is enough as content here: these tests need known bytes to sign, and signing accepts
// them as they are.
const std::string M0 = "root entry";
const std::string M37 = "scanner parameters";

// A format-1 folder: M0, M1\1\M37 and a 20,000-byte data stream 0 (plus stream 1).
struct Format1Folder {
    // The order of the members matters: the builder is constructed from the path of `tmp`, so
    // `tmp` must be declared first.
    TempFolder tmp;
    RawFolderBuilder builder{tmp.path()};
    // Twice the length of the signed part, so there are bytes on both sides of offset 10,000 to
    // change.
    std::vector<char> stream0 = randomBytes(20000, 21);

    explicit Format1Folder(bool withRoot = true, bool withParameters = true)
    {
        // Passed with an explicit size because random data can contain zero bytes, at which a C
        // string would end.
        builder.dataStream(1, 0, std::string_view(stream0.data(), stream0.size())).dataStream(1, 1, "second stream");
        if (withRoot)
            builder.entry(L"Root", M0);
        if (withParameters)
            builder.entry(L"Scans\\1\\ScanParam", M37);
    }
    String path() const { return builder.str(); }
    fs::path signature() const { return tmp.path() / "Scans" / "1" / "Signature"; }
    fs::path file(const char* name) const { return tmp.path() / name; }
};

// Sets the path and loads nothing: the signature methods are called on a scan that has only its
// folder.
Kr_1_1::SmartPtr<Scan2DataR> scanAt(const String& path)
{
    Kr_1_1::SmartPtr<Scan2DataR> scan(new Scan2DataR);
    scan->fileInfo.stringPath = path;
    return scan;
}

} // namespace

TEST(ScanSignature, CoversRootParametersAndTheFirst10000Bytes)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    // Root entry and parameters are each optional. A missing one adds nothing to the signed bytes,
    // and signing still succeeds.
    for (const auto& [root, parameters] : {std::pair{true, true}, {false, true}, {true, false}, {false, false}}) {
        SCOPED_TRACE(std::to_string(root) + std::to_string(parameters));
        Format1Folder f(root, parameters);
        const auto scan = scanAt(f.path());
        ASSERT_EQ(scan->createScanSignature(), 0);
        EXPECT_EQ(fs::file_size(f.signature()), 256u);
        EXPECT_EQ(scan->verifyScanSignature(), 0);
        EXPECT_EQ(scan->verifyScanSignature(f.path()), 0);

        // The signed bytes, put together by the shell.
        std::string parts;
        // The order is part of the format: root entry, parameters, then the start of the stream.
        // Swapping two of them would give other bytes and a signature that doesn't match.
        if (root)
            parts += quote(f.file("Root")) + " ";
        if (parameters)
            parts += quote(f.tmp.path() / "Scans/1/ScanParam") + " ";
        const fs::path signedBytes = f.tmp.path() / "signed.bin";
        // The /dev/null argument gives cat a file to read when both entries are missing; without
        // it, cat would wait for standard input.
        ASSERT_EQ(shell("{ cat " + parts + "/dev/null; head -c 10000 " + quote(f.tmp.path() / "Scans/1/DataStream0") +
                        "; } > " + quote(signedBytes)),
                  0);
        // Checks the stored file with a second implementation, which a sign and verify pair that
        // share the same mistake would not pass. It also shows that the file holds the bare
        // signature, with no header around it.
        EXPECT_TRUE(opensslVerifies(signedBytes, f.signature(), keyFile("signer", ".pub.pem")));
        fs::remove(signedBytes);

        // Offset 10,000 lies outside the signed scope, 9,999 inside.
        flipByte(f.tmp.path() / "Scans/1/DataStream0", 10000);
        EXPECT_EQ(scan->verifyScanSignature(), 0);
        flipByte(f.tmp.path() / "Scans/1/DataStream0", 9999);
        EXPECT_EQ(scan->verifyScanSignature(), 258);
        // A second flip restores the byte, which shows that the 258 came from it alone. The byte
        // at 10,000 stays changed through the remaining checks.
        flipByte(f.tmp.path() / "Scans/1/DataStream0", 9999);
        EXPECT_EQ(scan->verifyScanSignature(), 0);
        if (root) {
            flipByte(f.file("Root"), 0);
            EXPECT_EQ(scan->verifyScanSignature(), 258);
        }
    }
}

TEST(ScanSignature, ShortStreamZeroAndAMissingOrOversizedSignature)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    Format1Folder f;
    // Replaces the 20,000-byte stream with five bytes, fewer than the signed scope asks for, and
    // signing must take what is there.
    f.builder.dataStream(1, 0, "short");
    const auto scan = scanAt(f.path());
    ASSERT_EQ(scan->createScanSignature(), 0);
    // Stream 1 is not signed: only the bytes of a shorter stream 0.
    f.builder.dataStream(1, 1, "changed");
    EXPECT_EQ(scan->verifyScanSignature(), 0);

    const String quoted = String(L"\"") + f.path() + L"\"";
    fs::remove(f.signature());
    LogCapture log;
    EXPECT_EQ(scan->verifyScanSignature(), 258);
    EXPECT_TRUE(log.expectOne(1, String(L"Failed to open signature stream of scan ") + quoted,
                              String(L"verifySignatureV1")));
    // This file opens but is too long for a signature, so the result is again 258 while the
    // message tells reading from opening.
    writeBytes(f.signature(), randomBytes(5000, 5));
    // Drops the message of the missing signature, so that the next check finds just the one it
    // expects.
    log.clear();
    EXPECT_EQ(scan->verifyScanSignature(), 258);
    EXPECT_TRUE(log.expectOne(1, String(L"Failed to read signature of scan ") + quoted, String(L"verifySignatureV1")));
}

TEST(ScanSignature, ResultCodes)
{
    KELVO_REQUIRE_TEST_KEYS();
    ServiceScope<SignerSettings> settings(makeSignerSettings());
    // Format 2: nothing to sign, nothing written.
    {
        TempFolder tmp;
        RawFolderBuilder b(tmp.path());
        b.version("2").dataStream(2, 0, "x");
        size_t entries = 0;
        // Entries are counted before and after the refused signing, so a leftover of any name in
        // the folder would be noticed.
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(tmp.path()))
            ++entries;
        EXPECT_EQ(scanAt(b.str())->createScanSignature(), 256);
        size_t after = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(tmp.path()))
            ++after;
        EXPECT_EQ(after, entries);
    }
    // No raw scan: 89 for verifying, 256 for signing.
    {
        TempFolder tmp;
        const auto scan = scanAt(tmp.str());
        EXPECT_EQ(scan->verifyScanSignature(), 89);
        EXPECT_EQ(scan->createScanSignature(), 256);
        EXPECT_EQ(scanAt(String(L""))->verifyScanSignature(), 89);
    }
    Format1Folder f;
    const auto scan = scanAt(f.path());
    // Twice: one element, the second signature.
    ASSERT_EQ(scan->createScanSignature(), 0);
    const std::vector<char> first = readBytes(f.signature());
    ASSERT_EQ(scan->createScanSignature(), 0);
    const std::vector<char> second = readBytes(f.signature());
    // The same bytes signed twice give different signatures. The later checks rely on this:
    // comparing with `second` tells whether the stored file was replaced.
    EXPECT_NE(first, second);
    // Matches by the start of the name, so a temporary or backup file kept beside the signature
    // under a longer name would be counted too.
    size_t signatures = 0;
    for (const auto& e : fs::directory_iterator(f.signature().parent_path()))
        signatures += e.path().filename().string().starts_with("Signature");
    EXPECT_EQ(signatures, 1u);

    // A failure to store the new one keeps the old one.
    for (const char* fault : {"storage.open.write", "storage.rename"}) {
        host::testkit::FaultScope scope(fault);
        EXPECT_EQ(scan->createScanSignature(), 18) << fault;
        EXPECT_EQ(readBytes(f.signature()), second) << fault;
        EXPECT_EQ(scan->verifyScanSignature(), 0) << fault;
    }
    // Counted again after the faults, as a failed store could have left its partly written file
    // behind.
    signatures = 0;
    for (const auto& e : fs::directory_iterator(f.signature().parent_path()))
        signatures += e.path().filename().string().starts_with("Signature");
    EXPECT_EQ(signatures, 1u);

    // No signing key: 256 and the old signature stays.
    {
        ServiceScope<SignerSettings> none(nullptr);
        EXPECT_EQ(scan->createScanSignature(), 256);
        EXPECT_EQ(readBytes(f.signature()), second);
    }
    // Signed by another key: not verified.
    {
        // The data and the signature are untouched here and only the settings differ, yet the code
        // is the same 258 as for changed data.
        ServiceScope<SignerSettings> other(makeSignerSettings("other"));
        EXPECT_EQ(scan->verifyScanSignature(), 258);
    }
}
