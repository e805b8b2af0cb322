// The exit code of every subcommand that reports a result, for its results and refusals:
// 0 done, 1 the job failed (a load that returned an error result, a check that did not
// verify), 2 bad usage or unreadable input.
#include "RunKelvo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The keys are made in the build tree, not kept with the sources. A "complete" entry in the folder
// marks that they are all there.
const fs::path KEYS = fs::path(KELVO_BINARY_DIR) / "test-keys";

// std::system returns a wait status, not an exit code: on Linux a command that exits with 1
// arrives as 256 and is unpacked to 1 here. A command ended by a signal has no exit code and gives
// -1, which can't be mistaken for success.
int shell(const std::string& cmd)
{
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cleared on construction as well as on destruction, since a run that was killed may have left a
// folder under the same process id. An old "plain" or "demo" folder would change the exit codes
// expected below.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("exit_codes_" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

TEST(ExitCodes, EverySubcommandThatReportsAResult)
{
    // Checked before anything is created, because both the copied key files and the foreign
    // recording below need the generated keys.
    if (!fs::exists(KEYS / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    // The settings files name the keys without a folder, so the keys are copied next to them.
    for (const char* f : {"signer.pk8.der", "signer.pub.pem", "other.pub.pem"})
        fs::copy_file(KEYS / f, s.dir / f);
    const std::string keys = s.at("keys.json"), noKey = s.at("nokey.json");
    // One signing pair and two trusted keys, each with its own hash method. The second key is
    // trusted so that the hash list of the foreign recording can be checked with it.
    std::ofstream(keys) << R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem", )"
                        << R"("trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-1"}, )"
                        << R"({"key": "other.pub.pem", "hash": "SHA-256"}]})";
    // Trusts the hash lists of both keys, but holds no signing key.
    std::ofstream(noKey) << R"({"trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-1"}]})";
    // A folder that exists but holds no recording: the commands that read one must call it
    // unreadable input (2), not a failed job (1).
    fs::create_directories(s.dir / "empty");

    // Format 1 whose signature is another key's while its hash list, signed by that key, checks.
    const std::string foreign = s.at("foreign");
    // The steps are joined by &&, so the first failure stops the chain and the assertion sees its
    // code. The signed bytes are Root, then ScanParam, then the first 10000 of the 25000 bytes of
    // DataStream0, in that order. They are gathered in a file outside the recording so that it
    // doesn't become part of it. The signature is RSA-PSS over SHA-1 with a salt as long as the
    // digest, 20 bytes. The hash list is made last, when the other files, the signature included,
    // are in place.
    ASSERT_EQ(shell("mkdir -p " + foreign + "/Scans/1 && printf root > " + foreign + "/Root && printf params > " +
                    foreign + "/Scans/1/ScanParam && head -c 25000 /dev/urandom > " + foreign +
                    "/Scans/1/DataStream0 && { cat " + foreign + "/Root " + foreign + "/Scans/1/ScanParam; head -c 10000 " +
                    foreign + "/Scans/1/DataStream0; } > " + s.at("signed") +
                    " && openssl dgst -sha1 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign " +
                    (KEYS / "other.pem").string() + " -out " + foreign + "/Scans/1/Signature " + s.at("signed") +
                    " && sh " + KELVO_SOURCE_DIR + "/tests/support/make_hash_list.sh --backslash -k " +
                    (KEYS / "other.pem").string() + " " + foreign),
              0);

    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // Only names so far; the cases below create what is behind them.
    const std::string plain = s.at("plain"), signedScan = s.at("signed-scan"), frames = s.at("frames.bin");
    // The list is a sequence, not a set of independent checks: bus-make writes the frames that
    // bus-dump and bus-pictures read, and the raw-record cases write the plain and signed scans
    // for the load, verify, picture and apd cases. Repeating a command is itself a case: a second
    // raw-record into the same folder fails as a job (1), while a second demo is refused as usage
    // (2). Insert a new case after the one that makes its input.
    const std::vector<Case> cases = {
        {{"plugin-info"}, 0},
        {{"bus-make", std::string(KELVO_SOURCE_DIR) + "/tests/bus/data/messages.txt", "-o", frames}, 0},
        {{"bus-make", std::string(KELVO_SOURCE_DIR) + "/tests/bus/data/bad_line.txt", "-o", s.at("bad.bin")}, 1},
        {{"bus-make", s.at("missing.txt")}, 2},
        {{"bus-dump", frames}, 0},
        {{"bus-dump", s.at("missing.bin")}, 2},
        {{"bus-dump", frames, "--hexdump", "0"}, 2},
        {{"bus-pictures", frames}, 0},
        {{"bus-pictures", s.at("missing.bin")}, 2},
        {{"bus-pictures", frames, "--sensor", "3"}, 2},
        {{"bus-pictures"}, 2},
        {{"bus-pictures", s.at("empty")}, 2},
        {{"bus-pictures", frames, "--out", frames}, 1},  // a file where the folder would go
        {{"raw-record", plain, "--rows", "30", "--cols", "20"}, 0},
        {{"raw-record", plain, "--rows", "30", "--cols", "20"}, 1},  // exists
        {{"raw-record", s.at("r2"), "--rows", "0", "--cols", "20"}, 2},
        {{"raw-record", s.at("r2"), "--rows", "30", "--cols", "20", "--sign"}, 2},
        {{"raw-record", s.at("r2"), "--rows", "30", "--cols", "20", "--mode", "3"}, 2},
        {{"raw-record", signedScan, "--rows", "30", "--cols", "20", "--mode", "1", "--sign", "--settings", keys}, 0},
        {{"raw-verify", signedScan, "--settings", keys}, 0},
        {{"raw-verify", signedScan, "--settings", noKey}, 1},
        {{"raw-verify", foreign, "--settings", keys}, 1},
        {{"raw-verify", s.at("empty"), "--settings", keys}, 2},
        {{"raw-verify", signedScan}, 2},
        {{"raw-load", plain}, 0},
        {{"raw-load", signedScan, "--settings", keys}, 0},
        {{"raw-load", signedScan, "--settings", noKey}, 1},
        {{"raw-load", signedScan}, 1},
        {{"raw-load", s.at("empty")}, 2},
        {{"raw-load", plain, "--store", "polar"}, 2},
        {{"raw-load", plain, "--threads", "0"}, 2},
        {{"raw-load", plain, "--no-filter"}, 0},
        {{"raw-load", plain, "--no-filter", "yes"}, 2},
        {{"raw-pictures", plain}, 0},
        {{"raw-pictures", signedScan}, 1},  // the load needs the signing key's public half
        {{"raw-pictures", s.at("empty")}, 2},
        {{"raw-pictures", plain, "--out", s.at("missing")}, 2},
        {{"raw-pictures", plain, "--threads", "0"}, 2},
        {{"raw-pictures", plain, "--prepared", "--corrected"}, 0},
        {{"raw-pictures", signedScan, "--prepared"}, 1},
        {{"raw-pictures", plain, "--prepared", "yes"}, 2},
        {{"raw-pictures", plain, "--placement"}, 0},
        {{"raw-pictures", signedScan, "--placement"}, 1},
        {{"raw-pictures", plain, "--placement", "yes"}, 2},
        {{"apd", plain}, 0},
        {{"apd", "--generate", "48x300", "--apply-truth"}, 0},
        {{"apd", "--generate", "48x100", "--apply-truth"}, 1},  // no block fits the lines
        {{"apd", s.at("empty")}, 2},
        {{"apd", "--generate", "10x10"}, 2},
        {{"demo", s.at("demo")}, 0},
        {{"demo", s.at("demo")}, 2},  // a second run into the same folder
    };
    for (const Case& c : cases) {
        // A wrong code doesn't stop the loop, so when a case that makes a file fails, the cases
        // that read it fail as well. Start with the first failure reported. The message is cut to
        // 2000 characters of standard error.
        const kelvo::test::Run r = kelvo::test::runKelvo(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << ::testing::PrintToString(c.args) << "\n" << r.err.substr(0, 2000);
    }
}

} // namespace
