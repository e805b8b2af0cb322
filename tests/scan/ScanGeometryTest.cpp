// Angles of cells, polar forms and the cell of a direction, without calibration.
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Tz {
namespace {

using testsupport::TestStore;
constexpr double PI = std::numbers::pi;

// Without a calibration an angle is start + index * (end - start) / count, so the last row and
// column stop one step short of the end angle.
Kr_1_1::SmartPtr<TestStore> linearScan(int rows, int cols, double colStart = 0.0, double colEnd = 2.0 * PI)
{
    return TestStore::make(
        host::scanner::RecordBuilder::v6().size(rows, cols).rowAngles(-1.2, 1.2).colAngles(colStart, colEnd).build());
}

TEST(ScanGeometry, LinearAnglesFromTheViewDefinition)
{
    const auto s = linearScan(200, 400);
    ASSERT_EQ(s->sizeRows(), 200);
    ASSERT_EQ(s->sizeCols(), 400);
    ASSERT_EQ(s->recordCount(), 80000u);
    const double step = 2.0 * PI / 400;
    EXPECT_DOUBLE_EQ(s->getPhi(7, 3, 5.0), 3 * step);
    EXPECT_DOUBLE_EQ(s->getPhi(7, 399), 399 * step);
    EXPECT_DOUBLE_EQ(s->getTheta(0, 0, 0.0), -1.2);
    // Row 100 is the middle of 200: -1.2 + 100 * 2.4 / 200 = 0.
    EXPECT_DOUBLE_EQ(s->getTheta(100, 5), 0.0);
    EXPECT_NEAR(s->getPhiPerCol(), step, 1e-15);
    // The range runs from the first column to the last and so covers 399 steps, not 400. The row
    // range below likewise covers 199 of 200.
    EXPECT_NEAR(s->getPhiRange(), 2.0 * PI - step, 1e-12);
    EXPECT_NEAR(s->getThetaRange(), 2.4 * 199 / 200, 1e-12);
    EXPECT_DOUBLE_EQ(s->getStartPhi(), 0.0);
    EXPECT_DOUBLE_EQ(s->getStartTheta(), -1.2);
    EXPECT_EQ(s->getIndexEndFirstHalf(), 199);
    EXPECT_EQ(s->getCalibVersion(), 5);

    // Fewer than ten columns take the host's step.
    EXPECT_DOUBLE_EQ(linearScan(4, 8)->getPhiPerCol(), 2.0 * PI / 8);
    // A turn whose last column lies just before the first: one turn is added.
    const auto nearlyClosed = linearScan(4, 400, 0.0, -1e-6);
    // The last column lies at -1e-6 * 399 / 400, a hair before the first. Left negative, the range
    // would be useless as a span, so a full turn is added.
    EXPECT_NEAR(nearlyClosed->getPhiRange(), 2.0 * PI - 1e-6 * 399 / 400, 1e-12);
    // A span that runs backwards by more than a turn stays above 1e-4 per column.
    const auto backwards = linearScan(4, 40, 0.0, -20.0);
    // The columns run to -20 * 39 / 40 = -19.5. Four turns bring that to about 5.63, or 0.14 per
    // column, while three would leave it negative. The upper bound makes sure that no turn too
    // many is added.
    EXPECT_GE(backwards->getPhiRange() / 40, 0.0001);
    EXPECT_LT(backwards->getPhiRange() / 40, 0.0001 + 2.0 * PI / 40);
}

TEST(ScanGeometry, SelectItemAndIndexFormsAgree)
{
    const auto s = linearScan(20, 40);
    const SelectItem cell = s->hitTest(3L, 17L);
    // Cells are numbered row by row, here 3 * 40 + 17 = 137.
    ASSERT_EQ(cell.index, 3 * 40 + 17);
    // Carries nothing but the index, so the calls that take it have to work out row and column
    // themselves.
    SelectItem byIndex;
    byIndex.index = cell.index;
    // Coordinates come back as (column, row), the reverse of hitTest's arguments.
    EXPECT_EQ(s->getCoord2d(cell), Kr_1_1::SVec2d<int>(17, 3));
    EXPECT_EQ(s->getCoord2d(byIndex), Kr_1_1::SVec2d<int>(17, 3));
    EXPECT_EQ(s->getCoord2d(int64_t{3 * 40 + 17}), Kr_1_1::SVec2d<int>(17, 3));
    EXPECT_EQ(s->getPosition2d(cell), Kr_1_1::SVec2d<int>(17, 3));
    EXPECT_DOUBLE_EQ(s->getPhi(cell), s->getPhi(3, 17));
    EXPECT_DOUBLE_EQ(s->getPhi(byIndex), s->getPhi(3, 17));
    EXPECT_DOUBLE_EQ(s->getTheta(byIndex, 4.0), s->getTheta(3, 17, 4.0));
    EXPECT_EQ(s->hitTest(Kr_1_1::SVec2d<int>(17, 3)).index, cell.index);
    EXPECT_EQ(s->hitTest(20L, 0L).index, -1);
    // Column 40 must be tested by itself. Index arithmetic alone would give 0 * 40 + 40 = 40,
    // which is the cell at row 1, column 0.
    EXPECT_EQ(s->hitTest(0L, 40L).index, -1);
    // 20 * 40 = 800 is the first index past the last cell.
    EXPECT_EQ(s->hitTest(int64_t{800}).index, -1);
    EXPECT_EQ(s->hitTest(int64_t{-1}).index, -1);
    EXPECT_EQ(s->createSelectItem(2, 5).index, 2 * 40 + 5);

    s->setDistance(cell, 7.5);
    EXPECT_NEAR(s->getDistance(3, 17), 7.5, 1e-5);
    EXPECT_NEAR(s->getDistance(int64_t{cell.index}), 7.5, 1e-5);
    const Polar3d<float> p = s->getPolar(3, 17);
    // A polar point holds the distance in x, phi in y and theta in z.
    EXPECT_NEAR(p.x, 7.5f, 1e-5f);
    EXPECT_NEAR(p.y, s->getPhi(3, 17), 1e-6);
    EXPECT_NEAR(p.z, s->getTheta(3, 17), 1e-6);
    EXPECT_EQ(s->getPolar(int64_t{cell.index}).y, p.y);
    EXPECT_EQ(s->getPolar(cell).z, p.z);

    // A cell without a point: the estimated polar form, distance 0.
    const Polar3d<float> e = s->getPolar(4, 9);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_FLOAT_EQ(e.y, static_cast<float>(s->getPhi(4, 9, 0.0)));
    EXPECT_FLOAT_EQ(e.z, static_cast<float>(s->getTheta(4, 9, 0.0)));

    // Colours and reflections by every form.
    s->setColor(3, 17, Kr_1_1::Color4d<unsigned char>(10, 200, 30, 1));
    // With flags 1 the reflection is derived from the colour, (green + red) * 8 = 1680.
    EXPECT_EQ(s->getReflection(3, 17), (200 + 10) * 8);
    EXPECT_EQ(s->getColor(int64_t{cell.index}).g, 200);
    s->setColor(int64_t{cell.index + 1}, Kr_1_1::Color4d<unsigned char>(0xE8, 0x03, 0, 0));
    // With flags 0 red and green are the low and high byte of one 16-bit value: 0x03E8 = 1000.
    EXPECT_EQ(s->getReflection(3, 18), 1000);
    // The point keeps its position when its colour changes.
    EXPECT_NEAR(s->getDistance(3, 17), 7.5, 1e-5);
    // A column past the grid names no point (index arithmetic would give the next row's).
    s->setDistance(4, 0, 5.0);
    // 3 * 40 + 40 = 160 is the cell at row 4, column 0, which has just been given a distance. A
    // lookup without a column check would therefore return a point that isn't zero.
    EXPECT_EQ(s->getScanPt(3, 40).x, 0.0f);
    EXPECT_EQ(s->getPolar(3, 40).x, 0.0f);
    // Kept to prove that the write to column 40 of row 3 doesn't land in this neighbour.
    Scan2DataBase::ScanPt moved = s->getScanPt(4, 0);
    s->setScanPt(3, 40, Scan2DataBase::ScanPt());
    EXPECT_EQ(s->getScanPt(4, 0).x, moved.x);
    // Writes outside the grid change nothing.
    s->setDistance(20, 0, 3.0);
    s->setColor(0, 40, Kr_1_1::Color4d<unsigned char>(1, 1, 1, 1));
    // Reading at the index just past the grid gives distance 0, as for a cell without a point.
    EXPECT_EQ(s->getDistance(int64_t{800}), 0.0);
}

// Every cell's polar point, also moved by 0.4 of a step in both angles, gives the cell back;
// the property-cache form agrees.
TEST(ScanGeometry, ColRowOfPolarGivesTheCellBack)
{
    const auto s = linearScan(200, 400);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 400; ++c)
            s->setDistance(r, c, 10.0);
    // Taken once, after the points are set, and reused for all 720000 searches below: 80000 cells
    // with 9 shifts each.
    const Scan2DataBase::PropertyCache cache = s->getPropertyCache();
    const double colStep = 2.0 * PI / 400, rowStep = 2.4 / 200;
    int wrong = 0;
    for (int r = 0; r < 200; ++r) {
        for (int c = 0; c < 400; ++c) {
            const Polar3d<float> p = s->getPolar(r, c);
            // 0.4 stays below half a step, so the nearest cell is still the original one; at 0.5
            // two cells would be equally near.
            for (const double dc : {0.0, -0.4, 0.4}) {
                for (const double dr : {0.0, -0.4, 0.4}) {
                    double phi = p.y + dc * colStep;
                    // Brings phi back into the range from 0 to 2 PI. Column 0 moved by -0.4 lands
                    // at 399.6 steps and must still be found as column 0, across the seam.
                    phi = phi < 0.0 ? phi + 2.0 * PI : phi >= 2.0 * PI ? phi - 2.0 * PI : phi;
                    const Polar3d<float> q(p.x, static_cast<float>(phi), static_cast<float>(p.z + dr * rowStep));
                    const CPoint got = s->getColRow(q, cache);
                    if (got.x != c || got.y != r) {
                        // Every wrong cell is counted, but only the first nine are printed, so a
                        // broken search doesn't flood the output.
                        if (++wrong < 10)
                            ADD_FAILURE() << "cell (" << r << ", " << c << ") moved (" << dr << ", " << dc
                                          << ") gave (" << got.y << ", " << got.x << ")";
                    }
                }
            }
            // The form without a cache is sampled at every 37th column only, with the unshifted
            // point.
            if (c % 37 == 0) {
                const CPoint direct = s->getColRow(p);
                EXPECT_EQ(direct.x, c);
                EXPECT_EQ(direct.y, r);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The Cartesian form without calibration: the polar search.
    const Scan2DataBase::ScanPt pt = s->getScanPt(120, 300);
    // The hint (0, 0) is far from column 300 and must make no difference here.
    EXPECT_EQ(s->getColRow(Kr_1_1::Vec3d<double>(pt.x, pt.y, pt.z), Kr_1_1::SVec2d<int>(0, 0)),
              Kr_1_1::SVec2d<int>(300, 120));
}

TEST(ScanGeometry, ColRowRefusesDegenerateGrids)
{
    const Polar3d<float> p(10.0f, 1.0f, 0.1f);
    const auto none = CPoint(-1, -1);
    // No rows, no columns, a column span of 0 and a scan without data all leave the search without
    // a usable angle step, so each must give (-1, -1).
    EXPECT_EQ(linearScan(0, 400)->getColRow(p), none);
    EXPECT_EQ(linearScan(200, 0)->getColRow(p), none);
    EXPECT_EQ(linearScan(200, 400, 1.0, 1.0)->getColRow(p), none);
    Kr_1_1::SmartPtr<TestStore> empty(new TestStore);
    EXPECT_EQ(empty->getColRow(p), none);
    // A grid whose rows all look the same way: the row range is 0.
    const auto flat = TestStore::make(
        host::scanner::RecordBuilder::v6().size(10, 40).rowAngles(0.3, 0.3).colAngles(0.0, 2.0 * PI).build());
    EXPECT_EQ(flat->getColRow(p), none);
}

TEST(ScanGeometry, RawDistanceWithoutCalibration)
{
    const auto s = linearScan(10, 20);
    EXPECT_EQ(s->getRawDistance(2, 3), 0.0);
    s->setDistance(2, 3, 12.5);
    // With no calibration to convert it, the raw distance is the distance itself.
    EXPECT_NEAR(s->getRawDistance(2, 3), 12.5, 1e-5);
}

TEST(ScanGeometry, ClearZeroesEveryPointAndSkipsAScanWithoutData)
{
    const auto s = linearScan(6, 30);
    testsupport::fillScene(*s);
    // Makes sure the scene really put points there; otherwise the zeros after clear would prove
    // nothing.
    EXPECT_GT(s->getDistance(3, 4), 0.5);
    s->clear();
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 30; ++c) {
            EXPECT_EQ(s->getDistance(r, c), 0.0);
            EXPECT_EQ(s->getColor(r, c).flags, 0);
            EXPECT_EQ(s->getReflection(r, c), 0);
        }
    Kr_1_1::SmartPtr<TestStore> empty(new TestStore);
    empty->clear();
    EXPECT_EQ(empty->size(), 0u);
}

TEST(ScanGeometry, SceneDistancesMatchTheRoom)
{
    const auto s = linearScan(40, 80);
    testsupport::fillScene(*s);
    // Steps of 7 rows and 11 columns take a sample, and the columns visited include both multiples
    // of 3 and others, so both flag values occur.
    for (int r = 0; r < 40; r += 7) {
        for (int c = 0; c < 80; c += 11) {
            const Scan2DataBase::ScanPt p = s->getScanPt(r, c);
            // Moves the origin from the scanner to a corner of the room, which puts the walls at 0
            // and 10 in x, 0 and 8 in y, 0 and 3 in z.
            const double x = p.x + 4.0, y = p.y + 3.0, z = p.z + 1.5;
            // Every point lies on a wall of the room.
            const double wall = std::min({std::fabs(x), std::fabs(x - 10.0), std::fabs(y), std::fabs(y - 8.0),
                                          std::fabs(z), std::fabs(z - 3.0)});
            EXPECT_LT(wall, 1e-4) << r << " " << c;
            EXPECT_EQ(p.normal, testsupport::sceneNormal(r, c));
            EXPECT_EQ(s->getColor(r, c).flags, c % 3 == 0 ? 1 : 0);
        }
    }
    // 7 * 5 + 13 * 7 = 126, well below the wrap at 2048.
    EXPECT_EQ(s->getReflection(5, 7), (7 * 5 + 13 * 7) % 2048);
}

} // namespace
} // namespace Tz
