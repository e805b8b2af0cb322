// The native scan file import: a format-2 raw scan (folder, ".qsx" folder or its zip) becomes
// the scan's name, record and size, and its points load from the raw streams afterwards.
#include "rawscan/RawScanParameters.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawFolderBuilder.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/FileInfo.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using kelvo::test::RawScanFixture;
using kelvo::test::RawScanFixtureOptions;
using kelvo::test::TempFolder;
using Tz::Scan2DataBase;

// Imports raw scans from disk with importV9 and checks the scan's id, record and size, then that a
// later loadData fills the points from the same folder. Two tests share one folder and its archive
// through the NativeImport fixture; the others build folders of their own, since they vary the
// name, leave out the index, damage an entry or use another format. The expected record is put
// together a second time from the raw parameters and compared with the imported one. Refused or
// broken imports must leave the scan as it was before the call.
constexpr uint32_t INDEX_NAME = 106;

RawScanFixtureOptions format2(bool index = true)
{
    RawScanFixtureOptions o;
    o.format = 2;
    o.index = index;
    o.lines = 60;
    o.pointsPerHalfLine = 100;
    // Attributes 29 and 30 get values a fresh scan does not have, so a test can tell whether the
    // imported record arrived; after a failed import 30 must still be empty.
    o.editRecord = [](Tz::ScannerParam& r) {
        r.set<Tz::Uuid>(29, Tz::Uuid::generate());
        r.set<String>(30, String(L"Station 7"));
    };
    return o;
}

SmartPtr<Scan2DataBase> freshScan() { return SmartPtr<Scan2DataBase>(new Tz::Scan2DataR()); }

String fieldText(const Scan2DataBase& s, uint32_t i) { return Tz::attrStringValue(s.scannerParam->fieldAt(i)); }

// A store that refuses every resize.
class RefusingStore : public Tz::Scan2DataR {
public:
    // The import gets as far as sizing the scan and fails there, after the records have been read,
    // which makes it undo the name and record.
    bool resize(long, long) override { return false; }
};

class NativeImport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        const String dir = String((folder->path() / "Scan001.qsx").string());
        RawScanFixtureOptions o = format2();
        std::filesystem::create_directory(folder->path() / "zip");
        // The archive goes into a directory of its own because it bears the same name as the
        // folder: both paths must yield the id Scan001.
        o.archive = (folder->path() / "zip" / "Scan001.qsx").string();
        fixture = new RawScanFixture(kelvo::test::makeRawScanFolder(dir, o));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }
    static TempFolder* folder;
    static RawScanFixture* fixture;
};
TempFolder* NativeImport::folder = nullptr;
RawScanFixture* NativeImport::fixture = nullptr;

} // namespace

TEST_F(NativeImport, FolderAndArchiveGiveNameRecordIndexAndGrid)
{
    const RawScanFixture& f = *fixture;
    for (const String& path : {f.folder, String((folder->path() / "zip" / "Scan001.qsx").string())}) {
        SmartPtr<Scan2DataBase> s = freshScan();
        s->scannerParam->set<int32_t>(10, 77);  // not in the four records: kept
        ASSERT_EQ(s->importV9(path), 0) << path;
        EXPECT_EQ(s->getId(), String(L"Scan001"));
        EXPECT_EQ(fieldText(*s, INDEX_NAME), String(L"Index"));
        EXPECT_EQ(s->scannerParam->getAttrValue<int32_t>(10), 77);
        // The record is the fixture's: the same group, sensor and view.
        EXPECT_EQ(Tz::attrUuidValue(s->scannerParam->fieldAt(29)), f.record->getAttrValue<Tz::Uuid>(29));
        EXPECT_EQ(fieldText(*s, 30), String(L"Station 7"));
        const Tz::ConstScanViewDef view(Kr_1_1::SmartPtr<const Tz::ScannerParam>(s->scannerParam.get()));
        const Tz::ConstScanViewDef truth(Kr_1_1::SmartPtr<const Tz::ScannerParam>(f.record.get()));
        EXPECT_EQ(view.getRowStartAngle(), truth.getRowStartAngle());
        EXPECT_EQ(view.getColEndAngle(), truth.getColEndAngle());
        // The grid of the import sizing, from the records as read.
        Tz::RawScanPaths paths = *Tz::RawScanPaths::fromFormatNumber(2);
        Tz::RawScanParameters records;
        ASSERT_EQ(Tz::readRawScanParameters(path.wstr(), paths, records), 0);
        // Worked out apart from the import by reading the records again; x is the number of
        // columns and y the number of rows.
        const auto grid = Tz::computeRawScanSize(
            records.end, Tz::ScanParametersConversion::toScannerParam(records.start.get(), records.end.get(),
                                                                      records.info.get(), records.hardware.get()));
        EXPECT_EQ(s->sizeRows(), grid.y);
        EXPECT_EQ(s->sizeCols(), grid.x);
        // The record is a fresh one with the converted records merged in; it differs only in
        // what the sizing writes: the first rows' encoder indices and the view's counts.
        SmartPtr<Scan2DataBase> fresh = freshScan();
        // Repeats the value set before the import. Without it the comparison below would count one
        // difference, as the merge keeps attributes that its source lacks.
        fresh->scannerParam->set<int32_t>(10, 77);
        Tz::AttrContMerger::merge(*fresh->scannerParam,
                                  *Tz::ScanParametersConversion::toScannerParam(records.start.get(), records.end.get(),
                                                                                records.info.get(),
                                                                                records.hardware.get()),
                                  Tz::AttrContMerger::KEEP_NON_EXISTENT_IN_SOURCE);
        Tz::AttrContainer* mirror = fresh->scannerParam->getContainer(4);
        const Tz::AttrContainer* importedMirror = s->scannerParam->getContainer(4);
        ASSERT_TRUE(mirror && importedMirror);
        // These two values are taken from the imported scan, so the comparison below speaks for
        // the other attributes and not for them.
        for (uint32_t a : {1004u, 1005u})
            mirror->set<uint32_t>(a, importedMirror->getAttrValue<uint32_t>(a));
        Tz::ScanViewDef freshView(fresh->scannerParam);
        freshView.setNumRows(grid.y);
        freshView.setNumCols(grid.x);
        fresh->scannerParam->set<String>(INDEX_NAME, String(L"Index"));
        EXPECT_EQ(Tz::AttrContComparerMarkDiffs::countDifferences(*s->scannerParam, *fresh->scannerParam), 0);
        EXPECT_EQ(s->sizeCols(), f.cols);
        EXPECT_EQ(s->storedNumCols, f.cols);
    }
}

TEST_F(NativeImport, ThenTheRawLoadGivesEveryCell)
{
    const RawScanFixture& f = *fixture;
    SmartPtr<Scan2DataBase> s = freshScan();
    ASSERT_EQ(s->importV9(f.folder), 0);
    // importV9 brings no points; loadData looks for the raw streams at this path, so it has to be
    // set first.
    s->fileInfo.stringPath = f.folder;
    ASSERT_EQ(s->loadData(0), 0);
    ASSERT_EQ(s->sizeRows(), f.rows);
    ASSERT_EQ(s->sizeCols(), f.cols);
    int wrong = 0, written = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            if (!f.cell(r, c).written)
                continue;
            ++written;
            if (std::fabs(s->getDistance(r, c) - f.cell(r, c).distance) > 1e-5)
                ++wrong;
        }
    // Cells the fixture did not write are skipped above, so this makes sure none were and that
    // zero wrong cells speaks for the whole grid.
    EXPECT_EQ(written, f.rows * f.cols);
    EXPECT_EQ(wrong, 0);
}

TEST(NativeImportNames, OnlyALowerCaseQsxExtensionIsDropped)
{
    TempFolder tmp;
    const struct {
        const char* folder;
        const wchar_t* name;
    } rows[] = {{"Scan001.qsx", L"Scan001"}, {"Scan001.other", L"Scan001.other"}, {"Scan001.QSX", L"Scan001.QSX"},
                {"plain", L"plain"}};
    for (const auto& r : rows) {
        const String dir = String((tmp.path() / r.folder).string());
        // Without an index entry the import must leave the name attribute alone rather than clear
        // it, hence the text set before the call.
        RawScanFixtureOptions o = format2(false);
        o.lines = 8;
        o.pointsPerHalfLine = 20;
        kelvo::test::makeRawScanFolder(dir, o);
        SmartPtr<Scan2DataBase> s = freshScan();
        s->scannerParam->set<String>(INDEX_NAME, String(L"untouched"));
        ASSERT_EQ(s->importV9(dir), 0) << r.folder;
        EXPECT_EQ(s->getId(), String(r.name));
        EXPECT_EQ(fieldText(*s, INDEX_NAME), String(L"untouched")) << r.folder;  // no Index
    }
}

TEST(NativeImportFailures, CodesAndNothingLeftHalfDone)
{
    TempFolder tmp;
    const String dir = String((tmp.path() / "Scan001.qsx").string());
    RawScanFixtureOptions o = format2();
    o.lines = 8;
    o.pointsPerHalfLine = 20;
    kelvo::test::makeRawScanFolder(dir, o);
    // Each value would differ after a completed import: the id would be Scan001 or Empty,
    // attribute 30 would hold Station 7 and the column count would be above zero.
    auto unchanged = [](const Scan2DataBase& s) {
        EXPECT_EQ(s.getId(), String(L"before"));
        EXPECT_EQ(s.scannerParam->getAttrValue<String>(30), String(L""));
        EXPECT_EQ(s.sizeCols(), 0);
    };

    {  // a store refusing the size: 3, name and record back
        SmartPtr<Scan2DataBase> s(new RefusingStore());
        s->setId(String(L"before"));
        EXPECT_EQ(s->importV9(dir), 3);
        unchanged(*s);
    }
    {  // a record without scan lines (R 33 = 0) has no grid: 3 without resize
        TempFolder other;
        const String empty = String((other.path() / "Empty.qsx").string());
        const RawScanFixture f = kelvo::test::makeRawScanFolder(empty, o);
        // The folder is built complete and only then given a line count of 0, so the failure comes
        // from the empty grid and not from a lacking entry.
        kelvo::test::RawFolderBuilder(other.path() / "Empty.qsx").writeParameters(*f.record, 0);
        SmartPtr<Scan2DataBase> s = freshScan();
        s->setId(String(L"before"));
        EXPECT_EQ(s->importV9(empty), 3);
        unchanged(*s);
    }
    {  // the lock refused: the exception passes, nothing changed
        SmartPtr<Scan2DataBase> s = freshScan();
        s->setId(String(L"before"));
        // Both ways of getting the lock are refused, the try and the wait. The scope ends with the
        // block, so the next import can lock again.
        host::testkit::FaultScope refuse("lock.try", {0, 0});
        refuse.arm("lock.wait", {0, 0});
        EXPECT_ANY_THROW(s->importV9(dir));
        unchanged(*s);
    }
    {  // a corrupt end record: the read's code
        // Has to stay the last block: it damages the folder that the earlier blocks import from.
        kelvo::test::RawFolderBuilder(tmp.path() / "Scan001.qsx")
            .entry(kelvo::test::RawFolderBuilder::paths(2).getScanEndParametersPath().wstring(), "garbage");
        SmartPtr<Scan2DataBase> s = freshScan();
        s->setId(String(L"before"));
        const int code = s->importV9(dir);
        EXPECT_NE(code, 0);
        // 88 makes import() go on to the host's own import, as the next test shows, so a damaged
        // format 2 folder must answer with some other code.
        EXPECT_NE(code, 88);
        unchanged(*s);
    }
}

TEST(NativeImportFailures, AFormat1FolderFallsBackToTheHostsImport)
{
    TempFolder tmp;
    RawScanFixtureOptions o;
    o.lines = 8;
    o.pointsPerHalfLine = 20;
    kelvo::test::makeRawScanFolder(tmp.str(), o);
    SmartPtr<Scan2DataBase> s = freshScan();
    EXPECT_EQ(s->importV9(tmp.str()), 88);
    // Starts after the direct call, so the message found below comes from import(), which tries
    // the native way first and then ends with the host's code 17.
    host::testkit::LogCapture log;
    Tz::FileInfo info;
    info.stringPath = tmp.str();
    Tz::AllocMain hold(true);
    EXPECT_EQ(s->import(&info, hold), 17);
    EXPECT_TRUE(log.find(String("Native scan import returned 88")));
}
