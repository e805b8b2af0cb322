// The built binary, run as a user runs it.
#include "RunKelvo.h"

#include <json/json.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using kelvo::test::runKelvo;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Malformed text fails the calling test without stopping it; the parser's errors are printed
// together with the text that caused them.
Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors << "\n" << text;
    return v;
}

// Counts line ends, so a last line without one is not counted.
size_t lines(const std::string& s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

} // namespace

TEST(KelvoBinary, HelpAndVersion)
{
    auto help = runKelvo({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith("usage: kelvo "));
    EXPECT_THAT(help.out, HasSubstr("--log-level N"));
    EXPECT_THAT(help.out, Not(HasSubstr("selftest")));  // hidden
    EXPECT_EQ(help.err, "");

    auto version = runKelvo({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // MatchesRegex must match the whole string, so nothing may follow the newline after the third
    // number.
    EXPECT_THAT(version.out, MatchesRegex("kelvo [0-9]+\\.[0-9]+\\.[0-9]+\n"));

    auto json = parseJson(runKelvo({"--version", "--json"}).out);
    EXPECT_EQ(json["program"].asString(), "kelvo");
    // Rebuilds the text form from the JSON one, which keeps the two from reporting different
    // versions.
    EXPECT_EQ("kelvo " + json["version"].asString() + "\n", version.out);
}

TEST(KelvoBinary, BadUsageExitsTwoWithAUsageLine)
{
    // An unknown command, no arguments, an unknown option, a log level above the 8 accepted
    // further down, a step count below 1 and a surplus argument are all usage errors.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"no-such-command"}, {}, {"--no-such-option"}, {"--log-level", "9", "selftest"},
             {"selftest", "--steps", "0"}, {"selftest", "surplus"}}) {
        auto r = runKelvo(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_THAT(r.err, HasSubstr("usage: kelvo")) << ::testing::PrintToString(args);
        // Usage goes to standard error only, so a caller reading standard output gets nothing to
        // mistake for a result.
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    }
    EXPECT_THAT(runKelvo({"no-such-command"}).err,
                StartsWith("kelvo: unknown subcommand 'no-such-command'\nusage: kelvo "));
}

TEST(KelvoBinary, SubcommandHelp)
{
    // Help wins on either side of the subcommand, and also over --fail, which would otherwise end
    // the run with 1.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"selftest", "--help"}, {"--help", "selftest"}, {"selftest", "-h", "--fail"}}) {
        auto r = runKelvo(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_THAT(r.out, StartsWith("usage: kelvo selftest [--steps N]"));
        EXPECT_THAT(r.out, HasSubstr("--step-ms MS"));
    }
}

TEST(KelvoBinary, JsonDocumentOfARunAndOfAFailure)
{
    auto ok = runKelvo({"--json", "selftest", "--steps", "4"});
    EXPECT_EQ(ok.exitCode, 0);
    Json::Value doc = parseJson(ok.out);
    EXPECT_EQ(doc["command"].asString(), "selftest");
    EXPECT_TRUE(doc["ok"].asBool());
    EXPECT_EQ(doc["exitCode"].asInt(), 0);
    EXPECT_EQ(doc["result"]["steps"].asInt(), 4);
    EXPECT_FALSE(doc.isMember("error"));

    // Here --json follows the subcommand, above it comes first: the global option is accepted in
    // both places.
    auto failed = runKelvo({"selftest", "--fail", "--steps", "2", "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    doc = parseJson(failed.out);
    EXPECT_FALSE(doc["ok"].asBool());
    EXPECT_EQ(doc["exitCode"].asInt(), 1);
    EXPECT_EQ(doc["error"].asString(), "failed as asked");
    // The message goes to standard error as well as into the document, so --json does not silence
    // it.
    EXPECT_THAT(failed.err, HasSubstr("kelvo selftest: failed as asked\n"));

    // With --json even an unknown subcommand yields a document, which repeats the name as it was
    // given; the same mistake without --json leaves standard output empty.
    auto unknown = runKelvo({"--json", "nope"});
    EXPECT_EQ(unknown.exitCode, 2);
    doc = parseJson(unknown.out);
    EXPECT_EQ(doc["command"].asString(), "nope");
    EXPECT_EQ(doc["exitCode"].asInt(), 2);
}

TEST(KelvoBinary, TextResultWithoutJson)
{
    auto r = runKelvo({"selftest", "--steps", "3"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "steps: 3\n");
}

TEST(KelvoBinary, LogLevelFiltersRecords)
{
    // Without --log-level the default lets the warning at level 3 through and drops the notice.
    auto quiet = runKelvo({"selftest", "--log", "--steps", "1"});
    EXPECT_THAT(quiet.err, HasSubstr("[warning] record at level 3\n"));
    EXPECT_THAT(quiet.err, Not(HasSubstr("[notice]")));

    auto all = runKelvo({"--log-level", "8", "selftest", "--log", "--steps", "1"});
    for (const char* name : {"error", "result", "warning", "notice", "state", "detail", "trace"})
        EXPECT_THAT(all.err, HasSubstr(std::string("[") + name + "] record at level "));

    // Level 0 drops even the error record. This also covers the form with an equals sign, placed
    // after the subcommand.
    auto none = runKelvo({"selftest", "--log", "--steps", "1", "--log-level=0"});
    EXPECT_THAT(none.err, Not(HasSubstr("record at level")));
}

// Standard error is a file here, so progress comes as plain lines, throttled in real time.
TEST(KelvoBinary, ProgressOnAFileIsPlainThrottledLines)
{
    auto start = std::chrono::steady_clock::now();
    auto r = runKelvo({"selftest", "--steps", "40", "--step-ms", "10"});
    // The time includes starting the process, which can only loosen the limit below. For example,
    // 0.45 s allows 4 + 2 = 6 lines, the 2 being the line at the very start and the final state.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_THAT(r.err, StartsWith("[  0%] step 1 of 40\n"));
    EXPECT_THAT(r.err, ::testing::EndsWith("[100%] step 40 of 40\n"));
    // At most ten a second, plus the final state.
    EXPECT_LE(lines(r.err), static_cast<size_t>(seconds * 10) + 2) << r.err;
    // The first and the last state make two lines; 40 steps of 10 ms outlast the throttle interval
    // several times, so at least one more must appear between them.
    EXPECT_GE(lines(r.err), 3u) << r.err;
}
