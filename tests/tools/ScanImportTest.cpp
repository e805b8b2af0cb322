// scan-import of two signed format-2 scans of one group, of what is no raw scan and of a wrong
// command line; raw-load of a format-2 scan.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The signer's private and public key are looked up here; the signed test skips itself when the
// private one does not exist.
const fs::path KEYS = fs::path(KELVO_BINARY_DIR) / "test-keys";

// Creates the folder on construction and removes it on destruction, which also happens when a
// failed ASSERT returns early from the test. The path member is initialised before the constructor
// body runs, so the body can use it.
struct Scratch {
    fs::path dir = fs::path(KELVO_BINARY_DIR) / ("scan_import_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// Returns a copy of the "result" member, so the caller may let the run go.
Json::Value result(const kelvo::test::Run& run)
{
    Json::Value v;
    std::istringstream in(run.out);
    in >> v;
    return v["result"];
}

// Looks at direct children only and returns the first with the class and, if one is given, the
// name; an empty name accepts any. The pointer refers into node, so the caller must keep that
// value alive while using the result.
const Json::Value* child(const Json::Value& node, const std::string& cls, const std::string& name = {})
{
    for (const Json::Value& c : node["children"])
        if (c["class"].asString() == cls && (name.empty() || c["name"].asString() == name))
            return &c;
    return nullptr;
}

} // namespace

TEST(ScanImport, TwoSignedScansOfAGroupLandInItsFolderAndLoad)
{
    if (!fs::exists(KEYS / "signer.pk8.der"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    const std::string settings = s.at("keys.json");
    // The stream is a temporary that closes at the end of this statement, so the settings are
    // fully written before a command reads them.
    std::ofstream(settings) << R"({"signingKey": ")" << (KEYS / "signer.pk8.der").string()
                            << R"(", "signingPublicKey": ")" << (KEYS / "signer.pub.pem").string()
                            << R"(", "trustedVerificationKeys": [{"key": ")" << (KEYS / "signer.pub.pem").string()
                            << R"(", "hash": "SHA-1"}]})";
    // Both recordings get this same id, which is what should bring them together in one folder
    // after the import.
    const std::string group = "7d0c1f3a-5555-4444-8888-123456789abc";
    const std::string a = s.at("A"), b = s.at("B");
    // A is recorded without a group name and B with "Station 7", so the folder checked below has a
    // name that only one of its two scans was given.
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", a, "--rows", "24", "--cols", "5", "--format", "2", "--index",
                                     "--group", group, "--sign", "--settings", settings})
                  .exitCode,
              0);
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", b, "--rows", "16", "--cols", "7", "--format", "2", "--index",
                                     "--group", group, "--group-name", "Station 7", "--sign", "--settings", settings})
                  .exitCode,
              0);

    const auto run = kelvo::test::runKelvo({"--json", "scan-import", a, b, "--load", "--settings", settings});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The tree is held in a local because scans, station and scan below are pointers into it.
    const Json::Value tree = result(run)["tree"];
    const Json::Value* scans = child(tree, "PtSetFolder", "Scans");
    ASSERT_NE(scans, nullptr) << tree;
    // Two scans but one child: a second folder here would mean the group had been split.
    ASSERT_EQ((*scans)["children"].size(), 1u);
    const Json::Value* station = child(*scans, "PtSetFolder", "Station 7");
    ASSERT_NE(station, nullptr) << *scans;
    EXPECT_NE(child(*station, "ScanManager"), nullptr);
    // The columns are twice the --cols value of the recording, 5 giving 10 and 7 giving 14, while
    // the rows stay as given.
    const struct {
        const char* name;
        int rows, columns;
    } expected[] = {{"A", 24, 10}, {"B", 16, 14}};
    std::set<std::string> ids;
    for (const auto& e : expected) {
        const Json::Value* scan = child(*station, "PtSetObject", e.name);
        ASSERT_NE(scan, nullptr) << e.name;
        // The ids are gathered in a set, so two scans sharing one id would leave a size of 1 and
        // fail the check after the loop.
        ids.insert((*scan)["scanId"].asString());
        EXPECT_EQ((*scan)["groupId"].asString(), group);
        EXPECT_EQ((*scan)["rows"].asInt(), e.rows) << e.name;
        EXPECT_EQ((*scan)["columns"].asInt(), e.columns) << e.name;
        EXPECT_EQ((*scan)["loadResult"].asInt(), 0) << e.name;
        ASSERT_EQ((*scan)["payload"].size(), 2u) << e.name;
        EXPECT_EQ((*scan)["payload"][0]["path"].asString(), "Pictures/Cam 1.jpg");
    }
    EXPECT_EQ(ids.size(), 2u);

    EXPECT_EQ(kelvo::test::runKelvo({"raw-load", a, "--settings", settings}).exitCode, 0);
}

TEST(ScanImport, WhatIsNoRawScanAndWrongCommandLines)
{
    Scratch s;
    fs::create_directories(s.dir / "plain");
    std::ofstream(s.dir / "plain" / "file.txt") << "text";
    // A folder that holds only a text file is a well-formed request with nothing to import, so the
    // exit code is 1 and the message is on standard output. The three command lines that follow
    // end with 2 instead: no folder, --store, and a settings file that does not exist.
    const auto none = kelvo::test::runKelvo({"scan-import", s.at("plain")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("No scan added."), std::string::npos) << none.out;
    EXPECT_EQ(kelvo::test::runKelvo({"scan-import"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"scan-import", s.at("plain"), "--store", "q"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"scan-import", s.at("plain"), "--settings", s.at("missing.json")}).exitCode, 2);

    // A format-1 folder is no native scan file: the host's import refuses it too.
    const std::string one = s.at("one");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", one, "--rows", "8", "--cols", "3"}).exitCode, 0);
    EXPECT_EQ(kelvo::test::runKelvo({"scan-import", one}).exitCode, 1);
    // A truncated parameter record of a format-2 scan.
    const std::string cut = s.at("cut");
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", cut, "--rows", "8", "--cols", "3", "--format", "2"}).exitCode, 0);
    // The recording is made whole first and then cut to 10 bytes, so the failures below come from
    // the shortened record and not from a folder of the wrong shape.
    fs::resize_file(fs::path(cut) / "Parameters" / "Scan1", 10);
    EXPECT_EQ(kelvo::test::runKelvo({"scan-import", cut}).exitCode, 1);
    EXPECT_EQ(kelvo::test::runKelvo({"raw-load", cut}).exitCode, 1);  // no grid to load into
}
