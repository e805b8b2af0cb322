/*
 * These tests check the model's log: what a record holds, how it becomes a line of text, how many
 * are kept and how a callback receives them. Calls on Models write records, which LogCapture or
 * host::logRecords read back, while an attached callback gets the formatted line. The threaded
 * tests check that no entry is lost or doubled and that detaching is final. The last test leaves
 * the log and covers the slots for the application settings and the root.
 */
#include "host/model/AttrContainer.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using host::testkit::LogCapture;
using Kr_1_1::String;
using Tz::Models;

// Three ways of writing are used in turn: narrow or wide text, through the class or its instance,
// with or without a function name.
TEST(ModelLog, RecordCarriesTextLevelFunctionFileAndLine)
{
    LogCapture log;
    // Evaluates to the line on which the next call begins, so the record can be compared without a
    // fixed number.
    const int line = __LINE__ + 1;
    Models::appendLogMsgExt(String(L"Returns with Error Code: 18"), host::log::ResultCode, "TzScan2Data", line,
                            "Tz::Scan2DataBase::loadData");
    Models::instance()->logMsgOnline(host::log::State, L"progress", "RawScanDataImport", 77, "Tz::import");
    Models::appendLogMsgExt("no function", host::log::Warning, __FILE__, 12);

    const auto records = log.records();
    ASSERT_EQ(records.size(), 3u);
    const auto& r = records[0];
    EXPECT_EQ(r.text, String(L"Returns with Error Code: 18"));
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.source, String(L"TzScan2Data"));
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.function, String(L"Tz::Scan2DataBase::loadData"));
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_EQ(r.kind, host::LogKind::Plain);
    // Holds while exactly one record agrees in level, text, function and line; one line off is
    // already no match.
    EXPECT_TRUE(log.expectOne(2, String(L"Returns with Error Code: 18"), String(L"Tz::Scan2DataBase::loadData"), line));
    EXPECT_FALSE(log.expectOne(2, String(L"Returns with Error Code: 18"), String(L"Tz::Scan2DataBase::loadData"), line + 1));

    EXPECT_EQ(records[1].level, 5);
    EXPECT_EQ(records[1].source, String(L"RawScanDataImport"));
    EXPECT_EQ(records[1].function, String(L"Tz::import"));
    // A function that was not passed is stored as a null string, which the formatter can tell from
    // a name.
    EXPECT_TRUE(records[2].function.isNull());
    EXPECT_EQ(records[2].source, String(__FILE__));
    // The sequence number rises from record to record, so their order does not rest on the clock.
    EXPECT_LT(records[0].seq, records[1].seq);
    EXPECT_LT(records[1].seq, records[2].seq);

    EXPECT_EQ(log.count(2), 1u);
    EXPECT_EQ(log.count(1), 0u);
    // The search takes a part of the text; the full message is longer than the words given here.
    ASSERT_TRUE(log.find(String(L"Error Code")));
    EXPECT_EQ(log.find(String(L"Error Code"))->line, line);
    EXPECT_FALSE(log.find(String(L"absent")));

    // A second identical record makes expectOne fail.
    Models::appendLogMsgExt(String(L"Returns with Error Code: 18"), 2, "TzScan2Data", line,
                            "Tz::Scan2DataBase::loadData");
    EXPECT_FALSE(log.expectOne(2, String(L"Returns with Error Code: 18"), String(L"Tz::Scan2DataBase::loadData"), line));
}

TEST(ModelLog, CustomizedRecordAndLineFormat)
{
    LogCapture log;
    Models::logCustomizedMsgOnline(3, "Tz::loadPayload", "Could not add payload data to project tree.", nullptr);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, host::LogKind::Customized);
    EXPECT_EQ(records[0].function, String(L"Tz::loadPayload"));
    EXPECT_TRUE(records[0].source.isNull());

    // Built by hand with a fixed time, so that the whole line can be compared. The 10 ms must come
    // out padded as .010.
    host::LogRecord r;
    r.time = Tz::Time(2024, 5, 6, 7, 8, 9, 10);
    r.level = 5;
    r.text = String(L"t");
    r.source = String(L"Src");
    r.line = 3;
    r.function = String(L"f");
    EXPECT_EQ(host::formatLogLine(r), String(L"2024-05-06T07:08:09.010 [5] Src:3 f: t\n"));
    // Without a source the line number goes too, although r.line is still 3, and without a
    // function its blank goes as well.
    r.source = String();
    r.function = String();
    EXPECT_EQ(host::formatLogLine(r), String(L"2024-05-06T07:08:09.010 [5]: t\n"));
}

TEST(ModelLog, KeepsAtMostTheNewestRecords)
{
    // The line field serves as a counter from 0 to MaxLogRecords + 9. The ten oldest fall out, so
    // the first one left has 10; records of earlier tests are pushed out before them.
    for (size_t i = 0; i < host::MaxLogRecords + 10; ++i)
        Models::appendLogMsgExt("x", 8, "T", static_cast<int>(i));
    const auto all = host::logRecords();
    ASSERT_EQ(all.size(), host::MaxLogRecords);
    EXPECT_EQ(all.back().line, static_cast<int>(host::MaxLogRecords + 9));
    EXPECT_EQ(all.front().line, 10);
}

TEST(ModelLog, IsLogOnIsSettable)
{
    LogCapture log;
    log.setLogOn(true);
    EXPECT_TRUE(Models::isLogOn());
    log.setLogOn(false);
    EXPECT_FALSE(Models::isLogOn());
}

namespace {

// Stores what the log delivers. The mutex is needed because the test below writes from eight
// threads.
struct Collector : Tz::LogCallbackInterface {
    std::mutex m;
    std::vector<std::pair<int, String>> got;
    std::atomic<bool> logFromInside{false};
    void appendLogEntry(int level, const String& text) override
    {
        // Logs before m is taken, so the nested call does not run with the collector's own mutex
        // held.
        if (logFromInside)
            Models::appendLogMsgExt("from inside", 8, "Collector", 1);
        std::lock_guard lock(m);
        got.emplace_back(level, text);
    }
};

} // namespace

TEST(ModelLog, CallbackGetsEveryEntryOnceFromManyThreadsAndNothingAfterDetach)
{
    Collector c;
    Models::setLogCallback(&c);
    constexpr int threads = 8, each = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            // Each entry gets its own number: thread 2 with i = 7 writes 1007, and together the
            // threads cover 0 to 3999 without a gap.
            for (int i = 0; i < each; ++i)
                Models::appendLogMsgExt(String::number(t * each + i), 7, "T", i);
        });
    for (auto& th : pool)
        th.join();
    // All writers are joined by now, so the one entry written after this line is the only one that
    // must not arrive.
    Models::setLogCallback(nullptr);
    Models::appendLogMsgExt("after", 7, "T", 0);

    ASSERT_EQ(c.got.size(), size_t(threads * each));
    std::vector<int> seen(threads * each, 0);
    for (const auto& [level, text] : c.got) {
        EXPECT_EQ(level, 7);
        // "<time> [7] T:<line>: <n>\n"
        const auto colon = text.wstr().rfind(L": ");
        ASSERT_NE(colon, std::wstring::npos);
        const int n = std::stoi(text.wstr().substr(colon + 2));
        // Access through at makes a number outside 0..3999 fail with an exception instead of
        // writing past the vector.
        ++seen.at(static_cast<size_t>(n));
    }
    for (int s : seen)
        EXPECT_EQ(s, 1);
}

// Both records reach the log, but the callback is called for the outer one only; feeding the inner
// one back would call it again without end.
TEST(ModelLog, RecordFromInsideTheCallbackIsKeptButNotFedBack)
{
    LogCapture log;
    Collector c;
    c.logFromInside = true;
    Models::setLogCallback(&c);
    Models::appendLogMsgExt("outer", 4, "T", 1);
    Models::setLogCallback(nullptr);
    EXPECT_EQ(c.got.size(), 1u);
    EXPECT_EQ(log.records().size(), 2u);
}

namespace {

// Stays inside the callback for 50 ms, long enough for the test to detach while it is running.
struct Slow : Tz::LogCallbackInterface {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    void appendLogEntry(int, const String&) override
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    }
};

} // namespace

TEST(ModelLog, DetachWaitsForARunningCallback)
{
    Slow s;
    Models::setLogCallback(&s);
    std::thread writer([] { Models::appendLogMsgExt("slow", 4, "T", 1); });
    // Detaching before the callback has been entered would prove nothing, so the test waits for
    // that first.
    while (!s.entered)
        std::this_thread::yield();
    // Must not return before the running callback has set finished.
    Models::setLogCallback(nullptr);
    // Once detached, the receiver may be destroyed: it is no longer running.
    EXPECT_TRUE(s.finished);
    writer.join();
}

// Each slot is filled, read back and emptied again, so nothing is left behind for other tests.
TEST(Models, RootFactoryAndSettingsAreNullableSlots)
{
    EXPECT_TRUE(Models::getApplicationSettings().isNull());
    Kr_1_1::SmartPtr<Tz::AttrContainer> settings(new Tz::AttrContainer);
    settings->setName(String(L"AppInterface"));
    settings->set<int>(1001, 4);
    Models::setApplicationSettings(settings);
    EXPECT_EQ(Models::getApplicationSettings()->getAttrValue<int>(1001), 4);
    Models::setApplicationSettings(nullptr);
    // A count of 1 means that emptying the slot released its reference and only the local pointer
    // remains.
    EXPECT_EQ(settings->getRefCount(), 1u);

    Kr_1_1::SmartPtr<Tz::RootObject> root(new Tz::RootObject);
    Models::setTheRoot(root);
    EXPECT_EQ(Models::theRoot(), root);
    EXPECT_EQ(Models::instance()->theRoot(), root);
    Models::setTheRoot(nullptr);
    EXPECT_TRUE(Models::theRoot().isNull());
}
