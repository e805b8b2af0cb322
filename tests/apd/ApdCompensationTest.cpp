// The APD artifacts compensation over an APD scene: the model of its truth, the pass over the
// loaded scan, the per-point conversions, and what leaves the scan as it was.
#include "apd/ApdArtifactsCompSetup.h"
#include "apd/ApdCompensationPass.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/Points.h"
#include "host/model/PtDataAccessLock.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "synthetic/ApdScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

using Tz::ApdArtifactsCompensation;
using Tz::CompensationBase;

namespace {

using kelvo::test::ApdScene;
using kelvo::test::ApdSceneArtifact;
using kelvo::test::ApdSceneOptions;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Pt = Tz::Scan2DataBase::ScanPt;

// Rows of the scan and columns of one half. The scan has 2 * L = 640 columns, while the image
// stacks the halves to 2 * N = 120 rows by 320 columns.
constexpr int N = 60, L = 320;

// The sun band's artifact with per-row offsets that differ between the halves: 10 at image
// row 30, 50 at image row 90.
ApdSceneOptions sceneOptions()
{
    // The preset band's own offset is set to 0, so that the inserted artifact at column 80 alone
    // carries the offsets there. Rows 30 and 90 lie in different halves of the image, which is
    // split at row 60, so a mix-up of the halves shows as a wrong value.
    ApdSceneOptions o = ApdScene::presetOptions(N, L, 3);
    o.sunBands.at(0).artifactOffset = 0.0;
    o.artifacts.insert(o.artifacts.begin(), ApdSceneArtifact{L / 4, 12, Tz::ApdArtifactOrigin::Sun,
                                                             Tz::ApdArtifactType::PerColumn, {{30, 10.0}, {90, 50.0}}});
    return o;
}

// The scene's kind 128 after the truth (or the given artifacts) went into its record, made the
// way the load's APD step makes it.
ApdArtifactsCompensation& compensationOf(ApdScene& scene, const std::set<Tz::ApdArtifact>* artifacts = nullptr)
{
    // The artifacts have to be in the record before the distance calibration is installed, because
    // the compensation is made from that record. A null argument means the scene's truth, whereas
    // an empty set really writes no artifacts. The returned reference points into the calibration
    // that the scan holds, so it is valid only while the scene lives and no other calibration is
    // installed.
    EXPECT_TRUE(Tz::ApdArtifact::writeArtifactsToScannerParam(scene.scan->getScannerParamNonConst(),
                                                              artifacts ? *artifacts : scene.truth));
    const auto calib = scene.scan->installDistCalibFromParams();
    auto* c = dynamic_cast<ApdArtifactsCompensation*>(calib->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION).get());
    EXPECT_TRUE(c);
    return *c;
}

// A copy of the points row by row; the point at row r and column c is at r * 2 * L + c for the
// full grid. Taken before and after a pass, it shows what the pass wrote.
std::vector<Pt> pointsOf(const Tz::Scan2DataBase& s)
{
    std::vector<Pt> out;
    for (int r = 0; r < s.sizeRows(); ++r)
        for (int c = 0; c < s.sizeCols(); ++c)
            out.push_back(s.getScanPt(r, c));
    return out;
}

// Stricter than comparing values: it would notice a point rewritten with another bit pattern, such
// as -0.0 for 0.0, and it treats identical NaNs as equal.
bool sameBytes(const Pt& a, const Pt& b) { return std::memcmp(&a, &b, sizeof(Pt)) == 0; }

// The compensation's model, the plain setup that the factory installed at load makes.
const Tz::ApdArtifactsCompSetup& setupOf(const ApdArtifactsCompensation& c)
{
    // Call it only once a setup exists, because the pointer is dereferenced. A setup of another
    // type makes the reference cast throw, which fails the test.
    return dynamic_cast<const Tz::ApdArtifactsCompSetup&>(*c.getCompSetup());
}

// Whether a scan column lies in a block of the model (first-half image columns).
bool inBlock(const ApdArtifactsCompensation& c, int col)
{
    // Blocks are given in image columns, which both halves share, so column 400 is looked up as
    // 80. The end column is exclusive.
    const int x = col >= L ? col - L : col;
    for (const auto& b : setupOf(c).getBlocks())
        if (x >= b->startCol && x < b->endCol)
            return true;
    return false;
}

// Keeps the factors from counting three.
class NoFactors : public ApdArtifactsCompensation {
public:
    using ApdArtifactsCompensation::ApdArtifactsCompensation;
    // Meant to be called after the compensation has been prepared, so that the setup is there and
    // just the factors are lacking.
    void dropFactors() { factors_.clear(); }
};

} // namespace

// Runs the whole path: truth into the record, model from the record, pass over the points, then a
// comparison with the clean image. Points outside the blocks have to stay the same to the byte;
// those inside may change in reflectance and colour but not in position.
TEST(ApdCompensation, AppliesTheTruthToTheScene)
{
    ApdScene scene(sceneOptions());
    ApdArtifactsCompensation& comp = compensationOf(scene);
    ASSERT_TRUE(comp.getCompSetup());
    EXPECT_TRUE(comp.getPreparedState());
    EXPECT_FALSE(comp.isEmptyTable());
    EXPECT_EQ(setupOf(comp).getWidth(), L);
    EXPECT_EQ(setupOf(comp).getHeight(), 2 * N);
    // This is the index of the last column in the first half, 319, not the number of columns.
    EXPECT_EQ(comp.getConverter()->getIndexEndFirstHalf(), L - 1);
    EXPECT_EQ(setupOf(comp).getBlocks().size(), 2u);
    // A converter built from the scan has to agree with the one the compensation took from the
    // calibration, otherwise corrections would land on other points.
    const Tz::ColRowConverter fromScan(SmartPtr<const Tz::Scan2DataBase>(scene.scan.get()), 0);
    EXPECT_EQ(fromScan.getIndexEndFirstHalf(), L - 1);
    EXPECT_EQ(fromScan.getNumRows(), N);
    EXPECT_EQ(fromScan.getNumCols(), 2 * L);

    // A coloured point inside a block and one outside.
    const int inside = L / 4 + 2, outside = 5;
    // Both coloured points are written before the snapshot is taken, so the comparisons below see
    // them as part of the input.
    Pt p = scene.scan->getScanPt(7, inside);
    p.color = Tz::Scan2DataBase::Color(200, 100, 50, 1);
    scene.scan->setScanPt(7, inside, p);
    p = scene.scan->getScanPt(7, outside);
    p.color = Tz::Scan2DataBase::Color(200, 100, 50, 1);
    scene.scan->setScanPt(7, outside, p);
    const std::vector<Pt> before = pointsOf(*scene.scan);

    Tz::applyApdArtifactsToScan(comp, SmartPtr<Tz::Scan2DataBase>(scene.scan.get()));
    const auto& report = comp.getLastApplyReport();
    EXPECT_TRUE(report.applied);
    EXPECT_EQ(report.blocks, 2);
    EXPECT_GT(report.changedPoints, 0);

    const cv::Mat corrected = scene.imageOf(*scene.scan);
    const std::vector<Pt> after = pointsOf(*scene.scan);
    int inBlocks = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < 2 * L; ++c) {
            // The same order in which pointsOf() collects the points.
            const size_t i = size_t(r) * 2 * L + c;
            if (!inBlock(comp, c)) {
                ASSERT_TRUE(sameBytes(before[i], after[i])) << r << " " << c;
                continue;
            }
            ++inBlocks;
            // The correction is stored as grey, so colour is lost in a block, while the position
            // must not move.
            EXPECT_EQ(after[i].position(), before[i].position());
            EXPECT_FALSE(after[i].color.hasColor());
        }
    // The pass visits the block columns of both halves and nothing else. Visited counts every
    // point there, whether or not its value changed.
    EXPECT_EQ(report.visitedPoints, inBlocks);
    // The truth takes the artifacts off, up to the rounding of the observed image.
    const Tz::ColRowConverter cv = scene.converter();
    for (int y = 0; y < 2 * N; ++y)
        for (int x = 0; x < L; ++x) {
            const auto h = cv.toScanHalfCoordinate({x, y});
            // The clean image knows nothing of the two colours set above, so these points cannot
            // be compared with it.
            if (h.row == 7 && (h.col == inside || h.col == outside))
                continue;
            ASSERT_LE(std::abs(corrected.at<int16_t>(y, x) - scene.clean.at<int16_t>(y, x)), 1) << y << " " << x;
        }
    // The coloured point: from its lightness (200 + 50) x 8, corrected, stored grey.
    const double c = comp.getCompSetup()->calcCorrectionForPixel(0.0, N + 7, inside);
    EXPECT_NE(c, 0.0);
    EXPECT_EQ(Tz::scanPtReflection(scene.scan->getScanPt(7, inside).color), std::lround(2000.0 + c));
    EXPECT_TRUE(scene.scan->getScanPt(7, outside).color.hasColor());
}

// Checks the conversion of single points against the model directly, then the inputs for which it
// has to leave the signal alone.
TEST(ApdCompensation, PerPointAndGuards)
{
    ApdScene scene(sceneOptions());
    ApdArtifactsCompensation& comp = compensationOf(scene);
    const int x = L / 4 + 3;
    double d = 5.0;
    // Second-half columns take the upper half of the image: rows there count from the middle up.
    for (int r : {0, 10, 59}) {
        SCOPED_TRACE(r);
        for (const bool second : {false, true}) {
            // Row 10 is image row 70 in the first half and 49 in the second. Row 0 gives 60 and
            // 59, next to each other at the middle, and row 59 gives the outer edges 119 and 0.
            const int y = second ? N - 1 - r : N + r;
            const double correction = comp.getCompSetup()->calcCorrectionForPixel(0.0, y, x);
            ASSERT_NE(correction, 0.0);
            // The correction is added to the reflectance, while apply() takes and returns the
            // output signal. Hence the value is converted on the way in and back again for the
            // check.
            const double s0 = comp.refl2PMOutputSignal(900.0);
            double s = s0;
            comp.apply(d, s, r, second ? x + L : x, 0.0);
            EXPECT_NEAR(comp.pmOutputSignal2refl(s), 900.0 + correction, 1e-9);
            // Reverting has to restore the signal up to rounding, relative to its size. The
            // distance passes through both calls unchanged.
            comp.revert(d, s, r, second ? x + L : x, 0.0);
            EXPECT_NEAR(s, s0, 1e-9 * s0);
            EXPECT_EQ(d, 5.0);
        }
    }
    // The halves differ: 10 at image row 30, 50 at image row 90.
    EXPECT_NEAR(comp.getCompSetup()->calcCorrectionForPixel(0.0, 30, x), -10.0, 1e-12);
    EXPECT_NEAR(comp.getCompSetup()->calcCorrectionForPixel(0.0, 90, x), -50.0, 1e-12);

    // Rows outside the calibration (the decode passes -1), columns outside any block.
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{-1, x}, {N, x}, {-1, x + L}, {5, 5}, {5, 2 * L + 9}}) {
        double s = 0.25;
        comp.apply(d, s, r, c, 0.0);
        EXPECT_EQ(s, 0.25) << r << " " << c;
    }
    // Not active: nothing.
    comp.setActive(false);
    double s = 0.25;
    comp.apply(d, s, 10, x, 0.0);
    EXPECT_EQ(s, 0.25);
    const std::vector<Pt> before = pointsOf(*scene.scan);
    Tz::applyApdArtifactsToScan(comp, SmartPtr<Tz::Scan2DataBase>(scene.scan.get()));
    EXPECT_FALSE(comp.getLastApplyReport().applied);
    // The temporary vector lives until the end of the full expression, so its iterator is valid
    // for the whole comparison.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pointsOf(*scene.scan).begin(), sameBytes));
}

// Corrections far beyond the range have to end at its limits, 0 and 2047, instead of wrapping or
// leaving it.
TEST(ApdCompensation, Clamps)
{
    ApdScene scene(sceneOptions());
    std::set<Tz::ApdArtifact> extreme;
    // Taken by value because the elements of a set are const; the changed copy goes into a new
    // set. The stored coefficients act as corrections: 5000 per column drives the block at column
    // 80 up, and the uniform one, scaled by its width, drives the other block down.
    for (Tz::ApdArtifact a : scene.truth) {
        for (auto& [row, m] : a.variables)
            m.setConstant(a.type == Tz::ApdArtifactType::Uniform ? -5000.0 * a.width() : 5000.0);
        extreme.insert(a);
    }
    ApdArtifactsCompensation& comp = compensationOf(scene, &extreme);
    Tz::applyApdArtifactsToScan(comp, SmartPtr<Tz::Scan2DataBase>(scene.scan.get()));
    const cv::Mat image = scene.imageOf(*scene.scan);
    for (int y = 0; y < 2 * N; ++y) {
        // Columns 80 and 161 lie in different blocks, so one reaches the upper limit and the other
        // the lower, in every image row.
        EXPECT_EQ(image.at<int16_t>(y, L / 4), 2047);
        EXPECT_EQ(image.at<int16_t>(y, L / 2 + 1), 0);
    }
}

TEST(ApdCompensation, WhatLeavesTheScanUntouched)
{
    // Shared check for the cases below: the pass has to report that it was not applied, and each
    // point has to keep its bytes. The trace names the case that failed.
    const auto untouched = [](ApdScene& scene, ApdArtifactsCompensation& comp, const char* what) {
        SCOPED_TRACE(what);
        const std::vector<Pt> before = pointsOf(*scene.scan);
        Tz::applyApdArtifactsToScan(comp, SmartPtr<Tz::Scan2DataBase>(scene.scan.get()));
        EXPECT_FALSE(comp.getLastApplyReport().applied);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), pointsOf(*scene.scan).begin(), sameBytes));
    };
    {
        ApdScene scene(sceneOptions());
        const std::set<Tz::ApdArtifact> none;
        // The address of an empty set, not the null default, which would write the truth.
        ApdArtifactsCompensation& comp = compensationOf(scene, &none);
        EXPECT_FALSE(comp.getCompSetup());
        EXPECT_TRUE(comp.isEmptyTable());
        untouched(scene, comp, "no artifacts");
    }
    {
        // Every stored artifact falls out of the blocks: the setup fails, with a log entry.
        ApdScene scene(sceneOptions());
        Tz::ApdArtifact a(10, 200, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::Uniform, {0, 9});
        a.variables = {{0, Eigen::MatrixXd::Constant(1, 1, 5.0)}, {9, Eigen::MatrixXd::Constant(1, 1, 5.0)}};
        const std::set<Tz::ApdArtifact> wide{a};
        // The capture starts before the compensation is made, as the entry is written while the
        // calibration is installed and not when the pass runs.
        host::testkit::LogCapture log;
        ApdArtifactsCompensation& comp = compensationOf(scene, &wide);
        EXPECT_TRUE(log.expectOne(3, String(L"Failed to setup the optimization from parameters."),
                                  String(L"Tz::ApdArtifactsCompensation::updateCachedValues")));
        EXPECT_FALSE(comp.getCompSetup());
        untouched(scene, comp, "no block");
    }
    {
        // A grid of other rows than the calibration's.
        ApdScene scene(sceneOptions());
        ApdArtifactsCompensation& comp = compensationOf(scene);
        // Resized only after the compensation was made, so the model still has 60 rows and the
        // scan 59. Both snapshots are taken at the new size and remain comparable.
        ASSERT_TRUE(scene.scan->resize(N - 1, 2 * L));
        host::testkit::LogCapture log;
        untouched(scene, comp, "other rows");
        EXPECT_TRUE(log.expectOne(3, String(L"APD artifacts compensation skipped: the loaded grid does not match the calibration."),
                                  String(L"Tz::ApdArtifactsCompensation::applyToScan")));
    }
    {
        // The scan's points are locked by another thread.
        ApdScene scene(sceneOptions());
        ApdArtifactsCompensation& comp = compensationOf(scene);
        // The first promise makes sure that the lock is held before the pass starts; the second
        // keeps it held until the pass has returned. The pass has to give up at once: if it waited
        // for the lock, the second promise would never be fulfilled and the test would hang.
        std::promise<void> locked, done;
        std::thread holder([&] {
            Tz::PtDataAccessLock lock(scene.scan->scan().get(), Tz::PtDataAccess::LOCK_READ, 0);
            locked.set_value();
            done.get_future().wait();
        });
        locked.get_future().wait();
        host::testkit::LogCapture log;
        untouched(scene, comp, "locked");
        // Releases the holder before joining it; the other order would wait for ever. The join
        // also keeps the thread from outliving the scene whose scan it locks.
        done.set_value();
        holder.join();
        EXPECT_TRUE(log.find(String(L"APD artifacts compensation skipped: the scan's points are locked.")));
    }
    {
        // Without three factors the conversions give 0 for every point.
        ApdScene scene(sceneOptions());
        // Called for its effect only: the record gets its artifacts and the calibration is
        // installed. The compensation under test is the subclass built below from the same sensor
        // field.
        compensationOf(scene);
        const auto field = scene.scan->getScannerParam()->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD);
        SmartPtr<NoFactors> comp(new NoFactors(SmartPtr<const Tz::SensorFieldPhaseShift>(field.get()), scene.distCalib.get()));
        // The update finds the end of the first half through this link. Without it there would be
        // no setup, and the case would stop for another reason than the factors.
        scene.distCalib->setScanCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(scene.calib.get()));
        comp->updateCachedValues(scene.distCalib.get());
        bool changed = false;
        comp->initData(changed);
        ASSERT_TRUE(comp->getCompSetup());
        // Dropped last, after the setup has been confirmed, so that the missing factors are the
        // one reason left for refusing.
        comp->dropFactors();
        host::testkit::LogCapture log;
        untouched(scene, *comp, "no factors");
        // One entry for the whole pass, not one for each point.
        EXPECT_EQ(log.count(3), 1u);
    }
}

TEST(ApdCompensation, CalibrationsAndRecords)
{
    ApdScene scene(sceneOptions());
    ApdArtifactsCompensation& comp = compensationOf(scene);
    const auto field = scene.scan->getScannerParam()->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD);
    const SmartPtr<const Tz::SensorFieldPhaseShift> f(field.get());

    // A copy from the same record is equal; one changed coefficient is not.
    const auto same = comp.createDuplicate(f, scene.scan->getDistCalib().get());
    EXPECT_TRUE(comp.testEqual(SmartPtr<const CompensationBase>(same.get())));
    // Elements of a set cannot be changed in place, so the first is copied, erased, altered and
    // inserted again. A difference of 1e-6 in a single coefficient already has to make the
    // compensations unequal.
    std::set<Tz::ApdArtifact> changed = scene.truth;
    Tz::ApdArtifact a = *changed.begin();
    changed.erase(changed.begin());
    a.variables.begin()->second(0, 0) += 1e-6;
    changed.insert(a);
    // The changed artifacts go into a copy of the record, which leaves the scene's own record with
    // the truth for the checks that follow.
    SmartPtr<Tz::ScannerParam> other(static_cast<Tz::ScannerParam*>(scene.scan->getScannerParam()->duplicate()));
    ASSERT_TRUE(Tz::ApdArtifact::writeArtifactsToScannerParam(other, changed));
    const SmartPtr<const ApdArtifactsCompensation> differs(
        new ApdArtifactsCompensation(other->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD), nullptr));
    EXPECT_FALSE(comp.testEqual(SmartPtr<const CompensationBase>(differs.get())));
    // The copied record already held two artifacts, so a count of two shows that writing replaces
    // them and does not add to them.
    EXPECT_EQ(differs->getArtifacts().size(), 2u);

    // The artifacts go back into a record; a record without a sensor field cannot take them.
    SmartPtr<Tz::ScannerParam> target = host::scanner::RecordBuilder::v6().build();
    comp.setToScannerParam(target);
    EXPECT_EQ(Tz::ApdArtifact::readArtifactsFromSensorField(target->getContainer(Tz::ScannerParam::SENSOR_FIELD)),
              scene.truth);
    {
        host::testkit::LogCapture log;
        // Constructed without init(), so it has no sensor field to write to. The failure is
        // logged, not thrown.
        comp.setToScannerParam(SmartPtr<Tz::ScannerParam>(new Tz::ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr)));
        EXPECT_TRUE(log.expectOne(1, String(L"ApdArtifactsCompensation: Failed to write artifacts to parameter file."),
                                  String(L"Tz::ApdArtifactsCompensation::setToScannerParam")));
    }
    // Through the record copy of the base, the artifacts and the switch come along.
    comp.setActive(false);
    const auto copy = comp.duplicate(static_cast<const Tz::Scan2DataDistCalib*>(nullptr));
    EXPECT_EQ(static_cast<const ApdArtifactsCompensation&>(*copy).getArtifacts(), scene.truth);
    EXPECT_FALSE(static_cast<const ApdArtifactsCompensation&>(*copy).isActive());

    // Without a distance calibration or its angular calibration: no model.
    for (const bool withDistCalib : {false, true}) {
        // The first round passes no distance calibration, the second one that is not linked to an
        // angular calibration. Each has to leave two entries, one from the lookup that failed and
        // one from the update that gave up because of it.
        SCOPED_TRACE(withDistCalib);
        ApdArtifactsCompensation c(f, nullptr);
        Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> unlinked(new Tz::Scan2DataDistCalib());
        host::testkit::LogCapture log;
        c.updateCachedValues(withDistCalib ? unlinked.get() : nullptr);
        EXPECT_FALSE(c.getCompSetup());
        EXPECT_TRUE(c.isEmptyTable());
        EXPECT_FALSE(c.getPreparedState());
        EXPECT_TRUE(log.expectOne(3,
                                  String(withDistCalib ? L"No calib object to obtain scanhalf infos from."
                                                       : L"No dist calib object to obtain scanhalf infos from."),
                                  String(L"getScanHalfEndFromCalib")));
        EXPECT_TRUE(log.expectOne(3, String(L"Invalid end of first scan half. ReflOffsetCompensation compensation disabled."),
                                  String(L"Tz::ApdArtifactsCompensation::updateCachedValues")));
    }
    // The model is kept while the image and the artifacts stay; a calibration of no lines
    // drops it.
    const auto* model = comp.getCompSetup();
    comp.updateCachedValues(scene.scan->getDistCalib().get());
    EXPECT_EQ(comp.getCompSetup(), model);
    // Here the end is exclusive, 320, one more than the index 319 that the converter gives.
    EXPECT_EQ(ApdArtifactsCompensation::getScanHalfEndFromCalib(scene.scan->getDistCalib().get()), L);
}

// apply() is called on one shared const object from all threads, so it must not keep state between
// points.
TEST(ApdCompensationThreads, EightThreadsOfApplyEqualOne)
{
    ApdScene scene(sceneOptions());
    const ApdArtifactsCompensation& comp = compensationOf(scene);
    std::vector<std::pair<int, int>> cells;
    for (int r = 0; r < N; r += 3)
        for (int c = 0; c < 2 * L; c += 2)
            cells.emplace_back(r, c);
    // With a step of 8, thread t handles cells t, t + 8, t + 16 and so on. No two threads write
    // the same element of the result, so the vector needs no lock.
    const auto run = [&](size_t from, size_t step, std::vector<double>& out) {
        for (size_t i = from; i < cells.size(); i += step) {
            double d = 1.0, s = comp.refl2PMOutputSignal(700.0 + double(i % 300));
            comp.apply(d, s, cells[i].first, cells[i].second, 0.0);
            out[i] = s;
        }
    };
    std::vector<double> one(cells.size()), eight(cells.size());
    run(0, 1, one);
    std::vector<std::thread> threads;
    // The thread number is captured by value because it changes while the threads start. What is
    // captured by reference outlives them, since they are joined before the comparison.
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { run(t, 8, eight); });
    for (auto& t : threads)
        t.join();
    // Exact equality is right here: each cell goes through the same arithmetic in both runs,
    // whatever the order.
    EXPECT_EQ(one, eight);
    // Guards against an empty success, as two runs that gave 0 everywhere would be equal as well.
    EXPECT_GT(std::count_if(one.begin(), one.end(), [&](double s) { return s != 0.0; }), 0);
}
