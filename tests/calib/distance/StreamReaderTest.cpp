// The compensation data file and the stored distance calibration element: which files read,
// what their keywords set, the codes of broken ones, and the exchange with parameter records.
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"

#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "support/CompensationFile.h"
#include "support/DistanceRecords.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using kelvo::test::CompensationFile;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::CompensationBase;
using Tz::Scan2DataDistCalibStreamReader;
using Reader = Scan2DataDistCalibStreamReader;
using Table = CompensationBase::Table;

SmartPtr<Reader> newReader() { return SmartPtr<Reader>(new Reader); }

// The cast is unchecked and relies on the reader keeping this class under this kind. The reference
// is into the compensation the reader holds, so it must not outlive that.
const Tz::DistBasedDistCompensation& distComp(const Reader& r)
{
    return static_cast<const Tz::DistBasedDistCompensation&>(
        *r.getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION));
}

// Each test gets its own fixture object and with it its own folder, so files of one test cannot be
// seen by another.
class StreamReader : public ::testing::Test {
protected:
    // The bytes as a file of the temporary folder, imported.
    int import(Reader& r, const std::string& bytes, const std::string& name = "calib.txt")
    {
        // Repeated imports overwrite the same default file. The name matters to tests that check
        // getFileName, since importData takes it over.
        const auto path = dir.path() / name;
        CompensationFile::writeBytes(path, bytes);
        Tz::FileInfo info(String(path.string()));
        return r.importData(&info);
    }
    kelvo::test::TempFolder dir;
};

// The codes that appear are 0 for a file that was read, 32 for a first line that is no accepted
// header, 22 for an unknown keyword and 18 for a missing, malformed or cut-off value, table or
// block. 38 is the table whose correction jumps from 0.001 to 0.5 within 0.001 of distance.
// Without a usable file the result is 17, and 27 for a null argument.
TEST_F(StreamReader, FilesAndTheirCodes)
{
    // The two long lines lie on either side of 256 characters. Neither is a header, so both must
    // end in 32.
    const std::string longLine(256, 'x');
    const struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"our header", "# Varnel Compensation Data\nDistOffset 0.5\n", 0},
        {"older header", "# Tz Calibration \nDistOffset 0.5\n", 0},
        {"host header", "# TRAVO Compensation Data\nDistOffset 0.5\n", 0},
        {"without the blank", "# Tz Calibration\nDistOffset 0.5\n", 32},
        {"empty first line", "\n# Varnel Compensation Data\n", 32},
        {"empty file", "", 32},
        {"256 characters", longLine + "\n", 32},
        {"255 characters", std::string(255, 'x') + "\n", 32},
        {"header alone, no line feed", "# Varnel Compensation Data", 0},
        {"CR LF", "# Varnel Compensation Data\r\nDistOffset 0.5\r\nDistFactor 2\r\n", 0},
        {"comments", "# Varnel Compensation Data\n# first\nDistOffset 0.5 # trailing words\n#\n", 0},
        {"unknown keyword", "# Varnel Compensation Data\nDistOffset 0.5\nColour 3\nDistFactor 2\n", 22},
        {"reader's own block key", "# Varnel Compensation Data\nScan2DataDistCalibStreamReader 1\n", 22},
        {"value missing at the end", "# Varnel Compensation Data\nDistFactor 2\nDistOffset", 18},
        {"value missing inside", "# Varnel Compensation Data\nDistOffset\nDistFactor 2\n", 18},
        {"value not a number", "# Varnel Compensation Data\nCalibVersion five\n", 18},
        {"truncated table", "# Varnel Compensation Data\nDeltaDistData 3 {\n0 0\n1 0.001\n", 18},
        {"count too large", "# Varnel Compensation Data\nDeltaDistData 1000001 {\n}\n", 18},
        {"unterminated block", "# Varnel Compensation Data\nReflDistData 2 {\n1 2\n", 18},
        {"repaired table", "# Varnel Compensation Data\nDeltaDistData 4 {\n0 0\n1 0.001\n1.001 0.5\n2 0.002\n}\n", 38},
        {"reflectance table", "# Varnel Compensation Data\nReflDeltaDistData 1 {\n0 0\n}\n", 0},
        {"reflectance count negative", "# Varnel Compensation Data\nReflDeltaDistData -1 {\n}\n", 18},
        {"reflectance table truncated", "# Varnel Compensation Data\nReflDeltaDistData 2 {\n0 0\n", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh reader for each case keeps values of an earlier import from hiding a failure.
        const SmartPtr<Reader> r = newReader();
        EXPECT_EQ(import(*r, c.bytes), c.result);
    }
    const SmartPtr<Reader> r = newReader();
    EXPECT_EQ(r->importData(nullptr), 27);
    Tz::FileInfo missing(String((dir.path() / "none.txt").string()));
    EXPECT_EQ(r->importData(&missing), 17);
    // A folder exists but cannot be read as a file, and gives the same code as a missing one.
    Tz::FileInfo folder(dir.str());
    EXPECT_EQ(r->importData(&folder), 17);
}

TEST_F(StreamReader, KeywordsSetTheirValues)
{
    CompensationFile f;
    f.crlf = true;
    // The values differ from one another, so a keyword stored in the wrong member shows up below.
    f.value("CalibVersion", 5)
        .value("CalibFlags", 0x301)
        .value("DistOffset", 0.0123)
        .value("DistFactor", 0.5)
        .value("FileName", "stored.txt")
        .value("MirrorAdjustment", 1e-4)
        .value("HorLaserAdjustment", 2e-4)
        .value("VertLaserAdjustment", 3e-4)
        .value("AddtlAmplOffset", 0.25)
        .value("AddtlAmplFactor", 1.5)
        .value("MirrorAxisAdjustment", 4e-4)
        .value("TriggerOffset", 5e-4)
        .value("DistCalibAngle", 0.1)
        .value("DistConstCalibLength2", 0.2)
        .deltaDist({{0, 0}, {10, 0.002}, {20, 0.004}});
    // Read and dropped.
    f.value("CosLambda", 1.0).value("CosDistOffset", 1.0).value("CosAmpMax", 1.0).value("CosAmpMin", 1.0);
    f.value("CosGreyMax", 7).value("CosGreyMin", 8).value("ReflSmoothingGridSize", 9);
    f.value("DistBaseReflDeltaDist", 1.0).value("TempFactorReflDeltaDist", 1.0).value("ReflFactorReflDeltaDist", 1.0);
    f.value("TempBaseReflDeltaDist", 1.0).value("ReflBaseReflDeltaDist", 1.0);
    // The inner block checks that skipping counts braces: ending at the first closing brace would
    // leave "1 2" to be read as a keyword. Its DistOffset must not replace the 0.0123 set above.
    f.raw("ReflDistData 2 {").raw("  Inner {").raw("    DistOffset 99").raw("  }").raw("  1 2").raw("}");
    f.comment("the end");

    const SmartPtr<Reader> r = newReader();
    // The name on disk is chosen to differ from the FileName value, to show which of the two wins.
    ASSERT_EQ(import(*r, f.text(), "scanner.cal"), 0);
    EXPECT_EQ(r->getCalibVersion(), 5);
    // 0x301 was written, but the bits of 0x300 do not survive the import.
    EXPECT_EQ(r->getCalibFlags(), 0x01);
    // The comparison is exact, so the number has to come through the text of the file without
    // losing a bit.
    EXPECT_EQ(r->getDistOffset(), 0.0123);
    EXPECT_EQ(r->getDistFactor(), 0.5);
    EXPECT_EQ(r->getMirrorAdjustment(), 1e-4);
    EXPECT_EQ(r->getHorLaserAdjustment(), 2e-4);
    EXPECT_EQ(r->getVertLaserAdjustment(), 3e-4);
    EXPECT_EQ(r->getAddtlAmplOffset(), 0.25);
    EXPECT_EQ(r->getAddtlAmplFactor(), 1.5);
    EXPECT_EQ(r->getMirrorAxisAdjustment(), 4e-4);
    EXPECT_EQ(r->getTriggerOffset(), 5e-4);
    EXPECT_TRUE(r->isTriggerOffsetRead());
    // The file's name replaces what the file said.
    EXPECT_EQ(r->getFileName(), String(L"scanner.cal"));
    EXPECT_EQ(distComp(*r).getDeltaDistTable(), (Table{{0, 0}, {10, 0.002}, {20, 0.004}}));
    // DistCalibAngle and DistConstCalibLength2 do not end up in the reader itself but in two
    // different compensations, so they are looked up there.
    const auto& ec1 = static_cast<const Tz::ElectronicCompensation1&>(
        *r->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_1));
    const auto& ec2 = static_cast<const Tz::ElectronicCompensation2&>(
        *r->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_2));
    EXPECT_EQ(ec1.getAngle(), 0.1);
    EXPECT_EQ(ec2.getLength2(), 0.2);

    // Reading stops at an unknown keyword and keeps what came before it.
    const SmartPtr<Reader> partial = newReader();
    EXPECT_EQ(import(*partial, "# Tz Calibration \nDistFactor 0.25\nUnheardOf 1\nDistOffset 3\n"), 22);
    EXPECT_EQ(partial->getDistFactor(), 0.25);
    // The 3 stands behind the unknown keyword and is never reached; 0.0 is what a fresh reader
    // holds.
    EXPECT_EQ(partial->getDistOffset(), 0.0);
}

// Data inside a storage goes through load, which keeps the file name written in the data, where
// importData puts the name of the file in its place.
TEST_F(StreamReader, TheStoredElementKeepsItsFileName)
{
    const Tz::FileInfo storage(dir.str());
    CompensationFile f;
    f.value("FileName", "stored.txt").value("DistOffset", 0.0123).deltaDist({{0, 0}, {5, 0.001}});
    // The expected path is built by hand from the keys 1 and 19, so a change to where
    // writeEmptyData puts the element fails here.
    const String element = Tz::ModelStrings::key(1) + L"\\1\\" + Tz::ModelStrings::key(19);
    {
        // writeEmptyData stores the element name in the info it is given, so each step works on
        // its own copy and storage stays without one.
        Tz::FileInfo info = storage;
        ASSERT_EQ(Reader::writeEmptyData(&info), 0);
        EXPECT_EQ(info.getElementName(), element);
        const SmartPtr<Reader> r = newReader();
        EXPECT_EQ(r->load(&info), 0);  // empty
    }
    {
        // The stream is closed and gone at the end of this block, before load opens the same
        // element for reading.
        Tz::ZipExtOStream out(Tz::StgName(storage.stringPath), Tz::StgName(element), 1);
        ASSERT_TRUE(out.isOpen());
        out << f.body();
        out.close();
    }
    // This copy names only the storage, so load has to find the element on its own.
    Tz::FileInfo info = storage;
    const SmartPtr<Reader> r = newReader();
    ASSERT_EQ(r->load(&info), 0);
    EXPECT_EQ(r->getFileName(), String(L"stored.txt"));
    EXPECT_EQ(r->getDistOffset(), 0.0123);
    EXPECT_EQ(distComp(*r).getDeltaDistTable().size(), 2u);

    EXPECT_EQ(r->load(nullptr), 27);
    Tz::FileInfo none(String((dir.path() / "other").string()));
    EXPECT_EQ(r->load(&none), 17);
    EXPECT_EQ(Reader::writeEmptyData(nullptr), 27);
    // The capture is set up before the fault so that the error logged by the refused write is
    // counted. Both come last because they stay in force until the test ends.
    host::testkit::LogCapture log;
    host::testkit::FaultScope refuse("storage.open.write");
    Tz::FileInfo again = storage;
    EXPECT_EQ(Reader::writeEmptyData(&again), 17);
    EXPECT_EQ(log.count(host::log::Error), 1u);
}

// The values travel from the source record into the reader with adjustParamTo and from there into
// the target with copyParamTo. Despite its name, adjustParamTo reads the record and leaves it
// const.
TEST(StreamReaderRecords, AdjustThenCopyKeepsTheCalibration)
{
    kelvo::test::DistanceValues v;
    v.distOffset = 0.0123;
    v.distFactor = 0.99;
    v.addtlAmplOffset = 0.1;
    v.addtlAmplFactor = 1.2;
    v.calibFlags = 1;
    v.calibVersion = 5;
    v.deltaDist = {{0, 0}, {10, 0.002}};
    v.intensityReference = 12.0;
    const SmartPtr<Tz::ScannerParam> source = kelvo::test::phaseShiftRecord(v);
    {
        // These adjustments are written through a view of the source record. Each has its own
        // value, so two of them swapped on the way to the target would be noticed.
        Tz::ScannerHW hw(source);
        hw.setTriggerOffset(1e-3);
        hw.setMirrorAdjustment(2e-3);
        hw.setMirrorAxisAdjustment(3e-3);
        hw.setHorLaserAdjustment(4e-3);
        hw.setVertLaserAdjustment(5e-3);
        hw.setCalibDistFile(String(L"cal.txt"));
    }
    const SmartPtr<Reader> r = newReader();
    EXPECT_EQ(r->adjustParamTo(nullptr), 27);
    ASSERT_EQ(r->adjustParamTo(SmartPtr<const Tz::ScannerParam>(source.get())), 0);
    const SmartPtr<Tz::ScannerParam> target = host::scanner::RecordBuilder::v6().build();
    r->copyParamTo(target);
    const Tz::AttrContainer& a = *source->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    const Tz::AttrContainer& b = *target->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    // The mark is checked along with the value, because a target that happened to hold the same
    // number already would pass on the value alone.
    for (uint32_t i : {138u, 16u, 141u, 142u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.getAttrValue<double>(i), a.getAttrValue<double>(i));
        EXPECT_TRUE(b.getAttribute(i)->isMarked(Tz::Attribute::MARK_CHANGED));
    }
    // Attributes 176 and 82 must hold the calibFlags 1 and calibVersion 5 given above, 149 the
    // distance table and 275 the intensity reference. They are compared with the input, not with
    // the source record.
    EXPECT_EQ(b.getAttrValue<int32_t>(176), 1);
    EXPECT_EQ(b.getAttrValue<int32_t>(82), 5);
    EXPECT_EQ(b.getAttrValue<Table>(149), v.deltaDist);
    EXPECT_EQ(b.getAttrValue<double>(275), 12.0);
    // The second comparison reads both records through the same view class, which also covers the
    // adjustments and the file name, without naming attribute numbers.
    const Tz::ConstScannerHW x(SmartPtr<const Tz::ScannerParam>(source.get()));
    const Tz::ConstScannerHW y(SmartPtr<const Tz::ScannerParam>(target.get()));
    EXPECT_EQ(y.getCalibVersion(), x.getCalibVersion());
    EXPECT_EQ(y.getCalibDistFile(), x.getCalibDistFile());
    EXPECT_EQ(y.getDistFactor(), x.getDistFactor());
    EXPECT_EQ(y.getDistOffset(), x.getDistOffset());
    EXPECT_EQ(y.getTriggerOffset(), x.getTriggerOffset());
    EXPECT_EQ(y.getMirrorAdjustment(), x.getMirrorAdjustment());
    EXPECT_EQ(y.getMirrorAxisAdjustment(), x.getMirrorAxisAdjustment());
    EXPECT_EQ(y.getHorLaserAdjustment(), x.getHorLaserAdjustment());
    EXPECT_EQ(y.getVertLaserAdjustment(), x.getVertLaserAdjustment());
    EXPECT_EQ(y.getAddtlAmplOffset(), x.getAddtlAmplOffset());
    EXPECT_EQ(y.getAddtlAmplFactor(), x.getAddtlAmplFactor());

    // Time of flight, and a record without fields.
    v.distOffset = 0.5;
    const SmartPtr<Tz::ScannerParam> tof = kelvo::test::timeOfFlightRecord(v);
    // The reader is used again on purpose: 0.5 must replace the 0.0123 left from the first record.
    ASSERT_EQ(r->adjustParamTo(SmartPtr<const Tz::ScannerParam>(tof.get())), 0);
    EXPECT_EQ(r->getDistOffset(), 0.5);
    const SmartPtr<Tz::ScannerParam> plain = kelvo::test::noFieldsRecord(0.25, 0.75);
    ASSERT_EQ(r->adjustParamTo(SmartPtr<const Tz::ScannerParam>(plain.get())), 0);
    // The output starts with zeros, so 0.25 and 0.75 can only have come through the reader.
    const SmartPtr<Tz::ScannerParam> plainOut = kelvo::test::noFieldsRecord(0, 0);
    r->copyParamTo(plainOut);
    EXPECT_EQ(plainOut->getAttrValue<double>(46), 0.25);
    EXPECT_EQ(plainOut->getAttrValue<double>(47), 0.75);
    // There is no result to check; the call has to return without touching the null record.
    r->copyParamTo(nullptr);
}

TEST(StreamReaderRecords, CopiesShareTheCompensations)
{
    const SmartPtr<Reader> r = newReader();
    // Kinds 1, 2, 4, 8, 16, 32, 64 and 256: no APD artifacts compensation.
    std::vector<int> kinds;
    for (const auto& [kind, comp] : r->getCompensations())
        kinds.push_back(kind);
    // The kinds are single bits, with 128 as the gap. The comparison also fixes the order in which
    // they are iterated, which is ascending.
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 256}));
    Reader copy(*r);
    // Pointers are compared, not contents: a copied reader refers to the same compensation
    // objects, so a change made inside one of them is seen by every reader that shares it.
    EXPECT_EQ(copy.getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION).get(),
              r->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION).get());
    Reader assigned;
    assigned = *r;
    EXPECT_EQ(assigned.getCompensation(CompensationBase::INTENSITY_COMPENSATION).get(),
              r->getCompensation(CompensationBase::INTENSITY_COMPENSATION).get());
    // Self-assignment must keep all eight entries; clearing the target before copying would lose
    // them.
    assigned = assigned;
    EXPECT_EQ(assigned.getCompensations().size(), 8u);

    const SmartPtr<CompensationBase> replacement(new Tz::IntensityCompensation(7.0, nullptr, 0));
    // No kind is passed, so the entry to replace follows from the compensation itself. Only the
    // slot in assigned changes: the readers share the objects but not the map, and r keeps its old
    // one.
    assigned.setCompensation(replacement);
    EXPECT_EQ(assigned.getCompensation(CompensationBase::INTENSITY_COMPENSATION).get(), replacement.get());
    EXPECT_NE(r->getCompensation(CompensationBase::INTENSITY_COMPENSATION).get(), replacement.get());
    EXPECT_FALSE(r->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION));
    // The key table ends with token 26 and names no entry for 19.
    EXPECT_EQ(Reader::keyTable.size(), 25u);
    EXPECT_EQ(Reader::keyTable.tokenToKey(19), String());
    // This is the first header accepted in FilesAndTheirCodes, so importData recognises a file
    // that starts with it.
    EXPECT_EQ(Reader::exportHeader, String(L"# Varnel Compensation Data"));
}

} // namespace
