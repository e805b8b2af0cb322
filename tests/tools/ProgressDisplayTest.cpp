/*
 * Checks how progress updates become redraws on a stream, with a fake clock in place of real time
 * where the throttle matters. Updates that come too soon are held back, and a later update, finish
 * or the destructor writes the last state. The braces choose terminal or plain mode, the width and
 * the shortest interval between redraws. Terminal mode rewrites one line after a carriage return,
 * while plain mode writes a line for each redraw.
 */
#include "kelvo/ProgressDisplay.h"

#include "host/testkit/FakeClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

using kelvo::cli::ProgressDisplay;
using namespace std::chrono_literals;

namespace {

size_t countOf(const std::string& s, char c)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

} // namespace

// 1000 updates a second, each a new percentage: ten redraws in every second.
TEST(ProgressDisplay, RedrawsAtMostTenTimesASecond)
{
    for (bool terminal : {false, true}) {
        host::testkit::FakeClock clock;
        std::ostringstream err;
        ProgressDisplay d(err, {terminal, 200, 100ms});
        // Three seconds in steps of 1 ms. Between two redraws the fraction grows by 100/3000, over
        // three percent, so there is something new to draw at each interval.
        for (int i = 0; i < 3000; ++i) {
            d.update(i / 3000.0, "work");
            clock.advance(1ms);
        }
        EXPECT_EQ(d.redraws(), 30u) << terminal;  // at 0, 100, 200, ... 2900 ms
        d.finish();
        EXPECT_EQ(d.redraws(), 31u) << terminal;  // the held-back last state
        EXPECT_EQ(countOf(err.str(), terminal ? '\r' : '\n'), 31u);
    }
}

TEST(ProgressDisplay, HeldBackStateIsShownLaterAndUnchangedStateNotRedrawn)
{
    host::testkit::FakeClock clock;
    std::ostringstream err;
    ProgressDisplay d(err, {false, 80, 100ms});
    d.update(0.1, "a");
    d.update(0.2, "a");  // too soon: held back
    EXPECT_EQ(err.str(), "[ 10%] a\n");
    clock.advance(150ms);
    d.update(0.2, "a");
    d.update(0.2041, "a");  // same percentage and text: nothing to draw
    clock.advance(150ms);
    // Still counts as 20 %: the interval has passed, yet no line appears for it.
    d.update(0.205, "a");
    d.update(0.7, "b");
    d.finish();
    // A second finish writes nothing more.
    d.finish();
    EXPECT_EQ(err.str(), "[ 10%] a\n[ 20%] a\n[ 70%] b\n");
}

TEST(ProgressDisplay, PlainModeWritesLinesWithoutCarriageReturns)
{
    host::testkit::FakeClock clock;
    std::ostringstream err;
    {
        ProgressDisplay d(err, {false, 80, 100ms});
        // Fractions outside 0 to 1 are clamped, and line breaks in the text become blanks, so one
        // state stays one line.
        for (double f : {-1.0, 0.5, 2.0}) {
            d.update(f, "line\rbreak\n");
            clock.advance(1s);
        }
        d.update(std::nan(""), "");  // keeps 100 %
    }  // the destructor finishes
    EXPECT_EQ(err.str(), "[  0%] line break \n[ 50%] line break \n[100%] line break \n[100%]\n");
}

TEST(ProgressDisplay, TerminalModeRedrawsInPlaceAndLogLinesDoNotTearIt)
{
    host::testkit::FakeClock clock;
    std::ostringstream err;
    ProgressDisplay d(err, {true, 40, 100ms});
    // Of 40 columns 39 are used: 22 for the bar, 6 for the percentage with its blanks, and 11 for
    // the text, which is cut after "a long text".
    d.update(0.5, "a long text that does not fit in forty columns");
    std::string first = err.str();
    EXPECT_EQ(first, "\r[##########----------]  50% a long text");
    EXPECT_EQ(first.size() - 1, 39u);  // never the last column

    clock.advance(1s);
    // 0.55 of 20 cells fills 11. The new text is 10 characters shorter, so 10 blanks wipe what the
    // old one left behind.
    d.update(0.55, "b");
    EXPECT_EQ(err.str().substr(first.size()),
              "\r[###########---------]  55% b" + std::string(10, ' '));

    err.str("");
    // The bar is overwritten with blanks first, so the log line starts on an empty line with no
    // remains behind it.
    d.printLine("[warning] w");
    EXPECT_EQ(err.str(), "\r" + std::string(39, ' ') + "\r[warning] w\n");

    err.str("");
    clock.advance(1s);
    d.update(0.55, "b");  // same state, but the bar was cleared: drawn again
    d.finish();
    EXPECT_EQ(err.str(), "\r[###########---------]  55% b\n");
}

TEST(ProgressDisplay, CutsUtf8TextAtCharacterBoundaries)
{
    std::ostringstream err;
    ProgressDisplay d(err, {true, 32, 100ms});
    // Each letter takes two bytes but one column, so the width is counted in characters: the 3
    // that fit are 6 bytes, and a cut after 3 bytes would split the second letter.
    d.update(0, "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC");  // five u-umlauts
    // 28 columns of bar and percentage, room for 3 of the 5 letters.
    EXPECT_EQ(err.str(), "\r[--------------------]   0% \xC3\xBC\xC3\xBC\xC3\xBC");
}

TEST(ProgressDisplay, UpdatesFromSeveralThreadsKeepLinesWhole)
{
    std::ostringstream err;
    // An interval of 0 ms switches the throttle off, so the threads really compete for the stream.
    ProgressDisplay d(err, {false, 80, 0ms});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i <= 100; ++i)
                d.update(i / 100.0, "thread " + std::to_string(t));
        });
    for (auto& th : threads)
        th.join();
    d.finish();
    std::istringstream in(err.str());
    std::string line;
    // The order of the threads is open, so only the form of each line is checked; two lines run
    // together would not match as a whole.
    while (std::getline(in, line))
        EXPECT_THAT(line, ::testing::MatchesRegex("\\[ *[0-9]+%\\] thread [0-3]"));
}
