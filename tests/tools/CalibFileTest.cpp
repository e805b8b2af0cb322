// calib-file: a compensation data file into a record, distances through it against a Python
// reference, import checks and exports of a recorded raw scan, and the exit codes.
#include "RunKelvo.h"

#include "support/DistanceRecords.h"


#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const fs::path KEYS = fs::path(KELVO_BINARY_DIR) / "test-keys";
const std::string KELVO = std::string(KELVO_BINARY_DIR) + "/bin/kelvo";

int shell(const std::string& cmd)
{
    const int status = std::system(cmd.c_str());
    // Only a normal exit has an exit code to unpack; a command killed by a signal gives -1 and so
    // fails each comparison with 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes a path for the shell, so that spaces survive. The path itself must not contain a single
// quote, which would end the quoting.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("calib_file_" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path at(const std::string& name) const { return dir / name; }
    fs::path write(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps the line ends exactly as the text gives them. The temporary stream is
        // closed at the end of this statement, so the file is complete before its path goes to a
        // command.
        std::ofstream(at(name), std::ios::binary) << text;
        return at(name);
    }
};

Json::Value parse(const std::string& text)
{
    Json::Value v;
    // JsonCpp's stream operator throws on text that is not JSON, so a command that prints
    // something else fails the test here.
    std::istringstream in(text);
    in >> v;
    return v;
}

std::vector<std::pair<double, double>> readPairs(const fs::path& p)
{
    std::vector<std::pair<double, double>> out;
    std::ifstream in(p);
    double a, b;
    // Reading ends at the first thing that is not a number, without an error. Callers therefore
    // compare the number of pairs before they compare values.
    while (in >> a >> b)
        out.emplace_back(a, b);
    return out;
}

// The same six entries as in compensationFile(), in the form the Python script takes. The two must
// be changed together, along with the 0.5 and 0.01 passed to the script, or the reference computes
// another calibration.
const char* const TABLE = "0:0,5:0.002,10:0.001,20:0.004,40:0.003,80:0.006";

std::string compensationFile()
{
    // The line ends are CR LF here, while other tests in this file write plain LF, so the import
    // is tried with both. ExitCodes cuts this text by character count, so a change in the first
    // lines moves that cut.
    return "# Varnel Compensation Data\r\n"
           "# six entries\r\n"
           "DistFactor 0.5\r\n"
           "DistOffset 0.01\r\n"
           "DeltaDistData 6 {\r\n0 0\r\n5 0.002\r\n10 0.001\r\n20 0.004\r\n40 0.003\r\n80 0.006\r\n}\r\n";
}

TEST(CalibFile, ImportThenConvertAgainstThePythonReference)
{
    Scratch s;
    const fs::path file = s.write("scanner.cal", compensationFile());
    auto imported = kelvo::test::runKelvo({"--json", "calib-file", "import", file.string(), "-o", s.at("rec.tzrec").string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const Json::Value r = parse(imported.out)["result"];
    EXPECT_EQ(r["code"].asInt(), 0);
    EXPECT_EQ(r["values"]["DistFactor"].asDouble(), 0.5);
    EXPECT_EQ(r["values"]["DistOffset"].asDouble(), 0.01);
    EXPECT_EQ(r["values"]["FileName"].asString(), "scanner.cal");
    EXPECT_EQ(r["values"]["DeltaDistData"].size(), 6u);
    EXPECT_EQ(r["output"].asString(), s.at("rec.tzrec").string());

    // 1,000 raw distances up to 120 m basic, beyond the table's end.
    std::mt19937_64 rng(7);
    // A raw value of 240,000 times the DistFactor 0.5 is 120,000 mm, the 120 m named above. The
    // table ends at 80 m, so about a third of the values fall behind its last entry.
    std::uniform_real_distribution<double> raw(0.0, 240000.0);
    std::uniform_int_distribution<int> grey(1, 2047);
    {
        std::ofstream in(s.at("raw.txt"));
        // The default of 6 digits would round 123456.789 to 123457, and the way back below could
        // not be checked to 0.05. The block around the stream closes the file before the shell
        // reads it.
        in.precision(12);
        for (int i = 0; i < 1000; ++i)
            in << raw(rng) << ' ' << grey(rng) << '\n';
    }
    const std::string rec = q(s.at("rec.tzrec"));
    ASSERT_EQ(shell(q(KELVO) + " calib-file convert --record " + rec + " < " + q(s.at("raw.txt")) + " > " +
                    q(s.at("real.txt"))),
              0);
    // The script reads the same raw.txt as convert did, so row i of both results belongs to the
    // same input and can be compared by index.
    ASSERT_EQ(shell("python3 " + q(fs::path(KELVO_SOURCE_DIR) / "tests/tools/calib_convert_reference.py") +
                    " 0.5 0.01 " + TABLE + " " + q(s.at("raw.txt")) + " " + q(s.at("expected.txt"))),
              0);
    const auto got = readPairs(s.at("real.txt"));
    const auto want = readPairs(s.at("expected.txt"));
    ASSERT_EQ(got.size(), 1000u);
    ASSERT_EQ(want.size(), 1000u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].first, want[i].first, 1e-5) << i;
        ASSERT_NEAR(got[i].second, want[i].second, 1e-6) << i;
    }

    // And back: the raw values within 0.05.
    ASSERT_EQ(shell(q(KELVO) + " calib-file convert --record " + rec + " --reverse < " + q(s.at("real.txt")) + " > " +
                    q(s.at("back.txt"))),
              0);
    const auto back = readPairs(s.at("back.txt"));
    const auto original = readPairs(s.at("raw.txt"));
    ASSERT_EQ(back.size(), original.size());
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i].first, original[i].first, 0.05) << i;
}

// A reflectance table from the file over a record with multi-wave data: the table lands in
// attribute 151, the waves are carried, and convert applies both.
TEST(CalibFile, ReflectanceTableOverARecordWithWaves)
{
    Scratch s;
    kelvo::test::DistanceValues v;
    v.distFactor = 1.0;
    v.distOffset = 0.002;
    v.reflUseReflectance = true;
    v.wavePeriods = {1.7, 2.9};
    v.waveSignalAxis = {0.5};
    v.waveAmplitudes = {0.0012, 0.0007};
    v.wavePhases = {0.4, -1.1};
    v.waveCarried = 2.5;
    v.waveStep = 0.001;
    {
        // The record is written to disk and its stream closed within this block, because the
        // import below reads it in another process.
        const auto in = kelvo::test::phaseShiftRecord(v);
        std::ofstream os(s.at("in.tzrec"), std::ios::binary);
        Tz::WriteContextBase ctx;
        in->writeTo(os, ctx);
    }
    // The file holds only the reflectance table. Factor, offset and waves have to come from the
    // record given with --record, which is why the reference below is called with 1 and 0.002.
    const fs::path file = s.write("refl.cal", "# Varnel Compensation Data\n"
                                              "ReflDeltaDistData 3 {\n0 0.003\n1000 0.001\n2047 -0.0005\n}\n");
    auto imported = kelvo::test::runKelvo({"--json", "calib-file", "import", file.string(), "--record",
                                           s.at("in.tzrec").string(), "-o", s.at("out.tzrec").string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(parse(imported.out)["result"]["values"]["ReflDeltaDistData"].size(), 3u);
    {
        // readFrom fills an existing record, so an empty one is built first; 0 is its result for
        // success.
        const auto out = host::scanner::RecordBuilder::v6().build();
        std::ifstream is(s.at("out.tzrec"), std::ios::binary);
        Tz::ReadContextBase ctx;
        ASSERT_EQ(out->readFrom(is, ctx), 0);
        const Tz::AttrContainer& f = *out->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        EXPECT_EQ(f.getAttrValue<Tz::CompensationBase::Table>(151),
                  (Tz::CompensationBase::Table{{0, 0.003}, {1000, 0.001}, {2047, -0.0005}}));
        EXPECT_EQ(f.getAttrValue<std::vector<double>>(317), v.wavePeriods);
        EXPECT_EQ(f.getAttrValue<std::vector<double>>(318), v.waveSignalAxis);
        EXPECT_EQ(f.getAttrValue<std::vector<double>>(319), v.waveAmplitudes);
        EXPECT_EQ(f.getAttrValue<std::vector<double>>(320), v.wavePhases);
        // Attribute 321 holds the step and 322 the carried value, the reverse of the order in
        // which they were set above.
        EXPECT_EQ(f.getAttrValue<double>(321), 0.001);
        EXPECT_EQ(f.getAttrValue<double>(322), 2.5);
    }
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> raw(500.0, 300000.0);
    std::uniform_int_distribution<int> grey(1, 2047);
    {
        std::ofstream in(s.at("raw.txt"));
        in.precision(12);
        for (int i = 0; i < 1000; ++i)
            in << raw(rng) << ' ' << grey(rng) << '\n';
    }
    ASSERT_EQ(shell(q(KELVO) + " calib-file convert --record " + q(s.at("out.tzrec")) + " < " + q(s.at("raw.txt")) +
                    " > " + q(s.at("real.txt"))),
              0);
    // Each wave goes to the script as period:amplitude:phase, so the first is 1.7:0.0012:0.4.
    // These literals repeat the values of v and the entries of refl.cal and must follow any change
    // there.
    ASSERT_EQ(shell("python3 " + q(fs::path(KELVO_SOURCE_DIR) / "tests/tools/calib_refl_wave_reference.py") +
                    " 1 0.002 0:0.003,1000:0.001,2047:-0.0005 1.7:0.0012:0.4,2.9:0.0007:-1.1 " + q(s.at("raw.txt")) +
                    " " + q(s.at("expected.txt"))),
              0);
    const auto got = readPairs(s.at("real.txt"));
    const auto want = readPairs(s.at("expected.txt"));
    ASSERT_EQ(got.size(), 1000u);
    ASSERT_EQ(want.size(), 1000u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].first, want[i].first, 1e-5) << i;
        ASSERT_NEAR(got[i].second, want[i].second, 1e-6) << i;
    }
}

TEST(CalibFile, ExitCodes)
{
    Scratch s;
    const fs::path good = s.write("good.cal", compensationFile());
    // Codes: 0 for an import that succeeds, 1 for a calibration file whose content is refused, 2
    // for wrong arguments and for input that is missing or not recognised. The files are written
    // while the table is built, before the first run. cut.cal keeps 70 characters: the first three
    // lines take 28 + 15 + 16 = 59, and the other 11 are "DistOffset " without its value.
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"calib-file", "import", good.string()}, 0},
        {{"calib-file", "import", s.write("repaired.cal", "# Tz Calibration \nDeltaDistData 4 {\n0 0\n1 0.001\n1.001 0.5\n2 0.002\n}\n").string()}, 0},
        {{"calib-file", "import", s.write("cut.cal", compensationFile().substr(0, 70)).string()}, 1},
        {{"calib-file", "import", s.write("unknown.cal", "# Varnel Compensation Data\nColour 3\n").string()}, 1},
        {{"calib-file", "import", s.write("plain.txt", "no header\n").string()}, 2},
        {{"calib-file", "import", s.write("refl.cal", "# Varnel Compensation Data\nReflDeltaDistData 1 {\n0 0.001\n}\n").string()}, 0},
        {{"calib-file", "import", s.write("refl_cut.cal", "# Varnel Compensation Data\nReflDeltaDistData 2 {\n0 0.001\n").string()}, 1},
        {{"calib-file", "import", s.write("refl_huge.cal", "# Varnel Compensation Data\nReflDeltaDistData 2000000 {\n}\n").string()}, 1},
        {{"calib-file", "import", s.at("missing.cal").string()}, 2},
        {{"calib-file", "import", good.string(), "--record", s.write("bad.tzrec", "ScannerParam {\n  Attr\n").string()}, 2},
        {{"calib-file", "import", good.string(), "--reverse"}, 2},
        {{"calib-file", "import", good.string(), "--nonsense"}, 2},
        {{"calib-file"}, 2},
        {{"calib-file", "shuffle"}, 2},
        {{"calib-file", "convert"}, 2},
        {{"calib-file", "export", s.dir.string()}, 2},
        {{"calib-file", "tasks", s.dir.string(), s.at("missing.cal").string()}, 2},
        {{"calib-file", "tasks", s.dir.string(), good.string()}, 2},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        // Adds the arguments to a failure message, since the rows share one EXPECT and could not
        // be told apart otherwise.
        SCOPED_TRACE(line);
        const auto run = kelvo::test::runKelvo(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    }
    // A line that is not two or five numbers: 2, with the line number.
    s.write("rec.tzrec", "ScannerParam {\n}\n");
    // The doubled backslashes leave \n for the shell's printf to turn into line ends. The first
    // line has two numbers and is accepted; the second has three. The exit code is that of
    // convert, the last command in the pipe.
    EXPECT_EQ(shell("printf '1 2\\n1 2 3\\n' | " + q(KELVO) + " calib-file convert --record " + q(s.at("rec.tzrec")) +
                    " > " + q(s.at("o.txt")) + " 2> " + q(s.at("e.txt"))),
              2);
    EXPECT_NE(kelvo::test::readAll(s.at("e.txt")).find("line 2"), std::string::npos);
}

TEST(CalibFile, TasksAndExportOfARecordedScan)
{
    // Without the marker file there are no keys to sign the scan with, so the test is skipped
    // instead of failing.
    if (!fs::exists(KEYS / "complete"))
        GTEST_SKIP() << "no test keys: openssl is not available";
    Scratch s;
    // The keys are copied next to settings.json, which names them without a directory.
    for (const char* f : {"signer.pk8.der", "signer.pub.pem"})
        fs::copy_file(KEYS / f, s.at(f));
    const std::string settings =
        s.write("settings.json", R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem"})").string();
    const std::string scan = s.at("scan").string();
    // The scan is signed with the key from these settings, so the later commands that are to load
    // it get the same --settings.
    auto rec = kelvo::test::runKelvo({"raw-record", scan, "--rows", "40000", "--cols", "4", "--mode", "1", "--sign",
                                      "--settings", settings});
    ASSERT_EQ(rec.exitCode, 0) << rec.err;

    const std::string out = s.at("export.tzrec").string();
    auto exported = kelvo::test::runKelvo({"--json", "calib-file", "export", scan, "-o", out, "--settings", settings});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(parse(exported.out)["result"]["code"].asInt(), 0);
    // The space after 138 keeps a longer number such as 1380 from matching.
    EXPECT_NE(kelvo::test::readAll(out).find("Attr 138 "), std::string::npos);

    // Returns the exit code together with the task. The output is parsed for failed runs too, so
    // the command has to print JSON even when it refuses the file.
    const auto task = [&](const std::string& file) {
        auto run = kelvo::test::runKelvo({"--json", "calib-file", "tasks", scan, file, "--settings", settings});
        return std::make_pair(run.exitCode, parse(run.out)["result"]["task"].asInt());
    };
    // The export is a record, not a calibration text, and tasks accepts either. Compared with the
    // scan it came from it gives task 0; the files after it bring other values and give 3 or 4.
    EXPECT_EQ(task(out), std::make_pair(0, 0));
    EXPECT_EQ(task(s.write("d.cal", "# Varnel Compensation Data\nDeltaDistData 2 {\n0 0\n10 0.003\n}\n").string()),
              std::make_pair(0, 3));
    EXPECT_EQ(task(s.write("t.cal", "# Varnel Compensation Data\nDistFactor 0.5\nTriggerOffset 0.01\n").string()),
              std::make_pair(0, 4));
    // Text that is neither kind of file gives exit code 1 here, with -1 in place of a task.
    EXPECT_EQ(task(s.write("x.cal", "no header, no record\n").string()), std::make_pair(1, -1));
    // Unsigned for this installation: the scan does not load, nothing is written.
    auto refused = kelvo::test::runKelvo({"calib-file", "export", scan, "-o", s.at("other.tzrec").string()});
    EXPECT_EQ(refused.exitCode, 1);
    // No earlier step uses this name, so a file found here could only come from the refused
    // export.
    EXPECT_FALSE(fs::exists(s.at("other.tzrec")));
}

} // namespace
