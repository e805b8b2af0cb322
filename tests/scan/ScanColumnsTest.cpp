// Moving, dropping and re-counting columns, and copying another scan's parameters.
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/LockBlocker.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::TestStore;
constexpr double PI = std::numbers::pi;

// A copy of one point's values, so that later edits of the scan can't change what a test compares
// against.
struct Cell {
    double distance;
    uint16_t reflection;
    unsigned char flags;
};

class ScanColumns : public ::testing::Test {
protected:
    static constexpr int ROWS = 4;
    // Ten columns are also the width of the storage, which limits how far a test may grow the scan
    // again.
    static constexpr int COLS = 10;

    // The test framework builds a new fixture for each test, so edits in one test never reach the
    // next. The snapshot is taken after the scene is filled and before any edit.
    void SetUp() override
    {
        scan = TestStore::make(testsupport::sceneRecord(ROWS, COLS));
        testsupport::fillScene(*scan);
        for (int c = 0; c < COLS; ++c)
            original.push_back(column(c));
    }

    std::vector<Cell> column(int c) const
    {
        std::vector<Cell> out;
        for (int r = 0; r < ROWS; ++r)
            out.push_back({scan->getDistance(r, c), scan->getReflection(r, c), scan->getColor(r, c).flags});
        return out;
    }
    // Column c holds what column `from` held at the start.
    void expectColumnFrom(int c, int from) const
    {
        const std::vector<Cell> now = column(c);
        for (int r = 0; r < ROWS; ++r) {
            // The distance gets a tolerance because it is a floating-point value; reflection and
            // flags are integers and must match exactly.
            EXPECT_NEAR(now[r].distance, original[from][r].distance, 1e-4) << "column " << c << " row " << r;
            EXPECT_EQ(now[r].reflection, original[from][r].reflection) << "column " << c << " row " << r;
            EXPECT_EQ(now[r].flags, original[from][r].flags) << "column " << c << " row " << r;
        }
    }
    // A cleared column has lost its points and also their colours. In the scene the flags are 1 in
    // every third column and 0 elsewhere, so the flag check has most weight in columns such as 3.
    void expectCleared(int c) const
    {
        for (const Cell& cell : column(c)) {
            EXPECT_EQ(cell.distance, 0.0) << "column " << c;
            EXPECT_EQ(cell.reflection, 0) << "column " << c;
            EXPECT_EQ(cell.flags, 0) << "column " << c;
        }
    }

    Kr_1_1::SmartPtr<TestStore> scan;
    // Indexed by column first and then by row, the reverse of the (row, column) order of the
    // scan's getters.
    std::vector<std::vector<Cell>> original;
};

TEST_F(ScanColumns, DropColumnsAtTheFront)
{
    {
        // Dropping nothing takes no lock: it succeeds while another thread holds the points.
        testsupport::LockBlocker blocker(scan->const_scan());
        EXPECT_TRUE(scan->dropNumCols(0));
    }
    // Columns 3 to 9 slide to 0 to 6, and the count falls to 7.
    EXPECT_TRUE(scan->dropNumCols(3));
    EXPECT_EQ(scan->sizeCols(), 7);
    for (int c = 0; c < 7; ++c)
        expectColumnFrom(c, c + 3);
    // The limit is the present count of 7, not the original 10. A refused call leaves the count as
    // it was.
    EXPECT_FALSE(scan->dropNumCols(8));
    EXPECT_FALSE(scan->dropNumCols(-1));
    EXPECT_EQ(scan->sizeCols(), 7);
}

TEST_F(ScanColumns, DropAllColumnsClearsThem)
{
    EXPECT_TRUE(scan->dropNumCols(COLS));
    EXPECT_EQ(scan->sizeCols(), 0);
    // With no columns left nothing can be read back. Growing to the old width without a move shows
    // what the storage holds now, which must be empty points and not the old scene.
    ASSERT_TRUE(scan->setNumCols(COLS, false));
    for (int c = 0; c < COLS; ++c)
        expectCleared(c);
}

TEST_F(ScanColumns, MoveColumnsForwardAndBackward)
{
    // The arguments are destination, source and count: columns 2, 3 and 4 go to 0, 1 and 2.
    EXPECT_TRUE(scan->moveCols(0, 2, 3));
    for (int c = 0; c < 3; ++c)
        expectColumnFrom(c, c + 2);
    // Columns 3 and 4 were sources that no moved column covers, so they are emptied. Column 2 was
    // a source too, but now holds the old column 4.
    expectCleared(3);
    expectCleared(4);
    expectColumnFrom(5, 5);
}

TEST_F(ScanColumns, MoveColumnsBackwardClearsTheLeftGap)
{
    // Columns 3, 4 and 5 go to 5, 6 and 7. Column 5 is both source and destination, so its old
    // content must reach column 7 before column 3 is written over it.
    EXPECT_TRUE(scan->moveCols(5, 3, 3));
    for (int c = 5; c < 8; ++c)
        expectColumnFrom(c, c - 2);
    expectCleared(3);
    expectCleared(4);
    // The neighbours on both sides of the touched range, 2 and 8, must keep their content.
    expectColumnFrom(2, 2);
    expectColumnFrom(8, 8);
}

TEST_F(ScanColumns, MoveColumnsRefusesRangesOutsideTheGrid)
{
    struct Case {
        int a, s, n;
        bool ok;
    };
    // The second group has a source that runs past column 9, then a negative destination, source
    // and count. In the first case 7 + 3 = 10 would still fit the grid, yet it is refused.
    const Case cases[] = {
        {7, 0, 3, false},  // the destination would end at the last column
        {0, 8, 3, false},  {-1, 0, 1, false}, {0, -1, 1, false},
        {0, 1, -1, false}, {2, 2, 5, true},   // equal source and destination: nothing moves
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan->moveCols(c.a, c.s, c.n), c.ok) << c.a << " " << c.s << " " << c.n;
    // Checked after all the cases together: neither a refusal nor the move onto itself may have
    // changed a column.
    for (int c = 0; c < COLS; ++c)
        expectColumnFrom(c, c);
    // The destination may end just before the last column.
    EXPECT_TRUE(scan->moveCols(6, 0, 3));
    // Columns 0 to 2 went to 6 to 8, so the end, 6 + 3 = 9, stays below the count of 10.
    expectColumnFrom(8, 2);
    Kr_1_1::SmartPtr<TestStore> empty(new TestStore);
    EXPECT_FALSE(empty->moveCols(0, 1, 1));
}

TEST_F(ScanColumns, SetNumColsMovesTheSecondHalf)
{
    // From 10 to 6 columns, each half shrinks from 5 to 3. The first keeps columns 0 to 2, and the
    // second moves its first three, 5 to 7, down to 3 to 5. Columns 3, 4, 8 and 9 are lost.
    ASSERT_TRUE(scan->setNumCols(6, true));
    EXPECT_EQ(scan->sizeCols(), 6);
    for (int c = 0; c < 3; ++c)
        expectColumnFrom(c, c);
    for (int c = 3; c < 6; ++c)
        expectColumnFrom(c, c + 2);
    // Up to the store's stride and not beyond.
    EXPECT_FALSE(scan->setNumCols(12, true));
    EXPECT_EQ(scan->sizeCols(), 6);
    // The storage still has room for ten columns after shrinking, so growing back to that width is
    // allowed.
    EXPECT_TRUE(scan->setNumCols(COLS, false));
    EXPECT_EQ(scan->sizeCols(), COLS);
    EXPECT_FALSE(scan->setNumCols(-2, false));

    // Without data only the point set's count changes.
    Kr_1_1::SmartPtr<TestStore> empty(new TestStore);
    // Gives the set a size of 5 by 5 but no scan storage, so there is no stride to stop the growth
    // to 12 below.
    empty->resize(5, 5);
    EXPECT_TRUE(empty->setNumCols(12, true));
    EXPECT_EQ(empty->sizeCols(), 12);

    // From here to the end of the test the points are held elsewhere, so an edit that needs them
    // must give up and leave the count alone. Even dropping one column needs the lock, unlike
    // dropping none.
    testsupport::LockBlocker blocker(scan->const_scan());
    EXPECT_FALSE(scan->setNumCols(8, false));
    EXPECT_FALSE(scan->dropNumCols(1));
    EXPECT_EQ(scan->sizeCols(), COLS);
}

TEST(ScanCopy, CopyParamFromAScanWithoutCalibration)
{
    const auto source = TestStore::make(RecordBuilder::v6()
                                            .size(20, 40)
                                            .rowAngles(-1.0, 1.0)
                                            .colAngles(0.0, 2.0 * PI)
                                            .sensorType(12)
                                            .build());
    testsupport::fillScene(*source);
    // This and the values set next differ from a new scan's defaults, so that each of them is seen
    // to arrive in the target.
    source->storageDistFactor = 10000.0;
    source->setColorMode(0x0C);
    source->viewDef->setOffsetOfFirstSavedRow(100);
    const Uuid sourceId = source->getUuid();

    const auto target = TestStore::make(RecordBuilder::v6().size(8, 16).build());
    // Copying parameters must leave the target's points alone: the size stays 16 by 8 and no new
    // storage is allocated.
    const int allocations = target->allocations();
    const CRect rect(4, 2, 12, 10);  // columns 4..11, rows 2..9
    target->copyParamFrom(source.get(), &rect, 1, false);
    EXPECT_EQ(target->sizeColRows(), Kr_1_1::SVec2d<int>(16, 8));
    EXPECT_EQ(target->allocations(), allocations);
    EXPECT_EQ(target->hardware->getSensorType(), 12);
    EXPECT_DOUBLE_EQ(target->storageDistFactor, 10000.0);
    // 0x0C becomes 0x0F. The second copy below turns 0x34 into 0x36, so 0x04 brings 0x02 with it,
    // and the 0x01 here comes with 0x08.
    EXPECT_EQ(target->getColorMode(), 0x0F);
    // Read without creating an id, so a non-nil value proves that the copy itself gave the target
    // one of its own.
    EXPECT_FALSE(target->getUuidNoCreate().isNil());
    EXPECT_NE(target->getUuidNoCreate(), sourceId);
    // The column angles are taken along the rectangle's middle row, (2 + 10) / 2 = 6, at its first
    // and last columns 4 and 11. The right and bottom edges are exclusive.
    EXPECT_DOUBLE_EQ(target->viewDef->getColStartAngle(), source->getPhi(6, 4));
    EXPECT_DOUBLE_EQ(target->viewDef->getColEndAngle(), source->getPhi(6, 11));
    // The row angles are taken along the middle column, (4 + 12) / 2 = 8, at rows 2 and 9, each
    // with the distance stored in that cell.
    EXPECT_DOUBLE_EQ(target->viewDef->getRowStartAngle(), source->getTheta(2, 8, source->getDistance(2, 8)));
    EXPECT_DOUBLE_EQ(target->viewDef->getRowEndAngle(), source->getTheta(9, 8, source->getDistance(9, 8)));
    // The source's own offset of 100 plus the rectangle's top row 2.
    EXPECT_EQ(target->viewDef->getOffsetOfFirstSavedRow(), 102u);
    EXPECT_FALSE(target->getCalib());
    EXPECT_FALSE(target->getDistCalib());
    EXPECT_EQ(target->callCounts().copyParamFrom, 1u);

    // Colour bits: 0x10 kept, 0x20 kept, 0x04 and 0x08 widened.
    source->setColorMode(0x34);
    target->copyParamFrom(source.get(), nullptr, 1, false);
    // The target held 0x0F before. Its 0x01 and 0x08 are gone, so the mode is replaced and not
    // merged.
    EXPECT_EQ(target->getColorMode(), 0x36);
    // A rectangle outside the source keeps the angles.
    const double before = target->viewDef->getColStartAngle();
    // The right edge 41 lies past the source's 40 columns.
    const CRect outside(0, 0, 41, 5);
    target->copyParamFrom(source.get(), &outside, 1, false);
    EXPECT_DOUBLE_EQ(target->viewDef->getColStartAngle(), before);

    // A refused lock: nothing, not even the host's part.
    {
        testsupport::LockBlocker blocker(target->const_scan());
        target->copyParamFrom(source.get(), nullptr, 1, false);
    }
    // Three copies have run so far, and the refused one must not be added to the count.
    EXPECT_EQ(target->callCounts().copyParamFrom, 3u);

    // From a host point set: only the host's part.
    Kr_1_1::SmartPtr<PointSet> plain(new PointSet);
    target->copyParamFrom(plain.get(), nullptr, 1, false);
    EXPECT_EQ(target->callCounts().copyParamFrom, 4u);
    // A plain point set has no scanner data to give, so the sensor type from the first copy stays.
    EXPECT_EQ(target->hardware->getSensorType(), 12);
}

} // namespace
} // namespace Tz
