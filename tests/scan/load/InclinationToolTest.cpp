// kelvo inclination on frame files of known tilt: the evaluators, exit codes and bad input.
#include "tools/RunKelvo.h"

#include "support/InclinometerSamples.h"

#include "host/storage/ModelFormat.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kelvo::test::InclinometerSamples;

// Owns one temporary directory for the length of a test. The name varies only with the process id,
// so keep a single instance alive at a time: a second one would share the directory, and the first
// destructor would delete it for both.
struct Files {
    fs::path dir = fs::temp_directory_path() / ("kelvo_incl_" + std::to_string(::getpid()));
    Files() { fs::create_directories(dir); }
    ~Files() { fs::remove_all(dir); }
    // Returns the full path. The local stream closes on return, so the bytes are written out
    // before a caller can hand the path to the tool.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    }
    std::string record(const std::string& name, const InclinometerSamples& s) const
    {
        std::ofstream out(dir / name, std::ios::binary);
        Tz::WriteContextBase ctx;
        s.record()->writeTo(out, ctx);
        return (dir / name).string();
    }
};

// Parses the whole of standard output as one JSON document. Malformed output makes the extraction
// throw, which fails the test.
Json::Value resultOf(const kelvo::test::Run& r)
{
    Json::Value doc;
    std::istringstream in(r.out);
    in >> doc;
    return doc["result"];
}

TEST(InclinationTool, EvaluatesAFrameFile)
{
    Files f;
    const InclinometerSamples s({});
    const std::string frames = f.write("fixture.vbl", s.frames());
    const std::string rec = f.record("r.tzrec", s);
    // The switch --json follows the subcommand here and precedes it in the calibration run below,
    // so both positions are covered.
    const auto r = kelvo::test::runKelvo({"inclination", frames, "--record", rec, "--evaluator", "scan", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json::Value v = resultOf(r);
    EXPECT_EQ(v["status"].asInt(), 0);
    // The scan evaluator is held to the truth of the samples that produced both the frames and the
    // record; the direction gets fifty times the tilt's tolerance.
    EXPECT_NEAR(v["theta"].asDouble(), s.truth().tilt, 2e-6);
    EXPECT_NEAR(v["phi"].asDouble(), s.truth().direction, 1e-4);
    EXPECT_EQ(v["count"].asUInt64(), s.records().size());
    EXPECT_NEAR(v["attributes"]["11"].asDouble(), s.truth().constX, 1e-5);
    EXPECT_EQ(v["attributes"]["44"].size(), 3u);

    const auto c = kelvo::test::runKelvo({"--json", "inclination", frames, "--record", rec, "--evaluator", "calibration"});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    // The calibration evaluator is compared with a fixed value at 1e-12, far tighter than the 2e-6
    // allowed above.
    EXPECT_NEAR(resultOf(c)["theta"].asDouble(), 0.2617993877991494, 1e-12);
}

TEST(InclinationTool, ExitCodes)
{
    Files f;
    const InclinometerSamples s({});
    const std::string rec = f.record("r.tzrec", s);
    // Frames without IND: status 3, exit 1.
    const std::string noInd = f.write("noind.vbl", InclinometerSamples::framesOf({InclinometerSamples::ssp(3)}));
    // The record is the same one the successful run below uses, so the status comes from the
    // frames alone.
    const auto none = kelvo::test::runKelvo({"--json", "inclination", noInd, "--record", rec});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(resultOf(none)["status"].asInt(), 3);
    // A truncated file keeps the frames before the cut.
    auto bytes = s.frames();
    // A file of 1000 bytes would be cut to 503.
    bytes.resize(bytes.size() / 2 + 3);
    const auto cut = kelvo::test::runKelvo({"--json", "inclination", f.write("cut.vbl", bytes), "--record", rec});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    // A count of 0 would pass here too; the exit code of 0 sets this case apart from the run
    // without IND.
    EXPECT_LT(resultOf(cut)["count"].asUInt64(), s.records().size());
    const std::string frames = f.write("ok.vbl", s.frames());
    // Bad option values, an unknown option, a missing argument and absent files all give 2,
    // distinct from the 1 above. The first element spells out its type because the list's element
    // type is deduced from it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inclination", frames, "--evaluator", "tilt"},
          {"inclination", frames, "--mode", "2"},
          {"inclination", frames, "--wrong"},
          {"inclination"},
          {"inclination", (f.dir / "missing.vbl").string()},
          {"inclination", frames, "--record", (f.dir / "missing.tzrec").string()}})
        EXPECT_EQ(kelvo::test::runKelvo(args).exitCode, 2) << args.back();
}

} // namespace
