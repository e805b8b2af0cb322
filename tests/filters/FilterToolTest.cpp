// `kelvo filter` on a signed raw-record folder: its hits against a plain count over the same
// folder loaded here, its thread counts, the extremes of the dark and zone filters, and its
// exit codes.
#include "plugin/KelvoDataOps.h"
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "host/services/Progress.h"
#include "support/TempFolder.h"
#include "tools/RunKelvo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A plain stream read throws when the text is empty or no JSON, so a tool run that prints nothing
// parseable ends the test with an exception, not with a null value.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// The suite records one signed scan and its tests load that same folder. The static members carry
// the outcome from the suite's set-up to each test: a null scratch_ means there were no keys and
// the test is skipped, while recorded_ still false with scratch_ set means the recording failed.
class FilterTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::filesystem::path keys = std::filesystem::path(KELVO_BINARY_DIR) / "test-keys";
        // Without the marker nothing is created: scratch_ stays null, which SetUp turns into a
        // skip.
        if (!std::filesystem::exists(keys / "complete"))
            return;
        scratch_ = new kelvo::test::TempFolder;
        // The settings written next name both files without a directory, so they are put beside
        // settings.json.
        for (const char* f : {"signer.pk8.der", "signer.pub.pem"})
            std::filesystem::copy_file(keys / f, scratch_->path() / f);
        settings_ = (scratch_->path() / "settings.json").string();
        // The stream is a temporary that closes at the end of this statement, so the settings are
        // completely on disk before raw-record is started with them.
        std::ofstream(settings_) << R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem", )"
                                 << R"("trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-256"}]})";
        // 8 lines of 2 x 20,000 points: a size the stand-in scanner records and loads.
        folder_ = (scratch_->path() / "scan").string();
        // The exit code is kept, not asserted, so that SetUp can report a failed recording in each
        // test that depends on it.
        recorded_ = kelvo::test::runKelvo({"raw-record", folder_, "--rows", "20000", "--cols", "8", "--sign",
                                           "--settings", settings_})
                        .exitCode == 0;
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also serves a suite that stopped for want
        // of keys.
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override
    {
        // This check has to come first: without keys recorded_ is false too, and the assertion
        // below would report a failure where a skip is due.
        if (!scratch_)
            GTEST_SKIP() << "no test keys: openssl is not available";
        ASSERT_TRUE(recorded_) << "raw-record failed";
    }

    // `kelvo --json filter FOLDER args... --settings FILE`: exit code and result.
    static std::pair<int, Json::Value> filter(std::vector<std::string> args, bool withSettings = true)
    {
        std::vector<std::string> all{"--json", "filter", folder_};
        all.insert(all.end(), args.begin(), args.end());
        // Leaving the settings out lets a test run the tool on the signed recording without its
        // verification key.
        if (withSettings)
            all.insert(all.end(), {"--settings", settings_});
        const kelvo::test::Run run = kelvo::test::runKelvo(all);
        // A field the result lacks reads as null, which converts to 0, false or an empty string.
        // The text is parsed whatever the exit code, so the tool must print JSON on failing runs
        // as well.
        return {run.exitCode, parse(run.out)["result"]};
    }

    static kelvo::test::TempFolder* scratch_;
    static std::string settings_;
    static std::string folder_;
    static bool recorded_;
};

kelvo::test::TempFolder* FilterTool::scratch_ = nullptr;
std::string FilterTool::settings_;
std::string FilterTool::folder_;
bool FilterTool::recorded_ = false;

TEST_F(FilterTool, DarkHitsArePointsWhoseReflectanceIsBelowTheThreshold)
{
    const auto [code, r] = filter({"--dark", "100"});
    ASSERT_EQ(code, 0);
    EXPECT_EQ(r["filter"].asString(), "dark");
    EXPECT_EQ(r["rows"].asInt(), 20000);
    // Each of the 8 recorded lines holds 2 x 20,000 points and becomes two columns, which makes 16
    // columns and 320,000 points.
    EXPECT_EQ(r["columns"].asInt(), 16);
    EXPECT_EQ(r["loadedPoints"].asInt(), 20000 * 16);
    EXPECT_TRUE(r["complete"].asBool());
    EXPECT_GT(r["seconds"].asDouble(), 0.0);
    EXPECT_GT(r["recordingRateRatio"].asDouble(), 0.0);

    // The same folder loaded here, counted with the getter the plug-in registers for scans.
    kelvo::cli::Args args;
    // Text output is off and the log callback drops what it gets, so this load adds nothing to the
    // test's own output.
    kelvo::cli::Output out{false};
    Progress progress;
    kelvo::cli::LogSink log{0, [](std::string_view) {}};
    kelvo::cli::Context ctx{args, out, progress, log};
    kelvo::cli::RawLoadOptions options;
    // The recording is signed, so loading it here needs the same settings file that the tool was
    // given.
    options.settingsPath = settings_;
    const kelvo::cli::RawScanLoad load(ctx, folder_, options);
    ASSERT_EQ(load.result, 0);
    const auto getter = KelvoDataOps::Filtering::reflectionGetter(load.scan.get());
    ASSERT_NE(getter, nullptr);
    int dark = 0;
    // Each comparison adds 0 or 1. Null points are not left out, so they count whenever the
    // getter's value for them is below 100, and the tool has to do the same to reach this number.
    for (int row = 0; row < load.scan->sizeRows(); ++row)
        for (int col = 0; col < load.scan->sizeCols(); ++col)
            dark += getter->getReflection(load.scan->getScanPt(row, col)) < 100;
    EXPECT_GT(dark, 0);
    EXPECT_EQ(r["hits"].asInt(), dark) << "null points count too";

    // Both runs are held against the count made here, not against each other, so a point lost or
    // counted twice where the work is split would show.
    for (const char* threads : {"1", "8"}) {
        const auto [c, t] = filter({"--dark", "100", "--threads", threads});
        EXPECT_EQ(c, 0);
        EXPECT_EQ(t["threads"].asString(), threads);
        EXPECT_EQ(t["hits"].asInt(), dark) << threads << " threads";
    }
}

TEST_F(FilterTool, TheExtremesOfDarkAndZone)
{
    // The expected 320,000 is the whole grid: no cell may be left out as null, and none may have a
    // reflectance that reaches the threshold.
    EXPECT_EQ(filter({"--dark", "65535"}).second["hits"].asInt(), 20000 * 16) << "null points are hit again";
    EXPECT_EQ(filter({"--zone", "0", "1000"}).second["hits"].asInt(), 0);
    const auto [code, r] = filter({"--stray-directions", "3", "0.02", "0.5", "1", "--highlight"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(r["highlight"].asBool());
    // There is no independent count for this filter here, so the test asks just for some hits.
    EXPECT_GT(r["hits"].asInt(), 0);
}

TEST_F(FilterTool, TheFirstLoadSetHitsWhatRawLoadsFilterHits)
{
    // Also a wider room without a signature, where the set hits streaks and candidates.
    const std::string room = (scratch_->path() / "room").string();
    // Recorded without --sign, so the two runs below need no settings file.
    ASSERT_EQ(kelvo::test::runKelvo({"raw-record", room, "--rows", "1000", "--cols", "150"}).exitCode, 0);
    const kelvo::test::Run roomLoad = kelvo::test::runKelvo({"--json", "raw-load", room});
    const Json::Value roomFiltered = parse(roomLoad.out)["result"]["firstLoadFilter"];
    EXPECT_TRUE(roomFiltered["ran"].asBool());
    // Checked before the comparison, since two results that both lacked the field would also
    // compare equal.
    EXPECT_GT(roomFiltered["hits"].asInt(), 0);
    const kelvo::test::Run roomFilter = kelvo::test::runKelvo({"--json", "filter", room, "--first-load"});
    // The tool reads the folder afresh here, so its hits must match what the load reported from
    // its own pass over the same recording.
    EXPECT_EQ(parse(roomFilter.out)["result"]["hits"], roomFiltered["hits"]);

    // Runs raw-load on the signed folder and returns its report on the first-load set. The folder
    // and settings are static members, so nothing has to be captured.
    const auto load = [](std::vector<std::string> extra) {
        std::vector<std::string> all{"--json", "raw-load", folder_, "--settings", settings_};
        all.insert(all.end(), extra.begin(), extra.end());
        const kelvo::test::Run run = kelvo::test::runKelvo(all);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return parse(run.out)["result"]["firstLoadFilter"];
    };
    const Json::Value filtered = load({});
    ASSERT_TRUE(filtered["ran"].asBool());
    // A plain raw-load has just run the set, so this option is what turns it off.
    EXPECT_FALSE(load({"--no-filter"})["ran"].asBool());

    for (const char* threads : {"1", "8"}) {
        const auto [code, r] = filter({"--first-load", "--threads", threads});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(r["filter"].asString(), "firstLoad");
        EXPECT_TRUE(r["complete"].asBool());
        EXPECT_EQ(r["hits"].asInt(), filtered["hits"].asInt()) << threads << " threads";
        // The settings file written for the suite holds just keys, so these values come from the
        // defaults.
        EXPECT_EQ(r["parameters"]["dark"].asInt(), 100) << "the default filter settings";
        EXPECT_EQ(r["parameters"]["window"].asInt(), 5);
        EXPECT_GT(r["deleted"].asInt(), 0) << "the recording's dark points";
    }
    const auto [code, r] = filter({"--first-load", "--dark", "400", "--window", "3", "--tol", "0.02", "--frac", "0.6"});
    EXPECT_EQ(code, 0);
    EXPECT_GT(r["deleted"].asInt(), 0);
    // Exact equality is meant: the value printed as JSON has to read back as the same double that
    // 0.02 gives.
    EXPECT_EQ(r["parameters"]["tolerance"].asDouble(), 0.02);

    const auto [streakCode, streak] = filter({"--streak"});
    EXPECT_EQ(streakCode, 0);
    // On its own the streak filter marks no candidates, so its two counts agree. The preparation
    // below also marks candidates, and there the hits are the sum of both.
    EXPECT_EQ(streak["deleted"].asInt(), streak["hits"].asInt()) << "a streak point is deleted";
    const auto [prepCode, prep] = filter({"--preparation", "--threads", "3"});
    EXPECT_EQ(prepCode, 0);
    EXPECT_EQ(prep["hits"].asInt(), prep["deleted"].asInt() + prep["candidates"].asInt())
        << "streaks and spikes deleted, candidates marked";
}

// A wrong command line gives 2 and a recording that does not load gives 1. A folder without a raw
// scan counts as the former.
TEST_F(FilterTool, ExitCodes)
{
    EXPECT_EQ(filter({}).first, 2) << "no filter";
    EXPECT_EQ(filter({"--dark", "100", "--zone", "0", "5"}).first, 2) << "two filters";
    EXPECT_EQ(filter({"--streak", "--preparation"}).first, 2) << "two line filters";
    EXPECT_EQ(filter({"--stray", "5", "fast", "0.5"}).first, 2) << "a bad number";
    EXPECT_EQ(filter({"--zone", "1"}).first, 2) << "a value missing";
    EXPECT_EQ(filter({"--streak", "--window", "3"}).first, 2) << "a first-load value without --first-load";
    EXPECT_EQ(filter({"--first-load", "--frac", "1.5"}).first, 2) << "a fraction above 1";
    // 255 is the largest window allowed, so 256 is the first value to be refused.
    EXPECT_EQ(filter({"--first-load", "--window", "256"}).first, 2) << "a window above 255";
    EXPECT_EQ(filter({"--dark", "100"}, false).first, 1) << "the signed recording does not load without its key";
    kelvo::test::TempFolder empty;
    // Called directly because filter() is tied to the recorded folder and would also parse the
    // output.
    EXPECT_EQ(kelvo::test::runKelvo({"filter", empty.path().string(), "--dark", "100"}).exitCode, 2) << "no raw scan";
}

} // namespace
