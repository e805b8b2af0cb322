// A recording signed and hashed by the writer after close, checked by the shell, openssl and
// the verification.
#include "WriterFixture.h"

#include "rawscan/RawScanFolder.h"
#include "rawscan/integrity/RawScanVerification.h"
#include "scan/stores/Scan2DataR.h"

#include "host/base/Uuid.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"
#include "support/SigningFixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace Tz::writertest {
namespace {

using kelvo::test::keyFile;
using kelvo::test::opensslVerifies;
using kelvo::test::quote;
using Kr_1_1::String;
namespace fs = std::filesystem;

std::string shellOut(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

// Two scan data streams (a rollover; the second stays empty), a ROS bridge record and the
// closing entries.
void record(Recording& r, bool onTheFly, const Uuid& sequence)
{
    AttrContainer* field = r.rs.scan->getScannerParamNonConst()->getContainer(ScannerParam::PC_FIELD);
    field->set<int32_t>(130, 1);
    if (!onTheFly)
        field->set<bool>(129, true);
    r.rs.scan->getScannerParamNonConst()->set<Uuid>(34, sequence);
    r.writer->setScanData(r.rs.scan.get());
    ASSERT_EQ(r.open(), 0);
    std::vector<uint8_t> bytes(9 * 1048576);
    std::mt19937 rng(5);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    ASSERT_EQ(r.writer->appendScanDataStream(bytes.data(), 5 * 1048576, nullptr), 0);
    ASSERT_EQ(r.writer->appendScanDataStream(bytes.data() + 5 * 1048576, 4 * 1048576, nullptr), 0);
    r.writer->appendRosBridgeMsg({1, 2, 3});
    ASSERT_EQ(r.writer->close(), 0);
}

} // namespace

TEST(WriterSigning, SignedHashedAndVerified)
{
    KELVO_REQUIRE_TEST_KEYS();
    host::testkit::ServiceScope<SignerSettings> settings(
        kelvo::test::makeSignerSettings("signer", {{"signer", SignerSettings::HashAlg::SHA1}}));
    std::string firstList;
    for (const bool onTheFly : {true, false}) {
        SCOPED_TRACE(onTheFly ? "on the fly" : "from disk");
        Recording r;
        const Uuid sequence = Uuid::generate();
        record(r, onTheFly, sequence);
        ASSERT_TRUE(fs::exists(r.entry("DataStream1")));

        // As raw-record --sign does it, with the earlier scans first.
        EXPECT_EQ(r.writer->saveTenXHashList({}), 0);
        EXPECT_EQ(r.writer->saveTenXSequenceId(), 0);
        EXPECT_EQ(kelvo::test::readText(r.folder / "SequenceId"), sequence.str().toUtf8());
        EXPECT_EQ(r.writer->createSignature(), 0);
        host::testkit::LogCapture log;
        ASSERT_EQ(r.writer->createHash(), 0);

        // The shell checks every listed file; the list names every file but its own three.
        const std::string check = shellOut("tr '\\\\' '/' < " + quote(r.folder / "HashList") + " | (cd " +
                                           quote(r.folder) + " && sha256sum -c -)");
        size_t ok = 0;
        std::istringstream lines(check);
        for (std::string l; std::getline(lines, l);) {
            EXPECT_TRUE(l.ends_with(": OK")) << l;
            ++ok;
        }
        EXPECT_EQ(ok, listing(r.folder).size() - 3) << check;
        EXPECT_NE(check.find("Scans/1/Signature: OK"), std::string::npos);
        EXPECT_NE(check.find("SequenceId: OK"), std::string::npos);
        EXPECT_NE(check.find("PreviousHashLists: OK"), std::string::npos);
        EXPECT_TRUE(opensslVerifies(r.folder / "HashList", r.folder / "HashList.sig", keyFile("signer", ".pub.pem")));
        EXPECT_EQ(r.writer->getOverallHash().toUtf8(), kelvo::test::readText(r.folder / "HashList.sha"));

        std::vector<std::string> cached;
        for (const auto& rec : log.records())
            if (rec.text.startsWith(String(L"Found cached hash for ")))
                cached.push_back(rec.text.substr(22).toUtf8());
        if (onTheFly)
            EXPECT_EQ(cached, (std::vector<std::string>{"Scans\\1\\DataStream0", "Scans\\1\\DataStream1",
                                                        "Scans\\1\\RosBridge"}));
        else
            EXPECT_TRUE(cached.empty());

        // Both checks of the folder pass; the signature is the scan's format-1 one.
        const auto paths = detectRawScanPaths(r.path().wstr());
        ASSERT_NE(paths, nullptr);
        ASSERT_EQ(paths->getFormatNumber(), 1);
        EXPECT_EQ(verifyRawScanSignature(r.path(), *paths), 0);
        EXPECT_TRUE(verifyScan(r.path(), *paths, nullptr).verified());
        EXPECT_EQ(fs::file_size(r.entry("Signature")), 256u);

        // The lists of both runs differ only where the recordings do (random streams and
        // Uuids), so compare their shapes: the same names in the same order.
        std::string names;
        std::istringstream list(kelvo::test::readText(r.folder / "HashList"));
        for (std::string l; std::getline(list, l);)
            names += l.substr(66) + "\n";
        if (firstList.empty())
            firstList = names;
        else
            EXPECT_EQ(names, firstList);

        // Any changed byte of a listed file is found.
        kelvo::test::flipByte(r.entry("DataStream0"), 100);
        EXPECT_EQ(verifyScan(r.path(), *paths, nullptr).status, 6);
    }
}

} // namespace Tz::writertest
