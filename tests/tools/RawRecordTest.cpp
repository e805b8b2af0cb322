// raw-record: a synthetic recording into a raw scan folder, its summary, and refusals.
#include "RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// The prefix differs from those of the other raw tests, so their folders stay apart even within
// one process. The folder is not created here: tests that put files of their own into it do that
// first.
std::filesystem::path scratchDir()
{
    return std::filesystem::path(KELVO_BINARY_DIR) / ("raw_record_" + std::to_string(::getpid()));
}

// Declared at the start of a test, before anything is written, so that an early return from a
// failed ASSERT still removes the recordings.
struct ScratchCleanup {
    ~ScratchCleanup() { std::filesystem::remove_all(scratchDir()); }
};

// Gives back a value of its own, independent of the text. Malformed text throws and fails the test
// that called.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// Maps each regular file's path, relative to the folder and with forward slashes, to its whole
// content. Comparing two such maps shows added, removed, renamed and changed files, but not empty
// directories. The files are held in memory, so this suits small recordings.
std::map<std::string, std::string> contents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), folder).generic_string()] = kelvo::test::readAll(e.path());
    return out;
}

} // namespace

// The order of the runs matters: the first recording is examined, then has to survive a refused
// second run, and only then is replaced with --force.
TEST(RawRecord, RecordsAFolderAndRefusesToOverwriteIt)
{
    ScratchCleanup cleanup;
    const std::string out = (scratchDir() / "out").string();
    auto run = kelvo::test::runKelvo(
        {"--json", "raw-record", out, "--rows", "200", "--cols", "400", "--pad", "2000", "--payload", "8192", "--ros", "10"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value doc = parse(run.out);
    const Json::Value& result = doc["result"];
    EXPECT_EQ(result["scanDataStreams"].asInt(), 3);
    // No --mode is given, and 400 --cols make 800 columns, two for each. The grid test below sees
    // the same doubling in mode 0, while mode 1 keeps the number.
    EXPECT_EQ(result["columns"].asInt(), 800);
    EXPECT_TRUE(result["results"].empty());
    for (const char* e : {"Scans/1/DataStream0", "Scans/1/DataStream2", "Scans/1/Grey0", "Scans/1/Grey1",
                          "Scans/1/Dist0", "Scans/1/Dist1", "Scans/1/Grey0.hdr", "Scans/1/Dist1.hdr",
                          "Scans/1/ScanLog", "Scans/1/RosBridge", "Scans/1/ScanParam", "Scans/1/DistCalib"})
        EXPECT_TRUE(result["entries"].isMember(e)) << e;
    EXPECT_FALSE(result["entries"].isMember("Scans/1/DataStream3"));
    // The size in the summary has to be the size on disk once the run has ended.
    EXPECT_EQ(result["entries"]["Scans/1/DataStream0"].asUInt64(),
              std::filesystem::file_size(std::filesystem::path(out) / "Scans" / "1" / "DataStream0"));

    auto dump = kelvo::test::runKelvo({"bus-dump", out + "/Scans/1/DataStream0"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The newline in front ties each tag to the start of a line, so the same letters inside a line
    // do not count.
    EXPECT_NE(dump.out.find("\nSCN "), std::string::npos);
    EXPECT_NE(dump.out.find("\nPAD "), std::string::npos);
    EXPECT_NE(dump.out.find("\nMIF "), std::string::npos);

    // Taken before the refused run, as an exit code alone would not show that the files were left
    // as they were.
    const auto before = contents(out);
    auto again = kelvo::test::runKelvo({"raw-record", out, "--rows", "20", "--cols", "10"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, binary streams
    // included, when they differ.
    EXPECT_TRUE(contents(out) == before) << "nothing changed";
    auto forced = kelvo::test::runKelvo({"raw-record", out, "--rows", "20", "--cols", "10", "--force", "--mode", "1"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
}

// Only the exit code is checked for these command lines, so each should have just one thing wrong;
// a second reason for refusal would hide that the first is no longer noticed.
TEST(RawRecord, UsageErrors)
{
    ScratchCleanup cleanup;
    const std::string out = (scratchDir() / "u").string();
    // The first rows lack a required argument or have a value out of range. Others give an option
    // without the one it needs: --pad without --payload, or --picture-size, --camera-version and
    // --zenith without --pictures. A payload of 70,000 is refused as such, whereas the last run of
    // this test passes 65,535 and is refused for its total size.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"raw-record", out, "--rows", "10"},
             {"raw-record", "--rows", "10", "--cols", "4"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--mode", "3"},
             {"raw-record", out, "--rows", "0", "--cols", "4"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pad", "3"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pad", "3", "--payload", "70000"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--picture-size", "64x48"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pictures", "2", "--picture-size", "64"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pictures", "2", "--camera-payload", "png"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--camera-version", "1"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pictures", "2", "--camera-version", "3"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pictures", "2", "--rings", "0"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--zenith"},
             {"raw-record", out, "--rows", "10", "--cols", "4", "--pictures", "2", "--reference", "dark"},
         }) {
        auto run = kelvo::test::runKelvo(args);
        EXPECT_EQ(run.exitCode, 2) << args.size() << " " << run.err;
    }
    // One check after the loop is enough: all the lists that name a folder name this one, and a
    // run that had begun to write would have left it behind.
    EXPECT_FALSE(std::filesystem::exists(out));

    // More than the volume holds (about 1.1 TB): refused before anything is written.
    const std::filesystem::space_info space = std::filesystem::space(KELVO_BINARY_DIR);
    // The bound lies below the size needed, so whenever this run is made the recording cannot fit.
    // On a volume with more room the run is left out, as it might really write a terabyte.
    if (space.available < 1000000000000ull) {
        auto big = kelvo::test::runKelvo({"raw-record", out, "--rows", "100000", "--cols", "100000", "--pad",
                                          "10000000", "--payload", "65535"});
        EXPECT_EQ(big.exitCode, 2);
        EXPECT_NE(big.err.find("--rows 100000 --cols 100000 --pad 10000000: the recording needs about"),
                  std::string::npos)
            << big.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A recording loads back with every recorded column in each mode; in mode 0 the second half
// used to be lost. Signed, so that the load verifies it and runs to its end.
TEST(RawRecord, LoadGivesTheRecordedGrid)
{
    const std::filesystem::path keys = std::filesystem::path(KELVO_BINARY_DIR) / "test-keys";
    // The skip returns from the test before anything has been created, so there is nothing to
    // clean up yet.
    if (!std::filesystem::exists(keys / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    ScratchCleanup cleanup;
    std::filesystem::create_directories(scratchDir());
    // The settings name the keys by bare file names, so copies are placed beside the settings
    // file.
    for (const char* f : {"signer.pk8.der", "signer.pub.pem"})
        std::filesystem::copy_file(keys / f, scratchDir() / f, std::filesystem::copy_options::overwrite_existing);
    const std::string settings = (scratchDir() / "settings.json").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the first run reads it. The signer's own public key is the trusted one, which lets
    // the load verify what the recording signed.
    std::ofstream(settings) << R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem", )"
                            << R"("trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-256"}]})";
    // The columns are those expected in the grid, not the --cols argument, which is 8 in both
    // cases.
    struct Case {
        const char* mode;
        int rows, columns;
    };
    // Both cases come to 320,000 cells: 20,000 x 16 in mode 0 and 40,000 x 8 in mode 1.
    for (const Case c : {Case{"0", 20000, 16}, Case{"1", 40000, 8}}) {
        SCOPED_TRACE(c.mode);
        const std::string out = (scratchDir() / (std::string("grid") + c.mode)).string();
        auto rec = kelvo::test::runKelvo({"--json", "raw-record", out, "--rows", std::to_string(c.rows), "--cols", "8",
                                          "--mode", c.mode, "--sign", "--settings", settings});
        ASSERT_EQ(rec.exitCode, 0) << rec.err;
        // Settles first that the recording has the full grid, so that a shortfall further down
        // belongs to the load.
        ASSERT_EQ(parse(rec.out)["result"]["columns"].asInt(), c.columns);
        auto load = kelvo::test::runKelvo({"--json", "raw-load", out, "--settings", settings});
        EXPECT_EQ(load.exitCode, 0) << load.err;
        const Json::Value r = parse(load.out)["result"];
        EXPECT_EQ(r["result"].asInt(), 0);
        EXPECT_EQ(r["rows"].asInt(), c.rows);
        EXPECT_EQ(r["columns"].asInt(), c.columns);
        // A load that lost half of the mode 0 grid would give 8 here instead of 16. The dropped
        // and lost counts must agree with that and be zero.
        EXPECT_EQ(r["loadedColumns"].asInt(), c.columns);
        EXPECT_EQ(r["droppedColumns"].asInt(), 0);
        EXPECT_EQ(r["lostColumns"].asInt(), 0);
        // Looked for apart from the exit code, so a load that succeeds but prints this message
        // still fails the test.
        EXPECT_EQ(load.err.find("not loaded"), std::string::npos) << load.err;
    }
}

// Camera pictures in each payload form: the load makes them host pictures, and bus-pictures
// finds them in the data streams with what the recording reports.
TEST(RawRecord, PicturesLoadAsHostPictures)
{
    ScratchCleanup cleanup;
    for (const char* form : {"coo", "col", "cor"}) {
        SCOPED_TRACE(form);
        // Each form gets a folder of its own, since raw-record refuses one that exists.
        const std::string out = (scratchDir() / (std::string("p_") + form)).string();
        auto rec = kelvo::test::runKelvo({"--json", "raw-record", out, "--rows", "30", "--cols", "12", "--pictures",
                                          "6", "--picture-size", "96x64", "--camera-payload", form});
        ASSERT_EQ(rec.exitCode, 0) << rec.err;
        const Json::Value shots = parse(rec.out)["result"]["pictures"];
        ASSERT_EQ(shots.size(), 6u);
        auto load = kelvo::test::runKelvo({"--json", "raw-load", out});
        ASSERT_EQ(load.exitCode, 0) << load.err;
        // In the output of raw-load "pictures" is a count, while raw-record and bus-pictures give
        // a list under the same name.
        EXPECT_EQ(parse(load.out)["result"]["pictures"].asInt(), 6);
        // The sensor number is taken from the recording's summary, so the search follows whatever
        // kind the recorder used.
        const std::string sensor = std::to_string(parse(rec.out)["result"]["cameraSensorKind"].asInt());
        auto listed = kelvo::test::runKelvo({"--json", "bus-pictures", out, "--sensor", sensor});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        const Json::Value found = parse(listed.out)["result"]["pictures"];
        ASSERT_EQ(found.size(), 6u);
        // Matched by position, so bus-pictures also has to list the pictures in the order of the
        // recording. The values are compared as JSON, type included.
        for (Json::ArrayIndex k = 0; k < 6; ++k) {
            for (const char* key : {"name", "id", "horizontalEncoder", "verticalEncoder", "exposureTime", "gain", "bytes"})
                EXPECT_EQ(found[k][key], shots[k][key]) << k << " " << key;
            EXPECT_EQ(shots[k]["width"].asInt(), 96);
        }
    }
}

// The pictures are the nominal camera's view of the room: every one prepares, looks where its
// placement says, keeps at least half its border as usable region, shares its weight table
// with the pictures of its mirror position, and corrects (flat reference) to within a byte.
TEST(RawRecord, CameraPicturesPrepareAndCorrect)
{
    ScratchCleanup cleanup;
    for (const char* version : {"0", "2"}) {
        SCOPED_TRACE(version);
        const std::string out = (scratchDir() / (std::string("cam") + version)).string();
        const std::string pngs = (scratchDir() / (std::string("png") + version)).string();
        // The folder for the PNGs is made beforehand, and there is one for each version, so the
        // files of the first pass cannot satisfy the second.
        std::filesystem::create_directories(pngs);
        auto rec = kelvo::test::runKelvo({"--json", "raw-record", out, "--rows", "60", "--cols", "20", "--pictures", "8",
                                          "--camera-version", version, "--reference", "flat"});
        ASSERT_EQ(rec.exitCode, 0) << rec.err;
        const Json::Value shots = parse(rec.out)["result"]["pictures"];
        ASSERT_EQ(shots.size(), 8u);
        auto run = kelvo::test::runKelvo({"--json", "raw-pictures", out, "--prepared", "--corrected", "--out", pngs});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Json::Value pictures = parse(run.out)["result"]["pictures"];
        ASSERT_EQ(pictures.size(), 8u);
        // Looked up by name, so the order in which raw-pictures lists them does not matter here.
        std::map<std::string, Json::Value> byName;
        for (const Json::Value& p : pictures)
            byName[p["name"].asString()] = p;
        std::set<int> keys;
        // The border of a 640 x 480 picture: (20, 32), (20, 459), (629, 459), (629, 32), (623, 20), (16, 20).
        const double border = 609.0 * 427.0 + 0.5 * (12.0 + 607.0) * 12.0;
        for (int k = 0; k < 8; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "Picture%03d", k);
            // The number in the name is also the position in the recording's list, so p and
            // shots[k] describe the same picture. A name that was not listed gives a null value,
            // which the next check stops.
            const Json::Value& p = byName[name];
            ASSERT_TRUE(p["prepared"].asBool()) << name;
            EXPECT_EQ(p["calibVersion"].asInt(), std::stoi(version));
            const Json::Value& d = p["viewDirection"];
            EXPECT_NEAR(std::hypot(d[0].asDouble(), d[1].asDouble(), d[2].asDouble()), 1.0, 1e-9);
            // Eight pictures share one turn, so picture 2 looks at a quarter turn, about 1.5708
            // radians. The angle from raw-pictures may be off by 1e-4, while the recorder's own
            // figure on the next line has to match to 1e-12.
            EXPECT_NEAR(p["horizontalAngle"].asDouble(), k * 2.0 * 3.141592653589793 / 8, 1e-4) << name;
            EXPECT_NEAR(shots[k]["horizontalAngle"].asDouble(), k * 2.0 * 3.141592653589793 / 8, 1e-12);
            EXPECT_GE(p["region"]["area"].asDouble(), 0.5 * border) << name;
            EXPECT_GT(p["centreWeight"].asDouble(), 0.9);
            keys.insert(p["weightTableKey"].asInt());
            EXPECT_EQ(p["loadCode"].asInt(), 0);
            // No --picture-size was passed, so this is the recorder's default size, and correcting
            // must keep it.
            EXPECT_EQ(p["correctedWidth"].asInt(), 640);
            EXPECT_EQ(p["correctedHeight"].asInt(), 480);
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(p["meanCorrected"][c].asDouble() - p["meanDecoded"][c].asDouble()), 1.0);
            EXPECT_TRUE(std::filesystem::exists(p["correctedFile"].asString()));
        }
        // One mirror position: one table.
        EXPECT_EQ(keys.size(), 1u);
    }
}
