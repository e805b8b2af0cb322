/*
 * Drives a visitor by hand as a runner would: it sets the current cell, then hands over a point.
 * This shows that a double point ends up in the float overload and that a progress step reports a
 * skip through its return value.
 */
#include "host/model/ScanPtVisitor.h"
#include "host/testkit/SkipControl.h"

#include <gtest/gtest.h>

using namespace Tz;

namespace {

struct Recorder : ScanPtWriteVisitor {
    Recorder() : ScanPtWriteVisitor(0, 0xFFFFFFFF) { setColRowInfoRequested(true); }
    std::vector<std::pair<int, int>> cells;
    float lastX = 0;
    using ScanPtVisitor::visit;
    // The using declaration keeps the double overload visible, which this override would otherwise
    // hide.
    int visit(const FloatPoint& p) override
    {
        cells.emplace_back(getCurrentCol(), getCurrentRow());
        lastX = p.x;
        return 0;
    }
};

} // namespace

TEST(ScanPtVisitor, RunnerSideStateDoublePointsAndTheProgressStep)
{
    Recorder r;
    EXPECT_TRUE(r.isColRowInfoRequested());
    EXPECT_FALSE(r.isPointInfoRequested());
    EXPECT_EQ(r.getMask(), 0xFFFFFFFFu);
    // The index is 73: row 7 of a grid with ten columns, plus column 3.
    r.setCurrent(3, 7, SelectItem{7 * 10 + 3, 7, 3, nullptr});
    r.visit(ScanPtVisitor::FloatPoint(Kr_1_1::Vec3d<float>(1.f, 2.f, 3.f)));
    r.setCurrent(4, 7, SelectItem{});
    ScanPtVisitor& base = r;
    EXPECT_EQ(base.visit(ScanPtVisitor::DoublePoint(Kr_1_1::Vec3d<double>(0.5, 0, 0))), 0);
    EXPECT_EQ(r.cells, (std::vector<std::pair<int, int>>{{3, 7}, {4, 7}}));
    // 0.5 is exact in float and double, so the converted value can be compared for equality.
    EXPECT_EQ(r.lastX, 0.5f);
    EXPECT_EQ(r.size(), 2u);
    EXPECT_FALSE(r.getSelectItem().isValid());
    EXPECT_EQ(r.getPointDataInterf(), nullptr);
    EXPECT_EQ(r.getLock(), nullptr);

    const ScanPtVisitor::FloatPoint p{};
    EXPECT_EQ(r.progressVisit(p), 0);
    host::testkit::SkipScope skip(0);
    EXPECT_EQ(r.progressVisit(p), 2);
    EXPECT_EQ(ColorizePointsVisitorBase::MIN_PT_DISTANCE, 0.001);
}
