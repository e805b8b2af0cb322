// The four parameter records of a format-2 raw scan, their conversion into scanner
// parameters and the import size they give.
#include "rawscan/RawScanParameters.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "rawscan/RawScanFolder.h"
#include "support/RawFolderBuilder.h"
#include "support/TempFolder.h"
#include "synthetic/RawParametersWriter.h"

#include "host/base/Uuid.h"
#include "host/model/AttrVisitors.h"
#include "host/platform/Faults.h"
#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <sstream>

using namespace Tz;
using host::scanner::RecordBuilder;
using kelvo::test::RawFolderBuilder;
using kelvo::test::TempFolder;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

// The identifier is generated, so two calls give different records. A test has to derive both
// sides of a comparison from the same one.
SmartPtr<ScannerParam> groupedV6()
{
    return RecordBuilder::v6()
        .set(-1, 29, host::scanner::RecordValue(Uuid::generate()))
        .set(-1, 30, "Station 7")
        .build();
}

// Turns the exception of a reader into a number so that tables can list it, with 0 for a read that
// came through. Other exception types pass on and fail the test.
int codeOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const IOCodeException& e) {
        return e.getCode();
    }
    return 0;
}

} // namespace

// The single readers throw a code, while the folder read returns one. Both are held against the
// same numbers: 16 for a failed stream, 17 for a missing entry, 18 for a stream at its end or cut,
// 22 for content of the wrong class or type, and 88 for a folder that is not of format 2.
TEST(RawScanParameters, ReadersAndFolderReads)
{
    const auto record = groupedV6();
    const kelvo::test::RawParameterTexts texts = kelvo::test::rawParameterTexts(*record, 1000);
    // One reader on prepared streams.
    const struct {
        const char* name;
        // Sets the stream's state before the reader gets it. In the first row clear(eofbit) marks
        // the end although no byte was read, so code 18 follows from the state and not from
        // missing text.
        std::function<void(std::istringstream&)> prepare;
        std::string text;
        int code;
    } streams[] = {
        {"at its end", [](std::istringstream& s) { s.clear(std::ios::eofbit); }, texts.end, 18},
        {"failbit", [](std::istringstream& s) { s.setstate(std::ios::failbit); }, texts.end, 16},
        {"badbit", [](std::istringstream& s) { s.setstate(std::ios::badbit); }, texts.end, 16},
        {"another block", [](std::istringstream&) {}, texts.start, 22},
        {"a wrong type", [](std::istringstream&) {}, "ScanEndParameters {\n  Attr 33 9 x\n}\n", 22},
        {"a cut value", [](std::istringstream&) {}, texts.end.substr(0, texts.end.size() / 2), 18},
        {"the record", [](std::istringstream&) {}, texts.end, 0},
    };
    for (const auto& r : streams) {
        std::istringstream s(r.text);
        r.prepare(s);
        // Assigned inside the call, so an exception leaves it null. That is why it must be set
        // exactly when the code is 0.
        SmartPtr<ScanEndParameters> got;
        EXPECT_EQ(codeOf([&] { got = readScanEndParameters(s); }), r.code) << r.name;
        EXPECT_EQ(got != nullptr, r.code == 0) << r.name;
    }

    // Whole folders.
    const struct {
        const char* name;
        // Runs after the complete folder has been written, so a row only names what it damages.
        std::function<void(RawFolderBuilder&)> change;
        int code;
        // The records that are set afterwards. They are read in the order start, end, hardware,
        // info, and reading stops at the first failure with the earlier ones kept: a cut Scan1
        // leaves only start, a missing ScannerInfo leaves three.
        bool start, end, hardware, info;
    } folders[] = {
        {"format 1", [](RawFolderBuilder& b) { b.dataStream(1, 0, "x"); }, 88, false, false, false, false},
        {"Scan1 cut", [&](RawFolderBuilder& b) { b.entry(L"Parameters\\Scan1", texts.end.substr(0, texts.end.size() / 2)); }, 18, true,
         false, false, false},
        {"Scan1 of another class", [](RawFolderBuilder& b) { b.entry(L"Parameters\\Scan1", "Foo {\n}\n"); }, 22, true,
         false, false, false},
        {"ScannerInfo missing", [](RawFolderBuilder& b) { b.remove(L"Parameters\\ScannerInfo"); }, 17, true, true, true,
         false},
        {"all four", [](RawFolderBuilder&) {}, 0, true, true, true, true},
    };
    for (const auto& r : folders) {
        TempFolder folder;
        RawFolderBuilder b(folder.path());
        b.writeParameters(*record, 1000);
        // The format-1 row gets no format-2 stream or version. The name is wrapped in a string
        // because comparing two char pointers would compare addresses.
        if (std::string(r.name) != "format 1")
            b.dataStream(2, 0, "frames").version("2");
        r.change(b);
        // Starts at format 1 on purpose: finding 2 after a successful read shows that the read put
        // the detected paths here.
        RawScanPaths paths = *RawScanPaths::fromFormatNumber(1);
        RawScanParameters got;
        // The counter keeps running across rows, so the opens of one call are the difference
        // around it. Nothing else may open an entry between the two readings.
        const uint64_t opens = host::faults().hits("storage.open.read");
        EXPECT_EQ(readRawScanParameters(b.wstr(), paths, got), r.code) << r.name;
        const uint64_t reads = host::faults().hits("storage.open.read") - opens;
        EXPECT_EQ(got.start != nullptr, r.start) << r.name;
        EXPECT_EQ(got.end != nullptr, r.end) << r.name;
        EXPECT_EQ(got.hardware != nullptr, r.hardware) << r.name;
        EXPECT_EQ(got.info != nullptr, r.info) << r.name;
        if (r.code == 88) {
            // Only the detection looked into the folder.
            const uint64_t before = host::faults().hits("storage.open.read");
            (void)detectRawScanPaths(b.wstr());
            // Equal counts mean that the refused read opened no parameter entry on top of what
            // detection opens.
            EXPECT_EQ(reads, host::faults().hits("storage.open.read") - before) << r.name;
        }
        if (r.code == 0) {
            EXPECT_EQ(paths.getFormatNumber(), 2);
            // The line count went through the folder as part of the end record, from the 1000
            // given to the writer.
            EXPECT_EQ(got.end->getAttrValue<int32_t>(ScanEndParameters::LINES_PER_HALF), 1000);
        }
    }
}

// Splits a record into its four parts, joins them again and expects the original. Both record
// generations go through the same steps.
TEST(RawScanParameters, ConversionGivesTheRecordBack)
{
    for (const auto& record : {groupedV6(), RecordBuilder::legacy().build()}) {
        const host::scanner::RawScanRecords split = host::scanner::splitRawScanRecords(*record, 1000);
        // Through the text form, as the importer reads them.
        const kelvo::test::RawParameterTexts t = kelvo::test::rawParameterTexts(*record, 1000);
        // One stream for each record, since a reader consumes what it reads.
        std::istringstream s0(t.start), s1(t.end), hw(t.hardware), info(t.info);
        const auto start = readScanStartParameters(s0);
        const auto end = readScanEndParameters(s1);
        // The order is start, end, info, hardware, with info ahead of hardware unlike the streams
        // above. The two temporary records live until the statement ends, so their pointers hold
        // for the call.
        const auto converted = ScanParametersConversion::toScannerParam(
            start.get(), end.get(), readScannerInfoParameters(info).get(), readScannerHardwareParameters(hw).get());
        // The end record adds R 33; without it the two agree entirely.
        converted->removeAttribute(ScanEndParameters::LINES_PER_HALF);
        // Works on a duplicate, so removing the attribute leaves the record itself as it was.
        const SmartPtr<ScannerParam> expected(static_cast<ScannerParam*>(record->duplicate()));
        expected->removeAttribute(ScanEndParameters::LINES_PER_HALF);
        // The comparison gives 0 when it finds no difference.
        EXPECT_EQ(AttrContComparerMarkDiffs().compare(*converted, *expected), 0);
        // The sensor identity sits in the info record only.
        EXPECT_EQ(split.hardware->getContainer(2)->getAttribute(1006), nullptr);
        EXPECT_EQ(split.info->getContainer(2)->getAttrValue<String>(1006), String(L"SYN0000001"));
    }
    // R 1208 in start and end: the end's wins.
    const auto record = groupedV6();
    // The parts are changed directly here, without the text form, so that the same attribute can
    // hold two different values.
    host::scanner::RawScanRecords split = host::scanner::splitRawScanRecords(*record, 5);
    split.start->set<Time>(1208, Time(2020, 1, 1, 10));
    split.end->set<Time>(1208, Time(2021, 2, 2, 20));
    const auto converted =
        ScanParametersConversion::toScannerParam(split.start.get(), split.end.get(), split.info.get(), split.hardware.get());
    EXPECT_EQ(converted->getAttrValue<Time>(1208), Time(2021, 2, 2, 20));
    // 5 is the line count given to the split, so it too arrives through the end record.
    EXPECT_EQ(converted->getAttrValue<int32_t>(ScanEndParameters::LINES_PER_HALF), 5);
}

// The size has the columns in x and the rows in y. Besides returning it, the call writes the
// encoder indices of the first rows into the record it is given, which the middle part of the test
// relies on.
TEST(RawScanParameters, ImportSize)
{
    // An end record with nothing but the line count, which is all these calls need from it.
    const auto endWith = [](int lines) {
        SmartPtr<ScanEndParameters> end(new ScanEndParameters);
        end->set<int32_t>(ScanEndParameters::LINES_PER_HALF, lines);
        return end;
    };
    const double pi = std::numbers::pi;
    // Columns.
    EXPECT_EQ(computeRawScanSize(endWith(1000), RecordBuilder::v6().oversample(2).colAngles(0, 2 * pi).build()).x, 1000);
    // The full turn above counts both halves: 2 * 1000 lines over oversample 2 are 1000 columns.
    // This range gives what one half alone does, 1000 / 2 = 500. It is no share by angle, which
    // would be about 239.
    EXPECT_EQ(computeRawScanSize(endWith(1000), RecordBuilder::v6().oversample(2).colAngles(0.5, 2.0).build()).x, 500);

    // Rows: the view's row angles taken from a fresh converter's rows 10 and 4010.
    SmartPtr<ScannerParam> record = RecordBuilder::v6().oversample(4).build();
    // Filled with the index for each half from mappers built on the untouched record.
    uint32_t firstRows[2] = {0, 0};
    {
        const SmartPtr<const ScannerHW> hw(new ScannerHW(record));
        const EncoderAngleMappers mappers(hw);
        ScanAreaEvaluation::computeIndecesOfFirstRows(
            SmartPtr<const EncoderAngleMapperInterface>(mappers.getMirrorEncoderCalib().get()),
            static_cast<uint32_t>(hw->getTriggerSubsample()), hw->getTriggerOffset(), firstRows,
            hw->getSensorRevisionHw() < 2);
    }
    // ScannerHW is a view on the record: a value set through this temporary is still there for the
    // next view.
    ScannerHW(record).setEncoderIndexOfFirstRow(0, firstRows[0]);
    ScannerHW(record).setEncoderIndexOfFirstRow(1, firstRows[1]);
    // Built anew because the mappers above were made before the indices were in the record, and
    // the angles below have to match the record as it is now.
    const EncoderAngleMappers fresh{SmartPtr<const ScannerHW>(new ScannerHW(record))};
    const ScanDataRowToThetaConverter& rows = *fresh.getRowToTheta();
    // The start angle belongs to the higher row, 4010, and the end angle to row 10.
    ScanViewDef(record).setRowStartAngle(rows.thetaFromRow(4010, FIRST_SCAN_HALF));
    ScanViewDef(record).setRowEndAngle(rows.thetaFromRow(10, FIRST_SCAN_HALF));
    uint32_t first = 0, last = 0;
    rows.computeIncludingRowRange(ScanViewDef(record).getRowStartAngle(), ScanViewDef(record).getRowEndAngle(), first,
                                  last);
    // The expected size below rests on these two rows. If the way from row to angle and back were
    // off by one, the test stops here rather than blaming the size.
    ASSERT_EQ(first, 10u);
    ASSERT_EQ(last, 4010u);
    // The first-row indices go into the record: they equal the fresh ones (revision 1 too).
    ScannerHW(record).setEncoderIndexOfFirstRow(0, 0);
    // Columns are 2 * 1000 / 4 = 500. Rows 10 to 4010 lie 4000 apart, and over oversample 4 that
    // gives 1000.
    EXPECT_EQ(computeRawScanSize(endWith(1000), record), (Kr_1_1::SVec2d<int>(500, 1000)));
    // The index for half 0 was set to 0 just before, so this value can only have been written by
    // the call.
    EXPECT_EQ(ScannerHW(record).getEncoderIndexOfFirstRow(0), firstRows[0]);
    EXPECT_EQ(ScannerHW(record).getEncoderIndexOfFirstRow(1), firstRows[1]);
    // Attribute 1005 of container 2 holds the revision. Revision 1 passes true as the last
    // argument and revision 2 false, so the two passes cover both branches.
    for (int revision : {1, 2}) {
        const auto r = RecordBuilder::v6().set(2, 1005, revision).triggerOffset(0.01).build();
        uint32_t expected[2] = {0, 0};
        // The expected indices are computed before the call under test, while the record still has
        // its initial ones.
        const EncoderAngleMappers m{SmartPtr<const ScannerHW>(new ScannerHW(r))};
        ScanAreaEvaluation::computeIndecesOfFirstRows(
            SmartPtr<const EncoderAngleMapperInterface>(m.getMirrorEncoderCalib().get()), 1, 0.01, expected,
            revision < 2);
        (void)computeRawScanSize(endWith(10), r);
        EXPECT_EQ(ScannerHW(r).getEncoderIndexOfFirstRow(0), expected[0]) << revision;
        EXPECT_EQ(ScannerHW(r).getEncoderIndexOfFirstRow(1), expected[1]) << revision;
    }

    // What gives no grid.
    const Kr_1_1::SVec2d<int> none(0, 0);
    // An absent record, an oversample of 0, by which nothing can be divided, a negative line count
    // and a very large scan all give 0 by 0, with no exception.
    EXPECT_EQ(computeRawScanSize(endWith(1000), nullptr), none);
    EXPECT_EQ(computeRawScanSize(endWith(1000), RecordBuilder::v6().oversample(0).build()), none);
    EXPECT_EQ(computeRawScanSize(endWith(-5), RecordBuilder::v6().build()), none);
    EXPECT_EQ(computeRawScanSize(endWith(70000), RecordBuilder::v6().encoderSteps(400000, 524288).build()), none);
    // Row angles in either order give the same rows (the writer stores the upper one first).
    EXPECT_EQ(computeRawScanSize(endWith(10), RecordBuilder::v6().rowAngles(1.0, -1.0).build()),
              computeRawScanSize(endWith(10), RecordBuilder::v6().rowAngles(-1.0, 1.0).build()));
}
