// Where pictures lie in their scan's grid: columns per turn, the wrap-around, seam points, the
// topmost picture's vector, and the mid point of a rendered picture against a search over
// every cell.
#include "support/KelvoPictureFixture.h"

#include "synthetic/CameraScene.h"
#include "synthetic/SceneScan.h"

#include "host/model/ScanPolar3dGen.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerFields.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using Kr_1_1::SVec2d;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
constexpr double PI = std::numbers::pi;

using kelvo::test::turnScan;

using Lone = Tz::LonePicture;

TEST(PicturePlacement, WrapAroundAndSeamPoints)
{
    const auto scan = turnScan(200, 1000);
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf(new Tz::ScanDataInterf(scan.get()));
    // All expected columns below rest on this turn of 1000.
    ASSERT_EQ(KelvoPicture::columnsPerTurn(interf.get()), 1000);

    struct Wrap {
        const char* what;
        int col;
        bool withReference;
        int reference;
        int expected;
        bool moved;
    };
    // With a reference column the point may move by one turn to the side nearer to it, even out of
    // the grid: from 990, column 5 is 985 away but 1005 only 15. Without a reference, columns 0 to
    // 1000 stay, both ends included, and others are brought back into the turn.
    const Wrap wraps[] = {
        {"the alternative is nearer", 5, true, 990, 1005, true},
        {"the point is nearer", 5, true, 500, 5, false},
        {"a tie moves", 0, true, 500, 1000, true},
        {"past the reference", 995, true, 10, -5, true},
        {"column n stays", 1000, false, 0, 1000, false},
        {"past n", 1001, false, 0, 1, true},
        {"before 0", -3, false, 0, 997, true},
        {"column 0 stays", 0, false, 0, 0, false},
    };
    for (const Wrap& w : wraps) {
        SCOPED_TRACE(w.what);
        SVec2d<int> p(w.col, 77);
        const SVec2d<int> ref(w.reference, 5);
        EXPECT_EQ(KelvoPicture::handleWrapAround(interf.get(), &p, w.withReference ? &ref : nullptr), w.moved);
        EXPECT_EQ(p, SVec2d<int>(w.expected, 77));
    }
    SVec2d<int> p(1001, 1);
    // Without a scan, a point or a point set there is no turn to wrap by. The result is false, and
    // column 1001 stays although it lies past the turn.
    EXPECT_FALSE(KelvoPicture::handleWrapAround(nullptr, &p, nullptr));
    EXPECT_FALSE(KelvoPicture::handleWrapAround(interf.get(), nullptr, nullptr));
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> none(new Tz::ScanDataInterf());
    EXPECT_FALSE(KelvoPicture::handleWrapAround(none.get(), &p, nullptr));
    EXPECT_EQ(p.x, 1001);

    struct Edge {
        SVec2d<int> a, b;
        bool horizontal;
        SVec2d<int> expected;
    };
    // The neighbour is first moved next to this picture, then the middle is taken. From 990,
    // column 10 counts as 1010 and the middle is 1000. Swapping the two gives 10 and -10 with the
    // middle at 0, the same seam under its other number. In the vertical case the column stays and
    // rows 100 and 41 give 70.
    const Edge edges[] = {
        {{990, 100}, {10, 100}, true, {1000, 100}},  // the edge column n stays
        {{995, 100}, {15, 100}, true, {5, 100}},     // 1005 wraps into the turn
        {{10, 100}, {990, 100}, true, {0, 100}},     // -10 / 2 toward zero
        {{300, 100}, {310, 41}, false, {300, 70}},
    };
    for (const Edge& e : edges) {
        Lone a, b;
        a.values().pictureMidPtInScan = e.a;
        b.values().pictureMidPtInScan = e.b;
        EXPECT_EQ(a.data->calcEdgePtToPicture(interf.get(), *b.data, e.horizontal), e.expected);
    }

    Lone m;
    m.values().pictureMidPtInScan = {990, 50};
    // Distances are point minus mid point, with the point taken on the nearer side of the seam: 5
    // counts as 1005, so 1005 - 990 = 15 and 60 - 50 = 10. Without a scan both parts are -1.
    EXPECT_EQ(m.data->calcDistanceToMidPt(interf.get(), {5, 60}), SVec2d<int>(15, 10));
    EXPECT_EQ(m.data->calcDistanceToMidPt(interf.get(), {980, 40}), SVec2d<int>(-10, -10));
    EXPECT_EQ(m.data->calcDistanceToMidPt(nullptr, {5, 60}), SVec2d<int>(-1, -1));
}

// The compensation of a point reads its column across the end of the turn: a point at column
// 5 and one at 1005 are the same to a picture at 990, with the turn it was placed with.
TEST(PicturePlacement, CompensationWrapsAcrossTheTurn)
{
    const auto scan = turnScan(200, 1000);
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf(new Tz::ScanDataInterf(scan.get()));
    Lone l;
    auto& v = l.values();
    v.compensationEntryCount = 4;
    // Rising gains make the colour depend on the column. With equal entries the comparisons below
    // would hold even for a wrong column.
    v.columnGainsLow = v.columnGainsHigh = {{0.001, 0.001, 0.001}, {0.002, 0.002, 0.002}, {0.003, 0.003, 0.003}, {0.004, 0.004, 0.004}};
    v.rowGainsLow = v.rowGainsHigh = v.columnGainsLow;
    v.horizontalStart = 0;
    v.horizontalEnd = 200;
    // For row gains the span is in columns and runs past the end of the turn, 940 to 1040, so
    // column 5 has to be read as 1005 to fall inside it.
    v.verticalStart = 940;
    v.verticalEnd = 1040;
    // The picture is aimed at the cell in row 50, column 990, and marked as prepared by hand, so
    // no camera data are needed to place it.
    v.viewDirection = kelvo::test::cellDirection(*scan, 50, 990);
    v.prepared = true;
    l.data->calcPictureMidPtInScan(interf.get());
    ASSERT_EQ(l.data->getPictureMidPtInScan(), SVec2d<int>(990, 50));
    EXPECT_EQ(v.placedColumnsPerTurn, 1000);
    const auto colour = [&](const Tz::ScanDataInterf* s, int col) {
        Kr_1_1::Vec3d<double> c(100.0, 100.0, 100.0);
        l.data->getCompensatedColor(s, {col, 60}, c);
        return c;
    };
    EXPECT_EQ(colour(interf.get(), 5), colour(interf.get(), 1005));
    // Guards against a result that ignores the column: 975 lies on the other side of the mid point
    // and must give another colour.
    EXPECT_NE(colour(interf.get(), 5), colour(interf.get(), 975));
    // The scan's turn changes later: the picture keeps the one it was placed with.
    scan->phiRange = 3.14159;
    // Half the angle range would make the turn about 2000 columns. If it were worked out again
    // here, column 5 would no longer meet 1005, so the turn stored at placement has to be used.
    EXPECT_EQ(colour(interf.get(), 5), colour(interf.get(), 1005));
}

TEST(PicturePlacement, TurnsWithoutAnAngleRangeOrColumnsAreTheColumnCount)
{
    struct Case {
        const char* what;
        double range;
        long overlap;
        int expected;
        bool warned;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The turn is the columns without overlap, scaled up to the full circle: (1000 - 100) / 0.9 =
    // 1000, and 1000 columns over half a circle make 2000. Where the range or the overlap makes
    // that impossible, the plain column count is used and a problem text is returned.
    const Case cases[] = {
        {"two halves of 100 overlapping columns", 2.0 * PI * 0.9, 100, 1000, false},
        {"a range of 0", 0.0, 0, 1000, true},
        {"a negative range", -1.0, 0, 1000, true},
        {"a range of NaN", nan, 0, 1000, true},
        {"an infinite range", inf, 0, 1000, true},
        {"all columns in the overlap", 2.0 * PI, 1000, 1000, true},
        {"more overlap than columns", 2.0 * PI, 1200, 1000, true},
        {"half a turn", PI, 0, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto scan = turnScan(20, 1000);
        scan->phiRange = c.range;
        scan->overlap = c.overlap;
        const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf(new Tz::ScanDataInterf(scan.get()));
        std::string problem;
        EXPECT_EQ(KelvoPicture::columnsPerTurn(interf.get(), &problem), c.expected);
        EXPECT_EQ(problem.empty(), !c.warned) << problem;
        // Three columns past the turn must come back to 3, which shows that wrapping uses the same
        // turn, the fallback included.
        SVec2d<int> p(c.expected + 3, 0);
        EXPECT_TRUE(KelvoPicture::handleWrapAround(interf.get(), &p, nullptr));
        EXPECT_EQ(p.x, 3);
    }
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> none(new Tz::ScanDataInterf());
    // 0 stands for no turn at all, so callers have to check for it before they divide or wrap by
    // it.
    EXPECT_EQ(KelvoPicture::columnsPerTurn(none.get()), 0);
    EXPECT_EQ(KelvoPicture::columnsPerTurn(nullptr), 0);
}

TEST(PicturePlacement, TopmostPictureVector)
{
    struct Case {
        const char* what;
        int start, end, otherStart, entries;
        double otherMirror;
        int expected;
    };
    // The offset is the share of the span, scaled to the 60 entries: 300 * 60 / 1200 = 15. It is
    // then rounded to a whole picture of 6 entries, and 2.5 pictures go up to 3, giving 18. For
    // 290 the share is 14.5, which the mirror angle cuts to 14 or raises to 15, and so decides
    // between 12 and 18.
    const Case cases[] = {
        {"15 rounds to 18", 0, 1200, 300, 6, 1.0, 18},
        {"a multiple stays", 0, 1200, 240, 6, 1.0, 12},
        {"14.5 down to 14, then 12", 0, 1200, 290, 6, 1.0, 12},
        {"14.5 up to 15, then 18 (mirror past pi)", 0, 1200, 290, 6, PI, 18},
        {"no span", 300, 300, 290, 6, 1.0, 0},
        {"no entries: the offset as it is", 0, 1200, 290, 0, 1.0, 14},
        {"negative entries: the offset as it is", 0, 1200, 290, -2, PI, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lone top, other;
        top.values().rowGainsHigh.assign(60, {0, 0, 0});
        top.values().verticalStart = c.start;
        top.values().verticalEnd = c.end;
        other.values().verticalStart = c.otherStart;
        other.values().compensationEntryCount = c.entries;
        other.values().mirrorAngle = c.otherMirror;
        EXPECT_EQ(top.data->getVectorOffsetForTopmostPicture(*other.data), c.expected);
    }

    struct Init {
        const char* what;
        int start, end, count;
        size_t size;
        int vStart, vEnd;
    };
    // An end before the start or a count of 0 leaves vector and span untouched. Otherwise the
    // vector grows to count times entries, 3 * 4 = 12, and the span is taken over. Equal start and
    // end are accepted.
    const Init inits[] = {
        {"end before start", 50, 40, 3, 2, 7, 9},
        {"no pictures", 10, 40, 0, 2, 7, 9},
        {"three pictures of 4 entries", 10, 40, 3, 12, 10, 40},
        {"an empty span", 10, 10, 1, 4, 10, 10},
    };
    for (const Init& c : inits) {
        SCOPED_TRACE(c.what);
        Lone top;
        auto& v = top.values();
        v.compensationEntryCount = 4;
        // Two entries exist beforehand, to show that growing the vector keeps them and fills the
        // new ones with zero.
        v.rowGainsHigh = {{1, 2, 3}, {4, 5, 6}};
        v.verticalStart = 7;
        v.verticalEnd = 9;
        top.data->initTopmostPicture(c.start, c.end, c.count);
        ASSERT_EQ(v.rowGainsHigh.size(), c.size);
        EXPECT_EQ(v.rowGainsHigh[1], Kr_1_1::Vec3d<double>(4, 5, 6));
        for (size_t k = 2; k < v.rowGainsHigh.size(); ++k)
            EXPECT_EQ(v.rowGainsHigh[k], Kr_1_1::Vec3d<double>(0, 0, 0));
        EXPECT_EQ(v.verticalStart, c.vStart);
        EXPECT_EQ(v.verticalEnd, c.vEnd);
    }
}

// The mid point of a rendered picture is the cell whose direction is nearest to where the
// picture looks: checked against every cell of the scan.
TEST(PicturePlacement, MidPointIsTheCellNearestTheViewDirection)
{
    Tz::Scan2DataBase::initStatics();
    const int rows = 120, cols = 240;
    auto record = Tz::testsupport::sceneRecord(rows, cols);
    // The camera field has to be in the record before the scan takes it over, because it is read
    // back from the scanner parameters below.
    kelvo::test::CameraScene::setNominalCameraField(*record, 0, 400, 300);
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan(new Tz::Scan2DataXYZ);
    scan->validateData();
    ASSERT_EQ(scan->setScannerParam(record), 0);
    Tz::testsupport::fillScene(*scan);
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf(new Tz::ScanDataInterf(scan.get()));
    const int n = KelvoPicture::columnsPerTurn(interf.get());
    ASSERT_GT(n, 0);

    auto* field = scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
    Tz::ScannerHW* hardware = scan->getHardwareNonConst().get();
    ASSERT_TRUE(field && hardware);
    const auto placements = kelvo::test::CameraScene::placements(*hardware, 16, 2, false, -0.5, 0.6);
    ASSERT_EQ(placements.size(), 16u);
    // Directions of all 28800 cells are worked out once, row by row, and shared by the searches of
    // the 16 pictures.
    std::vector<Kr_1_1::Vec3d<double>> directions;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            directions.push_back(kelvo::test::cellDirection(*scan, r, c));
    for (const auto& placement : placements) {
        SCOPED_TRACE(placement.azimuth);
        // Placed and prepared as the raw load makes it; its pixels do not matter here.
        Lone lone;
        Tz::PictureListener::PictureData shot;
        shot.horizontalEncoder = placement.horizontalEncoder;
        shot.verticalEncoder = placement.mirrorEncoder;
        lone.data->setPicturesAttributesFromPictureData(shot);
        KelvoPicture* k = lone.data;
        // Turns the two encoder values into the view direction, which both the placement and the
        // search below start from.
        ASSERT_TRUE(k->prepareForColorize(field, hardware));
        // The scan's polar kind from the host's registry, and without it.
        Tz::Scan2DataBase::registerPointSetType();
        k->calcPictureMidPtInScan(interf.get());
        const SVec2d<int> registered = k->getPictureMidPtInScan();
        // Taken out again within each round, so the second placement really runs without the
        // registered type. Both ways must find the same cell.
        Tz::Scan2DataBase::unregisterPointSetType();
        k->calcPictureMidPtInScan(interf.get());
        const SVec2d<int> m = k->getPictureMidPtInScan();
        EXPECT_EQ(registered, m);
        const Kr_1_1::Vec3d<double> d = k->getCachedV6Values().viewDirection;
        // Starts below any cosine, so the first cell is accepted. On a tie the earlier cell stays,
        // as the comparison is strict.
        double best = -2.0;
        SVec2d<int> cell(-1, -1);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const Kr_1_1::Vec3d<double>& e = directions[static_cast<size_t>(r) * cols + static_cast<size_t>(c)];
                const double dot = e.x * d.x + e.y * d.y + e.z * d.z;
                if (dot > best) {
                    best = dot;
                    cell = {c, r};
                }
            }
        EXPECT_GE(m.x, 0);
        // Column n is allowed, since it is the far edge of the turn and the same direction as
        // column 0.
        EXPECT_LE(m.x, n);
        const int dc = std::abs(m.x - cell.x);
        // Columns are compared around the turn: with n = 240, columns 240 and 0 are 240 apart in
        // one direction and 0 in the other. Rows have no seam, so the plain difference is enough
        // for them.
        EXPECT_LE(std::min(dc, n - dc), 1) << m.x << " vs " << cell.x;
        EXPECT_LE(std::abs(m.y - cell.y), 1) << m.y << " vs " << cell.y;
    }

    // Without a point set there is no place.
    Lone lone;
    // An interface without a point set gives (-1, -1), which no placed picture can have, as its
    // column and row start at 0.
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> none(new Tz::ScanDataInterf());
    lone.data->calcPictureMidPtInScan(none.get());
    EXPECT_EQ(lone.data->getPictureMidPtInScan(), SVec2d<int>(-1, -1));
}

} // namespace
