// `kelvo apd`: a scene corrected with its truth, the artifacts stored with a raw scan, and the
// refusals.
#include "calib/distance/ApdArtifact.h"

#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// What one run of the tool leaves behind. The exit code starts at -1, so a run that never set it
// cannot pass for a success.
struct ToolRun {
    int exitCode = -1;
    Json::Value doc;
    std::string err;
};

// Runs the tool through the shell, so args is a string of shell words and paths in it must go
// through quote first. Both output streams are redirected to files and read back once the process
// has ended, which keeps the JSON document apart from the messages.
ToolRun apd(const std::string& args)
{
    // Must stay in scope until both files are read; the folder is local to one call, so runs do
    // not overwrite each other's output.
    kelvo::test::TempFolder out;
    const std::string json = (out.path() / "out").string(), err = (out.path() / "err").string();
    ToolRun r;
    r.exitCode = kelvo::test::shell(std::string(KELVO_TOOL_FILE) + " --json apd " + args + " > " +
                                    kelvo::test::quote(json) + " 2> " + kelvo::test::quote(err));
    // JsonCpp's stream operator throws when the text is not JSON. A run that prints no document
    // therefore fails the test here, and refused runs have to print one too.
    std::ifstream in(json);
    in >> r.doc;
    // The messages are kept as plain text because tests print them when an exit code is wrong and
    // search them for a phrase.
    std::ifstream e(err);
    std::ostringstream s;
    s << e.rdbuf();
    r.err = s.str();
    return r;
}

// Writes the fixture's in-memory record into its scan folder. Changes made to f.record reach the
// tool only after this call, so it has to stand between each edit and the next run. The output
// stream ends with the function, before the caller starts the tool.
void storeRecord(const kelvo::test::RawScanFixture& f)
{
    const Kr_1_1::String element = Tz::ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + Tz::ModelStrings::key(37);
    Tz::ZipExtOStream os(Tz::StgName(f.folder), Tz::StgName(element), 1);
    Tz::WriteContextBase ctx;
    f.record->writeTo(os, ctx);
}

} // namespace

TEST(ApdTool, AppliesTheTruthOfTheScene)
{
    const ToolRun r = apd("--generate 120x400 --seed 3 --apply-truth");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value& res = r.doc["result"];
    EXPECT_EQ(res["source"].asString(), "generated");
    EXPECT_EQ(res["rows"].asInt(), 120);
    // Each of the 400 lines gives two scan columns, one per half, hence 800. The image stacks the
    // halves instead: 2 x 120 = 240 rows by 400 columns.
    EXPECT_EQ(res["columns"].asInt(), 800);
    EXPECT_EQ(res["lines"].asInt(), 400);
    EXPECT_EQ(res["imageRows"].asInt(), 240);
    EXPECT_EQ(res["imageColumns"].asInt(), 400);
    ASSERT_EQ(res["truth"].size(), 2u);
    const Json::Value& sun = res["truth"][0];
    EXPECT_EQ(sun["firstCol"].asInt(), 100);
    EXPECT_EQ(sun["lastCol"].asInt(), 112);
    EXPECT_EQ(sun["origin"].asString(), "sun");
    EXPECT_EQ(sun["type"].asString(), "perColumn");
    ASSERT_EQ(sun["rows"].size(), 2u);
    // The support rows lie in the middle of each half: 120 / 2 = 60 and 120 + 60 = 180. Each has
    // its own entry in the variables, which is why variableRows is 2 below.
    EXPECT_EQ(sun["rows"][0].asInt(), 60);
    EXPECT_EQ(sun["rows"][1].asInt(), 180);
    EXPECT_EQ(sun["rowsToIgnore"].asInt(), 0);
    EXPECT_TRUE(sun["targetRows"].isArray());
    EXPECT_EQ(sun["variableRows"].asInt(), 2);
    EXPECT_EQ(res["truth"][1]["origin"].asString(), "highReflectivity");
    EXPECT_EQ(res["truth"][1]["type"].asString(), "uniform");
    // Applying the truth also stores it with the scan, so both lists must be equal in content and
    // order.
    EXPECT_EQ(res["stored"], res["truth"]);

    const Json::Value& a = res["applied"];
    EXPECT_EQ(a["blocks"].asInt(), 2);
    EXPECT_EQ(a["artifacts"].asInt(), 2);
    EXPECT_GT(a["changedPoints"].asInt(), 0);
    EXPECT_TRUE(a["unchangedOutsideBlocks"].asBool());
    EXPECT_LE(a["maxResidual"].asDouble(), 1.0);
    EXPECT_GE(a["energyDrop"].asDouble(), 0.8);
    EXPECT_GT(a["energyBefore"].asDouble(), a["energyAfter"].asDouble());
    // The time depends on the machine, so only its presence as a non-negative number can be
    // checked.
    EXPECT_GE(a["seconds"].asDouble(), 0.0);

    // Without --apply-truth only the truth; nothing stored.
    const ToolRun plain = apd("--generate 48x96");
    // 96 lines are enough here because nothing is applied; with --apply-truth even 100 lines are
    // refused, as the table in Refusals shows.
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.doc["result"]["stored"].size(), 0u);
    EXPECT_FALSE(plain.doc["result"].isMember("applied"));
}

// The detection runs without being asked for by an option. The scene is larger than in the test
// above, and its positions follow from 300 rows and 800 lines.
TEST(ApdTool, FindsTheSunArtifactOfTheScene)
{
    const ToolRun r = apd("--generate 300x800");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value& d = r.doc["result"]["detection"];
    EXPECT_EQ(d["imageColumns"].asInt(), 800);
    EXPECT_EQ(d["refRefls"]["count"].asInt(), 800);
    EXPECT_NEAR(d["refRefls"]["median"].asDouble(), 1000.0, 3.0);
    // The sky is the 20 top rows of both halves, which meet in the stacked image as rows 280 ..
    // 319. All 800 lines see it, so the mask has 800 x 40 pixels.
    EXPECT_EQ(d["skyPixels"].asInt(), 800 * 40);
    EXPECT_EQ(d["sun"].asInt(), 1);
    // The bright target's uniform artifact and its two border columns.
    EXPECT_EQ(d["highReflectivity"].asInt(), 3);
    ASSERT_EQ(d["artifacts"].size(), 4u);
    const Json::Value& a = d["artifacts"][0];
    EXPECT_EQ(a["origin"].asString(), "sun");
    // The band is 200 .. 211, from 800 / 4 and its width of 12. The bounds are one-sided because
    // the search may return a wider range, but it must not cut the band.
    EXPECT_LE(a["firstCol"].asInt(), 200);
    EXPECT_GE(a["lastCol"].asInt(), 212);
    // Unlike the truth, which ignores no rows, a found artifact leaves the sky rows out of the
    // fit.
    EXPECT_GT(a["rowsToIgnore"].asInt(), 0);
    // The target's lines 400 .. 447: the steps right of 399 and of 447, so 400 .. 448, split.
    const auto columns = [](const Json::Value& v) { return std::pair(v["firstCol"].asInt(), v["lastCol"].asInt()); };
    // Ranges are half open, so neighbours share a number without sharing a column: 400, then 401
    // .. 447, then 448. The widths 1 + 47 + 1 give the 49 columns 400 .. 448.
    EXPECT_EQ(columns(d["artifacts"][1]), std::pair(400, 401));
    EXPECT_EQ(columns(d["artifacts"][2]), std::pair(401, 448));
    EXPECT_EQ(columns(d["artifacts"][3]), std::pair(448, 449));
    EXPECT_EQ(d["artifacts"][2]["type"].asString(), "uniform");
    EXPECT_EQ(d["artifacts"][1]["type"].asString(), "perColumn");
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(d["artifacts"][k]["origin"].asString(), "highReflectivity");
        // The target's rows 560 .. 567 with 5 rows each side.
        ASSERT_EQ(d["artifacts"][k]["targetRows"].size(), 1u);
        EXPECT_EQ(d["artifacts"][k]["targetRows"][0][0].asInt(), 555);
        // The end is one past the last row: 567 + 5 + 1 = 573. The start is included, 560 - 5 =
        // 555.
        EXPECT_EQ(d["artifacts"][k]["targetRows"][0][1].asInt(), 573);
    }
    ASSERT_EQ(d["matchedTruth"].size(), 2u);
    EXPECT_EQ(d["missedTruth"].size(), 0u);
    EXPECT_GE(d["seconds"].asDouble(), 0.0);
    // The search comes before any correction; the truth applied afterwards as before.
    const ToolRun applied = apd("--generate 300x800 --apply-truth --seed 2");
    // Another seed changes the noise but not the layout, so both truth artifacts must be matched
    // again.
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(applied.doc["result"]["detection"]["matchedTruth"].size(), 2u);
    EXPECT_LE(applied.doc["result"]["applied"]["maxResidual"].asDouble(), 1.0);
}

// One folder is listed three times: as recorded, with one stored artifact, and with an unreadable
// one added. Each step builds on the record left by the step before.
TEST(ApdTool, ListsTheArtifactsOfARawScan)
{
    kelvo::test::TempFolder folder;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 20;
    o.pointsPerHalfLine = 10;
    kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), o);
    const ToolRun none = apd(kelvo::test::quote(folder.path()));
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.doc["result"]["stored"].size(), 0u);
    EXPECT_EQ(none.doc["result"]["lines"].asInt(), 20);
    // Loaded and searched: a recording without sky has no sun artifact.
    EXPECT_EQ(none.doc["result"]["loadResult"].asInt(), 0);
    const Json::Value& d = none.doc["result"]["detection"];
    EXPECT_EQ(d["artifacts"].size(), 0u);
    EXPECT_EQ(d["skyPixels"].asInt(), 0);
    EXPECT_EQ(d["imageColumns"].asInt(), 20);
    EXPECT_EQ(d["refRefls"]["count"].asInt(), 20);
    EXPECT_EQ(none.doc["result"]["loadedColumns"].asInt(), 40);

    // Uniform means a single value per support row for all columns, so each matrix is 1 x 1. The
    // keys of variables repeat the rows given to the constructor.
    Tz::ApdArtifact a(3, 7, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::Uniform, {1, 30});
    a.variables = {{1, Eigen::MatrixXd::Constant(1, 1, -4.0)}, {30, Eigen::MatrixXd::Constant(1, 1, -8.0)}};
    a.targetRows = {{2, 5}};
    // This changes the record in memory only; the folder still holds the old one until storeRecord
    // runs.
    ASSERT_TRUE(Tz::ApdArtifact::writeArtifactsToScannerParam(f.record, {a}));
    // The tool reports this field's string as the version, which is checked below together with
    // the artifact.
    f.record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<Kr_1_1::String>(334, Kr_1_1::String(L"1.0"));
    storeRecord(f);
    const ToolRun one = apd(kelvo::test::quote(folder.path()));
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const Json::Value& res = one.doc["result"];
    EXPECT_EQ(res["version"].asString(), "1.0");
    ASSERT_EQ(res["stored"].size(), 1u);
    EXPECT_EQ(res["stored"][0]["firstCol"].asInt(), 3);
    EXPECT_EQ(res["stored"][0]["targetRows"][0][1].asInt(), 5);
    EXPECT_EQ(res["unreadable"].asInt(), 0);

    // A stored record that does not read fails the listing; the others are still listed.
    auto* array = f.record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->getContainer(0);
    Kr_1_1::SmartPtr<Tz::ApdArtifactParams> broken(new Tz::ApdArtifactParams());
    broken->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    // Only the first column is set. The column range is then not valid, and the reader has to
    // reject this entry by itself.
    broken->set<int32_t>(Tz::ApdArtifactParams::FIRST_COL, 9);
    ASSERT_TRUE(array->addField(broken.get(), Kr_1_1::String(L""), 16));
    storeRecord(f);
    const ToolRun bad = apd(kelvo::test::quote(folder.path()));
    // The exit code is 1, not the 2 of a refused command line: the folder was read and the
    // document is complete, with the good artifact listed and the bad one counted.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.doc["result"]["stored"].size(), 1u);
    EXPECT_EQ(bad.doc["result"]["unreadable"].asInt(), 1);
    EXPECT_NE(bad.err.find("Invalid column range"), std::string::npos) << bad.err;
}

// A stream cut short is no error for the tool. It searches the lines it could load and ends with
// exit code 0.
TEST(ApdTool, SearchesTheLinesOfARecordingThatEndsEarly)
{
    kelvo::test::TempFolder folder;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 40;
    o.pointsPerHalfLine = 10;
    kelvo::test::makeRawScanFolder(folder.str(), o);
    std::filesystem::path stream;
    // The stream is looked up by name, so the test does not depend on where in the folder the
    // fixture puts it. The assertion below stops the test before an empty path is resized.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
        if (e.path().filename() == "DataStream0")
            stream = e.path();
    ASSERT_FALSE(stream.empty());
    std::filesystem::resize_file(stream, std::filesystem::file_size(stream) / 2);
    const ToolRun r = apd(kelvo::test::quote(folder.path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value& res = r.doc["result"];
    const int loaded = res["loadedColumns"].asInt();
    // A full recording would give 2 x 40 = 80 columns, so fewer than 80 shows that the cut took
    // effect, and more than 0 that something was left to search.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 80);
    // An image column needs a scan column from each half. With 39 loaded columns, for example, the
    // image may have at most 39 / 2 = 19.
    EXPECT_LE(res["detection"]["imageColumns"].asInt(), loaded / 2);
    EXPECT_EQ(res["detection"]["artifacts"].size(), 0u);
}

TEST(ApdTool, Refusals)
{
    kelvo::test::TempFolder empty;
    // Exit code 2 stands for a command that cannot be run as given, including a missing or empty
    // folder. Code 1 is for a valid command whose work then fails, as with a scene too narrow for
    // its correction blocks.
    const struct {
        std::string args;
        int exitCode;
    } cases[] = {
        {kelvo::test::quote(empty.path()), 2},          // no raw scan
        {"", 2},                                         // nothing asked
        {"--generate 10x10", 2},                         // too small
        {"--generate 200", 2},                           // no LINES
        {"--generate 20000x40000", 2},                   // too many points
        {"--seed 4", 2},                                 // --seed without --generate
        {"--apply-truth " + kelvo::test::quote(empty.path()), 2},
        {"--generate 48x96 " + kelvo::test::quote(empty.path()), 2},
        {"--generate 48x96 --bogus", 2},
        {"--generate 48x96 --seed -1", 2},
        {"--generate 48x100 --apply-truth", 1},          // too few lines for the truth's blocks
        {kelvo::test::quote(empty.path() / "missing"), 2},  // no such folder
        {"--generate 48x96 --threads 2", 2},             // load options go with a FOLDER
        {"--store polar " + kelvo::test::quote(empty.path()), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = apd(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // A refusal still has to be readable by a program: the document carries ok as false and a
        // non-empty error.
        EXPECT_FALSE(r.doc["ok"].asBool());
        EXPECT_FALSE(r.doc["error"].asString().empty());
    }
}

TEST(ApdTool, MarksTheArtifactsThroughTheHostCommand)
{
    kelvo::test::TempFolder folder;
    const std::string png = (folder.path() / "marks.png").string();
    const ToolRun r = apd("--generate 300x800 --mark --image " + kelvo::test::quote(png));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value& m = r.doc["result"]["marks"];
    EXPECT_EQ(m["accessibility"].asInt(), 3);
    EXPECT_GT(m["firstColumn"].asInt(), 0);
    EXPECT_GT(m["lastColumn"].asInt(), 0);
    EXPECT_GT(m["rows"].asInt(), 0);
    EXPECT_GT(m["ignored"].asInt(), 0);
    EXPECT_EQ(m["colorMode"].asInt(), 2);
    EXPECT_GE(r.doc["result"]["detection"]["highReflectivity"].asInt(), 1);
    // A PNG of rows x columns: the signature, then the header's width and height.
    std::ifstream in(png, std::ios::binary);
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20, 4 bytes each.
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(in);
    EXPECT_EQ(std::vector<unsigned char>(head.begin(), head.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // PNG stores its integers with the highest byte first. A width of 1600 is 00 00 06 40, read as
    // 6 x 256 + 64.
    const auto be = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    // The picture has one pixel per scan column, 2 x 800, and not the stacked layout of the
    // detection's image.
    EXPECT_EQ(be(16), 1600);
    EXPECT_EQ(be(20), 300);

    // The file exists now: refused without --force (exit 1), replaced with it.
    EXPECT_EQ(apd("--generate 48x96 --mark --image " + kelvo::test::quote(png)).exitCode, 1);
    // Depends on the file written by the first run and kept by the refused one, so these runs
    // cannot be reordered.
    EXPECT_EQ(apd("--generate 48x96 --mark --force --image " + kelvo::test::quote(png)).exitCode, 0);
    // Usage: --image without --mark, --force without --image, not a PNG name, with --apply-truth.
    for (const std::string bad : {"--generate 48x96 --image x.png", "--generate 48x96 --mark --force",
                                  "--generate 48x96 --mark --image x.jpg", "--generate 48x96 --mark --apply-truth"})
        EXPECT_EQ(apd(bad).exitCode, 2) << bad;
}

namespace {

// Works as apd does but leaves the subcommand to args, for tests that record or load a scan before
// they search it.
ToolRun kelvoRun(const std::string& args)
{
    kelvo::test::TempFolder out;
    const std::string json = (out.path() / "out").string(), err = (out.path() / "err").string();
    ToolRun r;
    r.exitCode = kelvo::test::shell(std::string(KELVO_TOOL_FILE) + " --json " + args + " > " + kelvo::test::quote(json) +
                                    " 2> " + kelvo::test::quote(err));
    std::ifstream in(json);
    in >> r.doc;
    std::ifstream e(err);
    std::ostringstream s;
    s << e.rdbuf();
    r.err = s.str();
    return r;
}

} // namespace

// Unlike the truth test, the correction here comes from the tool's own search and fit, so the
// limits are looser than those for a known answer.
TEST(ApdTool, DeterminesAndAppliesTheArtifactsOfTheScene)
{
    const ToolRun r = apd("--generate 300x800 --determine --apply");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value& o = r.doc["result"]["optimisation"];
    ASSERT_EQ(o["blocks"].size(), 2u) << o;
    for (const Json::Value& b : o["blocks"]) {
        EXPECT_TRUE(b["solved"].asBool());
        EXPECT_GT(b["iterations"].asInt(), 0);
        // A block's length in lines is a multiple of 64, whatever the width of the artifacts
        // inside it.
        EXPECT_EQ((b["end"].asInt() - b["start"].asInt()) % 64, 0);
    }
    EXPECT_EQ(o["artifacts"].size(), 4u);
    // Sun artifacts only lower the reflectance, high-reflectivity ones only raise it.
    for (const Json::Value& a : o["artifacts"]) {
        // The fit bounds each variable at 0 on one side. The slack of 1e-7 allows for rounding at
        // that bound without accepting a real value of the wrong sign.
        if (a["origin"].asString() == "sun")
            EXPECT_LE(a["variables"]["max"].asDouble(), 1e-7);
        else
            EXPECT_GE(a["variables"]["min"].asDouble(), -1e-7);
    }
    EXPECT_GE(o["energyDrop"].asDouble(), 0.8);
    EXPECT_LE(o["maxCorrectionError"].asDouble(), 1.5);
    EXPECT_GE(o["seconds"].asDouble(), 0.0);
    const Json::Value& a = r.doc["result"]["applied"];
    EXPECT_EQ(a["source"].asString(), "fitted");
    EXPECT_GE(a["energyDrop"].asDouble(), 0.75);
    EXPECT_TRUE(a["unchangedOutsideBlocks"].asBool());
    // What is stored is the fitted result, not the scene's truth.
    EXPECT_EQ(r.doc["result"]["stored"], o["artifacts"]);
}

TEST(ApdTool, ARecordedSceneIsDeterminedOnRawLoad)
{
    kelvo::test::TempFolder dir;
    // The subfolder is only named, not created: raw-record refuses a folder that exists unless it
    // gets --force.
    const std::string folder = kelvo::test::quote(dir.path() / "scan");
    const ToolRun rec = kelvoRun("raw-record " + folder + " --rows 200 --cols 600 --scene apd");
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    EXPECT_EQ(rec.doc["result"]["columns"].asInt(), 1200);
    EXPECT_EQ(rec.doc["result"]["truthArtifacts"].asInt(), 2);

    // The determination takes place while loading, so the artifacts reported here were not in the
    // recording.
    const ToolRun determined = kelvoRun("raw-load " + folder + " --apd-determination");
    ASSERT_EQ(determined.exitCode, 0) << determined.err;
    const Json::Value& summary = determined.doc["result"]["apd"];
    EXPECT_GE(summary["storedArtifacts"].asInt(), 1) << summary;
    EXPECT_EQ(summary["version"].asString(), "1.0");
    EXPECT_TRUE(summary["applied"].asBool());
    EXPECT_TRUE(summary["determinationAsked"].asBool());

    // The same folder is loaded again after the determining run. Finding 0 stored artifacts shows
    // that the option affected that load only and left the recording unchanged.
    const ToolRun plain = kelvoRun("raw-load " + folder);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.doc["result"]["apd"]["storedArtifacts"].asInt(), 0);
    EXPECT_FALSE(plain.doc["result"]["apd"]["determinationAsked"].asBool());

    // The folder's own artifacts through the detection and the optimisation.
    const ToolRun searched = apd(folder + " --determine");
    ASSERT_EQ(searched.exitCode, 0) << searched.err;
    EXPECT_GE(searched.doc["result"]["optimisation"]["energyDrop"].asDouble(), 0.8);
}

TEST(ApdTool, DeterminationRefusals)
{
    kelvo::test::TempFolder dir;
    // Nothing creates this path before the table has run, which lets the check after the loop
    // prove that refused recordings leave no folder behind.
    const std::string out = kelvo::test::quote(dir.path() / "x");
    const struct {
        std::string args;
        int exit;
    } cases[] = {
        {"apd --generate 96x96 --apply", 2},
        {"apd --generate 96x96 --determine --apply --apply-truth", 2},
        {"apd --generate 96x96 --determine --apply --mark", 2},
        {"apd " + out + " --determine --apply", 2},
        {"raw-record " + out + " --rows 200 --cols 600 --scene apd --mode 1", 2},
        {"raw-record " + out + " --rows 200 --cols 600 --scene room", 2},
        {"raw-record " + out + " --rows 20 --cols 600 --scene apd", 2},
        {"raw-record " + out + " --rows 200 --cols 600 --scene apd --sign", 2},
        {"raw-record " + out + " --cols 600 --scene apd", 2},
        {"raw-load " + out + " --apd-determination", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = kelvoRun(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
    // A folder that exists is kept (1) unless --force.
    ASSERT_EQ(kelvoRun("raw-record " + out + " --rows 48 --cols 96 --scene apd").exitCode, 0);
    // The recording just made is what this run collides with. The next one replaces it, so the
    // order of the three matters.
    EXPECT_EQ(kelvoRun("raw-record " + out + " --rows 48 --cols 96 --scene apd").exitCode, 1);
    EXPECT_EQ(kelvoRun("raw-record " + out + " --rows 48 --cols 96 --scene apd --force").exitCode, 0);
}
