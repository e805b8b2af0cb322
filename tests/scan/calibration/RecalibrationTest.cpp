// Points recalibrated in place: the recalibration visitor, the set-point offset calibration
// of a scan, stored Cartesian points for new angles, and the trigger offset of a row shift.
#include "calib/distance/DistBasedDistCompensation.h"
#include "host/base/Clock.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/Selections.h"
#include "host/testkit/SkipControl.h"
#include "scan/calibration/DistanceCalibrationVisitor.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataR2.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/AnalyticCalib.h"
#include "support/AngularRecords.h"
#include "support/AngularReference.h"
#include "support/DistanceRecords.h"
#include "synthetic/SceneScan.h"

#include "support/CalibrationScans.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using Kr_1_1::SmartPtr;
using Pt = Scan2DataBase::ScanPt;
using testsupport::AnalyticCalib;
using testsupport::calibratedScan;
using testsupport::countingScan;

// The coordinates are widened to double before squaring, so the comparisons at 1e-5 are not
// blurred by float products.
double length(const Pt& p) { return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z); }

// The grey value change of a signal scaled by s: 2048 x 0.02 x 20 / (2.5 ln 10) ln s with the
// calibration's default constants.
double greyOfScale(double s) { return 2048.0 * 0.02 * 20.0 / (2.5 * std::numbers::ln10) * std::log(s); }

// Flag 1 is set for every version, so the version alone decides how the two calibrations of a
// visitor differ in their treatment of the grey value.
SmartPtr<Scan2DataDistCalib> intensityCalib(int version, double reference)
{
    kelvo::test::DistanceValues v;
    v.calibVersion = version;
    v.calibFlags = 1;
    v.intensityReference = reference;
    SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
    d->adjustParamTo(SmartPtr<const ScannerParam>(kelvo::test::phaseShiftRecord(v).get()));
    return d;
}

// ---- the recalibration visitor -----------------------------------------------------------------

TEST(DistanceCalibrationVisitor, TheSameCalibrationKeepsEveryPoint)
{
    // The second size is half the number of columns, so this is 40 x 60 points. The point at row
    // 5, column 7 gets distance 0 and so has a null position.
    auto c = calibratedScan<Scan2DataXYZ>(40, 30, [](int r, int col) { return r == 5 && col == 7 ? 0.0 : 3.0 + 0.05 * r + 0.02 * col; });
    const SmartPtr<Scan2DataXYZ>& s = c.scan;
    // One coloured point among reflection points, to see what the visitor makes of a colour.
    s->setColor(9, 11, Scan2DataBase::Color(200, 100, 50, 1));
    std::vector<Pt> before;
    // The visitor rewrites the points in place, so the comparison needs copies taken beforehand,
    // row by row.
    for (int r = 0; r < c.rows(); ++r)
        for (int col = 0; col < c.cols(); ++col)
            before.push_back(s->getScanPt(r, col));
    const SmartPtr<Scan2DataDistCalib> d = s->getDistCalib();
    // With the same calibration as old and new, taking the corrections out and putting them in
    // again must cancel.
    DistanceCalibrationVisitor v(SmartPtr<Scan2DataBase>(s.get()), d, d);
    ASSERT_TRUE(v.hasAngularCalib());
    ASSERT_EQ(s->runVisitor(v, 16), 0);
    EXPECT_EQ(v.visited(), static_cast<uint64_t>(c.rows() * c.cols()));
    for (int r = 0; r < c.rows(); ++r)
        for (int col = 0; col < c.cols(); ++col) {
            const Pt& a = before[static_cast<size_t>(r * c.cols() + col)];
            const Pt b = s->getScanPt(r, col);
            // A null point has to stay null. The continue also keeps its zero length out of the
            // divisions below.
            if (a.isNullPosition()) {
                ASSERT_TRUE(b.isNullPosition());
                continue;
            }
            // Distance and direction are compared separately: the length within 1e-5, the unit
            // vector within 1e-6. An error in one is then not hidden by the other.
            const double la = length(a), lb = length(b);
            ASSERT_NEAR(lb, la, 1e-5) << r << " " << col;
            ASSERT_NEAR(b.x / lb, a.x / la, 1e-6);
            ASSERT_NEAR(b.y / lb, a.y / la, 1e-6);
            ASSERT_NEAR(b.z / lb, a.z / la, 1e-6);
        }
    // The coloured point comes back as a reflection point of its reflection.
    const Pt coloured = s->getScanPt(9, 11);
    EXPECT_FALSE(coloured.color.hasColor());
    // Red and blue make the reflection, green does not count: (200 + 50) x 8 = 2000.
    EXPECT_EQ(coloured.color.rawReflectance(), (200 + 50) * 8);
}

TEST(DistanceCalibrationVisitor, AnOldCalibrationKeepsItsGreyValue)
{
    // The distances run from 12.0 m to 17.8 m, all beyond the reference of 10 m, so the intensity
    // compensation acts on every point.
    auto c = calibratedScan<Scan2DataXYZ>(20, 20, [](int r, int col) { return 12.0 + 0.1 * r + 0.1 * col; });
    const SmartPtr<Scan2DataXYZ>& s = c.scan;
    for (int r = 0; r < c.rows(); ++r)
        for (int col = 0; col < c.cols(); ++col)
            s->setReflection(s->hitTest(static_cast<long>(r), static_cast<long>(col)), 1500);
    // Version 2 stored the grey value unchanged: it goes to the new calibration as it is, which
    // adds its intensity compensation. Version 4 took it back out first: no change.
    for (int oldVersion : {2, 4}) {
        SCOPED_TRACE(oldVersion);
        // Each version gets a fresh scan, because the visitor overwrites the grey values and a
        // second run would start from the results of the first.
        auto copy = calibratedScan<Scan2DataXYZ>(20, 20, [](int r, int col) { return 12.0 + 0.1 * r + 0.1 * col; });
        for (int r = 0; r < copy.rows(); ++r)
            for (int col = 0; col < copy.cols(); ++col)
                copy.scan->setReflection(copy.scan->hitTest(static_cast<long>(r), static_cast<long>(col)), 1500);
        // The new calibration has version 4 in both runs; only the old one changes.
        DistanceCalibrationVisitor v(SmartPtr<Scan2DataBase>(copy.scan.get()), intensityCalib(oldVersion, 10.0),
                                     intensityCalib(4, 10.0));
        ASSERT_EQ(copy.scan->runVisitor(v, 16), 0);
        for (int r = 0; r < copy.rows(); r += 3)
            for (int col = 0; col < copy.cols(); col += 3) {
                const Pt p = copy.scan->getScanPt(r, col);
                const double d = length(p);
                // At 12 m the signal scale is 1.2 squared, 1.44, and greyOfScale gives about 51.9,
                // so a version 2 point goes from 1500 to about 1552. The tolerance of 1 leaves
                // room for storing whole grey values.
                const double expected = oldVersion == 2 ? 1500.0 + greyOfScale((d / 10.0) * (d / 10.0)) : 1500.0;
                ASSERT_NEAR(p.color.rawReflectance(), expected, 1.0) << r << " " << col;
            }
    }
    // No new calibration: nothing rewritten.
    DistanceCalibrationVisitor none(SmartPtr<Scan2DataBase>(s.get()), s->getDistCalib(), nullptr);
    // A visitor without a new calibration already reports that it cannot place points, so it is
    // not run here.
    EXPECT_FALSE(none.hasAngularCalib());
}

// Each call moves the clock 0.3 s on.
class SteppingClock : public host::Clock {
public:
    // Installs itself and remembers the clock it replaces, which the destructor puts back. Two
    // such clocks must therefore end in the reverse order of their creation.
    SteppingClock() : previous_(host::setClock(this)) {}
    ~SteppingClock() override { host::setClock(previous_); }
    host::MonotonicTime monotonic() const override
    {
        // Time passes only through calls, so the test depends on how often the clock is read and
        // not on the speed of the machine. The method is const, hence the mutable time.
        now_ += std::chrono::milliseconds(300);
        return now_;
    }

private:
    // Declared before previous_, so the time is initialised before the constructor installs the
    // clock.
    mutable host::MonotonicTime now_{};
    host::Clock* previous_;
};

TEST(DistanceCalibrationVisitor, GivesTheLockToAWaitingThread)
{
    auto c = calibratedScan<Scan2DataXYZ>(20, 20, [](int r, int col) { return 3.0 + 0.01 * (r + col); });
    const SmartPtr<Scan2DataXYZ>& s = c.scan;
    // This thread holds the points for writing; another one waits to edit them.
    PtDataAccessLock held(s->scan(), PtDataAccess::LOCK_WRITE, 0);
    // The editor's lock ends with the lambda, so the thread finishes as soon as it has been
    // granted the lock once.
    std::thread editor([&] { PtDataAccessLock edit(s->scan(), PtDataAccess::LOCK_EXCLUSIVE, 0); });
    // The visitor gives the lock away only to somebody who waits. Without this loop it could be
    // through before the editor has asked, and the yield count would depend on thread timing.
    while (!s->scan()->hasWaiters())
        std::this_thread::yield();
    {
        // Installed before the visitor is created, so the visitor sees stepped time from its first
        // reading. The inner scope puts the previous clock back before the join.
        SteppingClock clock;
        DistanceCalibrationVisitor v(SmartPtr<Scan2DataBase>(s.get()), s->getDistCalib(), s->getDistCalib());
        ASSERT_EQ(s->runVisitor(v, 16), 0);
        // 800 points: at 256 the clock shows 0.3 s, at 512 0.6 s (given away), at 768 again 0.3 s.
        EXPECT_EQ(v.yieldCount(), 1u);
    }
    // Released before the join: an editor still waiting for the points would otherwise never end,
    // and this thread would wait for it forever.
    held.release();
    editor.join();
}

// ---- the set-point offset calibration ---------------------------------------------------------

class AdjustCalib : public ::testing::Test {
protected:
    // 60 x 80 points from 4.9 m to 5.1 m in millimetre steps, shown by a host object.
    void SetUp() override
    {
        scan = calibratedScan<Scan2DataXYZ>(60, 40, distance);
        object = SmartPtr<PtSetObject>(new PtSetObject);
        object->setPointSet(SmartPtr<PointSet>(scan.scan.get()));
    }
    void TearDown() override { object->setPointSet(nullptr); }
    // The distances run through 201 values, 4.900 to 5.100, and start again: index 200 gives 5.100
    // and index 201 gives 4.900. The 4800 points thus meet each value 23 or 24 times.
    static double distance(int r, int c) { return 4.9 + 0.001 * ((r * 80 + c) % 201); }
    SmartPtr<RectSelection> all() const
    {
        // The selection takes columns before rows, and its end values are exclusive.
        return SmartPtr<RectSelection>(new RectSelection(scan.scan.get(), 0, 0, scan.cols(), scan.rows()));
    }
    std::vector<Pt> points() const
    {
        std::vector<Pt> out;
        for (int r = 0; r < scan.rows(); ++r)
            for (int c = 0; c < scan.cols(); ++c)
                out.push_back(scan.scan->getScanPt(r, c));
        return out;
    }
    testsupport::CalibratedScan<Scan2DataXYZ> scan;
    SmartPtr<PtSetObject> object;
};

TEST_F(AdjustCalib, TheSelectedDistancesTeachTheCalibration)
{
    const Scan2DataDistCalib* before = scan.scan->getDistCalib().get();
    ASSERT_EQ(scan.scan->adjustCalib(all().get(), 0.01), 0);
    const SmartPtr<Scan2DataDistCalib> now = scan.scan->getDistCalib();
    ASSERT_NE(now.get(), before);
    const auto& dist =
        static_cast<const DistBasedDistCompensation&>(*now->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION));
    EXPECT_EQ(dist.getDeltaDistTable().size(), 202u);  // (0, 0) and one entry a millimetre
    int moved = 0;
    for (int r = 0; r < scan.rows(); ++r)
        for (int c = 0; c < scan.cols(); ++c) {
            const double d = distance(r, c);
            // Only the middle of the taught range is checked. About 101 of the 201 steps lie in
            // it, some 2400 points, which is why more than 2000 are expected below.
            if (d < 4.95 || d > 5.05)
                continue;
            ++moved;
            // The offset is subtracted: a point at 5.000 m must end at 4.990 m.
            ASSERT_NEAR(length(scan.scan->getScanPt(r, c)), d - 0.01, 1e-5) << r << " " << c;
        }
    EXPECT_GT(moved, 2000);
    // The scan's record carries the new table.
    EXPECT_EQ(scan.scan->getScannerParam()->getContainer(ScannerParam::SENSOR_FIELD)->getAttrValue<CompensationBase::Table>(149),
              dist.getDeltaDistTable());
}

TEST_F(AdjustCalib, WhatItNeedsAndWhatItRefuses)
{
    // 27 is the answer to each missing need: no selection, an empty selection, and a scan that no
    // host object shows.
    EXPECT_EQ(scan.scan->adjustCalib(nullptr, 0.01), 27);
    RectSelection empty;
    EXPECT_EQ(scan.scan->adjustCalib(&empty, 0.01), 27);
    object->setPointSet(nullptr);
    EXPECT_EQ(scan.scan->adjustCalib(all().get(), 0.01), 27);
    // The object shows the scan again, or the following calls would also end with 27.
    object->setPointSet(SmartPtr<PointSet>(scan.scan.get()));

    // One selected point gives no entry: nothing changes and no bar is shown.
    host::clearProgressCalls();
    const SmartPtr<RectSelection> one(new RectSelection(scan.scan.get(), 3, 3, 4, 4));
    const Scan2DataDistCalib* before = scan.scan->getDistCalib().get();
    // Too few points for an entry is not an error: the call returns 0 and leaves the calibration
    // object in place.
    EXPECT_EQ(scan.scan->adjustCalib(one.get(), 0.01), 0);
    EXPECT_EQ(scan.scan->getDistCalib().get(), before);
    for (const auto& call : host::progressCalls())
        EXPECT_NE(call.op, "open");

    // Without a distance calibration the call also returns 0, and it does not create one.
    scan.scan->unloadDistCalib();
    EXPECT_EQ(scan.scan->adjustCalib(all().get(), 0.01), 0);
    EXPECT_FALSE(scan.scan->getDistCalib());
}

TEST_F(AdjustCalib, ASkippedRunPutsThePointsBack)
{
    // Copies of all points, not only the selected ones, because the recalibration pass runs over
    // the whole scan.
    const std::vector<Pt> before = points();
    const Scan2DataDistCalib* calib = scan.scan->getDistCalib().get();
    // 30 selected points; the progress of the 4800 points reports every 97: the selection's
    // one report and two of the recalibration pass, the third is skipped.
    const SmartPtr<RectSelection> some(new RectSelection(scan.scan.get(), 0, 0, 30, 1));
    {
        // The skip comes at the third report, when part of the points has already been
        // recalibrated, so there is something to put back. The inner scope ends the skipping
        // before the results are read.
        host::testkit::SkipScope skip(3);
        EXPECT_EQ(scan.scan->adjustCalib(some.get(), 0.01), 24);
    }
    // The calibration from before the call must still be the installed one, or it would not fit
    // the restored points.
    EXPECT_EQ(scan.scan->getDistCalib().get(), calib);
    const std::vector<Pt> after = points();
    // The restored distances are compared within a tolerance and not bit for bit.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(length(after[i]), length(before[i]), 1e-5) << i;
}

// A store whose point writes fail with an exception once armed.
class FailingStore : public Scan2DataXYZ {
public:
    using Scan2DataXYZ::setScanPt;
    // Once armed, the write throws before anything is stored, so the point keeps its old value.
    void setScanPt(const SelectItem& item, const ScanPt& p) override
    {
        if (armed)
            throw std::runtime_error("the disk is gone");
        Scan2DataXYZ::setScanPt(item, p);
    }
    // Off at first, so that the scan can be built and filled through the same store.
    bool armed = false;
};

TEST(AdjustCalibFailures, AnExceptionAndAMissingAngularCalibration)
{
    auto c = calibratedScan<FailingStore>(20, 20, [](int r, int col) { return 5.0 + 0.001 * (r + col); });
    SmartPtr<PtSetObject> object(new PtSetObject);
    object->setPointSet(SmartPtr<PointSet>(c.scan.get()));
    const SmartPtr<RectSelection> all(new RectSelection(c.scan.get(), 0, 0, c.cols(), c.rows()));
    c.scan->armed = true;
    // The exception must not leave adjustCalib: it comes back as the return code 32769.
    EXPECT_EQ(c.scan->adjustCalib(all.get(), 0.01), 32769);
    // Disarmed, so that the next call can fail only for want of the angular calibration.
    c.scan->armed = false;
    // Without an angular calibration the points cannot be placed: 165, nothing installed.
    c.scan->unloadCalib();
    // Read after the first failure, so the comparison below covers the second call alone.
    const Scan2DataDistCalib* before = c.scan->getDistCalib().get();
    EXPECT_EQ(c.scan->adjustCalib(all.get(), 0.01), 165);
    EXPECT_EQ(c.scan->getDistCalib().get(), before);
    object->setPointSet(nullptr);
}

// ---- stored points for new angles ---------------------------------------------------------------

SmartPtr<AnalyticCalib> shifted(int rows, int cols, double shift)
{
    // Column angles spread evenly over the full circle, each moved on by the shift in radians.
    // With 360 columns a step is about 0.01745, so a shift of 0.01 is a little more than half a
    // column.
    std::vector<double> phis;
    for (int c = 0; c < cols; ++c)
        phis.push_back(2.0 * std::numbers::pi * c / cols + shift);
    return SmartPtr<AnalyticCalib>(new AnalyticCalib(rows, phis));
}

template <class S>
SmartPtr<S> sceneStore(int rows, int cols, const SmartPtr<AnalyticCalib>& calib)
{
    // The record and the angles are set before the scene is filled, so the points belong to the
    // calibration passed in. Tests can then exchange the calibration while the points still
    // reflect the old one.
    SmartPtr<S> s(new S);
    s->validateData();
    s->setScannerParam(testsupport::sceneRecord(rows, cols));
    s->setCalib(SmartPtr<Scan2DataCalib>(calib.get()));
    testsupport::fillScene(*s);
    return s;
}

TEST(AdjustScanPtsToNewCalib, CartesianPointsTurnWithTheNewAngles)
{
    constexpr int R = 100, C = 360;
    const SmartPtr<AnalyticCalib> previous(new AnalyticCalib(R, C));
    const auto s = sceneStore<Scan2DataXYZ>(R, C, previous);
    // One null point, which has no direction to turn and must stay null.
    s->setDistance(50, 100, 0.0);
    std::vector<Pt> before;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            before.push_back(s->getScanPt(r, c));
    // The new calibration is installed first and the old one handed over as an argument, because
    // the old angles are needed to interpret the stored points.
    s->setCalib(SmartPtr<Scan2DataCalib>(shifted(R, C, 0.01).get()));
    ASSERT_EQ(s->adjustScanPtsToNewCalib(SmartPtr<const Scan2DataCalib>(previous.get())), 0);
    // Larger column angles turn the points the negative way round the z axis, hence -0.01 for a
    // shift of +0.01.
    const Eigen::AngleAxisd turn(-0.01, Eigen::Vector3d::UnitZ());
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const Pt& a = before[static_cast<size_t>(r * C + c)];
            const Pt b = s->getScanPt(r, c);
            if (a.isNullPosition()) {
                ASSERT_TRUE(b.isNullPosition());
                continue;
            }
            const Eigen::Vector3d e = turn * Eigen::Vector3d(a.x, a.y, a.z);
            // The tolerance grows with the distance, as the float coordinates get coarser: 1.1e-5
            // at 10 m.
            const double tol = 1e-6 * (1.0 + e.norm());
            ASSERT_NEAR(b.x, e.x(), tol) << r << " " << c;
            ASSERT_NEAR(b.y, e.y(), tol);
            ASSERT_NEAR(b.z, e.z(), tol);
        }
}

TEST(AdjustScanPtsToNewCalib, DistanceStoresKeepTheirPoints)
{
    const SmartPtr<AnalyticCalib> previous(new AnalyticCalib(10, 20));
    const auto r = sceneStore<Scan2DataR>(10, 20, previous);
    const auto r2 = sceneStore<Scan2DataR2>(10, 20, previous);
    for (Scan2DataBase* s : {static_cast<Scan2DataBase*>(r.get()), static_cast<Scan2DataBase*>(r2.get())}) {
        const SmartPtr<AnalyticCalib> now = shifted(10, 20, 0.01);
        s->setCalib(SmartPtr<Scan2DataCalib>(now.get()));
        // The old calibration counts its raw distance calls. An unchanged count shows that the
        // stores return 0 without working through their points.
        const int rawBefore = previous->rawDistanceCalls.load();
        EXPECT_EQ(s->adjustScanPtsToNewCalib(SmartPtr<const Scan2DataCalib>(previous.get())), 0);
        EXPECT_EQ(previous->rawDistanceCalls.load(), rawBefore);
    }
    // No calibration now, or none before: 165.
    r->setCalib(nullptr);
    EXPECT_EQ(r->adjustScanPtsToNewCalib(SmartPtr<const Scan2DataCalib>(previous.get())), 165);
    const auto x = sceneStore<Scan2DataXYZ>(10, 20, previous);
    EXPECT_EQ(x->adjustScanPtsToNewCalib(nullptr), 165);
}

// Records the threads that compute raw distances.
class ThreadRecordingCalib : public AnalyticCalib {
public:
    using AnalyticCalib::AnalyticCalib;
    // The lock covers only the insertion, so the computation itself can still run in parallel. The
    // set keeps each thread once, however many points it handles.
    double getRawDistance(int row, int col, const Kr_1_1::Vec3d<float>& p) const override
    {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        return AnalyticCalib::getRawDistance(row, col, p);
    }
    mutable std::mutex mutex;
    mutable std::set<std::thread::id> threads;
};

TEST(AdjustScanPtsToNewCalib, ManyColumnsFewThreads)
{
    // Two rows and 5000 columns: a thread for each column would show up at once in the count.
    constexpr int R = 2, C = 5000;
    const SmartPtr<ThreadRecordingCalib> previous(new ThreadRecordingCalib(R, C));
    const auto s = sceneStore<Scan2DataXYZ>(R, C, SmartPtr<AnalyticCalib>(previous.get()));
    s->setCalib(SmartPtr<Scan2DataCalib>(shifted(R, C, 0.01).get()));
    ASSERT_EQ(s->adjustScanPtsToNewCalib(SmartPtr<const Scan2DataCalib>(previous.get())), 0);
    // The set is read without the mutex, once the call has returned. The upper limit allows two
    // threads more than the hardware reports.
    EXPECT_GE(previous->threads.size(), 1u);
    EXPECT_LE(previous->threads.size(), std::thread::hardware_concurrency() + 2);
    EXPECT_FALSE(s->isALoadingThread());
}

// A record whose angle model has sets for 0 and 1480 rpm only.
Kr_1_1::SmartPtr<ScannerParam> twoVelocityRecord(int sensorType, int version)
{
    kelvo::test::AngularRecordValues v;
    for (auto& table : v.tables)
        table = {{1480.0, 5e-4}};
    return kelvo::test::makeAngularRecord(v, RecordBuilder::v6().sensorType(sensorType).calibVersion(version));
}

// The calibration is loaded last, after the scan has the record that describes it.
SmartPtr<testsupport::CountingScan> scanOf(const Kr_1_1::SmartPtr<ScannerParam>& record)
{
    SmartPtr<testsupport::CountingScan> s(new testsupport::CountingScan);
    s->validateData();
    s->setScannerParam(SmartPtr<const ScannerParam>(record.get()));
    s->loadCalib();
    return s;
}

TEST(AdjustScanPtsToNewAngles, RefusalsAndTheReload)
{
    // A fixed seed makes the parameters the same in every run. They also depend on the order of
    // the draws: first at1500, then t.
    std::mt19937_64 rng(5);
    const Scan2DataAnglesTrafo at1500 = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.001, 0.01), 1500.0);
    // The earlier scanner generation: 24, nothing changed.
    const auto old = scanOf(twoVelocityRecord(9, 4));
    EXPECT_EQ(old->adjustScanPtsToNewAngles(at1500), 24);
    // This refusal comes before the version is raised, unlike the next one.
    EXPECT_EQ(old->hardware->getCalibVersion(), 4);
    // Parameters that do not match a set: 24, but version 4 became 5 before.
    const auto refused = scanOf(twoVelocityRecord(10, 4));
    EXPECT_EQ(refused->adjustScanPtsToNewAngles(at1500), 24);
    EXPECT_EQ(refused->hardware->getCalibVersion(), 5);
    // Without data: 34.
    refused->unloadData();
    // The same scan and parameters just gave 24. Now 34 comes instead, so the check for data
    // precedes the matching of the parameters.
    EXPECT_EQ(refused->adjustScanPtsToNewAngles(at1500), 34);

    // One set only: any parameters match. A reload that fails puts the angles and the
    // calibration back.
    const Scan2DataAnglesTrafo t = kelvo::test::makeTrafo(kelvo::test::randomParams(rng, 0.001, 0.01), 0.0);
    const auto single = scanOf(RecordBuilder::v6().size(8, 16).build());
    // A counted reference, so the old calibration stays alive and its address remains valid for
    // both comparisons below.
    const SmartPtr<Scan2DataCalib> previous = single->getCalib();
    const double mirrorBefore = single->hardware->getMirrorAdjustment();
    // Makes the next calibration load fail with 17, a code that the call must hand on unchanged.
    single->calibLoadResult = 17;
    EXPECT_EQ(single->adjustScanPtsToNewAngles(t), 17);
    EXPECT_EQ(single->getCalib().get(), previous.get());
    // Compared exactly, since the old value has to be put back and not computed again.
    EXPECT_EQ(single->hardware->getMirrorAdjustment(), mirrorBefore);
    // A reload that works: the new angles are the scan's.
    single->calibLoadResult = 0;
    EXPECT_EQ(single->adjustScanPtsToNewAngles(t), 0);
    EXPECT_NE(single->getCalib().get(), previous.get());
    EXPECT_NEAR(single->hardware->getMirrorAdjustment(), t[Scan2DataAnglesDataAccess::MirrorTilt], 1e-15);
}

// ---- trigger offset of a row shift ----------------------------------------------------------------

TEST(TriggerOffsetForPixelDiff, ShiftsByRowsOverTheRowRange)
{
    // The row angles span 0.5 - (-0.5) = 1, so the share of the range is directly the amount
    // added: 0.002 + 1.25 = 1.252.
    const auto s = countingScan(RecordBuilder::v6().triggerOffset(0.002).rowAngles(0.5, -0.5));
    // The counting scan has 8 rows: 10 rows are 10 / 8 of the range.
    EXPECT_NEAR(s->getTriggerOffsetForPixelDiff(10), 0.002 + 10.0 / 8.0, 1e-12);
    const auto thousand = [] {
        SmartPtr<testsupport::CountingScan> s(new testsupport::CountingScan);
        s->validateData();
        s->setScannerParam(RecordBuilder::v6().size(1000, 4).triggerOffset(0.002).rowAngles(0.5, -0.5).build());
        return s;
    }();
    // With 1000 rows the same 10 rows are only 0.01 of the range, so 0.002 becomes 0.012.
    EXPECT_NEAR(thousand->getTriggerOffsetForPixelDiff(10), 0.012, 1e-12);
    // Equal row angles make a range of zero, so a shift by rows adds nothing.
    const auto flat = countingScan(RecordBuilder::v6().triggerOffset(0.002).rowAngles(0.3, 0.3));
    EXPECT_EQ(flat->getTriggerOffsetForPixelDiff(10), 0.002);
    // No rows: the offset as it is.
    SmartPtr<testsupport::CountingScan> none(new testsupport::CountingScan);
    // Zero rows would otherwise be the divisor of the row share.
    none->setScannerParam(RecordBuilder::v6().size(0, 0).triggerOffset(0.002).rowAngles(0.5, -0.5).build());
    EXPECT_EQ(none->getTriggerOffsetForPixelDiff(10), 0.002);
    // Without scanner hardware there is no offset to start from, and the answer is 0.
    none->hardware = nullptr;
    EXPECT_EQ(none->getTriggerOffsetForPixelDiff(10), 0.0);
}

} // namespace
} // namespace Tz
