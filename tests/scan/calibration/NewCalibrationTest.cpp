// New scanner parameters for a scan: which changes unload, reload, copy or refuse, the
// distance calibration a raw scan reloads with, the row table of a changed trigger offset,
// the tilt for a new latitude, and the run deferred to a functor thread.
#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "calib/distance/ScanHalfDisplCompensation.h"
#include "host/model/AllocMain.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerViews.h"
#include "host/services/FunctorThread.h"
#include "host/testkit/LogCapture.h"
#include "scan/LoadExtensions.h"
#include "support/CalibrationScans.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::countingScan;
using testsupport::CountingScan;
using testsupport::recordOf;
using Kr_1_1::SmartPtr;

// Edits a record taken from a scan, hands it to handleNewCalib and checks what became of the scan.
// The record is separate from the scan's own, so an attribute set through this helper has no
// effect until the call. The tests tell the outcomes apart by the status, by the counters for
// loads and unloads, by whether the calibration objects are still the same ones, and by the values
// in the scan's record. The raw and cartesian flags of the counting scan steer which way a change
// takes, and replaced load extensions stand in for gravity and inclinometer evaluation.
AttrContainer& field(const SmartPtr<ScannerParam>& r, uint32_t index) { return *r->getContainer(index); }

TEST(NewCalibration, NothingChangedChangesNothing)
{
    const auto s = countingScan();
    const SmartPtr<ScannerParam> same = recordOf(*s);
    // Kept for its address: a calibration that was exchanged, even for one with equal values,
    // would show.
    const Scan2DataDistCalib* before = s->getDistCalib().get();
    EXPECT_EQ(s->handleNewCalib(same.get()), 0);
    EXPECT_EQ(s->loadCalibs, 0);
    EXPECT_EQ(s->unloads, 0);
    EXPECT_EQ(s->loads, 0);
    EXPECT_EQ(s->getDistCalib().get(), before);
    EXPECT_FALSE(s->isModifiedInfo());
    // A missing record is refused with 27, the status that a loading scan gives as well.
    EXPECT_EQ(s->handleNewCalib(nullptr), 27);
}

// A change of compensation data alone is a distance change: the new calibration holds it.
TEST(NewCalibration, CompensationDataAloneIsADistanceChange)
{
    const auto s = countingScan();
    const SmartPtr<ScannerParam> r = recordOf(*s);
    // The distance offset is left alone, so the new calibration object can come from the
    // compensation data alone.
    field(r, ScannerParam::SENSOR_FIELD).set<std::vector<double>>(281, {0.001});
    const Scan2DataDistCalib* before = s->getDistCalib().get();
    ASSERT_EQ(s->handleNewCalib(r.get()), 0);
    ASSERT_NE(s->getDistCalib().get(), before);
    const auto half = s->getDistCalib()->getCompensation(CompensationBase::SCAN_HALF_DISPL_COMPENSATION);
    // The kind is asserted before the static_cast below, which checks nothing itself.
    ASSERT_TRUE(half && half->isKindOf(ScanHalfDisplCompensation::Class()));
    EXPECT_EQ(static_cast<const ScanHalfDisplCompensation&>(*half).getDistancePart(true)->getValues(),
              std::vector<double>{0.001});

    // Another phase-1 table selected: the record gets it as the active table and value.
    const SmartPtr<ScannerParam> p = recordOf(*s);
    AttrContainer& sensor = field(p, ScannerParam::SENSOR_FIELD);
    const CompensationBase::Table alternative{{0, 0.002}, {1000, 0.001}};
    // The alternative table and its value 6 go into 196 and 202, and the flag in 110 selects them.
    sensor.set<CompensationBase::Table>(196, alternative);
    sensor.set<bool>(110, true);
    sensor.set<int32_t>(202, 6);
    ASSERT_EQ(s->handleNewCalib(p.get()), 0);
    // The call writes into the record it was given: 203 takes the table from 196, and 209 the 6
    // from 202. A caller must expect its record to come back changed.
    EXPECT_EQ(sensor.getAttrValue<CompensationBase::Table>(203), alternative);
    EXPECT_EQ(sensor.getAttrValue<int32_t>(209), 6);
    // The selection has to arrive in the calibration as well, not just in the record.
    const auto phase1 = s->getDistCalib()->getCompensation(CompensationBase::REFL_BASED_PHASE1_DIST_COMPENSATION);
    ASSERT_TRUE(phase1 && phase1->isKindOf(ReflBasedPhase1DistCompensation::Class()));
    EXPECT_EQ(static_cast<const ReflBasedPhase1DistCompensation&>(*phase1).getActiveTable(), alternative);
}

TEST(NewCalibration, ACameraChangeIsCopiedWithoutReload)
{
    const auto s = countingScan();
    // Cleared first, so the flag found set below comes from the call.
    s->setModifiedInfo(false);
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::CAMERA_FIELD).set<int32_t>(47, 3);
    field(r, ScannerParam::CAMERA_FIELD).set<double>(15, 0.25);
    const Scan2DataDistCalib* before = s->getDistCalib().get();
    EXPECT_EQ(s->handleNewCalib(r.get()), 0);
    const AttrContainer& camera = *s->getScannerParam()->getContainer(ScannerParam::CAMERA_FIELD);
    EXPECT_EQ(camera.getAttrValue<int32_t>(47), 3);
    EXPECT_EQ(camera.getAttrValue<double>(15), 0.25);
    EXPECT_TRUE(s->isModifiedInfo());
    // No unload, no load, valid points and the same distance calibration object together show that
    // the values were just copied over.
    EXPECT_EQ(s->unloads, 0);
    EXPECT_EQ(s->loads, 0);
    EXPECT_TRUE(s->hasValidData());
    EXPECT_EQ(s->getDistCalib().get(), before);
}

TEST(NewCalibration, EncoderAttributesAreCopied)
{
    const struct {
        uint32_t field, attr;
        // Held as double for all cases; attribute 24 is stored as a double and the others as
        // int32_t, so the value is converted where it is set and where it is read.
        double value;
    } cases[] = {{4, 32, 2}, {4, 16, 20000}, {4, 24, 1e-4}, {3, 38, 7}, {3, 16, 262144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.field << ":" << c.attr);
        // A fresh scan for each case, so that one change does not carry over into the next.
        const auto s = countingScan();
        // Distances: the points stay loaded and so does the calibration.
        s->cartesian = false;
        // A SmartPtr and not a bare address: it keeps the object alive, so the identity check
        // after the call is sound.
        const SmartPtr<Scan2DataCalib> calib = s->getCalib();
        ASSERT_TRUE(calib);
        // A column whose angle came from its encoder index.
        calib->setHorAngleAndIndex(3, Kr_1_1::SVec2d<double>(1.0, 0.0), Kr_1_1::SVec2d<double>(131072.0, 0.0), 1);
        const SmartPtr<ScannerParam> r = recordOf(*s);
        // The type set here has to match the type read back below.
        if (c.attr == 24)
            field(r, c.field).set<double>(c.attr, c.value);
        else
            field(r, c.field).set<int32_t>(c.attr, static_cast<int32_t>(c.value));
        EXPECT_EQ(s->handleNewCalib(r.get()), 0);
        const AttrContainer& own = *s->getScannerParam()->getContainer(c.field);
        if (c.attr == 24) {
            EXPECT_EQ(own.getAttrValue<double>(c.attr), c.value);
        } else {
            EXPECT_EQ(own.getAttrValue<int32_t>(c.attr), static_cast<int32_t>(c.value));
        }
        EXPECT_TRUE(s->isModifiedInfo());
        // The angles follow the encoder indices: half the steps per turn, twice the angle.
        const SmartPtr<Scan2DataCalib> now = s->getCalib();
        ASSERT_TRUE(now);
        // The angular calibration is updated in place and not exchanged, so others that hold it
        // see the new angles.
        ASSERT_EQ(now.get(), calib.get());
        // The encoder attributes (not the trigger offset, which the angle model carries) make
        // the angles follow the encoder indices.
        const EncoderAngleMappers mappers{SmartPtr<const ScannerHW>(s->hardware.get())};
        // Column 3 was given the angle 1.0 together with index 131072. The expected angle is
        // computed from that index with the scan's hardware after the change, so a column left at
        // 1.0 would fail.
        if (c.attr != 24) {
            EXPECT_NEAR(now->getHorAngle(3).x, mappers.getHorAngleCoverter()->angleFromEncoderIndex(131072.0), 1e-12);
        }
        if (c.field == 3 && c.attr == 16) {
            // Half the steps per turn: the index lies half a turn on.
            EXPECT_NEAR(now->getHorAngle(3).x, std::numbers::pi + 1e-4, 1e-3);
        }
    }
}

TEST(NewCalibration, RefusalsAndTheLoadingScan)
{
    const auto s = countingScan();
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::SENSOR_FIELD).set<double>(138, 0.005);
    // Edited Cartesian points would be discarded.
    s->setModifiedData(true);
    // Marks the edits as more than the work of a calibration. Reloading would lose them, hence the
    // refusal with 39.
    s->setModifiedByCalibOnly(false);
    const Scan2DataDistCalib* before = s->getDistCalib().get();
    EXPECT_EQ(s->handleNewCalib(r.get()), 39);
    // A refusal comes before anything is touched: same calibration, no unload, points still valid.
    EXPECT_EQ(s->getDistCalib().get(), before);
    EXPECT_EQ(s->unloads, 0);
    EXPECT_TRUE(s->hasValidData());
    // While it loads: 27, nothing changed.
    s->setModifiedData(false);
    // The edit flag was cleared just before, so the 27 is due to the loading state and not to the
    // edits.
    s->setLoading(true);
    EXPECT_EQ(s->handleNewCalib(r.get()), 27);
    s->setLoading(false);
    EXPECT_EQ(s->getDistCalib().get(), before);
    // The change itself is applied otherwise: unload, reload with the new calibration.
    EXPECT_EQ(s->handleNewCalib(r.get()), 0);
    // Exactly one of each, counted over the whole test, so the two refused calls contributed
    // nothing.
    EXPECT_EQ(s->unloads, 1);
    EXPECT_EQ(s->loads, 1);
    EXPECT_NEAR(s->getDistCalib()->getDistOffset(), 0.005, 1e-12);
    // After the reload the change counts as made by the calibration, the opposite of the state
    // that led to the 39 above.
    EXPECT_TRUE(s->isModifiedByCalibOnly());
}

TEST(NewCalibration, AHostObjectThatDoesNotReloadGives27)
{
    const auto s = countingScan();
    SmartPtr<PtSetObject> object(new PtSetObject);
    object->setPointSet(SmartPtr<PointSet>(s.get()));
    int reloads = 0;
    // The hook is global and captures locals of this test by reference, so it has to be taken out
    // again before the test ends.
    host::setScanReloadHook([&](PtSetObject&) {
        ++reloads;
        return false;
    });
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::SENSOR_FIELD).set<double>(138, 0.005);
    // The status reports the failed reload, but the unload has already happened by then: 27 here
    // does not mean that the scan is unchanged, as it does for a loading scan.
    EXPECT_EQ(s->handleNewCalib(r.get()), 27);
    EXPECT_GE(reloads, 1);
    EXPECT_EQ(s->unloads, 1);
    // A host that reloads: 0.
    host::setScanReloadHook([&](PtSetObject&) { return s->loadData(0) == 0; });
    // Another offset than before, so there is still a change to handle whatever the failed attempt
    // left in the scan.
    field(r, ScannerParam::SENSOR_FIELD).set<double>(138, 0.007);
    EXPECT_EQ(s->handleNewCalib(r.get()), 0);
    EXPECT_TRUE(s->hasValidData());
    // Takes out the hook that refers to this test's scan, before that scan goes out of scope.
    host::setScanReloadHook(nullptr);
    object->setPointSet(nullptr);
}

TEST(NewCalibration, TheRowTableFollowsAChangedTriggerOffset)
{
    // Below 5e-9 the offset counts as unchanged; above it the table follows the converter of
    // the new offset: in place, or rebuilt from new first rows when a raw scan reloads.
    const struct {
        // Added to the scan's trigger offset of 0.001.
        double shift;
        bool raw;
        // Changes the distance offset too, which makes the raw scan reload and not just adjust its
        // table.
        bool distanceToo;
        // Whether the row table is expected to differ afterwards.
        bool changed;
        // Whether new first rows are expected; otherwise the calibration object must stay the same
        // one.
        bool rebuilt;
    } cases[] = {{4e-9, false, false, false, false},
                 {2e-8, false, false, true, false},
                 {2e-8, true, false, true, false},
                 {2e-3, true, true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shift << " raw " << c.raw << " distance " << c.distanceToo);
        const auto s = countingScan(RecordBuilder::v6().triggerOffset(0.001));
        s->raw = c.raw;
        s->cartesian = false;
        const SmartPtr<Scan2DataCalib> calib = s->getCalib();
        ASSERT_TRUE(calib && calib->getRowAngles());
        // A copy of the table and not a pointer: an update in place would change the old values
        // too, and the comparison below would find no difference.
        const RowAngleConverterStorage before = *calib->getRowAngles();
        const uint32_t firstRow = s->hardware->getEncoderIndexOfFirstRow(0);
        const SmartPtr<ScannerParam> r = recordOf(*s);
        // In the last case 0.001 + 2e-3 gives 0.003.
        field(r, ScannerParam::MIRROR_FIELD).set<double>(24, 0.001 + c.shift);
        if (c.distanceToo)
            field(r, ScannerParam::SENSOR_FIELD).set<double>(138, 0.005);
        ASSERT_EQ(s->handleNewCalib(r.get()), 0);
        const SmartPtr<Scan2DataCalib> now = s->getCalib();
        ASSERT_TRUE(now && now->getRowAngles());
        const RowAngleConverterStorage& after = *now->getRowAngles();
        // The numbers of rows must agree before the same row is compared in both tables.
        ASSERT_EQ(after.getNumberOfRows(FIRST_SCAN_HALF), before.getNumberOfRows(FIRST_SCAN_HALF));
        // One entry stands for the table. The exact comparison works in both directions: for the
        // shift of 4e-9 the entry must be identical, for the larger ones it must differ.
        EXPECT_EQ(after.getTableEntryFromRow(FIRST_SCAN_HALF, 2) != before.getTableEntryFromRow(FIRST_SCAN_HALF, 2),
                  c.changed);
        if (!c.rebuilt) {
            EXPECT_EQ(now.get(), calib.get());
        }
        // Rebuilt: the first rows of the new offset, in the scan's record too.
        uint32_t expected[2] = {firstRow, 0};
        if (c.rebuilt) {
            // The expected first rows are derived from the edited record with the new offset,
            // independently of what the scan stored.
            const EncoderAngleMappers mappers{SmartPtr<const ScannerHW>(new ScannerHW(r))};
            const auto converter = mappers.getRowToTheta();
            ScanAreaEvaluation::computeIndecesOfFirstRows(converter->getEncoderAngleMapper(), converter->getSubsampling(),
                                                          0.001 + c.shift, expected, true);
            // Makes sure the shift is large enough to move the first row; otherwise the check
            // after it would pass without a rebuild.
            EXPECT_NE(expected[0], firstRow);
        }
        EXPECT_EQ(s->hardware->getEncoderIndexOfFirstRow(0), expected[0]);
        // Holds for the smallest shift too. 4e-9 is too little to touch the table, yet the offset
        // is stored: the tolerance of 1e-15 is far below it.
        EXPECT_NEAR(s->hardware->getTriggerOffset(), 0.001 + c.shift, 1e-15);
    }
}

TEST(NewCalibration, ANewLatitudeRescalesTheTilt)
{
    // The lambda runs at once: it takes the current hooks and replaces one, so the others stay in
    // force.
    ScopedLoadExtensions hooks([] {
        LoadExtensions e = loadExtensions();
        // The gravity is the latitude itself: the sine of the tilt scales by old / new.
        e.localGravity = [](double latitude, double) { return latitude; };
        return e;
    }());
    constexpr double PI = std::numbers::pi;
    // Latitude 45 becomes 10, so the sine grows by 4.5. For 0.2 that is 4.5 * 0.199 = 0.894, about
    // 1.106 rad. For 0.3 it is 1.33, beyond a sine, and the result stops at a right angle; -0.3
    // does so on the negative side. For 3.0, already past the right angle, the sine becomes 0.635
    // and the result is PI - 0.688, about 2.453, so the tilt stays on its side.
    const struct {
        double angle, expected;
    } cases[] = {{0.2, std::asin(4.5 * std::sin(0.2))},
                 {0.3, PI / 2},
                 {3.0, PI - std::asin(4.5 * std::sin(3.0))},
                 {-0.3, -PI / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const auto s = countingScan();
        {
            // Gives the scan its old latitude and tilt directly, so that the call below sees a
            // change of latitude alone.
            const SmartPtr<ScannerParam> own = recordOf(*s);
            field(own, ScannerParam::INCLINOMETER_FIELD).set<double>(53, 45.0);
            field(own, ScannerParam::INCLINOMETER_FIELD).set<double>(7, c.angle);
            s->setScannerParam(SmartPtr<const ScannerParam>(own.get()));
        }
        const SmartPtr<ScannerParam> r = recordOf(*s);
        field(r, ScannerParam::INCLINOMETER_FIELD).set<double>(53, 10.0);
        ASSERT_EQ(s->handleNewCalib(r.get()), 0);
        const AttrContainer& incl = *s->getScannerParam()->getContainer(ScannerParam::INCLINOMETER_FIELD);
        EXPECT_NEAR(incl.getAttrValue<double>(7), c.expected, 1e-12);
        EXPECT_EQ(incl.getAttrValue<double>(53), 10.0);
        // The status view must follow the inclinometer field, or the two would disagree about the
        // tilt.
        EXPECT_NEAR(ScannerStatus(s->getScannerParam()).getAngle(), c.expected, 1e-12);
        EXPECT_EQ(s->unloads, 0);
    }
    // Without a gravity model: one warning, the angle stays.
    LoadExtensions none = loadExtensions();
    none.localGravity = nullptr;
    // Laid over the first scope and destroyed before it, so the hooks are put back in reverse
    // order.
    ScopedLoadExtensions without(none);
    const auto s = countingScan();
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::INCLINOMETER_FIELD).set<double>(53, 10.0);
    // Started right before the call, so that the count covers this call alone.
    host::testkit::LogCapture log;
    // A missing gravity model is no failure: the status is still 0, and the log alone tells of it.
    EXPECT_EQ(s->handleNewCalib(r.get()), 0);
    EXPECT_EQ(log.count(host::log::Warning), 1u);
}

TEST(NewCalibration, ARawScansInclinometerIsEvaluatedAgain)
{
    int calls = 0;
    // Captured by reference, so the test can later switch the installed hook to giving no result.
    bool answer = true;
    ScopedLoadExtensions hooks([&] {
        LoadExtensions e = loadExtensions();
        e.reevaluateInclinometer = [&](const SmartPtr<const ScannerParam>& record, const SmartPtr<Scan2DataBase>&) {
            ++calls;
            // The hook must be given the new record: the 0.5 is not in the scan's own yet.
            EXPECT_EQ(record->getContainer(ScannerParam::INCLINOMETER_FIELD)->getAttrValue<double>(26), 0.5);
            if (!answer)
                return SmartPtr<AttrContainer>();
            // The record is const, so the answer is a duplicate of its field with the results
            // added.
            SmartPtr<AttrContainer> f(static_cast<AttrContainer*>(
                record->getContainer(ScannerParam::INCLINOMETER_FIELD)->duplicate()));
            // Results that cannot come from the record, so finding them in the scan shows that the
            // hook's answer was used.
            f->set<double>(45, 0.0125);
            f->set<Kr_1_1::Vec3d<double>>(44, Kr_1_1::Vec3d<double>(0.6, 0.8, 0.0));
            return f;
        };
        return e;
    }());
    const auto s = countingScan();
    // Evaluating again needs raw data; the end of the test clears this flag to show the other
    // case.
    s->raw = true;
    s->cartesian = false;
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::INCLINOMETER_FIELD).set<double>(26, 0.5);
    ASSERT_EQ(s->handleNewCalib(r.get()), 0);
    EXPECT_EQ(calls, 1);
    const AttrContainer& incl = *s->getScannerParam()->getContainer(ScannerParam::INCLINOMETER_FIELD);
    EXPECT_EQ(incl.getAttrValue<double>(26), 0.5);
    EXPECT_EQ(incl.getAttrValue<double>(45), 0.0125);
    const ScannerStatus status(s->getScannerParam());
    // The angle and axis from the hook's field must also be carried into the status.
    EXPECT_EQ(status.getAngle(), 0.0125);
    EXPECT_EQ(status.getAxis(), Kr_1_1::Vec3d<double>(0.6, 0.8, 0.0));
    // Not evaluated (no answer, or no raw data): the scan's inclinometer stays.
    answer = false;
    // Attribute 26 keeps its 0.5 in this record, so the check inside the hook holds for the second
    // call too.
    field(r, ScannerParam::INCLINOMETER_FIELD).set<double>(27, 0.25);
    ASSERT_EQ(s->handleNewCalib(r.get()), 0);
    EXPECT_EQ(calls, 2);
    // The call answers 0 although the new value was not taken over. A caller cannot learn from the
    // status that the inclinometer was left out.
    EXPECT_NE(s->getScannerParam()->getContainer(ScannerParam::INCLINOMETER_FIELD)->getAttrValue<double>(27), 0.25);
    s->raw = false;
    field(r, ScannerParam::INCLINOMETER_FIELD).set<double>(27, 0.75);
    ASSERT_EQ(s->handleNewCalib(r.get()), 0);
    // Still 2: without raw data the hook is not even asked.
    EXPECT_EQ(calls, 2);
}

TEST(NewCalibration, InsideAnEnclosingHoldItRunsLater)
{
    const auto s = countingScan();
    const SmartPtr<ScannerParam> r = recordOf(*s);
    field(r, ScannerParam::CAMERA_FIELD).set<int32_t>(47, 5);
    // In place before the call, since the message is logged while the call hands its work over.
    host::testkit::LogCapture log;
    {
        AllocMain enclosing(false);
        // Here 0 means that the work was accepted, not that it is done, as the next check shows.
        EXPECT_EQ(s->handleNewCalib(r.get()), 0);
        EXPECT_NE(s->getScannerParam()->getContainer(ScannerParam::CAMERA_FIELD)->getAttrValue<int32_t>(47), 5);
        ASSERT_GE(log.count(host::log::Trace), 1u);
        // The message has the functor's name between its fixed start and end, so the two parts are
        // looked for separately.
        const auto spawned = log.find(Kr_1_1::String(L"Spawning Functor "));
        ASSERT_TRUE(spawned);
        EXPECT_EQ(spawned->level, host::log::Trace);
        EXPECT_NE(spawned->text.find(Kr_1_1::String(L" to new thread.")), std::wstring::npos);
    }
    // Waits after the block, where the enclosing hold has ended. Reading the value without the
    // wait would race with the functor thread.
    ASSERT_TRUE(host::functorThreadsIdle(20.0));
    EXPECT_EQ(s->getScannerParam()->getContainer(ScannerParam::CAMERA_FIELD)->getAttrValue<int32_t>(47), 5);
}

// A raw scan reloads with the new distance calibration: every distance moves by the new offset.
TEST(NewCalibration, ARawScanReloadsWithTheNewDistanceCalibration)
{
    // Declared before the scan and so removed after it: the reload reads the folder's files a
    // second time.
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 20;
    o.pointsPerHalfLine = 40;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    const SmartPtr<Scan2DataBase> scan = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(scan->loadData(0), 0);
    const Scan2DataDistCalib* before = scan->getDistCalib().get();
    const SmartPtr<ScannerParam> r = recordOf(*scan);
    AttrContainer& sensor = field(r, ScannerParam::SENSOR_FIELD);
    // Added to the offset the record already has, so the distances move by 0.005 whatever that
    // offset is.
    sensor.set<double>(138, sensor.getAttrValue<double>(138) + 0.005);
    ASSERT_EQ(scan->handleNewCalib(r.get()), 0);
    const SmartPtr<Scan2DataDistCalib> now = scan->getDistCalib();
    ASSERT_TRUE(now);
    EXPECT_NE(now.get(), before);
    // The new distance calibration must be tied to the angular calibration the scan uses now, not
    // to one from before the reload.
    EXPECT_EQ(now->getAngularCalib().get(), scan->getCalib().get());
    EXPECT_TRUE(scan->hasValidData());
    int checked = 0;
    for (int row = 0; row < f.rows; ++row)
        for (int col = 0; col < f.cols; ++col) {
            const kelvo::test::FixtureCell& cell = f.cell(row, col);
            // Cells without a measured distance have nothing to move and are left out.
            if (!cell.written || cell.distance == 0.0)
                continue;
            ++checked;
            // The tolerance is 500 times smaller than the shift, so a point that kept its old
            // distance fails clearly.
            ASSERT_NEAR(scan->getDistance(row, col), cell.distance + 0.005, 1e-5) << row << " " << col;
        }
    // Guards the loop above, which would also pass if it had skipped nearly all the cells.
    EXPECT_GT(checked, 100);
}

} // namespace
} // namespace Tz
