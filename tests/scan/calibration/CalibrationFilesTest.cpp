// A scan's calibration in and out of files: what an import would change, imports of both file
// kinds, and exports that hold only what the calibrations write and never lose the old file.
#include "calib/distance/DistBasedDistCompensation.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/FaultScope.h"
#include "support/CompensationFile.h"
#include "support/LockBlocker.h"
#include "support/TempFolder.h"

#include "support/CalibrationScans.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using kelvo::test::CompensationFile;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using testsupport::countingScan;
using testsupport::recordOf;

// Runs a scan's calibration check, import and export against real files in a temporary folder that
// lives as long as the test. The tests write small compensation texts or whole records, hand them
// to the scan as FileInfo, and judge the call by its status code, by the values the scan then
// holds and by the bytes left on disk. A check must leave the scan as it was, an import must
// change both the calibration and the record, and a failed export must leave the target's old
// bytes. For the export, the visitor below turns a record into a set of attribute names, so that
// two records can be compared by what they hold.
class CalibrationFiles : public ::testing::Test {
protected:
    // Builds the path and creates nothing, so it also serves for missing files and for export
    // targets that do not exist yet.
    FileInfo file(const std::string& name) const { return FileInfo(String((dir.path() / name).string())); }
    FileInfo write(const std::string& name, const std::string& bytes) const
    {
        CompensationFile::writeBytes(dir.path() / name, bytes);
        return file(name);
    }
    // Binary, so the bytes compare exactly. A file that cannot be opened reads as an empty string,
    // not as an error.
    std::string read(const std::string& name) const
    {
        std::ifstream in(dir.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A compensation data file with the scan's own values, then the lines given.
    FileInfo ownValues(const Scan2DataBase& scan, const std::string& name, const std::vector<std::string>& lines) const
    {
        // Starting from the scan's own four values means that a difference found later comes from
        // the extra lines and not from a value left out.
        const ConstScannerHW hw(scan.getScannerParam());
        CompensationFile f;
        f.value("CalibVersion", hw.getCalibVersion()).value("DistOffset", hw.getDistOffset());
        f.value("DistFactor", hw.getDistFactor()).value("TriggerOffset", hw.getTriggerOffset());
        // The extra lines come last, so a second TriggerOffset line follows the scan's own. The
        // results 4 and 3 for the far and near files below show that the later one counts.
        for (const std::string& l : lines)
            f.raw(l);
        return write(name, f.text());
    }
    kelvo::test::TempFolder dir;
};

TEST_F(CalibrationFiles, WhatAnImportWouldChange)
{
    const auto s = countingScan(RecordBuilder::v6().calibVersion(4).triggerOffset(0.002));
    EXPECT_EQ(s->checkImportCalibTasks(nullptr), -1);
    // With no extra lines the file repeats what the scan has, and the answer is 0: nothing to do.
    FileInfo same = ownValues(*s, "same.txt", {});
    EXPECT_EQ(s->checkImportCalibTasks(&same), 0);
    FileInfo version = write("version.txt", "# Varnel Compensation Data\nCalibVersion 5\n");
    EXPECT_EQ(s->checkImportCalibTasks(&version), 1);
    FileInfo table = ownValues(*s, "table.txt", {"DeltaDistData 2 {", "0 0", "10 0.003", "}"});
    EXPECT_EQ(s->checkImportCalibTasks(&table), 3);
    // 0.0021 is 1e-4 away from the scan's 0.002 and raises the answer from the table's 3 to 4. The
    // near file's 0.002004 is 4e-6 away and leaves it at 3, so the limit for a changed trigger
    // offset lies between the two.
    FileInfo farTrigger = ownValues(*s, "far.txt", {"DeltaDistData 2 {", "0 0", "10 0.003", "}", "TriggerOffset 0.0021"});
    EXPECT_EQ(s->checkImportCalibTasks(&farTrigger), 4);
    FileInfo nearTrigger =
        ownValues(*s, "near.txt", {"DeltaDistData 2 {", "0 0", "10 0.003", "}", "TriggerOffset 0.002004"});
    EXPECT_EQ(s->checkImportCalibTasks(&nearTrigger), 3);
    // A text without the header, a key without its value and a missing file give the same -1 as a
    // null pointer: the check does not tell the reasons apart, while importCalib does.
    FileInfo neither = write("neither.txt", "hello\n");
    EXPECT_EQ(s->checkImportCalibTasks(&neither), -1);
    FileInfo broken = write("broken.txt", "# Varnel Compensation Data\nDistOffset\n");
    EXPECT_EQ(s->checkImportCalibTasks(&broken), -1);
    FileInfo missing = file("missing.txt");
    EXPECT_EQ(s->checkImportCalibTasks(&missing), -1);
    // Nothing was applied.
    EXPECT_EQ(s->hardware->getCalibVersion(), 4);
    EXPECT_EQ(s->loads, 0);

    // A scan whose calibration does not load: nothing can be imported.
    const auto failing = countingScan();
    // Unloaded first, so the check has to load the calibration and meets the 17. The file is the
    // one that gave 0 above, so the -1 comes from the scan and not from the file.
    failing->unloadCalib();
    failing->calibLoadResult = 17;
    EXPECT_EQ(failing->checkImportCalibTasks(&same), -1);
}

TEST_F(CalibrationFiles, ImportsApplyThroughTheNewCalibrationHandling)
{
    const auto s = countingScan();
    // The import reports a null file as 17, the same status as a missing one, where the check gave
    // -1.
    EXPECT_EQ(s->importCalib(nullptr), 17);
    // This file carries the other accepted header. The offset must arrive in the distance
    // calibration and in the scan's hardware view alike.
    FileInfo offset = write("offset.txt", "# TRAVO Compensation Data\nDistOffset 0.0125\nDistFactor 1\n");
    EXPECT_EQ(s->importCalib(&offset), 0);
    EXPECT_NEAR(s->getDistCalib()->getDistOffset(), 0.0125, 1e-12);
    EXPECT_NEAR(s->hardware->getDistOffset(), 0.0125, 1e-12);

    // A whole parameter record works too; here a camera value.
    const SmartPtr<ScannerParam> r = recordOf(*s);
    // The record is edited apart from the scan, so the 9 can reach the scan through the file
    // alone.
    r->getContainer(ScannerParam::CAMERA_FIELD)->set<int32_t>(47, 9);
    {
        // The inner block closes the stream, and with it flushes the file, before the import reads
        // it.
        std::ofstream out(dir.path() / "record.tzrec");
        WriteContextBase ctx;
        r->writeTo(out, ctx);
    }
    FileInfo record = file("record.tzrec");
    EXPECT_EQ(s->importCalib(&record), 0);
    EXPECT_EQ(s->getScannerParam()->getContainer(ScannerParam::CAMERA_FIELD)->getAttrValue<int32_t>(47), 9);

    // Three failures with their own codes: 32 for a text that is neither kind of file, 17 for one
    // that cannot be opened, 22 for a known header followed by an unknown key.
    FileInfo neither = write("neither.txt", "# a comment, no header\n");
    EXPECT_EQ(s->importCalib(&neither), 32);
    FileInfo missing = file("missing.txt");
    EXPECT_EQ(s->importCalib(&missing), 17);
    FileInfo unknown = write("unknown.txt", "# Varnel Compensation Data\nSomething 1\n");
    EXPECT_EQ(s->importCalib(&unknown), 22);
    // The value jumps from 0.001 to 0.5 between 1 and 1.001. Such a table is repaired and not
    // refused: the import answers 0 and three of the four rows remain.
    FileInfo repaired =
        write("repaired.txt", "# Varnel Compensation Data\nDeltaDistData 4 {\n0 0\n1 0.001\n1.001 0.5\n2 0.002\n}\n");
    EXPECT_EQ(s->importCalib(&repaired), 0);
    const auto& dist = static_cast<const DistBasedDistCompensation&>(
        *s->getDistCalib()->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION));
    EXPECT_EQ(dist.getDeltaDistTable().size(), 3u);

    // The setter lock held elsewhere: its status.
    testsupport::LockBlocker blocker(s->const_scan(), PtDataAccess::LOCK_READ);
    // The same file was imported with 0 at the start of the test, so this status comes from the
    // lock. A read hold is enough to keep the import out.
    EXPECT_EQ(s->importCalib(&offset), 32769);
}

// The attributes (those that hold a value, or those that carry a mark) as "fields:index",
// the fields from the record down ("2:138", "2.0:5" in a field of a field, "-:110" the record's).
class MarkedAttributes : public AttrVisitor {
public:
    // By default the visitor lists changed marks, for a record that was just written to; with true
    // it lists values, for a record read from a file.
    explicit MarkedAttributes(bool all = false) : all_(all) {}
    void visitAttribute(Attribute& a) override
    {
        if (all_ ? a.hasValue() : a.isMarked(Attribute::MARK_CHANGED))
            names.insert((path_.empty() ? std::string("-") : path_) + ":" + std::to_string(a.getIndex()));
    }
    bool enterField(AttrContainer&, uint32_t index) override
    {
        // The whole path is saved before the index is appended, so leaving a field restores it
        // without cutting text. Entering index 0 from "2" gives "2.0", and leaving gives "2"
        // again.
        stack_.push_back(path_);
        path_ += (path_.empty() ? "" : ".") + std::to_string(index);
        return true;
    }
    void leaveField(AttrContainer&, uint32_t) override
    {
        // Relies on the push in enterField; enter and leave must come in pairs, or back() would
        // read an empty stack.
        path_ = stack_.back();
        stack_.pop_back();
    }
    // A set, so the order in which two records are walked does not affect the comparison.
    std::set<std::string> names;

private:
    bool all_;
    std::string path_;
    std::vector<std::string> stack_;
};

TEST_F(CalibrationFiles, AnExportHoldsWhatTheCalibrationsWrite)
{
    const auto s = countingScan(RecordBuilder::v6().triggerOffset(0.002));
    // As a load leaves it: prepared, its unset intensity reference given its default.
    s->getDistCalib()->prepareForCalibration(false);
    // A null target is 27 here, unlike the 17 of an import.
    EXPECT_EQ(s->exportCalib(nullptr), 27);
    FileInfo out = file("export.tzrec");
    ASSERT_EQ(s->exportCalib(&out), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "export.tzrec.tmp"));

    // The file holds exactly the marked attributes of a fresh record the calibrations wrote.
    SmartPtr<ScannerParam> expected(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    // Built independently of the export: a fresh record, filled first by the distance calibration
    // and then, through a hardware view of the same record, by the angular one.
    expected->init(Kr_1_1::CreateType(0), nullptr);
    expected->initAttributes();
    s->getDistCalib()->copyParamTo(expected);
    s->getCalib()->copyParamTo(SmartPtr<ScannerHW>(new ScannerHW(expected)));
    MarkedAttributes want;
    want.run(*expected);
    SmartPtr<ScannerParam> back(new ScannerParam(Kr_1_1::CreateType(0), nullptr));
    {
        std::istringstream in(read("export.tzrec"));
        ReadContextBase ctx;
        ASSERT_EQ(back->readFrom(in, ctx), 0);
    }
    // Lists values and not marks, so an attribute that got into the file without being marked
    // shows up as an extra name.
    MarkedAttributes got(true);
    got.run(*back);
    EXPECT_EQ(got.names, want.names);
    // Two names looked up on their own, since the equality above would also hold for two empty
    // sets.
    EXPECT_TRUE(want.names.count("2:138"));
    EXPECT_TRUE(want.names.count("4:24"));

    // Exported and imported again: nothing to do.
    EXPECT_EQ(s->checkImportCalibTasks(&out), 0);

    // A scan without distance calibration gets one first.
    s->unloadDistCalib();
    // Makes sure the calibration is really gone, so that its presence after the export shows that
    // the export created it.
    ASSERT_FALSE(s->getDistCalib());
    EXPECT_EQ(s->exportCalib(&out), 0);
    EXPECT_TRUE(s->getDistCalib());
}

TEST_F(CalibrationFiles, AFailedExportKeepsTheOldFile)
{
    const auto s = countingScan();
    write("kept.tzrec", "old");
    FileInfo kept = file("kept.tzrec");
    {
        // The fault ends with its block, so the later exports meet it no longer. A failed write
        // and a failed rename give the same 18.
        host::testkit::FaultScope budget("storage.write", host::FaultPlan{10, 0});
        EXPECT_EQ(s->exportCalib(&kept), 18);
    }
    EXPECT_EQ(read("kept.tzrec"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kept.tzrec.tmp"));
    {
        // Here the new content gets as far as the rename. The old bytes must still be there and
        // the temporary file must be removed as well.
        host::testkit::FaultScope rename("storage.rename");
        EXPECT_EQ(s->exportCalib(&kept), 18);
    }
    EXPECT_EQ(read("kept.tzrec"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kept.tzrec.tmp"));
    // A folder that does not exist is told apart from a failed write: 17, not 18.
    FileInfo nowhere = file("no/folder/x.tzrec");
    EXPECT_EQ(s->exportCalib(&nowhere), 17);
    // With the faults gone the same target is replaced, so the failed attempts left nothing that
    // blocks a later export.
    EXPECT_EQ(s->exportCalib(&kept), 0);
    EXPECT_NE(read("kept.tzrec"), "old");
}

} // namespace
} // namespace Tz
