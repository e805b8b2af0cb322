// The reflection of a point without the signal-loss compensation, its colour form, writing it
// back, and many threads asking a calibration that a raw load prepared.
#include "plugin/KelvoDataOps.h"
#include "support/DistanceRecords.h"
#include "support/RecordingCompensation.h"
#include "support/TestStore.h"
#include "synthetic/SceneScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Tz {
namespace {

using Kr_1_1::SmartPtr;
using Pt = Scan2DataBase::ScanPt;
using Color = Scan2DataBase::Color;
using testsupport::TestStore;

// Counts the point writes.
class WriteCountingStore : public TestStore {
public:
    using TestStore::setScanPt;
    // The count goes up before the point is stored, so a write counts even if storing it fails.
    // The using declaration above keeps the other overloads of the base visible, which this
    // override would otherwise hide.
    void setScanPt(const SelectItem& item, const ScanPt& p) override
    {
        writes.fetch_add(1);
        TestStore::setScanPt(item, p);
    }
    std::atomic<int> writes{0};
};

// Builds a 2 x 2 scan with its own distance calibration. The calibration takes version, flags and
// reference from a separate record, so the scan's scanner record says nothing about them.
SmartPtr<WriteCountingStore> scanWith(int version, int flags, double reference = 10.0)
{
    SmartPtr<WriteCountingStore> s(new WriteCountingStore);
    s->validateData();
    s->setScannerParam(testsupport::sceneRecord(2, 2));
    kelvo::test::DistanceValues v;
    v.calibVersion = version;
    v.calibFlags = flags;
    v.intensityReference = reference;
    SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
    d->adjustParamTo(SmartPtr<const ScannerParam>(kelvo::test::phaseShiftRecord(v).get()));
    s->setDistCalib(d);
    return s;
}

// The point lies on the x axis, so x is its distance. The normal 77 is a marker: the write-back
// test expects 0 in its place.
Pt reflectionPoint(double x, uint16_t reflection)
{
    Pt p(Kr_1_1::Vec3d<float>(static_cast<float>(x), 0.0f, 0.0f));
    p.color.setRawReflectance(reflection);
    p.normal = 77;
    return p;
}

TEST(NonCompensatedIntensity, TheSignalLossTakenBackOut)
{
    // Version 5 with flag 1 is the combination in which the stored reflection contains the
    // compensation.
    const auto s = scanWith(5, 1);
    // 20 m at reference 10: the signal was scaled by 4, 2 f2 ln 2 grey values.
    EXPECT_EQ(s->getNonCompensatedIntensity(reflectionPoint(20.0, 1500)), 1302);
    // 8 m is nearer than the reference of 10 m, where nothing was added, so nothing is taken out.
    EXPECT_EQ(s->getNonCompensatedIntensity(reflectionPoint(8.0, 1500)), 1500);
    // Version 2 and a clear flag: the stored reflection.
    EXPECT_EQ(scanWith(2, 1)->getNonCompensatedIntensity(reflectionPoint(20.0, 1500)), 1500);
    EXPECT_EQ(scanWith(5, 0)->getNonCompensatedIntensity(reflectionPoint(20.0, 1500)), 1500);
    // This store gets a scanner record but no distance calibration, so there is nothing to take
    // out.
    SmartPtr<TestStore> bare = TestStore::make(testsupport::sceneRecord(2, 2));
    EXPECT_EQ(bare->getNonCompensatedIntensity(reflectionPoint(20.0, 1500)), 1500);
    EXPECT_TRUE(s->compensatesSignalLoss());
    EXPECT_FALSE(scanWith(2, 1)->compensatesSignalLoss());
    EXPECT_FALSE(scanWith(5, 0)->compensatesSignalLoss());
    EXPECT_FALSE(bare->compensatesSignalLoss());
    // The filters' reflection getter reads the same.
    EXPECT_EQ(KelvoDataOps::Filtering::reflectionGetter(s.get())->getReflection(reflectionPoint(20.0, 1500)), 1302);
    EXPECT_EQ(KelvoDataOps::Filtering::reflectionGetter(bare.get())->getReflection(reflectionPoint(20.0, 1500)),
              1500);

    // A coloured point: its colour; otherwise the intensity as a reflection colour.
    Pt coloured(Kr_1_1::Vec3d<float>(20.0f, 0.0f, 0.0f), Color(10, 20, 30, 1));
    EXPECT_EQ(s->getNonCompensatedColor(coloured), coloured.color);
    // The 16 bit value is split over the first two colour bytes, low byte first: 1302 is 5 x 256 +
    // 22, which gives Color(22, 5, 0, 0).
    EXPECT_EQ(s->getNonCompensatedColor(reflectionPoint(20.0, 1500)), Color(1302 & 0xFF, 1302 >> 8, 0, 0));
}

TEST(NonCompensatedIntensity, WrittenBackOnlyWhenItDiffers)
{
    const auto s = scanWith(5, 1);
    // One cell for each case: too near to change, far enough to change, and coloured.
    const SelectItem near = s->hitTest(0L, 0L), far = s->hitTest(0L, 1L), colour = s->hitTest(1L, 0L);
    s->setScanPt(near, reflectionPoint(8.0, 1500));
    s->setScanPt(far, reflectionPoint(20.0, 1500));
    s->setScanPt(colour, Pt(Kr_1_1::Vec3d<float>(20.0f, 0.0f, 0.0f), Color(10, 20, 30, 1)));
    // Filling the three cells went through the counted setter, so the count starts again here.
    s->writes = 0;
    s->revertIntensityCompensation(near);
    s->revertIntensityCompensation(colour);
    EXPECT_EQ(s->writes, 0);
    // 1500 becomes 1302 here, so this call has to write, and exactly once.
    s->revertIntensityCompensation(far);
    EXPECT_EQ(s->writes, 1);
    const Pt p = s->getScanPt(far);
    EXPECT_EQ(p.color, Color(1302 & 0xFF, 1302 >> 8, 0, 0));
    EXPECT_EQ(p.normal, 0);
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(s->getScanPt(colour).color, Color(10, 20, 30, 1));
}

// A raw load prepares its calibration for raw points; the readers do not prepare it again.
TEST(NonCompensatedIntensity, EightThreadsOnAPreparedCalibration)
{
    const auto s = scanWith(5, 1);
    const SmartPtr<Scan2DataDistCalib> d = s->getDistCalib();
    SmartPtr<kelvo::test::RecordingCompensation> recording(
        new kelvo::test::RecordingCompensation(CompensationBase::MULTI_WAVE_COMPENSATION, d.get()));
    // The recording compensation has to be in place before the calibration is prepared, or its
    // first initialisation would be missed by the count below.
    d->setCompensation(SmartPtr<CompensationBase>(recording.get()));
    ASSERT_TRUE(d->prepareForCalibration(true));
    // Taken after the preparation, so that a difference at the end can only come from the reading
    // threads.
    const int prepared = recording->initCount.load();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 16000 calls in all share one scan. Mismatches are counted in an atomic and checked
            // once after the join, which keeps the assertions on the main thread.
            for (int i = 0; i < 2000; ++i)
                if (s->getNonCompensatedIntensity(reflectionPoint(20.0, 1500)) != 1302)
                    wrong.fetch_add(1);
        });
    // The threads use locals of this test by reference, so they have to end before the counts are
    // read and the locals go.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(recording->initCount.load(), prepared);
    EXPECT_TRUE(d->getExcludeReflDistPhase1());
}

} // namespace
} // namespace Tz
