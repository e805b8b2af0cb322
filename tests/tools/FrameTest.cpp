// The frame in-process, against a table of its own.
#include "kelvo/Args.h"
#include "kelvo/Frame.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"

#include "host/model/Models.h"
#include "host/services/EvlogMessage.h"
#include "host/services/IProgress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

using namespace kelvo::cli;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Takes one name and fills a result with a plain member and a list, which gives the text and JSON
// tests both kinds to render. Its record has level 4, one above what is shown by default.
int okHandler(Context& ctx)
{
    auto name = ctx.args.required("NAME");
    // Has to follow the last argument taken, because it refuses whatever is left. This is what
    // turns "ok a --x" into a usage error before any result is set.
    ctx.args.done();
    ctx.out.result()["name"] = name;
    ctx.out.result()["sizes"].append(1);
    ctx.out.result()["sizes"].append(2);
    ctx.log.record(4, "notice from the handler");
    return EXIT_OK;
}

// Sets a result and writes text as well, so a test can tell which of the two the frame chose to
// print.
int textHandler(Context& ctx)
{
    ctx.out.result()["hidden"] = true;
    ctx.out.text() << "own text\n";
    return EXIT_OK;
}

int progressHandler(Context& ctx)
{
    ctx.progress.setText(Kr_1_1::String("half"));
    ctx.progress.setProgress(0.5);
    return EXIT_OK;
}

int modelLogHandler(Context&)
{
    Tz::Models::appendLogMsgExt("warning from the model", 3, "FrameTest", 1);
    // Joined before the handler returns: the record must arrive while the run still listens to the
    // model log, and after the first one, so that the output has a fixed order.
    std::thread([] { Tz::Models::appendLogMsgExt("notice from a worker", 4, "FrameTest", 2); })
        .join();
    return EXIT_OK;
}

// Three equal records leave a run of repeats open, and the exception then ends the job without
// another record to close it.
int floodHandler(Context&)
{
    for (int i = 0; i < 3; ++i)
        Tz::Models::appendLogMsgExt("again", 1, "FrameTest", 4);
    throw std::runtime_error("flooded");
}

// The three ways to fail and the codes the frame makes of them: an InputError gives 2, any other
// exception of the standard kind here gives 1, and a returned code outside the known ones, such as
// 7, also becomes 1.
int throwsInput(Context&) { throw InputError("cannot read 'x.bin'"); }
int throwsOther(Context&) { throw std::logic_error("broken"); }
int returnsSeven(Context&) { return 7; }

// The usage text starts with the synopsis; a blank line separates it from the details, and the
// frame puts the summary between them. The trailing true keeps a command out of the help list,
// though it still runs by name. The help test compares spacing, so a new visible command with a
// name longer than "input" would shift its columns.
const Command table[] = {
    {"ok", "Succeeds", "kelvo ok NAME\n\n  NAME  what to name\n", okHandler},
    {"text", "Writes text", "kelvo text [--a]\n           [--b]\n\n  --a  first\n", textHandler},
    {"input", "Cannot read", "kelvo input FILE", throwsInput},
    {"other", "Throws", "kelvo other", throwsOther},
    {"seven", "Returns 7", "kelvo seven", returnsSeven, true},
    {"progress", "Reports progress", "kelvo progress", progressHandler, true},
    {"modellog", "Logs", "kelvo modellog", modelLogHandler, true},
    {"flood", "Logs one record thrice", "kelvo flood", floodHandler, true},
};

struct Result {
    int code;
    std::string out, err;
};

// Runs the frame with string streams and the table above in place of the real commands. The
// streams are read only after the run has returned, so text written at its very end, such as
// held-back progress or a repeat count, is included.
Result runFrame(std::vector<std::string> args)
{
    std::ostringstream out, err;
    Console io{out, err, false, 80};
    int code = run(args, io, table);
    return {code, out.str(), err.str()};
}

} // namespace

TEST(Frame, ExitCodesOfHandlers)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;  // a part of standard error
    } cases[] = {
        {{"ok", "a"}, 0, ""},
        {{"ok"}, 2, "kelvo ok: missing NAME\nusage: kelvo ok NAME\n"},
        {{"ok", "a", "--x"}, 2, "kelvo ok: unknown option '--x'\nusage: kelvo ok NAME\n"},
        {{"input"}, 2, "kelvo input: cannot read 'x.bin'\n"},
        {{"other"}, 1, "kelvo other: broken\n"},
        {{"seven"}, 1, "kelvo seven: the job failed\n"},
        {{"missing"}, 2, "kelvo: unknown subcommand 'missing'\nusage: kelvo "},
    };
    for (const auto& c : cases) {
        auto r = runFrame(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
    }
    // The arguments were fine and only the file couldn't be read, so the usage line is left out.
    EXPECT_THAT(runFrame({"input"}).err, Not(HasSubstr("usage:")));
}

TEST(Frame, HelpListsVisibleCommandsAndShowsEachUsage)
{
    auto help = runFrame({"--help"});
    EXPECT_EQ(help.code, 0);
    // The name column is as wide as the longest visible name, "input" with 5 letters, plus two
    // spaces: "ok" is followed by five. The hidden "progress" and "modellog", with 8 letters, must
    // not widen it.
    EXPECT_THAT(help.out, HasSubstr("\n  ok     Succeeds\n"));
    EXPECT_THAT(help.out, HasSubstr("\n  input  Cannot read\n"));
    EXPECT_THAT(help.out, Not(HasSubstr("seven")));

    auto sub = runFrame({"ok", "--help"});
    EXPECT_EQ(sub.code, 0);
    EXPECT_THAT(sub.out, StartsWith("usage: kelvo ok NAME\n\nSucceeds\n\n  NAME  what to name\n"));
    // A synopsis that goes on over an indented line stays whole, above the summary.
    EXPECT_THAT(runFrame({"text", "--help"}).out,
                StartsWith("usage: kelvo text [--a]\n           [--b]\n\nWrites text\n\n  --a  first\n"));
    // Help wins over a handler that would fail.
    EXPECT_EQ(runFrame({"input", "-h"}).code, 0);
}

TEST(Frame, TextOutputIsTheHandlersTextOrTheResult)
{
    // This handler wrote no text of its own, so the frame renders the result: members as "name:
    // value", list entries indented below their name.
    EXPECT_EQ(runFrame({"ok", "a"}).out, "name: a\nsizes:\n  - 1\n  - 2\n");
    EXPECT_EQ(runFrame({"text"}).out, "own text\n");
}

TEST(Frame, JsonDocumentShape)
{
    auto r = runFrame({"ok", "--json", "b"});
    Json::Value doc;
    std::istringstream in(r.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr)) << r.out;
    // The member names come back sorted, so the expected list is alphabetical. Comparing the whole
    // list also proves that a successful run has no "error" member.
    EXPECT_EQ(doc.getMemberNames(), (std::vector<std::string>{"command", "exitCode", "ok", "result"}));
    EXPECT_EQ(doc["result"]["name"].asString(), "b");
    EXPECT_EQ(doc["result"]["sizes"].size(), 2u);

    r = runFrame({"--json", "text"});
    EXPECT_THAT(r.out, Not(HasSubstr("own text")));
    EXPECT_THAT(r.out, HasSubstr("\"hidden\" : true"));

    // A failed run still writes a complete document to standard output, so a caller that parses it
    // needs no special path for errors.
    r = runFrame({"--json", "input"});
    std::istringstream in2(r.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in2, &doc, nullptr)) << r.out;
    EXPECT_EQ(doc["exitCode"].asInt(), 2);
    EXPECT_EQ(doc["error"].asString(), "cannot read 'x.bin'");
}

TEST(Frame, LogLevelReachesTheHandlersSink)
{
    // With the default level warnings are shown and notices are not; the record appears only when
    // the level is raised to 4.
    EXPECT_THAT(runFrame({"ok", "a"}).err, Not(HasSubstr("notice")));
    EXPECT_THAT(runFrame({"ok", "a", "--log-level", "4"}).err,
                HasSubstr("[notice] notice from the handler\n"));
}

// The handler's progress object feeds the display; the state held back by the throttle is
// shown when the run ends.
TEST(Frame, HandlerProgressReachesStandardError)
{
    auto r = runFrame({"progress"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "[  0%] half\n[ 50%] half\n");
}

TEST(Frame, ModelLogReachesStandardErrorWhileTheRunLasts)
{
    auto r = runFrame({"modellog", "--log-level", "4"});
    // Compared whole, which proves the order of the two records and that the one from the other
    // thread comes through the same sink.
    EXPECT_EQ(r.err, "[warning] warning from the model\n[notice] notice from a worker\n");
    EXPECT_EQ(runFrame({"modellog"}).err, "[warning] warning from the model\n");

    // Detached after the run: a later record reaches no stream of a finished run.
    std::ostringstream out, err;
    {
        Console io{out, err, false, 80};
        run({"modellog"}, io, table);
    }
    Tz::Models::appendLogMsgExt("after the run", 1, "FrameTest", 3);
    EXPECT_THAT(err.str(), Not(HasSubstr("after the run")));

    // A run still open when the job ends gets its count before the job's own lines.
    EXPECT_EQ(runFrame({"flood"}).err, "[error] again\n[error] (repeated 2 times)\nkelvo flood: flooded\n");
}

TEST(ParseGlobal, OptionsBeforeAndAmongTheArguments)
{
    // The first word that is no option, "load", is the command, yet global options are still
    // picked out after it. The level is given twice and the later 7 wins over 5. From "--" on
    // nothing is taken: the marker and the second --json go on to the handler, whose own parser
    // needs the marker too.
    auto g = parseGlobal({"--json", "--log-level=5", "load", "-h", "file", "--log-level", "7",
                          "--", "--json"});
    EXPECT_TRUE(g.json);
    EXPECT_TRUE(g.help);
    EXPECT_EQ(g.logLevel, 7);
    EXPECT_EQ(g.command, "load");
    EXPECT_EQ(g.rest, (std::vector<std::string>{"file", "--", "--json"}));

    EXPECT_EQ(parseGlobal({"x"}).logLevel, DEFAULT_LOG_LEVEL);
    // A missing value, a word, and numbers outside the range are refused. An unknown option before
    // the command is refused here as well, since no handler could claim it; after the command it
    // is left for the handler to judge.
    for (auto bad : std::vector<std::vector<std::string>>{
             {"--log-level"}, {"--log-level", "x"}, {"--log-level=9"}, {"--log-level=-1"},
             {"--verbose", "x"}})
        EXPECT_THROW(parseGlobal(bad), UsageError) << bad[0];
}

TEST(Args, OptionsThenPositionals)
{
    // The constructor isn't told which options take a value; the calls say so. That is why
    // handlers ask for their options first and for positionals afterwards: "3" belongs to --count
    // because integer() claims it, while "-" stays a positional because flag() claims only the
    // option itself. A lone "-" and anything after "--" are positionals.
    Args a({"in.bin", "--count", "3", "--name=x", "--force", "-", "--", "-literal"});
    EXPECT_TRUE(a.flag("force"));
    EXPECT_FALSE(a.flag("quiet"));
    EXPECT_EQ(a.integer("count", 1, 10), 3);
    EXPECT_EQ(a.value("name"), "x");
    EXPECT_EQ(a.value("absent"), std::nullopt);
    EXPECT_EQ(a.required("FILE"), "in.bin");
    EXPECT_EQ(a.positional(), "-");
    EXPECT_EQ(a.positional(), "-literal");
    EXPECT_EQ(a.positional(), std::nullopt);
    EXPECT_NO_THROW(a.done());

    // With value() the last of several occurrences wins.
    EXPECT_EQ(Args({"--n", "1", "--n=2"}).value("n"), "2");
    Args repeated({"--set", "a", "x", "--set=b", "--set", "c"});
    // Without a count, values() collects every occurrence in the order given, in both spellings,
    // and leaves the "x" between them as a positional.
    EXPECT_EQ(repeated.values("set"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(repeated.positional(), "x");
    EXPECT_NO_THROW(repeated.done());
    EXPECT_THROW(Args({"--n"}).value("n"), UsageError);
    // The bounds are inclusive limits of 1 to 10 and the whole text must be a number, so 11 and
    // "3x" both fail.
    EXPECT_THROW(Args({"--count", "11"}).integer("count", 1, 10), UsageError);
    EXPECT_THROW(Args({"--count", "3x"}).integer("count", 1, 10), UsageError);
    EXPECT_THROW(Args({"--force=1"}).flag("force"), UsageError);
    // A mistyped option is caught only by done(), as no call ever asks for it. A handler that
    // leaves done() out would ignore it silently.
    EXPECT_THROW(Args({"--forced"}).done(), UsageError);
    EXPECT_THROW(Args({"extra"}).done(), UsageError);
    EXPECT_THROW(Args().required("FILE"), UsageError);
    // A prefix of an option's name is not the option.
    Args p({"--stepsize", "2"});
    EXPECT_EQ(p.value("steps"), std::nullopt);
}

TEST(Args, OptionsWithSeveralValues)
{
    Args a({"dir", "--zone", "-1", "5.5", "--stray-x", "3", "--zone", "0", "2"});
    // With a count, an occurrence takes that many words and the last occurrence replaces the
    // earlier ones, unlike values() without a count. "-1" is accepted as a value although it
    // begins with a dash, so negative numbers work.
    EXPECT_EQ(a.values("zone", 2), (std::vector<std::string>{"0", "2"})) << "the last one given";
    EXPECT_EQ(a.values("stray", 3), std::nullopt);
    EXPECT_EQ(a.values("stray-x", 1), (std::vector<std::string>{"3"}));
    EXPECT_EQ(a.required("FOLDER"), "dir");
    // Passes because the first --zone was taken out too, together with its values "-1" and "5.5";
    // otherwise they would remain as leftovers.
    EXPECT_NO_THROW(a.done());
    EXPECT_THROW(Args({"--zone", "1"}).values("zone", 2), UsageError);
    // The "=" form carries a single value, so it can't supply two, even when another word follows.
    EXPECT_THROW(Args({"--zone=1", "2"}).values("zone", 2), UsageError);
    EXPECT_THROW(Args({"--zone", "1", "--", "2"}).values("zone", 2), UsageError);
    EXPECT_THROW(Args({"--zone", "1", "--settings", "f"}).values("zone", 2), UsageError) << "an option is no value";
}

TEST(LogSink, FiltersByLevelAndPrefixesEveryLine)
{
    std::vector<std::string> lines;
    // Level 5 lets through 1 to 5. Record 6 is above it, and 0 is dropped as well because it is no
    // level to show.
    LogSink sink(5, [&](std::string_view l) { lines.emplace_back(l); });
    sink.record(1, Kr_1_1::String(L"e"));
    // A carriage return before the line feed is removed, and the final line feed doesn't produce
    // an empty prefixed line.
    sink.record(5, "two\r\nlines\n");
    sink.record(6, "skipped");
    sink.record(0, "skipped");
    EXPECT_EQ(lines, (std::vector<std::string>{"[error] e", "[state] two", "[state] lines"}));
}

TEST(LogSink, AStructuredRecordShowsItsMessageAsCompactJson)
{
    std::vector<std::string> lines;
    LogSink sink(5, [&](std::string_view l) { lines.emplace_back(l); });
    host::LogRecord r;
    r.level = 3;
    r.text = Kr_1_1::String(L"Could not add payload data to project tree.");
    Evlog::Message m = Evlog::Message::map();
    // Set in the order path, objectCreated but expected the other way round below: the JSON text
    // lists its keys sorted.
    m.set("path", Evlog::Message::text("a b")).set("objectCreated", Evlog::Message::boolean(false));
    r.message = std::make_shared<const Evlog::Message>(m);
    sink.record(r);
    r.message = std::make_shared<const Evlog::Message>();  // an empty message adds nothing
    r.text = Kr_1_1::String(L"plain");
    sink.record(r);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"([warning] Could not add payload data to project tree. {"objectCreated":false,"path":"a b"})",
                         "[warning] plain"}));
}

TEST(LogSink, ARunOfOneRecordIsShownOnceAndItsRepeatsWhenItEnds)
{
    std::vector<std::string> lines;
    LogSink sink(5, [&](std::string_view l) { lines.emplace_back(l); });
    for (int i = 0; i < 4; ++i)
        sink.record(1, "same");
    // Filtered out before it is compared with the running record, so the run goes on: four records
    // and one more make one line and 4 repeats.
    sink.record(6, "not shown, does not end the run");
    sink.record(1, "same");
    sink.record(3, "same");  // another level is another record
    sink.record(3, "other");
    sink.record(3, "other");
    sink.flush();
    // The count was already written by the first flush, so the second adds no line.
    sink.flush();
    sink.record(3, "other");  // a new run after the flush
    EXPECT_EQ(lines, (std::vector<std::string>{"[error] same", "[error] (repeated 4 times)", "[warning] same",
                                               "[warning] other", "[warning] (repeated 1 times)", "[warning] other"}));
}

TEST(LogSink, TalliesCountTheRecordsTheyPickWhateverTheLevelShows)
{
    std::vector<std::string> lines;
    // Level 0 shows nothing, so anything counted below was counted apart from what is displayed.
    LogSink sink(0, [&](std::string_view l) { lines.emplace_back(l); });
    const auto record = [&](const char* text, const char* function) {
        host::LogRecord r;
        r.level = 1;
        r.text = Kr_1_1::String(text);
        r.function = Kr_1_1::String(function);
        sink.record(r);
    };
    record("before", "Tz::A::f");
    {
        // Counts only while it exists, and only records its condition accepts. "before" was logged
        // too early and "y" comes from another function, so neither is in the counts, which are
        // kept by text: "x" twice, "z" once.
        LogTally tally(sink, [](const host::LogRecord& r) { return r.function == Kr_1_1::String("Tz::A::f"); });
        record("x", "Tz::A::f");
        record("x", "Tz::A::f");
        record("y", "Tz::B::g");
        record("z", "Tz::A::f");
        EXPECT_EQ(tally.counts(), (std::map<std::string, uint64_t>{{"x", 2}, {"z", 1}}));
    }
    // The tally has gone by now, so this record must pass through the sink without reaching it.
    record("after", "Tz::A::f");
    EXPECT_TRUE(lines.empty());
}

namespace {

// Numbers of the command line: the whole text, a leading '+' allowed, nothing else around it.
TEST(ParseReal, WholeTextOnly)
{
    using kelvo::cli::parseReal;
    // Exact comparison is right here: the parsed text and the literal round to the same double.
    EXPECT_EQ(parseReal("0.5"), 0.5);
    EXPECT_EQ(parseReal("+2e-3"), 2e-3);
    EXPECT_EQ(parseReal("-7"), -7.0);
    // Refused are a sign without digits, two signs, letters or spaces around the number,
    // hexadecimal, and 1e999, which lies beyond the largest double of about 1.8e308 and must not
    // turn into infinity.
    for (const char* bad : {"", "+", "+-1", "x", "1x", " 1", "1 ", "1e999", "0x10"})
        EXPECT_FALSE(parseReal(bad)) << '\'' << bad << '\'';
}

} // namespace
