// raw-record --format 2 and raw-info of its folder and of a zip of it, with the exit codes.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The signing test looks for its keys here and is skipped when they are absent.
const fs::path KEYS = fs::path(KELVO_BINARY_DIR) / "test-keys";

struct Scratch {
    // The process id keeps parallel test processes apart; the destructor deletes the tree, so the
    // next test in this process starts with an empty folder of the same name.
    fs::path dir = fs::path(KELVO_BINARY_DIR) / ("raw_info_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// Takes the "result" member, which is written for failed runs too, so the exit code tests can read
// their codes from it.
Json::Value result(const kelvo::test::Run& run)
{
    Json::Value v;
    std::istringstream in(run.out);
    in >> v;
    return v["result"];
}

// Changes into the folder first, so that entry names are relative to the scan and not to the build
// tree; the target file therefore has to be an absolute path. Quoting keeps paths with blanks
// whole. A failed assertion returns from this helper only, not from the test that called it.
void zip(const std::string& folder, const std::string& file, int level)
{
    const std::string cmd = "cd '" + folder + "' && zip -q -r -X -" + std::to_string(level) + " '" + file + "' .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace

TEST(RawInfo, Format2FolderAndArchive)
{
    Scratch s;
    const std::string scan = s.at("scan");
    const std::string group = "3f2c4a1e-1111-2222-3333-444455556666";
    // Asks for the optional parts as well: --index brings the payload files, a picture and a
    // report, and the group id and name must come back unchanged from raw-info.
    auto rec = kelvo::test::runKelvo({"--json", "raw-record", scan, "--rows", "30", "--cols", "6", "--format", "2",
                                      "--index", "--group", group, "--group-name", "Nord 7"});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    EXPECT_EQ(result(rec)["format"].asInt(), 2);
    for (const char* e : {"ScanData/DataStream0", "Version", "Parameters/Scan0", "Parameters/Scan1",
                          "Parameters/ScannerHardware", "Parameters/ScannerInfo", "Index", "Pictures/Cam 1.jpg",
                          "Reports/report.txt"})
        EXPECT_TRUE(result(rec)["entries"].isMember(e)) << e;
    EXPECT_FALSE(fs::exists(fs::path(scan) / "Scans"));

    // The same checks run on the folder and on the archive, so both ways of reading have to give
    // identical answers.
    zip(scan, s.at("scan.zip"), 9);
    for (const std::string& path : {scan, s.at("scan.zip")}) {
        auto info = kelvo::test::runKelvo({"--json", "raw-info", path});
        ASSERT_EQ(info.exitCode, 0) << path << info.err;
        const Json::Value r = result(info);
        EXPECT_EQ(r["format"].asInt(), 2);
        EXPECT_EQ(r["columns"].asInt(), 12) << path;  // 2C in mode 0
        EXPECT_EQ(r["rows"].asInt(), 30) << path;
        EXPECT_EQ(r["groupId"].asString(), group);
        EXPECT_EQ(r["groupName"].asString(), "Nord 7");
        EXPECT_EQ(r["sensorType"].asInt(), 10);
        EXPECT_EQ(r["index"].asInt(), 0);
        // Each parameter record reports its own read result, 0 for success; a removed record shows
        // up here with another code.
        for (const char* read : {"Scan0", "Scan1", "ScannerHardware", "ScannerInfo"})
            EXPECT_EQ(r["reads"][read].asInt(), 0) << read;
        // The two payload files come from --index; the scans recorded without it below list none.
        ASSERT_EQ(r["payload"].size(), 2u) << path;
        EXPECT_EQ(r["payload"][0]["path"].asString(), "Pictures/Cam 1.jpg");
        EXPECT_EQ(r["payload"][1]["context"].asString(), "Report");
    }
    // Other modes give their grid too.
    for (const auto& [mode, columns] : {std::pair{"1", 6}, {"2", 6}}) {
        const std::string other = s.at(std::string("mode") + mode);
        ASSERT_EQ(kelvo::test::runKelvo({"raw-record", other, "--rows", "17", "--cols", "6", "--mode", mode, "--format", "2"})
                      .exitCode,
                  0);
        // Unlike mode 0, which turned 6 columns into 12, modes 1 and 2 keep the 6 that were asked
        // for.
        const Json::Value r = result(kelvo::test::runKelvo({"--json", "raw-info", other}));
        EXPECT_EQ(r["columns"].asInt(), columns) << mode;
        EXPECT_EQ(r["rows"].asInt(), 17) << mode;
        EXPECT_EQ(r["payload"].size(), 0u);
    }
}

TEST(RawInfo, ExitCodes)
{
    Scratch s;
    const std::string scan = s.at("scan");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", scan, "--rows", "8", "--cols", "2", "--format", "2", "--index"})
                  .exitCode,
              0);
    // raw-load loads the newer layout through the native scan file import.
    const auto loaded = kelvo::test::runKelvo({"--json", "raw-load", scan});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(result(loaded)["rows"].asInt(), 8);
    // Recorded with 2 columns and loaded with 4, the same doubling in mode 0 that raw-info
    // reports.
    EXPECT_EQ(result(loaded)["columns"].asInt(), 4);
    // Format 1: the default of raw-record.
    const std::string v1 = s.at("v1");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", v1, "--rows", "8", "--cols", "2"}).exitCode, 0);
    auto one = kelvo::test::runKelvo({"--json", "raw-info", v1});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(result(one)["format"].asInt(), 1);
    // A broken index, a broken record: 1.
    std::ofstream(fs::path(scan) / "Index") << "{\"files\": [";
    // The index now stops in the middle of its list. The run exits with 1, but still writes a
    // result with the index's own code, 248.
    auto broken = kelvo::test::runKelvo({"--json", "raw-info", scan});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(result(broken)["index"].asInt(), 248);
    EXPECT_NE(broken.err.find("the payload index gave 248"), std::string::npos) << broken.err;
    // A valid index has to be put back before the record is removed. Both faults give exit code 1,
    // so otherwise the second run would not show that the missing record alone is enough.
    std::ofstream(fs::path(scan) / "Index") << R"({"_version": "1", "files": []})";
    fs::remove(fs::path(scan) / "Parameters" / "ScannerInfo");
    auto missing = kelvo::test::runKelvo({"--json", "raw-info", scan});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(result(missing)["reads"]["ScannerInfo"].asInt(), 17);
    EXPECT_NE(missing.err.find("ScannerInfo read gave 17"), std::string::npos) << missing.err;
    // No raw scan, a cut archive, a wrong command line: 2.
    fs::create_directories(s.dir / "empty");
    // Input that is no raw scan gives 2, whereas a scan with a damaged part gives 1.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-info", s.at("empty")}).exitCode, 2);
    // The file starts with the signature of a zip entry and holds nothing usable after it, so it
    // is taken for an archive and then fails to read.
    std::ofstream(s.dir / "cut.zip") << "PK\x03\x04 cut";
    auto cut = kelvo::test::runKelvo({"raw-info", s.at("cut.zip")});
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_NE(cut.err.find("a zip archive that cannot be read"), std::string::npos) << cut.err;
    EXPECT_EQ(kelvo::test::runKelvo({"raw-info"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"raw-info", scan, "--bogus"}).exitCode, 2);
    // The payload index belongs to format 2, and raw-record defaults to format 1, so --index alone
    // is refused.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--index"}).exitCode, 2);
    // Here the format is right, but "z" does not have the form of a group id.
    EXPECT_EQ(
        kelvo::test::runKelvo({"raw-record", s.at("x"), "--rows", "4", "--cols", "1", "--format", "2", "--group", "z"})
            .exitCode,
        2);
    // Both refused recordings named this folder; neither may leave it behind.
    EXPECT_FALSE(fs::exists(s.dir / "x"));
}

TEST(RawInfo, SignedFormat2Verifies)
{
    if (!fs::exists(KEYS / "signer.pk8.der"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    const std::string settings = s.at("keys.json");
    // One settings file serves both sides: the key pair for signing, and the list of accepted
    // public keys with their hash for verifying.
    std::ofstream(settings) << R"({"signingKey": ")" << (KEYS / "signer.pk8.der").string()
                            << R"(", "signingPublicKey": ")" << (KEYS / "signer.pub.pem").string()
                            << R"(", "trustedVerificationKeys": [{"key": ")" << (KEYS / "signer.pub.pem").string()
                            << R"(", "hash": "SHA-1"}]})";
    const std::string scan = s.at("scan");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", scan, "--rows", "12", "--cols", "3", "--format", "2", "--index",
                                     "--sign", "--settings", settings})
                  .exitCode,
              0);
    // The untouched scan has to verify first; only then does the failure after the change show
    // that the signature noticed it.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings}).exitCode, 0);
    // Appending keeps the original content and adds to it, so even a payload file that merely grew
    // makes verification fail with 1.
    std::ofstream(fs::path(scan) / "Reports" / "report.txt", std::ios::app) << "changed";
    EXPECT_EQ(kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings}).exitCode, 1);
}
