// Scan alerts: the five lists of the messages field, the summary that becomes the scan's info
// text, inconsistent lists, the preconditions, the record written at close, and splitText.
#include "WriterFixture.h"

#include "host/base/Exceptions.h"
#include "host/model/AttrValues.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::String;

namespace {

// One call's arguments. Form 1 shows the first text whole, form 0 shows the first non-empty part
// of it split at semicolons, and form 2 adds no line. In these tests severities 0 and 1 fall under
// errors, 2 and 3 under warnings.
struct Alert {
    int form, number, severity;
    const wchar_t* first;
    const wchar_t* second;
};

// The info text after the alerts, reported in order into a fresh recording's scan.
String infoAfter(std::initializer_list<Alert> alerts)
{
    Recording r;
    for (const Alert& a : alerts)
        r.writer->reportAlertToScanParameters(a.form, a.number, a.severity, String(a.first), String(a.second));
    // Clearing the flag first proves that updateAlertInfo sets it, even when the resulting text is
    // empty, as for a lone form-2 alert.
    r.rs.scan->setModifiedInfo(false);
    EXPECT_EQ(r.writer->updateAlertInfo(), 0);
    EXPECT_TRUE(r.rs.scan->isModifiedInfo());
    return r.rs.scan->getScanInfo();
}

// Gives access to the live container, so a test can alter the lists behind the writer's back. It
// dereferences the field without a check and must not be called once the field is removed.
AttrContainer& messages(const Recording& r) { return *r.rs.scan->scannerParam->getContainer(ScannerParam::MESSAGES_FIELD); }

} // namespace

TEST(WriterAlerts, SummaryTexts)
{
    EXPECT_EQ(infoAfter({{1, 17, 0, L"A", L"B"}}), String(L"Errors: \r\n17: A - B  \r\n\r\n"));
    // ";X;Y" splits into X and Y with the empty part dropped, and the first of them is shown.
    EXPECT_EQ(infoAfter({{0, 42, 2, L";X;Y", L"Z"}}), String(L"Warnings: \r\n42: X - Z  \r\n\r\n"));
    EXPECT_EQ(infoAfter({{2, 7, 0, L"A", L"B"}}), String(L""));
    // An empty first text keeps its separators, which leaves two spaces after the colon.
    EXPECT_EQ(infoAfter({{0, 5, 1, L"", L"B"}}), String(L"Errors: \r\n5:  - B  \r\n\r\n"));
    // Errors come first whatever the order of the lists; a form-2 alert adds no line.
    EXPECT_EQ(infoAfter({{1, 9, 3, L"w", L"x"}, {2, 8, 0, L"hidden", L""}, {1, 4, 1, L"e", L"f"}}),
              String(L"Errors: \r\n4: e - f  \r\n\r\nWarnings: \r\n9: w - x  \r\n\r\n"));
}

TEST(WriterAlerts, InconsistentListsChangeNothing)
{
    Recording r;
    r.writer->reportAlertToScanParameters(1, 1, 0, String(L"a"), String(L"b"));
    r.writer->reportAlertToScanParameters(1, 2, 0, String(L"a"), String(L"b"));
    r.writer->reportAlertToScanParameters(1, 3, 0, String(L"a"), String(L"b"));
    ASSERT_EQ(r.writer->updateAlertInfo(), 0);
    const String info = r.rs.scan->getScanInfo();
    // The second texts now have two entries while the other four lists have three, which makes the
    // lists inconsistent.
    ASSERT_TRUE(messages(r).set<std::vector<String>>(MessagesField::SECOND_TEXTS, {String(L"b"), String(L"b")}));

    host::testkit::LogCapture log;
    const String text(L"MessagesField-Attributes contain inconsistent number of entries!");
    r.writer->reportAlertToScanParameters(1, 4, 0, String(L"a"), String(L"b"));
    // The refused alert must not reach any list halfway: number 4 is absent, so the lengths are
    // checked before anything is appended.
    EXPECT_EQ(attrIntVectorValue(messages(r).getAttribute(MessagesField::NUMBERS)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(log.expectOne(1, text, String(L"Tz::Scan2DataWriteInterf::reportAlertToScanParameters")));
    // Here the mismatch is a return value of 3, not an exception, and the info text of the last
    // good update stays.
    EXPECT_EQ(r.writer->updateAlertInfo(), 3);
    EXPECT_TRUE(log.expectOne(1, text, String(L"Tz::Scan2DataWriteInterf::updateAlertInfo")));
    EXPECT_EQ(r.rs.scan->getScanInfo(), info);
}

TEST(WriterAlerts, PreconditionsThrow)
{
    // Runs both operations against the same broken state. The flag says which of the two exception
    // types is due, and the wrong type fails even if its message matches.
    const auto expectThrow = [](Scan2DataWriteInterf& w, const wchar_t* text, bool notInitialised) {
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    w.reportAlertToScanParameters(1, 1, 0, String(L"a"), String(L"b"));
                else
                    w.updateAlertInfo();
                // Reached when the call returns normally, so a missing exception cannot pass
                // unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const NotInitialisedException& e) {
                EXPECT_TRUE(notInitialised);
                EXPECT_EQ(e.getMessage(), String(text));
            } catch (const InvalidParamsException& e) {
                EXPECT_FALSE(notInitialised);
                EXPECT_EQ(e.getMessage(), String(text));
            }
        }
    };
    Recording r;
    // The state is taken apart from the inside out: first the field, then the parameters, then the
    // scan. In the other order the test itself would follow a null pointer.
    r.rs.scan->scannerParam->removeField(ScannerParam::MESSAGES_FIELD);
    expectThrow(*r.writer, L"Could not retrieve MessagesField from parameters!", false);
    r.rs.scan->scannerParam = nullptr;
    expectThrow(*r.writer, L"getScanData()->getScannerParam() returned NULL pointer!", false);
    r.writer->setScanData(nullptr);
    // A missing scan counts as not initialised, while the two cases above count as invalid
    // parameters.
    expectThrow(*r.writer, L"getScanData() returned NULL pointer!", true);
}

TEST(WriterAlerts, TheRecordWrittenAtCloseHoldsTheLists)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    r.writer->reportAlertToScanParameters(1, 17, 0, String(L"A"), String(L"B"));
    r.writer->reportAlertToScanParameters(0, 42, 2, String(L";X;Y"), String(L"Z"));
    ASSERT_EQ(r.writer->close(), 0);

    // The lists are read back from the closed recording, not from the scan in memory, so this
    // shows that close stores alerts reported after open.
    ZipExtIStream in(r.path(), String(L"Scans\\1\\ScanParam"), 1);
    ASSERT_TRUE(in.isOpen());
    Kr_1_1::SmartPtr<ScannerParam> back(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    ReadContextBase ctx;
    ASSERT_EQ(back->readFrom(in, ctx), 0);
    const AttrContainer* f = back->getContainer(ScannerParam::MESSAGES_FIELD);
    ASSERT_NE(f, nullptr);
    // The five lists run in parallel: index 0 is the alert 17 and index 1 the alert 42 in each of
    // them.
    EXPECT_EQ(attrIntVectorValue(f->getAttribute(MessagesField::NUMBERS)), (std::vector<int32_t>{17, 42}));
    EXPECT_EQ(attrIntVectorValue(f->getAttribute(MessagesField::SEVERITIES)), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(attrIntVectorValue(f->getAttribute(MessagesField::TEXT_FORMS)), (std::vector<int32_t>{1, 0}));
    // The first text is stored unsplit as ";X;Y". Splitting belongs to the summary and must not
    // alter the record.
    EXPECT_EQ(attrValueRef<std::vector<String>>(f->getAttribute(MessagesField::FIRST_TEXTS)),
              (std::vector<String>{String(L"A"), String(L";X;Y")}));
    EXPECT_EQ(attrValueRef<std::vector<String>>(f->getAttribute(MessagesField::SECOND_TEXTS)),
              (std::vector<String>{String(L"B"), String(L"Z")}));
}

TEST(WriterAlerts, SplitText)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiter;
        bool keepDelimiter, keepEmpty;
        std::vector<String> parts;
    };
    // A delimiter at the end opens no further part, so ";;" gives two empty parts, not three. A
    // kept delimiter stays with the part before it. For ";a" that part is empty apart from the
    // delimiter and is dropped unless empty parts are kept. An empty delimiter returns the whole
    // text, and an empty text gives no parts even with keepEmpty.
    const Case cases[] = {
        {L";;", L";", false, true, {String(L""), String(L"")}},
        {L"a;b", L";", true, false, {String(L"a;"), String(L"b")}},
        {L";X;Y", L";", false, false, {String(L"X"), String(L"Y")}},
        {L"a;;b;", L";", false, true, {String(L"a"), String(L""), String(L"b")}},
        {L";a", L";", true, false, {String(L"a")}},
        {L";a", L";", true, true, {String(L";"), String(L"a")}},
        {L"a--b", L"--", false, false, {String(L"a"), String(L"b")}},
        {L"whole", L"", false, false, {String(L"whole")}},
        {L"", L";", false, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan2DataWriteInterf::splitText(String(c.text), String(c.delimiter), c.keepDelimiter, c.keepEmpty),
                  c.parts)
            << String(c.text).toUtf8();
}
