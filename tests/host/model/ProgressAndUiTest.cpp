#include "host/model/ProgressBar.h"
#include "host/model/ProgressBarCancelInfo.h"
#include "host/model/UiStubs.h"
#include "host/platform/Threads.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

#include <thread>

using Kr_1_1::String;
using Tz::ProgressBar;

TEST(ProgressBar, RecordsEveryCallInPercent)
{
    // Earlier tests may have left entries, and the checks below rely on calls[0] being this bar's
    // "open".
    host::clearProgressCalls();
    {
        ProgressBar bar(String(L"Loading:"));
        EXPECT_EQ(host::openProgressBars(), 1);
        ProgressBar::setTotalNum(4);
        ProgressBar::progress();
        // Two steps of a total of four give a current number of 2 and 50 percent.
        ProgressBar::progress();
        EXPECT_EQ(ProgressBar::getCurNum(), 2);
        EXPECT_DOUBLE_EQ(ProgressBar::getPercent(), 50.0);
        // The overload with an argument records the given percentage itself, so calls[4] holds 95
        // and not the 75 that a third step would give.
        ProgressBar::progress(95.0);
        ProgressBar::mergeToNextTask();
        ProgressBar::setTextAndClearProgress(String(L"Copying:"));
        EXPECT_EQ(ProgressBar::getCurNum(), 0);
        ProgressBar::setCurNum(3);
        ProgressBar::nextTask();
        Tz::ScopedProgressBar::setProgress(12);
    }
    EXPECT_EQ(host::openProgressBars(), 0);
    // Read the log only after the bar's scope has ended, or the final "close" would be missing.
    const auto calls = host::progressCalls();
    std::vector<std::string> ops;
    for (const auto& c : calls)
        ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"open", "setTotalNum", "progress", "progress", "progress",
                                             "mergeToNextTask", "setTextAndClearProgress", "setCurNum", "nextTask",
                                             "setProgress", "close"}));
    EXPECT_EQ(calls[0].text, String(L"Loading:"));
    // Index 2 is the first counted step after "open" and "setTotalNum": 1 of 4, recorded as 25
    // percent.
    EXPECT_DOUBLE_EQ(calls[2].value, 25.0);
    EXPECT_DOUBLE_EQ(calls[4].value, 95.0);
    EXPECT_EQ(calls[6].text, String(L"Copying:"));
    EXPECT_DOUBLE_EQ(calls[9].value, 12.0);
}

TEST(ProgressBar, OperationIsSkippedAfterNQueries)
{
    EXPECT_FALSE(ProgressBar::isOperationSkipped());
    {
        // The number is how many queries still answer false. The third one answers true, and so do
        // later ones until the scope ends.
        host::testkit::SkipScope skip(2);
        EXPECT_FALSE(ProgressBar::isOperationSkipped());
        EXPECT_FALSE(ProgressBar::isOperationSkipped());
        EXPECT_TRUE(ProgressBar::isOperationSkipped());
        EXPECT_TRUE(ProgressBar::isOperationSkipped());
    }
    EXPECT_FALSE(ProgressBar::isOperationSkipped());
    // No scope object undoes this call, so clearSkip() must follow or later tests would start out
    // skipped.
    host::testkit::skipAfter(0);
    EXPECT_TRUE(ProgressBar::isOperationSkipped());
    host::testkit::clearSkip();

    const Tz::ProgressBarCancelInfo cancel;
    EXPECT_FALSE(cancel.isCancelled());
    host::testkit::SkipScope skip(1);
    EXPECT_FALSE(cancel.isCancelled());
    EXPECT_TRUE(cancel.isCancelled()) << "the cancel info answers the skip";
}

TEST(UiStubs, HostTextsAreTheMainLibrarysResources)
{
    EXPECT_EQ(Tz::hostText(780), String(L"%d of %d points hit"));
    EXPECT_EQ(Tz::hostText(781), String(L"Text781"));
    EXPECT_EQ(String::format(Tz::hostText(780).c_str(), 3, 12), String(L"3 of 12 points hit"));
}

TEST(ProgressBar, ThreadBlockReleaseLeavesOnlyTheCurrentBar)
{
    using Control = ProgressBar::ProgressBarControl;
    // The current bar exists even though this test opened none; the assertion stops the test
    // before the pointer is used.
    Control* bar = Control::theBar();
    ASSERT_NE(bar, nullptr);
    bar->enterThreadBlock();
    EXPECT_EQ(bar->threadBlockDepth(), 1);
    Tz::progressBarThreadBlockRelease(bar);
    EXPECT_EQ(bar->threadBlockDepth(), 0);

    // A block entered on a control that is no longer current is not left through it.
    bar->enterThreadBlock();
    Control other;
    // From here bar is no longer current, so the release below leaves its depth at 1 until bar is
    // put back.
    Control* previous = Control::setTheBar(&other);
    Tz::progressBarThreadBlockRelease(bar);
    EXPECT_EQ(bar->threadBlockDepth(), 1);
    Tz::progressBarThreadBlockRelease(nullptr);
    Control::setTheBar(nullptr);
    EXPECT_EQ(Control::theBar(), nullptr);
    Control::setTheBar(previous);
    EXPECT_EQ(Control::theBar(), bar);
    Tz::progressBarThreadBlockRelease(bar);
    EXPECT_EQ(bar->threadBlockDepth(), 0);

    bar->enterGlobalBlock();
    EXPECT_EQ(bar->globalBlockDepth(), 1);
    bar->leaveGlobalBlock();
    EXPECT_EQ(bar->globalBlockDepth(), 0);

    const DWORD owner = GetCurrentThreadId();
    DWORD worker = 0;
    std::thread t([&] {
        worker = GetCurrentThreadId();
        bar->registerCallingThreadTo(owner);
        EXPECT_TRUE(bar->isRegistered(worker));
        bar->unregisterCallingThreadFrom(worker);
    });
    t.join();
    EXPECT_FALSE(bar->isRegistered(worker));
    const auto history = bar->registrationHistory();
    // The bar is shared and may carry entries from earlier use, so the two newest are taken from
    // the end.
    ASSERT_GE(history.size(), 2u);
    const auto& reg = history[history.size() - 2];
    const auto& unreg = history.back();
    EXPECT_TRUE(reg.registered && reg.thread == worker && reg.owner == owner);
    EXPECT_TRUE(!unreg.registered && unreg.thread == worker);
}

TEST(UiStubs, RecordAndAnswerWithoutBlocking)
{
    host::ui::clearEvents();
    EXPECT_EQ(SyncMessageBoxUserInform(String(L"Attention"), 64, 0), 1);
    EXPECT_EQ(SyncMessageBoxUserDecide(String(L"Overwrite x?"), 36, 0), 6);
    // The preset answer stays in force for later calls, hence the return to 6 right after this
    // check.
    host::ui::setDecideAnswer(7);
    EXPECT_EQ(SyncMessageBoxUserDecide(String(L"Overwrite y?"), 36, 0), 7);
    host::ui::setDecideAnswer(6);
    {
        // Locals are destroyed in reverse order, so "statusEnd" is logged before "cursorEnd".
        Tz::CursorShape wait(0x7F02, Kr_1_1::Module::hostModule("ViDir"));
        Tz::StatusBar status(String(L"Filtering"));
        Tz::TzProcessMessages(nullptr, 0, 0);
    }
    const auto ev = host::ui::events();
    // Three message boxes, cursor, status, processMessages and the two end events make eight.
    ASSERT_EQ(ev.size(), 8u);
    EXPECT_EQ(ev[0].kind, "inform");
    EXPECT_EQ(ev[0].text, String(L"Attention"));
    EXPECT_EQ(ev[0].a, 64u);
    EXPECT_EQ(ev[2].answer, 7);
    EXPECT_EQ(ev[3].kind, "cursor");
    EXPECT_EQ(ev[3].a, 0x7F02u);
    EXPECT_EQ(ev[4].kind, "status");
    EXPECT_EQ(ev[5].kind, "processMessages");
    EXPECT_EQ(ev[6].kind, "statusEnd");
    EXPECT_EQ(ev[7].kind, "cursorEnd");

    EXPECT_FALSE(Tz::DlgBaseBlock::isBlocked());
    {
        Tz::DlgBaseBlock block;
        EXPECT_TRUE(Tz::DlgBaseBlock::isBlocked());
    }
    EXPECT_FALSE(Tz::DlgBaseBlock::isBlocked());
    // Blocking can also be switched on without a DlgBaseBlock object, and then has to be switched
    // off by hand.
    host::ui::setDialogsBlocked(true);
    EXPECT_TRUE(Tz::DlgBaseBlock::isBlocked());
    host::ui::setDialogsBlocked(false);
}
