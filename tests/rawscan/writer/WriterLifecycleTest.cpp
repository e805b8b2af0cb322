// Opening and closing a recording: the entries, their order, the closing entries, the
// overwrite question, the target folder, and what an unclosed or re-opened writer leaves.
#include "WriterFixture.h"

#include "host/model/AttrValues.h"
#include "host/model/UiStubs.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <sstream>

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::String;

namespace {

// The "DataRect" rectangle of a header entry.
CRect headerRect(const Recording& r, const std::string& name)
{
    // Starts at -1 because an empty rectangle of zeros is a valid expected result: a read that
    // stored nothing would otherwise look like the empty second half of modes 1 and 2.
    CRect rect(-1, -1, -1, -1);
    ZipExtIStream in(r.path(), String(L"Scans\\1\\") + String(name), 1);
    EXPECT_TRUE(in.isOpen()) << name;
    EXPECT_EQ(r.rs.scan->readRectangleFromStream(in, &rect), 0) << name;
    return rect;
}

} // namespace

TEST(WriterLifecycle, OpenCreatesTheStreamsInOrder)
{
    // The k-th open failing leaves exactly the streams before it (and, from the second on,
    // the closing entries of the streams that were open).
    const char* order[] = {"Grey0", "Grey1", "DataStream0", "Dist0", "Dist1", "ScanLog", "RosBridge"};
    // With k = 2, Grey0 and Grey1 exist, DataStream0 and all later streams do not, and open
    // returns 17. ScanParam is there as well, since two streams had to be closed.
    for (uint64_t k = 0; k < 7; ++k) {
        Recording r;
        {
            // The pair lets k opens pass and fails one. The limit of one matters: the closing
            // entries are opened after the failure, still inside this scope, and ScanParam could
            // not be written if the fault went on.
            host::testkit::FaultScope fault("storage.open.write", {k, 1});
            EXPECT_EQ(r.open(), 17) << k;
        }
        for (uint64_t i = 0; i < 7; ++i)
            EXPECT_EQ(std::filesystem::exists(r.entry(order[i])), i < k) << k << " " << order[i];
        EXPECT_EQ(std::filesystem::exists(r.entry("ScanParam")), k > 0) << k;
    }
    Recording r;
    ASSERT_EQ(r.open(), 0);
    // The expected list is alphabetical, so it proves which entries exist after a plain open but
    // not their order; the loop above proves that. No closing entry may appear yet.
    EXPECT_EQ(listing(r.folder), (std::vector<std::string>{"Scans/1/DataStream0", "Scans/1/Dist0", "Scans/1/Dist1",
                                                          "Scans/1/Grey0", "Scans/1/Grey1", "Scans/1/RosBridge",
                                                          "Scans/1/ScanLog"}));
    EXPECT_EQ(r.rs.scan->getId(), String(L"scan"));
}

TEST(WriterLifecycle, CloseWritesTheClosingEntries)
{
    // For 40 columns and 100 rows, mode 0 halves the columns: 0 to 20 go to the first pair of
    // streams, 20 to 40 to the second. Modes 1 and 2 give all 40 columns to the first pair and
    // leave the second an empty rectangle, whose headers are written all the same.
    const struct {
        int mode;
        CRect grey0, grey1;
    } rows[] = {
        {0, CRect(0, 0, 20, 100), CRect(20, 0, 40, 100)},
        {1, CRect(0, 0, 40, 100), CRect(0, 0, 0, 0)},
        {2, CRect(0, 0, 40, 100), CRect(0, 0, 0, 0)},
    };
    for (const auto& row : rows) {
        Recording r(100, 40, row.mode, 2);
        ASSERT_EQ(r.open(), 0);
        EXPECT_EQ(r.writer->close(), 0) << row.mode;
        const auto files = listing(r.folder);
        for (const char* f : {"Scans/1/ScanParam", "Scans/1/Grey0.hdr", "Scans/1/Grey1.hdr", "Scans/1/Dist0.hdr",
                              "Scans/1/Dist1.hdr", "Scans/1/DistCalib"})
            EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f << " mode " << row.mode;
        // Either name counts as the calibration entry, so the check holds whichever of the two
        // forms is written.
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.find("AngularCalib") != std::string::npos || f.find("RowAngles") != std::string::npos; }))
            << "calibration, mode " << row.mode;
        // The entry has no content. That it exists was checked in the list above, which an empty
        // text alone would not show.
        EXPECT_EQ(r.read("DistCalib"), "");
        EXPECT_EQ(headerRect(r, "Grey0.hdr"), row.grey0);
        EXPECT_EQ(headerRect(r, "Dist0.hdr"), row.grey0);
        EXPECT_EQ(headerRect(r, "Grey1.hdr"), row.grey1);
        EXPECT_EQ(headerRect(r, "Dist1.hdr"), row.grey1);
        // Oversampling 2: 7 = 2 x columns, 8 = 2 x rows.
        EXPECT_EQ(attrIntValue(r.rs.scan->getScannerParam()->getAttribute(7)), 80);
        EXPECT_EQ(attrIntValue(r.rs.scan->getScannerParam()->getAttribute(8)), 200);
        const std::string record = r.read("ScanParam");
        EXPECT_FALSE(record.empty());
        // The record reads back with both attributes.
        std::istringstream in(record);
        // A fresh object is filled from the file alone. The scan's own attributes could be right
        // even if the record had been written before they were set; reading 80 and 200 back shows
        // that they were set first.
        Kr_1_1::SmartPtr<ScannerParam> back(new ScannerParam());
        ReadContextBase ctx;
        back->readFrom(in, ctx);
        EXPECT_EQ(attrIntValue(back->getAttribute(7)), 80);
        EXPECT_EQ(attrIntValue(back->getAttribute(8)), 200);
    }
}

TEST(WriterLifecycle, HeadersAreWrittenGreyBeforeDistanceAfterTheRecord)
{
    const char* order[] = {"Scans\\1\\ScanParam", "Scans\\1\\Grey0.hdr", "Scans\\1\\Dist0.hdr", "Scans\\1\\Grey1.hdr",
                           "Scans\\1\\Dist1.hdr"};
    for (uint64_t k = 0; k < 5; ++k) {
        Recording r;
        ASSERT_EQ(r.open(), 0);
        // Both the writer's and the scan's calibration are cleared, so no calibration entry takes
        // one of the counted opens and the k-th open is the k-th name in the list.
        r.writer->setCalib(nullptr);
        r.rs.scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>());
        // Created after open, so the seven stream opens do not count and k = 0 hits the record
        // itself.
        host::testkit::FaultScope fault("storage.open.write", {k, 1});
        const int result = r.writer->close();
        // A failed record gives 15, while a failed header passes on the 17 of the storage.
        EXPECT_EQ(result, k == 0 ? 15 : 17) << k;
        if (k > 0) {
            // The file info keeps the name of the failed entry. If close went on to the next
            // header, that later name would stand here instead.
            EXPECT_EQ(r.writer->getFileInfo().getElementName(), String(order[k])) << k;
        }
    }
}

TEST(WriterLifecycle, OverwriteQuestionAndTargetFolder)
{
    {
        Recording r;
        std::filesystem::create_directories(r.folder);
        std::ofstream(r.folder / "keep.txt") << "x";
        // 7 answers No, and open then returns 23 without touching the folder; 6 answers Yes. The
        // answer is kept outside the writer, so it is set back at once and then serves the second
        // open.
        host::ui::setDecideAnswer(7);
        EXPECT_EQ(r.writer->open(r.path(), true), 23);
        host::ui::setDecideAnswer(6);
        EXPECT_EQ(listing(r.folder), std::vector<std::string>{"keep.txt"});
        const auto events = host::ui::events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().text, String(L"Overwrite ") + r.path() + L"?");
        // Yes opens over it.
        EXPECT_EQ(r.writer->open(r.path(), true), 0);
        EXPECT_EQ(r.writer->close(), 0);
    }
    // A missing parent folder: made below sensor type 10, refused from 10 on.
    for (const auto& [sensor, result] : {std::pair{9, 0}, std::pair{10, 17}}) {
        Recording r;
        // Field 28 has to be set before open, which decides by it whether a missing parent folder
        // may be made.
        r.rs.scan->getScannerParamNonConst()->getContainer(ScannerParam::SENSOR_FIELD)->set<int32_t>(28, sensor);
        const std::filesystem::path target = r.tmp.path() / "new" / "scan.qsx";
        EXPECT_EQ(r.writer->open(String(target.string()), false), result) << sensor;
        EXPECT_EQ(std::filesystem::exists(r.tmp.path() / "new"), result == 0) << sensor;
        r.writer->close();
    }
}

TEST(WriterLifecycle, NothingOpenNothingWritten)
{
    Recording r;
    // Closing without a recording succeeds and must not create the folder as a side effect.
    EXPECT_EQ(r.writer->close(), 0);
    EXPECT_FALSE(std::filesystem::exists(r.folder));
    // Without a scan, open refuses before anything is made.
    r.writer->setScanData(nullptr);
    EXPECT_EQ(r.open(), 27);
    EXPECT_FALSE(std::filesystem::exists(r.folder));
    EXPECT_EQ(r.writer->startAppend(-1, -1), 27);
    EXPECT_EQ(r.writer->informScanCompleted(false), 27);
    EXPECT_EQ(r.writer->writeInfo(false, false), 27);
    // Unbound while open: rows refuse, close finishes the streams and then says 27.
    Recording open;
    ASSERT_EQ(open.open(), 0);
    // The scan is taken away while streams are open. Writing the closing entries needs the scan,
    // so ScanParam stays missing, but the streams must still be finished and isOpen must turn
    // false.
    open.writer->setScanData(nullptr);
    EXPECT_EQ(open.writer->append(kelvo::test::ScanLineGenerator(100, 40, 0)), 27);
    EXPECT_EQ(open.writer->close(), 27);
    EXPECT_FALSE(open.writer->isOpen());
    EXPECT_FALSE(std::filesystem::exists(open.entry("ScanParam")));
    // Although close returned 27, the recording counts as closed, so the destructor must not
    // remove the folder as it does for one left open.
    open.writer = nullptr;
    EXPECT_TRUE(std::filesystem::exists(open.entry("Grey0"))) << "closed, so kept";
}

TEST(WriterLifecycle, DestroyingAnOpenWriterRemovesOnlyWhatItCreated)
{
    {
        Recording r;
        ASSERT_EQ(r.open(), 0);
        // The folder did not exist before open, so the writer made all of it and removes all of it
        // when destroyed without a close.
        r.writer = nullptr;
        EXPECT_FALSE(std::filesystem::exists(r.folder));
    }
    {
        Recording r;
        std::filesystem::create_directories(r.folder);
        // An earlier file means that the folder is not the writer's own. It may then not be
        // removed, and the destructor closes the recording instead, which writes ScanParam and
        // logs that the storage was kept.
        std::ofstream(r.folder / "earlier.txt") << "x";
        ASSERT_EQ(r.open(), 0);
        host::testkit::LogCapture log;
        r.writer = nullptr;
        EXPECT_TRUE(std::filesystem::exists(r.folder / "earlier.txt"));
        EXPECT_TRUE(std::filesystem::exists(r.folder / "Scans" / "1" / "ScanParam")) << "closed, and kept";
        EXPECT_TRUE(log.find(String(L"Scan2DataWriteInterf: recording not closed, storage kept: ") + r.path()));
    }
    {
        Recording r;
        ASSERT_EQ(r.open(), 0);
        // After a proper close the destructor has nothing to undo, even though the writer created
        // the folder.
        ASSERT_EQ(r.writer->close(), 0);
        r.writer = nullptr;
        EXPECT_TRUE(std::filesystem::exists(r.folder / "Scans" / "1" / "ScanParam"));
    }
}

TEST(WriterLifecycle, ReopeningClosesTheEarlierRecordingInItsOwnStorage)
{
    Recording r;
    const std::filesystem::path a = r.tmp.path() / "a.qsx";
    const std::filesystem::path b = r.tmp.path() / "b.qsx";
    ASSERT_EQ(r.writer->open(String(a.string()), false), 0);
    // No close comes between the two opens. The second open must finish the first recording while
    // the writer still points at a, or the closing entries would land in b.
    ASSERT_EQ(r.writer->open(String(b.string()), false), 0);
    EXPECT_TRUE(std::filesystem::exists(a / "Scans" / "1" / "ScanParam"));
    EXPECT_TRUE(std::filesystem::exists(a / "Scans" / "1" / "Grey1.hdr"));
    // The new recording is still open, so its record may appear only after the close below.
    EXPECT_FALSE(std::filesystem::exists(b / "Scans" / "1" / "ScanParam"));
    ASSERT_EQ(r.writer->close(), 0);
    EXPECT_TRUE(std::filesystem::exists(b / "Scans" / "1" / "ScanParam"));
}
