// The inclinometer hooks on real scans: a raw load keeps the stream's samples, a changed
// inclinometer calibration evaluates them again, and a changed latitude rescales the tilt.
#include "scan/calibration/InclinometerHooks.h"

#include "bus/Inclinometer.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerViews.h"
#include "scan/LoadExtensions.h"
#include "support/CalibrationScans.h"
#include "support/InclinometerSamples.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tz {
namespace {

using Kr_1_1::SmartPtr;
using kelvo::test::InclinometerSamples;

// The hooks for the test's scope, whatever was installed before.
struct Hooks {
    // Members are initialised before the constructor body runs, so the scope starts from the hooks
    // that were there before the install.
    ScopedLoadExtensions scope{loadExtensions()};
    Hooks() { installInclinometerHooks(); }
};

// Copies the samples out of the buffer in order. A scan without a buffer gives an empty vector,
// which the size check in the test then reports; the nodes must be InclinationData.
std::vector<InclinationData> bufferOf(const Scan2DataBase& scan)
{
    std::vector<InclinationData> out;
    if (auto b = scan.getInclinationDataBuffer())
        for (const auto& n : b->getAll())
            out.push_back(*dynamic_cast<const InclinationData*>(n.get()));
    return out;
}

// Exact comparison with no tolerance: the samples are meant to pass through the stream unchanged.
bool same(const InclinationData& a, const InclinationData& b)
{
    return a.accXHighTime == b.accXHighTime && a.accYHighTime == b.accYHighTime && a.accPeriod == b.accPeriod &&
           a.encStopPos == b.encStopPos && a.inMotion == b.inMotion && a.accPeriodCount == b.accPeriodCount;
}

// The order of the members matters: the folder is declared first and so destroyed last, after the
// scan that was made from its files.
struct RawInclinometerScan {
    kelvo::test::TempFolder dir;
    InclinometerSamples samples{{}};
    kelvo::test::RawScanFixture fixture;
    SmartPtr<Scan2DataBase> scan;

    RawInclinometerScan()
    {
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 40;
        // An SSP, a separator and the turn's samples spread over the first lines.
        o.events.emplace_back(0, 0, "SSP", std::vector<uint8_t>{3});
        o.events.emplace_back(0, 1, "INC", std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0});
        const auto& r = samples.records();
        for (size_t k = 0; k < r.size(); ++k)
            o.events.emplace_back(uint32_t(k / 8), uint32_t(2 + k % 8), "IND", InclinometerSamples::indPayload(r[k], true));
        fixture = kelvo::test::makeRawScanFolder(dir.str(), o);
        // The scan's record carries the inclinometer calibration of the samples.
        const auto truth = samples.record();
        AttrContainer* incl = fixture.record->getContainer(ScannerParam::INCLINOMETER_FIELD);
        // Copies the attributes into the fixture's own field, so the record keeps its structure.
        // This has to happen before the scan is made from the fixture.
        AttrCopyVisitor(*incl, true).run(*truth->getContainer(0));
        // These two values lie in other fields of the record, where the copy above does not reach.
        fixture.record->getContainer(ScannerParam::BASIS_FIELD)->set<int32_t>(16, samples.truth().n);
        fixture.record->getContainer(ScannerParam::SENSOR_FIELD)->set<double>(101, samples.truth().fs);
        scan = kelvo::test::makeFixtureScan(fixture);
    }
};

TEST(InclinometerHooks, ARawLoadKeepsTheSamplesAndANewScaleEvaluatesThemAgain)
{
    // Installed before the load, because the samples are taken from the stream while it is read.
    Hooks hooks;
    RawInclinometerScan s;
    ASSERT_EQ(s.scan->loadData(0), 0);
    const auto got = bufferOf(*s.scan);
    const auto& want = s.samples.records();
    // One entry more than the samples: the separator comes first, so sample k is found at k + 1.
    ASSERT_EQ(got.size(), want.size() + 1);
    EXPECT_TRUE(got[0].isSeparator());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_TRUE(same(got[k + 1], want[k])) << k;

    // A new X scale: the tilt of those samples with the new record.
    const SmartPtr<ScannerParam> record = testsupport::recordOf(*s.scan);
    // The changed record is not the scan's own yet, so the same record can serve for the expected
    // result and for the call.
    record->getContainer(ScannerParam::INCLINOMETER_FIELD)->set<double>(26, 1.2);
    // The expectation comes from the evaluator itself, fed with the known samples and not with the
    // scan's buffer. A buffer spoiled by the load would therefore show as a difference.
    Kr_1_1::SmartPtr<NodeBuffer> buffer(new NodeBuffer());
    for (const auto& d : want)
        buffer->pushBack(Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(new InclinationData(d)));
    InclinationDataScanMeasurementEvaluator evaluator(Kr_1_1::SmartPtr<const NodeBuffer>(buffer.get()));
    const auto expected = evaluator.evaluate(Kr_1_1::SmartPtr<const ScannerParam>(record.get()));
    ASSERT_EQ(expected->getAttrValue<int32_t>(46), 0);

    ASSERT_EQ(s.scan->handleNewCalib(record.get()), 0);
    const auto now = s.scan->getScannerParam();
    const AttrContainer& incl = *now->getContainer(ScannerParam::INCLINOMETER_FIELD);
    EXPECT_EQ(incl.getAttrValue<int32_t>(46), 0);
    EXPECT_EQ(incl.getAttrValue<double>(26), 1.2);
    // Equality without tolerance, since the same samples and the same record go through the same
    // evaluation.
    for (uint32_t i : {7u, 9u, 45u})
        EXPECT_EQ(incl.getAttrValue<double>(i), expected->getAttrValue<double>(i)) << i;
    const auto axis = incl.getAttrValue<Kr_1_1::Vec3d<double>>(44);
    const auto expectedAxis = expected->getAttrValue<Kr_1_1::Vec3d<double>>(44);
    EXPECT_EQ(axis.x, expectedAxis.x);
    EXPECT_EQ(axis.y, expectedAxis.y);
    // The result must reach the status view of the record too, not just the inclinometer field.
    const ScannerStatus status(testsupport::recordOf(*s.scan));
    EXPECT_EQ(status.getAngle(), expected->getAttrValue<double>(45));
    EXPECT_EQ(status.getAxis().x, expectedAxis.x);
    // The tilt moved with the scale: about sin(tilt) * 1.1 / 1.2 of the truth.
    EXPECT_LT(expected->getAttrValue<double>(7), s.samples.truth().tilt);
}

TEST(InclinometerHooks, ALatitudeChangeOnAStoredScanRescalesTheTilt)
{
    Hooks hooks;
    // This scan has no samples to evaluate again, so the stored tilt itself has to be converted.
    const auto scan = testsupport::countingScan();
    {
        // Sets the starting state directly, a tilt of 0.1 at latitude 47, without going through
        // the handling under test.
        const SmartPtr<ScannerParam> r = testsupport::recordOf(*scan);
        r->getContainer(ScannerParam::INCLINOMETER_FIELD)->set<double>(7, 0.1);
        r->getContainer(ScannerParam::INCLINOMETER_FIELD)->set<double>(53, 47.0);
        scan->setScannerParam(SmartPtr<const ScannerParam>(r.get()));
    }
    const SmartPtr<ScannerParam> r = testsupport::recordOf(*scan);
    r->getContainer(ScannerParam::INCLINOMETER_FIELD)->set<double>(53, 10.0);
    ASSERT_EQ(scan->handleNewCalib(r.get()), 0);
    const double gOld = InclinationDataEvaluatorBase::localG(47.0, 0.0);
    const double gNew = InclinationDataEvaluatorBase::localG(10.0, 0.0);
    const AttrContainer& incl = *scan->getScannerParam()->getContainer(ScannerParam::INCLINOMETER_FIELD);
    // Sine of the tilt times gravity stays constant. Gravity is weaker at latitude 10 than at 47,
    // so the tilt comes out slightly above 0.1.
    EXPECT_DOUBLE_EQ(incl.getAttrValue<double>(7), std::asin(std::sin(0.1) * gOld / gNew));
    EXPECT_EQ(incl.getAttrValue<double>(53), 10.0);
}

TEST(InclinometerHooks, RemovalLeavesForeignHooks)
{
    // The plain scope and not Hooks, since this test installs and removes the hooks itself.
    ScopedLoadExtensions scope{loadExtensions()};
    installInclinometerHooks();
    LoadExtensions e = loadExtensions();
    // Replaces one of the installed hooks by a foreign one, with a constant result that can be
    // recognised afterwards.
    e.localGravity = [](double, double) { return 1.0; };
    setLoadExtensions(e);
    removeInclinometerHooks();
    const LoadExtensions after = loadExtensions();
    // Removal has to look at the hooks one by one: clearing the whole set would also drop the
    // foreign gravity.
    EXPECT_FALSE(after.inclinationProcessor);
    EXPECT_FALSE(after.reevaluateInclinometer);
    ASSERT_TRUE(after.localGravity);
    EXPECT_EQ(after.localGravity(0, 0), 1.0);
}

} // namespace
} // namespace Tz
