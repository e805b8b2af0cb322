// The scan's keyword blocks: what writeInfo writes comes back through readInfo; the older
// values and their conversions; the keywords handed to the host; the end steps and the sizes
// readInfo refuses.
#include "host/model/ScanProperties.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "scan/Scan2DataBase.h"
#include "scan/keywords/LegacyDistCalib.h"
#include "scan/stats/StatisticValLimits.h"
#include "synthetic/SceneScan.h"
#include "support/TempFolder.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace Tz {
namespace {

using testsupport::TestStore;

// A store that counts the size updates the end steps make.
class CountingStore : public TestStore {
public:
    int updates = 0;
    bool updateSize() override
    {
        // Counted before the base class is called, so an update that fails counts as well.
        ++updates;
        return TestStore::updateSize();
    }
};

Kr_1_1::SmartPtr<CountingStore> makeScan(int rows = 4, int cols = 6)
{
    Scan2DataBase::initStatics();
    // Built here as the derived type, because the tests read its updates counter after readInfo.
    Kr_1_1::SmartPtr<CountingStore> s(new CountingStore);
    s->validateData();
    s->setScannerParam(testsupport::sceneRecord(rows, cols));
    return s;
}

// The distance calibration reader of scans without parameter block, as a double.
struct LegacyReaderDouble {
    int loadResult = 0;
    int loads = 0;
    int copies = 0;
    Kr_1_1::String loadedPath;
    // The factory that was installed before. It is put back on destruction, so doubles in nested
    // scopes must end in reverse order.
    LegacyDistCalibFactory previous;

    LegacyReaderDouble()
    {
        // The factory captures this object's address, so the double has to stay in place and
        // outlive every reader made through it.
        previous = setLegacyDistCalibFactory([this] {
            struct Reader : LegacyDistCalibReader {
                // The reader is owned by whoever asked for it; the counts go to the double and can
                // still be read once the reader is gone.
                LegacyReaderDouble* owner;
                explicit Reader(LegacyReaderDouble* o) : owner(o) {}
                int load(const FileInfo& file) override
                {
                    // Attempts are counted whatever the result, so loads can exceed copies when
                    // loadResult is not 0.
                    ++owner->loads;
                    owner->loadedPath = file.stringPath;
                    return owner->loadResult;
                }
                void copyParamTo(const Kr_1_1::SmartPtr<ScannerParam>& record) override
                {
                    if (record)
                        ++owner->copies;
                }
            };
            return std::unique_ptr<LegacyDistCalibReader>(new Reader(this));
        });
    }
    ~LegacyReaderDouble() { setLegacyDistCalibFactory(std::move(previous)); }
};

std::string recordText(const Scan2DataBase& scan)
{
    // The whole record becomes one text, so two records can be compared without naming their
    // fields.
    std::ostringstream os;
    WriteContextBase ctx;
    scan.getScannerParam()->writeTo(os, ctx);
    return os.str();
}

int readText(Scan2DataBase& scan, const std::string& text)
{
    // Each call reads from a new stream, and the result is readInfo's own code: 0 when the block
    // was accepted.
    std::istringstream is(text);
    return scan.readInfo(is, nullptr);
}

std::string dataFile(const char* name)
{
    // Binary mode keeps the line ends as they are in the file. A file that does not open gives an
    // empty text.
    std::ifstream in(std::string(KELVO_SOURCE_DIR "/tests/scan/data/") + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A block of the given version holding `values`.
std::string block(const std::string& version, const std::string& values)
{
    // The version stands ahead of the values because it decides how some are taken:
    // ScanHardwareEx6 keeps its third and fourth value from 1.0.2.23.0 on and drops them under
    // 1.0.2.22.0.
    return "Scan2DataBase {\n  PointSet {\n    FileVersion \"" + version + "\"\n  }\n" + values + "}\n";
}

TEST(ScanKeywords, WrittenBlockReadsBack)
{
    LegacyReaderDouble legacy;
    auto source = makeScan(4, 6);
    source->storageDistFactor = 100000.0;
    // Written in decimal, so 0x12 appears as DataMode 18 in the text below.
    source->dataMode = 0x12;
    source->scanInfo = Kr_1_1::String(L"Au\u00DFenfassade Nord, 3. OG");
    source->hardware->setSerNo(Kr_1_1::String(L"KX0012345678"));
    source->hardware->setRange(153.5);
    std::ostringstream os;
    EXPECT_EQ(source->writeInfo(os, nullptr, false), 0);
    const std::string text = os.str();
    // rfind with start 0 matches only at the beginning, so this compares the prefix. The sharp s
    // becomes the UTF-8 bytes C3 9F, and the literal is split after them because the following e
    // would be read as another hex digit.
    EXPECT_EQ(text.rfind("Scan2DataBase {\n  StorageDistFact 100000\n  DataMode 18\n  ScanInfo \"Au\xC3\x9F"
                         "enfassade Nord, 3. OG\"\n  ScanParameter {\n",
                         0),
              0u)
        << text;

    // A different size from the source's 4 by 6, so the equal sizes below must come from the text.
    auto target = makeScan(2, 2);
    target->fileVersion = VersionNum(1, 0, 3, 0, 0);
    EXPECT_EQ(readText(*target, text), 0);
    EXPECT_EQ(target->storageDistFactor, 100000.0);
    EXPECT_EQ(target->dataMode, 0x12);
    EXPECT_EQ(target->storedDataMode, 0x12);
    EXPECT_EQ(target->scanInfo, source->scanInfo);
    EXPECT_EQ(recordText(*target), recordText(*source));
    EXPECT_EQ(target->hardware->getSerNo(), Kr_1_1::String(L"KX0012345678"));
    EXPECT_EQ(target->fileVersion, source->fileVersion);
    EXPECT_EQ(target->numRows, source->numRows);
    EXPECT_EQ(target->storedNumCols, source->numCols);
    // One read makes one size update, however many values the block holds.
    EXPECT_EQ(target->updates, 1);
    EXPECT_EQ(legacy.loads, 0);  // a parameter block was read
}

TEST(ScanKeywords, IdentityValueAndNoDataSection)
{
    Scan2DataBase::initStatics();
    // Made directly and not through makeScan, because the identity value is the name given to the
    // constructor.
    Kr_1_1::SmartPtr<TestStore> scan(new TestStore(Kr_1_1::String(L"Scan 012")));
    std::ostringstream os;
    EXPECT_EQ(scan->writeIdInfo(os, nullptr), 0);
    EXPECT_EQ(os.str(), "Scan2DataBase \"Scan 012\"\n");

    std::istringstream is("Scan2DataBase {\n}\n");
    // The result 3 comes with an untouched stream: the position is still 0 and no error bit is
    // set, so another reader can start on the same text.
    EXPECT_EQ(scan->readData(is, nullptr), 3);
    EXPECT_EQ(is.tellg(), 0);
    EXPECT_TRUE(is.good());
    std::ostringstream out;
    EXPECT_EQ(scan->writeData(out, nullptr), 3);
    EXPECT_EQ(out.str(), "");
}

TEST(ScanKeywords, BlockOfAnOlderProject)
{
    LegacyReaderDouble legacy;
    auto scan = makeScan(10, 20);
    scan->fileInfo = FileInfo(Kr_1_1::String(L"/projects/old"));
    // Stored distance statistics are taken over only while the present ones are marked invalid;
    // without this the maximum of 25 below would not arrive.
    if (auto p = scan->getScanProperties())
        p->setDistStatValid(false);
    EXPECT_EQ(readText(*scan, dataFile("legacy_keywords.txt")), 0);

    const auto& v = scan->viewDef;
    EXPECT_EQ(v->getNumRows(), 10);
    EXPECT_EQ(v->getNumCols(), 20);
    EXPECT_DOUBLE_EQ(v->getRowStartAngle(), -1.2);
    EXPECT_DOUBLE_EQ(v->getColEndAngle(), 6.2831853);
    const auto& hw = scan->hardware;
    EXPECT_EQ(hw->getId(), Kr_1_1::String(L"unit-7"));
    EXPECT_EQ(hw->getType(), Kr_1_1::String(L"K2"));
    EXPECT_EQ(hw->getSerNo(), Kr_1_1::String(L"KX0012345678"));
    EXPECT_EQ(hw->getRange(), 76.0);
    EXPECT_EQ(hw->getInfo(), Kr_1_1::String(L"legacy unit"));
    EXPECT_EQ(hw->getDistOffset(), 0.25);
    EXPECT_EQ(hw->getDistFactor(), 1.5);
    EXPECT_EQ(hw->getMinGreyVal(), 12);
    EXPECT_EQ(hw->getTriggerMode(), 2);
    EXPECT_EQ(hw->getVertEncoderSteps(), 8192);
    EXPECT_EQ(hw->getHorEncoderSteps(), 4096);
    EXPECT_EQ(hw->getTriggerOffset(), 0.01);
    EXPECT_EQ(hw->getHorSpeedFactor(), 1.25);
    EXPECT_EQ(hw->getMirrorAdjustment(), 0.002);
    EXPECT_EQ(hw->getRefDistanceDeviation(), 0.5);
    EXPECT_EQ(hw->getLaserMode(), 3);
    EXPECT_EQ(hw->getMirrorAxisAdjustment(), 0.003);
    EXPECT_EQ(hw->getCalibDistFile(), Kr_1_1::String(L"calib.dst"));
    EXPECT_EQ(hw->getHorLaserAdjustment(), 0.1);
    EXPECT_EQ(hw->getVertLaserAdjustment(), 0.2);
    EXPECT_EQ(hw->getDistCalibAngle(), 0.0);  // stored before 1.0.2.23.0
    EXPECT_EQ(hw->getDistCalibLength(), 0.0);
    EXPECT_EQ(hw->getAddtlAmplOffset(), 0.0);  // the factor 0.0 resets both
    EXPECT_EQ(hw->getAddtlAmplFactor(), 1.0);
    EXPECT_EQ(hw->getCalibVersion(), 5);  // Ex7 after the hardware value
    EXPECT_EQ(hw->getRawDistDelay(), Kr_1_1::SVec3d<uint16_t>(4464, 2, 3));
    const auto& st = scan->scannerStatus;
    EXPECT_EQ(st->getTemperature(), 21.5);
    EXPECT_EQ(st->getMotorCurrent(), 0.7);
    EXPECT_EQ(st->getPosition(), Kr_1_1::Vec3d<double>(1, 2, 3));
    EXPECT_EQ(st->getAxis(), Kr_1_1::Vec3d<double>(0, 0, 1));
    EXPECT_EQ(st->getAngle(), 0.05);
    EXPECT_EQ(st->getTime(), *Time::fromTokenText("2007-05-04T12:30:45.250"));
    EXPECT_EQ(scan->scanOperator->getName(), Kr_1_1::String(L"Eva"));
    EXPECT_EQ(scan->scanOperator->getInfo(), Kr_1_1::String(L"note"));
    EXPECT_EQ(scan->scanOperation->getSubDivision(), Kr_1_1::String(L"Sub"));
    EXPECT_EQ(scan->scanOperation->getInfo(), Kr_1_1::String(L"info"));
    // The slot can hold more than one kind of statistics. The cast is tested first, because the
    // lines after it dereference the result.
    const StatisticsSlot refl = scan->getReflStat();
    ASSERT_TRUE(refl.as<StatisticValLimits<double>>());
    EXPECT_EQ(refl.as<StatisticValLimits<double>>()->median, 900.0);
    EXPECT_EQ(refl.as<StatisticValLimits<double>>()->upperLimit2, 1900.0);
    const auto dist = scan->getDistStat();
    ASSERT_TRUE(dist);
    EXPECT_EQ(dist->maximum, 25.0);
    EXPECT_EQ(dist->binWidth, 0.1);
    // Taking over the stored statistics does not mark them valid.
    EXPECT_FALSE(scan->getScanProperties()->checkDistStatValid());
    EXPECT_EQ(scan->storageDistFactor, 10000.0);
    EXPECT_EQ(scan->scanInfo, Kr_1_1::String(L"legacy"));
    // End steps: the distance calibration of the scan's file, the stored values, the sizes.
    EXPECT_EQ(legacy.loads, 1);
    // The loaded calibration is copied to the record once, after a load that returned 0.
    EXPECT_EQ(legacy.copies, 1);
    EXPECT_EQ(legacy.loadedPath, Kr_1_1::String(L"/projects/old"));
    EXPECT_EQ(scan->storedNumCols, 20);
    EXPECT_EQ(scan->storedDataMode, 16);
    EXPECT_EQ(scan->updates, 1);
}

TEST(ScanKeywords, ConversionsOfTheOlderValues)
{
    LegacyReaderDouble legacy;
    using HW = Kr_1_1::SmartPtr<ScannerHW>;
    // Each row gives a file version, one value line and the check on the hardware it yields. The
    // first three fix the rounding of the laser mode: halves go away from zero, so 2.5 gives 3 and
    // -2.5 gives -3, while 2.4999 gives 2.
    const struct {
        const char* version;
        const char* value;
        std::function<void(const HW&)> check;
    } cases[] = {
        {"1.0.2.22.0", "ScanHardwareEx4 0 0 0 0 2.5 0\n", [](const HW& h) { EXPECT_EQ(h->getLaserMode(), 3); }},
        {"1.0.2.22.0", "ScanHardwareEx4 0 0 0 0 -2.5 0\n", [](const HW& h) { EXPECT_EQ(h->getLaserMode(), -3); }},
        {"1.0.2.22.0", "ScanHardwareEx4 0 0 0 0 2.4999 0\n", [](const HW& h) { EXPECT_EQ(h->getLaserMode(), 2); }},
        {"1.0.2.23.0", "ScanHardwareEx6 1 2 3 4 5 0.0 7 8\n",
         [](const HW& h) {
             // The sixth value is the factor. At 0.0 it makes the offset fall back from 5 to 0 and
             // the factor to 1.
             EXPECT_EQ(h->getAddtlAmplOffset(), 0.0);
             EXPECT_EQ(h->getAddtlAmplFactor(), 1.0);
             EXPECT_EQ(h->getDistCalibAngle(), 3.0);
             EXPECT_EQ(h->getDistCalibLength(), 4.0);
         }},
        {"1.0.2.22.0", "ScanHardwareEx6 1 2 3 4 5 0.5 7 8\n",
         [](const HW& h) {
             // With a factor other than zero, the offset 5 and the factor 0.5 are kept as stored.
             EXPECT_EQ(h->getAddtlAmplOffset(), 5.0);
             EXPECT_EQ(h->getAddtlAmplFactor(), 0.5);
             // The same third and fourth values as in the case before, but the version is older
             // than 1.0.2.23.0, so both stay 0.
             EXPECT_EQ(h->getDistCalibAngle(), 0.0);
             EXPECT_EQ(h->getDistCalibLength(), 0.0);
             EXPECT_EQ(h->getHorLaserAdjustment(), 1.0);
         }},
        {"1.0.2.23.0", "ScanHardwareEx7 3 70000 65535 -1 0\n",
         [](const HW& h) {
             EXPECT_EQ(h->getCalibVersion(), 3);
             // The delays are cut to 16 bits: 70000 - 65536 = 4464, 65535 fits, and -1 wraps round
             // to 65535.
             EXPECT_EQ(h->getRawDistDelay(), Kr_1_1::SVec3d<uint16_t>(4464, 65535, 65535));
         }},
        {"1.0.2.23.0", "ScanHardwareEx7 3 1 2 3 0\nScanHardware a b c 1 d\n",
         [](const HW& h) { EXPECT_EQ(h->getCalibVersion(), 0); }},  // the hardware value resets it
    };
    for (const auto& c : cases) {
        // A new scan for each case, so no value is left over from the one before.
        auto scan = makeScan();
        EXPECT_EQ(readText(*scan, block(c.version, c.value)), 0) << c.value;
        // The checks run inside lambdas; the trace adds the value line to their failure messages.
        SCOPED_TRACE(c.value);
        c.check(scan->hardware);
    }
}

TEST(ScanKeywords, DistanceStatisticsOnlyWhileInvalid)
{
    LegacyReaderDouble legacy;
    for (bool valid : {false, true}) {
        auto scan = makeScan();
        scan->setDistStat(StatisticValLimitsRounded<double>(1, 1, 1, 1, 0.5), true);
        // Set after the statistics, so that this call has the last word on the flag.
        scan->getScanProperties()->setDistStatValid(valid);
        EXPECT_EQ(readText(*scan, block("4.0.0.0.0", "DistStat 5 0.5 25 2\n")), 0);
        const auto stat = scan->getDistStat();
        ASSERT_TRUE(stat);
        // Invalid statistics give way to the stored mean of 5; valid ones keep their 1. Reading
        // leaves the flag itself as it was.
        EXPECT_EQ(stat->mean, valid ? 1.0 : 5.0);
        EXPECT_EQ(scan->getScanProperties()->checkDistStatValid(), valid);
    }
}

TEST(ScanKeywords, OtherKeywordsGoToTheHostReader)
{
    LegacyReaderDouble legacy;
    const std::string text = dataFile("host_keywords.txt");
    {
        auto scan = makeScan();
        EXPECT_EQ(readText(*scan, text), 0);
        std::vector<std::string> keys;
        for (const auto& k : scan->skippedKeywords())
            keys.push_back(k.toUtf8());
        // The order is that of the text, and both data format keywords are among those handed on.
        EXPECT_EQ(keys, (std::vector<std::string>{"Vendor", "DataRect", "Extra", "DistDataFormat",
                                                  "ColorDataFormat", "Other"}));
        // Keywords the scan does not know itself do not stop it from reading the ones that follow.
        EXPECT_EQ(scan->scanInfo, Kr_1_1::String(L"after"));
    }
    // The host's results: 23 gives way to a later 5; an error ends reading, the end steps run.
    const struct {
        // The cases also show that an earlier 5 is not replaced by a later 23, and that a later 0
        // does not clear a 23. Neither 5 nor 23 ends reading, since the scan info still arrives;
        // 17 at Extra does, and the info stays empty.
        std::function<int(const Kr_1_1::String&)> hook;
        int result;
        const wchar_t* info;
    } cases[] = {
        {[](const Kr_1_1::String& k) { return k == Kr_1_1::String(L"Vendor") ? 23 : k == Kr_1_1::String(L"Other") ? 5 : 0; },
         5, L"after"},
        {[](const Kr_1_1::String& k) { return k == Kr_1_1::String(L"Vendor") ? 5 : k == Kr_1_1::String(L"Other") ? 23 : 0; },
         5, L"after"},
        {[](const Kr_1_1::String& k) { return k == Kr_1_1::String(L"DistDataFormat") ? 23 : 0; }, 23, L"after"},
        {[](const Kr_1_1::String& k) { return k == Kr_1_1::String(L"Extra") ? 17 : 0; }, 17, L""},
    };
    for (const auto& c : cases) {
        auto scan = makeScan();
        // The hook has to be in place before reading, as it is asked during readInfo.
        scan->setUnknownKeywordResult(c.hook);
        EXPECT_EQ(readText(*scan, text), c.result);
        EXPECT_EQ(scan->scanInfo, Kr_1_1::String(c.info));
        // Holds for the 17 as well. A 17 from a distance calibration that does not load is
        // different: there the sizes are not updated.
        EXPECT_EQ(scan->updates, 1);
    }
}

TEST(ScanKeywords, ScansWithoutParameterBlock)
{
    {
        // Empty: the end steps alone.
        LegacyReaderDouble legacy;
        auto scan = makeScan();
        EXPECT_EQ(readText(*scan, ""), 0);
        // No parameter block was read and makeScan's version is above the limit, so the distance
        // calibration is looked for even with an empty text.
        EXPECT_EQ(legacy.loads, 1);
        EXPECT_EQ(scan->updates, 1);
        auto old = makeScan();
        old->fileVersion = VersionNum(1, 0, 2, 0, 0);
        EXPECT_EQ(readText(*old, ""), 0);
        EXPECT_EQ(legacy.loads, 1);  // not above 1.0.2.0.0: no distance calibration
        // The calibration does not load: 17, and the end steps stay undone.
        legacy.loadResult = 18;
        auto failing = makeScan();
        // A mark that no real column count equals; if the end steps ran, they would overwrite it.
        failing->storedNumCols = -1;
        EXPECT_EQ(readText(*failing, block("1.0.3.0.0", "ScanInfo x\n")), 17);
        EXPECT_EQ(legacy.loads, 2);
        EXPECT_EQ(legacy.copies, 1);  // only the first scan's
        EXPECT_EQ(failing->storedNumCols, -1);
        EXPECT_EQ(failing->updates, 0);
    }
    // Without a distance calibration reader the scan cannot be read either.
    const LegacyDistCalibFactory saved = setLegacyDistCalibFactory(nullptr);
    host::testkit::LogCapture log;
    auto scan = makeScan();
    EXPECT_EQ(readText(*scan, block("1.0.3.0.0", "")), 17);
    EXPECT_EQ(log.count(host::log::Warning), 1u);
    setLegacyDistCalibFactory(saved);
}

// With the library's reader in place (the entry installs it), a scan of an older project
// takes its distance calibration from the project's element.
TEST(ScanKeywords, AnOlderProjectsDistanceCalibrationElement)
{
    // Starts with no factory, so the reader used below can only be the one installed on the next
    // line.
    const LegacyDistCalibFactory saved = setLegacyDistCalibFactory(nullptr);
    installStreamReaderForOldScans();
    kelvo::test::TempFolder dir;
    // The element's path inside the project: two model keys with the number 1 between them,
    // separated by backslashes.
    const Kr_1_1::String element = ModelStrings::key(1) + L"\\1\\" + ModelStrings::key(19);
    {
        ZipExtOStream out(StgName(dir.str()), StgName(element), 1);
        ASSERT_TRUE(out.isOpen());
        out << "DistOffset 0.0123\nDistFactor 0.5\n";
        // Closed before the scan reads, so that the element is completely written.
        out.close();
    }
    auto scan = makeScan();
    // Only the path is set. The element name stays empty, which is what the later check relies on.
    scan->fileInfo.stringPath = dir.str();
    EXPECT_EQ(readText(*scan, block("1.0.3.0.0", "ScanInfo x\n")), 0);
    EXPECT_EQ(scan->hardware->getDistOffset(), 0.0123);
    EXPECT_EQ(scan->hardware->getDistFactor(), 0.5);
    // The file description the scan reads from is not renamed by the reader.
    EXPECT_EQ(scan->fileInfo.elementName, Kr_1_1::String(L""));

    kelvo::test::TempFolder empty;
    auto without = makeScan();
    without->fileInfo.stringPath = empty.str();
    // A project folder without the element counts as a calibration that does not load.
    EXPECT_EQ(readText(*without, block("1.0.3.0.0", "")), 17);

    // Removing it leaves a factory someone else installed since.
    removeStreamReaderForOldScans();
    // With its own factory removed, none is left and no reader is made.
    EXPECT_FALSE(makeLegacyDistCalibReader());
    installStreamReaderForOldScans();
    // The lambda makes the same kind of reader but is another factory, so the removal that follows
    // must leave it installed.
    setLegacyDistCalibFactory([] { return makeStreamReaderForOldScans(); });
    removeStreamReaderForOldScans();
    EXPECT_TRUE(makeLegacyDistCalibReader());
    setLegacyDistCalibFactory(saved);
}

TEST(ScanKeywords, OversampledScanHalvesItsSize)
{
    LegacyReaderDouble legacy;
    // The size is divided by the oversampling with integer division: 10 by 20 becomes 5 by 10 for
    // 2, and 3 by 6 for 3. Mode 0x10 or an oversampling of 1 leaves it alone; the two reduced
    // cases share the bit 0x20.
    const struct {
        int dataMode;
        int oversample;
        int rows, cols;
    } cases[] = {{0x20, 2, 5, 10}, {0x30, 3, 3, 6}, {0x10, 2, 10, 20}, {0x20, 1, 10, 20}};
    for (const auto& c : cases) {
        auto scan = makeScan();
        scan->hardware->setOversample(c.oversample);
        // Set for all cases, so the check at the end can tell a scan that was reduced from one
        // that was not.
        scan->getScannerParamNonConst()->setOversampleInUse(true);
        const std::string text = "Scan2DataBase {\n  DataMode " + std::to_string(c.dataMode) +
                                 "\n  PointSet {\n    NumRows 10\n    NumCols 20\n  }\n}\n";
        EXPECT_EQ(readText(*scan, text), 0);
        EXPECT_EQ(scan->numRows, c.rows) << c.dataMode << " " << c.oversample;
        EXPECT_EQ(scan->numCols, c.cols);
        // The stored column count is the reduced one, so it is taken after the division and not
        // straight from the text.
        EXPECT_EQ(scan->storedNumCols, c.cols);
        if (c.rows != 10) {
            // The size now differs from the one in the text, so the scan's information counts as
            // modified.
            EXPECT_TRUE(scan->isModifiedInfo());
        }
        // The flag is cleared exactly when the size was reduced; an unreduced scan keeps it.
        EXPECT_EQ(scan->getScannerParam()->isOversampleInUse(), c.rows == 10);
    }
}

TEST(ScanKeywords, ImpossibleSizesAndFactorsAreRefused)
{
    LegacyReaderDouble legacy;
    // The limit applies to the product of rows and columns: 70000 * 70000 is 4.9e9 and refused,
    // 46340 * 46340 is 2147395600 and still below 2147483648. Values that can be read but not used
    // give 3; a value that is no number, or too few values, give 22.
    const struct {
        const char* values;
        int result;
    } cases[] = {
        {"ScanViewDef -1 20 0 1 0 1\n", 3},
        {"ScanViewDef 10 -20 0 1 0 1\n", 3},
        {"ScanViewDef 70000 70000 0 1 0 1\n", 3},
        {"ScanViewDef 46340 46340 0 1 0 1\n", 0},  // just below 2^31
        {"StorageDistFact 0\n", 3},
        {"StorageDistFact -1000\n", 3},
        {"StorageDistFact nan\n", 3},
        {"StorageDistFact inf\n", 3},
        {"StorageDistFact 1e-3\n", 0},
        {"ScanViewDef 10 20 x 1 0 1\n", 22},
        {"ScanHardwareEx7 1 2\n", 22},
    };
    for (const auto& c : cases) {
        auto scan = makeScan();
        EXPECT_EQ(readText(*scan, block("4.0.0.0.0", c.values)), c.result) << c.values;
        // A refused block stops before the end steps, so the sizes are not updated.
        EXPECT_EQ(scan->updates, c.result == 0 ? 1 : 0) << c.values;
        if (c.result != 0) {
            // A refused factor never reaches the scan, which keeps the 1000 it started with.
            EXPECT_EQ(scan->storageDistFactor, 1000.0) << c.values;
        }
    }
}

} // namespace
} // namespace Tz
