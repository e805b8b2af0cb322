/*
 * These tests save a calibration into a project folder on disk, load it back and check what is
 * left when something goes wrong. A synthetic scan fills one calibration, save writes two row
 * tables and one calibration element, and an empty calibration loads them for comparison field by
 * field. In between, tests delete, rename or overwrite the stored files or make storage calls
 * fail. Results are plain codes, with 0 for success.
 */
#include "../../host/storage/StorageFixture.h"
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/Results.h"

#include "host/storage/FileInfo.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace Tz;
using Kr_1_1::SmartPtr;
using kelvo::test::SyntheticAngularScan;

namespace {

// Gives each test its own project folder, synthetic scan and view, so files and row counts changed
// in one test do not reach the next.
class CalibStorage : public storage_test::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        file_.stringPath = Kr_1_1::String(path("project.qsx"));
        // The project is a folder and its elements are files below it, which is why tests can
        // remove or rename them directly on disk.
        std::filesystem::create_directories(path("project.qsx"));
        kelvo::test::SyntheticAngularScanSetup setup;
        setup.lineIncrement = 0.2;
        scan_ = std::make_unique<SyntheticAngularScan>(setup);
        // Built from the scan's record, so the scan has to exist first. The smart pointer takes
        // over the new object.
        view_ = new ScanViewDef(scan_->record);
    }

    // A calibration of the synthetic scan, filled by its line workers.
    SmartPtr<Scan2DataCalib> filled() const
    {
        // Each call makes a new calibration from the same scan. A test can change one and compare
        // it with another.
        SmartPtr<Scan2DataCalib> c(new Scan2DataCalib(&scan_->info));
        scan_->replay(*c);
        c->validateRefDistances(true);
        c->evaluateFirstHalf();
        return c;
    }
    // What the scan loads into: the converter's calibration for the scan's columns.
    SmartPtr<Scan2DataCalib> blank(size_t columns = 0) const
    {
        // With the default of 0 columns it starts without lines, so the lines seen after a load
        // must come from the file.
        return SmartPtr<Scan2DataCalib>(new Scan2DataCalib(*scan_->converter, 0, 10, columns));
    }
    int load(Scan2DataCalib& c, ScanViewDef* view, int oversample = 1, unsigned fallback = 600)
    {
        return c.load(&file_, view, oversample, *scan_->converter, 0, fallback);
    }
    // Hands out the fixture's own view, not a copy: row counts set on it stay for later loads in
    // the same test.
    ScanViewDef* view() const { return view_.get(); }
    bool has(const Kr_1_1::String& element) const { return StgFile::hasStreamDirect(file_.stringPath, element); }
    std::filesystem::path elementPath(const char* relative) const { return root() / "project.qsx" / relative; }

    FileInfo file_;
    std::unique_ptr<SyntheticAngularScan> scan_;
    SmartPtr<ScanViewDef> view_;
};

// The values are compared exactly, so a save that loses precision fails. The ASSERT checks on
// counts stop the loops before they index past the shorter side, but they leave only this function
// and not the calling test.
void expectSameCalibration(const Scan2DataCalib& a, const Scan2DataCalib& b)
{
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ASSERT_EQ(a.getRowAngles()->getNumberOfRows(h), b.getRowAngles()->getNumberOfRows(h));
        for (uint64_t j = 0; j < a.getRowAngles()->getNumberOfRows(h); ++j)
            ASSERT_EQ(a.getRowAngles()->getTableEntryFromRow(h, j), b.getRowAngles()->getTableEntryFromRow(h, j)) << j;
    }
    ASSERT_EQ(a.getNumScanLines(), b.getNumScanLines());
    for (int k = 0; k < static_cast<int>(a.getNumScanLines()); ++k) {
        SCOPED_TRACE(k);
        const ScanLineDataInfo& x = a.getAllScanLineDataInfo()[k];
        const ScanLineDataInfo& y = b.getAllScanLineDataInfo()[k];
        EXPECT_EQ(x.horAngle, y.horAngle);
        EXPECT_EQ(x.horAngleIndex, y.horAngleIndex);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(x.refDistances[i], y.refDistances[i]);
        EXPECT_EQ(x.halfFlags, y.halfFlags);
        EXPECT_EQ(x.automationTimeFrom, y.automationTimeFrom);
        EXPECT_EQ(x.referenceDistance, y.referenceDistance);
        EXPECT_EQ(x.referenceReflectance, y.referenceReflectance);
        EXPECT_EQ(x.dualColorReferenceData, y.dualColorReferenceData);
        // Checked fatally, because the next step follows the snapshot pointers of both lines.
        ASSERT_EQ(x.hasEncoderMeasures(), y.hasEncoderMeasures());
        if (x.hasEncoderMeasures()) {
            EXPECT_EQ(x.encoderSnapShots->horAngleFunction.extractValues(),
                      y.encoderSnapShots->horAngleFunction.extractValues());
        }
    }
    EXPECT_EQ(a.getIndexEndFirstHalf(), b.getIndexEndFirstHalf());
}

} // namespace

TEST_F(CalibStorage, ElementNames)
{
    EXPECT_EQ(Scan2DataCalib::rowAnglesElementName(FIRST_SCAN_HALF), Kr_1_1::String(L"Scans\\1\\RowAngles0.hdr"));
    EXPECT_EQ(Scan2DataCalib::rowAnglesElementName(SECOND_SCAN_HALF), Kr_1_1::String(L"Scans\\1\\RowAngles1.hdr"));
    EXPECT_EQ(Scan2DataCalib::calibElementName(), Kr_1_1::String(L"Scans\\1\\AngularCalib"));
    EXPECT_EQ(Scan2DataCalib::tempCalibElementName(), Kr_1_1::String(L"Scans\\1\\~AngularCalib"));
}

TEST_F(CalibStorage, SaveAndLoadReproduceTheCalibration)
{
    const auto c = filled();
    ASSERT_EQ(c->save(&file_, true), 0);
    EXPECT_TRUE(has(Kr_1_1::String(L"Scans\\1\\RowAngles0.hdr")));
    EXPECT_TRUE(has(Kr_1_1::String(L"Scans\\1\\RowAngles1.hdr")));
    EXPECT_TRUE(has(Kr_1_1::String(L"Scans\\1\\AngularCalib")));
    // After a successful save the temporary element must be gone.
    EXPECT_FALSE(has(Kr_1_1::String(L"Scans\\1\\~AngularCalib")));

    const auto back = blank();
    // The load has to set up the lines as well as fill them, since back starts with none.
    ASSERT_EQ(load(*back, view()), 0);
    EXPECT_EQ(back->getCalibVersion(), 0);  // the scan takes it from the record afterwards
    EXPECT_TRUE(back->getEncoderIndicesPresent());
    EXPECT_TRUE(back->hasHorCalibDataAndRefDistances());
    expectSameCalibration(*c, *back);
    ASSERT_TRUE(back->getScanLineDataInfosManager()->getDataContainer());

    // Unsafe saving writes the final element directly.
    std::filesystem::remove(elementPath("Scans/1/AngularCalib"));
    ASSERT_EQ(c->save(&file_, false), 0);
    EXPECT_TRUE(has(Kr_1_1::String(L"Scans\\1\\AngularCalib")));
}

TEST_F(CalibStorage, SafeSaveGoesThroughTheTemporaryElement)
{
    const auto c = filled();
    // A folder in the temporary's place: the safe save cannot write, the plain one can.
    std::filesystem::create_directories(elementPath("Scans/1/~AngularCalib"));
    // Code 17 is also what a failed opening for writing gives further down. The save stops there
    // and leaves no final element.
    EXPECT_EQ(c->save(&file_, true), 17);
    EXPECT_FALSE(has(Kr_1_1::String(L"Scans\\1\\AngularCalib")));
    EXPECT_EQ(c->save(&file_, false), 0);
    EXPECT_TRUE(has(Kr_1_1::String(L"Scans\\1\\AngularCalib")));
}

TEST_F(CalibStorage, NothingToSave)
{
    // Without a file, both save and load answer 27.
    EXPECT_EQ(filled()->save(nullptr, true), 27);
    // A calibration without lines counts as saved, yet nothing is written, not even the folder.
    EXPECT_EQ(blank(0)->save(&file_, true), 0);
    EXPECT_FALSE(std::filesystem::exists(elementPath("Scans")));
}

TEST_F(CalibStorage, MissingCalibrationElement)
{
    ASSERT_EQ(filled()->save(&file_, true), 0);
    std::filesystem::remove(elementPath("Scans/1/AngularCalib"));
    const auto back = blank(600);
    // Noted before the load, because a successful load sets the version to 0. The failed one must
    // leave it at 1.
    EXPECT_EQ(back->getCalibVersion(), 1);
    EXPECT_EQ(load(*back, view()), 42);
    EXPECT_EQ(back->getCalibVersion(), 1);
    // The row tables are loaded all the same.
    EXPECT_EQ(back->getRowAngles()->getTableEntryFromRow(FIRST_SCAN_HALF, 599),
              scan_->rowTable->getTableEntryFromRow(FIRST_SCAN_HALF, 599));
    EXPECT_EQ(back->load(nullptr, view(), 1, *scan_->converter, 0, 600), 27);
}

TEST_F(CalibStorage, RowCountForOldFormatTables)
{
    ASSERT_EQ(filled()->save(&file_, false), 0);
    // Both row tables are removed but the calibration element stays, so the load has to make up
    // the rows and still succeeds.
    std::filesystem::remove(elementPath("Scans/1/RowAngles0.hdr"));
    std::filesystem::remove(elementPath("Scans/1/RowAngles1.hdr"));
    struct Case {
        int oRows, rows;
        uint64_t expected;
    };
    // Shows the order in which the row count is chosen: the view's original count 7 wins over its
    // current count 5, which is used only when the first is 0, and the fallback 3 only when both
    // are 0.
    for (const Case& k : {Case{7, 5, 7}, Case{0, 5, 5}, Case{0, 0, 3}}) {
        SCOPED_TRACE(k.expected);
        ScanViewDef* v = view();
        v->setONumRows(k.oRows);
        v->setNumRows(k.rows);
        const auto back = blank();
        EXPECT_EQ(load(*back, v, 1, 3), 0);
        EXPECT_EQ(back->getRowAngles()->getNumberOfRows(FIRST_SCAN_HALF), k.expected);
        EXPECT_EQ(back->getRowAngles()->getNumberOfRows(SECOND_SCAN_HALF), k.expected);
        // Old-format rows run from the upper row angle down.
        EXPECT_DOUBLE_EQ(back->getRowAngles()->getTableEntryFromRow(FIRST_SCAN_HALF, 0).theta,
                         scan_->setup.rowStartAngle);
    }
}

TEST_F(CalibStorage, OldTableNameAndOversampledTables)
{
    const auto c = filled();
    ASSERT_EQ(c->save(&file_, false), 0);
    // Only the first half's table gets the old name, so the load must look for each half's name
    // separately.
    std::filesystem::rename(elementPath("Scans/1/RowAngles0.hdr"), elementPath("Scans/1/RowAngles0.h"));
    const auto back = blank();
    ASSERT_EQ(load(*back, view()), 0);
    expectSameCalibration(*c, *back);

    // Oversampled: pairs of stored rows become one.
    ScanViewDef* v = view();
    // 300 rows at oversampling 2 match the 600 stored ones.
    v->setNumRows(300);
    const auto halved = blank();
    ASSERT_EQ(load(*halved, v, 2), 0);
    ASSERT_EQ(halved->getRowAngles()->getNumberOfRows(SECOND_SCAN_HALF), 300u);
    const auto e0 = c->getRowAngles()->getTableEntryFromRow(SECOND_SCAN_HALF, 20);
    const auto e1 = c->getRowAngles()->getTableEntryFromRow(SECOND_SCAN_HALF, 21);
    // Row 10 of the halved table stands for the stored rows 20 and 21 and holds their mean.
    EXPECT_DOUBLE_EQ(halved->getRowAngles()->getTableEntryFromRow(SECOND_SCAN_HALF, 10).encoderIndex,
                     0.5 * (e0.encoderIndex + e1.encoderIndex));
    EXPECT_EQ(halved->getNumScanLines(), 300u);
}

TEST_F(CalibStorage, FailuresKeepThePreviousElement)
{
    const auto c = filled();
    {
        // The fault lasts as long as this object, so the braces limit it to one save.
        host::testkit::FaultScope fault("storage.open.write", {0, 0});
        EXPECT_EQ(c->save(&file_, true), 17);
    }
    EXPECT_FALSE(has(Kr_1_1::String(L"Scans\\1\\AngularCalib")));
    {
        host::testkit::FaultScope fault("storage.write", {10, 0});
        // A failure while writing gives 18, distinct from the 17 for a failed opening.
        EXPECT_EQ(c->save(&file_, true), 18);
    }
    // The faults are over, so the same calibration now saves. This is the earlier element the rest
    // of the test expects to survive.
    ASSERT_EQ(c->save(&file_, true), 0);

    // A later save whose rename fails leaves the earlier calibration in place.
    const auto changed = filled();
    // One line gets the angle 9.0, so the comparison at the end would notice if this calibration
    // had reached the file.
    changed->setHorAngleAndIndex(5, Kr_1_1::SVec2d<double>(9.0, 0.0), Kr_1_1::SVec2d<double>(0, 0), 1);
    {
        host::testkit::FaultScope fault("storage.rename");
        EXPECT_NE(toErrorResult(changed->save(&file_, true)), 0);
    }
    // The failed rename must not leave its temporary element behind.
    EXPECT_FALSE(has(Kr_1_1::String(L"Scans\\1\\~AngularCalib")));
    const auto back = blank();
    ASSERT_EQ(load(*back, view()), 0);
    expectSameCalibration(*c, *back);

    // A calibration element that is no block stream.
    writeFile(elementPath("Scans/1/AngularCalib"), "Something else\n");
    // The row tables are still intact here, so code 22 comes from the content of the calibration
    // element.
    EXPECT_EQ(load(*blank(), view()), 22);
}
