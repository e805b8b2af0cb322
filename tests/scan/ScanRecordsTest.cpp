// The record setters with their locks, data and colour modes, identity, GPS text, progress and
// the setters and readers on several threads.
#include "host/model/GPSData.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/Progress.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/LockBlocker.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numbers>
#include <thread>
#include <vector>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::LockBlocker;
using testsupport::TestStore;
// The setters return this code while a LockBlocker holds the scan. The other results seen below
// are 0 for success, 27 for a null record and 26 when the store refuses to resize.
constexpr int REFUSED = 32769;

// Rows come first here, while sizeColRows answers columns first: sizedStore(100, 200) gives (200,
// 100). The column angles span 0 to 6 over cols steps, so with 80 columns column 40 lies at 6 * 40
// / 80 = 3.0.
Kr_1_1::SmartPtr<TestStore> sizedStore(int rows, int cols)
{
    return TestStore::make(RecordBuilder::v6().size(rows, cols).rowAngles(-1.0, 1.0).colAngles(0.0, 6.0).build());
}

// One record of every kind, over a record that differs from the scan's.
struct Records {
    // Must stay the first member: the views below are built from param, and members are
    // initialised in the order they are declared. The size gives 150 * 300 = 45000 cells, against
    // 20000 in a 100 by 200 store.
    Kr_1_1::SmartPtr<ScannerParam> param = RecordBuilder::v6().size(150, 300).sensorType(12).range(80.0).build();
    Kr_1_1::SmartPtr<ScannerHW> hw{new ScannerHW(param)};
    Kr_1_1::SmartPtr<ScanViewDef> view{new ScanViewDef(param)};
    Kr_1_1::SmartPtr<ScannerStatus> status{new ScannerStatus(param)};
    Kr_1_1::SmartPtr<ScanOperator> op{new ScanOperator(param)};
    Kr_1_1::SmartPtr<ScanOperation> operation{new ScanOperation(param)};
    // Runs after the views exist. The values differ from the 0.0 and the empty texts that a new
    // store reports, so a copy that did or did not happen shows in the scan.
    Records()
    {
        status->setTemperature(21.5);
        op->setName(Kr_1_1::String(L"Operator"));
        operation->setArea(Kr_1_1::String(L"Area"));
    }
};

TEST(ScanRecords, RefusedLockAndNullRecords)
{
    const auto s = sizedStore(100, 200);
    const Records r;
    // Cleared after the store is built, so that a set flag further down could only come from a
    // refused or null call.
    s->setModifiedInfo(false);
    {
        // The blocker lives only in this block. The null records further down need the lock free
        // again, otherwise their answer could be REFUSED instead of 27.
        LockBlocker blocker(s->const_scan());
        EXPECT_EQ(s->setHardware(r.hw), REFUSED);
        EXPECT_EQ(s->setViewDef(r.view), REFUSED);
        EXPECT_EQ(s->setScannerStatus(r.status), REFUSED);
        EXPECT_EQ(s->setOperator(r.op), REFUSED);
        EXPECT_EQ(s->setOperation(r.operation), REFUSED);
        EXPECT_EQ(s->setScannerParam(r.param), REFUSED);
    }
    // A refusal must leave the whole record as it was: sensor type 10 and 100 rows are the store's
    // own, where the refused records carry 12 and 150.
    EXPECT_EQ(s->hardware->getSensorType(), 10);
    EXPECT_EQ(s->sizeRows(), 100);
    EXPECT_EQ(s->scannerStatus->getTemperature(), 0.0);
    EXPECT_TRUE(s->scanOperator->getName().isEmpty());
    EXPECT_TRUE(s->scanOperation->getArea().isEmpty());
    EXPECT_FALSE(s->isModifiedInfo());

    // A null record is an error of its own, reported as 27, and does not mark the scan's
    // information as modified.
    EXPECT_EQ(s->setHardware(nullptr), 27);
    EXPECT_EQ(s->setViewDef(nullptr), 27);
    EXPECT_EQ(s->setScannerStatus(nullptr), 27);
    EXPECT_EQ(s->setOperator(nullptr), 27);
    EXPECT_EQ(s->setOperation(nullptr), 27);
    EXPECT_EQ(s->setScannerParam(nullptr), 27);
    EXPECT_FALSE(s->isModifiedInfo());
}

TEST(ScanRecords, SettersCopyIntoTheScansOwnRecord)
{
    const auto s = sizedStore(100, 200);
    const Records r;
    // Taken before the setter runs. If setHardware swapped in another view on another record, this
    // handle would still read the old sensor type 10.
    const Kr_1_1::SmartPtr<ScannerHW> heldView = s->hardware;
    EXPECT_EQ(s->setHardware(r.hw), 0);
    EXPECT_EQ(s->hardware->getSensorType(), 12);
    EXPECT_EQ(heldView->getSensorType(), 12);  // the same sub-record object
    // The range travels with the hardware record: 80.0 was set on the given record, and
    // getMaxRange reads it from the scan after the copy.
    EXPECT_DOUBLE_EQ(s->getMaxRange(), 80.0);
    EXPECT_EQ(s->setScannerStatus(r.status), 0);
    EXPECT_DOUBLE_EQ(s->scannerStatus->getTemperature(), 21.5);
    EXPECT_EQ(s->setOperator(r.op), 0);
    EXPECT_EQ(s->scanOperator->getName(), Kr_1_1::String(L"Operator"));
    EXPECT_EQ(s->setOperation(r.operation), 0);
    EXPECT_EQ(s->scanOperation->getArea(), Kr_1_1::String(L"Area"));
    EXPECT_TRUE(s->isModifiedInfo());
    // The views still look at the scan's record, which is not the given one.
    EXPECT_EQ(s->scannerStatus->getRecord().get(), s->scannerParam.get());
    EXPECT_NE(s->scannerParam.get(), r.param.get());
}

TEST(ScanRecords, ViewDefinitionOfTheSameSizeCopiesTheAngles)
{
    const auto s = sizedStore(100, 200);
    // Sampled before the setter, because a definition with unchanged counts must keep the store's
    // memory and with it the points.
    const int allocations = s->allocations();
    const auto other = RecordBuilder::v6().size(100, 200).rowAngles(-0.5, 0.7).colAngles(1.0, 2.0).build();
    EXPECT_EQ(s->setViewDef(Kr_1_1::SmartPtr<const ScanViewDef>(new ScanViewDef(other))), 0);
    EXPECT_DOUBLE_EQ(s->viewDef->getRowStartAngle(), -0.5);
    EXPECT_DOUBLE_EQ(s->viewDef->getColEndAngle(), 2.0);
    EXPECT_EQ(s->allocations(), allocations);
    EXPECT_EQ(s->sizeRows(), 100);

    // Another size resizes the store; a refusing store keeps the counts (and takes the angles).
    const auto bigger = RecordBuilder::v6().size(120, 240).rowAngles(-0.25, 0.25).build();
    EXPECT_EQ(s->setViewDef(Kr_1_1::SmartPtr<const ScanViewDef>(new ScanViewDef(bigger))), 0);
    EXPECT_EQ(s->sizeColRows(), Kr_1_1::SVec2d<int>(240, 120));
    // The store follows the new counts, 120 * 240 = 28800 records, so record and memory agree
    // after a successful call.
    EXPECT_EQ(s->recordCount(), 120u * 240u);
    s->refuseResize(true);
    // The given 100 by 200 differs from the current 120 by 240, so a resize is tried and refused.
    // The call is not all or nothing: code 26 comes back with the old counts, yet the row start
    // angle moves from -0.25 to -0.5.
    EXPECT_EQ(s->setViewDef(Kr_1_1::SmartPtr<const ScanViewDef>(new ScanViewDef(other))), 26);
    EXPECT_EQ(s->sizeColRows(), Kr_1_1::SVec2d<int>(240, 120));
    EXPECT_DOUBLE_EQ(s->viewDef->getRowStartAngle(), -0.5);
}

TEST(ScanRecords, ScannerParamResizesTheStoreToTheNewCounts)
{
    const auto s = sizedStore(100, 200);
    ASSERT_EQ(s->recordCount(), 20000u);
    const Records r;
    // getUuid creates the identity if there is none, so the scan has one before the merge and the
    // later comparison is not between two nil values.
    const Uuid before = s->getUuid();
    EXPECT_EQ(s->setScannerParam(r.param), 0);
    EXPECT_EQ(s->recordCount(), 45000u);
    EXPECT_EQ(s->sizeColRows(), Kr_1_1::SVec2d<int>(300, 150));
    EXPECT_EQ(s->hardware->getSensorType(), 12);
    EXPECT_EQ(s->getUuidNoCreate(), before);  // the merge keeps the scan's identity

    // Every cell of the new size holds its point.
    testsupport::fillScene(*s);
    // The last cell of the new size lies outside the former 100 by 200. A distance above 0.5 there
    // shows that the scene was written and read through the enlarged store.
    EXPECT_GT(s->getDistance(149, 299), 0.5);

    const auto refusing = sizedStore(100, 200);
    refusing->refuseResize(true);
    refusing->setModifiedInfo(false);
    // Code 26 does not mean that nothing happened. Only the counts and the store stay as they
    // were; the other values are merged and the modified flag is set, so a caller can't treat the
    // scan as untouched.
    EXPECT_EQ(refusing->setScannerParam(r.param), 26);
    EXPECT_EQ(refusing->sizeColRows(), Kr_1_1::SVec2d<int>(200, 100));
    EXPECT_EQ(refusing->recordCount(), 20000u);
    EXPECT_EQ(refusing->hardware->getSensorType(), 12);  // the rest is merged
    EXPECT_TRUE(refusing->isModifiedInfo());
}

TEST(ScanRecords, IdentityLivesInTheRecord)
{
    const auto s = sizedStore(4, 4);
    s->setModifiedInfo(false);
    // Asking must not create: hasUuid and getUuidNoCreate leave the record without an identity and
    // the modified flag clear.
    EXPECT_FALSE(s->hasUuid());
    EXPECT_TRUE(s->getUuidNoCreate().isNil());
    EXPECT_FALSE(s->isModifiedInfo());
    // The first getUuid makes the identity, stores it in the record and marks the information as
    // modified, since it now has to be saved. Later calls return the same value.
    const Uuid u = s->getUuid();
    EXPECT_FALSE(u.isNil());
    EXPECT_TRUE(s->isModifiedInfo());
    EXPECT_TRUE(s->hasUuid());
    EXPECT_EQ(s->getUuid(), u);
    EXPECT_EQ(s->scannerParam->getUuid(), u);
    const Uuid v = Uuid::generate();
    EXPECT_TRUE(s->setUuid(v));
    EXPECT_EQ(s->getUuidNoCreate(), v);

    // Without a record: nil, and setUuid still answers true.
    Kr_1_1::SmartPtr<TestStore> bare(new TestStore);
    bare->scannerParam = nullptr;
    EXPECT_FALSE(bare->hasUuid());
    EXPECT_TRUE(bare->getUuid().isNil());
    EXPECT_TRUE(bare->setUuid(v));
    // Without a record the answer is true, whereas a store with a fresh record answers false until
    // the flag is set.
    EXPECT_TRUE(bare->isTrafoInitialized());
    // A record is put back so that the store is not destroyed without one.
    bare->scannerParam = Kr_1_1::SmartPtr<ScannerParam>(new ScannerParam);
}

TEST(ScanRecords, ModesRangeAndTransformationFlag)
{
    const auto s = sizedStore(4, 4);
    s->setModifiedInfo(false);
    // Mode 16 is stored without touching the information flag, unlike mode 0x14 in the diagnostic
    // test below.
    s->setDataMode(16);
    EXPECT_FALSE(s->isModifiedInfo());
    s->setModifiedData(true);
    // The modified-data state is kept as bit 8 inside the data mode: 16 | 8 = 24. Code that
    // compares or overwrites the whole mode therefore also touches this state.
    EXPECT_EQ(s->getDataMode(), 24);
    EXPECT_TRUE(s->isModifiedData());
    s->setColorMode(0x33);
    EXPECT_EQ(s->getColorMode(), 0x33);
    EXPECT_EQ(s->scannerParam->getColorMode(), 0x33);
    s->setModifiedInfo(false);
    s->setMaxRange(250.0);
    EXPECT_DOUBLE_EQ(s->getMaxRange(), 250.0);
    // The maximum range has one home, the hardware record; the scan's setter writes through to it
    // and marks the information as modified.
    EXPECT_DOUBLE_EQ(s->hardware->getRange(), 250.0);
    EXPECT_TRUE(s->isModifiedInfo());

    EXPECT_FALSE(s->isTrafoInitialized());
    s->setTrafoInitialized(true);
    EXPECT_TRUE(s->isTrafoInitialized());
    s->setTrafoInitialized(false);
    EXPECT_FALSE(s->isTrafoInitialized());

    s->scannerStatus->setTime(Time(2024, 5, 6, 7, 8, 9, 0));
    EXPECT_EQ(s->getScanRecordingTime()->getTimeStr3(), Time(2024, 5, 6, 7, 8, 9, 0).getTimeStr3());
    // The aspect ratio is attribute 107 of the scanner record itself. The same number in the PC
    // field, as the sensor tests use it, is a different value.
    s->scannerParam->set<double>(107, 1.25);
    EXPECT_DOUBLE_EQ(s->getPixelAspectRatio(), 1.25);
}

TEST(ScanRecords, CalibrateLoadDataModeDiagnostic)
{
    const auto s = sizedStore(4, 4);
    host::testkit::LogCapture log;
    s->hardware->setSensorType(15);
    s->setModifiedInfo(false);
    // 0x14 is the 20 printed in the message. It differs from the harmless 0x10 by bit 4, and
    // setting it also marks the information as modified.
    s->setDataMode(0x14);
    EXPECT_TRUE(s->isModifiedInfo());
    EXPECT_TRUE(log.expectOne(2, Kr_1_1::String(L"CalibrateLoad data mode set although not expected for sensor type 15 "
                                                L"dataMode= 20"),
                              Kr_1_1::String(L"Tz::Scan2DataBase::checkCalibrateLoadDataMode")));
    log.clear();
    s->hardware->setSensorType(14);
    s->setDataMode(0x14);
    // The type goes back to 15 while the mode is still 0x14. The check belongs to setting the
    // mode, so neither this change nor the following move to 0x10 logs anything, and the count
    // covers all four calls since the clear.
    s->hardware->setSensorType(15);
    s->setDataMode(0x10);
    EXPECT_EQ(log.count(2), 0u);
    EXPECT_EQ(s->getDataMode(), 0x10);
}

// Checksums from python3 -c "import functools;print('%02X'%functools.reduce(lambda a,c:a^ord(c),s,0))"
// with s the text between "$" and "*".
const wchar_t* const GGA_FIX1 = L"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// The field after the longitude's E is the fix quality: 4 here, 1 in the sentence above. This is
// the number by which the best sentence is chosen.
const wchar_t* const GGA_FIX4 = L"$GNGGA,123520,4807.040,N,01131.002,E,4,12,0.6,545.6,M,46.9,M,1.0,0000*72";
// An RMC sentence carries no fix quality field, so its package keeps -1 and loses against either
// GGA sentence.
const wchar_t* const RMC = L"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

TEST(ScanRecords, GpsTextKeepsTheBestSentence)
{
    const auto s = sizedStore(4, 4);
    using L = std::list<Kr_1_1::String>;
    // Text that does not parse is skipped without spoiling the rest of the list. The chosen
    // sentence is stored with a newline added.
    s->setGPSData(L{Kr_1_1::String(GGA_FIX1), Kr_1_1::String(L"garbage")});
    EXPECT_EQ(s->scannerStatus->getGPSNMEA(), Kr_1_1::String(GGA_FIX1) + L"\n");
    // The best sentence sits in the middle, so neither the first nor the last position decides: 4
    // beats 1 and the -1 of RMC. The new text replaces the earlier one and is not appended to it.
    s->setGPSData(L{Kr_1_1::String(RMC), Kr_1_1::String(GGA_FIX4), Kr_1_1::String(GGA_FIX1)});
    EXPECT_EQ(s->scannerStatus->getGPSNMEA(), Kr_1_1::String(GGA_FIX4) + L"\n");
    // A wrong checksum does not parse; nothing that parses gives the empty text.
    std::wstring broken = GGA_FIX1;
    // Turns the checksum 47 into 48 and leaves the sentence as it was, so only the checksum test
    // can reject it.
    broken.back() = L'8';
    // The characters of GPGGA combine by exclusive or to 56, so 00 fails as well. With no valid
    // sentence left, the text from the previous call is cleared and not kept.
    s->setGPSData(L{Kr_1_1::String(broken), Kr_1_1::String(L"$GPGGA*00")});
    EXPECT_EQ(s->scannerStatus->getGPSNMEA(), Kr_1_1::String(L""));
    // A refused lock leaves the text.
    s->setGPSData(L{Kr_1_1::String(RMC)});
    {
        // setGPSData returns no code, so a refusal can be seen only in the unchanged text. RMC was
        // stored just before although it has no quality: on its own it is still the best
        // available.
        LockBlocker blocker(s->const_scan());
        s->setGPSData(L{Kr_1_1::String(GGA_FIX1)});
    }
    EXPECT_EQ(s->scannerStatus->getGPSNMEA(), Kr_1_1::String(RMC) + L"\n");
}

TEST(NmeaStandIn, ParsesGgaAndRmcWithAValidChecksum)
{
    struct Case {
        const wchar_t* line;
        bool parses;
        // The expected value is -1 both when the line fails to parse and when it parses but has no
        // quality, as with RMC; parses tells the two apart.
        int quality;
    };
    const Case cases[] = {
        {GGA_FIX1, true, 1},
        {GGA_FIX4, true, 4},
        {RMC, true, -1},
        {L"  $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", true, 1},
        {L"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4", false, -1},
        {L"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", false, -1},
        {L"$GPGSV,1*4C", false, -1},
        {L"", false, -1},
    };
    for (const Case& c : cases) {
        // A new package for each row, so that a failed parse is checked against untouched defaults
        // and not against the result of the row before.
        GPSDataPackage p;
        EXPECT_EQ(GPSDataManipulator::parseNMEA(Kr_1_1::String(c.line), p), c.parses) << Kr_1_1::String(c.line).toUtf8();
        EXPECT_EQ(p.ggaFixQuality, c.quality);
        EXPECT_EQ(p.sentences.size(), c.parses ? 1u : 0u);
    }
    EXPECT_TRUE(GPSDataEvaluator::computeBestPackage({}).sentences.empty());
    GPSDataPackage a, b;
    GPSDataManipulator::parseNMEA(Kr_1_1::String(GGA_FIX1), a);
    GPSDataManipulator::parseNMEA(Kr_1_1::String(GGA_FIX1), b);
    // The extra sentence only marks b. Both packages have quality 1 and would otherwise look
    // alike, so the size of the result tells which one was returned.
    b.sentences.push_back(Kr_1_1::String(L"second"));
    EXPECT_EQ(GPSDataEvaluator::computeBestPackage({a, b}).sentences.size(), 2u);  // the last on a tie
}

TEST(ScanRecords, LoadProgressReachesALiveReporterOnly)
{
    const auto s = sizedStore(4, 4);
    s->setLoadProgress(0.5);  // none: nothing happens
    auto progress = std::make_shared<Progress>();
    s->setLoadDataProgressReporter(progress);
    s->setLoadProgress(0.25);
    EXPECT_DOUBLE_EQ(progress->getProgress(), 0.25);
    // The test gives up its own reference to the reporter. The next call has nothing to check
    // afterwards: it passes by returning normally with no reporter left to tell.
    progress.reset();
    s->setLoadProgress(0.75);
}

// Record setters on four threads while four read sizes, angles and the identity.
TEST(ScanRecords, SettersAndReadersOnSeveralThreads)
{
    const auto s = sizedStore(50, 80);
    // The identity is made before the threads start. The readers use getUuidNoCreate, which would
    // return nil if nobody had created one.
    const Uuid id = s->getUuid();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            // Each writer builds its own records, so the scan is the only model object the threads
            // share.
            const Records r;
            // The size equals the store's, so no writer causes a resize and the readers may expect
            // fixed counts. The row start angles are -1.0, -1.01, -1.02 and -1.03 for w from 0 to
            // 3.
            const auto sameSize = RecordBuilder::v6().size(50, 80).rowAngles(-1.0 - 0.01 * w, 1.0).colAngles(0.0, 6.0).build();
            for (int i = 0; i < 60; ++i) {
                int code = 0;
                // Adding w lets the writers begin with different setters, so unlike ones meet at
                // the same time. Over 60 rounds each writer calls each of the five setters 12
                // times.
                switch ((i + w) % 5) {
                case 0: code = s->setScannerParam(sameSize); break;
                case 1: code = s->setViewDef(Kr_1_1::SmartPtr<const ScanViewDef>(new ScanViewDef(sameSize))); break;
                case 2: code = s->setOperator(r.op); break;
                case 3: code = s->setScannerStatus(r.status); break;
                case 4: code = s->setHardware(Kr_1_1::SmartPtr<const ScannerHW>(new ScannerHW(sameSize))); break;
                }
                // Writers compete for the same lock, so a refusal is a normal outcome and is only
                // counted. Another nonzero code would be an error, because the records are valid
                // and need no resize.
                if (code == REFUSED)
                    refused.fetch_add(1);
                else
                    EXPECT_EQ(code, 0);
            }
        });
    }
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                EXPECT_EQ(s->sizeRows(), 50);
                EXPECT_EQ(s->sizeCols(), 80);
                EXPECT_EQ(s->size(), 4000u);
                const double phi = s->getPhi(10, 40);
                // All the column angles written run from 0.0 to 6.0, so column 40 of 80 stays at
                // 3.0 whatever the writers do.
                EXPECT_NEAR(phi, 3.0, 1e-12);
                const double theta = s->getTheta(0, 0, 0.0);
                // Row 0 shows the start angle of whichever writer came last, between -1.03 and
                // -1.0. A value outside the bounds would mean a half-written record was read.
                EXPECT_TRUE(theta <= -1.0 && theta >= -1.04) << theta;
                EXPECT_EQ(s->getUuidNoCreate(), id);
                EXPECT_TRUE(s->hasUuid());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Set only after the writers have been joined, so the readers keep running for as long as
    // records are being changed.
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(s->sizeColRows(), Kr_1_1::SVec2d<int>(80, 50));
    // There are 4 * 60 = 240 calls, so this asks that at least one setter got the lock. How many
    // are refused depends on the scheduling.
    EXPECT_LT(refused.load(), 240);
}

} // namespace
} // namespace Tz
