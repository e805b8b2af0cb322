/*
 * Runs the kelvo program's bus-make and bus-dump as separate processes and compares their exit
 * codes, output and files. Text lines are made into frames, the frames are dumped again, and
 * damaged or refused input follows. The tests pass files between the commands through one scratch
 * directory per process, which each test removes when it ends.
 */
#include "RunKelvo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string DATA = std::string(KELVO_SOURCE_DIR) + "/tests/bus/data/";
const std::string KELVO = std::string(KELVO_BINARY_DIR) + "/bin/kelvo";

std::filesystem::path scratchDir()
{
    // The process id keeps test processes that run at the same time out of each other's files.
    return std::filesystem::path(KELVO_BINARY_DIR) / ("bus_cli_" + std::to_string(::getpid()));
}

std::string scratch(const std::string& name)
{
    std::filesystem::create_directories(scratchDir());
    return (scratchDir() / name).string();
}

// Each test removes its scratch files at the end.
struct ScratchCleanup {
    // As a destructor this also runs when a failed ASSERT leaves the test early.
    ~ScratchCleanup() { std::filesystem::remove_all(scratchDir()); }
};

int shell(const std::string& cmd)
{
    int status = std::system(cmd.c_str());
    // std::system gives a wait status, not an exit code. A command that did not exit normally
    // gives -1, which no exit code equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(BusCommands, MakeThenDumpGivesTheNormalisedLines)
{
    ScratchCleanup cleanup;
    const std::string bin = scratch("messages.bin");
    auto made = kelvo::test::runKelvo({"bus-make", DATA + "messages.txt", "-o", bin});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    auto dumped = kelvo::test::runKelvo({"bus-dump", bin});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out, kelvo::test::readAll(DATA + "messages.expected"));
    EXPECT_NE(dumped.err.find("messages: 6, residual bytes: 0, resynchronisation entries: 0"), std::string::npos)
        << dumped.err;

    // Hex lines read back give the same bytes.
    const std::string again = scratch("again.bin");
    // The shell reports only the last command of a pipe, so a failing bus-dump would show up in
    // the comparison of the bytes below, not here.
    ASSERT_EQ(shell(KELVO + " bus-dump --hex " + bin + " 2>/dev/null | " + KELVO + " bus-make -o " + again +
                    " > /dev/null"),
              0);
    EXPECT_EQ(kelvo::test::readAll(again), kelvo::test::readAll(bin));
    // And without -o the frames go to standard output.
    auto stdoutFrames = kelvo::test::runKelvo({"bus-make", DATA + "messages.txt"});
    EXPECT_EQ(stdoutFrames.out, kelvo::test::readAll(bin));

    auto meta = kelvo::test::runKelvo({"bus-dump", bin, "--meta", "--hexdump", "4"});
    // The inner find stops at the first newline and the outer one at the second, so exactly two
    // lines are compared.
    EXPECT_EQ(meta.out.substr(0, meta.out.find('\n', meta.out.find('\n') + 1) + 1),
              "sel=0 t=- DAT helloworld\n00000000: 68 65 6c 6c  hell\n");
}

TEST(BusCommands, StampsSelectionAndSummary)
{
    ScratchCleanup cleanup;
    const std::string bin = scratch("stamped.bin");
    auto made = kelvo::test::runKelvo(
        {"bus-make", DATA + "messages.txt", "-o", bin, "--stamps", "--time", "12:00:00.000", "--selection", "7"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = kelvo::test::readAll(bin);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\x80\xDC\xCC\x94!\x07", 6));
    if (shell("command -v xxd > /dev/null") == 0) {
        FILE* p = popen(("xxd -l 4 " + bin).c_str(), "r");
        char line[128] = {};
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        pclose(p);
        EXPECT_NE(std::string(line).find("80dc cc94"), std::string::npos) << line;
    }

    auto meta = kelvo::test::runKelvo({"bus-dump", "--meta", bin});
    EXPECT_EQ(meta.out.substr(0, meta.out.find('\n')), "sel=7 t=12:00:00.000 DAT helloworld");

    // Garbage in front and a cut frame behind: one resynchronisation entry, residual bytes.
    const std::string messy = scratch("messy.bin");
    {
        std::ofstream out(messy, std::ios::binary);
        // The 11 residual bytes expected below are the cut frame at the end, not the 11 x in
        // front, which make the resynchronisation entry. The tail holds zero bytes, so its length
        // has to be given. substr(4) drops the stamp before the first frame.
        out << std::string(11, 'x') << bytes.substr(4) << std::string("!\0$CUT$\x05\0ab", 11);
    }
    auto dumped = kelvo::test::runKelvo({"bus-dump", messy});
    EXPECT_EQ(dumped.exitCode, 0);
    EXPECT_NE(dumped.err.find("messages: 6, residual bytes: 11, resynchronisation entries: 1"), std::string::npos)
        << dumped.err;
}

TEST(BusCommands, Failures)
{
    ScratchCleanup cleanup;
    const std::string out = scratch("never.bin");
    // Removed first, so that the check for the file below can only find one written by this run.
    std::filesystem::remove(out);
    auto bad = kelvo::test::runKelvo({"bus-make", DATA + "bad_line.txt", "-o", out});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("line 4"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    auto badStdout = kelvo::test::runKelvo({"bus-make", DATA + "bad_line.txt"});
    EXPECT_EQ(badStdout.exitCode, 1);
    // Standard output stays empty even for the lines ahead of the bad one.
    EXPECT_TRUE(badStdout.out.empty());

    // Exit code 2 is for files that are missing and arguments that are refused, such as --time
    // without --stamps or an hour of 25; bad content in a readable file gave 1 above.
    EXPECT_EQ(kelvo::test::runKelvo({"bus-make", DATA + "missing.txt"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"bus-dump", DATA + "missing.bin"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"bus-dump"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"bus-make", "--time", "12:00:00.000"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"bus-make", "--stamps", "--time", "25:00:00.000"}).exitCode, 2);
    EXPECT_EQ(kelvo::test::runKelvo({"bus-dump", "x", "--hexdump", "0"}).exitCode, 2);
}
