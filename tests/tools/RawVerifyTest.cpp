// raw-verify over folders made by the shell: sha256sum hash lists and openssl signatures.
#include "RunKelvo.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The tests sign with the private keys here directly, but the settings get copies, made by
// Scratch::settings.
const fs::path KEYS = fs::path(KELVO_BINARY_DIR) / "test-keys";
// Ends in a slash because the script names are appended to it as they are.
const std::string SCRIPTS = std::string(KELVO_SOURCE_DIR) + "/tests/support/";

// Gives the command's exit code, or -1 when it was ended by a signal or could not be started, so a
// comparison with 0 fails in those cases too. For a pipeline the code is that of its last command.
int shell(const std::string& cmd)
{
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder lies under the system's temporary directory. The constructor clears it first, since
// an earlier process with the same id may have left one, and the destructor removes it on every
// way out of a test.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("raw_verify_" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Settings naming the keys by paths relative to the settings file.
    std::string settings(const std::string& name, const std::string& trusted) const
    {
        // Copied on each call. A test may ask for a second settings file in the same folder, so
        // existing copies are overwritten instead of raising an error.
        for (const char* f : {"signer.pk8.der", "signer.pub.pem", "other.pub.pem"})
            fs::copy_file(KEYS / f, dir / f, fs::copy_options::overwrite_existing);
        // The trusted list goes into the file as it is, so the caller has to pass a complete JSON
        // array, "[]" for an empty one. The stream closes with this statement, before a run reads
        // the file.
        std::ofstream(dir / name) << R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem", )"
                                  << R"("trustedVerificationKeys": )" << trusted << "}";
        return at(name);
    }
};

// The hash belongs to the key: signatures by the signer are checked with SHA-1, which is what the
// openssl commands below use for that key, and those by the other key with SHA-256.
const std::string BOTH_KEYS =
    R"([{"key": "signer.pub.pem", "hash": "SHA-1"}, {"key": "other.pub.pem", "hash": "SHA-256"}])";

// Malformed text throws. The result is a value of its own, so a part copied from it outlives the
// call.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

} // namespace

// One folder is verified with a trusted key, then with no trusted key, then with a changed byte.
// The change has to come last, as it spoils the folder for good.
TEST(RawVerify, Format2FromTheShell)
{
    if (!fs::exists(KEYS / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    const std::string scan = s.at("scan");
    // The hash list is made last, when the files it covers are complete. It is signed with the
    // other key, so success also depends on the second entry of the trusted list.
    ASSERT_EQ(shell("mkdir -p " + scan + "/ScanData && head -c 30000 /dev/urandom > " + scan +
                    "/ScanData/DataStream0 && printf 2 > " + scan + "/Version && sh " + SCRIPTS +
                    "make_hash_list.sh --backslash -k " + (KEYS / "other.pem").string() + " " + scan),
              0);
    const std::string settings = s.settings("settings.json", BOTH_KEYS);

    auto ok = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The newline in front is essential: "not verified" ends in the same word and would pass
    // without it.
    EXPECT_TRUE(ok.out.ends_with("\nverified\n")) << ok.out;
    auto json = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json::Value doc = parse(json.out)["result"];
    EXPECT_EQ(doc["folder"].asString(), scan);
    EXPECT_EQ(doc["format"].asInt(), 2);
    EXPECT_TRUE(doc["verified"].asBool());
    ASSERT_EQ(doc["checks"].size(), 1u);
    EXPECT_EQ(doc["checks"][0]["name"].asString(), "hash list");
    EXPECT_EQ(doc["checks"][0]["status"].asInt(), 0);
    EXPECT_EQ(doc["checks"][0]["signatureStatus"].asInt(), 0);

    // An empty trusted list is valid and trusts nobody.
    const std::string none = s.settings("none.json", "[]");
    auto untrusted = kelvo::test::runKelvo({"raw-verify", scan, "--settings", none, "--json"});
    // The settings are valid and the check fails, so this is exit 1. Exit 2 is for usage and for
    // input that cannot be read.
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(parse(untrusted.out)["result"]["checks"][0]["signatureStatus"].asInt(), 2);

    // A changed byte: status 6, the file named.
    ASSERT_EQ(shell("printf '\\377' | dd of=" + scan + "/ScanData/DataStream0 bs=1 seek=20000 conv=notrunc 2>/dev/null"),
              0);
    // dd replaced the byte in place, since conv=notrunc keeps what follows. The length is
    // unchanged, and only the hash can tell the difference.
    auto changed = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings, "--json"});
    EXPECT_EQ(changed.exitCode, 1);
    const Json::Value check = parse(changed.out)["result"]["checks"][0];
    EXPECT_EQ(check["status"].asInt(), 6);
    ASSERT_EQ(check["problems"].size(), 1u);
    // The name appears as the hash list writes it, with the backslash that the script's
    // --backslash option asked for.
    EXPECT_EQ(check["problems"][0]["name"].asString(), "ScanData\\DataStream0");
    auto text = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings});
    EXPECT_TRUE(text.out.ends_with("\nnot verified\n")) << text.out;
}

// The shell joins the signed parts into one file and lets openssl sign that, so the signature
// comes from a tool other than the one under test. The padding is PSS with a salt as long as the
// digest. No Version file is written, and the folder is reported as format 1.
TEST(RawVerify, Format1SignedByOpensslAndUsage)
{
    if (!fs::exists(KEYS / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    const std::string scan = s.at("scan1");
    // The signature covers Root, Scans/1/ScanParam and the first 10,000 bytes of stream 0.
    ASSERT_EQ(shell("mkdir -p " + scan + "/Scans/1 && printf root > " + scan + "/Root && printf params > " + scan +
                    "/Scans/1/ScanParam && head -c 25000 /dev/urandom > " + scan +
                    "/Scans/1/DataStream0 && { cat " + scan + "/Root " + scan + "/Scans/1/ScanParam; head -c 10000 " +
                    scan + "/Scans/1/DataStream0; } > " + s.at("signed") +
                    " && openssl dgst -sha1 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign " +
                    (KEYS / "signer.pem").string() + " -out " + scan + "/Scans/1/Signature " + s.at("signed")),
              0);
    const std::string settings = s.settings("settings.json", BOTH_KEYS);
    auto ok = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings, "--json"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err << ok.out;
    const Json::Value doc = parse(ok.out)["result"];
    EXPECT_EQ(doc["format"].asInt(), 1);
    ASSERT_EQ(doc["checks"].size(), 1u);
    EXPECT_EQ(doc["checks"][0]["name"].asString(), "signature");
    // The signature check reports "result", while the hash list check reports "status" and
    // "signatureStatus".
    EXPECT_EQ(doc["checks"][0]["result"].asInt(), 0);
    auto text = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings});
    // The text output has to say how little this signature covers: of the 25,000 bytes in the
    // stream, 15,000 lie outside it.
    EXPECT_NE(text.out.find("first 10,000 bytes of data stream 0 only"), std::string::npos) << text.out;

    // A hash list beside it is checked too, and must pass as well.
    ASSERT_EQ(shell("sh " + SCRIPTS + "make_hash_list.sh --backslash " + scan), 0);
    // The list was made without a key. Its hashes agree but it has no signature, and that alone
    // turns the overall result into exit 1, although the format 1 signature still passes.
    auto unsigned_ = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings, "--json"});
    EXPECT_EQ(unsigned_.exitCode, 1);
    const Json::Value both = parse(unsigned_.out)["result"]["checks"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["result"].asInt(), 0);
    EXPECT_EQ(both[1]["status"].asInt(), 0);
    EXPECT_EQ(both[1]["signatureStatus"].asInt(), 5);

    // Usage and unreadable input: 2.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-verify", scan}).exitCode, 2);
    // This folder only contains the scan as a subfolder and is not a scan itself.
    EXPECT_EQ(kelvo::test::runKelvo({"raw-verify", s.dir.string(), "--settings", settings}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"raw-verify", scan, "--settings", s.at("missing.json")}).exitCode, 2);
    // MD5 is not among the accepted hashes, and the message has to name one that is.
    std::ofstream(s.dir / "bad.json") << R"({"trustedVerificationKeys": [{"key": "other.pub.pem", "hash": "MD5"}]})";
    auto bad = kelvo::test::runKelvo({"raw-verify", scan, "--settings", s.at("bad.json")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("SHA-1"), std::string::npos) << bad.err;
    // No key bytes on any output.
    EXPECT_EQ(ok.out.find("BEGIN"), std::string::npos);
    EXPECT_EQ(bad.err.find("BEGIN"), std::string::npos);
}

// Here the program signs its own recording, and sha256sum and openssl check it before raw-verify
// does. An error shared by signing and verifying would otherwise go unnoticed.
TEST(RawVerify, RecordedAndSignedThenVerified)
{
    if (!fs::exists(KEYS / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    const std::string settings = s.settings("settings.json", BOTH_KEYS);
    const std::string scan = s.at("rec");
    auto rec = kelvo::test::runKelvo({"raw-record", scan, "--rows", "200", "--cols", "400", "--ros", "5", "--sign",
                                      "--settings", settings});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    for (const char* f : {"HashList", "HashList.sha", "HashList.sig", "SequenceId", "Scans/1/Signature"})
        EXPECT_TRUE(fs::exists(fs::path(scan) / f)) << f;
    // An RSA signature is as long as the modulus, so 256 bytes mean a 2,048-bit key.
    EXPECT_EQ(fs::file_size(fs::path(scan) / "Scans/1/Signature"), 256u);

    // The shell's view: every listed file checks, the overall hash and both signatures.
    EXPECT_EQ(shell("cd " + scan + " && tr '\\\\' '/' < HashList | sha256sum -c --quiet -"), 0);
    // sha256sum prints lower-case digits and the file holds upper-case ones, hence the tr. The
    // shell drops the newline at the end of both values.
    EXPECT_EQ(shell("cd " + scan + " && test \"$(sha256sum HashList | cut -c1-64 | tr a-f A-F)\" = \"$(cat HashList.sha)\""),
              0);
    // LC_ALL=C makes the order that of the bytes, whatever the locale. The negated grep succeeds
    // only if no line departs from the form of 64 upper-case hex digits, a space, an asterisk and
    // the name.
    EXPECT_EQ(shell("cd " + scan + " && LC_ALL=C sort -c -k2 HashList && ! grep -v -E '^[0-9A-F]{64} \\*[^[:cntrl:]]+$' HashList"),
              0);
    const std::string pss = "openssl dgst -sha1 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify " +
                            (KEYS / "signer.pub.pem").string();
    EXPECT_EQ(shell("cd " + scan + " && " + pss + " -signature HashList.sig HashList > /dev/null"), 0);
    // Rebuilds the signed bytes in their order. The ls adds Root only if the recording has one, so
    // the command works either way.
    EXPECT_EQ(shell("cd " + scan + " && { cat $(ls Root 2>/dev/null) Scans/1/ScanParam; head -c 10000 Scans/1/DataStream0; } > " +
                    s.at("signed") + " && " + pss + " -signature Scans/1/Signature " + s.at("signed") + " > /dev/null"),
              0);

    auto text = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings});
    EXPECT_EQ(text.exitCode, 0) << text.err << text.out;
    EXPECT_TRUE(text.out.ends_with("\nverified\n")) << text.out;
    // The pipeline's code is that of the Python tool, so 0 means that a second parser accepts the
    // output as JSON. The copy it writes is then read for the fields.
    EXPECT_EQ(shell(std::string(KELVO_BINARY_DIR) + "/bin/kelvo raw-verify " + scan + " --settings " + settings +
                    " --json | python3 -m json.tool > " + s.at("doc.json")),
              0);
    const Json::Value doc = parse(kelvo::test::readAll(s.at("doc.json")))["result"];
    EXPECT_TRUE(doc["verified"].asBool());
    EXPECT_EQ(doc["format"].asInt(), 1);
    // The signature check comes first and the hash list second, and the indices below rely on
    // that.
    ASSERT_EQ(doc["checks"].size(), 2u);

    // An empty trusted list: the hash list's signature is trusted by nobody.
    auto none = kelvo::test::runKelvo({"raw-verify", scan, "--settings", s.settings("none.json", "[]"), "--json"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(parse(none.out)["result"]["checks"][1]["signatureStatus"].asInt(), 2);

    // One byte of stream 0 beyond the format-1 signature's scope.
    ASSERT_EQ(shell("b=$(od -An -tu1 -j20000 -N1 " + scan + "/Scans/1/DataStream0 | tr -d ' '); printf \"\\\\$(printf %o $((b ^ 255)))\" | dd of=" +
                    scan + "/Scans/1/DataStream0 bs=1 seek=20000 conv=notrunc 2>/dev/null"),
              0);
    // The XOR with 255 changes the byte whatever it was: 65 becomes 190, which printf receives as
    // octal 276.
    auto changed = kelvo::test::runKelvo({"raw-verify", scan, "--settings", settings, "--json"});
    EXPECT_EQ(changed.exitCode, 1);
    const Json::Value checks = parse(changed.out)["result"]["checks"];
    // Offset 20,000 lies past the 10,000 bytes that the signature covers, so it still passes and
    // only the hash list notices the change.
    EXPECT_EQ(checks[0]["result"].asInt(), 0);
    EXPECT_EQ(checks[1]["status"].asInt(), 6);
}
